/*
 * Drives the transfer hotkey from the key press to what the user sees, with the hotkey service,
 * its actions, the patient importer and the recording controller wired to fakes. A press enters
 * HotkeyService, which runs AppTransferHotkeyActions; the stored automation_mode and the open
 * patient steer what follows. Results are read from the arguments of the opened page, the
 * collected toasts, the log, SendDialogRequests and the controller's state. The parts share one
 * preferences object, one provider container and several process-wide instances, which SetUp fills
 * and TearDown clears. Tests therefore change preferences, windows and patients after SetUp and
 * before the press.
 */
#include "shell/app_transfer_hotkey_actions.h"

#include "automation/automation_service.h"
#include "dictation/hotkey_preferences.h"
#include "dictation/hotkey_service.h"
#include "dictation/memory_hotkeys.h"
#include "dictation/physical_key.h"
#include "export/word_import_state.h"
#include "export/word_startup.h"
#include "fakes/demo_word_letter.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_speech_backend.h"
#include "integration/automation_config_loader.h"
#include "integration/emr_window_picker.h"
#include "integration/patient_validator.h"
#include "platform/channels/channel_bridge.h"
#include "platform/config_paths.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/in_memory_word.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/ui_automation/desktop_windows.h"
#include "platform/websocket_connector.h"
#include "platform/word_worker.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "recording/fake_recorder_host.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/recording_test_support.h"
#include "recording/send_dialog_requests.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/toast.h"
#include "patients/conversation_page_arguments.h"
#include "patients/hosted_workspace.h"
#include "patients/patient_cache.h"
#include "patients/patient_import_service.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

using test::waitUntil;

// Stands in for the conversation page: keeps the arguments the route was opened with.
struct OpenedPage : QLabel {
    // A variant that does not hold the expected type yields default arguments here, so a wrongly
    // opened route shows up as a failed comparison and not as a crash.
    explicit OpenedPage(const QVariant& arguments) : arguments(arguments.value<ConversationPageArguments>())
    {
    }
    ConversationPageArguments arguments;
};

// The token is taken by value, so the coroutine frame owns its copy.
QCoro::Task<std::optional<QString>> tokenTask(std::optional<QString> token)
{
    co_return token;
}

// Succeeds with an empty optional: there is no elapsed time to load, which is different from the
// error side of the expected.
QCoro::Task<std::expected<std::optional<qint64>, QString>> noElapsed(QString)
{
    co_return std::optional<qint64>();
}

// A program on the display: makes a titled window, and types like the user.
class XClient {
public:
    // The temporary Latin-1 array lives until the end of the full expression, so its pointer is
    // valid for the whole xcb_connect call.
    explicit XClient(const QString& display) : xcb_(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data;
    }
    ~XClient() { xcb_disconnect(xcb_); }
    // xcb_connect returns a connection object even when it fails, so the error flag has to be
    // asked and not the pointer.
    bool ok() const { return !xcb_connection_has_error(xcb_); }

    // Returns the X window id, which the X11 test later expects as the windowHandle of the opened
    // page. The window is mapped and titled on the server before this returns.
    xcb_window_t window(const QString& title)
    {
        const xcb_window_t id = xcb_generate_id(xcb_);
        xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, id, screen_->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        const QByteArray bytes = title.toUtf8();
        // Format 8 makes the length a count of bytes, so it is taken from the UTF-8 array and not
        // from the QString: an umlaut is one character but two bytes.
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(bytes.size()), bytes.constData());
        xcb_map_window(xcb_, id);
        sync();
        return id;
    }
    // Both arguments are X keycodes. The modifier goes down first and comes up last, so the key's
    // own press and release both carry it; a grab on Control plus key would not match in another
    // order.
    void tap(int modifier, int keycode)
    {
        for (const auto& [type, code] :
             {std::pair{XCB_KEY_PRESS, modifier}, std::pair{XCB_KEY_PRESS, keycode},
              std::pair{XCB_KEY_RELEASE, keycode}, std::pair{XCB_KEY_RELEASE, modifier}}) {
            xcb_test_fake_input(xcb_, uint8_t(type), xcb_keycode_t(code), XCB_CURRENT_TIME, screen_->root, 0,
                                0, 0);
            // One round trip for each event, so the server has taken it before the next one is
            // sent.
            sync();
        }
    }

private:
    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the atom if it does not exist yet, as may be the case on
        // a freshly started display.
        auto* reply =
            xcb_intern_atom_reply(xcb_, xcb_intern_atom(xcb_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t out = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        // xcb replies are allocated with malloc and belong to the caller; free accepts the null of
        // a failed request.
        std::free(reply);
        return out;
    }
    // The server handles the requests of one connection in order, so once this reply arrives the
    // earlier requests have been processed. Waiting for it also flushes the output buffer.
    void sync() { std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr)); }

    xcb_connection_t* xcb_;
    xcb_screen_t* screen_ = nullptr;
};

// An X keycode, not a keysym or a usage code: tap() passes it on unchanged.
constexpr int kControlL = 37;

// The app's transfer actions over the fakes: the hosted patients and quick templates on loopback,
// the in-memory Word with the demo letter, the desktop's windows in memory, the speech backend on
// loopback with the host's recorder simulated. The key is pressed on an in-memory hotkey facility.
class TransferHotkeyIntegrationTest : public ::testing::Test {
protected:
    // Builds from the outside in: loopback servers and process-wide instances, then navigator and
    // container, then importer and Word worker, and last the actions and the service that use
    // them. A failed ASSERT here keeps the test body from running, while TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen()) << backend.errorString().toStdString();
        speech.setExpectedToken(QStringLiteral("token-1"));
        ConfigPaths::setInstance(nullptr);
        AutomationConfigLoader::setInstance(nullptr);
        PatientValidator::clearWindowCache();
        // The same object goes to the importer, the actions, the service and the recording
        // options, so a value a test writes is seen by all of them.
        Preferences::setInstance(preferences);
        // store() adds its rows with the same hash as this sign-in; the two must stay equal for
        // the names to be readable to the app.
        me = hosted.signInForPatients(hash);

        navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
        navigator.registerRoute(kConversationRoute, [](const QVariant& a) { return new OpenedPage(a); });
        // Home lies below whatever a press opens. It is no OpenedPage, so opened() is null until a
        // conversation is pushed, and again after a pop.
        navigator.pushNamed(QStringLiteral("/home"));
        navigator.resize(900, 700);
        navigator.show();
        ToastOverlay::install(&navigator, ToastTimings{.scale = 1.0});
        setAppNavigator(&navigator);

        // The controller takes its notifiers from the container that asks for it, so a test that
        // changes the form through PatientFormNotifier::of(container) changes what the controller
        // works with.
        container.registerFactory(providers::recordingState, [this](GlobalProviderContainer& c) {
            return std::make_unique<RecordingSessionController>(
                PatientFormNotifier::of(c), c.read<FieldProtection>(providers::fieldProtection),
                c.read<VoiceModeNotifier>(providers::voiceMode),
                c.read<SessionPhaseNotifier>(providers::sessionPhase),
                c.read<TranslationNotifier>(providers::translation), recordingOptions());
        });
        importer = std::make_unique<PatientImportService>(
            PatientImportServiceOptions{.navigator = [this] { return &navigator; },
                                        .holder = [this] { return PatientFormNotifier::of(container); },
                                        .preferences = preferences.get(),
                                        .stopLimit = 100ms,
                                        .queryLimit = 5000ms});
        // The list is laid out like a command line, program name first. The letters are read from
        // the source tree, which must be present where the test runs.
        word = createWordWorker({QStringLiteral("nuvra"), QStringLiteral("--word-documents"),
                                 QStringLiteral(NUVRA_SOURCE_DIR "/assets/word/demo_letters.json")});

        AppTransferHotkeyActionsOptions o;
        o.preferences = preferences.get();
        o.container = [this] { return &container; };
        o.importer = [this] { return importer.get(); };
        // Asked at the time of need, because the current page changes while a test runs.
        o.pickerContext = [this] { return navigator.currentPage(); };
        o.word.worker = word.get();
        actions = std::make_unique<AppTransferHotkeyActions>(o);

        HotkeyServiceOptions s;
        s.preferences = preferences.get();
        s.hotkeys = &hotkeys;
        s.actions = actions.get();
        // Titles are enough to compare, and the tests print them when a press did not lead where
        // it should.
        s.toast = [this](const Toast& toast) { toasts << toast.title; };
        service = std::make_unique<HotkeyService>(s);
        service->loadAndRegister();
        // Without a registered key press() would still return true, since nothing would be
        // processing; this check keeps such a test from going on.
        ASSERT_EQ(hotkeys.registered.size(), 1u);
    }

    // Users go before what they use: the service holds a raw pointer to the actions, and the
    // actions hold one to the Word worker. Disposing the container ends the recording objects,
    // whose recorders and sockets then need the event loop to close, hence the wait.
    void TearDown() override
    {
        service.reset();
        actions.reset();
        container.dispose();
        // An EXPECT and not an ASSERT, so that the process-wide instances below are cleared even
        // when something was left open.
        EXPECT_TRUE(waitUntil([&] { return host.created().isEmpty() && speech.openConnectionCount() == 0; }))
            << "a recorder or a session socket was left behind";
        // The navigator is a member and is destroyed after TearDown, so the global pointer to it
        // must be dropped here.
        setAppNavigator(nullptr);
        AutomationService::setBackend(nullptr);
        AutomationConfigLoader::setInstance(nullptr);
        ConfigPaths::setInstance(nullptr);
        PatientValidator::clearWindowCache();
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
        Preferences::setInstance(nullptr);
    }

    RecordingSessionControllerOptions recordingOptions()
    {
        RecordingSessionControllerOptions o;
        o.finalTranscriptWait = 30ms;
        o.batchWindow = 2ms;
        o.elapsedTick = 20ms;
        o.nowMs = clock.function();
        o.webSocketBase = [this] { return backend.wsBase().toString(); };
        // Must equal the token that SetUp told the speech backend to expect.
        o.tokenSource = [] { return tokenTask(QStringLiteral("token-1")); };
        o.refreshAuthSession = []() -> QCoro::Task<void> { co_return; };
        o.loadElapsedSeconds = noElapsed;
        o.socketOptions = test::scaledSocketOptions(clock);
        // Set after the assignment above, which replaces the whole socketOptions struct and would
        // wipe an earlier connector.
        o.socketOptions.connector = &connector;
        o.audioOptions.messenger = &bridge.appMessenger();
        // An hour is far beyond the length of a test.
        o.audioOptions.watchdogPeriod = 1h;
        o.audioOptions.diagnosticsFile = [this] {
            return std::optional<QString>(dir.filePath(QStringLiteral("d.log")));
        };
        o.preferences = preferences.get();
        return o;
    }

    // Returns the id of the new row, which the tests compare with the patient the page was opened
    // for.
    QString store(const QString& name) { return hosted.addPatientRow(name, hash, 500); }

    // Returns void because ASSERT_TRUE needs that. The directories are made first, since QFile
    // does not create them, and the file is closed on return, so the text is complete on disk
    // before the press.
    void writeAutomationConfig(const QByteArray& text)
    {
        const QString path =
            home.configHome() + QStringLiteral("/Quorvel Labs/Quorvel/automation_config.json");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Each call installs a new backend with just these windows, so a second call in a test
    // replaces the earlier desktop and does not add to it.
    std::shared_ptr<InMemoryDesktopWindows> desktop(std::initializer_list<DesktopWindow> windows)
    {
        auto memory = std::make_shared<InMemoryDesktopWindows>();
        for (const DesktopWindow& window : windows)
            memory->add(window);
        AutomationService::setBackend(std::make_shared<DesktopWindowAutomation>(memory));
        return memory;
    }

    // Presses the transfer key and waits until the press is handled.
    bool press()
    {
        hotkeys.press(true);
        hotkeys.press(false);
        // Handled means that the service is no longer busy. A page may still open a little later,
        // so some tests go on to wait for opened().
        return waitUntil([&] { return !service->isProcessing(); });
    }

    // Null when the current page is something else, such as home.
    const OpenedPage* opened() const { return dynamic_cast<const OpenedPage*>(navigator.currentPage()); }
    RecordingSessionController* controller() { return RecordingSessionController::of(container); }

    // Members are destroyed in reverse order, so the order here matters: the isolated home comes
    // before everything that may read it, the backend before the speech fake built on it, the
    // bridge before its recorder host, and the container and navigator before the importer that
    // reaches for them.
    test::IsolatedHome home;
    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    test::HostedWorkspace hosted;
    QString me;
    test::ScaledClock clock{50};
    fakes::FakeBackend backend;
    fakes::FakeSpeechBackend speech{backend};
    WebSocketConnector connector;
    channels::ChannelBridge bridge;
    test::FakeRecorderHost host{bridge.hostMessenger()};
    QTemporaryDir dir;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    Navigator navigator;
    GlobalProviderContainer container;
    std::unique_ptr<PatientImportService> importer;
    std::shared_ptr<WordWorker> word;
    MemoryHotkeys hotkeys;
    std::unique_ptr<AppTransferHotkeyActions> actions;
    std::unique_ptr<HotkeyService> service;
    QStringList toasts;
};

TEST_F(TransferHotkeyIntegrationTest, InWordModeThePressImportsTheOpenLetterForItsPatient)
{
    // Written after the service was registered, so the test also shows that the mode is taken from
    // the preferences when the key is pressed.
    preferences->setString(QStringLiteral("automation_mode"), QStringLiteral("word_com"));
    fakes::seedDemoWordTemplate(hosted.fake, me);
    const QString id = store(QStringLiteral("Musterfrau | Erika | 12.08.1964"));
    ASSERT_TRUE(press());
    WordImportState* state = WordImportState::of(container);
    // An ASSERT, because the next lines dereference the value; the toasts in the message tell why
    // an import was refused.
    ASSERT_TRUE(state->value()) << toasts.join('|').toStdString();
    EXPECT_EQ(state->value()->patientId, id);
    EXPECT_EQ(state->value()->candidate.templateId, QStringLiteral("demo-word-hno"));
    ASSERT_TRUE(opened());
    EXPECT_EQ(opened()->arguments.initialPatientId, id);
    // Word was asked for its open letters, through the worker the press was given.
    auto* demo = dynamic_cast<InMemoryWord*>(&word->word());
    // The cast is null if the worker was built with another Word implementation, which would make
    // the check below meaningless.
    ASSERT_NE(demo, nullptr);
    EXPECT_FALSE(demo->calls().isEmpty());
}

TEST_F(TransferHotkeyIntegrationTest, TheDetectedPatientOfThePvsWindowIsOpened)
{
    writeAutomationConfig(
        R"({"version":"2.0","emrWindow":{"searchCriteria":"Medistar","status":"valid"},"targets":{}})");
    // The search text is in the title of 4711 but not in that of 11, so one window matches, and
    // both the log line and the handle below follow from that. The rest of the matching title is
    // the name that store() saves next.
    desktop(
        {DesktopWindow{11, QStringLiteral("Editor"), {}, {}, {}},
         DesktopWindow{4711, QStringLiteral("Medistar - Müller, Hans"), QStringLiteral("medistar"), {}, {}}});
    const QString id = store(QStringLiteral("Müller, Hans"));
    // In place before the press, so that the lines of the whole detection are seen.
    LogCapture logs;
    ASSERT_TRUE(press());
    ASSERT_TRUE(waitUntil([&] { return opened() != nullptr; })) << toasts.join('|').toStdString();
    EXPECT_EQ(opened()->arguments.initialPatientId, id);
    EXPECT_EQ(opened()->arguments.windowHandle, std::optional<qint64>(4711));
    EXPECT_EQ(opened()->arguments.insuranceType, std::optional<QString>(QStringLiteral("GKV")));
    EXPECT_TRUE(logs.contains("HotkeyService: Found 1 windows matching \"Medistar\""));
    // Patient names must stay out of the log, even though the name is part of the matched title.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("Müller"))) << line.toStdString();

    // No PVS window at all: told, nothing opened.
    ASSERT_TRUE(navigator.pop());
    desktop({DesktopWindow{11, QStringLiteral("Editor"), {}, {}, {}}});
    // The count below is then that of the second press alone.
    toasts.clear();
    ASSERT_TRUE(press());
    EXPECT_EQ(opened(), nullptr);
    ASSERT_EQ(toasts.size(), 1);
}

// The stored key grabbed on a private X server, pressed by another client, finds the PVS window
// among the display's windows and opens its patient.
TEST_F(TransferHotkeyIntegrationTest, OnX11TheGrabbedKeyOpensThePatientOfThePvsWindowOnTheDisplay)
{
    // Declared first and so destroyed after the clients declared below it, which need a running
    // server.
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.isRunning()) << xvfb.error().toStdString();
    XClient pvs(xvfb.display());
    ASSERT_TRUE(pvs.ok());
    // A window that does not match, so that finding the right one takes a real comparison of
    // titles.
    pvs.window(QStringLiteral("Editor"));
    const xcb_window_t window = pvs.window(QStringLiteral("Medistar - Müller, Hans"));
    auto listed = X11DesktopWindows::connect(xvfb.display().toLatin1());
    ASSERT_TRUE(listed) << listed.error().toStdString();
    AutomationService::setBackend(
        std::make_shared<DesktopWindowAutomation>(std::shared_ptr<DesktopWindows>(std::move(*listed))));
    writeAutomationConfig(
        R"({"version":"2.0","emrWindow":{"searchCriteria":"Medistar","status":"valid"},"targets":{}})");
    const QString id = store(QStringLiteral("Müller, Hans"));

    HotkeyDefinition key;
    key.key = *physicalKeyForUsage(0x70042);  // F9
    key.control = true;
    // Has to be stored before loadAndRegister(), which reads it back; the later comparison with
    // key proves that the stored key is in use and not a default.
    HotkeyPreferences::saveCustomHotkey(*preferences, key);
    std::unique_ptr<X11GlobalHotkeys> grabs = X11GlobalHotkeys::open(xvfb.display().toLatin1());
    ASSERT_TRUE(grabs);
    // Declared after grabs, so it runs first on every way out, a failed ASSERT included. The
    // service is a fixture member and would otherwise keep its raw pointer to grabs until
    // TearDown.
    const auto release = qScopeGuard([this] { service.reset(); });  // before the grabs go
    // The service from SetUp listens on the in-memory hotkeys. It goes now, because assigning the
    // new one later would leave both alive for a moment on the same actions.
    service.reset();
    HotkeyServiceOptions s;
    s.preferences = preferences.get();
    s.hotkeys = grabs.get();
    s.actions = actions.get();
    s.toast = [this](const Toast& toast) { toasts << toast.title; };
    service = std::make_unique<HotkeyService>(s);
    service->loadAndRegister();
    ASSERT_EQ(service->hotkey(), key);

    pvs.tap(kControlL, key.key.xKeycode());
    // Waits for the page and not for isProcessing(): the key travels through the X server, so
    // right after the tap the service may not have begun and would look finished.
    ASSERT_TRUE(waitUntil([&] { return opened() != nullptr; })) << toasts.join('|').toStdString();
    EXPECT_EQ(opened()->arguments.initialPatientId, id);
    EXPECT_EQ(opened()->arguments.windowHandle, std::optional<qint64>(window));
    // Lets the handler end before the guard destroys the service.
    ASSERT_TRUE(waitUntil([&] { return !service->isProcessing(); }));
}

TEST_F(TransferHotkeyIntegrationTest, SeveralPatientsInPvsWindowsAreOfferedInThePicker)
{
    writeAutomationConfig(
        R"({"version":"2.0","emrWindow":{"searchCriteria":"Medistar","status":"valid"},"targets":{}})");
    desktop({DesktopWindow{21, QStringLiteral("Medistar - Müller, Hans"), {}, {}, {}},
             DesktopWindow{22, QStringLiteral("Medistar - Schmidt, Jana"), {}, {}, {}}});
    store(QStringLiteral("Müller, Hans"));
    const QString schmidt = store(QStringLiteral("Schmidt, Jana"));

    // Not the press() helper, which waits for the handling to end; here that happens only after a
    // row has been chosen in the dialog.
    hotkeys.press(true);
    EmrWindowPickerDialog* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        picker = navigator.window()->findChild<EmrWindowPickerDialog*>();
        // The dialog must be visible before it is clicked, as finding the object does not mean it
        // is on screen.
        return picker != nullptr && picker->isVisible();
    }));
    ASSERT_EQ(picker->list()->count(), 2);
    EXPECT_TRUE(picker->list()->item(1)->text().contains(QStringLiteral("Schmidt, Jana")));
    const QRect row = picker->list()->visualItemRect(picker->list()->item(1));
    // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list. The picker pointer is not used after this, since the choice may close and delete the
    // dialog.
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(waitUntil([&] { return !service->isProcessing(); }));
    ASSERT_TRUE(opened());
    // Row 1 is the second window, so its patient and handle 22 are expected, not the first match.
    EXPECT_EQ(opened()->arguments.initialPatientId, schmidt);
    EXPECT_EQ(opened()->arguments.windowHandle, std::optional<qint64>(22));
}

TEST_F(TransferHotkeyIntegrationTest, ThePressStartsTheOpenPatientsRecordingAndTheNextStopsItForSending)
{
    preferences->setString(QStringLiteral("automation_mode"), QStringLiteral("file_transfer"));
    controller()->setPatient(QStringLiteral("42"));
    QStringList requested;
    // The sender is a process-wide instance. With the navigator as context the connection ends
    // with this fixture and does not reach into later tests.
    QObject::connect(&SendDialogRequests::instance(), &SendDialogRequests::requested, &navigator,
                     [&](const QString& patientId, SendDialogRequests::Reason reason) {
                         requested << patientId + (reason == SendDialogRequests::Reason::recordingStopped
                                                       ? QStringLiteral(" stopped")
                                                       : QStringLiteral(" open"));
                     });

    ASSERT_TRUE(press());
    ASSERT_EQ(controller()->state().state, RecordingState::recording) << toasts.join('|').toStdString();
    // The state can say recording before the audio stream is attached, so the listener is waited
    // for before the second press.
    ASSERT_TRUE(waitUntil([&] { return host.hasByteListener(host.streamingId()); }));
    EXPECT_EQ(speech.openConnectionCount(), 1);

    ASSERT_TRUE(press());
    // Stopping goes on after the press is handled, so the state is only known not to be recording
    // here; idle is awaited at the end.
    EXPECT_NE(controller()->state().state, RecordingState::recording);
    EXPECT_EQ(controller()->state().pendingAction, RecordingAction::shouldShowSendDialog);
    // Comparing the whole list also proves that the dialog was asked for once and that the first
    // press asked for nothing.
    EXPECT_EQ(requested, QStringList{QStringLiteral("42 stopped")});
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last(), AppTranslator().translate("hotkey.toast.recordingStopped.title"));
    ASSERT_TRUE(waitUntil([&] { return controller()->state().state == RecordingState::idle; }));
}

TEST_F(TransferHotkeyIntegrationTest, InApiModeThePressAsksForTheSendConfirmationOfTheOpenPatient)
{
    preferences->setString(QStringLiteral("automation_mode"), QStringLiteral("api"));
    controller()->setPatient(QStringLiteral("42"));
    PatientFormNotifier* form = PatientFormNotifier::of(container);
    form->setPatientId(QStringLiteral("42"));
    // The form carries the same patient id as the controller and has findings, so there is
    // something to send.
    PatientFormData documented;
    documented.findings = QStringLiteral("Befund");
    form->replaceState(documented);

    LogCapture logs;
    // Nothing listens yet: the request is logged, not lost unseen.
    ASSERT_TRUE(press());
    EXPECT_TRUE(logs.contains("but no page listens for it"));
    EXPECT_EQ(controller()->state().pendingAction, RecordingAction::shouldShowSendDialog);

    // Cleared so that the last check shows what the second press did and not what the first one
    // left.
    controller()->setPendingAction(RecordingAction::none);
    QStringList requested;
    QObject::connect(&SendDialogRequests::instance(), &SendDialogRequests::requested, &navigator,
                     [&](const QString& patientId, SendDialogRequests::Reason reason) {
                         requested << patientId;
                         EXPECT_EQ(reason, SendDialogRequests::Reason::openPatient);
                     });
    ASSERT_TRUE(press());
    EXPECT_EQ(requested, QStringList{QStringLiteral("42")});
    EXPECT_EQ(controller()->state().pendingAction, RecordingAction::shouldShowSendDialog);
}

}  // namespace
}  // namespace nuvra
