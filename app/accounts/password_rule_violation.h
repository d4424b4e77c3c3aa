#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The first rule a new password breaks; a password that passes has none.
NUVRA_ENUM(PasswordRuleViolation, tooShort, containsAppName, containsEmailName)

}  // namespace nuvra
