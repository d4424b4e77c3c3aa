#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(GdtMultilineMode, separateFields, joinWithDoubleSpace)

}  // namespace nuvra
