/*
 * Drives the hotkey settings page through its widgets and checks what reaches the preferences, the
 * dictation service, the registered grabs and the row subtitles. A capture test opens the page,
 * clicks a change button, sends key events to the capture dialog and reads results only after the
 * page has dropped that dialog. Test body, service and page share the same in-memory preferences,
 * so a value seeded before open() is what the page shows.
 */
#include "dictation/hotkey_capture_dialog.h"
#include "dictation/hotkey_preferences.h"
#include "dictation/hotkey_settings_page.h"
#include "dictation/memory_hotkeys.h"
#include "dictation/speech_to_cursor_service.h"

#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/snack_bar_messenger.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::waitUntil;

class HotkeySettingsPageUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SpeechToCursorOptions options;
        options.preferences = &preferences;
        options.hotkeys = &hotkeys;
        service = std::make_unique<SpeechToCursorService>(options);
        service->initialize();
    }
    void TearDown() override
    {
        // The page goes first because it holds a raw pointer to the service. The service then goes
        // while the preferences and hotkeys it points to still exist.
        page.reset();
        service.reset();
    }

    // With withService false the page gets a null service, while the fixture's own service stays
    // initialised for comparison. The wait for isStarted() keeps tests from reading rows before
    // the page has finished starting.
    HotkeySettingsPage& open(bool withService = true)
    {
        HotkeySettingsPageOptions options;
        options.preferences = &preferences;
        options.speechToCursor = withService ? service.get() : nullptr;
        page = std::make_unique<HotkeySettingsPage>(options);
        page->resize(900, 600);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return page->isStarted(); }));
        return *page;
    }
    // Row names follow a pattern: "dictationRow" leads to the label "dictationRowSubtitle". The
    // label must exist, since the lookup result is used unchecked.
    QString subtitle(const char* row) const
    {
        return page->findChild<QLabel*>(QString::fromLatin1(row) + QStringLiteral("Subtitle"))->text();
    }
    QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Waits until the dialog is visible, as key events are sent to it next. Callers assert
    // non-null because the wait can run out with nothing found.
    HotkeyCaptureDialog* dialog() const
    {
        HotkeyCaptureDialog* found = nullptr;
        waitUntil([&] { return (found = page->captureDialog()) != nullptr && found->isVisible(); });
        return found;
    }
    QStringList snackBars() const
    {
        QStringList texts;
        for (SnackBarView* view : page->findChildren<SnackBarView*>())
            texts << view->messageText();
        return texts;
    }
    // Gives -1 unless exactly one grab is registered, so comparing keycodes also proves that no
    // second grab was left behind.
    int registeredKeycode() const
    {
        return hotkeys.registered.size() == 1 ? hotkeys.registered.begin()->second.keycode : -1;
    }

    InMemoryPreferences preferences;
    MemoryHotkeys hotkeys;
    std::unique_ptr<SpeechToCursorService> service;
    std::unique_ptr<HotkeySettingsPage> page;
};

TEST_F(HotkeySettingsPageUiTest, ShowsTheStoredHotkeysAndMode)
{
    // The service was initialised in SetUp, before these writes, so the page has to show values
    // read afterwards. No dictation key is stored, which is why that row falls back to Strg+Alt+D.
    preferences.setInt("custom_hotkey_physical_key", 0x70040);
    preferences.setStringList("custom_hotkey_modifiers", {});
    preferences.setString("stc_trigger_mode", "press_to_toggle");
    HotkeySettingsPage& shown = open();
    EXPECT_EQ(subtitle("transferRow"), QStringLiteral("F7"));
    EXPECT_EQ(subtitle("dictationRow"), QStringLiteral("Strg+Alt+D"));
    EXPECT_EQ(shown.findChild<QComboBox*>("triggerMode")->currentIndex(), 1);
    EXPECT_EQ(button("dictationChange")->text(), QStringLiteral("Ändern"));
    EXPECT_FALSE(shown.grab().isNull());
}

TEST_F(HotkeySettingsPageUiTest, ADictationKeyIsCapturedWithoutTheGrabAndTakesEffectAtOnce)
{
    open();
    const int before = registeredKeycode();
    // Rules out the -1 of registeredKeycode(), so the empty registry further down is a real
    // release.
    ASSERT_GT(before, 0);
    button("dictationChange")->click();
    HotkeyCaptureDialog* capture = dialog();
    ASSERT_NE(capture, nullptr);
    // The running grab is released while capturing, else the key would never reach the dialog.
    EXPECT_TRUE(hotkeys.registered.empty());
    EXPECT_FALSE(button("dictationChange")->isEnabled());
    EXPECT_EQ(button("dictationChange")->text(), QStringLiteral("Warte..."));
    // A modifier pressed and released alone is no hotkey, so the dialog has to stay open for the
    // real key.
    QTest::keyPress(capture, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyRelease(capture, Qt::Key_Shift, Qt::NoModifier);
    EXPECT_TRUE(capture->isVisible());
    QTest::keyClick(capture, Qt::Key_K, Qt::ShiftModifier | Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return page->captureDialog() == nullptr; }));

    HotkeyDefinition expected;
    expected.key = *physicalKeyForUsage(0x7000E);
    expected.shift = true;
    expected.alt = true;
    EXPECT_EQ(service->hotkey(), expected);
    EXPECT_EQ(registeredKeycode(), expected.key.xKeycode());
    EXPECT_EQ(preferences.getStringList("stc_hotkey_modifiers"), (QStringList{"alt", "shift"}));
    EXPECT_EQ(subtitle("dictationRow"), QStringLiteral("Alt+Umschalt+K"));
    EXPECT_TRUE(button("dictationChange")->isEnabled());
    EXPECT_TRUE(snackBars().contains(QString::fromUtf8("Diktat-Taste geändert zu: Alt+Umschalt+K")))
        << snackBars().join('|').toStdString();
}

TEST_F(HotkeySettingsPageUiTest, CancelAndARefusedKeyKeepTheCurrentOneRegistered)
{
    open();
    const int current = registeredKeycode();
    button("dictationChange")->click();
    HotkeyCaptureDialog* capture = dialog();
    ASSERT_NE(capture, nullptr);
    capture->findChild<QPushButton*>("captureCancel")->click();
    ASSERT_TRUE(waitUntil([&] { return page->captureDialog() == nullptr; }));
    // Opening the dialog released the grab, so the same keycode here means it was registered
    // again.
    EXPECT_EQ(registeredKeycode(), current);
    EXPECT_EQ(HotkeyPreferences::loadStcHotkey(preferences), HotkeyDefinition::defaultDictation());

    const PhysicalKey f8 = *physicalKeyForUsage(0x70041);
    // The four false values mean no modifiers, so it is the bare F8 sent below that gets refused.
    hotkeys.takenElsewhere.insert(GlobalHotkeyCombination{f8.xKeycode(), false, false, false, false});
    button("dictationChange")->click();
    capture = dialog();
    ASSERT_NE(capture, nullptr);
    QTest::keyClick(capture, Qt::Key_F8);
    ASSERT_TRUE(waitUntil([&] { return page->captureDialog() == nullptr; }));
    // After the refusal the grab, the service, the preferences and the subtitle all have to agree
    // on the old key.
    EXPECT_EQ(registeredKeycode(), current);
    EXPECT_EQ(service->hotkey(), HotkeyDefinition::defaultDictation());
    EXPECT_EQ(HotkeyPreferences::loadStcHotkey(preferences), HotkeyDefinition::defaultDictation());
    EXPECT_EQ(subtitle("dictationRow"), QStringLiteral("Strg+Alt+D"));
    ASSERT_FALSE(page->findChildren<SnackBarView*>().isEmpty());
    EXPECT_EQ(page->findChildren<SnackBarView*>().first()->bar().colour, SnackBarColour::red);
    EXPECT_TRUE(snackBars().first().startsWith(QStringLiteral("Fehler beim Ändern der Taste: ")))
        << snackBars().first().toStdString();
}

TEST_F(HotkeySettingsPageUiTest, TriggerModeAndTheTransferKeyAreStored)
{
    HotkeySettingsPage& shown = open();
    shown.changeTriggerMode(SpeechToCursorTriggerMode::holdToTalk);  // already selected: nothing written
    EXPECT_FALSE(preferences.contains("stc_trigger_mode"));
    shown.changeTriggerMode(std::nullopt);
    EXPECT_FALSE(preferences.contains("stc_trigger_mode"));
    QComboBox* mode = shown.findChild<QComboBox*>("triggerMode");
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the signal is sent by
    // hand to reach the page's handler.
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    EXPECT_EQ(preferences.getString("stc_trigger_mode"), QStringLiteral("press_to_toggle"));
    EXPECT_EQ(service->triggerMode(), SpeechToCursorTriggerMode::pressToToggle);

    button("transferChange")->click();
    HotkeyCaptureDialog* capture = dialog();
    ASSERT_NE(capture, nullptr);
    QTest::keyClick(capture, Qt::Key_F7);  // no modifier needed
    ASSERT_TRUE(waitUntil([&] { return page->captureDialog() == nullptr; }));
    EXPECT_EQ(preferences.getInt("custom_hotkey_physical_key"), qint64(0x70040));
    EXPECT_EQ(preferences.getStringList("custom_hotkey_modifiers"), QStringList{});
    EXPECT_EQ(subtitle("transferRow"), QStringLiteral("F7"));
}

TEST_F(HotkeySettingsPageUiTest, WithoutTheServiceTheDictationKeyIsOnlyStored)
{
    // The page does not know the fixture's service, so the captured key reaches the preferences
    // while service->hotkey() stays at the default.
    open(false);
    button("dictationChange")->click();
    HotkeyCaptureDialog* capture = dialog();
    ASSERT_NE(capture, nullptr);
    QTest::keyClick(capture, Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    ASSERT_TRUE(waitUntil([&] { return page->captureDialog() == nullptr; }));
    EXPECT_EQ(preferences.getInt("stc_hotkey_physical_key"), qint64(0x7002C));
    // Modifier names are stored in the order control, alt, shift, meta, which also fits the alt,
    // shift list of the two-modifier capture.
    EXPECT_EQ(preferences.getStringList("stc_hotkey_modifiers"), (QStringList{"control", "alt", "shift", "meta"}));
    EXPECT_EQ(service->hotkey(), HotkeyDefinition::defaultDictation());
    EXPECT_EQ(subtitle("dictationRow"), QStringLiteral("Strg+Alt+Umschalt+Super+Leertaste"));
}

}  // namespace
}  // namespace nuvra
