/*
 * Runs the Linux dictation page against a private session bus, with a fake portal process playing
 * the desktop where a test needs one. Clicks go from the page through LinuxDictationService to the
 * fake, and the answers come back as label texts, button states and the stored linux_stc_enabled
 * flag. Since these answers arrive asynchronously, tests wait on the page or service state before
 * they compare anything. A fake has to be ready before open(), because the page finds out while
 * loading which portals exist. The last test checks the error texts alone, without page or bus.
 */
#include "dictation/fake_portal_process.h"
#include "dictation/linux_dictation_page.h"
#include "dictation/speech_to_cursor_service.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/test_support.h"
#include "ui/app_translator.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::waitUntil;

class LinuxDictationPageUiTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so no test goes on without a
    // bus address.
    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString(); }

    // Builds the portal service, the dictation service and the page in that order, as the page
    // takes raw pointers to both. It returns after the page has loaded, so the row labels already
    // reflect the portals found on the bus.
    LinuxDictationPage& open(QMap<QString, QString> environment)
    {
        LinuxDictationOptions options;
        options.busAddress = bus.address();
        // The map is captured by value because the service keeps asking through this function
        // after open() has returned. An unset variable reads as an empty string.
        options.environment = [environment](const char* name) { return environment.value(QString::fromLatin1(name)); };
        // Answers no for every program, so the result does not depend on which clipboard tools the
        // test machine has.
        options.isCommandAvailable = [](QString) { return no(); };
        options.secureStore = &store;
        options.preferences = &preferences;
        portal = std::make_unique<LinuxDictationService>(options);
        // This service gets preferences but no hotkeys object, so key presses have to come from
        // the portal.
        SpeechToCursorOptions dictationOptions;
        dictationOptions.preferences = &preferences;
        dictation = std::make_unique<SpeechToCursorService>(dictationOptions);
        dictation->initialize();
        LinuxDictationPageOptions pageOptions;
        pageOptions.service = portal.get();
        pageOptions.speechToCursor = dictation.get();
        pageOptions.preferences = &preferences;
        page = std::make_unique<LinuxDictationPage>(pageOptions);
        page->resize(900, 700);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return page->isLoaded(); }));
        return *page;
    }
    static QCoro::Task<bool> no() { co_return false; }
    QString label(const char* name) const { return page->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    QString environmentText() const { return label("environment"); }
    QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Expected texts are looked up by key with a default translator, so rewording a translation
    // does not break these tests.
    static QString de(TextKey key) { return AppTranslator().translate(key); }

    // Members are destroyed in reverse order: page, then both services, then the stores, and the
    // bus last, so nothing outlives what it points to.
    test::PrivateSessionBus bus;
    InMemoryPreferences preferences;
    InMemorySecureStore store;
    std::unique_ptr<LinuxDictationService> portal;
    std::unique_ptr<SpeechToCursorService> dictation;
    std::unique_ptr<LinuxDictationPage> page;
};

TEST_F(LinuxDictationPageUiTest, WithoutPortalsNothingCanBeSetUpAndTheEnvironmentIsShown)
{
    // No fake is started here, so the bus has no portal to offer. XDG_CURRENT_DESKTOP is left out
    // as well, which the environment line has to show as "-".
    LinuxDictationPage& shown = open({{"XDG_SESSION_TYPE", "wayland"}});
    EXPECT_EQ(label("shortcutRowSubtitle"), de("linuxDictation.shortcut.unavailable"));
    EXPECT_EQ(label("pasteRowSubtitle"), de("linuxDictation.paste.unavailable"));
    EXPECT_FALSE(button("shortcutSetup")->isEnabled());
    EXPECT_EQ(environmentText(), AppTranslator().translateWith("linuxDictation.environment",
                                                                {{"desktop", "-"},
                                                                 {"session", "wayland"},
                                                                 {"clipboard", de("linuxDictation.clipboard.unverified")}}));
    EXPECT_FALSE(shown.findChild<QLabel*>("clipboardHint")->isHidden());
    EXPECT_TRUE(button("disableDictation")->isHidden());
    EXPECT_FALSE(shown.grab().isNull());
}

TEST_F(LinuxDictationPageUiTest, SettingUpShowsTheDesktopsKeyAndTurningOffUnbinds)
{
    FakePortal fake(bus, {});
    ASSERT_TRUE(fake.ready);
    open({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}});
    EXPECT_EQ(label("shortcutRowSubtitle"), de("linuxDictation.shortcut.notBound"));
    ASSERT_TRUE(button("shortcutSetup")->isEnabled());
    button("shortcutSetup")->click();
    // Idle alone would also hold after a failed setup, so the wait asks for the enabled state too.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->isEnabled(); }));
    EXPECT_EQ(label("shortcutRowSubtitle"), AppTranslator().translateWith("linuxDictation.shortcut.bound", {{"key", "Ctrl+Alt+D"}}));
    EXPECT_EQ(button("shortcutSetup")->text(), de("linuxDictation.shortcut.rebind"));
    EXPECT_EQ(preferences.getBool("linux_stc_enabled"), true);
    EXPECT_FALSE(button("disableDictation")->isHidden());
    // The desktop is asked for the key in its own notation, not in macOS glyphs.
    EXPECT_TRUE(fake.has("shortcut dictation preferred=CTRL+ALT+d"));

    // The desktop's press now runs the dictation's key-down.
    LogCapture logs;
    ASSERT_TRUE(fake.command("activate"));
    // No trigger mode was stored, so the press runs in the default holdToTalk mode.
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[SpeechToCursor] _onHotkeyDown: mode=holdToTalk"); }));

    button("disableDictation")->click();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !page->isEnabled(); }));
    EXPECT_EQ(preferences.getBool("linux_stc_enabled"), false);
    EXPECT_TRUE(fake.has("session_closed "));
    EXPECT_EQ(label("shortcutRowSubtitle"), de("linuxDictation.shortcut.notBound"));
}

TEST_F(LinuxDictationPageUiTest, ADeclinedDialogShowsWhyAndStaysOff)
{
    // This makes the fake answer the bind request with code 1, which the page has to report as a
    // declined dialog.
    FakePortal fake(bus, {QStringLiteral("--bind-code"), QStringLiteral("1")});
    ASSERT_TRUE(fake.ready);
    open({{"XDG_SESSION_TYPE", "x11"}});
    button("shortcutSetup")->click();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->findChild<QLabel*>("lastError")->isVisible(); }));
    EXPECT_EQ(label("lastError"), de("linuxDictation.error.shortcut_declined"));
    EXPECT_FALSE(page->isEnabled());
    // The flag must read false here, not merely be absent, as getBool is compared with a value.
    EXPECT_EQ(preferences.getBool("linux_stc_enabled"), false);
}

TEST_F(LinuxDictationPageUiTest, AllowingTheKeystrokesShowsReadyUntilTheDesktopEndsIt)
{
    FakePortal fake(bus, {});
    ASSERT_TRUE(fake.ready);
    open({{"XDG_SESSION_TYPE", "wayland"}});
    EXPECT_EQ(label("pasteRowSubtitle"), de("linuxDictation.paste.notReady"));
    ASSERT_TRUE(button("allowPaste")->isEnabled());
    button("allowPaste")->click();
    EXPECT_FALSE(button("allowPaste")->isEnabled());  // busy while the desktop's dialog is open
    // Waits on the service's pasteReady as well, because the page could also become idle after a
    // refusal.
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && portal->state().pasteReady; }));
    EXPECT_EQ(label("pasteRowSubtitle"), de("linuxDictation.paste.ready"));
    EXPECT_FALSE(button("allowPaste")->isEnabled());
    // Nobody clicks here: the page has to follow the ended session by itself and offer the button
    // again.
    ASSERT_TRUE(fake.command("close-rd-session"));
    ASSERT_TRUE(waitUntil([&] { return button("allowPaste")->isEnabled(); }));
    EXPECT_EQ(label("pasteRowSubtitle"), de("linuxDictation.paste.notReady"));
}

TEST(LinuxDictationErrorTextTest, CodesAreTranslatedAndUnknownOnesShownAsTheyAre)
{
    const AppTranslator english(QStringLiteral("en"));
    EXPECT_EQ(errorTextForCode(english, "shortcut_declined"), QStringLiteral("The shortcut was not confirmed in the desktop's dialog."));
    // The part before the first colon is the code. "shortcut_bind_failed: PortalException: ..."
    // finds its text by "shortcut_bind_failed" and drops the detail, while an unknown code keeps
    // its whole string so that nothing is lost.
    EXPECT_EQ(errorTextForCode(english, "shortcut_bind_failed: PortalException: CreateSession response 2"),
              QStringLiteral("The shortcut could not be set up."));
    EXPECT_EQ(errorTextForCode(english, "something_new: detail"), QStringLiteral("something_new: detail"));
    for (const char* language : {"de", "fr", "en"}) {
        const AppTranslator tr(QString::fromLatin1(language));
        // Translation keys begin with "linuxDictation", so a text that starts this way would be a
        // raw key shown in place of a sentence.
        EXPECT_FALSE(errorTextForCode(tr, "paste_failed").startsWith(u"linuxDictation")) << language;
    }
}

}  // namespace
}  // namespace nuvra
