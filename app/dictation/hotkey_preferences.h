#pragma once

#include "dictation/hotkey_definition.h"
#include "dictation/speech_to_cursor_trigger_mode.h"

#include <QString>

namespace nuvra {

class Preferences;

// Typed access to the hotkey, dictation and automation-mode preferences. Loads fall back to the
// defaults on anything unreadable and log why; saves log and answer whether the store took them.
class HotkeyPreferences {
public:
    static HotkeyDefinition loadStcHotkey(const Preferences& preferences);
    static HotkeyDefinition loadCustomHotkey(const Preferences& preferences);
    static SpeechToCursorTriggerMode loadStcTriggerMode(const Preferences& preferences);
    // Used as stored, without bounds; 300 when absent or unreadable.
    static int loadStcMaxDurationSeconds(const Preferences& preferences);
    static bool loadLinuxDictationEnabled(const Preferences& preferences);
    static bool loadAutoRecordOnHotkey(const Preferences& preferences);

    static bool saveStcHotkey(Preferences& preferences, const HotkeyDefinition& hotkey);
    static bool saveCustomHotkey(Preferences& preferences, const HotkeyDefinition& hotkey);
    static bool saveStcTriggerMode(Preferences& preferences, SpeechToCursorTriggerMode mode);

    // The stored text unchanged (not checked against the known modes); "native" when absent.
    static QString loadAutomationMode();
    static QString loadAutomationMode(const Preferences& preferences);
    // Writes the stored name of an automation mode to "automation_mode"; false when the store failed.
    static bool saveAutomationMode(Preferences& preferences, const QString& mode);
    // The same on the process-wide store; failures are logged, never raised.
    static void saveAutomationMode(const QString& mode);
};

inline constexpr const char* kAutomationModeKey = "automation_mode";

}  // namespace nuvra
