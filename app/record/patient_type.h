#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Statutory or private insurance of the open patient.
NUVRA_ENUM(PatientType, gkv, privat)

}  // namespace nuvra
