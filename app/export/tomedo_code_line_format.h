#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(TomedoCodeLineFormat, codeAndText, codeOnly, textOnly)

}  // namespace nuvra
