/*
 * Clicks the conversation page's record button and checks what follows in the button, the patient
 * record, the snack bar and the controller's state. The audio comes from a byte array in the
 * fixture and goes to a scripted speech backend. A test therefore fills testAudio and queues the
 * backend's steps before it clicks, because the array is read when a recording starts and an empty
 * one makes that start fail. What a click sets off is asynchronous, so results are awaited before
 * they are compared.
 */
#include "conversation/conversation_page.h"

#include "fakes/fake_backend.h"
#include "fakes/fake_speech_backend.h"
#include "conversation_bench.h"
#include "platform/channels/channel_bridge.h"
#include "platform/crypto.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

using fakes::SpeechStep;
using Trigger = SpeechStep::Trigger;

// The page with a real recording controller in test-audio mode, streaming to the speech backend on loopback.
// Saves wait far longer than a test: what is written was saved on purpose.
class ConversationRecordingTest : public ::testing::Test,
                                  protected test::ConversationBench,
                                  protected test::TestAudioRecording {
protected:
    // TestAudioRecording is a base and so is built before testAudio; the loader may still capture
    // this because it reads the array when it is called, not here. ConversationBench has to stay
    // first among the two, as *this hands it to the other.
    ConversationRecordingTest()
        : ConversationBench({.usageEvents = false, .saves = test::heldSaves()}),
          TestAudioRecording(*this, [this](QString name) -> std::expected<QByteArray, QString> {
              // An empty array plays the part of a file that cannot be loaded. The text carries
              // the requested name, so a test can recognise it inside the longer message on the
              // page.
              if (testAudio.isEmpty())
                  return std::unexpected(QStringLiteral("Failed to load audio file ") + name + QStringLiteral(": missing"));
              return testAudio;
          })
    {
        test::showHome(navigator, 900, 700);
    }
    // Runs before the members are destroyed, so testAudio and the navigator still exist while the
    // recording is ended.
    ~ConversationRecordingTest() override { endRecording(); }

    QString addRow(const QString& name) { return addPatient(name, 500); }

    QJsonObject rowOf(const QString& id) const { return hosted.patientRow(id); }

    ConversationPage* open(ConversationPageArguments arguments)
    {
        // The page gets callbacks that look up the fixture's objects at the time of the call.
        // Those objects live in the bases, so they outlast the navigator, which is a member.
        auto* page = new ConversationPage(
            std::move(arguments), ConversationPageOptions{.holder = [this] { return &holder; },
                                                          .keys = nullptr,
                                                          .recording = [this] { return controller.get(); },
                                                          .coordinator = [this] { return &coordinator; }});
        return test::pushPage(navigator, page);
    }
    ConversationPage* openPatient()
    {
        const QString id = addRow(QStringLiteral("Aufnahme, Anna 02.02.1970"));
        return open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    }

    QString tr(TextKey key) const { return AppTranslator::of().translate(key); }
    const SnackBarView* snackBar(ConversationPage* page) const { return test::shownSnackBar(page); }

    QByteArray testAudio;
    Navigator navigator;
};

TEST_F(ConversationRecordingTest, TheRecordButtonStartsAndStopsTheRecordingAndFollowsItsState)
{
    // These are 204800 bytes, and the transcript below is sent after 2048 of them, so about 1
    // percent of the audio is enough to bring the text while the recording is still under way.
    testAudio = QByteArray(200 * 1024, '\x11');
    speech.addStep(SpeechStep::text(Trigger::audioBytes, R"({"transcript":"Guten Tag, was führt Sie her?"})", 2048));
    // Sent once the backend is told that the recording stopped, so the way back to idle further
    // down depends on the second click.
    speech.addStep(SpeechStep::text(Trigger::recordingStopped, R"({"status":"transcription_complete"})"));
    ConversationPage* page = openPatient();
    QPushButton* button = page->recordButton();
    EXPECT_EQ(button->text(), tr("recording.title"));
    ASSERT_TRUE(button->isEnabled());

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    EXPECT_EQ(controller->state().patientId, page->patientId());
    EXPECT_TRUE(button->text().startsWith(tr("recording.stop"))) << button->text().toStdString();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(speech.connection(1).target, QByteArray("/stream-ambient/") + page->patientId().toUtf8());
    // The server's texts reach the record through the page's sink.
    ASSERT_TRUE(test::waitUntil([&] { return !holder.state().transcript.isEmpty(); }));
    EXPECT_EQ(holder.state().transcript, QStringLiteral("Guten Tag, was führt Sie her?"));

    QTest::mouseClick(button, Qt::LeftButton);
    // Waits for the state to leave recording, not for waitingForTranscript: the backend may answer
    // so quickly that the controller is already idle at the next poll. That is why the check below
    // is conditional.
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state != RecordingState::recording; }));
    if (controller->state().state == RecordingState::waitingForTranscript) {
        // The time recorded so far may already stand beside the label.
        EXPECT_TRUE(button->text().startsWith(tr("recording.waitingForTranscript"))) << button->text().toStdString();
        EXPECT_FALSE(button->isEnabled());
    }
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    EXPECT_TRUE(speech.connection(1).recordingStopped) << "a plain stop, not a forced one";
    // The elapsed time stays beside the label once there is one.
    EXPECT_EQ(button->text(), tr("recording.title") + QStringLiteral("  ") +
                                  formatRecordingDuration(controller->state().elapsed));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(holder.state().errorMessage.isEmpty());
    // The completed recording is saved with its transcript at once.
    EXPECT_TRUE(test::waitUntil([&] {
        return rowOf(page->patientId()).value(QStringLiteral("transcript")).toString() ==
               QStringLiteral("Guten Tag, was führt Sie her?");
    }));
}

TEST_F(ConversationRecordingTest, WithoutAPatientTheButtonOnlyExplains)
{
    ConversationPage* page = open({QString(), QString(), std::nullopt, std::nullopt, false, std::nullopt});
    // Without an id there is no patient to wait for. The button stays enabled so that a click can
    // bring up the explanation.
    ASSERT_FALSE(page->isLoading());
    ASSERT_TRUE(page->recordButton()->isEnabled());
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    // Gives a recording started by mistake time to show; right after the click, the checks for
    // idle and for zero connections could pass too early.
    test::spinFor(30ms);
    const SnackBarView* bar = snackBar(page);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->messageText(), tr("recording.notPossible"));
    EXPECT_EQ(bar->bar().colour, SnackBarColour::orange);
    EXPECT_EQ(bar->bar().duration, 4000ms);
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_EQ(speech.connectionCount(), 0);
}

TEST_F(ConversationRecordingTest, AFailedStartReachesTheRecordAndTheScreen)
{
    ConversationPage* page = openPatient();
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);  // no test recording to play
    ASSERT_TRUE(test::waitUntil([&] { return !holder.state().errorMessage.isEmpty(); }));
    // The fixture's loader supplies the part from "Failed to load audio file" on, with
    // test_audio.pcm as the name it was asked for. The two prefixes are added on the way to the
    // page.
    const QString expected = QStringLiteral(
        "Test audio playback failed: Failed to stream test audio: Failed to load audio file test_audio.pcm: missing");
    EXPECT_EQ(holder.state().errorMessage, expected);
    EXPECT_EQ(page->errorText(), expected);
    const SnackBarView* bar = snackBar(page);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->messageText(), expected);
    EXPECT_EQ(bar->bar().colour, SnackBarColour::red);
    EXPECT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    EXPECT_TRUE(page->recordButton()->text().startsWith(tr("recording.title")));
}

TEST_F(ConversationRecordingTest, ErrorCodesAreShownAsTranslatedTexts)
{
    ConversationPage* page = openPatient();
    const AppTranslator translator = AppTranslator::of();
    // Each pair is the raw message and the text to be shown. From CONNECTION_LOST:after:30 the
    // last part becomes the seconds placeholder, here 30. FIELD_RECORDING_TIMEOUT is recognised
    // inside a longer sentence, while SESSION_REJECTED followed by more words passes through
    // unchanged, so not all codes are matched alike.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Re-dictation: FIELD_RECORDING_TIMEOUT after 10 s"), tr("error.fieldRecordingTimeout")},
        {QStringLiteral("FIELD_RECORDING_AUTH_FAILED"), tr("error.fieldRecordingAuthFailed")},
        {QStringLiteral("CONNECTION_LOST:after:30"), translator.translateWith("recording.connectionLost", {{"seconds", QStringLiteral("30")}})},
        {QStringLiteral("AUTH_EXPIRED"), tr("error.sessionExpired")},
        {QStringLiteral("SESSION_REJECTED"), tr("error.recording.sessionRejected")},
        {QStringLiteral("MIC_PERMISSION_PERMANENTLY_DENIED"), tr("error.recording.micPermanentlyDenied")},
        {QStringLiteral("MIC_DEVICE_UNAVAILABLE"), tr("error.recording.micUnavailable")},
        // The socket's and the recorder's own wording is not shown.
        {QStringLiteral("Connection error: QAbstractSocket::RemoteHostClosedError"), tr("error.fieldRecordingFailed")},
        {QStringLiteral("Failed to start: device busy (errno 16)"), tr("error.recording.unknown")},
        // Codes count only as the whole text; anything else is shown as it came.
        {QStringLiteral("SESSION_REJECTED by peer"), QStringLiteral("SESSION_REJECTED by peer")},
        {QStringLiteral("Verbindung unterbrochen"), QStringLiteral("Verbindung unterbrochen")},
    };
    SnackBarMessenger* messenger = SnackBarMessenger::of(page);
    ASSERT_NE(messenger, nullptr);
    for (const auto& [message, shown] : cases) {
        // Drops the previous case's message, so that current() and queued() describe this one
        // alone.
        messenger->clear();
        page->showRecordingError(message);
        EXPECT_EQ(holder.state().errorMessage, shown) << message.toStdString();
        EXPECT_EQ(page->errorText(), shown) << message.toStdString();
        // One error, one message: no save failure that did not happen.
        test::spinFor(std::chrono::milliseconds(20));
        ASSERT_NE(messenger->current(), nullptr) << message.toStdString();
        EXPECT_EQ(messenger->current()->messageText(), shown) << message.toStdString();
        EXPECT_EQ(messenger->queued(), 0u) << message.toStdString();
        EXPECT_FALSE(holder.lastSaveFailed()) << message.toStdString();
    }
    // A page that is no longer shown leaves the record alone.
    navigator.pushNamed(QStringLiteral("/home"));
    page->showRecordingError(QStringLiteral("AUTH_EXPIRED"));
    EXPECT_EQ(holder.state().errorMessage, QStringLiteral("Verbindung unterbrochen"));
}

TEST_F(ConversationRecordingTest, LeavingThePageEndsTheRecordingAndClearsItsState)
{
    // No backend steps are queued, so no transcript or completion message arrives; the 409600
    // bytes keep the recording going until the page is left.
    testAudio = QByteArray(400 * 1024, '\x22');
    ConversationPage* page = openPatient();
    // Turns null when the page is deleted, which may happen after leaving; the raw pointer must
    // not be used from then on.
    QPointer<ConversationPage> guard(page);
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        // A time above zero gives the later comparison with a default state something to prove,
        // since elapsed must have been reset as well.
        return controller->state().state == RecordingState::recording && controller->state().elapsed > 0ms;
    }));
    // Awaits the page's own leave handling, so the cleared state can be checked at once, while the
    // socket may need more time to close.
    test::await(page->onPopRequested());
    EXPECT_EQ(controller->state(), RecordingStateData{});
    EXPECT_FALSE(speech.connection(1).recordingStopped) << "leaving does not wait for a final transcript";
    EXPECT_TRUE(test::waitUntil([&] { return speech.openConnectionCount() == 0; }));
    // The null test comes first because a deleted page cannot be asked whether it is visible.
    EXPECT_TRUE(test::waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
}

}  // namespace
}  // namespace nuvra
