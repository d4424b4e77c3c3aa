#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// What happens to an ICD code's certainty letter when keys are joined.
NUVRA_ENUM(IcdSuffixMode, none, addPlus, strip)

}  // namespace nuvra
