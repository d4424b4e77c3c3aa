#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The last health check of the Duria connection.
NUVRA_ENUM(DuriaHealthState, ok, unavailable, unreachable, unknown)

}  // namespace nuvra
