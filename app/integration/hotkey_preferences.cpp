/*
 * Reads and writes a single stored text, the automation mode, and answers "native" whenever no
 * text can be read.
 */
#include "integration/hotkey_preferences.h"

#include "platform/log.h"
#include "platform/preferences.h"

namespace nuvra {

QString HotkeyPreferences::loadAutomationMode()
{
    if (!Preferences::hasInstance())
        return QStringLiteral("native");
    const Preferences& preferences = Preferences::instance();
    const QString key = QLatin1String(kAutomationModeKey);
    if (std::optional<QString> mode = preferences.getString(key))
        return *mode;
    // A missing key is normal and stays silent; only a key whose value is not a text gets logged.
    if (preferences.contains(key))
        log(QStringLiteral("HotkeyPreferences: Error loading automation mode: the stored value is not a text"));
    return QStringLiteral("native");
}

void HotkeyPreferences::saveAutomationMode(const QString& mode)
{
    // Needs an existing Preferences instance, which loading can do without.
    const auto stored = Preferences::instance().setString(QLatin1String(kAutomationModeKey), mode);
    if (!stored) {
        log(QStringLiteral("HotkeyPreferences: Error saving automation mode: ") + stored.error().toString());
        return;
    }
    log(QStringLiteral("HotkeyPreferences: Saved automation mode: ") + mode);
}

}  // namespace nuvra
