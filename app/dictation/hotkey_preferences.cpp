#include "dictation/hotkey_preferences.h"

#include "platform/log.h"
#include "platform/preferences.h"

#include <limits>

namespace nuvra {

namespace {

const QString kStcKey = QStringLiteral("stc_hotkey_physical_key");
const QString kStcModifiers = QStringLiteral("stc_hotkey_modifiers");
const QString kCustomKey = QStringLiteral("custom_hotkey_physical_key");
const QString kCustomModifiers = QStringLiteral("custom_hotkey_modifiers");
const QString kTriggerMode = QStringLiteral("stc_trigger_mode");
const QString kMaxDuration = QStringLiteral("stc_max_duration_seconds");

struct LoadFailure {
    QString reason;
};

// A present key of the wrong type is a failed read, not an absent one: the whole hotkey then falls
// back to its default rather than mixing a stored key with default modifiers.
std::expected<HotkeyDefinition, LoadFailure> readHotkey(const Preferences& preferences, const QString& keyName,
                                                       const QString& modifiersName,
                                                       const HotkeyDefinition& fallback, bool logLookup)
{
    qint64 usage = fallback.key.usage;
    if (preferences.contains(keyName)) {
        const std::optional<qint64> stored = preferences.getInt(keyName);
        if (!stored)
            return std::unexpected(LoadFailure{keyName + QStringLiteral(" is not an int")});
        usage = *stored;
    }
    if (logLookup)
        log(QStringLiteral("HotkeyPreferences: Loading key value: 0x") + QString::number(usage, 16));
    HotkeyDefinition hotkey;
    hotkey.key = physicalKeyForUsage(usage).value_or(fallback.key);
    if (logLookup) {
        log(QStringLiteral("HotkeyPreferences: Resolved physical key: ") + QString::fromLatin1(hotkey.key.name) +
            QStringLiteral(" (") + QString::number(hotkey.key.usage) + u')');
    }
    QStringList modifiers = fallback.modifierNames();
    if (preferences.contains(modifiersName)) {
        const std::optional<QStringList> stored = preferences.getStringList(modifiersName);
        if (!stored)
            return std::unexpected(LoadFailure{modifiersName + QStringLiteral(" is not a list of text")});
        modifiers = *stored;
    }
    for (const QString& name : modifiers) {
        if (name == u"control")
            hotkey.control = true;
        else if (name == u"alt")
            hotkey.alt = true;
        else if (name == u"shift")
            hotkey.shift = true;
        else if (name == u"meta")
            hotkey.meta = true;
    }
    return hotkey;
}

bool writeHotkey(Preferences& preferences, const QString& keyName, const QString& modifiersName,
                 const HotkeyDefinition& hotkey, QString* error)
{
    const std::optional<qint64> oldKey = preferences.getInt(keyName);
    auto saved = preferences.setInt(keyName, hotkey.key.usage);
    if (saved) {
        saved = preferences.setStringList(modifiersName, hotkey.modifierNames());
        // Never a new key with the old modifiers: that would be a third, unchosen combination.
        if (!saved)
            oldKey ? (void)preferences.setInt(keyName, *oldKey) : (void)preferences.remove(keyName);
    }
    if (!saved) {
        *error = saved.error().toString();
        return false;
    }
    return true;
}

}  // namespace

HotkeyDefinition HotkeyPreferences::loadStcHotkey(const Preferences& preferences)
{
    auto hotkey = readHotkey(preferences, kStcKey, kStcModifiers, HotkeyDefinition::defaultDictation(), false);
    if (!hotkey) {
        log(QStringLiteral("HotkeyPreferences: Error loading STC hotkey: ") + hotkey.error().reason);
        return HotkeyDefinition::defaultDictation();
    }
    return *hotkey;
}

HotkeyDefinition HotkeyPreferences::loadCustomHotkey(const Preferences& preferences)
{
    auto hotkey = readHotkey(preferences, kCustomKey, kCustomModifiers, HotkeyDefinition::defaultCustom(), true);
    if (!hotkey) {
        log(QStringLiteral("HotkeyPreferences: Error loading hotkey preferences: ") + hotkey.error().reason);
        return HotkeyDefinition::defaultCustom();
    }
    return *hotkey;
}

SpeechToCursorTriggerMode HotkeyPreferences::loadStcTriggerMode(const Preferences& preferences)
{
    if (preferences.contains(kTriggerMode) && !preferences.getString(kTriggerMode)) {
        log(QStringLiteral("HotkeyPreferences: Error loading STC trigger mode: stc_trigger_mode is not text"));
        return SpeechToCursorTriggerMode::holdToTalk;
    }
    return preferences.getString(kTriggerMode) == u"press_to_toggle" ? SpeechToCursorTriggerMode::pressToToggle
                                                                     : SpeechToCursorTriggerMode::holdToTalk;
}

int HotkeyPreferences::loadStcMaxDurationSeconds(const Preferences& preferences)
{
    if (!preferences.contains(kMaxDuration))
        return 300;
    const std::optional<qint64> stored = preferences.getInt(kMaxDuration);
    if (!stored) {
        log(QStringLiteral("HotkeyPreferences: Error loading STC max duration: stc_max_duration_seconds is not an int"));
        return 300;
    }
    // Unbounded as stored, but within what an int of seconds can hold.
    return static_cast<int>(std::clamp<qint64>(*stored, std::numeric_limits<int>::min() / 1000,
                                               std::numeric_limits<int>::max() / 1000));
}

bool HotkeyPreferences::loadLinuxDictationEnabled(const Preferences& preferences)
{
    return preferences.getBool(QStringLiteral("linux_stc_enabled")).value_or(false);
}

bool HotkeyPreferences::loadAutoRecordOnHotkey(const Preferences& preferences)
{
    const QString key = QStringLiteral("auto_record_on_hotkey");
    if (preferences.contains(key) && !preferences.getBool(key)) {
        log(QStringLiteral("HotkeyPreferences: Error loading auto-record preference: auto_record_on_hotkey is not a bool"));
        return false;
    }
    return preferences.getBool(key).value_or(false);
}

bool HotkeyPreferences::saveStcHotkey(Preferences& preferences, const HotkeyDefinition& hotkey)
{
    QString error;
    if (!writeHotkey(preferences, kStcKey, kStcModifiers, hotkey, &error)) {
        log(QStringLiteral("HotkeyPreferences: Error saving STC hotkey: ") + error);
        return false;
    }
    log(QStringLiteral("HotkeyPreferences: Saved STC hotkey"));
    return true;
}

bool HotkeyPreferences::saveCustomHotkey(Preferences& preferences, const HotkeyDefinition& hotkey)
{
    QString error;
    if (!writeHotkey(preferences, kCustomKey, kCustomModifiers, hotkey, &error)) {
        log(QStringLiteral("HotkeyPreferences: Error saving hotkey preferences: ") + error);
        return false;
    }
    log(QStringLiteral("HotkeyPreferences: Saved hotkey - Key: ") + QString::fromLatin1(hotkey.key.name) +
        QStringLiteral(", Modifiers: [") + hotkey.modifierNames().join(QStringLiteral(", ")) + u']');
    return true;
}

bool HotkeyPreferences::saveStcTriggerMode(Preferences& preferences, SpeechToCursorTriggerMode mode)
{
    const QString text = mode == SpeechToCursorTriggerMode::pressToToggle ? QStringLiteral("press_to_toggle")
                                                                          : QStringLiteral("hold_to_talk");
    const auto saved = preferences.setString(kTriggerMode, text);
    if (!saved) {
        log(QStringLiteral("HotkeyPreferences: Error saving STC trigger mode: ") + saved.error().toString());
        return false;
    }
    log(QStringLiteral("HotkeyPreferences: Saved STC trigger mode: ") + text);
    return true;
}

}  // namespace nuvra
