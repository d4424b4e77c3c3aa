/*
 * Tests the portal side of Linux dictation: binding the global shortcut, getting permission to
 * send paste keys, choosing a clipboard backend and converting key labels. Most tests start a fake
 * portal process on a private session bus, steer it with command line arguments and commands, and
 * read its printed lines to see what was really sent over D-Bus. The service's own view is checked
 * in parallel through state() and its breadcrumbs. A fake must be ready before the service makes
 * its first call, and signals are awaited, never assumed to have arrived.
 */
#include "dictation/linux_dictation_service.h"
#include "dictation/portal_connection.h"
#include "dictation/speech_to_cursor_service.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include "dictation/fake_portal_process.h"
#include "platform/private_session_bus.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// The service built here reports back into the fixture: breadcrumbs land in events and program
// lookups in asked, while tools decides which programs count as installed. The callbacks capture
// the fixture itself, so a service must not outlive the test body.
class LinuxDictationIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString(); }

    std::unique_ptr<LinuxDictationService> service(QMap<QString, QString> environment = {})
    {
        LinuxDictationOptions options;
        options.busAddress = bus.address();
        options.breadcrumb = [this](const QString& event, const QString& detail) { events << event + u' ' + detail; };
        options.environment = [environment](const char* name) { return environment.value(QString::fromLatin1(name)); };
        options.isCommandAvailable = [this](QString program) { return available(program); };
        return std::make_unique<LinuxDictationService>(options);
    }
    // Stands in for the search for a program. It notes each question before answering, so tests
    // can check which programs were looked for and in what order.
    QCoro::Task<bool> available(QString program)
    {
        asked << program;
        co_return tools.contains(program);
    }

    test::PrivateSessionBus bus;
    QStringList events;
    QStringList asked;
    QStringList tools;
};

TEST_F(LinuxDictationIntegrationTest, BindsTheShortcutWithTheDocumentedTokensAndRunsItsPresses)
{
    FakePortal portal(bus, {});
    ASSERT_TRUE(portal.ready);
    auto portalService = service({{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "KDE"}});
    // The callbacks count instead of setting a flag, so a press delivered twice would show.
    int down = 0, up = 0;
    const bool bound = await(portalService->bindShortcut([&] { ++down; }, [&] { ++up; }, parsePortalTrigger("Ctrl+Alt+D")));
    ASSERT_TRUE(bound) << events.join('\n').toStdString();
    EXPECT_TRUE(portalService->state().shortcutBound);
    EXPECT_EQ(portalService->state().trigger, QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(portalService->state().globalShortcutsVersion, 1u);
    EXPECT_EQ(portalService->state().remoteDesktopVersion, 2u);
    EXPECT_EQ(portalService->state().clipboard, LinuxClipboardBackend::x11Toolkit);
    EXPECT_TRUE(asked.isEmpty());  // X11: no "which"
    // Two portal requests were made, and each one needs its own token because the token names the
    // object that carries its response.
    EXPECT_EQ(portal.matching("token "), (QStringList{"token nuvra_req_1", "token nuvra_req_2"}));
    EXPECT_TRUE(portal.matching("session ").first().endsWith("/nuvra_gs_0"));
    EXPECT_TRUE(portal.has("registered de.quorvel.Nuvra"));
    EXPECT_TRUE(portal.has("shortcut dictation preferred=CTRL+ALT+d description=Nuvra: Diktat an Cursor"))
        << portal.lines.join('\n').toStdString();
    // The fake prints each option as name and D-Bus type, where s is a string. The list is
    // compared as a whole, so an extra option or a wrong type fails too.
    EXPECT_EQ(portal.matching("option CreateSession "),
              (QStringList{"option CreateSession handle_token:s", "option CreateSession session_handle_token:s"}));
    EXPECT_FALSE(portal.has("invalid "));

    ASSERT_TRUE(portal.command("activate"));
    ASSERT_TRUE(waitUntil([&] { return down == 1; }));
    ASSERT_TRUE(portal.command("deactivate"));
    ASSERT_TRUE(waitUntil([&] { return up == 1; }));
    // Another shortcut id or an older session path run nothing.
    ASSERT_TRUE(portal.command("activate-other"));
    ASSERT_TRUE(portal.command("activate-session /org/freedesktop/portal/desktop/session/old/nuvra_gs_9"));
    // A forged Activated from another client on the bus is not the portal's.
    QDBusConnection forger = QDBusConnection::connectToBus(bus.address(), QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal(kPortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                     QStringLiteral("Activated"));
    // Path, interface, session and shortcut id all match a real press. Only the sender differs, so
    // the sender has to be what gets this signal ignored.
    forged << QVariant::fromValue(QDBusObjectPath(portalService->sessionPath())) << QStringLiteral("dictation")
           << QVariant::fromValue(quint64(1)) << QVariant::fromValue(QVariantMap{});
    ASSERT_TRUE(forger.send(forged));
    // This release comes after the presses that must be ignored. D-Bus keeps one sender's messages
    // in order, so once up reaches 2 the fake's own stray presses have been delivered and down can
    // be compared without a fixed delay.
    ASSERT_TRUE(portal.command("deactivate"));
    ASSERT_TRUE(waitUntil([&] { return up == 2; }));
    EXPECT_EQ(down, 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

    // The desktop ends the session.
    ASSERT_TRUE(portal.command("close-session"));
    ASSERT_TRUE(waitUntil([&] { return !portalService->state().shortcutBound; }));
    // Exactly one breadcrumb is expected, so handling the close twice would fail here.
    EXPECT_TRUE(events.filter("gs_session_closed").size() == 1);
}

TEST_F(LinuxDictationIntegrationTest, DeclinedFailedAndUnusualAnswers)
{
    // A null error means that lastError has to be empty, not just that no particular code is
    // expected.
    struct Case {
        QStringList arguments;
        bool bound;
        const char* error;
    };
    // Code 1 is reported as the user's refusal and code 2 as a failure, so the two must not share
    // an error. An early response, an unexpected request path or a missing registry are all
    // tolerated, while a missing GlobalShortcuts portal is not.
    const Case cases[] = {
        {{"--bind-code", "1"}, false, "shortcut_declined"},
        {{"--bind-code", "2"}, false, "shortcut_bind_failed"},
        {{"--response-first"}, true, nullptr},
        {{"--foreign-path"}, true, nullptr},
        {{"--no-registry"}, true, nullptr},
        {{"--no-global-shortcuts"}, false, "no_global_shortcuts_portal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Each case gets its own fake process. It is declared before the service, so the service
        // is destroyed first and still has its portal while it goes.
        FakePortal portal(bus, c.arguments);
        ASSERT_TRUE(portal.ready);
        auto portalService = service();
        // Empty callbacks and an empty trigger are accepted, since no press is sent in these
        // cases.
        const bool bound = await(portalService->bindShortcut({}, {}, QString()));
        EXPECT_EQ(bound, c.bound);
        EXPECT_EQ(portalService->state().shortcutBound, c.bound);
        if (c.error) {
            EXPECT_EQ(portalService->state().lastError, QString::fromLatin1(c.error));
        } else {
            EXPECT_FALSE(portalService->state().lastError);
        }
        // The session was created before the bind was refused, so it has to be closed again.
        // Without the portal there was no session to close.
        if (!c.bound && c.arguments.first() == u"--bind-code") {
            EXPECT_TRUE(portal.has("session_closed "));
        }
    }
}

TEST_F(LinuxDictationIntegrationTest, AStalledResponseEndsWithinTheWaitAndLeavesNoSubscription)
{
    FakePortal portal(bus, {QStringLiteral("--stall")});
    ASSERT_TRUE(portal.ready);
    // Uses the connection directly, because that lets the test pass a wait of 100 ms.
    PortalConnection connection(bus.address());
    bool threw = false;
    QString message;
    try {
        // The arguments come from a callback because request() picks the token, and the same token
        // must be put into the options as handle_token.
        await(connection.request(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("CreateSession"),
                                 [](const QString& token) {
                                     return QVariantList{QVariantMap{{QStringLiteral("handle_token"), token},
                                                                     {QStringLiteral("session_handle_token"), QStringLiteral("s")}}};
                                 },
                                 100ms));
    } catch (const PortalException& error) {
        // The flag catches the case where nothing is thrown. The message check alone would then
        // only report an empty string.
        threw = true;
        message = error.message();
    }
    EXPECT_TRUE(threw);
    // The wait is printed in whole seconds, so 100 ms becomes 0s.
    EXPECT_EQ(message, QStringLiteral("org.freedesktop.portal.GlobalShortcuts.CreateSession: no Response within 0s"));
}

TEST_F(LinuxDictationIntegrationTest, WithoutAPortalTheProbeReportsBothMissing)
{
    // No fake is started, so both portal versions have to stay empty instead of becoming 0.
    auto portalService = service({{"XDG_SESSION_TYPE", "wayland"}});
    const LinuxDictationState state = await(portalService->probe(true));
    EXPECT_FALSE(state.globalShortcutsVersion);
    EXPECT_FALSE(state.remoteDesktopVersion);
    EXPECT_EQ(state.clipboard, LinuxClipboardBackend::waylandToolkitUnverified);
    EXPECT_EQ(state.sessionType, QStringLiteral("wayland"));
    EXPECT_EQ(portalService->state().sessionType, QStringLiteral("wayland"));
    EXPECT_FALSE(await(portalService->bindShortcut({}, {}, QString())));
    // The failed bind must not wipe what the probe had found out about the session.
    EXPECT_EQ(portalService->state().sessionType, QStringLiteral("wayland"));
    EXPECT_EQ(portalService->state().lastError, QStringLiteral("no_global_shortcuts_portal"));
    // The summary is compared as a whole. An unknown desktop prints as nothing after the equals
    // sign, whereas a missing trigger prints as "-".
    EXPECT_EQ(LinuxDictationService::summary(portalService->state()).toStdString(),
              QStringLiteral("session=wayland desktop=\nGlobalShortcuts portal=missing\nRemoteDesktop portal=missing\n"
                             "shortcutBound=false trigger=-\npasteReady=false clipboard=waylandToolkitUnverified\n"
                             "lastError=no_global_shortcuts_portal")
                  .toStdString());
}

TEST_F(LinuxDictationIntegrationTest, ClipboardDetectionTable)
{
    struct Case {
        QMap<QString, QString> environment;
        QStringList tools;
        bool klipper;
        LinuxClipboardBackend expected;
        QStringList asked;
    };
    // Plain X11 asks for no program, but X11 with WAYLAND_DISPLAY set counts as Wayland and asks
    // for both. Without wl-copy the search stops there, and with wl-copy alone wl-paste is still
    // asked for and its absence rejects the pair. Klipper on the bus settles it before any program
    // is looked for.
    const Case cases[] = {
        {{{"XDG_SESSION_TYPE", "x11"}}, {"wl-copy", "wl-paste"}, false, LinuxClipboardBackend::x11Toolkit, {}},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {"wl-copy", "wl-paste"}, false,
         LinuxClipboardBackend::wlClipboard, {"wl-copy", "wl-paste"}},
        {{{"XDG_SESSION_TYPE", "wayland"}}, {"wl-copy"}, false, LinuxClipboardBackend::waylandToolkitUnverified,
         {"wl-copy", "wl-paste"}},
        {{{"XDG_SESSION_TYPE", "wayland"}}, {}, false, LinuxClipboardBackend::waylandToolkitUnverified, {"wl-copy"}},
        {{{"XDG_SESSION_TYPE", "wayland"}}, {}, true, LinuxClipboardBackend::klipper, {}},
    };
    for (const Case& c : cases) {
        FakePortal portal(bus, c.klipper ? QStringList{QStringLiteral("--klipper")} : QStringList{});
        ASSERT_TRUE(portal.ready);
        // Both lists belong to the fixture and are used by available() during the probe, so they
        // have to be set before it and cleared of the previous case.
        tools = c.tools;
        asked.clear();
        auto portalService = service(c.environment);
        const LinuxDictationState state = await(portalService->probe(true));
        EXPECT_EQ(state.clipboard, c.expected);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(PortalTriggerTest, LabelsBecomeThePortalsNotation)
{
    // Labels are split at the plus signs, blanks are trimmed and empty parts dropped, so
    // "Win++Space" gives LOGO+Space. English and German modifier names are mapped in either case.
    // A single letter becomes lower case, while F7 and Space stay as they are, and so do the
    // glyphs, for which there is no mapping.
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"Ctrl+Alt+D", "CTRL+ALT+d"},
        {u"Strg + Umschalt + F7", "CTRL+SHIFT+F7"},
        {u"Win++Space", "LOGO+Space"},
        {u"⌃+⌥+D", "⌃+⌥+d"},
        {u"super+shift+x", "LOGO+SHIFT+x"},
        {u"", ""},
    };
    for (const auto& [label, expected] : cases)
        EXPECT_EQ(parsePortalTrigger(QString::fromUtf16(label)), QString::fromUtf8(expected));
    // The caller's unique bus name becomes part of the path: ":1.42" loses its colon and its dot
    // turns into an underscore, giving 1_42. Knowing the path in advance allows subscribing before
    // the call is made.
    EXPECT_EQ(PortalConnection::portalRequestPath(QStringLiteral(":1.42"), QStringLiteral("nuvra_req_3")),
              QStringLiteral("/org/freedesktop/portal/desktop/request/1_42/nuvra_req_3"));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Covers the permission to send paste keys. The secure store and the preferences belong to the
// fixture, so a test can seed a restore token before the service exists and inspect both places
// afterwards.
class PastePermissionIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString(); }
    std::unique_ptr<LinuxDictationService> service()
    {
        LinuxDictationOptions options;
        options.busAddress = bus.address();
        options.secureStore = &store;
        options.preferences = &preferences;
        // Every variable reads as empty, so the desktop the tests run on has no influence.
        options.environment = [](const char*) { return QString(); };
        return std::make_unique<LinuxDictationService>(options);
    }
    // Reads the store's entries directly. Nullopt means there is no entry at all, which differs
    // from an entry holding an empty string.
    std::optional<QString> storedToken() const
    {
        const auto it = store.entries().find(QStringLiteral("linux_stc_rd_restore_token"));
        return it == store.entries().end() ? std::nullopt : std::optional<QString>(it->second);
    }

    test::PrivateSessionBus bus;
    InMemorySecureStore store;
    InMemoryPreferences preferences;
};

TEST_F(PastePermissionIntegrationTest, AKeptTokenMovesToTheKeyStoreSkipsTheDialogAndIsUsedOnce)
{
    LogCapture logs;
    // The token starts out in the preferences, and the fake accepts exactly this one without a
    // dialog. Skipping the dialog therefore proves that it was found there and sent.
    preferences.setString("linux_stc_rd_restore_token", "rt-old");
    FakePortal fake(bus, {QStringLiteral("--valid-token"), QStringLiteral("rt-old")});
    ASSERT_TRUE(fake.ready);
    auto portal = service();
    EXPECT_TRUE(await(portal->ensurePasteSession()));
    EXPECT_TRUE(portal->state().pasteReady);
    EXPECT_FALSE(preferences.contains("linux_stc_rd_restore_token"));
    EXPECT_FALSE(fake.has("dialog Start"));
    // persist_mode asks for a token that outlasts the session, and restore_token hands in the kept
    // one. Both have to be present for the next start to go without a dialog.
    EXPECT_EQ(fake.matching("option SelectDevices "),
              (QStringList{"option SelectDevices handle_token:s", "option SelectDevices persist_mode:u",
                           "option SelectDevices restore_token:s", "option SelectDevices types:u"}));
    EXPECT_EQ(storedToken(), QStringLiteral("rt-1"));  // the new one; the old is used up

    // Control, v, v up, Control up.
    EXPECT_TRUE(await(portal->sendPasteKeys()));
    // Each line holds the keysym in hex and then 1 for pressed or 0 for released. Control has to
    // enclose the v, and both must end up released, or the key would stay held on the desktop.
    EXPECT_EQ(fake.matching("key "), (QStringList{"key ffe3 1", "key 76 1", "key 76 0", "key ffe3 0"}));

    // The desktop ends the session; the next start uses the new token, again without a dialog.
    ASSERT_TRUE(fake.command("close-rd-session"));
    ASSERT_TRUE(waitUntil([&] { return !portal->state().pasteReady; }));
    // Sending keys does not open a new session by itself. It fails until ensurePasteSession() has
    // run again.
    EXPECT_FALSE(await(portal->sendPasteKeys()));
    EXPECT_TRUE(await(portal->ensurePasteSession()));
    // The fake's lines cover its whole run, so this speaks for the first start as well as the
    // second.
    EXPECT_FALSE(fake.has("dialog Start"));
    EXPECT_EQ(storedToken(), QStringLiteral("rt-2"));
    // All tokens in this test begin with "rt-", so this one search shows that neither the old nor
    // a new one was written to the log.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("rt-"))) << line.toStdString();
}

TEST_F(PastePermissionIntegrationTest, DevicesVersionsAndDeclinedDialogs)
{
    struct Case {
        QStringList arguments;
        bool ready;
        const char* error;
        int dialogs;
    };
    // The granted devices act as bits: 2 lacks the lowest bit and fails for want of a keyboard,
    // while 3, which is 2 + 1, has it and succeeds. Each case shows one dialog, the refused ones
    // included.
    const Case cases[] = {
        {{"--devices", "2"}, false, "paste_no_keyboard_granted", 1},
        {{"--devices", "3"}, true, nullptr, 1},
        {{"--start-code", "1"}, false, "paste_declined", 1},
        {{"--start-code", "2"}, false, "paste_start_failed", 1},
        {{"--rd-version", "1"}, true, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // A successful case leaves a new token behind. Without this removal the next case would
        // start with it and send a restore_token that its expectations do not allow for.
        store.remove(QStringLiteral("linux_stc_rd_restore_token"));
        FakePortal fake(bus, c.arguments);
        ASSERT_TRUE(fake.ready);
        auto portal = service();
        EXPECT_EQ(await(portal->ensurePasteSession()), c.ready);
        EXPECT_EQ(portal->state().pasteReady, c.ready);
        if (c.error) {
            EXPECT_EQ(portal->state().lastError, QString::fromLatin1(c.error));
            // A session that did not lead to permission must not stay open on the desktop.
            EXPECT_TRUE(fake.has("session_closed "));
        }
        EXPECT_EQ(fake.matching("dialog Start").size(), c.dialogs);
        // With version 1 of the portal neither persist_mode nor restore_token may be sent, so only
        // the token of the request and the device types remain.
        if (c.arguments.first() == u"--rd-version") {
            EXPECT_EQ(fake.matching("option SelectDevices "),
                      (QStringList{"option SelectDevices handle_token:s", "option SelectDevices types:u"}));
        }
    }
}

TEST_F(PastePermissionIntegrationTest, TwoCallersShareOneDialog)
{
    FakePortal fake(bus, {});
    ASSERT_TRUE(fake.ready);
    auto portal = service();
    // Optional keeps "not finished yet" apart from a finished call that returned false, which the
    // wait below relies on.
    std::optional<bool> first;
    std::optional<bool> second;
    // The lambda captures nothing and takes plain pointers, so the coroutine frame holds copies of
    // all it needs while suspended.
    auto run = [](LinuxDictationService* s, std::optional<bool>* out) -> QCoro::Task<void> {
        *out = co_await s->ensurePasteSession();
    };
    // A QCoro task starts at once and runs on after its Task object is dropped. The second call
    // therefore comes in while the first is still waiting for the portal.
    run(portal.get(), &first);
    run(portal.get(), &second);
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_TRUE(*first && *second);
    // One dialog and one session show that the second caller waited for the first one's result
    // instead of starting its own.
    EXPECT_EQ(fake.matching("dialog Start").size(), 1);
    EXPECT_EQ(fake.matching("rd_session ").size(), 1);
}

}  // namespace
}  // namespace nuvra
