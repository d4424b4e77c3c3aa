// Re-dictation on the conversation page: a card swiped and held, the host's recorder, the backend's
// "/correct-field/" socket on loopback, and the record button that waits while a section is spoken.

#include "conversation/conversation_page.h"

#include "fakes/fake_backend.h"
#include "fakes/fake_field_correction.h"
#include "conversation_bench.h"
#include "platform/channels/channel_bridge.h"
#include "platform/crypto.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/fake_recorder_host.h"
#include "recording/field_redictation.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "settings/category_configuration_service.h"
#include "support/test_support.h"
#include "ui/navigator.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "conversation/section_card.h"
#include "conversation/section_card_read_view.h"

#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

using fakes::CorrectionStep;

// Completes at once with the token that the fixture tells the fake to expect; the two values have
// to stay the same.
QCoro::Task<std::optional<QString>> fieldToken()
{
    co_return QStringLiteral("token-1");
}

// A success holding an empty optional: no elapsed time is stored, which differs from the error
// that the expected could carry instead.
QCoro::Task<std::expected<std::optional<qint64>, QString>> nothingStored(QString)
{
    co_return std::optional<qint64>();
}

// Joins a real controller to two fakes, the recorder on the host side of the channel bridge and
// the correction service behind the backend. A test scripts the service, opens a patient and
// swipes the findings card; the held drag starts the run and letting go ends it. Members are built
// in the order declared, and the controller's options point at the bridge, the preferences and the
// connector, so these must stay above it. The coordinator takes the controller's pointer and
// therefore comes after it.
class FieldRedictationPageUiTest : public ::testing::Test, protected test::ConversationBench {
protected:
    FieldRedictationPageUiTest() : ConversationBench({.usageEvents = false, .saves = test::heldSaves()})
    {
        // This state belongs to the process and not to one coordinator, so it would carry over to
        // the next test in the same run.
        WebSocketCoordinator::resetProcessStateForTesting();
        fake.setExpectedToken(QStringLiteral("token-1"));
        test::showHome(navigator, 900, 700);
    }
    // Destroys the controller while the coordinator, recorder and bridge still exist. From here on
    // the page's recording callback returns null, where it would otherwise read a member destroyed
    // before the navigator.
    ~FieldRedictationPageUiTest() override { controller.reset(); }

    RecordingSessionControllerOptions controllerOptions()
    {
        RecordingSessionControllerOptions o;
        o.webSocketBase = [this] { return backend.wsBase().toString(); };
        o.tokenSource = fieldToken;
        o.loadElapsedSeconds = nothingStored;
        o.audioOptions.messenger = &bridge.appMessenger();
        // An hour is far longer than a test, so the watchdog does not step in while a run is kept
        // waiting on purpose.
        o.audioOptions.watchdogPeriod = 1h;
        o.preferences = &preferences;
        o.redictation.initSettle = 20ms;
        o.redictation.connector = &connector;
        return o;
    }

    ConversationPage* openPatient()
    {
        const QString id = addPatient(QStringLiteral("Diktat, Dora 03.03.1971"), 500,
                                      QJsonObject{{QStringLiteral("findings"), QStringLiteral("alt")}});
        auto* page =
            new ConversationPage({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt},
                                 ConversationPageOptions{.holder = [this] { return &holder; },
                                                         .keys = nullptr,
                                                         .recording = [this] { return controller.get(); },
                                                         .coordinator = [this] { return &coordinator; },
                                                         .categories = &test::everySection});
        navigator.push(page);
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a page. After a failed wait the test goes on, possibly without a
        // card.
        EXPECT_TRUE(test::waitUntil(
            [&] { return page->patientReady() && page->cardFor(QStringLiteral("findings")); }));
        // Waiting for the old text makes sure that a later change to findings comes from the run
        // and not from the loading of the patient.
        EXPECT_TRUE(test::waitUntil([&] { return holder.state().findings == QStringLiteral("alt"); }));
        return page;
    }

    // Presses on the card and drags it past half its width, as the doctor does; the drag stays held.
    void holdSwiped(SectionCard* card)
    {
        const int y = card->height() / 2;
        QTest::mousePress(card, Qt::LeftButton, {}, QPoint(4, y));
        // On a card 400 wide the press is at x 4 and this move ends at 204. The event is built by
        // hand to say that no button changed while the left one is still down; sendEvent delivers
        // it before returning.
        QMouseEvent move(QEvent::MouseMove, QPointF(4 + card->width() / 2, y),
                         card->mapToGlobal(QPointF(4 + card->width() / 2, y)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(card, &move);
    }
    void letGo(SectionCard* card)
    {
        QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(4 + card->width() / 2, card->height() / 2));
    }

    fakes::FakeFieldCorrection fake{backend};
    WebSocketConnector connector;
    channels::ChannelBridge bridge;
    test::FakeRecorderHost recorder{bridge.hostMessenger()};
    InMemoryPreferences preferences;
    Navigator navigator;
    std::unique_ptr<RecordingSessionController> controller = recordingController(controllerOptions());
    WebSocketCoordinator coordinator{controller.get(), &holder, &voice, &phase, &translation, test::quickCoordinator()};
};

TEST_F(FieldRedictationPageUiTest, ASwipedCardIsReplacedAndLockedWhileTheRecordButtonWaits)
{
    const QString corrected = QStringLiteral("Trommelfell beidseits reizlos.");
    fake.setScript(fakes::FakeFieldCorrection::answering(corrected));
    ConversationPage* page = openPatient();
    SectionCard* card = page->cardFor(QStringLiteral("findings"));
    ASSERT_TRUE(page->recordButton()->isEnabled());

    holdSwiped(card);
    // The recording state alone does not show that the microphone delivers, and the audio pushed
    // below needs an open stream.
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->state().state == RecordingState::recording && controller->microphone() &&
               controller->microphone()->isStreaming();
    }));
    EXPECT_EQ(controller->state().targetFieldName, QStringLiteral("findings"));
    EXPECT_EQ(controller->state().fieldPatientId, page->patientId());
    // The record button would stop the run and drop its answer: it waits.
    EXPECT_FALSE(page->recordButton()->isEnabled());
    // Calls the method directly, since a disabled button would swallow a click; the page itself
    // has to refuse as well.
    test::await(page->toggleRecording());
    EXPECT_EQ(controller->state().state, RecordingState::recording);
    ASSERT_TRUE(recorder.push(QByteArray(16000, '\x01')));
    // The first words are enough, as the answer may still be arriving. They must show on the card
    // while it is held.
    ASSERT_TRUE(test::waitUntil([&] {
        return card->readView()->plainText().startsWith(QStringLiteral("Trommelfell beidseits"));
    })) << card->readView()->plainText().toStdString();

    letGo(card);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    EXPECT_EQ(holder.state().findings, corrected);
    EXPECT_TRUE(protection.isLocked(QStringLiteral("findings")));
    EXPECT_EQ(card->text(), corrected);
    EXPECT_TRUE(page->recordButton()->isEnabled());
    EXPECT_FALSE(recorder.isRecording(recorder.streamingId()));
    EXPECT_EQ(fake.connection(1).target, QByteArray("/correct-field/") + page->patientId().toUtf8());
    // The bytes equal the pushed block, so nothing was lost, repeated or added between the
    // recorder and the socket.
    EXPECT_EQ(fake.connection(1).audio, QByteArray(16000, '\x01'));
}

TEST_F(FieldRedictationPageUiTest, AServerErrorIsShownOnceAndAClosedPageEndsTheRun)
{
    fake.setScript({CorrectionStep::acknowledge(), CorrectionStep::error(QStringLiteral("Audio zu kurz"))});
    ConversationPage* page = openPatient();
    SectionCard* card = page->cardFor(QStringLiteral("findings"));
    holdSwiped(card);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    letGo(card);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    EXPECT_EQ(holder.state().errorMessage, QStringLiteral("Audio zu kurz"));
    // After an error the section keeps its earlier text and stays unlocked, unlike after a
    // corrected run.
    EXPECT_EQ(holder.state().findings, QStringLiteral("alt"));
    EXPECT_FALSE(protection.isLocked(QStringLiteral("findings")));

    // A run still speaking when the page goes: the microphone is freed and nothing waits.
    fake.setScript({CorrectionStep::acknowledge()});
    // This time the script ends with the acknowledgement and the card is not let go, so neither an
    // answer nor a release ends the run; the page's removal has to.
    holdSwiped(card);
    ASSERT_TRUE(
        test::waitUntil([&] { return controller->microphone() && controller->microphone()->isStreaming(); }));
    ASSERT_TRUE(recorder.isRecording(recorder.streamingId()));
    navigator.pop();
    ASSERT_TRUE(test::waitUntil([&] { return !controller->state().targetFieldName; }));
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_EQ(controller->microphone(), nullptr);
    // Connection 2 is this second run's socket, the first run having used connection 1. Code 1000
    // is the normal closure of the WebSocket standard, so the client closed it in an orderly way.
    ASSERT_TRUE(test::waitUntil([&] { return !fake.connection(2).open; }));
    EXPECT_EQ(fake.connection(2).clientCloseCode, 1000);
}

TEST_F(FieldRedictationPageUiTest, DeletingThePatientMidRunEndsTheRunAndFreesTheMicrophoneBeforeTheRowGoes)
{
    fake.setScript({CorrectionStep::acknowledge()});
    ConversationPage* page = openPatient();
    // Copied now, because the page may be gone by the time the row is looked up at the end.
    const QString id = page->patientId();
    SectionCard* card = page->cardFor(QStringLiteral("findings"));
    holdSwiped(card);
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->state().state == RecordingState::recording && controller->microphone() &&
               controller->microphone()->isStreaming();
    }));
    ASSERT_TRUE(recorder.isRecording(recorder.streamingId()));

    // The table's answer is held, so the state at the moment the row is asked to go can be seen.
    fakes::SupabaseFault held;
    held.method = "DELETE";
    held.pathPrefix = QStringLiteral("/rest/v1/patients");
    held.hold = true;
    hosted.fake.addFault(held);
    QPointer<ConversationPage> guard(page);
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    QDialog* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The dialog may appear some time after the click, so it is looked up by name on each poll
        // and kept for the confirm click.
        question = page->findChild<QDialog*>(QStringLiteral("deletePatient"));
        return question != nullptr && question->isVisible();
    }));
    question->findChild<QPushButton*>(QStringLiteral("confirm"))->click();
    // One held request means that the delete has arrived and is waiting. The next checks do not
    // poll, so they show that the run had ended and the microphone was free by then, with the row
    // still in place.
    ASSERT_TRUE(test::waitUntil([&] { return hosted.fake.heldCount() == 1; }));
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_FALSE(controller->state().targetFieldName.has_value());
    EXPECT_EQ(controller->microphone(), nullptr);
    EXPECT_FALSE(recorder.isRecording(recorder.streamingId()));
    EXPECT_FALSE(hosted.patientRow(id).isEmpty());
    // The close travels on its own socket, so it may land after the delete request.
    ASSERT_TRUE(test::waitUntil([&] { return !fake.connection(1).open; }));
    EXPECT_EQ(fake.connection(1).clientCloseCode, 1000);

    hosted.fake.releaseHeld();
    // Compares the page's address without dereferencing it, so the check also works once the page
    // is deleted.
    ASSERT_TRUE(test::waitUntil([&] { return guard.isNull() || navigator.currentPage() != page; }));
    EXPECT_TRUE(hosted.patientRow(id).isEmpty());
    EXPECT_TRUE(holder.patientId().isEmpty());
    EXPECT_EQ(holder.state(), PatientFormData{});
    EXPECT_EQ(controller->state().state, RecordingState::idle);
}

TEST_F(FieldRedictationPageUiTest, AForcedStopOfARunReturnsOnlyOnceTheHostsRecorderIsStoppedAndReleased)
{
    fake.setScript({CorrectionStep::acknowledge()});
    ConversationPage* page = openPatient();
    SectionCard* card = page->cardFor(QStringLiteral("findings"));
    holdSwiped(card);
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->state().state == RecordingState::recording && controller->microphone() &&
               controller->microphone()->isStreaming();
    }));
    // Kept from before the stop, as the checks afterwards are about this very stream.
    const QString id = recorder.streamingId();
    ASSERT_TRUE(recorder.isRecording(id));

    // Whatever the caller does next (a patient row deleted) finds the host's microphone free.
    test::await(controller->stopRecording(true));
    EXPECT_FALSE(recorder.isRecording(id));
    EXPECT_FALSE(recorder.created().contains(id));
    // The filter matches substrings, so a size of 1 means that a single recorded method name
    // contains "stop" and the recorder was not stopped twice.
    EXPECT_EQ(recorder.methods().filter(QStringLiteral("stop")).size(), 1);
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_FALSE(controller->state().targetFieldName.has_value());
    EXPECT_EQ(controller->microphone(), nullptr);
    // The run is already over; this ends the drag that is still pressed.
    letGo(card);
}

}  // namespace
}  // namespace nuvra
