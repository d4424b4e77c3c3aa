/*
 * Runs the recording controller against a fake speech backend over a real WebSocket and a fake
 * recorder host over the platform channels. Each test scripts what the backend answers, starts a
 * session, pushes audio and then compares states, errors, messages and received frames with what
 * is expected. Audio goes from the host's byte channel through the controller and its session
 * socket to the backend, while server messages come back through the message sink. The later tests
 * put a WebSocketCoordinator or a template fill service on top, and a few check the spoken phrases
 * and the bundled audio without a session. Waits poll for a condition, and short fixed spins are
 * used to show that nothing more happens.
 */
#include "recording/recording_session_controller.h"

#include "fake_recorder_host.h"
#include "fakes/fake_speech_backend.h"
#include "platform/channels/channel_bridge.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/session_protocol.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "conversation/template_fill_service.h"
#include "conversation/conversation_page.h"
#include "fakes/fake_documentation_routes.h"
#include "recording_test_support.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/voice_phrases.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::fakes::FakeBackend;
using nuvra::fakes::FakeSpeechBackend;
using nuvra::fakes::SpeechStep;
using nuvra::test::await;
using nuvra::test::numberedChunk;
using nuvra::test::waitUntil;
using Trigger = SpeechStep::Trigger;
namespace sp = nuvra::session_protocol;

namespace {

// The value is taken by copy, so the coroutine frame owns it even when the fixture's token changes
// while a connect is under way.
QCoro::Task<std::optional<QString>> tokenTask(std::optional<QString> token)
{
    co_return token;
}

// The outer expected tells a failed load from a successful one, the inner optional a stored time
// from none.
QCoro::Task<std::expected<std::optional<qint64>, QString>> elapsedTask(std::expected<std::optional<qint64>, QString> value)
{
    co_return value;
}

// Reports each row update as saved, so edits of the form in these tests need no database.
QCoro::Task<std::expected<void, AppError>> savedRow(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

QCoro::Task<void> countRefresh(int* refreshes)
{
    ++*refreshes;
    co_return;
}

// Owns both ends of the session and the notifiers the controller works on. The controller is built
// late, on the first controller() call, so a test can set preferences, token and script
// beforehand.
class RecordingControllerIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen()) << backend.errorString().toStdString();
        ASSERT_TRUE(dir.isValid());
        // Matches the token field's initial value, so a handshake is accepted unless a test
        // changes the token or refuses it.
        speech.setExpectedToken(QStringLiteral("token-1"));
        form.setPatientId(QStringLiteral("42"));
    }

    // Releases run without waiting; they must end before the host and the backend go.
    void TearDown() override
    {
        // Destruction starts the releases and the wait below sees them through. A leaked recorder
        // or socket therefore fails the test that caused it and not a later one.
        controller_.reset();
        EXPECT_TRUE(waitUntil([&] { return host.created().isEmpty() && speech.openConnectionCount() == 0; }))
            << "a recorder or a session socket was left behind";
        test::spinFor(10ms);
    }

    // Builds options whose callbacks capture the fixture and read its fields when called. A test
    // may thus change token, storedElapsed or testAudio after the controller exists, and the next
    // call sees the new value.
    RecordingSessionControllerOptions options()
    {
        RecordingSessionControllerOptions o;
        // The fixed spins in the tests are measured against these waits: 120 ms is four times the
        // final-transcript wait, and 60 ms is three elapsed ticks. Raising a value here can make a
        // check of the kind "nothing happened" pass for no reason.
        o.finalTranscriptWait = 30ms;
        o.batchWindow = 2ms;
        o.elapsedTick = 20ms;
        o.microphoneRetryDelay = 15ms;
        o.testAudioSlicePause = 1ms;
        o.nowMs = clock.function();
        o.webSocketBase = [this] { return backend.wsBase().toString(); };
        o.tokenSource = [this] { return tokenTask(token); };
        o.refreshAuthSession = [this] { return countRefresh(&refreshes); };
        o.loadElapsedSeconds = [this](QString) { return elapsedTask(storedElapsed); };
        o.loadTestAudio = [this](QString name) -> std::expected<QByteArray, QString> {
            loadedNames.append(name);
            // Empty test audio stands for a file that can't be loaded, so a test that wants the
            // test recording to run has to fill testAudio first.
            if (testAudio.isEmpty()) {
                return std::unexpected(QStringLiteral("Failed to load audio file ") + name + QStringLiteral(": missing"));
            }
            return testAudio;
        };
        o.socketOptions = test::scaledSocketOptions(clock);
        o.socketOptions.connector = &connector;
        o.audioOptions.messenger = &bridge.appMessenger();
        // Longer than a test runs, so the watchdog does not step in between.
        o.audioOptions.watchdogPeriod = 1h;
        o.audioOptions.diagnosticsFile = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("d.log"))); };
        o.preferences = &preferences;
        return o;
    }

    RecordingSessionController& controller()
    {
        // Builds only when there is no controller yet. A test that needs other options assigns
        // controller_ itself and calls hook before its first use of this method.
        if (!controller_) {
            controller_ = std::make_unique<RecordingSessionController>(&form, &protection, &voice, &phase, &translation,
                                                                       options());
            hook(*controller_);
        }
        return *controller_;
    }

    void hook(RecordingSessionController& c)
    {
        c.setMessageSink([this](const QString& text, const SessionStamp& stamp) { sunk.append({text, stamp}); });
        c.setErrorCallback([this](const QString& message) { errors.append(message); });
        c.setCompletionCallback([this] { ++completions; });
        // The controller is also the context object, so the connection ends with it. A state is
        // appended only when it differs from the last one, which keeps ticks of the elapsed time
        // out of the list.
        QObject::connect(&c, &RecordingSessionController::changed, &c, [this, &c] {
            if (states.isEmpty() || states.last() != c.state().state) {
                states.append(c.state().state);
            }
        });
    }

    void startRecording(RecordingStartOptions start = {})
    {
        await(controller().startRecording(QStringLiteral("42"), std::move(start)));
    }

    // The ASSERTs here leave only this helper; the calling test goes on and fails at its own
    // checks.
    void startAndWaitForMicrophone()
    {
        startRecording();
        ASSERT_EQ(controller().state().state, RecordingState::recording) << errors.join('|').toStdString();
        // The recording state alone is not enough: until the app listens on the byte channel, a
        // push returns false and its chunk is lost.
        ASSERT_TRUE(waitUntil([&] { return host.hasByteListener(host.streamingId()); }));
    }

    // Pushes chunks through the host's recorder and waits until the controller has relayed them.
    QByteArray pushChunks(int from, int to)
    {
        // Returns right after the pushes with the joined bytes, so a test waits itself, for
        // example until totalAudioBytes reaches their size. A default chunk is 640 bytes, 20 ms of
        // sound: 50 of them make 32000 bytes or one second.
        QByteArray all;
        for (int i = from; i < to; ++i) {
            const QByteArray chunk = numberedChunk(i);
            EXPECT_TRUE(host.push(chunk));
            all += chunk;
        }
        return all;
    }

    // Turns the frames of a connection into a short list of names that shows their order. The stop
    // signal is a binary frame as well and is told from audio by its exact content. For example,
    // two texts, 25 audio chunks and the stop become four entries.
    QList<QByteArray> textTypes(const fakes::SpeechConnection& connection) const
    {
        QList<QByteArray> types;
        for (const fakes::WebSocketFrame& frame : connection.frames) {
            if (frame.binary) {
                types.append(frame.data == sp::recordingStoppedFrame() ? "recording_stopped" : "audio");
                continue;
            }
            const QJsonObject object = QJsonDocument::fromJson(frame.data).object();
            // A configuration with measured set to true gets its own name, which separates it from
            // the one sent at the connect.
            types.append((object.value(QStringLiteral("type")).toString() +
                          (object.value(QStringLiteral("measured")).toBool() ? QStringLiteral(":measured") : QString()))
                             .toUtf8());
        }
        // Runs of audio collapse into one entry.
        QList<QByteArray> collapsed;
        for (const QByteArray& type : types) {
            // Only neighbouring audio entries merge, so audio before and after a text frame still
            // shows as two entries, and repeated text frames stay visible.
            if (type != "audio" || collapsed.isEmpty() || collapsed.last() != "audio") {
                collapsed.append(type);
            }
        }
        return collapsed;
    }

    // The order of these members matters: the speech backend takes the backend, the host takes the
    // bridge's messenger and the form takes the notifiers, so each has to be declared after what
    // it uses.
    test::ScaledClock clock{50};
    FakeBackend backend;
    FakeSpeechBackend speech{backend};
    WebSocketConnector connector;
    channels::ChannelBridge bridge;
    test::FakeRecorderHost host{bridge.hostMessenger()};
    QTemporaryDir dir;
    InMemoryPreferences preferences;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    PatientFormNotifier form{&protection, &icd, &voice, PatientFormNotifierOptions{.updateRow = savedRow}};
    std::optional<QString> token = QStringLiteral("token-1");
    // The initial value is a successful load without a stored time.
    std::expected<std::optional<qint64>, QString> storedElapsed = std::optional<qint64>();
    QByteArray testAudio;
    QStringList loadedNames;
    int refreshes = 0;

    // The lists its callbacks write to are declared after it and so are destroyed before it. That
    // is why TearDown resets the controller while they still exist.
    std::unique_ptr<RecordingSessionController> controller_;
    QList<std::pair<QString, SessionStamp>> sunk;
    QStringList errors;
    int completions = 0;
    QList<RecordingState> states;
    LogCapture logs;
};

// Follows one whole session. The first step answers after 640 audio bytes, which is the first
// chunk; the other three go out when the stop signal arrives, in the order in which they were
// added.
TEST_F(RecordingControllerIntegrationTest, AConsultationStreamsTheMicrophoneAndEndsWithTheFinalStatus)
{
    speech.addStep(SpeechStep::text(Trigger::audioBytes, R"({"transcript":"Guten Tag"})", 640));
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"recording_stopped_acknowledged"})"));
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"history":"Halsschmerzen seit drei Tagen"})"));
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"transcription_complete"})"));
    // The record already holds 125 seconds, so the clock has to go on from there: 126 s or more
    // shows that it runs, and the upper bound that the stored time was counted once.
    storedElapsed = std::optional<qint64>(125);
    startAndWaitForMicrophone();
    EXPECT_EQ(states, (QList<RecordingState>{RecordingState::connecting, RecordingState::recording}));
    EXPECT_EQ(controller().state().patientId, QStringLiteral("42"));

    const QByteArray audio = pushChunks(0, 25);
    // Waiting on the size first makes the comparison of the content below final: 25 chunks are
    // 16000 bytes.
    ASSERT_TRUE(waitUntil([&] { return speech.totalAudioBytes() == audio.size(); }));
    EXPECT_EQ(speech.allAudio(), audio);
    ASSERT_TRUE(waitUntil([&] { return controller().state().elapsed >= 126s; }));
    EXPECT_LT(controller().state().elapsed, 140s);
    ASSERT_TRUE(waitUntil([&] { return !sunk.isEmpty(); }));
    EXPECT_EQ(sunk.first().first, QStringLiteral(R"({"transcript":"Guten Tag"})"));
    // The stamp ties a message to the session and patient it came in for; the queue tests further
    // down depend on it.
    EXPECT_EQ(sunk.first().second, (SessionStamp{controller().currentStamp().session, QStringLiteral("42")}));

    await(controller().stopRecording());
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    EXPECT_EQ(states, (QList<RecordingState>{RecordingState::connecting, RecordingState::recording,
                                             RecordingState::waitingForTranscript, RecordingState::idle}));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Received final transcript completion signal")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Backend acknowledged recording stop")));
    // The result frame before the final status reached the page; the acknowledgement did not.
    ASSERT_GE(sunk.size(), 3);
    EXPECT_EQ(sunk[sunk.size() - 2].first, QStringLiteral(R"({"history":"Halsschmerzen seit drei Tagen"})"));
    EXPECT_EQ(sunk.last().first, QStringLiteral(R"({"status":"transcription_complete"})"));

    // Connections are numbered from 1.
    const auto connection = speech.connection(1);
    EXPECT_EQ(connection.query, QByteArray());
    EXPECT_EQ(textTypes(connection),
              (QList<QByteArray>{"audio_config", "audio_config:measured", "audio", "recording_stopped"}));
    EXPECT_EQ(connection.texts().first(), sp::defaultAudioConfig().toUtf8());
    // Everything is released: no socket at the backend, no recorder at the host.
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0 && host.created().isEmpty(); }));
    EXPECT_EQ(controller().sessionSocket(), nullptr);
    EXPECT_EQ(controller().microphone(), nullptr);
    // The bearer token went only into the handshake header.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("token-1"))) << line.toStdString();
    }
    QFile diagnostics(dir.filePath(QStringLiteral("d.log")));
    ASSERT_TRUE(diagnostics.open(QIODevice::ReadOnly));
    EXPECT_FALSE(diagnostics.readAll().contains("token-1"));
    // The elapsed time froze at the end.
    const auto frozen = controller().state().elapsed;
    // Three ticks of 20 ms: a ticker still running would have moved the value.
    test::spinFor(60ms);
    EXPECT_EQ(controller().state().elapsed, frozen);
}

// The first start sets the modes, the language and a saved microphone that is plugged in; the
// second sets no options and a saved id that the host does not list.
TEST_F(RecordingControllerIntegrationTest, TheAddressCarriesTheChosenModesAndTheSavedMicrophone)
{
    preferences.setString(QStringLiteral("selected_mic_id"), QStringLiteral("mic-b"));
    // The value knapp goes out as short in the query, while prosaic is sent unchanged. The third
    // option stays empty and leaves no trace in the address.
    startRecording({QStringLiteral("prosaic"), QStringLiteral("knapp"), std::nullopt, QStringLiteral("tr")});
    ASSERT_EQ(controller().state().state, RecordingState::recording);
    EXPECT_EQ(speech.connection(1).query, QByteArray("output_mode=prosaic&output_mode_recommendation=short&translate=tr"));
    // The state asserted above means that startStream was answered, so lastCall is not null here.
    const channels::EncodableValue& device = host.lastCall(QStringLiteral("startStream"))->arguments.value(u"device");
    EXPECT_EQ(device.value(u"id").toString(), QStringLiteral("mic-b"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] Found saved microphone: Headset")));
    EXPECT_TRUE(translation.state().active);
    EXPECT_EQ(translation.state().targetLanguage, QStringLiteral("tr"));
    // The forced stop has to bring the controller back to idle before the next start, because a
    // start in another state is ignored.
    await(controller().stopRecording(true));

    // An unplugged saved microphone falls back to the system default.
    preferences.setString(QStringLiteral("selected_mic_id"), QStringLiteral("mic-gone"));
    startRecording();
    ASSERT_EQ(controller().state().state, RecordingState::recording);
    EXPECT_TRUE(host.lastCall(QStringLiteral("startStream"))->arguments.value(u"device").isNull());
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] Saved microphone ID not found in available devices: mic-gone")));
    EXPECT_FALSE(translation.state().active) << "no language stops the translation";
    await(controller().stopRecording(true));
    // The listing recorders were released too.
    ASSERT_TRUE(waitUntil([&] { return host.created().isEmpty(); }));
}

// Runs the cases one after another on the same controller, so each also shows that the failure
// before it left the controller able to start again.
TEST_F(RecordingControllerIntegrationTest, StartFailuresShowTheirMessageAndLeaveNothingBehind)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString patientId;
        QString error;
        bool reachesMicrophone;
    };
    const std::vector<Case> cases = {
        {"empty patient", [] {}, QString(), QStringLiteral("Aufnahme nicht möglich: Patienten-ID fehlt."), false},
        {"no token", [this] { token.reset(); }, QStringLiteral("42"), QStringLiteral("Failed to start: No valid auth token"),
         false},
        {"refused handshake", [this] { speech.refuseHandshakes(1); }, QStringLiteral("42"),
         QStringLiteral("Failed to start: Connection handshake failed"), false},
        {"permission denied", [this] { host.permission = false; }, QStringLiteral("42"),
         QStringLiteral("MIC_PERMISSION_PERMANENTLY_DENIED"), true},
        {"microphone fails twice",
         [this] {
             // Two entries are needed because one failure is made good by the retry. The second
             // failure is the one that is reported, and just once.
             host.startFailures = {{QStringLiteral("Failed to start recording"), QStringLiteral("device lost")},
                                   {QStringLiteral("Failed to start recording"), QStringLiteral("device lost")}};
         },
         QStringLiteral("42"), QStringLiteral("MIC_DEVICE_UNAVAILABLE"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier case arranged; without this the missing token would make the
        // later cases fail for the wrong reason.
        token = QStringLiteral("token-1");
        host.permission = true;
        host.startFailures.clear();
        errors.clear();
        completions = 0;
        c.arrange();
        await(controller().startRecording(c.patientId));
        // The whole list is compared, so a second message for the same failure would fail the
        // case.
        EXPECT_EQ(errors, QStringList{c.error});
        EXPECT_EQ(controller().state().state, RecordingState::idle);
        // A start that did not reach recording does not call the completion callback, unlike a
        // session that breaks off later.
        EXPECT_EQ(completions, 0);
        EXPECT_EQ(controller().sessionSocket(), nullptr);
        EXPECT_EQ(controller().microphone(), nullptr);
        // Waits for the releases before the next case, whose own checks would otherwise count what
        // this one left.
        ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0 && host.created().isEmpty(); }));
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] Microphone activate failed: Failed to start recording: device "
                                             "lost - retrying once in 15ms")));
}

// With one scripted refusal the second startStream succeeds, and the user sees no error.
TEST_F(RecordingControllerIntegrationTest, AFirstMicrophoneFailureIsRetriedOnce)
{
    host.startFailures = {{QStringLiteral("Failed to start recording"), QStringLiteral("busy")}};
    startRecording();
    EXPECT_EQ(controller().state().state, RecordingState::recording);
    EXPECT_TRUE(errors.isEmpty());
    // Counts the refused call as well, so 2 means one failure and one retry.
    EXPECT_EQ(host.methods().count(QStringLiteral("startStream")), 2);
    // While recording, a second start is refused and changes nothing.
    await(controller().startRecording(QStringLiteral("43")));
    EXPECT_EQ(controller().state().patientId, QStringLiteral("42"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] Warning: Already in state RecordingState.recording, ignoring start request")));
    await(controller().stopRecording(true));
}

// The stalled handshake holds the controller in connecting, so the stop hits the start in the
// middle.
TEST_F(RecordingControllerIntegrationTest, StoppingWhileConnectingCancelsWithoutAStopMessage)
{
    speech.stallHandshakes(1);
    // The task starts to run at once and is kept, not awaited, because it can't finish while the
    // handshake is stalled.
    auto start = controller().startRecording(QStringLiteral("42"));
    ASSERT_TRUE(waitUntil([&] { return speech.stalledHandshakes() == 1; }));
    EXPECT_EQ(controller().state().state, RecordingState::connecting);
    await(controller().stopRecording());
    EXPECT_EQ(controller().state().state, RecordingState::idle);
    // The cancelled start still has to come to its end. Awaiting it shows that it finishes, and
    // the check after it that it does not move the state away from idle again.
    await(std::move(start));
    EXPECT_EQ(controller().state().state, RecordingState::idle);
    EXPECT_TRUE(errors.isEmpty()) << "a cancel is no failure: " << errors.join('|').toStdString();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(speech.connectionCount(), 0);
    // The microphone is opened only after the socket, so a cancel at this point leaves the host
    // without a single call.
    EXPECT_TRUE(host.methods().isEmpty());
}

// Drops the connection in mid-session and checks what the second one receives: first the
// configuration, then the template, then the locks, and the audio last.
TEST_F(RecordingControllerIntegrationTest, AReconnectResendsTheSetupBeforeTheBufferedAudio)
{
    // Text typed by the doctor locks its section, and each lock is told to the backend as a
    // field_edited message.
    form.setSection(QStringLiteral("history"), QStringLiteral("Vom Arzt geschrieben"), FieldUpdateSource::doctorTyping);
    form.setSection(QStringLiteral("findings"), QStringLiteral("Befund"), FieldUpdateSource::doctorTyping);
    // Bound before the session and without a patient. The key zusatz has no value in the form, so
    // it should go out as an empty string.
    controller().bindTemplate(TemplateBinding{QStringLiteral("t-7"), QStringLiteral("Kontrolle"),
                                              {QStringLiteral("history"), QStringLiteral("zusatz")}, std::nullopt, {}, {}});
    startAndWaitForMicrophone();
    QByteArray audio = pushChunks(0, 5);
    ASSERT_TRUE(waitUntil([&] { return speech.totalAudioBytes() == audio.size(); }));
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::reconnecting; }));
    // These 35 chunks start to arrive while the socket is down. The total of 40 chunks, 25600
    // bytes, is reached only if none is lost or sent twice.
    audio += pushChunks(5, 40);
    ASSERT_TRUE(waitUntil([&] { return speech.totalAudioBytes() == audio.size(); }));
    // Compares the audio of both connections joined together, so the order across the reconnect is
    // checked too.
    EXPECT_EQ(speech.allAudio(), audio);
    EXPECT_EQ(controller().state().state, RecordingState::recording);
    EXPECT_EQ(textTypes(speech.connection(2)),
              (QList<QByteArray>{"audio_config", "template_applied", "field_edited", "field_edited", "audio"}));
    const QList<QByteArray> texts = speech.connection(2).texts();
    EXPECT_EQ(texts[1], QByteArray(R"({"type":"template_applied","template_id":"t-7","name":"Kontrolle","data":{"history":"Vom Arzt geschrieben","zusatz":""}})"));
    // findings is expected before history, although history was typed first.
    EXPECT_EQ(texts[2], QByteArray(R"({"type":"field_edited","field":"findings"})"));
    EXPECT_EQ(texts[3], QByteArray(R"({"type":"field_edited","field":"history"})"));
    EXPECT_EQ(states, (QList<RecordingState>{RecordingState::connecting, RecordingState::recording,
                                             RecordingState::reconnecting, RecordingState::recording}));
    // The template now belongs to this patient; after a switch to another one it is not replayed.
    EXPECT_EQ(controller().templateBinding()->patientId, QStringLiteral("42"));
    await(controller().stopRecording(true));
}

// Goes through four moments: a lock before the session, changes during it, a change while another
// patient is shown, and a call after the end.
TEST_F(RecordingControllerIntegrationTest, LockChangesReachTheBackendOnlyDuringASessionOfTheShownPatient)
{
    const auto lockMessages = [this] {
        QList<QByteArray> messages;
        for (const QByteArray& text : speech.connection(1).texts()) {
            // The opening quote and the underscore select field_edited and field_unlocked; the
            // plain key "field" does not match.
            if (text.contains("\"field_")) {
                messages.append(text);
            }
        }
        return messages;
    };
    protection.lock(QStringLiteral("diagnosis"));
    startAndWaitForMicrophone();
    // The lock made before the session reaches it at the connect, right after the audio configuration.
    EXPECT_EQ(speech.connection(1).texts().value(1), QByteArray(R"({"type":"field_edited","field":"diagnosis"})"));
    protection.lock(QStringLiteral("therapy"));
    protection.unlock(QStringLiteral("diagnosis"));
    ASSERT_TRUE(waitUntil([&] { return lockMessages().size() == 3; }));
    // The first of the three messages is the diagnosis lock from the connect, which mid(1) leaves
    // out.
    EXPECT_EQ(lockMessages().mid(1), (QList<QByteArray>{R"({"type":"field_edited","field":"therapy"})",
                                                        R"({"type":"field_unlocked","field":"diagnosis"})"}));
    // A shown patient other than the recorded one gets no lock messages.
    form.setPatientId(QStringLiteral("43"));
    protection.lock(QStringLiteral("icd"));
    // Called directly as well, because the return value shows the refusal, whereas a missing
    // message could just be late.
    EXPECT_FALSE(controller().sendFieldProtectionEvent(true, QStringLiteral("icd")));
    await(controller().stopRecording(true));
    EXPECT_FALSE(controller().sendFieldProtectionEvent(true, QStringLiteral("icd")));
    // Gives a wrongly sent message time to arrive before the list is searched for it.
    test::spinFor(20ms);
    for (const QByteArray& message : lockMessages()) {
        EXPECT_FALSE(message.contains("\"icd\"")) << message.toStdString();
    }
}

// Each case breaks a running session for good and checks the code shown, the number of session
// refreshes and that the completion is called once.
TEST_F(RecordingControllerIntegrationTest, FinalSocketFailuresBecomeTheirCodes)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString code;
        int refreshes;
    };
    const std::vector<Case> cases = {
        {"token refused", [this] { speech.closeAll(1008, QStringLiteral("Authentication failed")); },
         QStringLiteral("AUTH_EXPIRED"), 1},
        {"no token provided", [this] { speech.closeAll(1008, QStringLiteral("No token provided")); },
         QStringLiteral("AUTH_EXPIRED"), 1},
        {"rejected", [this] { speech.closeAll(1008, QStringLiteral("Session limit")); }, QStringLiteral("SESSION_REJECTED"), 0},
        {"token gone on reconnect",
         [this] {
             token.reset();
             speech.dropAll();
         },
         QStringLiteral("AUTH_EXPIRED"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        token = QStringLiteral("token-1");
        errors.clear();
        completions = 0;
        refreshes = 0;
        startAndWaitForMicrophone();
        c.fail();
        ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
        EXPECT_EQ(errors, QStringList{c.code});
        EXPECT_EQ(refreshes, c.refreshes);
        EXPECT_EQ(completions, 1) << "the record is saved";
        ASSERT_TRUE(waitUntil([&] { return host.created().isEmpty(); }));
    }
    // Reconnects used up: the seconds spent.
    errors.clear();
    token = QStringLiteral("token-1");
    startAndWaitForMicrophone();
    // Set before the drop, so that the first reconnect attempt already meets a refusal.
    speech.refuseHandshakes(3);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    ASSERT_FALSE(errors.isEmpty());
    // Only the first digit of the seconds is checked, because the exact time depends on how long
    // the attempts took.
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("CONNECTION_LOST:1"))) << errors.first().toStdString();
}

// The stop is made while the socket is down. It has to wait behind the buffered audio, and the
// final-transcript wait may begin only once the server has the stop.
TEST_F(RecordingControllerIntegrationTest, AStopDuringAnOutageWaitsUntilTheServerHasIt)
{
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"transcription_complete"})"));
    startAndWaitForMicrophone();
    QByteArray audio = pushChunks(0, 5);
    ASSERT_TRUE(waitUntil([&] { return speech.totalAudioBytes() == audio.size(); }));
    // Set before the drop; it holds up the first reconnect and so keeps the outage open long
    // enough for the checks below.
    speech.stallHandshakes(1);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::reconnecting; }));
    audio += pushChunks(5, 15);
    // Chunks 5 to 14 are buffered, and none of them has gone out yet when the stop is made.
    ASSERT_TRUE(waitUntil([&] { return controller().sessionSocket()->bufferedChunks() == 10; }));
    await(controller().stopRecording());
    EXPECT_EQ(controller().state().state, RecordingState::waitingForTranscript);
    // A timer started now would end the session after 30 ms, while audio and stop are still in the
    // buffer.
    EXPECT_FALSE(controller().isFinalTranscriptTimerActive());
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] recording_stopped buffered via resilience service")));
    // Much longer than the final-transcript wait: the session keeps waiting for the connection.
    test::spinFor(120ms);
    EXPECT_EQ(controller().state().state, RecordingState::waitingForTranscript);
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    // The audio of both connections together is complete, so the stop did not overtake or cut off
    // the buffered chunks.
    EXPECT_EQ(speech.allAudio(), audio);
    EXPECT_TRUE(speech.connection(2).recordingStopped);
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Buffered recording_stopped reached the server")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Received final transcript completion signal")));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(completions, 1);
}

// The reconnects run out with audio and stop still in the buffer, which has to be told to the user
// before the session ends.
TEST_F(RecordingControllerIntegrationTest, AStopThatNeverReachesTheServerIsReportedAndTheRecordSaved)
{
    startAndWaitForMicrophone();
    speech.refuseHandshakes(3);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::reconnecting; }));
    pushChunks(0, 50);  // 1 s of audio
    // All 50 chunks are in the buffer before the stop, so the amount reported below is exact:
    // 32000 bytes at 32000 bytes a second.
    ASSERT_TRUE(waitUntil([&] { return controller().sessionSocket()->bufferedChunks() == 50; }));
    await(controller().stopRecording());
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    // Two messages in a fixed order: the lost connection first, then the audio that was not
    // delivered. The German text writes 1.0 s with a comma.
    ASSERT_EQ(errors.size(), 2) << errors.join('|').toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("CONNECTION_LOST:")));
    EXPECT_EQ(errors[1], AppTranslator(QStringLiteral("de")).translateWith("error.recording.audioNotDelivered",
                                                                        {{"seconds", QStringLiteral("1,0")}}));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] 32000 bytes (1.0 s) of audio never reached the server, nor did "
                                             "recording_stopped")));
}

// Makes the buffer overflow in two outages. Many chunks are dropped in each, yet one warning per
// outage is expected.
TEST_F(RecordingControllerIntegrationTest, DroppedAudioIsReportedOncePerOutage)
{
    RecordingSessionControllerOptions o = options();
    // Room for ten chunks of 640 bytes or 0.2 s, so 30 chunks are well beyond it.
    o.socketOptions.bufferLimitBytes = 6400;
    controller_ = std::make_unique<RecordingSessionController>(&form, &protection, &voice, &phase, &translation, o);
    hook(*controller_);
    startAndWaitForMicrophone();
    speech.stallHandshakes(1);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::reconnecting; }));
    pushChunks(0, 30);
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
    // More drops may follow the first warning; the spin gives a second warning time to show up in
    // the comparison below.
    test::spinFor(20ms);
    // The text reads 0,0 because the warning goes out at the start of the loss: a single chunk is
    // 0.02 s, which rounds to zero.
    EXPECT_EQ(errors, QStringList{AppTranslator(QStringLiteral("de"))
                                      .translateWith("error.recording.audioDropped", {{"seconds", QStringLiteral("0,0")}})});
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::recording; }));
    EXPECT_EQ(controller().state().state, RecordingState::recording) << "the session goes on";

    // A second outage that drops audio is warned about again, once.
    speech.stallHandshakes(1);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::reconnecting; }));
    pushChunks(30, 60);
    ASSERT_TRUE(waitUntil([&] { return errors.size() >= 2; })) << "the second outage was not warned about";
    // The session has to be recording again before the test stops it, which also shows that the
    // second outage was survived.
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::recording; }));
    test::spinFor(20ms);
    ASSERT_EQ(errors.size(), 2) << errors.join('|').toStdString();
    // The warning counts what this session lost so far, so only its wording is fixed.
    const QStringList around =
        AppTranslator(QStringLiteral("de"))
            .translateWith("error.recording.audioDropped", {{"seconds", QStringLiteral("@@")}})
            .split(QStringLiteral("@@"));
    ASSERT_EQ(around.size(), 2);
    EXPECT_TRUE(errors[1].startsWith(around[0]) && errors[1].endsWith(around[1])) << errors[1].toStdString();
    await(controller().stopRecording(true));
}

// No final status is scripted, so the old session ends by its 30 ms timer, and by then the
// controller already shows another patient.
TEST_F(RecordingControllerIntegrationTest, ALateCleanupOfThePreviousPatientLeavesTheNewRecordAlone)
{
    startAndWaitForMicrophone();
    // The time has to be above zero first, or the reset to zero below would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return controller().state().elapsed > 0s; }));
    await(controller().stopRecording());
    ASSERT_EQ(controller().state().state, RecordingState::waitingForTranscript);
    // The doctor opens another patient before the final status arrives.
    controller().onPatientChanged(QStringLiteral("77"));
    EXPECT_EQ(controller().state().patientId, QStringLiteral("77"));
    EXPECT_EQ(controller().state().elapsed, 0ms);
    const RecordingStateData before = controller().state();
    // The final-transcript timer of the old session fires: resources go, the record stays.
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("[CLEANUP] Generation mismatch (0 vs 1)")); }));
    EXPECT_EQ(controller().state(), before);
    EXPECT_EQ(controller().sessionSocket(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0 && host.created().isEmpty(); }));
    test::spinFor(60ms);
    EXPECT_EQ(controller().state().elapsed, 0ms) << "the old ticker stopped itself";
}

// Thresholds of 640, 1280 and 1920 bytes mean one answer per chunk.
TEST_F(RecordingControllerIntegrationTest, ServerErrorsAndSilenceReachThePage)
{
    speech.addStep(SpeechStep::text(Trigger::audioBytes, R"({"status":"no_audio_warning","state":"warning"})", 640));
    speech.addStep(SpeechStep::text(Trigger::audioBytes, R"({"status":"no_audio_warning","state":"resolved"})", 1280));
    speech.addStep(SpeechStep::text(Trigger::audioBytes, R"({"status":"error","message":"Kontingent erschöpft"})", 1920));
    startAndWaitForMicrophone();
    // Each chunk waits for the effect of the one before, because the cue is switched on and off
    // again and would otherwise be missed.
    host.push(numberedChunk(0));
    ASSERT_TRUE(waitUntil([&] { return controller().state().silentAudioDetected; }));
    host.push(numberedChunk(1));
    ASSERT_TRUE(waitUntil([&] { return !controller().state().silentAudioDetected; }));
    host.push(numberedChunk(2));
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    // The server's own text is shown as it came, without a code.
    EXPECT_EQ(errors, QStringList{QStringLiteral("Kontingent erschöpft")});
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(sunk.isEmpty()) << "statuses are handled by the controller";

    // A microphone that ends by itself shows the no-audio cue at once.
    errors.clear();
    startAndWaitForMicrophone();
    // Ends the capture from the host's side while the session is running. The controller shows the
    // cue but stays in recording, so the test has to stop it itself.
    host.endStream(host.streamingId());
    ASSERT_TRUE(waitUntil([&] { return controller().state().silentAudioDetected; }));
    EXPECT_EQ(controller().state().state, RecordingState::recording);
    await(controller().stopRecording(true));
}

// Covers two ways to let go of a running session, by dispose and by destruction. The same
// controller records again after its dispose.
TEST_F(RecordingControllerIntegrationTest, ReleasingTheControllerWhileRecordingForceStops)
{
    startAndWaitForMicrophone();
    await(controller().dispose());
    EXPECT_EQ(controller().state().state, RecordingState::idle);
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0 && host.created().isEmpty(); }));
    // A forced stop closes the session without sending the stop signal.
    EXPECT_FALSE(speech.connection(1).recordingStopped);
    // Destroying a recording controller releases everything as well.
    startAndWaitForMicrophone();
    // Nothing is awaited here, so the releases run on after the controller is gone, and the wait
    // below follows them.
    controller_.reset();
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0 && host.created().isEmpty(); }));
}

// The audio comes from the loader and not from the microphone, and the end of the data stops the
// session without a call from the test.
TEST_F(RecordingControllerIntegrationTest, TheTestRecordingStreamsEveryByteAndStopsByItself)
{
    preferences.setBool(QStringLiteral("use_test_audio"), true);
    preferences.setString(QStringLiteral("selected_test_audio"), QStringLiteral("other.pcm"));
    for (int i = 0; i < 30; ++i) {
        // 30 pieces of 100 bytes less the 7 cut off are 2993 bytes, which makes two slices of 1024
        // and a last one of 945.
        testAudio += numberedChunk(i, 100);
    }
    testAudio.chop(7);  // the last slice is shorter
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"transcription_complete"})"));
    await(controller().startRecording(QStringLiteral("a/b"), {QStringLiteral("prosaic"), std::nullopt, std::nullopt, QStringLiteral("en")}));
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_EQ(controller().state().state, RecordingState::idle);
    const auto connection = speech.connection(1);
    // The translation is asked for as on the microphone path; the output modes are not.
    EXPECT_EQ(connection.target, QByteArray("/stream-ambient/a%2Fb?translate=en"));
    EXPECT_EQ(connection.query, QByteArray("translate=en"));
    EXPECT_EQ(connection.audio(), testAudio);
    EXPECT_TRUE(connection.recordingStopped);
    int audioFrames = 0;
    for (const auto& frame : connection.frames) {
        audioFrames += frame.binary ? 1 : 0;
    }
    // The stop signal is counted because it is a binary frame too.
    EXPECT_EQ(audioFrames, 3 + 1) << "1024-byte slices and the stop";
    EXPECT_FALSE(logs.contains(QStringLiteral("[TestAudio] Progress"))) << "fewer than ten slices";
    EXPECT_TRUE(logs.contains(QStringLiteral("[TestAudio] Streaming completed successfully")));
    // The saved choice is other.pcm, but only the fallback name is asked of the loader.
    EXPECT_EQ(loadedNames, QStringList{QStringLiteral("test_audio.pcm")});
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] Release mode: falling back to test_audio.pcm (requested: other.pcm)")));
    EXPECT_TRUE(host.methods().isEmpty()) << "no microphone in test mode";
}

// Runs two test recordings, the first without and the second with a language, against one script.
TEST_F(RecordingControllerIntegrationTest, OnlyATranslatedTestRecordingGetsTheTranslationFrames)
{
    preferences.setBool(QStringLiteral("use_test_audio"), true);
    // Two slices of 1024 bytes, so the threshold of 1024 is reached on both connections and only
    // the translation flag makes the difference.
    testAudio = numberedChunk(0, 2048);
    const QString stateFrame = QStringLiteral(R"({"type":"translation_state","state":"active"})");
    SpeechStep state = SpeechStep::text(Trigger::audioBytes, stateFrame.toStdString().c_str(), 1024);
    state.translatedOnly = true;
    speech.addStep(state);
    for (int connection : {1, 2}) {
        // The last argument binds a step to one connection, so each of the two sessions gets its
        // own final status.
        speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"transcription_complete"})", 0, connection));
    }
    const auto received = [&] {
        return std::ranges::any_of(sunk, [&](const auto& message) { return message.first == stateFrame; });
    };
    await(controller().startRecording(QStringLiteral("42")));
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(speech.connection(1).query.isEmpty());
    // Checked before the second start because sunk collects over both sessions.
    EXPECT_FALSE(received()) << "no language, no translation";
    await(controller().startRecording(QStringLiteral("42"), {std::nullopt, std::nullopt, std::nullopt, QStringLiteral("tr")}));
    ASSERT_TRUE(waitUntil([&] { return completions == 2; }));
    EXPECT_EQ(speech.connection(2).query, QByteArray("translate=tr"));
    EXPECT_TRUE(received());
}

// The backend acts on the words the app tells the doctor to say: the coach card's phrase enters the
// findings and the voice hint's exit word leaves them.
TEST_F(RecordingControllerIntegrationTest, TheBackendActsOnTheWordsTheAppShows)
{
    preferences.setBool(QStringLiteral("use_test_audio"), true);
    // 102400 bytes, 3.2 seconds of audio, for the scripted commands to run against.
    for (int i = 0; i < 100; ++i) {
        testAudio += numberedChunk(i, 1024);
    }
    speech.setScript(FakeSpeechBackend::voiceCommands());
    await(controller().startRecording(QStringLiteral("42")));
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    // What the doctor said just before each mode change.
    QString said;
    QMap<QString, QString> saidBefore;
    // Remembers the latest transcription and, at each mode change, files it under the new mode.
    // Frames of other types are skipped and don't disturb the pairing.
    for (const auto& message : sunk) {
        const QJsonObject frame = QJsonDocument::fromJson(message.first.toUtf8()).object();
        if (frame.value(QStringLiteral("type")) == QStringLiteral("transcription")) {
            said = frame.value(QStringLiteral("content")).toString();
        } else if (frame.value(QStringLiteral("type")) == QStringLiteral("voice_mode")) {
            saidBefore.insert(frame.value(QStringLiteral("mode")).toString(), said);
        }
    }
    ASSERT_EQ(saidBefore.size(), 2) << "both mode changes arrived";
    const AppTranslator tr(QStringLiteral("de"));
    const voice_phrases::Spoken& spoken = voice_phrases::spoken(tr.language());
    // The phrase the backend reacted to is put into the app's own text, so a change on either side
    // alone fails here.
    EXPECT_EQ(tr.translateWith("coachCard.phrase", {{"phrase", saidBefore.value(QStringLiteral("directed"))}}),
              QStringLiteral("„Befund: Lunge frei, Herz rhythmisch.“"));
    EXPECT_EQ(tr.translateWith("voice_mode.exit_directed", {{"word", saidBefore.value(QStringLiteral("idle"))}}),
              QStringLiteral("Zum Beenden „fertig“ sagen"));
    EXPECT_EQ(saidBefore.value(QStringLiteral("idle")), QString::fromUtf8(spoken.exitWord));
}

// Looks up the phrases for each shown language and checks that the exit word really appears in the
// hint built from it.
TEST(VoicePhrasesTest, EveryShownLanguageHasItsOwnPhrasesAndOthersFallBackToGerman)
{
    QSet<QString> exitWords;
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("en")}) {
        const voice_phrases::Spoken& spoken = voice_phrases::spoken(language);
        EXPECT_EQ(QLatin1StringView(spoken.language), language);
        exitWords.insert(QString::fromUtf8(spoken.exitWord));
        const QString hint = AppTranslator(language).translateWith("voice_mode.exit_editing",
                                                                   {{"word", QString::fromUtf8(spoken.exitWord)}});
        EXPECT_TRUE(hint.contains(QString::fromUtf8(spoken.exitWord))) << hint.toStdString();
    }
    // A set keeps equal words once, so 3 means that no two languages share an exit word.
    EXPECT_EQ(exitWords.size(), 3);
    EXPECT_EQ(QLatin1StringView(voice_phrases::spoken(QStringLiteral("tr")).language), QLatin1StringView("de"));
}

// Restarts while the first stream sleeps between two slices. That stream must not wake up and go
// on sending into the new session.
TEST_F(RecordingControllerIntegrationTest, ARestartOfTheTestRecordingNeverMixesTwoStreams)
{
    preferences.setBool(QStringLiteral("use_test_audio"), true);
    // 200 slices with 25 ms between them take about five seconds, so neither stream comes to its
    // end during the test.
    for (int i = 0; i < 200; ++i) {
        testAudio += numberedChunk(i, 1024);
    }
    RecordingSessionControllerOptions o = options();
    o.testAudioSlicePause = 25ms;
    controller_ = std::make_unique<RecordingSessionController>(&form, &protection, &voice, &phase, &translation, o);
    hook(*controller_);
    await(controller().startRecording(QStringLiteral("42")));
    // At least three slices are out, so a leftover of the first stream would be the fourth or
    // later and could not match the beginning of the file.
    ASSERT_TRUE(waitUntil([&] { return speech.connection(1).audioBytes >= 3 * 1024; }));
    // Stop and start again within one slice.
    await(controller().stopRecording(true));
    await(controller().startRecording(QStringLiteral("42")));
    ASSERT_TRUE(waitUntil([&] { return speech.connection(2).audioBytes >= 6 * 1024; }));
    await(controller().stopRecording(true));
    const QByteArray second = speech.connection(2).audio();
    // The second session's audio is the file from its start, slice after slice, nothing of the first stream.
    EXPECT_EQ(second, testAudio.left(second.size()));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TestAudio] Streaming cancelled")));
    EXPECT_FALSE(logs.contains(QStringLiteral("[TestAudio] Already streaming, ignoring request")));
}

// testAudio stays empty, so the loader fails. The message shown carries the loader's text behind
// the two prefixes added on the way.
TEST_F(RecordingControllerIntegrationTest, AMissingTestRecordingFailsTheStart)
{
    preferences.setBool(QStringLiteral("use_test_audio"), true);
    await(controller().startRecording(QStringLiteral("42")));
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Test audio playback failed: Failed to stream test audio: Failed to load "
                                                 "audio file test_audio.pcm: missing")});
    EXPECT_EQ(completions, 0);
    // The session socket may already be open when the loading fails, so its release is checked
    // too.
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0; }));
}

// The pace of 20 ms leaves frames in the coordinator's queue when the final status has already
// ended the session.
TEST_F(RecordingControllerIntegrationTest, TheFinalBurstBeforeTheCompletionStillReachesTheRecord)
{
    // This state belongs to the process and outlasts a test, so it is cleared before a coordinator
    // is made.
    WebSocketCoordinator::resetProcessStateForTesting();
    WebSocketCoordinatorOptions paced;
    paced.pace = 20ms;
    WebSocketCoordinator coordinator(&controller(), &form, &voice, &phase, &translation, paced);
    // Replaces the sink set by hook, so sunk gets nothing in this test. The sink refers to a
    // coordinator on the test's stack, so the session has to be over before the test returns.
    controller().setMessageSink(
        [&coordinator](const QString& text, const SessionStamp& stamp) { coordinator.enqueue(text, stamp); });
    speech.addStep(SpeechStep::text(Trigger::audioBytes, R"({"transcript":"Guten Tag"})", 640));
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"history":"Seit drei Tagen Halsschmerzen"})"));
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"diagnosis":"Akute Tonsillitis"})"));
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"transcription_complete"})"));
    startAndWaitForMicrophone();
    host.push(numberedChunk(0));
    // The first frame has to be merged before the stop, so that what is queued afterwards is just
    // the final burst.
    ASSERT_TRUE(waitUntil([&] { return form.state().transcript == QStringLiteral("Guten Tag"); }));
    await(controller().stopRecording());
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    // The session is over while two of its frames still wait in the queue; they merge all the same.
    ASSERT_TRUE(waitUntil([&] { return coordinator.queueSize() == 0 && !coordinator.isDraining(); }));
    EXPECT_EQ(form.state().history, QStringLiteral("Seit drei Tagen Halsschmerzen"));
    EXPECT_EQ(form.state().diagnosis, QStringLiteral("Akute Tonsillitis"));
    EXPECT_FALSE(logs.contains(QStringLiteral("- recording state is idle")));
}

// Leaves a completion of the first session in the queue, starts a second session and lets the
// queue reach it then.
TEST_F(RecordingControllerIntegrationTest, AQueuedCompletionNeverEndsANewerRecording)
{
    WebSocketCoordinator::resetProcessStateForTesting();
    WebSocketCoordinatorOptions paced;
    // Much longer than the final-transcript wait of 30 ms, so the first session is over, and the
    // second one started, before the next frame is taken.
    paced.pace = 150ms;
    WebSocketCoordinator coordinator(&controller(), &form, &voice, &phase, &translation, paced);
    controller().setMessageSink(
        [&coordinator](const QString& text, const SessionStamp& stamp) { coordinator.enqueue(text, stamp); });
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"history":"erste Aufnahme"})"));
    // This typed completion goes through the queue like any other frame, so the first session is
    // ended by its timer.
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"type":"recording_complete"})"));
    startAndWaitForMicrophone();
    await(controller().stopRecording());
    ASSERT_TRUE(waitUntil([&] { return speech.connection(1).recordingStopped; }));
    // The frame went on at once; the typed completion waits in the queue.
    ASSERT_TRUE(waitUntil([&] { return form.state().history == QStringLiteral("erste Aufnahme"); }));
    ASSERT_TRUE(waitUntil([&] { return controller().state().state == RecordingState::idle; }));
    // Secures the situation to be tested: if the completion had been handled already, the rest
    // would pass without showing anything.
    ASSERT_EQ(coordinator.queueSize(), 1);
    // The doctor records again before the queue reaches the completion.
    startAndWaitForMicrophone();
    ASSERT_TRUE(waitUntil([&] { return coordinator.queueSize() == 0 && !coordinator.isDraining(); }));
    // Gives a wrongly accepted completion time to change the state before it is checked.
    test::spinFor(20ms);
    EXPECT_EQ(controller().state().state, RecordingState::recording);
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECORDING] Ignoring completion of an earlier recording")));
    await(controller().stopRecording(true));
}

}  // namespace

namespace {

// Loads the real bundled file, because the session tests replace the loader with their own bytes.
TEST(TestAudioAssetTest, TheBundledRecordingIsSpeechAsTheSessionSendsIt)
{
    const auto bytes = loadTestAudioAsset(QStringLiteral("test_audio.pcm"));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().toStdString();
    EXPECT_EQ(bytes->size() % 2, 0) << "whole 16-bit samples";
    // 16000 samples a second with two bytes each are 32000 bytes a second, so ten seconds are
    // 320000 bytes.
    EXPECT_GT(bytes->size(), 10 * 32000) << "more than ten seconds at 16 kHz mono";
    EXPECT_GT(pcm16Rms(*bytes), 0.01) << "speech, not silence";
    const auto missing = loadTestAudioAsset(QStringLiteral("missing.pcm"));
    ASSERT_FALSE(missing.has_value());
    // Only the beginning is compared, since the reason after the colon depends on the loader.
    EXPECT_TRUE(missing.error().startsWith(QStringLiteral("Failed to load audio file missing.pcm: ")));
}

}  // namespace

namespace {

// Takes the place of the dialog that asks whether a template may replace existing text, and agrees
// at once.
QCoro::Task<bool> answerYes(TemplateReplaceRequest)
{
    co_return true;
}

}  // namespace

TEST_F(RecordingControllerIntegrationTest, AnAppliedTemplateIsAnnouncedOnTheSessionAndClearingTellsItToo)
{
    // A backend that would fill offline; with a live session it must not be asked.
    backend.addRoute("POST", QStringLiteral("/template-fill/*"),
                     [](const fakes::RecordedRequest&) { return fakes::FakeResponse::json(200, QByteArray("{}")); });
    // The route answers with success on purpose: a request made by mistake would go through
    // quietly and show up in the request count at the end.
    controller().onPatientChanged(QStringLiteral("42"));
    startAndWaitForMicrophone();
    TemplateFillService service(TemplateFillServiceOptions{
        .fillTimeout = 5s, .backendBase = [this] { return backend.httpBase().toString(); }, .token = {}, .http = nullptr,
        .tables = nullptr});
    QuickTemplate quick;
    quick.id = QStringLiteral("tpl-3");
    // The quotes in the name and the umlaut in the custom field check that the JSON is escaped
    // properly and keeps its UTF-8.
    quick.name = QStringLiteral("NNH \"OP\"");
    quick.data.history = QStringLiteral("Z. n. Septumplastik");
    quick.data.customFields.insert(QStringLiteral("zusatz"), QStringLiteral("Ödem"));
    const TemplateApplyResult result = await(service.applyTemplate(
        answerYes, form.state(), {}, &form, &controller(), [] { return true; }, quick));
    EXPECT_EQ(result, TemplateApplyResult::applied);
    EXPECT_EQ(form.state().history, "Z. n. Septumplastik");
    EXPECT_EQ(form.state().customFields.value(QStringLiteral("zusatz")).toString(), "Ödem");
    // Filled keys come under the template's guard, the custom field as well as the built-in one;
    // clearing the template has to release both.
    EXPECT_EQ(protection.state().templateGuardKeys, (QSet<QString>{"history", "zusatz"}));

    // Hides the fixture's capture of the same name, so the checks below see only lines logged from
    // here on.
    LogCapture logs;
    EXPECT_TRUE(service.clearTemplate(&controller()));
    EXPECT_FALSE(controller().templateBinding().has_value());
    EXPECT_TRUE(protection.state().templateGuardKeys.isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] template_cleared sent=true")));
    // The clearing is the later of the two messages, so once it has arrived the announcement is in
    // the list as well.
    ASSERT_TRUE(waitUntil([&] {
        const auto texts = speech.connection(1).texts();
        return texts.contains(QByteArray(R"({"type":"template_cleared"})"));
    }));
    const QList<QByteArray> texts = speech.connection(1).texts();
    EXPECT_TRUE(texts.contains(QByteArray(
        R"({"type":"template_applied","template_id":"tpl-3","name":"NNH \"OP\"","data":{"history":"Z. n. Septumplastik","zusatz":"Ödem"}})")));
    EXPECT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 0);
    await(controller().stopRecording(true));

    // Without a session socket nothing is sent, and the binding goes all the same.
    controller().bindTemplate(TemplateBinding{quick.id, quick.name, {QStringLiteral("history")}, std::nullopt, {}, {}});
    // False means that nothing was sent; the local binding is dropped regardless of the
    // connection.
    EXPECT_FALSE(controller().sendTemplateCleared());
    EXPECT_FALSE(controller().templateBinding().has_value());
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] template_cleared not sent - no session socket")));
}

namespace nuvra {
namespace {

// The template's fill while a live session runs: the session takes it, not the fill route.
class TemplateFillLiveSessionTest : public RecordingControllerIntegrationTest {};

// Three situations in turn: no binding, a binding without a session, and a running session with an
// applied template.
TEST_F(TemplateFillLiveSessionTest, OnlyEditsOfBoundKeysAreToldAndNoFillIsAsked)
{
    fakes::FakeDocumentationRoutes routes(backend, &speech);
    // With a transcript on file a fill would have something to work on, so the missing request
    // below is not due to a lack of text.
    routes.setTranscript(QStringLiteral("42"), QStringLiteral("Dauer seit zwei Wochen."));
    controller().onPatientChanged(QStringLiteral("42"));
    LogCapture logs;
    // Without a binding nothing is told.
    EXPECT_FALSE(ConversationPage::sendTemplateFieldUpdated(&controller(), QStringLiteral("history"), QStringLiteral("x")));
    controller().bindTemplate(TemplateBinding{"t", "T", {QStringLiteral("history"), QStringLiteral("op_indikation")},
                                              QStringLiteral("42"), {}, {}});
    EXPECT_FALSE(ConversationPage::sendTemplateFieldUpdated(&controller(), QStringLiteral("history"), QStringLiteral("x")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] template_field_updated not sent - no session socket")));
    // The binding was made only for the check without a socket; it is removed so that the service
    // applies its template to a clean start.
    controller().clearTemplateBinding();

    startAndWaitForMicrophone();
    TemplateFillService service(TemplateFillServiceOptions{
        .fillTimeout = 5s, .backendBase = [this] { return backend.httpBase().toString(); }, .token = {}, .http = nullptr,
        .tables = nullptr});
    QuickTemplate quick;
    quick.id = QStringLiteral("tpl-9");
    quick.name = QStringLiteral("Kontrolle");
    // The placeholders in double brackets are what a fill would replace. With a live session they
    // go to the backend unchanged inside the announcement.
    quick.data.history = QStringLiteral("Beschwerden seit [[Dauer]]");
    quick.data.opIndikation = QStringLiteral("[[Indikation]]");
    QList<TemplateFillResult> outcomes;
    const TemplateApplyResult result = await(service.applyTemplate(
        answerYes, form.state(), [&outcomes](TemplateFillResult r) { outcomes.append(r); }, &form, &controller(),
        [] { return true; }, quick));
    EXPECT_EQ(result, TemplateApplyResult::applied);

    EXPECT_TRUE(ConversationPage::sendTemplateFieldUpdated(&controller(), QStringLiteral("history"),
                                                           QStringLiteral("Beschwerden seit gestern")));
    EXPECT_TRUE(ConversationPage::sendTemplateFieldUpdated(&controller(), QStringLiteral("op_indikation"), QStringLiteral("OP")));
    // findings is not a key of the template, so the edit is refused although the session is open.
    EXPECT_FALSE(ConversationPage::sendTemplateFieldUpdated(&controller(), QStringLiteral("findings"), QStringLiteral("frei")));
    // The log gives the length and not the text: "Beschwerden seit gestern" has 24 characters.
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] template_field_updated field=history (24 chars) sent=true")));
    // Waits for the later of the two edits; the history edit was sent before it on the same
    // connection and is then there too.
    ASSERT_TRUE(waitUntil([&] {
        return speech.connection(1).texts().contains(
            QByteArray(R"({"type":"template_field_updated","field":"op_indikation","content":"OP"})"));
    }));
    const QList<QByteArray> texts = speech.connection(1).texts();
    EXPECT_TRUE(texts.contains(QByteArray(
        R"({"type":"template_applied","template_id":"tpl-9","name":"Kontrolle","data":{"history":"Beschwerden seit [[Dauer]]","op_indikation":"[[Indikation]]"}})")));
    EXPECT_TRUE(texts.contains(
        QByteArray(R"({"type":"template_field_updated","field":"history","content":"Beschwerden seit gestern"})")));
    int updates = 0;
    for (const QByteArray& text : texts)
        updates += text.contains("template_field_updated") ? 1 : 0;
    EXPECT_EQ(updates, 2) << "an edit of a key outside the template is not told";
    // A fill would be requested without waiting for it, so it gets a moment to appear before the
    // count is read.
    test::spinFor(20ms);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 0);
    // The result callback belongs to the fill route, so with the live session it is not called.
    EXPECT_TRUE(outcomes.isEmpty());
    await(controller().stopRecording(true));
}

}  // namespace
}  // namespace nuvra
