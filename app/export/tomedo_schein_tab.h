#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The billing tab of a tomedo booking: statutory or private.
NUVRA_ENUM(TomedoScheinTab, kv, privat)

}  // namespace nuvra
