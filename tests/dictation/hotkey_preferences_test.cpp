/*
 * Checks how hotkeys and trigger settings are stored, read back and shown as text, mostly with
 * tables of cases run through one loop. The load tests put raw values into an in-memory store and
 * compare the result with definitions built by make. The save tests go the other way: they look at
 * the raw stored values first and then load them again. Where a load or save is meant to fail, the
 * log lines are checked along with the result.
 */
#include "dictation/hotkey_preferences.h"
#include "dictation/linux_dictation_service.h"
#include "integration/automation_mode_preferences.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"

#include <gtest/gtest.h>

#include <set>

namespace nuvra {
namespace {

using Values = Preferences::Values;

// The flags come in the order control, alt, shift, meta, so make(0x70015, false, true, false,
// true) is Alt+Super+R. The usage must be in the key table, because the lookup result is
// dereferenced without a test.
HotkeyDefinition make(quint32 usage, bool control, bool alt, bool shift, bool meta)
{
    HotkeyDefinition hotkey;
    hotkey.key = *physicalKeyForUsage(usage);
    hotkey.control = control;
    hotkey.alt = alt;
    hotkey.shift = shift;
    hotkey.meta = meta;
    return hotkey;
}

TEST(PhysicalKeyTableTest, UsagesAndKeycodesAreUniqueAndRoundTrip)
{
    std::set<quint32> usages;
    for (const PhysicalKey& key : physicalKeyTable()) {
        // insert reports false in second for a usage seen before, so a duplicate table row fails
        // here and is printed in hexadecimal, as the constants are written.
        EXPECT_TRUE(usages.insert(key.usage).second) << std::hex << key.usage;
        const auto back = physicalKeyForXKeycode(key.xKeycode());
        // Must be fatal, since back is dereferenced below.
        ASSERT_TRUE(back);
        // Only the ISO hash key shares its code (with the backslash, which wins).
        if (key.usage != 0x70032) {
            EXPECT_EQ(back->usage, key.usage) << key.name;
        }
    }
    // Spot checks against the evdev codes: D is 32, so its X keycode is 40; F7 is 65; V is 47.
    EXPECT_EQ(physicalKeyForUsage(0x70007)->xKeycode(), 40);
    EXPECT_EQ(physicalKeyForUsage(0x70040)->evdev, 65);
    EXPECT_EQ(physicalKeyForUsage(0x70019)->evdev, 47);
    // X keycodes lie 8 above the evdev codes, as with D at 32 and 40, so 37 here is evdev 29.
    EXPECT_EQ(physicalKeyForXKeycode(37)->usage, 0x700E0u);  // Control_L
    EXPECT_EQ(physicalKeyForQtKey(Qt::Key_D, false)->usage, 0x70007u);
    // The flag selects between two keys that Qt reports alike: with it set, Key_1 gives 0x70059
    // and not 0x7001E, the usage labelled 1 in the label test below.
    EXPECT_EQ(physicalKeyForQtKey(Qt::Key_1, true)->usage, 0x70059u);
    // Numbers outside the table, a negative one included, give an empty result and not some nearby
    // key.
    EXPECT_FALSE(physicalKeyForUsage(0x70000));
    EXPECT_FALSE(physicalKeyForUsage(0x7FFFF));
    EXPECT_FALSE(physicalKeyForUsage(-1));
    EXPECT_FALSE(physicalKeyForXKeycode(0));
}

TEST(HotkeyLabelTest, GlyphsInFixedOrderAndKeyNames)
{
    struct Case {
        HotkeyDefinition hotkey;
        const char16_t* label;
    };
    // The modifier glyphs keep the order control, alt, shift, meta. The translator used below is
    // German, so space reads Leertaste, while Page Up and Up stay in English.
    const Case cases[] = {
        {HotkeyDefinition::defaultDictation(), u"⌃+⌥+D"},
        {HotkeyDefinition::defaultCustom(), u"⌥+⌘+R"},
        {make(0x7002C, true, true, true, true), u"⌃+⌥+⇧+⌘+Leertaste"},
        {make(0x70028, false, false, true, false), u"⇧+Eingabe"},
        {make(0x70045, false, false, false, false), u"F12"},
        {make(0x70027, true, false, false, false), u"⌃+0"},
        {make(0x7001E, true, false, false, false), u"⌃+1"},
        {make(0x7004B, false, true, false, false), u"⌥+Page Up"},
        {make(0x70052, false, false, false, true), u"⌘+Up"},
        {make(0x70068, true, false, false, false), u"⌃+Unknown"},   // F13: known key, no label name
        {make(0x70054, false, true, false, false), u"⌥+Unknown"},   // keypad divide
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatHotkeyLabel(c.hotkey, AppTranslator(QStringLiteral("de")), HotkeyLabelStyle::glyphs),
                  QString::fromUtf16(c.label))
            << c.hotkey.toString().toStdString();
}

TEST(HotkeyLabelTest, ALinuxDesktopNamesTheKeysInItsLanguage)
{
    struct Case {
        HotkeyDefinition hotkey;
        const char* de;
        const char* en;
        const char* fr;
    };
    // One definition is expected in three languages. Control and shift have their own words, for
    // example Strg and Maj, while Alt, Super, letters and function keys read the same in each.
    const Case cases[] = {
        {HotkeyDefinition::defaultDictation(), "Strg+Alt+D", "Ctrl+Alt+D", "Ctrl+Alt+D"},
        {HotkeyDefinition::defaultCustom(), "Alt+Super+R", "Alt+Super+R", "Alt+Super+R"},
        {make(0x7002C, true, true, true, true), "Strg+Alt+Umschalt+Super+Leertaste",
         "Ctrl+Alt+Shift+Super+Space", "Ctrl+Alt+Maj+Super+Espace"},
        {make(0x70028, false, false, true, false), "Umschalt+Eingabe", "Shift+Enter", "Maj+Entrée"},
        {make(0x7003C, false, false, false, false), "F3", "F3", "F3"},
    };
    for (const Case& c : cases) {
        // Three checks share a row, so the trace names the hotkey and the failing line tells the
        // language.
        SCOPED_TRACE(c.hotkey.toString().toStdString());
        EXPECT_EQ(formatHotkeyLabel(c.hotkey, AppTranslator(QStringLiteral("de")), HotkeyLabelStyle::words),
                  QString::fromUtf8(c.de));
        EXPECT_EQ(formatHotkeyLabel(c.hotkey, AppTranslator(QStringLiteral("en")), HotkeyLabelStyle::words),
                  QString::fromUtf8(c.en));
        EXPECT_EQ(formatHotkeyLabel(c.hotkey, AppTranslator(QStringLiteral("fr")), HotkeyLabelStyle::words),
                  QString::fromUtf8(c.fr));
    }
#ifdef Q_OS_LINUX
    // Where no language is at hand (log lines, the shortcut the desktop is asked for): English words.
    EXPECT_EQ(platformHotkeyLabelStyle(), HotkeyLabelStyle::words);
    EXPECT_EQ(formatHotkeyLabel(HotkeyDefinition::defaultDictation()), QStringLiteral("Ctrl+Alt+D"));
    // The English label has to be readable by the portal parser: "Ctrl+Alt+Shift+Super+Space"
    // turns into portal notation, where Super is written LOGO. A translated word in that label
    // would put this round trip at risk.
    EXPECT_EQ(parsePortalTrigger(formatHotkeyLabel(make(0x7002C, true, true, true, true))),
              QStringLiteral("CTRL+ALT+SHIFT+LOGO+Space"));
#endif
}

TEST(HotkeyLabelTest, ADesktopsTriggerInPortalNotationReadsInTheKeyboardsWords)
{
    const AppTranslator de(QStringLiteral("de"));
    // Only text in portal notation is rewritten. "CTRL+ALT+d" becomes "Strg+Alt+D", but
    // "Ctrl+Alt+D" with its mixed case, and "Win++Space", come back unchanged.
    const struct {
        const char* trigger;
        const char* shown;
    } rows[] = {{"CTRL+ALT+d", "Strg+Alt+D"},
                {"CTRL+SHIFT+F7", "Strg+Umschalt+F7"},
                {"LOGO+space", "Super+Leertaste"},
                {"Press <Ctrl>d", "Press <Ctrl>d"},  // the desktop's own words stay
                {"Ctrl+Alt+D", "Ctrl+Alt+D"},
                {"Win++Space", "Win++Space"}};
    for (const auto& row : rows)
        EXPECT_EQ(formatPortalTrigger(QString::fromUtf8(row.trigger), de), QString::fromUtf8(row.shown))
            << row.trigger;
}

TEST(HotkeyPreferencesTest, EmptyStoreGivesTheDefaults)
{
    InMemoryPreferences store;
    // With nothing stored, dictation is Ctrl+Alt+D and the custom hotkey is Alt+Super+R.
    EXPECT_EQ(HotkeyPreferences::loadStcHotkey(store), make(0x70007, true, true, false, false));
    EXPECT_EQ(HotkeyPreferences::loadCustomHotkey(store), make(0x70015, false, true, false, true));
    EXPECT_EQ(HotkeyPreferences::loadStcTriggerMode(store), SpeechToCursorTriggerMode::holdToTalk);
    EXPECT_EQ(HotkeyPreferences::loadStcMaxDurationSeconds(store), 300);
    // Linux dictation has to be turned on by the user: a missing value reads as off.
    EXPECT_FALSE(HotkeyPreferences::loadLinuxDictationEnabled(store));
    EXPECT_FALSE(HotkeyPreferences::loadAutoRecordOnHotkey(store));
    EXPECT_EQ(AutomationModePreferences::load(store), QStringLiteral("native"));
}

TEST(HotkeyPreferencesTest, StoredValuesBecomeDefinitions)
{
    // what names the rule under test and is printed on failure; stc is the hotkey the stored
    // values must give.
    struct Case {
        const char* what;
        Values values;
        HotkeyDefinition stc;
    };
    // There are two kinds of fallback. A value of the right type with unknown content is replaced
    // on its own: usage 0x7FFFF with shift gives Shift+D. A value of the wrong type discards key
    // and modifiers together: the text "0x70004" with shift gives the full default Ctrl+Alt+D.
    // Modifier names are case-sensitive, so "Control" is dropped as junk. The double 458756.0
    // equals 0x70004 in value and is still refused for its type.
    const Case cases[] = {
        {"stored key and modifiers",
         {{"stc_hotkey_physical_key", qint64(0x7003A)}, {"stc_hotkey_modifiers", QStringList{"shift", "meta"}}},
         make(0x7003A, false, false, true, true)},
        {"duplicates and junk leave only meta",
         {{"stc_hotkey_modifiers", QStringList{"meta", "hyper", "meta", "Control"}}},
         make(0x70007, false, false, false, true)},
        {"an empty list is no modifiers, not the default",
         {{"stc_hotkey_modifiers", QStringList{}}},
         make(0x70007, false, false, false, false)},
        {"an unknown usage keeps the stored modifiers on D",
         {{"stc_hotkey_physical_key", qint64(0x7FFFF)}, {"stc_hotkey_modifiers", QStringList{"shift"}}},
         make(0x70007, false, false, true, false)},
        {"a negative usage is unknown",
         {{"stc_hotkey_physical_key", qint64(-5)}},
         make(0x70007, true, true, false, false)},
        {"a key of the wrong type is the default hotkey",
         {{"stc_hotkey_physical_key", QStringLiteral("0x70004")}, {"stc_hotkey_modifiers", QStringList{"shift"}}},
         HotkeyDefinition::defaultDictation()},
        {"modifiers of the wrong type are the default hotkey",
         {{"stc_hotkey_physical_key", qint64(0x70004)}, {"stc_hotkey_modifiers", QStringLiteral("shift")}},
         HotkeyDefinition::defaultDictation()},
        {"a double is not a usage",
         {{"stc_hotkey_physical_key", 458756.0}},
         HotkeyDefinition::defaultDictation()},
    };
    for (const Case& c : cases) {
        // A new store per case keeps values of one row from leaking into the next.
        InMemoryPreferences store(c.values);
        EXPECT_EQ(HotkeyPreferences::loadStcHotkey(store), c.stc) << c.what;
    }
}

TEST(HotkeyPreferencesTest, CustomHotkeyLogsItsLookupAndFallsBackOnR)
{
    LogCapture logs;
    InMemoryPreferences store(Values{{"custom_hotkey_physical_key", qint64(0x12345)},
                                     {"custom_hotkey_modifiers", QStringList{"control"}}});
    // The unknown key falls back to R, but the stored control modifier is kept, so the result is
    // Ctrl+R and not the default Alt+Super+R.
    EXPECT_EQ(HotkeyPreferences::loadCustomHotkey(store), make(0x70015, true, false, false, false));
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Loading key value: 0x12345")));
    // The log prints the usage in decimal: 458773 is 0x70015.
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Resolved physical key: Key R (458773)")));

    // A bool where a list belongs is a type error, so the whole default comes back and the error
    // is logged.
    InMemoryPreferences broken(Values{{"custom_hotkey_modifiers", true}});
    EXPECT_EQ(HotkeyPreferences::loadCustomHotkey(broken), HotkeyDefinition::defaultCustom());
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Error loading hotkey preferences: ")));
}

TEST(HotkeyPreferencesTest, TriggerModeAndDurationReadings)
{
    struct Case {
        Preferences::Value stored;
        SpeechToCursorTriggerMode mode;
    };
    // Only the exact text "press_to_toggle" selects toggling. An empty string, other capitals or a
    // number fall back to hold to talk.
    const Case modes[] = {
        {QStringLiteral("press_to_toggle"), SpeechToCursorTriggerMode::pressToToggle},
        {QStringLiteral("hold_to_talk"), SpeechToCursorTriggerMode::holdToTalk},
        {QStringLiteral(""), SpeechToCursorTriggerMode::holdToTalk},
        {QStringLiteral("Press_To_Toggle"), SpeechToCursorTriggerMode::holdToTalk},
        {qint64(1), SpeechToCursorTriggerMode::holdToTalk},
    };
    for (const Case& c : modes) {
        InMemoryPreferences store(Values{{"stc_trigger_mode", c.stored}});
        EXPECT_EQ(HotkeyPreferences::loadStcTriggerMode(store), c.mode);
    }
    // Loading does not clamp: zero and negative durations come back as stored, so a caller must be
    // ready for them.
    for (qint64 seconds : {qint64(0), qint64(-4), qint64(45)}) {
        InMemoryPreferences store(Values{{"stc_max_duration_seconds", seconds}});
        EXPECT_EQ(HotkeyPreferences::loadStcMaxDurationSeconds(store), seconds);
    }
    // Text is not parsed as a number, so "60" gives the default of 300 seconds.
    InMemoryPreferences text(Values{{"stc_max_duration_seconds", QStringLiteral("60")}});
    EXPECT_EQ(HotkeyPreferences::loadStcMaxDurationSeconds(text), 300);
    // The value 2^40 does not fit in 32 bits, and simply cutting it down would leave 0. The check
    // asks only that the result stays large, not for an exact figure.
    InMemoryPreferences huge(Values{{"stc_max_duration_seconds", qint64(1) << 40}});
    EXPECT_GT(HotkeyPreferences::loadStcMaxDurationSeconds(huge), 1000000);
}

TEST(HotkeyPreferencesTest, SavesWriteTheStoredFormsAndReadBack)
{
    InMemoryPreferences store;
    const HotkeyDefinition all = make(0x7002C, true, true, true, true);
    ASSERT_TRUE(HotkeyPreferences::saveStcHotkey(store, all));
    EXPECT_EQ(store.getInt(QStringLiteral("stc_hotkey_physical_key")), qint64(0x7002C));
    // The list is written in a fixed order, whatever order the flags were set in.
    EXPECT_EQ(store.getStringList(QStringLiteral("stc_hotkey_modifiers")),
              (QStringList{"control", "alt", "shift", "meta"}));
    EXPECT_EQ(HotkeyPreferences::loadStcHotkey(store), all);

    const HotkeyDefinition bare = make(0x7003A, false, false, false, false);
    ASSERT_TRUE(HotkeyPreferences::saveCustomHotkey(store, bare));
    // No modifiers are saved as an empty list. Loading treats that differently from a missing
    // entry, which would bring back the default modifiers.
    EXPECT_EQ(store.getStringList(QStringLiteral("custom_hotkey_modifiers")), QStringList{});
    EXPECT_EQ(HotkeyPreferences::loadCustomHotkey(store), bare);

    // Toggling is saved first because hold to talk is also what an empty store gives; saving it
    // second shows that the stored word is really replaced.
    ASSERT_TRUE(HotkeyPreferences::saveStcTriggerMode(store, SpeechToCursorTriggerMode::pressToToggle));
    EXPECT_EQ(store.getString(QStringLiteral("stc_trigger_mode")), QStringLiteral("press_to_toggle"));
    ASSERT_TRUE(HotkeyPreferences::saveStcTriggerMode(store, SpeechToCursorTriggerMode::holdToTalk));
    EXPECT_EQ(store.getString(QStringLiteral("stc_trigger_mode")), QStringLiteral("hold_to_talk"));
}

TEST(HotkeyPreferencesTest, FailedSaveIsLoggedAndKeepsTheOldHotkey)
{
    LogCapture logs;
    InMemoryPreferences store(Values{{"stc_hotkey_physical_key", qint64(0x70004)},
                                     {"stc_hotkey_modifiers", QStringList{"shift"}}});
    store.setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    // A failed write is reported through the return value and the log, and does not reach the
    // caller as an exception.
    EXPECT_FALSE(HotkeyPreferences::saveStcHotkey(store, HotkeyDefinition::defaultDictation()));
    EXPECT_FALSE(HotkeyPreferences::saveStcTriggerMode(store, SpeechToCursorTriggerMode::pressToToggle));
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Error saving STC hotkey: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Error saving STC trigger mode: ")));
    // The failure is lifted before loading, so the next check shows what the store holds: Shift
    // with 0x70004, untouched by the refused save.
    store.setFailure(std::nullopt);
    EXPECT_EQ(HotkeyPreferences::loadStcHotkey(store), make(0x70004, false, false, true, false));
}

}  // namespace
}  // namespace nuvra
