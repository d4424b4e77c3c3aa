#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// What the dictation indicator shows; the host receives the names. Logs write "OverlayState.".
NUVRA_ENUM_NAMED(RecordingOverlayState, "OverlayState", hidden, connecting, recording, recordingSilent, processing,
                 noSignal, error, snippetInserted)

}  // namespace nuvra
