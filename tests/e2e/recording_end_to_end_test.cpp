// A consultation from the host's microphone to the record: a WAV microphone in the host's recorder,
// the recorder channel, the app's container with its recording controller and dispatch, and the
// loopback speech backend with an outage in the middle.

#include "fakes/fake_speech_backend.h"
#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/channels/application_messenger.h"
#include "platform/channels/channel_bridge.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/code_section.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "record/session_protocol.h"
#include "recorder/audiotap_macos_plugin.h"
#include "recorder/audiotap_test_support.h"
#include "recorder/pcm_stream_converter.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/recording_test_support.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "conversation/live_translation_views.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::fakes::FakeBackend;
using nuvra::fakes::FakeSpeechBackend;
using nuvra::fakes::SpeechStep;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

class SignedIn final : public AuthSessionSource {
public:
    std::optional<AuthSession> currentSession() const override
    {
        return AuthSession{QStringLiteral("e2e-access-token"), QStringLiteral("e2e-refresh"), QStringLiteral("user-1"),
                           QDateTime::currentSecsSinceEpoch() + 3600};
    }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override { return refresh(); }

private:
    static QCoro::Task<std::expected<AuthSession, QString>> refresh()
    {
        co_return std::unexpected(QStringLiteral("not needed"));
    }
};

class RecordingEndToEndIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen()) << backend.errorString().toStdString();
        speech.setExpectedToken(QStringLiteral("e2e-access-token"));
        WebSocketCoordinator::resetProcessStateForTesting();
        AppConfig::resetForTesting();
        BackendEndpoints endpoints;
        endpoints.local = backend.httpBase();
        AppConfig::setEndpoints(endpoints);
        AppConfig::setServerModeInMemory(ServerMode::local);
        AuthSessionSource::setInstance(std::make_shared<SignedIn>());
        Preferences::setInstance(preferences);
        WebSocketConnector::setInstance(&connector);
        channels::setApplicationMessenger(&bridge.appMessenger());
        plugin = AudiotapMacOsPlugin::registerWith(&bridge.hostMessenger(), microphones.factory());

        // The container as start-up makes it; only the controller's waits are shortened (1/50).
        container.registerFactory(providers::recordingState, [this](GlobalProviderContainer& c) {
            RecordingSessionControllerOptions options;
            options.socketOptions = test::scaledSocketOptions(clock);
            options.finalTranscriptWait = 30ms;
            return std::make_unique<RecordingSessionController>(
                PatientFormNotifier::of(c), c.read<FieldProtection>(providers::fieldProtection),
                c.read<VoiceModeNotifier>(providers::voiceMode), c.read<SessionPhaseNotifier>(providers::sessionPhase),
                c.read<TranslationNotifier>(providers::translation), options);
        });
    }

    void TearDown() override
    {
        container.dispose();
        plugin.reset();
        channels::setApplicationMessenger(nullptr);
        WebSocketConnector::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
        AppConfig::resetForTesting();
        test::spinFor(20ms);
    }

    // Delivers one second of the microphone in 100 ms blocks and waits until the app relayed it.
    void speakOneSecond(RecordingSessionController& controller)
    {
        WavFileAudioInput* microphone = microphones.last();
        ASSERT_NE(microphone, nullptr);
        for (int block = 0; block < 10; ++block) {
            microphone->step(kRate / 10);
            stepped += kRate / 10;
            test::spinFor(1ms);
        }
        ASSERT_TRUE(waitUntil([&] {
            return controller.state().state == RecordingState::reconnecting ||
                   speech.totalAudioBytes() + (controller.sessionSocket() ? controller.sessionSocket()->bufferedBytes() : 0) >=
                       (stepped * 16000 / kRate) * 2 - 2;
        })) << "backend has " << speech.totalAudioBytes() << " bytes after " << stepped << " frames, buffered "
            << (controller.sessionSocket() ? controller.sessionSocket()->bufferedBytes() : -1) << ", state "
            << toString(controller.state().state).toStdString();
    }

    static constexpr int kRate = 48000;
    const PcmFormat format{kRate, 2, PcmSampleFormat::Int16};
    test::ScaledClock clock{50};
    FakeBackend backend;
    FakeSpeechBackend speech{backend};
    WebSocketConnector connector;
    channels::ChannelBridge bridge;
    test::InputScript microphones{test::tone(format, 30 * kRate, 440.0, 0.4)};
    std::unique_ptr<AudiotapMacOsPlugin> plugin;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    GlobalProviderContainer container;
    qint64 stepped = 0;
    LogCapture logs;
};

TEST_F(RecordingEndToEndIntegrationTest, AConsultationThroughAnOutageEndsInTheRecordWithEveryByteAtTheBackend)
{
    QList<SpeechStep> script = FakeSpeechBackend::germanConsultation();
    // Three seconds in, the connection drops without a close frame.
    script.prepend(SpeechStep::abortConnection(SpeechStep::Trigger::audioBytes, 3 * 32000, 1));
    speech.setScript(script);

    PatientFormNotifier* form = PatientFormNotifier::of(container);
    RecordingSessionController* controller = RecordingSessionController::of(container);
    WebSocketCoordinator* coordinator = WebSocketCoordinator::of(container);
    form->setPatientId(QStringLiteral("42"));
    controller->onPatientChanged(QStringLiteral("42"));
    QStringList errors;
    int saves = 0;
    controller->setMessageSink([coordinator](const QString& text, const SessionStamp& stamp) { coordinator->enqueue(text, stamp); });
    controller->setErrorCallback([&errors](const QString& message) { errors.append(message); });
    controller->setCompletionCallback([&saves] { ++saves; });

    await(controller->startRecording(QStringLiteral("42")));
    ASSERT_EQ(controller->state().state, RecordingState::recording) << errors.join('|').toStdString();
    for (int second = 0; second < 18; ++second) {
        speakOneSecond(*controller);
    }
    ASSERT_TRUE(waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    await(controller->stopRecording());
    ASSERT_TRUE(waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    ASSERT_TRUE(waitUntil([&] { return coordinator->queueSize() == 0 && !coordinator->isDraining(); }));

    // The backend holds every converted byte, in order, across both connections, and the stop last.
    auto converter = PcmStreamConverter::create(format, 16000, 1);
    ASSERT_TRUE(converter.has_value());
    const QByteArray expected = converter->convert(microphones.audio().data.left(stepped * format.bytesPerFrame()));
    ASSERT_GE(speech.connectionCount(), 2);
    EXPECT_EQ(speech.allAudio().size(), expected.size());
    EXPECT_TRUE(speech.allAudio() == expected) << "audio lost or reordered";
    const auto last = speech.connection(speech.connectionCount());
    EXPECT_TRUE(last.recordingStopped);
    EXPECT_EQ(last.frames.last().data, session_protocol::recordingStoppedFrame());
    for (const auto& connection : speech.connections()) {
        EXPECT_EQ(connection.texts().value(0), session_protocol::defaultAudioConfig().toUtf8()) << connection.number;
    }

    // The record holds the consultation's sections.
    const PatientFormData& record = form->state();
    EXPECT_TRUE(record.transcript.startsWith(QStringLiteral("Guten Tag, Frau Berger")));
    EXPECT_TRUE(record.history.contains(QStringLiteral("Halsschmerzen")));
    EXPECT_TRUE(record.findings.contains(QStringLiteral("Rachenring gerötet")));
    EXPECT_EQ(record.diagnosis, QStringLiteral("Akute Tonsillitis"));
    EXPECT_TRUE(record.therapy.contains(QStringLiteral("Ibuprofen")));
    EXPECT_EQ(parseCodeEntries(record.icd).value(0).code, QStringLiteral("J03.9"));
    EXPECT_FALSE(record.customFields.value(QStringLiteral("billing_messages")).toString().isEmpty());
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Reconnected successfully")));
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("e2e-access-token"))) << line.toStdString();
    }
    // Nothing is left at the host or the backend.
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0; }));
}

// A consultation recorded with a translation language: the backend's state and turns reach the
// translation and its chat.
class TranslationEndToEndIntegrationTest : public RecordingEndToEndIntegrationTest {};

TEST_F(TranslationEndToEndIntegrationTest, ARecordingInTurkishFillsTheChatWithBothSpeakers)
{
    speech.setScript(FakeSpeechBackend::germanConsultation());
    PatientFormNotifier* form = PatientFormNotifier::of(container);
    RecordingSessionController* controller = RecordingSessionController::of(container);
    WebSocketCoordinator* coordinator = WebSocketCoordinator::of(container);
    TranslationNotifier* translation = container.read<TranslationNotifier>(providers::translation);
    form->setPatientId(QStringLiteral("42"));
    controller->onPatientChanged(QStringLiteral("42"));
    translation->bindToPatient(QStringLiteral("42"));
    QStringList errors;
    controller->setMessageSink([coordinator](const QString& text, const SessionStamp& stamp) { coordinator->enqueue(text, stamp); });
    controller->setErrorCallback([&errors](const QString& message) { errors.append(message); });

    RecordingStartOptions options;
    options.translationLanguage = QStringLiteral("tr");
    await(controller->startRecording(QStringLiteral("42"), options));
    ASSERT_EQ(controller->state().state, RecordingState::recording) << errors.join('|').toStdString();
    EXPECT_TRUE(translation->state().active);
    for (int second = 0; second < 12; ++second) {
        speakOneSecond(*controller);
    }
    await(controller->stopRecording());
    ASSERT_TRUE(waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    ASSERT_TRUE(waitUntil([&] { return coordinator->queueSize() == 0 && !coordinator->isDraining(); }));

    EXPECT_TRUE(speech.connection(1).query.contains("translate=tr")) << speech.connection(1).query.toStdString();
    const TranslationSession& session = translation->state();
    EXPECT_EQ(session.targetLanguage, QStringLiteral("tr"));
    EXPECT_FALSE(session.unavailable);
    ASSERT_EQ(session.allTurns().size(), 2);
    EXPECT_EQ(session.allTurns()[0].source, QStringLiteral("de"));
    EXPECT_EQ(session.allTurns()[1].original, QStringLiteral("Üç gündür boğazım ağrıyor."));
    EXPECT_EQ(session.channels.value(QStringLiteral("tr")).sourceLanguage, QStringLiteral("tr"));

    TranslationChatView chat;
    chat.resize(520, 500);
    chat.show();
    chat.setSession(session, false);
    ASSERT_EQ(chat.bubbleCount(), 2);
    EXPECT_EQ(chat.bubble(0)->objectName(), QStringLiteral("doctorBubble"));
    EXPECT_EQ(chat.bubble(1)->objectName(), QStringLiteral("patientBubble"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0; }));
}

}  // namespace
