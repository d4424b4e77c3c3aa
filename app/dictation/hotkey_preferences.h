#pragma once

#include <QString>

namespace nuvra {

class Preferences;

// Typed access to the hotkey and automation-mode preferences.
class HotkeyPreferences {
public:
    // Writes the stored name of an automation mode to "automation_mode"; false when the store failed.
    static bool saveAutomationMode(Preferences& preferences, const QString& mode);
};

}  // namespace nuvra
