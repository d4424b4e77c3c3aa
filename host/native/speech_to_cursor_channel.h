#pragma once

#include "native/speech_to_cursor_bridge.h"

namespace nuvra::channels {
class MethodChannel;
}

namespace nuvra::host {

// Serves "nuvra/speech_to_cursor": paste, its permission (a reachable display with XTEST; nothing
// to prompt for), the top-level focus window for the app's focus guard, and the indicator.
void serveSpeechToCursorChannel(const channels::MethodChannel& channel, QObject* owner,
                                SpeechToCursorBridge::PasteOptions options = {});

}  // namespace nuvra::host
