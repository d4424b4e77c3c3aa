#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}

class GlobalHotkeys;
class LinuxDictationService;

struct DictationStartupOptions {
    channels::BinaryMessenger* messenger = nullptr;
    // Pastes into this program's focused field; false when none takes it.
    std::function<bool()> inAppPaste{};
    // The diagnostic breadcrumb log: area, event, session number, message.
    std::function<void(const QString&, const QString&, std::optional<int>, const QString&)> breadcrumb{};
    // The portal side; the process-wide one when null.
    LinuxDictationService* portal = nullptr;
    // Runs work once the app's first frame is out; empty: on the next event-loop turn.
    std::function<void(std::function<void()>)> afterFirstFrame{};
};

// Creates the process-wide dictation service with the session's hotkey facility (X11 grabs under
// the xcb platform, none elsewhere), initialises it and installs the in-app paste.
void startDictationServices(DictationStartupOptions options);
// Ends the dictation at shut-down; the hotkey grabs go with their connection.
void disposeDictationServices();
GlobalHotkeys* sessionGlobalHotkeys();

}  // namespace nuvra
