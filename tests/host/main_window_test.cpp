/*
 * Drives a real MainWindow through start, channel calls, deep links and closing, and checks
 * window, log and fake backend afterwards. Anything the window is to use at start is handed over
 * before or with awakeFromNib; startup then finishes on the event loop, so tests connect to
 * startupFinished and spin until it arrives. Channel tests call through the bridge's app
 * messenger, which is the app's end of the channels. The closing tests make an edit, add a fault
 * for the PATCH on the patients table once startup is done, end the window, and compare the stored
 * row with the log lines captured since.
 */
#include "app_delegate.h"
#include "deep_link_forwarder.h"
#include "main_window.h"
#include "native/simulated_tomedo.h"
#include "platform/app_end.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "shell/nuvra_deep_link_service.h"
#include "shell/nuvra_app.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "platform/crypto.h"
#include "conversation/conversation_page.h"
#include "conversation/section_card.h"
#include "patients/hosted_workspace.h"
#include "patients/patient_cache.h"
#include "platform/global_provider_container.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::host;
using namespace std::chrono_literals;

namespace {

// Shared ground for the window tests. The link forwarder and the deep link service are
// process-wide, so a link left by one test would turn up in the pending lists of the next; both
// are reset before and after the test body.
struct HostFixture : ::testing::Test {
    test::IsolatedHome home;
    void SetUp() override
    {
        DeepLinkForwarder::resetForTesting();
        NuvraDeepLinkService::resetForTesting();
    }
    void TearDown() override
    {
        DeepLinkForwarder::resetForTesting();
        NuvraDeepLinkService::resetForTesting();
    }

    // Resolving the backend host becomes a coroutine that returns at once, so no start in these
    // tests waits for it. The options come in a unique_ptr because awakeFromNib takes them over by
    // move; each window needs its own.
    static std::unique_ptr<StartupOptions> quickOptions()
    {
        auto options = std::make_unique<StartupOptions>();
        options->resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
        return options;
    }

    // A shown window whose app has started, waiting at most `saveLimit` for the documentation at its end.
    static std::unique_ptr<MainWindow> startedWindow(std::chrono::milliseconds saveLimit)
    {
        auto options = quickOptions();
        options->shutdownSaveLimit = saveLimit;
        auto window = std::make_unique<MainWindow>();
        window->awakeFromNib({}, std::move(options));
        window->show();
        bool finished = false;
        QObject::connect(window.get(), &MainWindow::startupFinished, [&](bool) { finished = true; });
        // EXPECT and not ASSERT, because gtest's ASSERT macros only compile in functions returning
        // void. A start that never finishes is therefore recorded as a failure and the window is
        // still returned.
        EXPECT_TRUE(test::waitUntil([&] { return finished; }));
        return window;
    }

    // Either the row holds the edit and no line speaks of a loss, or it holds the old text and the
    // end counted the record it gave up; no line holds the patient's name or text.
    static void expectEditKeptOrCounted(const QString& saved, bool written, const LogCapture& logs)
    {
        // `written` is the outcome the caller expects, not one read from the row. The 300 ms in
        // the log line is the limit passed to startedWindow, so a case that expects a loss has to
        // start its window with 300ms.
        if (written) {
            EXPECT_EQ(saved, QStringLiteral("alt und neu"));
            EXPECT_FALSE(logs.contains(QStringLiteral("not saved")));
        } else {
            EXPECT_EQ(saved, QStringLiteral("alt"));
            EXPECT_TRUE(logs.contains(QStringLiteral("Main: shutdown: documentation record not saved within 300 ms: 1")));
        }
        // This runs for both outcomes. The fragments are the added part of the text and the
        // patient's surname, so a line that quotes only a piece of either is still caught.
        for (const QString& line : logs.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("und neu")) || line.contains(QStringLiteral("Schluss")))
                << line.toStdString();
        }
    }
};

using MainWindowUiTest = HostFixture;

TEST_F(MainWindowUiTest, OpensCentredAtFixedSizeWithChannelsInOrder)
{
    MainWindow window;
    // A size other than the expected one is set first, so 1280 x 720 can only pass if awakeFromNib
    // or show overrides what the window had before.
    window.resize(400, 300);
    window.awakeFromNib({}, quickOptions());
    window.show();
    EXPECT_EQ(window.windowTitle(), "Nuvra AI");
    EXPECT_EQ(window.size(), QSize(1280, 720));
    const QRect available = window.screen()->availableGeometry();
    // QRect::center rounds to whole pixels, so the two centres may differ slightly even when the
    // window is centred. A Manhattan distance of 2 allows one pixel on each axis, or two on one.
    EXPECT_LE((window.geometry().center() - available.center()).manhattanLength(), 2);
    // The whole list is compared, so an added, missing or reordered channel fails here.
    EXPECT_EQ(window.channelOrder(), (QStringList{"nuvra/deep_link", "nuvra/window", "nuvra/speech_to_cursor",
                                                  "nuvra/tomedo_command_bar"}));
    bool finished = false;
    // Connecting after show is early enough, because startup ends on the event loop and not inside
    // awakeFromNib. The flag is set apart from `ok`, so a failed start ends the wait at once and
    // is reported as a failure, not as a timeout.
    QObject::connect(&window, &MainWindow::startupFinished, [&](bool ok) {
        finished = true;
        EXPECT_TRUE(ok);
    });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(window.grab().isNull());
}

// Calls one method on the window channel and turns the asynchronous reply into a return value by
// spinning the event loop. If no reply comes, the EXPECT records it and the caller gets
// notImplemented instead of reading an empty optional.
channels::MethodResult callWindow(channels::BinaryMessenger& app, const QString& method,
                                  const channels::EncodableValue& arguments)
{
    channels::MethodChannel channel(&app, QStringLiteral("nuvra/window"));
    std::optional<channels::MethodResult> result;
    channel.invokeMethod(method, arguments, [&](const channels::MethodResult& r) { result = r; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(channels::MethodResult::notImplemented());
}

TEST_F(MainWindowUiTest, WindowChannelRaisesAndMaximises)
{
    auto window = std::make_unique<MainWindow>();
    window->awakeFromNib({}, quickOptions());
    window->show();
    channels::BinaryMessenger& app = window->bridge().appMessenger();

    // Without an argument map the window is raised but keeps its size; maximising has to be asked
    // for.
    auto plain = callWindow(app, "bringToFront", channels::EncodableValue());
    ASSERT_TRUE(plain.isSuccess());
    EXPECT_EQ(plain.value(), channels::EncodableValue(true));
    EXPECT_FALSE(window->isMaximized());

    channels::EncodableMap args;
    args.emplace_back(channels::EncodableValue(QStringLiteral("maximize")), channels::EncodableValue(true));
    auto zoomed = callWindow(app, "bringToFront", channels::EncodableValue(args));
    ASSERT_TRUE(zoomed.isSuccess());
    // The reply may arrive before the window system has applied the new state, so the state is
    // waited for and not read once.
    ASSERT_TRUE(test::waitUntil([&] { return window->isMaximized(); }));

    channels::EncodableMap noZoom;
    noZoom.emplace_back(channels::EncodableValue(QStringLiteral("maximize")), channels::EncodableValue(false));
    callWindow(app, "bringToFront", channels::EncodableValue(noZoom));
    EXPECT_TRUE(window->isMaximized()) << "maximize false never un-zooms";

    EXPECT_TRUE(callWindow(app, "minimize", channels::EncodableValue()).isNotImplemented());
    // Method names are matched with their case: `bringToFront` is served, `BringToFront` is not.
    EXPECT_TRUE(callWindow(app, "BringToFront", channels::EncodableValue()).isNotImplemented());
}

TEST_F(MainWindowUiTest, UnbuiltHostChannelsAnswerNotImplemented)
{
    MainWindow window;
    window.awakeFromNib({}, quickOptions());
    // Two ways to reach nothing: the first channel is registered but does not know
    // `pasteAtCursor`, the second is not among the window's channels at all. The caller sees the
    // same answer for both, and it must get one, not wait for ever.
    for (const QString name : {"nuvra/tomedo_command_bar", "nuvra/unknown"}) {
        channels::MethodChannel channel(&window.bridge().appMessenger(), name);
        std::optional<channels::MethodResult> result;
        channel.invokeMethod("pasteAtCursor", channels::EncodableValue(),
                             [&](const channels::MethodResult& r) { result = r; });
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); })) << name.toStdString();
        EXPECT_TRUE(result->isNotImplemented()) << name.toStdString();
    }
    // The dictation channel is served: its methods answer flags, anything else is not implemented.
    channels::MethodChannel speech(&window.bridge().appMessenger(), QStringLiteral("nuvra/speech_to_cursor"));
    EXPECT_TRUE(test::await(speech.invokeMethodAsync(QStringLiteral("hideOverlay"))).value().isBool());
    // `bringToFront` belongs to the window channel; asked here it must not be answered, which
    // shows that the channels do not share their methods.
    EXPECT_TRUE(test::await(speech.invokeMethodAsync(QStringLiteral("bringToFront"))).isNotImplemented());
    // The booking channel is served by this platform's layer: trusted, and no tomedo running.
    channels::MethodChannel tomedo(&window.bridge().appMessenger(), QStringLiteral("nuvra/tomedo_command_bar"));
    EXPECT_EQ(test::await(tomedo.invokeMethodAsync(QStringLiteral("isTomedoRunning"))).value(), channels::EncodableValue(false));
    EXPECT_EQ(test::await(tomedo.invokeMethodAsync(QStringLiteral("hasAccessibilityPermission"))).value(),
              channels::EncodableValue(true));
    const channels::MethodResult booked = test::await(tomedo.invokeMethodAsync(
        QStringLiteral("bookCodes"), channels::EncodableMap{{"patientNr", "4711"}, {"tab", "kv"}, {"codes", channels::EncodableList{"03230"}}}));
    // The reason for not booking is part of the reply's value, under `failure`, so the app can
    // tell this case from a method that is not implemented.
    EXPECT_EQ(booked.value().find(u"failure")->toString(), u"tomedoNotRunning");
}

TEST_F(MainWindowUiTest, TheWindowBooksIntoTheTomedoItWasGiven)
{
    SimulatedTomedo::Script script;
    SimulatedTomedo::Patient patient;
    patient.nr = "4711";
    script.patients = {patient};
    // One virtual clock is shared by the simulation and the window, so both sides of the booking
    // go by the same time.
    auto clock = std::make_shared<VirtualWaitClock>();
    auto tomedo = std::make_shared<SimulatedTomedo>(script, clock);
    MainWindow window;
    // This comes before awakeFromNib, so the simulation is in place when the window sets itself
    // up.
    window.setTomedoAccessibility(tomedo, clock);
    window.awakeFromNib({}, quickOptions());
    channels::MethodChannel channel(&window.bridge().appMessenger(), QStringLiteral("nuvra/tomedo_command_bar"));
    const channels::MethodResult booked = test::await(channel.invokeMethodAsync(
        QStringLiteral("bookCodes"), channels::EncodableMap{{"patientNr", "4711"}, {"tab", "kv"},
                                                            {"codes", channels::EncodableList{"03230"}},
                                                            {"icds", channels::EncodableList{"J06.9G"}}}));
    EXPECT_EQ(booked.value().find(u"ok")->toBool(), true) << booked.toString().toStdString();
    // Codes and diagnoses end up in one list for the patient and tab, codes first: `03230` from
    // `codes`, then `J06.9G` from `icds`.
    EXPECT_EQ(tomedo->booked("4711", "kv"), (QStringList{"03230", "J06.9G"}));
}

TEST(AppDelegateTest, LaunchArgumentsAreTrimmedBeforeTheSchemeCheck)
{
    EXPECT_EQ(AppDelegate::deepLinksIn({" nuvra://third ", "\tNUVRA://Fourth\n", "--audio-input=default", "x nuvra://no",
                                        "  ", "https://example.org"}),
              (QStringList{"nuvra://third", "NUVRA://Fourth"}));
}

TEST_F(MainWindowUiTest, LinksBeforeTheWindowReachTheAppInOrder)
{
    // No window exists yet, so the forwarder has to hold the links. The mailto address is dropped
    // on entry and does not take a place in the queue.
    AppDelegate::applicationOpenUrls({"NUVRA://First", "mailto:x@example.org", "nuvra://second"});
    EXPECT_EQ(DeepLinkForwarder::shared().pending(), (QStringList{"NUVRA://First", "nuvra://second"}));

    MainWindow window;
    window.awakeFromNib({"nuvra://launch"}, quickOptions());
    // awakeFromNib empties the forwarder, which no longer holds the two early links from here on.
    EXPECT_TRUE(DeepLinkForwarder::shared().pending().isEmpty());
    AppDelegate::applicationOpenUrls({"nuvra://later"});
    // Held by the bridge until the app's handler exists; then delivered in arrival order, the
    // launch argument first because the app queues it while it installs the handler.
    ASSERT_TRUE(test::waitUntil([] { return NuvraDeepLinkService::instance().pendingDeepLinks().size() == 4; }));
    // Four links: one from the launch, two from before the window and one from after it. The
    // equality check also shows that none was delivered twice, although they came by three ways.
    EXPECT_EQ(NuvraDeepLinkService::instance().pendingDeepLinks(),
              (QStringList{"nuvra://launch", "NUVRA://First", "nuvra://second", "nuvra://later"}));
}

TEST_F(MainWindowUiTest, ClosingDisposesTheRootOnce)
{
    MainWindow window;
    window.awakeFromNib({}, quickOptions());
    window.show();
    bool finished = false;
    QObject::connect(&window, &MainWindow::startupFinished, [&](bool) { finished = true; });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    // The root must exist before the close, or the null check after it would prove nothing.
    ASSERT_NE(window.startup()->root(), nullptr);
    window.close();
    // With no edit outstanding the close disposes the root before it returns; no event loop turn
    // is needed. The startup object itself outlives its root and can still be asked.
    EXPECT_EQ(window.startup()->root(), nullptr);
    // A second disposal after the close must do no harm, since the close has already done the
    // work.
    window.disposeApp();
}

// The last edits are younger than the save's debounce when the doctor closes the window: the close
// waits until they are written (or the limit has passed, which is logged by count only).
TEST_F(MainWindowUiTest, ClosingRightAfterTypingWritesTheTextBeforeTheAppEnds)
{
    // Each case builds its own backend, window and patient, so a fault or an unsaved edit cannot
    // reach the next one.
    struct Case {
        const char* name;
        bool saveStalls;
        bool endedByTheApp;  // as after an update's hand-over, not by the window's close
    };
    for (const Case c : {Case{"the save is answered", false, false}, Case{"the save stalls", true, false},
                         Case{"the app ends itself", false, true}}) {
        SCOPED_TRACE(c.name);
        test::HostedWorkspace hosted;
        const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
        hosted.signInForPatients(hash);
        QString stored;
        const QString id = hosted.addPatientRow(QStringLiteral("Schluss, Sina 02.02.1962"), hash, 500,
                                                {{QStringLiteral("findings"), QStringLiteral("alt")}}, &stored);
        auto window = startedWindow(300ms);
        ASSERT_NE(window->startup()->root(), nullptr);
        Navigator& navigator = window->startup()->root()->navigator();
        // The gate has sent the user on before the patient is opened over it.
        ASSERT_TRUE(test::waitUntil([&] { return navigator.currentRoute() && navigator.currentRoute()->name != "/"; }));
        // The page is opened with the id and the stored value that addPatientRow returned, so it
        // loads the row just created.
        auto* page = new ConversationPage({id, stored, std::nullopt, std::nullopt, false, std::nullopt});
        navigator.push(page);
        ASSERT_TRUE(test::waitUntil([&] { return page->patientReady(); }));
        // The fault comes after the patient has loaded and matches only PATCH, so reading the row
        // is untouched and just the save hangs.
        if (c.saveStalls) {
            fakes::SupabaseFault stall;
            stall.method = "PATCH";
            stall.pathPrefix = QStringLiteral("/rest/v1/patients");
            stall.stall = true;
            hosted.fake.addFault(stall);
        }
        ASSERT_TRUE(test::waitUntil([&] { return page->cardFor(QStringLiteral("findings")) != nullptr; }));
        // Edit mode comes first, then the editor is fetched and focused. With the cursor at the
        // end, typing ` und neu` after `alt` gives `alt und neu`, the text the final check
        // expects.
        page->cardFor(QStringLiteral("findings"))->enterEditMode();
        QPlainTextEdit* findings = page->cardFor(QStringLiteral("findings"))->editor();
        findings->setFocus();
        findings->moveCursor(QTextCursor::End);
        QTest::keyClicks(findings, QStringLiteral(" und neu"));
        // Long enough for the keystrokes to be handled, and short enough that the save has not
        // started by its own timer when the window closes.
        test::spinFor(100ms);

        // Capture starts here, so lines from startup and from opening the patient are not part of
        // the check.
        LogCapture logs;
        QList<int> exits;
        QString savedAtExit;
        // The replacement keeps the test process alive and reads the row at the moment of the
        // exit. A row read only afterwards could not show that the save came before it.
        window->setExitForTesting([&](int code) {
            exits << code;
            savedAtExit = hosted.patientRow(id).value(QStringLiteral("findings")).toString();
        });
        if (c.endedByTheApp) {
            endApp();
        } else {
            window->close();
        }
        // Checked before the event loop turns again: the request to end has returned, yet the
        // window is still up.
        EXPECT_TRUE(window->isVisible()) << "the close waits for the save";
        if (c.saveStalls) {
            // Past the limit the doctor decides; here she gives the edit up.
            QDialog* question = nullptr;
            // The assignment inside the condition is intended: the wait ends once the dialog is
            // found, and `question` then points to it.
            ASSERT_TRUE(test::waitUntil([&] { return (question = window->findChild<QDialog*>("unsavedAtClose")); }));
            question->findChild<QPushButton*>("confirm")->click();
        }
        ASSERT_TRUE(test::waitUntil([&] { return !window->isVisible(); }));
        EXPECT_TRUE(window->isAppDisposed());
        const QString saved = hosted.patientRow(id).value(QStringLiteral("findings")).toString();
        if (c.endedByTheApp) {
            // Ending through the app calls exit exactly once, with code 0. After a plain window
            // close the exit hook is not called, as the other branch checks.
            EXPECT_EQ(exits, QList<int>{0});
            EXPECT_EQ(savedAtExit, QStringLiteral("alt und neu"));
        } else {
            EXPECT_TRUE(exits.isEmpty());
        }
        expectEditKeptOrCounted(saved, !c.saveStalls, logs);
        // The exit hook refers to `exits` and `savedAtExit`, which are declared after the window
        // and would be destroyed before it. Destroying the window here keeps them alive for as
        // long as it exists.
        window.reset();
    }
}

// A save that fails once is written again before the window closes; one that does not end within
// the limit is given up only when the doctor says so, with the patient named, and never asked
// about at the end of the process.
TEST_F(MainWindowUiTest, ClosingWaitsForAFailedSaveAndAsksOnlyPastTheLimit)
{
    // `pending` leaves the edit waiting for its timer when the end comes; with `inFlight` the
    // PATCH is already under way.
    enum class Save { pending, inFlight };
    // `failsOnce` answers with a 500, so the text only arrives through a second write;
    // `holdsTheAnswer` keeps the request open until releaseHeld.
    enum class Table { failsOnce, holdsTheAnswer };
    enum class End { windowClose, processEnd };
    enum class Answer { none, waitLonger, closeWithoutSaving };
    struct Case {
        const char* name;
        Save save;
        Table table;
        End end;
        Answer answer;
        // The expected outcome. It is false where the doctor gives the edit up and where the
        // process ends while the answer is held.
        bool written;
    };
    const Case cases[] = {
        {"pending, one 500", Save::pending, Table::failsOnce, End::windowClose, Answer::none, true},
        {"in flight, one 500", Save::inFlight, Table::failsOnce, End::windowClose, Answer::none, true},
        {"pending, stalled, waits longer", Save::pending, Table::holdsTheAnswer, End::windowClose, Answer::waitLonger,
         true},
        {"in flight, stalled, waits longer", Save::inFlight, Table::holdsTheAnswer, End::windowClose,
         Answer::waitLonger, true},
        {"in flight, stalled, given up", Save::inFlight, Table::holdsTheAnswer, End::windowClose,
         Answer::closeWithoutSaving, false},
        {"pending, stalled, process ends", Save::pending, Table::holdsTheAnswer, End::processEnd, Answer::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HostedWorkspace hosted;
        const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
        hosted.signInForPatients(hash);
        const QString name = QStringLiteral("Schluss, Sina 02.02.1962");
        QString stored;
        const QString id = hosted.addPatientRow(name, hash, 700, {{QStringLiteral("findings"), QStringLiteral("alt")}},
                                                &stored);
        // Only a held answer waits the whole limit; the others end long before it.
        auto window = startedWindow(c.table == Table::holdsTheAnswer ? 300ms : 5000ms);
        ASSERT_NE(globalProviderContainer(), nullptr);
        // The cache gets the readable name beside the stored one; the question at the close is
        // later checked for that name.
        PatientCache::instance().add(id, stored, name);
        QPointer<PatientFormNotifier> holder = PatientFormNotifier::of(*globalProviderContainer());
        // The edit is made on the form directly, without a page. The patient is set before the
        // section, so the text belongs to this row.
        holder->setPatientId(id);
        holder->setSection(QStringLiteral("findings"), QStringLiteral("alt und neu"), FieldUpdateSource::doctorTyping);

        fakes::SupabaseFault fault;
        fault.method = "PATCH";
        fault.pathPrefix = QStringLiteral("/rest/v1/patients");
        if (c.table == Table::failsOnce) {
            fault.status = 500;
            fault.body = R"({"message":"temporarily unavailable"})";
            // The delay keeps the first write open until the window is told to close. Without it
            // the 500 could be back already and the case would no longer test a save in flight.
            fault.delayMs = c.save == Save::inFlight ? 100 : 0;
        } else {
            fault.hold = true;
        }
        hosted.fake.addFault(fault);
        if (c.save == Save::inFlight) {
            holder->savePatient();
            ASSERT_TRUE(holder->isSaving());
        }

        LogCapture logs;
        // An empty exit hook, so that an end through shutdown cannot quit the test program.
        window->setExitForTesting([](int) {});
        if (c.end == End::processEnd) {
            window->endThroughShutdown();
        } else {
            window->close();
        }
        EXPECT_TRUE(window->isVisible()) << "the close waits for the save";
        QDialog* question = nullptr;
        if (c.answer != Answer::none) {
            ASSERT_TRUE(test::waitUntil([&] { return (question = window->findChild<QDialog*>("unsavedAtClose")); }));
            QStringList texts;
            for (const QLabel* label : question->findChildren<QLabel*>())
                texts << label->text();
            EXPECT_TRUE(texts.join('\n').contains(name)) << texts.join('\n').toStdString();
            EXPECT_TRUE(window->isVisible());
            if (c.answer == Answer::waitLonger) {
                // The answer is released before the click, so the renewed wait can end. `cancel`
                // here means waiting longer, not staying open: the window still closes once the
                // text is written.
                hosted.fake.releaseHeld();
                question->findChild<QPushButton*>("cancel")->click();
            } else {
                question->findChild<QPushButton*>("confirm")->click();
            }
        }
        ASSERT_TRUE(test::waitUntil([&] { return !window->isVisible(); }));
        EXPECT_TRUE(window->isAppDisposed());
        if (c.answer == Answer::none) {
            // The window is hidden but not yet destroyed, so a dialog that had been opened as its
            // child could still be found.
            EXPECT_EQ(window->findChild<QDialog*>("unsavedAtClose"), nullptr) << "nobody is asked";
        }
        expectEditKeptOrCounted(hosted.patientRow(id).value(QStringLiteral("findings")).toString(), c.written, logs);
        window.reset();
        // Requests still held from the cases that lost the edit are let go only after the row was
        // checked and the window destroyed, so a late answer cannot change the result.
        hosted.fake.releaseHeld();
        // The cache is process-wide and would carry this patient into the next case.
        PatientCache::instance().clear();
    }
}

TEST_F(MainWindowUiTest, BrokenAssetShowsTheReasonAndExitsNonZero)
{
    auto options = quickOptions();
    // The isolated home holds no such file, so reading the asset fails and startup has to report
    // `false`.
    options->envAssetPath = home.path() + "/none.env";
    MainWindow window;
    window.awakeFromNib({}, std::move(options));
    bool finished = false;
    QObject::connect(&window, &MainWindow::startupFinished, [&](bool ok) {
        finished = true;
        EXPECT_FALSE(ok);
    });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    auto* label = window.findChild<QLabel*>("StartupFailure");
    ASSERT_NE(label, nullptr);
    // Only the fixed start of the message is compared; the reason after the bracket can differ.
    EXPECT_TRUE(label->text().startsWith("Startup aborted: bundled .env asset could not be read ("));
    EXPECT_EQ(window.exitCode(), 1);
}

}  // namespace
