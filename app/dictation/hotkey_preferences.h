#pragma once

#include "dictation/hotkey_definition.h"
#include "dictation/speech_to_cursor_trigger_mode.h"

#include <QString>

namespace nuvra {

class Preferences;

// Typed access to the hotkey and dictation preferences. Loads fall back to the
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
};

}  // namespace nuvra
