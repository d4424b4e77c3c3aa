#include "recording/recording_link.h"

namespace nuvra {
namespace {

// Never destroyed: the container's controller can be released by an exit handler after this file's
// statics are gone, and its end still reaches the slot.
std::shared_ptr<RecordingLink>& slot()
{
    static auto* link = new std::shared_ptr<RecordingLink>();
    return *link;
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
