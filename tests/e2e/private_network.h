#pragma once

#include <QString>

namespace nuvra::test {

// Moves the calling thread, and every program it starts afterwards, into a network namespace of its
// own with only a loopback interface. The started app reaches its peers on the fixed loopback ports
// compiled into it; in a namespace of its own no other run on the machine holds them, and nothing
// outside can be reached. Empty on success, else the reason.
QString enterPrivateNetwork();

}  // namespace nuvra::test
