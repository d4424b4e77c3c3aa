#include "platform/channels/application_messenger.h"

namespace nuvra::channels {

namespace {
BinaryMessenger* g_messenger = nullptr;
}

BinaryMessenger* applicationMessenger()
{
    return g_messenger;
}

void setApplicationMessenger(BinaryMessenger* messenger)
{
    g_messenger = messenger;
}

}  // namespace nuvra::channels
