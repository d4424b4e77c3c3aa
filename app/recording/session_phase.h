#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The phase the backend reports for the consultation.
NUVRA_ENUM(SessionPhase, normal, endingSoon)
NUVRA_ENUM_STORED(SessionPhase, "normal", "ending_soon")

}  // namespace nuvra
