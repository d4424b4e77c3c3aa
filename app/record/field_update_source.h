#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Who changes a section; decides whether the change locks it against server updates.
NUVRA_ENUM(FieldUpdateSource, doctorTyping, aiAccept, voiceCorrection, system)

}  // namespace nuvra
