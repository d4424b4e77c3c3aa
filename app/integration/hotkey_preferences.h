#pragma once

#include <QString>

namespace nuvra {

// Typed access to the automation-mode preference.
class HotkeyPreferences {
public:
    // The stored text unchanged (not checked against the known modes); "native" when absent.
    static QString loadAutomationMode();
    // Failures are logged, never raised.
    static void saveAutomationMode(const QString& mode);
};

inline constexpr const char* kAutomationModeKey = "automation_mode";

}  // namespace nuvra
