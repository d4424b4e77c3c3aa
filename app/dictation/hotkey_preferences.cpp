#include "dictation/hotkey_preferences.h"

#include "platform/log.h"
#include "platform/preferences.h"

namespace nuvra {

bool HotkeyPreferences::saveAutomationMode(Preferences& preferences, const QString& mode)
{
    const auto saved = preferences.setString(QStringLiteral("automation_mode"), mode);
    if (!saved) {
        log(QStringLiteral("HotkeyPreferences: Error saving automation mode: ") + saved.error().toString());
        return false;
    }
    log(QStringLiteral("HotkeyPreferences: Saved automation mode: ") + mode);
    return true;
}

}  // namespace nuvra
