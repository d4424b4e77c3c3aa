/*
 * Runs the complete start of the app inside an isolated home and checks what it leaves in the log,
 * the preferences, the widgets and the process-wide instances. A test prepares StartupOptions,
 * builds a Startup around a host widget, awaits runStartup, and in most cases ends with
 * disposeAppRoot, which takes down the root and the services tied to it. Since a start reads and
 * sets process-wide state, the fixture resets that state on both sides of each test. Work that
 * outlasts runStartup, such as toasts, late loads and hotkey presses, is observed by polling with
 * waitUntil, which must finish before the locals it touches go away.
 */
#include "content/icd_code_matcher.h"
#include "dictation/hotkey_preferences.h"
#include "dictation/hotkey_service.h"
#include "dictation/memory_hotkeys.h"
#include "dictation/physical_key.h"
#include "fakes/fake_supabase.h"
#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/config_paths.h"
#include "platform/error_scrubber.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "platform/app_temp_directory.h"
#include "shell/diagnostic_breadcrumb_logger.h"
#include "shell/env_asset.h"
#include "shell/nuvra_deep_link_service.h"
#include "pvs_api/duria_health_monitor.h"
#include "shell/startup.h"
#include "started_app_reset.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include "ui/app_translator.h"
#include "ui/language_setting.h"
#include "ui/toast.h"

#include <qcoro/qcorotimer.h>

#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

// Suspends instead of blocking, so the event loop keeps running and the start-up limits can expire
// in the meantime. The timer lives in the coroutine frame and lasts as long as the wait.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.start(duration);
    co_await timer;
}

// The container plays the host's window. As a member it outlives a Startup made in the test body,
// and TearDown still finds the isolated home in place because members are destroyed after it.
struct StartupFixture : ::testing::Test {
    test::IsolatedHome home;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    QWidget container;

    void SetUp() override
    {
        test::resetBeforeAppStart();
    }
    void TearDown() override
    {
        // Goes further than the reset before the test: endpoints, temporary folder and global
        // provider container are cleared too, also when an ASSERT ended the test before
        // disposeAppRoot.
        test::resetAfterAppStart();
    }

    // ASSERT returns from this helper alone, so a caller goes on after a failed write, with the
    // test marked as failed. Comparing the sizes catches a short write.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Returns a value and therefore uses EXPECT, as ASSERT compiles only in functions returning
    // void. The QFile destructor flushes and closes the file. Each call overwrites the same path,
    // so the asset of the latest call is the one on disk.
    QString writeAsset(const QByteArray& text)
    {
        const QString path = home.path() + "/asset.env";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    // Baseline for a start that succeeds without outside help: the asset names a loopback address,
    // the host resolution returns at once, and the limits are short enough for a hanging load to
    // cost little time. Tests change single fields before they hand the options over.
    StartupOptions options(const QByteArray& asset = "SUPABASE_URL=http://127.0.0.1:1\nSUPABASE_ANON_KEY=anon\n")
    {
        StartupOptions o;
        o.envAssetPath = writeAsset(asset);
        // Shared with the fixture, so a test can store values beforehand and see afterwards what
        // the start removed.
        o.preferences = preferences;
        o.preloadLimit = 150ms;
        o.hostResolutionLimit = 150ms;
        o.resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
        // A new, empty store for each call: no earlier session is restored unless the test writes
        // one into it.
        o.secureStore = std::make_shared<InMemorySecureStore>();
        return o;
    }

    // Runs a start that is expected to abort and returns the abort's text. A start that goes
    // through yields "no abort", which then fails the caller's comparison; exceptions of other
    // types are not caught here.
    std::string abortMessage(StartupOptions o)
    {
        Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
        try {
            test::await(startup.runStartup());
        } catch (const StartupAborted& error) {
            EXPECT_EQ(startup.root(), nullptr) << "no page after an abort";
            return error.what();
        }
        return "no abort";
    }
};

using StartupTest = StartupFixture;

TEST_F(StartupTest, RunsItsStepsInOrderAndShowsTheRoot)
{
    // Two leftover synchronisation keys that the start has to remove, and a server mode it has to
    // read.
    ASSERT_TRUE(preferences->setString("pending_config_sync", "1"));
    ASSERT_TRUE(preferences->setInt("local_action_count", 3));
    ASSERT_TRUE(preferences->setString("server_mode", "local"));
    // Of the three arguments the first must lose its outer blanks but keep its capitals, the
    // second is dropped for its scheme, and the third is kept as it is.
    Startup startup(AppHostContext{&container, nullptr, {"  NUVRA://Open/Patient  ", "https://x.example", "nuvra://b"}},
                    options());
    LogCapture logs;
    test::await(startup.runStartup());
    // Compared as a whole list, so a step that is added, dropped or moved has to be changed here
    // too.
    EXPECT_EQ(startup.stepsRun(),
              (QStringList{"binding", "deepLinks", "environment", "hostedClient", "crashReportUser", "preload",
                           "backendHost", "duriaHealthMonitor", "breadcrumbLogger", "hotkeyService", "speechToCursor", "tempDirectory", "root"}));
    EXPECT_FALSE(preferences->contains("pending_config_sync"));
    EXPECT_FALSE(preferences->contains("local_action_count"));
    EXPECT_TRUE(DuriaHealthMonitor::instance().isStarted());
    EXPECT_EQ(AppConfig::serverMode(), ServerMode::local);
    EXPECT_EQ(NuvraDeepLinkService::instance().pendingDeepLinks(), (QStringList{"NUVRA://Open/Patient", "nuvra://b"}));
    const QStringList expectedOrder = {"Main: Preloading all settings...", "Config path initialized: ",
                                       "No legacy config file to migrate", "AppConfig: Server mode = local",
                                       "Main: All settings preloaded successfully"};
    qsizetype position = -1;
    const QStringList lines = logs.lines();
    for (const QString& fragment : expectedOrder) {
        qsizetype found = -1;
        for (qsizetype i = position + 1; i < lines.size(); ++i) {
            if (lines[i].contains(fragment)) {
                found = i;
                break;
            }
        }
        // A missing fragment leaves found at -1, which is never greater than position, and so
        // fails. The max below then keeps the old position, so the remaining fragments are still
        // checked from there.
        EXPECT_GT(found, position) << fragment.toStdString() << "\n" << lines.join("\n").toStdString();
        position = std::max(position, found);
    }
    ASSERT_NE(startup.root(), nullptr);
    EXPECT_EQ(startup.root()->parentWidget(), &container);
    EXPECT_NE(globalProviderContainer(), nullptr);
    EXPECT_EQ(processTempDirectory(), home.path() + "/runtime/Quorvel");
    // Renders the root into a pixmap without showing it, which proves that the page can be laid
    // out and painted.
    EXPECT_FALSE(startup.root()->grab().isNull());
    // Toasts of services without a page land over the host's window.
    ASSERT_NE(ToastOverlay::on(&container), nullptr);
    EXPECT_TRUE(showToast(nullptr, Toast{ToastKind::information, QStringLiteral("Hinweis")}));
    EXPECT_EQ(ToastOverlay::on(&container)->cards().size(), 1);

    startup.disposeAppRoot();
    EXPECT_EQ(globalProviderContainer(), nullptr);
    EXPECT_EQ(startup.root(), nullptr);
}

// The stored transfer key is grabbed during start-up, a press reaches the app's actions, and the
// end of the root lets the key go again.
TEST_F(StartupTest, TheTransferHotkeyIsRegisteredAtStartAndReleasedAtTheEnd)
{
    ASSERT_TRUE(preferences->setString("automation_mode", "native"));
    HotkeyDefinition f9;
    f9.key = *physicalKeyForUsage(0x70042);
    f9.control = true;
    // Has to be stored before the start, which reads the key while it sets up the hotkey service.
    HotkeyPreferences::saveCustomHotkey(*preferences, f9);
    // The start takes ownership of the facility through a unique_ptr. This pointer only watches it
    // and turns null once the object is deleted, which the last check uses.
    QPointer<MemoryHotkeys> hotkeys;
    StartupOptions o = options();
    o.globalHotkeys = [&hotkeys]() -> std::unique_ptr<GlobalHotkeys> {
        auto made = std::make_unique<MemoryHotkeys>();
        hotkeys = made.get();
        return made;
    };
    Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
    LogCapture logs;
    test::await(startup.runStartup());
    HotkeyService* service = HotkeyService::instance();
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(hotkeys);
    // The flags after the key code stand for control, alt, shift and meta; only control is set, as
    // in the stored definition.
    const GlobalHotkeyCombination transfer{f9.key.xKeycode(), true, false, false, false};
    std::optional<GlobalHotkeys::Id> id;
    // The facility hands out the ids and may hold other keys as well, so the id is looked up by
    // its combination.
    for (const auto& [registered, combination] : hotkeys->registered) {
        if (combination == transfer)
            id = registered;
    }
    ASSERT_TRUE(id) << "the transfer key is not registered";
    EXPECT_TRUE(logs.contains("HotkeyService: Custom hotkey registered successfully - "));

    // Stands in for the key press. What it sets off runs on after the emit, hence the wait for its
    // log line and then for the service to be idle before the root is taken down.
    emit hotkeys->pressed(*id);
    ASSERT_TRUE(test::waitUntil([&] { return logs.contains(" windows matching \"praxis\""); }));
    ASSERT_TRUE(test::waitUntil([&] { return !service->isProcessing(); }));

    startup.disposeAppRoot();
    EXPECT_EQ(HotkeyService::instance(), nullptr);
    EXPECT_TRUE(logs.contains("HotkeyService: Custom hotkey unregistered via dispose."));
    EXPECT_FALSE(hotkeys) << "the key facility outlived the root";
}

// A key another program holds cannot be grabbed while the window is not there yet: the doctor
// still learns of it once the first frame is out.
TEST_F(StartupTest, ATransferKeyTakenAtStartIsToldOverTheWindow)
{
    StartupOptions o = options();
    o.globalHotkeys = []() -> std::unique_ptr<GlobalHotkeys> {
        auto made = std::make_unique<MemoryHotkeys>();
        // Nothing is stored in this test, so the default combination is the one start-up tries to
        // grab; marking it as taken makes that attempt fail.
        const HotkeyDefinition key = HotkeyDefinition::defaultCustom();
        made->takenElsewhere.insert(
            GlobalHotkeyCombination{key.key.xKeycode(), key.control, key.alt, key.shift, key.meta});
        return made;
    };
    Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
    LogCapture logs;
    test::await(startup.runStartup());
    // The refusal is in the log as soon as runStartup returns, while the toast needs further turns
    // of the event loop and is waited for.
    EXPECT_TRUE(logs.contains("HotkeyService: Failed to register custom hotkey - "));
    ToastOverlay* overlay = ToastOverlay::on(&container);
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !overlay->cards().isEmpty(); }, 3s));
    EXPECT_EQ(overlay->cards().first()->toast().title, AppTranslator::of(startup.root()).translate("hotkey.toast.error.title"));
    startup.disposeAppRoot();
}

// The refusal is raised before the stored language is loaded; it shows in that language all the same.
TEST_F(StartupTest, AToastKeptBackDuringTheStartShowsInTheStoredLanguage)
{
    // The container, and with it the overlay, is shared by the three rounds, so cards already seen
    // are remembered. A card deleted meanwhile leaves a null entry, which matches no open card.
    QList<QPointer<ToastCard>> earlier;
    for (const char* language : {"fr", "en", "de"}) {
        ASSERT_TRUE(preferences->setString("language", language));
        StartupOptions o = options();
        o.globalHotkeys = []() -> std::unique_ptr<GlobalHotkeys> {
            auto made = std::make_unique<MemoryHotkeys>();
            const HotkeyDefinition key = HotkeyDefinition::defaultCustom();
            made->takenElsewhere.insert(
                GlobalHotkeyCombination{key.key.xKeycode(), key.control, key.alt, key.shift, key.meta});
            return made;
        };
        Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
        test::await(startup.runStartup());
        ToastOverlay* overlay = ToastOverlay::on(&container);
        ASSERT_NE(overlay, nullptr);
        // Built straight from the language code and not from the root, so the expected text does
        // not depend on what the app took as its language.
        const AppTranslator shown{QString::fromLatin1(language)};
        // Cards of the rounds before may still be open.
        ToastCard* card = nullptr;
        // Looks for a card that no earlier round has seen. Taking simply the first open card could
        // pick the French one in the English round.
        ASSERT_TRUE(test::waitUntil([&] {
            for (ToastCard* open : overlay->cards()) {
                if (!std::ranges::any_of(earlier, [open](const QPointer<ToastCard>& e) { return e == open; }))
                    card = open;
            }
            return card != nullptr;
        }, 3s)) << language;
        EXPECT_EQ(card->titleText(), shown.translate("hotkey.toast.error.title")) << language;
        EXPECT_EQ(card->descriptionText(), shown.translate("hotkey.toast.error.registrationFailed")) << language;
        // Noted before the root goes, so the next round can tell its own card from these.
        for (ToastCard* open : overlay->cards())
            earlier << open;
        startup.disposeAppRoot();
    }
}

// Only when asked for, the log tells when each step ended and how long it took, in the order run.
TEST_F(StartupTest, TheStepTraceTimesEveryStepOnlyWhenAskedFor)
{
    // The untraced round comes first and must give no trace line at all; the second must name the
    // same steps as stepsRun.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        if (asked) {
            // Set before the Startup is built and removed right after the run, so the trace does
            // not reach into other tests.
            qputenv("NUVRA_STARTUP_TRACE", "1");
        }
        Startup startup(AppHostContext{&container, nullptr, {}}, options());
        LogCapture logs;
        test::await(startup.runStartup());
        qunsetenv("NUVRA_STARTUP_TRACE");
        // The captures are the step's name, the time since the beginning at which it ended, and
        // its own duration, both times in milliseconds with two decimals.
        static const QRegularExpression traced(QStringLiteral(R"(^\[STARTUP\] (\w+) done at (\d+\.\d\d) ms \((\d+\.\d\d) ms\)$)"));
        QStringList steps;
        double previous = 0;
        for (const QString& line : logs.lines()) {
            const auto match = traced.match(line);
            if (!match.hasMatch()) {
                continue;
            }
            steps << match.captured(1);
            const double at = match.captured(2).toDouble();
            EXPECT_GE(at, previous) << line.toStdString();
            // A step's duration is the gap to the end of the step before: ends at 10.00 and 12.34
            // call for 2.34. Three figures rounded to two decimals can be off by 0.015 together,
            // so 0.02 is allowed. For the first step previous is 0 and duration and end agree.
            EXPECT_NEAR(match.captured(3).toDouble(), at - previous, 0.02) << line.toStdString();
            previous = at;
        }
        EXPECT_EQ(steps, asked ? startup.stepsRun() : QStringList());
        startup.disposeAppRoot();
    }
}

TEST_F(StartupTest, TheFirstPageShowsTheStoredLanguage)
{
    struct Row {
        const char* stored;
        const char* shown;
        const char* save;
    };
    // The third row stores a language the app does not offer and expects the fallback to German.
    for (const Row& row : {Row{"fr", "fr", "Enregistrer"}, Row{"en", "en", "Save"}, Row{"it", "de", "Speichern"}}) {
        ASSERT_TRUE(preferences->setString("language", row.stored));
        Startup startup(AppHostContext{&container, nullptr, {}}, options());
        test::await(startup.runStartup());
        ASSERT_NE(startup.root(), nullptr);
        EXPECT_EQ(currentLanguageCode(), row.shown) << row.stored;
        EXPECT_EQ(AppTranslator::of(startup.root()).translate("common.save"), row.save) << row.stored;
        // Just the language is compared, since the locale also carries a territory that may
        // differ.
        EXPECT_EQ(startup.root()->locale().language(),
                  QLocale(QString::fromLatin1(row.shown)).language()) << row.stored;
        startup.disposeAppRoot();
    }
}

TEST_F(StartupTest, AbortsOnABrokenAsset)
{
    StartupOptions missing = options();
    missing.envAssetPath = home.path() + "/nothing-here.env";
    const std::string unreadable = abortMessage(std::move(missing));
    // The reason inside the brackets depends on the read error, so the text before and after it is
    // checked separately.
    EXPECT_TRUE(QString::fromStdString(unreadable).startsWith("Startup aborted: bundled .env asset could not be read ("));
    EXPECT_TRUE(QString::fromStdString(unreadable)
                    .endsWith("). The installation is likely broken or quarantined - reinstalling the app is the fix."));
    // Neither key is in this asset; the message names the URL, so that key is checked first.
    EXPECT_EQ(abortMessage(options("OTHER=1\n")),
              "Startup aborted: bundled .env is missing SUPABASE_URL - broken or tampered installation.");
    // The key is there but its value is empty, and that is reported just like a missing key.
    EXPECT_EQ(abortMessage(options("SUPABASE_URL=http://x\nSUPABASE_ANON_KEY=\n")),
              "Startup aborted: bundled .env is missing SUPABASE_ANON_KEY - broken or tampered installation.");
    EXPECT_EQ(abortMessage(options("SUPABASE_ANON_KEY=k\n")),
              "Startup aborted: bundled .env is missing SUPABASE_URL - broken or tampered installation.");
}

TEST_F(StartupTest, HangingPreloadAndHostResolutionOnlyDelayStartup)
{
    StartupOptions o = options();
    bool lateLoadFinished = false;
    // This lambda is a coroutine: its captures live in the lambda object and not in the coroutine
    // frame, so the object must last until the load has ended. The captured flag is a local of
    // this test, which is why the test waits for the load further down.
    o.extraPreloads.push_back([&]() -> QCoro::Task<void> {
        // Longer than both limits of 150 ms one after the other: the start gives up after about
        // 300 ms in all, while the load still needs until 400 ms. That makes the check for an
        // unfinished load below meaningful.
        co_await sleepFor(400ms);
        lateLoadFinished = true;
        throw std::runtime_error("categories unavailable");
    });
    bool lateResolutionFinished = false;
    o.resolveBackendHost = [&]() -> QCoro::Task<void> {
        co_await sleepFor(400ms);
        lateResolutionFinished = true;
    };
    Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
    LogCapture logs;
    test::await(startup.runStartup());
    EXPECT_FALSE(lateLoadFinished);
    EXPECT_EQ(startup.stepsRun().last(), "root");
    const QStringList lines = logs.lines();
    // The limit of 150 ms is logged in seconds, hence 0.15.
    const auto timedOut = lines.indexOf("Main: WARNING - Settings preload timed out after 0.15 seconds");
    ASSERT_GE(timedOut, 0) << lines.join("\n").toStdString();
    // The success line follows the warning directly. After a timeout it marks the end of the step
    // and does not mean that each load has finished.
    EXPECT_EQ(lines.value(timedOut + 1), "Main: All settings preloaded successfully");
    EXPECT_TRUE(logs.contains("Main: WARNING - backend host resolution skipped: "));
    // The load goes on, and its late failure is still logged.
    ASSERT_TRUE(test::waitUntil([&] { return logs.contains("Failed to preload settings: categories unavailable"); }, 3s));
    EXPECT_TRUE(lateLoadFinished);
    // So does the resolution; the test ends only when nothing of it is left waiting.
    ASSERT_TRUE(test::waitUntil([&] { return lateResolutionFinished; }, 3s));
}

// Closing the app while start-up still waits for its preload ends the wait and builds nothing more.
TEST_F(StartupTest, DisposedWhileStartingBuildsNoRoot)
{
    StartupOptions o = options();
    // Far beyond the one second allowed below, so the limit cannot be what ends the wait.
    o.preloadLimit = 60s;
    bool loadEnded = false;
    o.extraPreloads.push_back([&]() -> QCoro::Task<void> {
        co_await sleepFor(200ms);
        loadEnded = true;
    });
    Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
    bool finished = false;
    // Kept in a named variable because the coroutine reaches its captures through the lambda
    // object; a temporary would be gone at the first suspension.
    auto run = [&]() -> QCoro::Task<void> {
        co_await startup.runStartup();
        finished = true;
    };
    // The task is not awaited: a QCoro task begins to run at the call and carries on by itself,
    // which leaves the test free to dispose the app in the middle of the start.
    run();
    // This is the last step before the preload, so once it is listed the start has arrived at the
    // wait that is to be interrupted.
    ASSERT_TRUE(test::waitUntil([&] { return startup.stepsRun().contains("crashReportUser"); }));
    startup.disposeAppRoot();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }, 1s)) << "the preload's wait ends with the app";
    // A step is listed when it has ended; the interrupted preload therefore must not appear.
    EXPECT_FALSE(startup.stepsRun().contains("preload"));
    EXPECT_EQ(startup.root(), nullptr);
    EXPECT_EQ(globalProviderContainer(), nullptr);
    // The load is not cancelled by the disposal and still writes to a local, so it has to end
    // before the test does.
    ASSERT_TRUE(test::waitUntil([&] { return loadEnded; }));
}

TEST_F(StartupTest, FailingPreloadIsLoggedAndStartupGoesOn)
{
    // The synchronisation keys cannot be removed: the preload fails, logs, and start-up continues.
    ASSERT_TRUE(preferences->setString("supabase_action_count", "2"));
    // Set after the value above has been stored, because from here on the store refuses writes,
    // the test's own included.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "disk full"});
    StartupOptions o = options();
    // Succeeds at once, so the failure in the log can come only from the preferences.
    o.extraPreloads.push_back([]() -> QCoro::Task<void> { co_return; });
    Startup startup(AppHostContext{&container, nullptr, {}}, std::move(o));
    LogCapture logs;
    test::await(startup.runStartup());
    EXPECT_TRUE(logs.contains("Main: WARNING - Failed to preload settings: ")) << logs.lines().join("\n").toStdString();
    // Unlike a timeout, a failure leaves out the success line.
    EXPECT_FALSE(logs.contains("Main: All settings preloaded successfully"));
    EXPECT_EQ(startup.stepsRun().last(), "root");
}

TEST_F(StartupTest, DeepLinksFromTheChannelAreQueued)
{
    // Declared before the Startup, which listens on the bridge's app side, so the bridge is
    // destroyed after it.
    channels::ChannelBridge bridge;
    Startup startup(AppHostContext{&container, &bridge.appMessenger(), {}}, options());
    test::await(startup.runStartup());
    channels::MethodChannel host(&bridge.hostMessenger(), "nuvra/deep_link");
    host.invokeMethod("onDeepLink", channels::EncodableValue(QStringLiteral("nuvra://from-host")));
    // A call of the right name with a number instead of text must queue nothing; the call after it
    // has the right text under the wrong name.
    host.invokeMethod("onDeepLink", channels::EncodableValue(qint64(7)));
    host.invokeMethod("somethingElse", channels::EncodableValue(QStringLiteral("nuvra://ignored")));
    std::optional<channels::MethodResult> answered;
    // Only this last call asks for an answer. Once that has come, the earlier calls are expected
    // to have been handled as well, and the queue can be compared.
    host.invokeMethod("onDeepLink", channels::EncodableValue(QStringLiteral("nuvra://last")),
                      [&](const channels::MethodResult& r) { answered = r; });
    ASSERT_TRUE(test::waitUntil([&] { return answered.has_value(); }));
    EXPECT_TRUE(answered->isSuccess());
    EXPECT_EQ(NuvraDeepLinkService::instance().pendingDeepLinks(), (QStringList{"nuvra://from-host", "nuvra://last"}));
}

// The command line and the channel hold a link to the limit a later launch is held to.
TEST_F(StartupTest, OverlongLinksAreRefusedOnBothWaysIn)
{
    // With its 120,000 filler characters the link has the accepted scheme and form, so its length
    // is the only ground for refusing it.
    const QString overlong = QStringLiteral("nuvra://t2med?kontextId=") + QString(120'000, u'k');
    channels::ChannelBridge bridge;
    Startup startup(AppHostContext{&container, &bridge.appMessenger(), {overlong, "nuvra://kept"}}, options());
    test::await(startup.runStartup());
    channels::MethodChannel host(&bridge.hostMessenger(), "nuvra/deep_link");
    std::optional<channels::MethodResult> answered;
    host.invokeMethod("onDeepLink", channels::EncodableValue(overlong), [&](const channels::MethodResult& r) { answered = r; });
    ASSERT_TRUE(test::waitUntil([&] { return answered.has_value(); }));
    // A refused link is not dropped without trace: an empty entry takes its place in the queue,
    // one from the command line and one from the channel. A link of a foreign scheme, in contrast,
    // leaves no entry.
    EXPECT_EQ(NuvraDeepLinkService::instance().pendingDeepLinks(), (QStringList{QString(), "nuvra://kept", QString()}));
}

TEST_F(StartupTest, LinksReachThePracticeSystemsInOrderOnlyOnceTheListIsShown)
{
    // Both links are faulty on purpose and each in its own way, so the two messages tell which
    // link was handled and in what order. No practice system is needed for that.
    Startup startup(AppHostContext{&container, nullptr, {"nuvra://duria?patient_id=..", "nuvra://t2med?kontextId=K"}},
                    options());
    LogCapture logs;
    test::await(startup.runStartup());
    // Gives links that were handled too early the time to show up in the log before their absence
    // is checked.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(logs.contains("NuvraDeepLinkService: Failed to process deep link"));

    // Readiness has to be set before the drain; until then the links stay in the queue.
    NuvraDeepLinkService::instance().setReady(true);
    NuvraDeepLinkService::instance().drainPendingLinks();
    ASSERT_TRUE(test::waitUntil([&] { return logs.count("NuvraDeepLinkService: Failed to process deep link") == 2; }));
    const QStringList lines = logs.lines();
    const auto first = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
        return l == QLatin1String("NuvraDeepLinkService: Failed to process deep link: Invalid Nuvra deep link.");
    });
    const auto second = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
        return l == QLatin1String("NuvraDeepLinkService: Failed to process deep link: Missing fhirBasisUrl.");
    });
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    // Both iterators point into the same list, so the smaller one is the earlier line: the link
    // given first was handled first.
    EXPECT_LT(first, second);
    EXPECT_TRUE(NuvraDeepLinkService::instance().pendingDeepLinks().isEmpty());
}

TEST_F(StartupTest, CreatesTheIcdRegisterThatFollowsTheSignedInUser)
{
    fakes::FakeSupabase fake;
    ASSERT_TRUE(fake.listen());
    const QString password = QStringLiteral("Sprechstunde-2024!");
    // The rows below belong to this user alone. The second practice gets none, so whatever it
    // might see later would be left over from the first.
    const QString userA = fake.addUser(QStringLiteral("praxis-a@example.org"), password);
    fake.addUser(QStringLiteral("praxis-b@example.org"), password);
    fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userA}, {"icd_row_strict", true}}});
    fake.setRows("user_report_categories",
                 QJsonArray{QJsonObject{{"user_id", userA},
                                        {"category_key", "icd"},
                                        {"system_prompt", "Register:\n$code_catalog"},
                                        {"code_catalog", QJsonArray{QJsonObject{{"code", "H91.2"},
                                                                                {"description", "Hörsturz"}}}}}});
    HttpClient http;
    auto store = std::make_shared<InMemorySecureStore>();
    SecureStore::setInstance(store);
    SupabaseOptions hosted;
    hosted.url = fake.baseUrl();
    hosted.anonKey = fake.anonKey();
    // No token renewal in the background, so requests happen just where the test asks for them.
    hosted.autoRefresh = false;
    hosted.requestTimeout = 3s;
    // Built and signed in before the start, and declared before the Startup that uses it. Signing
    // in and out on this client is what the matcher has to follow later on.
    SupabaseClient client(http, *store, hosted);
    SupabaseClient::setInstance(&client);
    ASSERT_TRUE(test::await(client.auth().signInWithPassword("praxis-a@example.org", password)).has_value());

    // Held by pointer so that it can be destroyed at a chosen moment, before the client and the
    // store are taken back.
    auto startup = std::make_unique<Startup>(AppHostContext{&container, nullptr, {}}, options());
    test::await(startup->runStartup());
    IcdCodeMatcher* matcher = IcdCodeMatcher::instance();
    ASSERT_NE(matcher, nullptr);
    // The stored state is loaded first, then the register is fetched from the server; both are
    // awaited so that the checks below see the result.
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    test::await(matcher->refreshVocabulary());
    EXPECT_TRUE(matcher->hasRegisterStrict());
    EXPECT_EQ(matcher->userId(), userA);
    // The user's id is part of the file name, which keeps the registers of two practices on one
    // machine apart.
    EXPECT_TRUE(QFile::exists(ConfigPaths::instance().configDirectory() + "/icd_register_vocabulary_" + userA
                              + ".json"));

    // Signing out drops the register at once and tells the sections.
    const int before = matcher->changeCount();
    ASSERT_TRUE(test::await(client.auth().signOut()).has_value());
    // Checked without waiting in between: the register has to be gone by the time signOut has been
    // awaited, before anything is shown to the next user.
    EXPECT_FALSE(matcher->hasVocabulary());
    EXPECT_FALSE(matcher->isLoaded());
    EXPECT_GT(matcher->changeCount(), before);

    // Another practice signing in finds nothing of the first.
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    ASSERT_TRUE(test::await(client.auth().signInWithPassword("praxis-b@example.org", password)).has_value());
    EXPECT_NE(matcher->userId(), userA);
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    // The refresh is awaited before the check, so an empty vocabulary means that the server had
    // nothing for this user and not that the answer was still on its way.
    test::await(matcher->refreshVocabulary());
    EXPECT_FALSE(matcher->hasVocabulary());

    // The order matters: the root and its services go first, then the Startup, and only then the
    // process-wide pointers to the client and the store, which are about to leave scope.
    startup->disposeAppRoot();
    EXPECT_EQ(IcdCodeMatcher::instance(), nullptr);
    startup.reset();
    SupabaseClient::setInstance(nullptr);
    SecureStore::setInstance(nullptr);
}

// Start-up with the settings file of the configuration folder, as the app runs.
struct SettingsFileStartupTest : StartupFixture {
    QString folder() const { return home.configHome() + "/Quorvel Labs/Quorvel"; }
    QString settingsPath() const { return folder() + "/preferences.json"; }

    // A start without preferences of its own installs a process-wide store for the settings file.
    // The fixture's resets do not touch it, so it is cleared here, after them.
    void TearDown() override
    {
        StartupFixture::TearDown();
        Preferences::setInstance(nullptr);
    }

    // A window without an overlay counts as one without cards, so a test may poll before the
    // overlay exists.
    static QList<ToastCard*> cards(const QWidget& window)
    {
        ToastOverlay* overlay = ToastOverlay::on(&window);
        return overlay ? overlay->cards() : QList<ToastCard*>{};
    }
};

TEST_F(SettingsFileStartupTest, ASettingsFileThatCannotBeUsedIsExplainedOnceAfterTheFirstFrame)
{
    const QByteArray stored = R"({"language": {"type": "string", "value": "fr"}})";
    enum class Notice { none, reset, notSaved };
    // Each case puts something in the place of the settings file and names the notice it must lead
    // to. Cut to 20 bytes, the stored document ends right after "type" and is no longer valid
    // JSON. Followed by NUL bytes, the complete document is still read and needs no notice.
    const struct {
        const char* name;
        std::function<void(const QString&)> prepare;
        Notice notice;
    } cases[] = {
        {"cut short", [&](const QString& path) { writeFile(path, stored.left(20)); }, Notice::reset},
        {"empty", [&](const QString& path) { writeFile(path, {}); }, Notice::reset},
        {"an array", [&](const QString& path) { writeFile(path, "[]"); }, Notice::reset},
        {"NUL bytes only", [&](const QString& path) { writeFile(path, QByteArray(512, '\0')); }, Notice::reset},
        {"the document, then NUL bytes", [&](const QString& path) { writeFile(path, stored + QByteArray(512, '\0')); },
         Notice::none},
        {"a folder in its place", [&](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, Notice::notSaved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the file an earlier case set aside, so exactly one such file can be
        // expected below.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        c.prepare(settingsPath());

        // A window for each case: cards of the case before cannot be counted, and being declared
        // first it outlives the Startup.
        QWidget window;
        StartupOptions o = options();
        // Without a store handed in, the start opens the settings file itself, which is what this
        // test is about.
        o.preferences = nullptr;
        Startup startup(AppHostContext{&window, nullptr, {}}, std::move(o));
        test::await(startup.runStartup());
        ASSERT_NE(startup.root(), nullptr);
        if (c.notice == Notice::none) {
            // There is no event to wait for when nothing should appear, so the loop runs for a
            // while before the absence is checked.
            test::spinFor(50ms);
            EXPECT_TRUE(cards(window).isEmpty());
            // Read up to the NUL bytes: the stored language is there.
            EXPECT_EQ(Preferences::instance().getString("language"), QStringLiteral("fr"));
            EXPECT_EQ(currentLanguageCode(), "fr");
            startup.disposeAppRoot();
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return !cards(window).isEmpty(); }, 3s));
        const QList<ToastCard*> shown = cards(window);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first()->toast().kind, ToastKind::warning);
        // In the language the reset store falls back to, whichever the system has.
        const AppTranslator tr = AppTranslator::of(startup.root());
        if (c.notice == Notice::reset) {
            // The unusable file is kept under a new name with a varying ending, and the notice
            // must give the full path to exactly this file.
            const QStringList aside = QDir(folder()).entryList({"preferences.json.corrupt-*"});
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(shown.first()->titleText(), tr.translate("settings.fileReset.title"));
            EXPECT_EQ(shown.first()->descriptionText(),
                      tr.translateWith("settings.fileReset.message", {{u"path", folder() + "/" + aside.first()}}));
        } else {
            EXPECT_EQ(shown.first()->titleText(), tr.translate("settings.fileNotSaved.title"));
            EXPECT_EQ(shown.first()->descriptionText(),
                      tr.translateWith("settings.fileNotSaved.message", {{u"path", settingsPath()}}));
            // The session still keeps its changes, and saying so once is enough.
            ASSERT_TRUE(Preferences::instance().setString("server_mode", "dev"));
            EXPECT_EQ(Preferences::instance().getString("server_mode"), QStringLiteral("dev"));
            // The folder standing in the file's place is neither removed nor replaced by the
            // attempt to store a value.
            EXPECT_TRUE(QFileInfo(settingsPath()).isDir());
        }
        // Leaves time for a second notice, which the change just made could have raised in the
        // case that cannot save.
        test::spinFor(50ms);
        EXPECT_EQ(cards(window).size(), 1);
        startup.disposeAppRoot();
    }

    // The notice as the practice reads it.
    EXPECT_EQ(AppTranslator("de").translateWith("settings.fileReset.message", {{u"path", "/x/preferences.json.corrupt-1"}}),
              "Ihre Einstellungen konnten nicht gelesen werden und wurden zurückgesetzt. Die alte Datei liegt unter "
              "/x/preferences.json.corrupt-1");
    EXPECT_EQ(AppTranslator("en").translateWith("settings.fileNotSaved.message", {{u"path", "/x/preferences.json"}}),
              "Your settings cannot be saved because /x/preferences.json cannot be opened. Changes last only until "
              "Nuvra is closed.");
}

TEST_F(SettingsFileStartupTest, TemporariesOfKilledSavesAndExportsAreRemovedAtStart)
{
    const QString exchange = home.path() + "/exchange";
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(QDir().mkpath(exchange));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The age is set in a second step on the reopened file, because writing the text would bring
    // the modification time back to the present.
    const auto place = [&](const QString& path, qint64 ageSeconds) {
        writeFile(path, "{\"user_email\"");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    struct Leftover {
        QString path;
        qint64 ageSeconds;
        bool removed;
    };
    // In the configuration folder age plays no part: a name goes if it is one of the app's JSON
    // files followed by a random ending of six characters. The set-aside copy, the .bak file and
    // the foreign notes.txt do not fit that and stay.
    const QList<Leftover> leftovers = {
        // What a save cut short leaves beside our files; nobody else writes this folder.
        {folder() + "/preferences.json.Xa3kQz", 0, true},
        {folder() + "/automation_config.json.qWeRtY", 0, true},
        {folder() + "/icd_register_vocabulary_user-1.json.AbCdEf", 0, true},
        {folder() + "/preferences.json.corrupt-20250101T101010Z", 0, false},
        {folder() + "/preferences.json.bak", 0, false},
        {folder() + "/notes.txt.AbCdEf", 0, false},
        // A killed export; only what is at least a minute old.
        {exchange + "/NUVRA.gdt.tmp", 120, true},
        {exchange + "/NUVRA(1).gdt.tmp", 10, false},
        {exchange + "/NUVRA.gdt", 120, false},
    };
    for (const Leftover& leftover : leftovers) place(leftover.path, leftover.ageSeconds);
    ASSERT_TRUE(QDir().mkpath(folder() + "/preferences.json.ZZZZZZ"));  // a folder is not ours to remove
    // The start learns of the exchange folder only through this setting. All three roles name the
    // same folder, so it also has to cope with meeting it more than once.
    ASSERT_TRUE(preferences->setString("file_transfer_configuration",
                                       QString::fromUtf8(QJsonDocument(QJsonObject{{"exportFolder", exchange},
                                                                                   {"importFolder", exchange},
                                                                                   {"archiveFolder", exchange}})
                                                             .toJson(QJsonDocument::Compact))));

    Startup startup(AppHostContext{&container, nullptr, {}}, options());
    test::await(startup.runStartup());
    for (const Leftover& leftover : leftovers) {
        // Both directions are checked: what should go is gone, and what should stay is still
        // there.
        EXPECT_EQ(QFileInfo::exists(leftover.path), !leftover.removed) << leftover.path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(folder() + "/preferences.json.ZZZZZZ").isDir());
    startup.disposeAppRoot();
}

TEST(PasteHandlerUiTest, PastesOnlyIntoOurActiveWindow)
{
    QApplication::clipboard()->setText("Diktat");
    EXPECT_FALSE(pasteIntoFocusedTextField()) << "nothing focused";

    QWidget window;
    // Owned by the window as its parent; the window on the stack deletes it at the end.
    auto* field = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    // Focus arrives through events, and pasting before that would find no field.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == field; }, 2s));
    EXPECT_TRUE(pasteIntoFocusedTextField());
    EXPECT_EQ(field->text(), "Diktat");

    // The field keeps the focus, so only its being read-only can be the reason for the refusal.
    field->setReadOnly(true);
    EXPECT_FALSE(pasteIntoFocusedTextField());
}

}  // namespace

TEST_F(StartupTest, TheHostedClientComesFromTheAssetRestoresTheSessionAndNamesTheReportsUser)
{
    fakes::FakeSupabase fake;
    ASSERT_TRUE(fake.listen());
    const QString userId = fake.addUser(QStringLiteral("praxis@example.org"), QStringLiteral("Sprechstunde-2024!"));
    fake.setRows("user_report_categories",
                 QJsonArray{QJsonObject{{"user_id", userId}, {"category_key", "history"}, {"display_name", "Anamnese"}},
                            QJsonObject{{"user_id", userId}, {"category_key", "findings"}, {"display_name", "Befund"}}});
    // The asset carries the fake server's address and key, so the client that start-up builds from
    // it talks to that server.
    StartupOptions o = options("SUPABASE_URL=" + fake.baseUrl().toString().toUtf8() + "\nSUPABASE_ANON_KEY=" +
                               fake.anonKey().toUtf8() + "\n");
    // The categories now come over a real connection, for which the usual 150 ms could be too
    // short; a timeout would fail the check of the loaded count.
    o.preloadLimit = 3s;
    // Has to be in the store before the start, because the client restores its session from there
    // and nobody signs in during this test.
    test::await(o.secureStore->write(QStringLiteral("supabase.auth.token"),
                                     QString::fromUtf8(QJsonDocument(fake.issueSession(userId)).toJson())));
    LogCapture logs;
    auto startup = std::make_unique<Startup>(AppHostContext{&container, nullptr, {}}, std::move(o));
    test::await(startup->runStartup());

    SupabaseClient* client = SupabaseClient::instance();
    ASSERT_NE(client, nullptr);
    // The address proves that the client was built from the asset and is not one left by another
    // test.
    EXPECT_EQ(client->options().url, fake.baseUrl());
    ASSERT_TRUE(client->auth().currentUser().has_value());
    EXPECT_EQ(crashReportUserId(), userId);
    EXPECT_TRUE(AuthSessionSource::instance().currentSession().has_value());
    // Matches the two category rows set above for this user, so the preload ran with the restored
    // session.
    EXPECT_TRUE(logs.contains(QStringLiteral("Main: Categories loaded: 2")));
    // Writes out what the logger may still hold, so that the file read next is complete.
    DiagnosticBreadcrumbLogger::instance().flush();
    const auto logFile = DiagnosticBreadcrumbLogger::instance().logFilePath();
    ASSERT_TRUE(logFile.has_value());
    QFile diagnostic(*logFile);
    ASSERT_TRUE(diagnostic.open(QIODevice::ReadOnly));
    EXPECT_TRUE(diagnostic.readAll().contains("Diagnostic breadcrumb logger initialized"));

    ASSERT_TRUE(test::await(client->auth().signOut()).has_value());
    // The id for crash reports follows the session: signing out clears it at once, without a new
    // start.
    EXPECT_FALSE(crashReportUserId().has_value());
    // The client was made by the start and goes with the root, so the pointer held above must not
    // be used after this line.
    startup->disposeAppRoot();
    EXPECT_EQ(SupabaseClient::instance(), nullptr);
    startup.reset();
    // The resets of the fixture leave the secure store's instance alone, so the test clears it
    // itself.
    SecureStore::setInstance(nullptr);
}
