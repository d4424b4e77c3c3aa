#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(ExportPickupStatus, waiting, pickedUp, timedOut)

}  // namespace nuvra
