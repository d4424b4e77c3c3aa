#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// How a gap of a template being filled is drawn. "_GapStyle" is its name in logs.
NUVRA_ENUM_NAMED(GapStyle, "_GapStyle", open, choice, filled, optional)

}  // namespace nuvra
