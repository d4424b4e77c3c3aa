#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The kinds of gap in a template being filled.
NUVRA_ENUM(TemplateGapKind, free, choice, gender, optional, filled)

}  // namespace nuvra
