#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}

class GlobalHotkeys;
class HotkeyService;
class LinuxDictationService;
class Preferences;
class TransferHotkeyActions;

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

struct HotkeyStartupOptions {
    // What a transfer press acts on; outlives the service (disposeHotkeyService ends it first).
    TransferHotkeyActions* actions = nullptr;
    // Null: the process-wide store, when there is one.
    Preferences* preferences = nullptr;
    // The session's facility (shared with the dictation key); made here when empty and none exists.
    std::unique_ptr<GlobalHotkeys> hotkeys{};
    // Runs work once the app's first frame is out: a toast of the registration waits for the
    // window it is shown over. Empty: such a toast is only logged.
    std::function<void(std::function<void()>)> afterFirstFrame{};
};

// Creates the process-wide transfer hotkey service and registers the stored key.
void startHotkeyService(HotkeyStartupOptions options);
// Unregisters the transfer key and ends the service; a press still running ends at its next wait.
void disposeHotkeyService();

// Creates the process-wide dictation service with the session's hotkey facility (X11 grabs under
// the xcb platform, none elsewhere), initialises it and installs the in-app paste.
void startDictationServices(DictationStartupOptions options);
// Ends the dictation (and the transfer hotkey service, when it still runs) at shut-down; the hotkey
// grabs go with their connection.
void disposeDictationServices();
GlobalHotkeys* sessionGlobalHotkeys();

}  // namespace nuvra
