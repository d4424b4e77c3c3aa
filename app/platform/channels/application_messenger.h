#pragma once

namespace nuvra::channels {

class BinaryMessenger;

// The app's end of the channels to the host, as start-up received it; null before start-up and in
// processes without a host.
BinaryMessenger* applicationMessenger();
void setApplicationMessenger(BinaryMessenger* messenger);

}  // namespace nuvra::channels
