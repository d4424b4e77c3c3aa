#pragma once

#include <QString>

namespace nuvra {

class Preferences;

inline constexpr const char* kAutomationModeKey = "automation_mode";

// The stored automation mode under "automation_mode". Loads fall back to "native" and log why;
// saves log and answer whether the store took them.
class AutomationModePreferences {
public:
    // The stored text unchanged (not checked against the known modes); "native" when absent.
    static QString load();
    static QString load(const Preferences& preferences);
    // Writes the stored name of an automation mode; false when the store failed.
    static bool save(Preferences& preferences, const QString& mode);
    // The same on the process-wide store; failures are logged, never raised.
    static void save(const QString& mode);
};

}  // namespace nuvra
