#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(WordComSendDisposition, sent, noFills, rolledBack, conflict, failed)

}  // namespace nuvra
