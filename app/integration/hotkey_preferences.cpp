#include "integration/hotkey_preferences.h"

#include "platform/log.h"
#include "platform/preferences.h"

namespace nuvra {

QString HotkeyPreferences::loadAutomationMode()
{
    if (!Preferences::hasInstance())
        return QStringLiteral("native");
    return Preferences::instance().getString(QLatin1String(kAutomationModeKey)).value_or(QStringLiteral("native"));
}

void HotkeyPreferences::saveAutomationMode(const QString& mode)
{
    const auto stored = Preferences::instance().setString(QLatin1String(kAutomationModeKey), mode);
    if (!stored) {
        log(QStringLiteral("HotkeyPreferences: Error saving automation mode: ") + stored.error().toString());
        return;
    }
    log(QStringLiteral("HotkeyPreferences: Saved automation mode: ") + mode);
}

}  // namespace nuvra
