#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The partner offers; the kind selects the e-mail subject.
NUVRA_ENUM(PartnerOfferKind, selbstzahler, privatabrechnung)

}  // namespace nuvra
