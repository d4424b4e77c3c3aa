// Re-dictation of one section from the host's microphone to the record: a WAV microphone in the host's
// recorder, the recorder channel, the recording controller and the loopback backend's "/correct-field/"
// socket, which records every byte and plays its script.

#include "fakes/fake_backend.h"
#include "fakes/fake_field_correction.h"
#include "fakes/fake_speech_backend.h"
#include "fakes/raw_listener.h"
#include "platform/channels/application_messenger.h"
#include "platform/channels/channel_bridge.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recorder/audiotap_macos_plugin.h"
#include "recorder/audiotap_test_support.h"
#include "recorder/pcm_stream_converter.h"
#include "recording/field_redictation.h"
#include "recording/recording_session_controller.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "conversation/section_card.h"
#include "conversation/section_card_read_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::fakes::CorrectionConnection;
using nuvra::fakes::CorrectionStep;
using nuvra::fakes::FakeBackend;
using nuvra::fakes::FakeFieldCorrection;
using nuvra::test::await;
using nuvra::test::waitUntil;
using Trigger = nuvra::fakes::CorrectionStep::Trigger;

namespace {

// Stands in for the row update of the form. It reports success, so a save that does fire during a
// test ends without an error and without storage. The arguments are taken by value because a
// coroutine keeps its own copies across suspension.
QCoro::Task<std::expected<void, AppError>> writeNothing(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

// Why a start did not run, with the log that led there.
std::string why(const std::expected<bool, QString>& started, const LogCapture& logs)
{
    // A start has three outcomes: true when it runs, false when it was refused, and an error code
    // when it failed. This is only called after an expectation of true has failed, so a present
    // value can only mean false here.
    const QString outcome = started ? QStringLiteral("refused") : started.error();
    return (outcome + QLatin1Char('\n') + logs.lines().join(QLatin1Char('\n'))).toStdString();
}

// An expected that holds an empty optional: the lookup worked and found no stored seconds. That
// differs from an unexpected value, which would stand for a failed lookup.
QCoro::Task<std::expected<std::optional<qint64>, QString>> nothingStored(QString)
{
    co_return std::optional<qint64>();
}

// An empty optional means that nobody is signed in. The token comes in by value, so a later change
// of the fixture's member doesn't reach a task that has already been created.
QCoro::Task<std::optional<QString>> tokenTask(std::optional<QString> token)
{
    co_return token;
}

QJsonObject objectOf(const QByteArray& text)
{
    // Text that is no JSON object yields an empty QJsonObject, so a lookup in it gives an
    // undefined value and the comparison fails instead of crashing.
    return QJsonDocument::fromJson(text).object();
}

// Fixed so that the request id can be foretold: a run for patient 42 and section findings gets
// "1767225600123456-42-findings", and the tests compare that string exactly.
constexpr qint64 kNow = 1767225600123456;  // the request id's clock, in microseconds

// Wires the real controller, plugin and WebSocket connector to a loopback backend and scripted
// microphones. SetUp leaves the controller unbuilt: a test sets token, finalWait and script as it
// needs them and then calls make(). The state read by the checks lives in the members, so it adds
// up over several runs within one test.
class FieldRedictationHarness : public ::testing::Test {
protected:
    // The order matters for the channel: the messenger and the plugin are in place before make()
    // builds a controller that records through them. The form starts with patient 42 and a known
    // old text, and a run that must change nothing is checked against exactly that text.
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen()) << backend.errorString().toStdString();
        fake.setExpectedToken(QStringLiteral("field-token"));
        Preferences::setInstance(preferences);
        channels::setApplicationMessenger(&bridge.appMessenger());
        plugin = AudiotapMacOsPlugin::registerWith(&bridge.hostMessenger(), microphones.factory());
        form.setPatientId(QStringLiteral("42"));
        form.setSection(QStringLiteral("findings"), QStringLiteral("Trommelfell alt"),
                        FieldUpdateSource::system);
    }

    void TearDown() override
    {
        // The controller goes first because it holds raw pointers to the form, the protection, the
        // voice mode and the connector. The plugin follows while the bridge it is registered with
        // still exists.
        controller.reset();
        plugin.reset();
        // Both globals point at or share members of this fixture, which are destroyed right after
        // TearDown. Clearing them keeps the next test from reaching a dead bridge.
        channels::setApplicationMessenger(nullptr);
        Preferences::setInstance(nullptr);
        // Runs the event loop briefly while the fixture's members are still alive, so that work
        // queued by the teardown above can finish against them.
        test::spinFor(20ms);
    }

    // Builds the controller from the fixture's current settings and hooks up the two recorders,
    // errors and liveTexts. Values such as finalWait are copied into the options here, so changing
    // them later has no effect until the next make(). The base address and the token are read
    // through callbacks and may change between runs.
    RecordingSessionController& make(FieldRedictationOptions redictation = {},
                                     std::function<QString()> base = {})
    {
        RecordingSessionControllerOptions options;
        // An empty std::function counts as false, so leaving out the argument selects the loopback
        // backend's own address.
        options.webSocketBase = base ? base : [this] { return backend.wsBase().toString(); };
        options.tokenSource = [this] { return tokenTask(token); };
        options.finalTranscriptWait = finalWait;
        options.loadElapsedSeconds = nothingStored;
        // Shortens the settle time unless the test chose one. The choice is recognised only by
        // comparing with the default, so passing the default value explicitly gives 50 ms as well.
        if (redictation.initSettle == FieldRedictationOptions{}.initSettle)
            redictation.initSettle = 50ms;
        // These two are set after the caller's options and override them: the clock must be fixed
        // for the request id, and the connector must be the fixture's, which outlives the
        // controller.
        redictation.nowMicros = [] { return kNow; };
        redictation.connector = &connector;
        options.redictation = redictation;
        controller = std::make_unique<RecordingSessionController>(&form, &protection, &voice, nullptr,
                                                                  nullptr, options);
        controller->setErrorCallback([this](const QString& message) { errors.append(message); });
        // The controller is the context object, so the connection ends with it. The value is also
        // emptied at the end of a run; only present texts are appended, so liveTexts keeps the
        // texts of a run after the live value is gone.
        QObject::connect(controller->liveRedictationText(), &LiveRedictationText::changed, controller.get(),
                         [this] {
                             if (const auto& text = controller->liveRedictationText()->value())
                                 liveTexts.append(*text);
                         });
        return *controller;
    }

    // Dereferences the controller, so make() must have run first. After a reset and a new make()
    // this is a different object; don't keep the reference across that.
    FieldRedictation& redictation() { return *controller->redictation(); }

    // Speaks `frames` of the tone in 100 ms blocks and waits until the backend has all of it.
    void speak(qint64 frames)
    {
        WavFileAudioInput* microphone = microphones.last();
        ASSERT_NE(microphone, nullptr) << logs.lines().join(QLatin1Char('\n')).toStdString();
        // Connections count from 1, so the count is also the number of the latest one. Taking its
        // size beforehand lets speak() be called more than once within a run.
        const qint64 before = fake.connection(fake.connectionCount()).audio.size();
        // Counts what was really stepped, not what was asked for, since the loop only moves in
        // whole blocks of 4800 frames: 5000 frames would step two blocks, 9600 frames.
        qint64 spoken = 0;
        for (qint64 done = 0; done < frames; done += kRate / 10) {
            microphone->step(kRate / 10);
            spoken += kRate / 10;
            // Lets the event loop carry each block onward before the next one, as with a live
            // microphone, rather than handing over the whole tone at once.
            test::spinFor(1ms);
        }
        // Feeds spokenAudio(), which converts the same stretch of the tone for comparison.
        stepped += spoken;
        // The backend receives 16 kHz mono with two bytes a sample. For one second, 48000 frames
        // become 16000 samples and 32000 bytes; for a fifth of a second, 9600 frames become 6400
        // bytes.
        const qint64 expected = before + (spoken * 16000 / kRate) * 2;
        // Four bytes, or two samples, are allowed to be missing, since a rate converter may still
        // hold back the last samples until more input or its end arrives.
        ASSERT_TRUE(waitUntil([&] {
            return fake.connection(fake.connectionCount()).audio.size() >= expected - 4;
        })) << fake.connection(fake.connectionCount()).audio.size()
            << " of " << expected;
    }

    // What the backend should have received, computed by converting the tone from its beginning in
    // one go. The stepped count is never reset between runs, so the result fits one connection's
    // audio only in a test that spoke during a single run.
    QByteArray spokenAudio() const
    {
        auto converter = PcmStreamConverter::create(format, 16000, 1);
        // A converter that can't be created gives an empty array, which then fails the size
        // comparison in the test.
        return converter ? converter->convert(microphones.audio().data.left(stepped * format.bytesPerFrame()))
                         : QByteArray();
    }

    // Two things must hold: the controller has let go of its microphone, and the last input made
    // has stopped running. It is also true when no input was ever made, which the failed connects
    // rely on.
    bool microphoneFreed() const
    {
        return !controller->microphone() && (!microphones.last() || !microphones.last()->isRunning());
    }

    // The state alone isn't enough: a leftover target, patient or content would tie the next run
    // to the old section. fieldCorrectionSucceeded is left out on purpose, as it still tells the
    // outcome after the run is over.
    bool isIdle() const
    {
        const RecordingStateData& state = controller->state();
        return state.state == RecordingState::idle && !state.targetFieldName && !state.fieldPatientId &&
               !state.fieldCurrentContent;
    }

    // The microphone's rate is three times the 16 kHz sent to the backend, so the byte counts in
    // the tests come out whole.
    static constexpr int kRate = 48000;
    // Members are initialised in the order they are declared and destroyed in reverse. The tone
    // needs this format, the fake correction needs the backend, and the form needs the three
    // objects it points to, so each is declared after what it uses.
    const PcmFormat format{kRate, 2, PcmSampleFormat::Int16};
    FakeBackend backend;
    FakeFieldCorrection fake{backend};
    WebSocketConnector connector;
    channels::ChannelBridge bridge;
    test::InputScript microphones{test::tone(format, 30 * kRate, 440.0, 0.4)};
    std::unique_ptr<AudiotapMacOsPlugin> plugin;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // The 10 s delays are far longer than the runs, so the saving of the form stays out of the way
    // and the tests look at the form's state in memory.
    PatientFormNotifier form{
        &protection, &icd, &voice,
        PatientFormNotifierOptions{.saveDebounce = 10s, .maxSaveWait = 10s, .updateRow = &writeNothing}};
    std::unique_ptr<RecordingSessionController> controller;
    std::optional<QString> token = QStringLiteral("field-token");
    // How long a consultation waits for its last transcript. The short value lets consultations
    // end quickly; the test of a hanging one raises it before it calls make().
    std::chrono::milliseconds finalWait{100};
    QStringList errors;
    QStringList liveTexts;
    qint64 stepped = 0;
    LogCapture logs;
};

// Adds nothing to the harness and only gives the tests without widgets a suite name of their own.
class FieldRedictationIntegrationTest : public FieldRedictationHarness {};

// Follows one good run from start to close. The first half checks the state and the record as the
// doctor sees them, the second half checks the bytes and frames that the backend recorded.
TEST_F(FieldRedictationIntegrationTest, TheBackendGetsInitAudioAndStopAndItsAnswerReplacesAndLocksTheSection)
{
    const QString corrected = QStringLiteral("Trommelfell beidseits reizlos, kein Erguss.");
    fake.setScript(FakeFieldCorrection::answering(corrected));
    make();
    const auto started = await(redictation().start(QStringLiteral("findings"),
                                                   QStringLiteral("Trommelfell alt"), QStringLiteral("42")));
    ASSERT_TRUE(started.has_value()) << started.error().toStdString();
    EXPECT_TRUE(*started);
    EXPECT_EQ(controller->state().state, RecordingState::recording);
    EXPECT_EQ(controller->state().targetFieldName, QStringLiteral("findings"));
    EXPECT_EQ(controller->state().fieldPatientId, QStringLiteral("42"));
    EXPECT_FALSE(controller->state().fieldCorrectionSucceeded);
    speak(kRate);  // one second: 32000 bytes, four live transcripts
    // speak() returns when the audio has arrived at the backend, but the transcripts still have to
    // travel back, so they need a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return liveTexts.size() >= 4; })) << liveTexts.join('|').toStdString();
    EXPECT_EQ(liveTexts.value(0), QStringLiteral("Trommelfell"));
    EXPECT_EQ(controller->liveRedictationText()->value(),
              QStringLiteral("Trommelfell beidseits reizlos, kein"));

    await(redictation().stop());
    // Awaiting stop() doesn't wait for the answer. The run stays in processing until the corrected
    // text arrives, and only then turns idle.
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, corrected);
    EXPECT_TRUE(protection.isLocked(QStringLiteral("findings"))) << "a spoken correction locks its section";
    EXPECT_TRUE(controller->state().fieldCorrectionSucceeded);
    EXPECT_FALSE(controller->liveRedictationText()->value().has_value());
    EXPECT_TRUE(microphoneFreed());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();

    // What crossed the wire: the bearer token, init with the run's id, the audio, the stop, a clean close.
    ASSERT_EQ(fake.connectionCount(), 1);
    // The close code and reason are filled in when the close arrives, which can be after the
    // controller is idle. The connection is copied only once it is closed, so the copy is
    // complete.
    ASSERT_TRUE(waitUntil([&] { return !fake.connection(1).open; }));
    const CorrectionConnection wire = fake.connection(1);
    EXPECT_EQ(wire.target, QByteArray("/correct-field/42"));
    EXPECT_EQ(wire.header("Authorization"), QByteArray("Bearer field-token"));
    ASSERT_TRUE(wire.init.has_value());
    const QString requestId = QString::number(kNow) + QStringLiteral("-42-findings");
    // Compares the whole object, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(*wire.init, (QJsonObject{{"type", "init"},
                                       {"request_id", requestId},
                                       {"field_name", "findings"},
                                       {"current_text", "Trommelfell alt"}}));
    EXPECT_EQ(objectOf(wire.texts().first()).value("type"), QStringLiteral("init")) << "init comes first";
    // The same converter settings as on the wire, over the 48000 stepped frames. After the
    // tolerance in speak(), this comparison is exact: every byte has to be there by the time the
    // stop was sent.
    const QByteArray expected = spokenAudio();
    EXPECT_EQ(wire.audio.size(), expected.size());
    EXPECT_TRUE(wire.audio == expected) << "audio lost, reordered or altered";
    ASSERT_TRUE(wire.stopped.has_value());
    EXPECT_EQ(*wire.stopped, (QJsonObject{{"type", "recording_stopped"}, {"request_id", requestId}}));
    // The index counts all frames, text and binary alike, so being the last one means that neither
    // audio nor another message followed the stop.
    EXPECT_EQ(wire.stoppedFrameIndex, wire.frames.size() - 1) << "nothing after the stop";
    EXPECT_EQ(wire.audioFramesAfterStop, 0);
    EXPECT_EQ(wire.clientCloseCode, 1000);
    EXPECT_EQ(wire.clientCloseReason, QStringLiteral("Field recording complete"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[FIELD_RECORDING] Successfully updated field: findings")));
    // The token travels in a header and must not leak into a log line, whatever the run logs on
    // its way.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("field-token"))) << line.toStdString();
}

// Frames that are stale, malformed or of no use never change the record; the ones the run waits for
// after them still count, and without one the time limit ends the run.
TEST_F(FieldRedictationIntegrationTest, StaleAndMalformedFramesChangeNothing)
{
    struct Case {
        const char* name;
        QByteArray frame;  // sent after the stop; {id} is the run's request id
        const char* logged;
        bool written;  // the frame itself is a valid answer
    };
    // The request id is compared as a whole: "1-42-findings" has the right patient and section but
    // another clock value. An absent request_id or an empty field_name is no contradiction and is
    // accepted, while a field_name of another section is not.
    const Case cases[] = {
        {"not JSON", "garbage{", "[FIELD_RECORDING] Error handling message: ", false},
        {"a list", "[1,2]", "[FIELD_RECORDING] Error handling message: ", false},
        {"unknown kind", R"({"status":"thinking","request_id":"{id}"})",
         "[FIELD_RECORDING] Received message: thinking", false},
        {"other request id", R"({"status":"success","request_id":"1-42-findings","corrected_text":"falsch"})",
         "[FIELD_RECORDING] Ignoring message with mismatched request_id: 1-42-findings", false},
        {"other patient's run",
         R"({"status":"success","request_id":"{now}-43-findings","corrected_text":"falsch"})",
         "Ignoring message with mismatched request_id", false},
        {"other field",
         R"({"status":"success","request_id":"{id}","field_name":"history","corrected_text":"falsch"})",
         "[FIELD_RECORDING] Ignoring success for unexpected field: history (expected findings)", false},
        {"no corrected_text", R"({"status":"success","request_id":"{id}","field_name":"findings"})",
         "[FIELD_RECORDING] Success without corrected_text, ignoring", false},
        {"corrected_text not text", R"({"status":"success","request_id":"{id}","corrected_text":12})",
         "[FIELD_RECORDING] Success without corrected_text, ignoring", false},
        {"empty field_name",
         R"({"status":"success","request_id":"{id}","field_name":"","corrected_text":"neu"})",
         "[FIELD_RECORDING] Successfully updated field: findings", true},
        {"no request_id", R"({"status":"success","corrected_text":"neu"})",
         "[FIELD_RECORDING] Successfully updated field: findings", true},
    };
    // Eight of the ten cases run into this limit, so it sets how long the test takes. It has to
    // stay well below the 5 s allowed for turning idle.
    make({.processingTimeout = 1500ms});
    const QString requestId = QString::number(kNow) + QStringLiteral("-42-findings");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.setSection(QStringLiteral("findings"), QStringLiteral("Trommelfell alt"),
                        FieldUpdateSource::system);
        // A written answer locks its section, and the rejected cases check that no lock exists.
        // Clearing it keeps a case independent of the ones before it.
        protection.unlock(QStringLiteral("findings"));
        errors.clear();
        logs.clear();
        QByteArray frame = c.frame;
        // Works on a copy, so the table stays unchanged. With the fixed clock, "{now}-43-findings"
        // becomes "1767225600123456-43-findings", which differs from the run's own id in the
        // patient alone.
        frame.replace("{id}", requestId.toUtf8()).replace("{now}", QByteArray::number(kNow));
        fake.setScript({CorrectionStep::acknowledge(), CorrectionStep::sendRaw(Trigger::stopped, frame)});
        // The connections of all cases add up in one fake, so this run's connection is number
        // before + 1.
        const int before = fake.connectionCount();
        const auto started = await(redictation().start(
            QStringLiteral("findings"), QStringLiteral("Trommelfell alt"), QStringLiteral("42")));
        ASSERT_TRUE(started.has_value() && *started) << why(started, logs);
        speak(kRate / 5);
        await(redictation().stop());
        ASSERT_TRUE(waitUntil([&] { return isIdle(); }, 5s));
        EXPECT_TRUE(logs.contains(QString::fromUtf8(c.logged))) << logs.lines().join('\n').toStdString();
        if (c.written) {
            EXPECT_EQ(form.state().findings, QStringLiteral("neu"));
            EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
        } else {
            EXPECT_EQ(form.state().findings, QStringLiteral("Trommelfell alt"));
            EXPECT_FALSE(protection.isLocked(QStringLiteral("findings")));
            // Exactly one error, the time limit: the odd frame itself isn't reported to the
            // doctor, only logged.
            EXPECT_EQ(errors, QStringList{QString::fromLatin1(FieldRedictation::kTimeout)});
            EXPECT_FALSE(controller->state().fieldCorrectionSucceeded);
        }
        EXPECT_TRUE(microphoneFreed());
        ASSERT_EQ(fake.connectionCount(), before + 1);
        ASSERT_TRUE(waitUntil([&] { return !fake.connection(before + 1).open; }));
        // The client closes with the normal code in both outcomes, after an answer and after the
        // time limit.
        EXPECT_EQ(fake.connection(before + 1).clientCloseCode, 1000);
    }
}

// Every way the connection cannot be had: the run ends idle, nothing was recorded, and the code says which.
TEST_F(FieldRedictationIntegrationTest, AFailedConnectEndsIdleWithTheCodeOfItsKind)
{
    fakes::RawListener forbidding({.mode = fakes::RawListenerMode::refuseUpgrade});
    ASSERT_TRUE(forbidding.listen());
    // Builds a listener that sends a complete HTTP refusal and hangs up. For 401 the bytes are the
    // status line, a zero Content-Length, "Connection: close" and the blank line that ends the
    // headers, so the client sees a real status rather than a broken stream.
    const auto answering = [](const QByteArray& head) {
        return fakes::RawListenerOptions{.mode = fakes::RawListenerMode::trickle,
                                         .trickleInterval = 1ms,
                                         .response =
                                             head + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                         .closeAfterResponse = true};
    };
    fakes::RawListener unauthorised(answering("HTTP/1.1 401 Unauthorized"));
    ASSERT_TRUE(unauthorised.listen());
    fakes::RawListener broken(answering("HTTP/1.1 502 Bad Gateway"));
    ASSERT_TRUE(broken.listen());
    fakes::RawListener hangingUp({.mode = fakes::RawListenerMode::closeImmediately});
    ASSERT_TRUE(hangingUp.listen());
    const quint16 closed = fakes::closedPort();
    // The code is a QString because it is compared with the error of the start. An empty token
    // means that no one is signed in, which differs from a token the backend turns down.
    struct Case {
        const char* name;
        QString base;
        std::optional<QString> token;
        QString code;
    };
    const QString ok = QStringLiteral("field-token");
    const Case cases[] = {
        {"no token", backend.wsBase().toString(), std::nullopt, FieldRedictation::kNoToken},
        {"403", forbidding.url("ws").toString(), ok, FieldRedictation::kAuthFailed},
        {"401", unauthorised.url("ws").toString(), ok, FieldRedictation::kAuthFailed},
        {"502", broken.url("ws").toString(), ok, FieldRedictation::kConnectionFailed},
        {"hung up", hangingUp.url("ws").toString(), ok, FieldRedictation::kConnectionFailed},
        {"refused port", QStringLiteral("ws://127.0.0.1:%1").arg(closed), ok,
         FieldRedictation::kNoConnection},
        // Accepted, then closed with 1008 by the backend while the start waits.
        {"wrong token", backend.wsBase().toString(), QStringLiteral("stolen"), FieldRedictation::kAuthFailed},
    };
    QString base;
    // One controller serves all cases. The lambda reads base anew when a run asks for the address,
    // so assigning base and token in the loop is enough to redirect the next run. It also shows
    // that a failed run leaves the controller fit for another.
    make({}, [&base] { return base; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base = c.base;
        token = c.token;
        // The script keeps each input it has made, so an unchanged count proves that the run never
        // got as far as opening a microphone.
        const int made = int(microphones.made.size());
        const auto started = await(
            redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42")));
        // A failed connect comes back as the start's error and not through the error callback, so
        // that it isn't shown twice; the checks below hold it to both.
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.code);
        EXPECT_TRUE(isIdle());
        EXPECT_EQ(controller->fieldChannel(), nullptr);
        EXPECT_FALSE(redictation().activeRequestId().has_value());
        EXPECT_TRUE(microphoneFreed());
        EXPECT_EQ(int(microphones.made.size()), made) << "no microphone for a run without a connection";
        EXPECT_TRUE(errors.isEmpty()) << "the start's caller tells it: " << errors.join('|').toStdString();
        EXPECT_EQ(form.state().findings, QStringLiteral("Trommelfell alt"));
    }
    // The raw listeners don't belong to the fake, so connection 1 comes from a case with the
    // backend's own address. The 1008 shows that the upgrade had been accepted and the server
    // closed afterwards, unlike the HTTP refusals.
    EXPECT_EQ(fake.connection(1).serverCloseCode, 1008);
    // Makes sure that the 403 case really reached its listener and didn't fail earlier with the
    // same code.
    EXPECT_GE(forbidding.connectionCount(), 1);
}

TEST_F(FieldRedictationIntegrationTest, AStopWhileConnectingIsCarriedOutOnceRecordingBegins)
{
    fake.setScript({CorrectionStep::acknowledge(), CorrectionStep::success(QStringLiteral("kurz"))});
    make({.initSettle = 50ms});
    // A QCoro task starts running when it is called and not when it is awaited. Holding it lets
    // the test act in the middle of the start; the state is already connecting at the next line.
    auto start = redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42"));
    ASSERT_EQ(controller->state().state, RecordingState::connecting);
    // The swipe is let go before the socket is even open.
    await(redictation().stop(QStringLiteral("findings")));
    // The stop is only remembered at this point. Ending the run here would lose the section's run
    // before it began, so the state has to stay as it was.
    EXPECT_EQ(controller->state().state, RecordingState::connecting);
    // A task can only be moved. The start still reports true although the stop was waiting: the
    // run did begin, and is then ended in the regular way.
    const auto started = await(std::move(start));
    ASSERT_TRUE(started.has_value() && *started) << why(started, logs);
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, QStringLiteral("kurz"));
    EXPECT_TRUE(microphoneFreed()) << "the microphone stays on after a stop while connecting";
    // The remembered stop also has to reach the backend, because the backend answers a run only
    // after it.
    EXPECT_TRUE(fake.connection(1).stopped.has_value());
}

// The backend's acknowledgement makes the run "recording" before its microphone runs; a stop then
// waits for the microphone as well.
TEST_F(FieldRedictationIntegrationTest, AStopBetweenTheAcknowledgementAndTheMicrophoneWaitsForIt)
{
    fake.setScript({CorrectionStep::acknowledge(), CorrectionStep::success(QStringLiteral("kurz"))});
    // The long settle time widens the gap between the acknowledgement and the microphone, so that
    // the stop below falls into it reliably.
    make({.initSettle = 1s});
    auto start = redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42"));
    // Recording is reached through the acknowledgement alone, while the start is still pending and
    // no microphone runs yet.
    ASSERT_TRUE(waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    await(redictation().stop(QStringLiteral("findings")));
    const auto started = await(std::move(start));
    ASSERT_TRUE(started.has_value() && *started) << why(started, logs);
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, QStringLiteral("kurz"));
    // Waited for rather than checked at once, since the idle state may come shortly before the
    // input has actually stopped.
    EXPECT_TRUE(waitUntil([&] { return microphoneFreed(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// The server acknowledges and then never answers. The time limit must end the run from both ways
// into processing: the doctor's stop, and the server's own message while the microphone is still
// on.
TEST_F(FieldRedictationIntegrationTest, ASilentServerEndsTheRunAtTheTimeLimitInEveryProcessingState)
{
    make({.processingTimeout = 2s});
    // After the stop, and after the server's own "processing" while the doctor still speaks.
    const QList<QList<CorrectionStep>> scripts = {
        {CorrectionStep::acknowledge()},
        {CorrectionStep::acknowledge(), CorrectionStep::processing(Trigger::audioBytes, 6400)},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.size());
        errors.clear();
        fake.setScript(script);
        const auto started = await(
            redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42")));
        ASSERT_TRUE(started.has_value() && *started) << why(started, logs);
        // Steps the microphone directly in one block and waits for the full 6400 bytes. The
        // tolerance in speak() could return up to four bytes too early, before the script's
        // trigger is reached.
        microphones.last()->step(kRate / 5);
        stepped += kRate / 5;
        ASSERT_TRUE(waitUntil([&] { return fake.connection(fake.connectionCount()).audio.size() >= 6400; }));
        // Only the script with two steps sends processing by itself. Its timer must run already
        // and the microphone must still be held, since the doctor hasn't let go.
        if (script.size() == 2) {
            ASSERT_TRUE(waitUntil([&] { return controller->state().state == RecordingState::processing; }));
            EXPECT_TRUE(redictation().isProcessingTimerActive());
            EXPECT_NE(controller->microphone(), nullptr);
        }
        // Letting go still frees the microphone, whatever the server said.
        await(redictation().stop());
        // Right after the stop, with no further wait: the microphone is given up before the answer
        // or the time limit, and only the state stays in processing.
        EXPECT_EQ(controller->microphone(), nullptr);
        EXPECT_EQ(controller->state().state, RecordingState::processing);
        ASSERT_TRUE(waitUntil([&] { return isIdle(); }, 5s));
        EXPECT_EQ(errors, QStringList{QString::fromLatin1(FieldRedictation::kTimeout)});
        EXPECT_TRUE(microphoneFreed());
        EXPECT_EQ(form.state().findings, QStringLiteral("Trommelfell alt"));
        ASSERT_TRUE(waitUntil([&] { return !fake.connection(fake.connectionCount()).open; }));
        EXPECT_EQ(fake.connection(fake.connectionCount()).clientCloseCode, 1000);
    }
}

// Consultation and re-dictation share one controller and one microphone channel, so the first has
// to be over before the second begins. The test goes through a consultation that ends in time, a
// release during that ending, and a consultation that doesn't end within the wait.
TEST_F(FieldRedictationIntegrationTest, AConsultationThatRunsEndsBeforeTheRunAndOneThatHangsRefusesIt)
{
    fakes::FakeSpeechBackend speech(backend);
    speech.setScript({fakes::SpeechStep::text(fakes::SpeechStep::Trigger::recordingStopped,
                                              R"({"status":"transcription_complete"})")});
    fake.setScript(FakeFieldCorrection::answering(QStringLiteral("neu")));
    // Much longer than the 100 ms of finalWait, so the consultation is sure to end within it,
    // whether by its answer or by its own limit.
    make({.consultationEndWait = 3s});
    await(controller->startRecording(QStringLiteral("42")));
    ASSERT_EQ(controller->state().state, RecordingState::recording) << errors.join('|').toStdString();
    const auto started =
        await(redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42")));
    ASSERT_TRUE(started.has_value() && *started) << why(started, logs);
    EXPECT_TRUE(
        logs.contains(QStringLiteral("[FIELD_RECORDING] Stopping main recording before field recording")));
    EXPECT_TRUE(speech.connection(1).recordingStopped);
    // The consultation's cleanup is over: the new run keeps its socket and its microphone.
    test::spinFor(150ms);
    // The 150 ms spent before this are longer than the 100 ms of finalWait, so a late timer or
    // cleanup of the consultation would have struck by now and taken the new run's socket or
    // microphone.
    EXPECT_EQ(controller->state().state, RecordingState::recording);
    ASSERT_NE(controller->fieldChannel(), nullptr);
    EXPECT_TRUE(fake.connection(1).open);
    EXPECT_TRUE(microphones.last()->isRunning());
    await(redictation().stop());
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, QStringLiteral("neu"));

    // Let go while the consultation still ends: the run stops as soon as it records.
    fake.setScript(FakeFieldCorrection::answering(QStringLiteral("schnell")));
    await(controller->startRecording(QStringLiteral("42")));
    ASSERT_EQ(controller->state().state, RecordingState::recording);
    // Not awaited, so that the stop on the next line arrives while the start is still ending the
    // consultation and has no socket yet.
    auto quick = redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42"));
    await(redictation().stop(QStringLiteral("findings")));
    const auto quickStarted = await(std::move(quick));
    ASSERT_TRUE(quickStarted.has_value() && *quickStarted) << why(quickStarted, logs);
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, QStringLiteral("schnell"));
    EXPECT_TRUE(waitUntil([&] { return microphoneFreed(); }));

    // A consultation whose end never comes: the run is refused and no socket opens.
    speech.setScript({});
    // make() builds the new controller before the assignment destroys the old one. Resetting first
    // keeps two controllers from sharing the form, the connector and the recorder channel.
    controller.reset();
    // Turns the earlier proportions around: the consultation may wait 10 s for a transcript that
    // the empty script never sends, while the run below gives it only 100 ms.
    finalWait = 10s;
    make({.consultationEndWait = 100ms});
    await(controller->startRecording(QStringLiteral("42")));
    ASSERT_EQ(controller->state().state, RecordingState::recording);
    const int before = fake.connectionCount();
    const auto refused =
        await(redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), QString::fromLatin1(FieldRedictation::kStartFailed));
    // The refusal comes before any connection, so the backend must not have seen a new one.
    EXPECT_EQ(fake.connectionCount(), before);
    EXPECT_FALSE(controller->state().targetFieldName.has_value());
}

// The acknowledged run loses its socket while the doctor speaks. Since the start has already
// returned, the loss is told through the error callback, once, and the old text stays.
TEST_F(FieldRedictationIntegrationTest, AnEndWithoutAnAnswerIsToldAndAPolicyCloseAsAnAuthFailure)
{
    make();
    // A close with the normal code 1000 is a failure too, because it came without an answer. Only
    // 1008, the policy code, is told as a sign-in problem.
    const std::pair<int, QString> closes[] = {{1000, FieldRedictation::kConnectionFailed},
                                              {1011, FieldRedictation::kConnectionFailed},
                                              {1008, FieldRedictation::kAuthFailed}};
    for (const auto& [code, expected] : closes) {
        SCOPED_TRACE(code);
        errors.clear();
        fake.setScript({CorrectionStep::acknowledge(),
                        CorrectionStep::closeWith(Trigger::audioBytes, code, QStringLiteral("bye"), 3200)});
        const auto started = await(
            redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42")));
        ASSERT_TRUE(started.has_value() && *started) << why(started, logs);
        // Sends 6400 bytes at most, past the 3200 at which the server closes. speak() can't be
        // used here: it would wait for all of the audio on a connection that ends half way.
        microphones.last()->step(kRate / 5);
        ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
        EXPECT_EQ(errors, QStringList{expected});
        EXPECT_TRUE(microphoneFreed());
        EXPECT_EQ(form.state().findings, QStringLiteral("Trommelfell alt"));
    }
    // Dropped without a close: told once as well.
    errors.clear();
    fake.setScript(
        {CorrectionStep::acknowledge(), CorrectionStep::abortConnection(Trigger::audioBytes, 3200)});
    ASSERT_TRUE(
        *await(redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42"))));
    microphones.last()->step(kRate / 5);
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(errors, QStringList{QString::fromLatin1(FieldRedictation::kConnectionFailed)});
}

// The run keeps the patient it was started for. When its answer arrives the form shows someone
// else, so the text must be dropped rather than written into the wrong record.
TEST_F(FieldRedictationIntegrationTest, ASuccessIsWrittenOnlyIntoTheRunsPatient)
{
    fake.setScript(FakeFieldCorrection::answering(QStringLiteral("für 42")));
    make();
    ASSERT_TRUE(
        *await(redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42"))));
    speak(kRate / 5);
    // The doctor opened another patient meanwhile.
    form.setPatientId(QStringLiteral("43"));
    form.setSection(QStringLiteral("findings"), QStringLiteral("von 43"), FieldUpdateSource::system);
    await(redictation().stop());
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    // The section has the same name in both records, so only the comparison of the patient can
    // keep this text from being replaced.
    EXPECT_EQ(form.state().findings, QStringLiteral("von 43"));
    EXPECT_FALSE(protection.isLocked(QStringLiteral("findings")));
    // The answer itself was a success, but nothing was written, and so the run must not be shown
    // as one that succeeded.
    EXPECT_FALSE(controller->state().fieldCorrectionSucceeded);
    EXPECT_TRUE(microphoneFreed());
}

// The controller's stop and completion for consultations act on the same state as a run. Unforced
// they must pass a run by, while a forced stop has to end it without waiting for an answer.
TEST_F(FieldRedictationIntegrationTest, TheConsultationsStopAndCompletionLeaveARunAloneAndAForcedStopEndsIt)
{
    fake.setScript(FakeFieldCorrection::answering(QStringLiteral("neu")));
    make();
    ASSERT_TRUE(
        *await(redictation().start(QStringLiteral("findings"), QStringLiteral("alt"), QStringLiteral("42"))));
    // The record button's stop and a late completion of an earlier consultation.
    await(controller->stopRecording(false));
    // Even the current stamp doesn't make this count: a completion with a valid stamp would pass a
    // check for staleness, so the run has to be recognised as such.
    controller->setIdle(controller->currentStamp());
    EXPECT_EQ(controller->state().state, RecordingState::recording);
    EXPECT_EQ(controller->state().targetFieldName, QStringLiteral("findings"));
    speak(kRate / 5);
    await(redictation().stop());
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, QStringLiteral("neu")) << "the answer was dropped";

    // A forced stop (a patient switch, leaving the page) ends the run at once.
    fake.setScript({CorrectionStep::acknowledge()});
    ASSERT_TRUE(
        *await(redictation().start(QStringLiteral("findings"), QStringLiteral("x"), QStringLiteral("42"))));
    await(controller->stopRecording(true));
    // Checked without a wait. The script only acknowledges, so no answer could have ended the run;
    // it was the forced stop.
    EXPECT_TRUE(isIdle());
    EXPECT_TRUE(waitUntil([&] { return microphoneFreed(); }));
    ASSERT_TRUE(waitUntil([&] { return !fake.connection(fake.connectionCount()).open; }));
    EXPECT_EQ(fake.connection(fake.connectionCount()).clientCloseCode, 1000);
    // A second start while one runs is refused.
    ASSERT_TRUE(
        *await(redictation().start(QStringLiteral("findings"), QStringLiteral("x"), QStringLiteral("42"))));
    const auto second =
        await(redictation().start(QStringLiteral("history"), QStringLiteral("y"), QStringLiteral("42")));
    ASSERT_TRUE(second.has_value());
    // A refusal is a value of false and not an error, so a caller can tell a run that is already
    // active from a connection that failed.
    EXPECT_FALSE(*second);
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[FIELD_RECORDING] Rejected: field recording already active for findings")));
    // Unlike the forced stop this isn't awaited: the state has to be idle as soon as the call
    // returns, even if the input is released a little later.
    controller->forceResetFieldRecording();
    EXPECT_TRUE(isIdle());
    EXPECT_TRUE(waitUntil([&] { return microphoneFreed(); }));
}

TEST(FieldRedictationTest, TheAddressAndTheFailureCodes)
{
    // The trailing slash of the base isn't doubled, and the id is encoded as one path segment: the
    // slash in "a/b c" becomes %2F and the space %20, so an id can't add a level to the path.
    EXPECT_EQ(FieldRedictation::correctionUrl(QStringLiteral("ws://127.0.0.1:8000/"), QStringLiteral("a/b c"))
                  .toString(QUrl::FullyEncoded),
              QStringLiteral("ws://127.0.0.1:8000/correct-field/a%2Fb%20c"));
    // A path in the base is kept, so "/v1" stays in front of the endpoint.
    EXPECT_EQ(FieldRedictation::correctionUrl(QStringLiteral("wss://api.example/v1"), QStringLiteral("42"))
                  .toString(),
              QStringLiteral("wss://api.example/v1/correct-field/42"));
    struct Case {
        WebSocketFailure failure;
        const char* code;
    };
    // The decision rests on the status and the error name, never on the message: a refused upgrade
    // whose text mentions 403 but carries no status remains a plain connection failure. Of the
    // socket errors only a refused connection and an unknown host count as having no connection.
    const Case cases[] = {
        {{.kind = WebSocketFailureKind::upgradeRefused, .httpStatus = 403}, FieldRedictation::kAuthFailed},
        {{.kind = WebSocketFailureKind::upgradeRefused, .httpStatus = 401}, FieldRedictation::kAuthFailed},
        {{.kind = WebSocketFailureKind::upgradeRefused, .message = "403 in the text only"},
         FieldRedictation::kConnectionFailed},
        {{.kind = WebSocketFailureKind::upgradeRefused, .httpStatus = 404},
         FieldRedictation::kConnectionFailed},
        {{.kind = WebSocketFailureKind::socket, .errorName = "ConnectionRefusedError"},
         FieldRedictation::kNoConnection},
        {{.kind = WebSocketFailureKind::socket, .errorName = "HostNotFoundError"},
         FieldRedictation::kNoConnection},
        {{.kind = WebSocketFailureKind::socket, .errorName = "NetworkError"},
         FieldRedictation::kConnectionFailed},
        {{.kind = WebSocketFailureKind::timeout}, FieldRedictation::kConnectionFailed},
        {{.kind = WebSocketFailureKind::tls}, FieldRedictation::kConnectionFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FieldRedictation::connectFailureCode(c.failure), QString::fromLatin1(c.code))
            << nuvra::toString(c.failure).toStdString();
}

// The card: a drag held while speaking, the live text in place of the section, the answer on release.
class FieldRedictationUiTest : public FieldRedictationHarness {};

// Drives the same run through mouse events on the card. The two connections below stand in for the
// page that normally passes the form's text and the controller's state on to the card.
TEST_F(FieldRedictationUiTest, ADragHeldWhileSpeakingReplacesAndLocksTheSection)
{
    const QString corrected = QStringLiteral("Trommelfell beidseits reizlos, kein Erguss.");
    fake.setScript(FakeFieldCorrection::answering(corrected));
    make();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // The layout hands the card to the window, which deletes it at the end of the test. The window
    // is local, so the card is gone before the fixture takes down the form and the controller it
    // points to.
    auto* card = new SectionCard(
        QStringLiteral("findings"), QStringLiteral("Befund"), form.state().findings,
        [this](const QString& text) {
            form.setSection(QStringLiteral("findings"), text, FieldUpdateSource::doctorTyping);
        },
        &form);
    column->addWidget(card);
    window.resize(600, 300);
    window.show();
    QObject::connect(&form, &PatientFormNotifier::changed, card,
                     [this, card] { card->setSectionText(form.state().findings); });
    // The card is the context of the connection, so no state change reaches it after it has been
    // deleted.
    QObject::connect(controller.get(), &RecordingSessionController::changed, card,
                     [this, card] { card->setRecordingState(controller->state()); });
    QString patient = QStringLiteral("42");
    // The patient is asked for through the callback, so clearing the local string later is enough
    // to give the card no patient.
    card->setRedictation(controller.get(), [&patient] { return patient; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const int y = card->height() / 2;
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(4, y));
    // Built by hand to describe a drag: no button changes with this event, but the left one is
    // held. It moves half the card's width from where the press began, and the same event is sent
    // again later as a further move.
    QMouseEvent move(QEvent::MouseMove, QPointF(4 + card->width() / 2, y),
                     card->mapToGlobal(QPointF(4 + card->width() / 2, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(card, &move);
    EXPECT_TRUE(card->isDictating());
    // Recording once the backend acknowledged; speaking once the microphone runs.
    ASSERT_TRUE(waitUntil([&] {
        // The acknowledgement can set the state before the microphone runs, so all three are
        // awaited. Otherwise speak() could step an input that isn't there or isn't running.
        return controller->state().state == RecordingState::recording && microphones.last() &&
               microphones.last()->isRunning();
    })) << errors.join('|').toStdString();
    // Further moves of the held drag start nothing more.
    QApplication::sendEvent(card, &move);
    speak(kRate / 2);
    // Looks only at the beginning, because later transcripts may already have made the live text
    // longer.
    ASSERT_TRUE(waitUntil([&] {
        return card->readView()->plainText().startsWith(QStringLiteral("Trommelfell beidseits"));
    })) << card->readView()->plainText().toStdString();
    EXPECT_EQ(form.state().findings, QStringLiteral("Trommelfell alt")) << "the live text is not the record";

    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(4 + card->width() / 2, y));
    // The card slides back at the release and doesn't wait for the answer, which arrives later.
    EXPECT_EQ(card->swipeProgress(), 0);
    ASSERT_TRUE(waitUntil([&] { return isIdle(); }));
    EXPECT_EQ(form.state().findings, corrected);
    EXPECT_TRUE(protection.isLocked(QStringLiteral("findings")));
    // The text reached the card through the form's change signal, so the card shows the record and
    // no longer the live text.
    EXPECT_EQ(card->text(), corrected);
    EXPECT_FALSE(card->isDictating());
    EXPECT_TRUE(microphoneFreed());
    EXPECT_EQ(fake.connectionCount(), 1) << "one drag, one run";

    // Without a patient on the card nothing starts, and a failed start is not retried while held.
    patient.clear();
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(4, y));
    // Two moves within one press: if the first move's failed start were tried again, the second
    // would do it, and the unchanged connection count below would show it.
    QApplication::sendEvent(card, &move);
    QApplication::sendEvent(card, &move);
    EXPECT_FALSE(card->isDictating());
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(4 + card->width() / 2, y));
    EXPECT_EQ(fake.connectionCount(), 1);
    // The card must stop by itself without a patient. A logged refusal would mean that it had
    // called for a run and been turned away.
    EXPECT_TRUE(logs.count(QStringLiteral("Rejected")) == 0);
}

}  // namespace
