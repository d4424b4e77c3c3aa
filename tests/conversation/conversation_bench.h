#pragma once

#include "fakes/fake_backend.h"
#include "fakes/fake_speech_backend.h"
#include "patients/hosted_workspace.h"
#include "platform/channels/channel_bridge.h"
#include "platform/json_writer.h"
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
#include "settings/category_configuration_service.h"
#include "export/export_result_messages.h"
#include "conversation/conversation_page.h"
#include "conversation/conversation_send.h"
#include "conversation/conversation_view_state.h"
#include "conversation/no_audio_warning.h"
#include "support/conversation_page_fixture.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include <qcoro/qcorotask.h>

namespace nuvra {

class ExportPickupNotifier;
class Navigator;
class SnackBarView;
class ToastOverlay;

namespace test {

// Saves that land within a test's wait, and retries that give up soon.
PatientFormNotifierOptions quickSaves();
// Saves that wait far longer than a test: what is written was saved on purpose.
PatientFormNotifierOptions heldSaves();
// A coordinator that hands texts on at once.
WebSocketCoordinatorOptions quickCoordinator();

// A recording controller's options in test-audio mode against the speech backend on loopback
// ("token-1", no stored duration); the test audio itself is the caller's.
RecordingSessionControllerOptions testAudioRecording(const fakes::FakeBackend& backend, WebSocketConnector& connector,
                                                     channels::ChannelBridge& bridge, Preferences& preferences);

// Preferences in a file of their own, as the app keeps them.
std::shared_ptr<Preferences> filePreferences(const QString& path);
// The pickup of the exchange files, looking for them often.
std::unique_ptr<ExportPickupNotifier> quickPickup(std::shared_ptr<Preferences> preferences);

// Stores the file exchange with the practice system: its import and archive folders under `root`,
// the files written into `exportFolder`, the rest as given.
void storeExchange(Preferences& preferences, const QTemporaryDir& root, const QString& exportFolder,
                   const json::Object& settings);

// The home page under the pages a test pushes, shown at the given size.
void showHome(Navigator& navigator, int width, int height);
// Pops every page above the home page.
void popToHome(Navigator& navigator);
// No page above the home page is left.
bool onlyHomeLeft(const Navigator& navigator);

// The modes of the "documentation_sent" events the backend received.
QStringList sentModes(const fakes::FakeBackend& backend);
// The titles and the texts of the toasts on screen.
QStringList toastTitles(const ToastOverlay& overlay);
QStringList toastTexts(const ToastOverlay& overlay);
// The snack bar the page shows now, if any.
SnackBarView* shownSnackBar(ConversationPage* page);

// The conversation page's world without its page: the hosted patients of one signed-in user with
// their keys, the backend on loopback and the record the page edits. Mixed into a test fixture.
class ConversationBench {
public:
    struct Options {
        // Usage events go to the loopback backend, never to the configured host; off where a test
        // checks that the backend hears nothing.
        bool usageEvents = true;
        QString hash = defaultHash();
        PatientFormNotifierOptions saves = quickSaves();
        // The categories' cache emptied before and after, for a test that loads them.
        bool freshCategories = false;
    };

    ConversationBench();
    explicit ConversationBench(Options options);
    ~ConversationBench();
    ConversationBench(const ConversationBench&) = delete;
    ConversationBench& operator=(const ConversationBench&) = delete;

    static QString defaultHash();

    // A row of the user's patients, ids counting up from firstId; `lastStored` gets its stored name.
    QString addPatient(const QString& name, qint64 firstId, QJsonObject columns = {});
    std::unique_ptr<RecordingSessionController> recordingController(RecordingSessionControllerOptions options);

    const QString hash;
    fakes::FakeBackend backend;
    HostedWorkspace hosted;
    QString me;
    QString lastStored;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    ConversationViewStateNotifier view;
    NoAudioWarning noAudio;
    PatientFormNotifier holder;

private:
    bool usageEvents_ = true;
    bool freshCategories_ = false;
};

// What a send from the page needs besides the bench: the user's password hash in the secure store,
// preferences in a file of their own under a fresh folder, and the exchange files' pickup; mixed in
// after the bench.
class SendBench {
public:
    explicit SendBench(ConversationBench& bench);
    ~SendBench();
    SendBench(const SendBench&) = delete;
    SendBench& operator=(const SendBench&) = delete;

    // The bench's record on a page with these preferences and this send, pushed and loaded; the page's
    // export messages go to `messages`.
    ConversationPage* openPage(Navigator& navigator, ConversationPageArguments arguments, ConversationSendOptions send,
                               std::vector<ExportMessage>& messages);

    QTemporaryDir root;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<ExportPickupNotifier> pickup;

private:
    ConversationBench& bench_;
};

// A recording controller in test-audio mode that streams to the speech backend on loopback, and its
// coordinator; mixed in after the bench whose record it fills.
class TestAudioRecording {
public:
    using AudioSource = std::function<std::expected<QByteArray, QString>(QString)>;
    TestAudioRecording(ConversationBench& bench, AudioSource audio);
    TestAudioRecording(const TestAudioRecording&) = delete;
    TestAudioRecording& operator=(const TestAudioRecording&) = delete;

    // Ends the recording and waits until the backend saw every socket go.
    void endRecording();
    // The page's options with the bench's holders and this recording.
    ConversationPageOptions livePageOptions();

    fakes::FakeSpeechBackend speech;
    WebSocketConnector connector;
    channels::ChannelBridge bridge;
    InMemoryPreferences preferences;
    std::unique_ptr<RecordingSessionController> controller;
    WebSocketCoordinator coordinator;

private:
    ConversationBench& bench_;
};

}  // namespace test
}  // namespace nuvra
