#include "record/icd_provenance_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/recording_state_data.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_link.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;

namespace {

TEST(RecordingStateDataTest, CopiesReplaceOnlyWhatIsGivenAndCanClearOptionalTexts)
{
    RecordingStateData data;
    data = data.copyWith({.state = RecordingState::recording,
                          .patientId = std::optional<QString>(QStringLiteral("42")),
                          .targetFieldName = std::optional<QString>(QStringLiteral("history")),
                          .fieldCurrentContent = std::optional<QString>(QStringLiteral("Patientin klagt über Husten")),
                          .elapsed = 125s});
    const RecordingStateData kept = data.copyWith({.silentAudioDetected = true});
    EXPECT_EQ(kept.patientId, QStringLiteral("42"));
    EXPECT_EQ(kept.targetFieldName, QStringLiteral("history"));
    EXPECT_EQ(kept.elapsed, 125s);
    EXPECT_TRUE(kept.silentAudioDetected);
    const RecordingStateData cleared = kept.copyWith({.targetFieldName = std::optional<QString>()});
    EXPECT_FALSE(cleared.targetFieldName.has_value());
    EXPECT_EQ(cleared.patientId, QStringLiteral("42"));
    EXPECT_NE(cleared, kept);
    EXPECT_EQ(kept, kept.copyWith({}));

    const QString text = kept.toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("RecordingStateData(state: RecordingState.recording, patientId: 42, "
                                               "pendingAction: RecordingAction.none, targetFieldName: history, ")));
    EXPECT_FALSE(text.contains(QStringLiteral("Husten"))) << "no documentation text in logs";
    EXPECT_TRUE(text.endsWith(QStringLiteral("silentAudioDetected: true, fieldCorrectionSucceeded: false, elapsed: 125000ms)")));

    EXPECT_EQ((MicrophoneStartException{QStringLiteral("MIC_DEVICE_UNAVAILABLE"), QStringLiteral("device lost")}).toString(),
              QStringLiteral("MicrophoneStartException(MIC_DEVICE_UNAVAILABLE): device lost"));
    EXPECT_EQ((MicrophoneStartException{QStringLiteral("MIC_PERMISSION_PERMANENTLY_DENIED"), std::nullopt}).toString(),
              QStringLiteral("MicrophoneStartException(MIC_PERMISSION_PERMANENTLY_DENIED)"));
}

TEST(RecordingHoldersTest, VoiceModeAndSessionPhaseResetOnlyWhenTheyDiffer)
{
    LogCapture logs;
    VoiceModeNotifier voice;
    int voiceChanges = 0;
    QObject::connect(&voice, &VoiceModeNotifier::changed, &voice, [&] { ++voiceChanges; });
    voice.reset();
    EXPECT_EQ(voiceChanges, 0);
    voice.setMode(QStringLiteral("findings"), VoiceMode::idle);
    EXPECT_FALSE(voice.isIdle()) << "idle with a category differs from the initial state";
    voice.setMode(QStringLiteral("findings"), VoiceMode::idle);
    EXPECT_EQ(voiceChanges, 1);
    voice.reset();
    EXPECT_TRUE(logs.contains(QStringLiteral("[VOICE_MODE] Reset: idle(findings) → idle")));
    voice.setMode(std::nullopt, VoiceMode::sweep);
    EXPECT_TRUE(voice.isSweepGuardArmed());
    voice.setMode(std::nullopt, VoiceMode::sweep);
    EXPECT_FALSE(voice.isSweepGuardArmed()) << "a repeat cancels the guard and arms nothing";

    SessionPhaseNotifier phase;
    phase.reset();
    EXPECT_FALSE(logs.contains(QStringLiteral("[SESSION_PHASE] Reset")));
    phase.setPhase(90, SessionPhase::endingSoon, QStringLiteral("duration"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[SESSION_PHASE] State change: normal -> endingSoon source=duration")));
    phase.dismissCoachCard();
    phase.dismissCoachCard();
    EXPECT_EQ(logs.count(QStringLiteral("[SESSION_PHASE] Coach card dismissed by user")), 1);
    phase.reset();
    EXPECT_EQ(phase.state(), SessionPhaseState{});
    EXPECT_TRUE(logs.contains(QStringLiteral("[SESSION_PHASE] Reset: endingSoon -> normal")));
}

TEST(RecordingHoldersTest, TranslationKeepsWhatWasSaidAcrossReconnectsAndRecordings)
{
    TranslationNotifier translation;
    translation.startSession(QStringLiteral("de"));
    EXPECT_TRUE(translation.state().active);
    EXPECT_FALSE(translation.state().targetLanguage.has_value()) << "German is no translation language";
    const TranslationTurn said{QStringLiteral("tr"), QStringLiteral("de"), QStringLiteral("Ağrım var."), QStringLiteral("ve"),
                               QStringLiteral("Ich habe Schmerzen."), QStringLiteral("und"), 4200};
    const TranslationTurn unfinished{QStringLiteral("tr"), QStringLiteral("de"), QString(), QStringLiteral("ve"), QString(),
                                     QStringLiteral("und"), std::nullopt};
    translation.applyUpdate(std::nullopt, QString(), std::nullopt, QString(), QList<TranslationTurn>{said, unfinished});
    translation.keepTurnsAcrossReconnect();
    ASSERT_EQ(translation.state().archivedTurns.size(), 1);
    EXPECT_EQ(translation.state().archivedTurns[0].partial, QString());
    EXPECT_EQ(translation.state().archivedTurns[0].originalPartial, QString());
    EXPECT_EQ(translation.state().archivedTurns[0].text, QStringLiteral("Ich habe Schmerzen."));
    EXPECT_TRUE(translation.state().turns.isEmpty());

    translation.stopSession();
    EXPECT_FALSE(translation.state().active);
    EXPECT_EQ(translation.state().archivedTurns.size(), 1) << "stopping keeps everything else";
    translation.startSession(QStringLiteral("uk"));
    EXPECT_EQ(translation.state().targetLanguage, QStringLiteral("uk"));
    EXPECT_EQ(translation.state().allTurns().size(), 1);
    translation.setUnavailable(true);
    translation.startSession(QStringLiteral("uk"));
    EXPECT_FALSE(translation.state().unavailable) << "a new session starts available";
}

class RecordingIntakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.setMessageSink([this](const QString& text, const SessionStamp&) { sunk.append(text); });
        controller.setErrorCallback([this](const QString& message) { errors.append(message); });
    }

    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    PatientFormNotifier form{&protection, &icd, &voice};
    RecordingSessionController controller{&form, &protection, &voice, &phase, &translation,
                                          RecordingSessionControllerOptions{.batchWindow = 5ms}};
    QStringList sunk;
    QStringList errors;
    LogCapture logs;
};

TEST_F(RecordingIntakeTest, TextsWaitInTheBatchAndStatusesAreHandledByTheController)
{
    controller.handleSocketText(QByteArray("\x01\x02\x03", 3));
    controller.handleSocketText(QStringLiteral("   "));
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Received unexpected binary message: 3 bytes")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Skipping empty message")));
    EXPECT_EQ(controller.pendingBatchSize(), 0);

    controller.handleSocketText(QStringLiteral(R"({"transcript":"a"})"));
    controller.handleSocketText(QStringLiteral("kein json"));
    controller.handleSocketText(QStringLiteral(R"({"status":"no_audio_warning","state":"warning"})"));
    EXPECT_EQ(controller.pendingBatchSize(), 3);
    EXPECT_TRUE(sunk.isEmpty()) << "nothing before the batch window";
    ASSERT_TRUE(test::waitUntil([&] { return controller.pendingBatchSize() == 0; }));
    EXPECT_EQ(sunk, QStringList{QStringLiteral(R"({"transcript":"a"})")});
    EXPECT_TRUE(controller.state().silentAudioDetected);
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Error parsing server message: ")));

    // The acknowledgement is handled at once and goes no further.
    controller.handleSocketText(QStringLiteral(R"({"status":"no_audio_warning","state":"resolved"})"));
    controller.handleSocketText(QStringLiteral(R"({"status":"recording_stopped_acknowledged"})"));
    EXPECT_EQ(controller.pendingBatchSize(), 0);
    EXPECT_FALSE(controller.state().silentAudioDetected);
    EXPECT_EQ(sunk.size(), 1);

    // A server error ends the session with its message, after the texts that came before it.
    controller.handleSocketText(QStringLiteral(R"({"history":"vorher"})"));
    controller.handleSocketText(QStringLiteral(R"({"status":"error","message":null})"));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Transcription service error")});
    EXPECT_EQ(sunk.last(), QStringLiteral(R"({"history":"vorher"})"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[CLEANUP] Starting cleanup: Server error received")));
}

TEST_F(RecordingIntakeTest, ParseFailuresAreLoggedInFullOnlyForSmallBatches)
{
    for (int i = 0; i < 6; ++i) {
        controller.handleSocketText(QStringLiteral("kaputt %1").arg(i));
    }
    ASSERT_TRUE(test::waitUntil([&] { return controller.pendingBatchSize() == 0; }));
    EXPECT_FALSE(logs.contains(QStringLiteral("[WEBSOCKET] Error parsing server message: ")));
    EXPECT_TRUE(sunk.isEmpty());
}

TEST_F(RecordingIntakeTest, MicrophoneErrorsGoToThePageWhenItListens)
{
    controller.showMicrophoneError(QStringLiteral("MIC_DEVICE_UNAVAILABLE"));
    EXPECT_EQ(errors, QStringList{QStringLiteral("MIC_DEVICE_UNAVAILABLE")});
    controller.setErrorCallback({});
    controller.showMicrophoneError(QStringLiteral("MIC_PERMISSION_PERMANENTLY_DENIED"));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("[RECORDING] No callback and no navigator context; microphone error not shown to user")));
}

}  // namespace

namespace {

TEST(RecordingProvidersTest, TheContainerOwnsTheHoldersAndTheWorkspaceReachesItsController)
{
    {
        GlobalProviderContainer container;
        WebSocketCoordinator* coordinator = WebSocketCoordinator::of(container);
        ASSERT_NE(coordinator, nullptr);
        RecordingSessionController* controller = RecordingSessionController::of(container);
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(RecordingSessionController::of(container), controller) << "one controller per container";
        RecordingLink* link = RecordingLink::instance();
        ASSERT_NE(link, nullptr);
        link->setPatient(QStringLiteral("42"));
        EXPECT_EQ(controller->state().patientId, QStringLiteral("42"));
        EXPECT_EQ(link->patientId(), QStringLiteral("42"));
        EXPECT_EQ(link->state(), RecordingState::idle);
        test::await(link->stopRecording(true));
        container.dispose();
    }
    EXPECT_EQ(RecordingLink::instance(), nullptr) << "the link leaves with the container";
}

}  // namespace
