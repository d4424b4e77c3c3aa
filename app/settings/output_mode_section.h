#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The two groups of sections whose writing style is set apart.
NUVRA_ENUM(OutputModeSection, anamnese, empfehlung)

}  // namespace nuvra
