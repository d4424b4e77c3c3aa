#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The session socket; disconnected at first.
NUVRA_ENUM(ConnectionState, disconnected, connected, reconnecting)

}  // namespace nuvra
