#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Hold the dictation key to talk, or press once to start and again to stop.
NUVRA_ENUM(SpeechToCursorTriggerMode, holdToTalk, pressToToggle)

}  // namespace nuvra
