#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The last step a dictation session reached, in the order of a session; for diagnostics only.
NUVRA_ENUM(SpeechToCursorPhase, idle, hotkeyDownObserved, hotkeyUpObserved, startRequested, micLookupBegin,
           micLookupEnd, audioStartAwait, audioStartOk, audioStartFailed, authTokenAwait, patientIdRead, wsCreated,
           wsReadyAwait, wsReadyOk, wsReadyFailed, initSent, audioConfigSent, recording, stopRequested,
           audioStopAwait, audioStopDone, recordingStoppedSent, processingTimerArmed, serverMessageReceived,
           insertTextBegin, insertTextEnd, cleanupBegin)

}  // namespace nuvra
