#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(PegamedMultilineMode, separateLines, joinWithDoubleSpace)

}  // namespace nuvra
