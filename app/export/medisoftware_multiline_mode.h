#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(MedisoftwareMultilineMode, doubleSpace, separateCalls, xmlEntity, preserveNewlines)

}  // namespace nuvra
