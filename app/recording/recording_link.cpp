#include "recording/recording_link.h"

namespace nuvra {
namespace {

std::shared_ptr<RecordingLink>& slot()
{
    static std::shared_ptr<RecordingLink> link;
    return link;
}

}  // namespace

RecordingLink* RecordingLink::instance()
{
    return slot().get();
}

void RecordingLink::setInstance(std::shared_ptr<RecordingLink> link)
{
    slot() = std::move(link);
}

}  // namespace nuvra
