#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// How a sequence brings the practice system's window to the front.
NUVRA_ENUM(ForegroundAction, maximizeAndFront, restoreAndFront)

}  // namespace nuvra
