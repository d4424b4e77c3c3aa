#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The recording dot: pulsing while busy.
NUVRA_ENUM(StatusDotState, busy, off)

}  // namespace nuvra
