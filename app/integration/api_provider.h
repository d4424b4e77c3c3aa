#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The practice systems reached through their REST or FHIR interface.
NUVRA_ENUM(ApiProvider, t2med, duria)

}  // namespace nuvra
