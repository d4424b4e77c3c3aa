#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The meter of the registration page, weakest first.
NUVRA_ENUM(PasswordStrength, none, weak, medium, strong)

}  // namespace nuvra
