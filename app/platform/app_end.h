#pragma once

#include <functional>

namespace nuvra {

// How the app ends on its own, for instance after an update has been handed over: the window that
// holds the app installs the normal shut-down here (the open record's save, recording, letters,
// hotkeys), which then ends the process with code 0.
void setAppEndHandler(std::function<void()> handler);
// Without a handler (no window holds the app), the event loop ends with code 0 at once.
void endApp();

}  // namespace nuvra
