#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// What the voice assistant is doing with the doctor's speech; the server sends the names.
NUVRA_ENUM(VoiceMode, idle, sweep, directed, editing, redoing)

}  // namespace nuvra
