#include "integration/automation_mode_preferences.h"

#include "platform/log.h"
#include "platform/preferences.h"

namespace nuvra {

// The log lines keep the hotkey preferences' prefix, under which the mode was always logged.
QString AutomationModePreferences::load()
{
    if (!Preferences::hasInstance())
        return QStringLiteral("native");
    return load(Preferences::instance());
}

QString AutomationModePreferences::load(const Preferences& preferences)
{
    const QString key = QLatin1String(kAutomationModeKey);
    if (std::optional<QString> mode = preferences.getString(key))
        return *mode;
    if (preferences.contains(key))
        log(QStringLiteral("HotkeyPreferences: Error loading automation mode: the stored value is not a text"));
    return QStringLiteral("native");
}

bool AutomationModePreferences::save(Preferences& preferences, const QString& mode)
{
    const auto saved = preferences.setString(QLatin1String(kAutomationModeKey), mode);
    if (!saved) {
        log(QStringLiteral("HotkeyPreferences: Error saving automation mode: ") + saved.error().toString());
        return false;
    }
    log(QStringLiteral("HotkeyPreferences: Saved automation mode: ") + mode);
    return true;
}

void AutomationModePreferences::save(const QString& mode)
{
    save(Preferences::instance(), mode);
}

}  // namespace nuvra
