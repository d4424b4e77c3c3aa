#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The state of the sequence execution page.
NUVRA_ENUM(ExecutionState, noSequence, initializing, ready, executing, completed, failed)

}  // namespace nuvra
