#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Who accepts the legal documents for the practice; the backend takes the German terms.
NUVRA_ENUM(SignerRole, owner, authorizedRepresentative)
NUVRA_ENUM_STORED(SignerRole, "praxisinhaber", "vertretungsberechtigt")

}  // namespace nuvra
