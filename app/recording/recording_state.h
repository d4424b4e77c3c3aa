#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Anything but idle means a recording is active.
NUVRA_ENUM(RecordingState, idle, connecting, recording, reconnecting, waitingForTranscript, processing)

}  // namespace nuvra
