#pragma once

#include "export/report_email_service.h"
#include "record/patient_type.h"
#include "recording/native_recorder.h"
#include "settings/category_configuration_service.h"
#include "settings/output_mode.h"
#include "ui/navigator.h"
#include "patients/conversation_page_arguments.h"
#include "conversation/conversation_send.h"
#include "patients/screenshot_service.h"

#include <QDate>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>

class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QToolButton;
class QVariantAnimation;
class QProgressBar;
class QPushButton;
class QTimer;

namespace nuvra {
class ElidedLabel;

class ConversationViewStateNotifier;
class HelpButton;
class Navigator;
class NoAudioWarning;
class PatientFormNotifier;
class Preferences;
class SessionPhaseCardSlot;
class SessionPhaseNotifier;
class StatusDot;
class VoiceModeNotifier;
class TranslationNotifier;
class TranscriptSidebar;
class PatientKeyDerivation;
class GenderToggleSegment;
class QuickTemplatesList;
class RecordingSessionController;
class SectionCard;
class SectionCardList;
class SendSlideTrack;
class WebSocketCoordinator;
class RerunCategorizationService;

struct ConversationPageOptions {
    // Empty: the holder of the process-wide container.
    std::function<PatientFormNotifier*()> holder = {};
    // Null: the process-wide key derivation.
    PatientKeyDerivation* keys = nullptr;
    // Empty: the recording controller and the coordinator of the process-wide container.
    std::function<RecordingSessionController*()> recording = {};
    std::function<WebSocketCoordinator*()> coordinator = {};
    std::function<TranslationNotifier*()> translation = {};
    std::function<SessionPhaseNotifier*()> sessionPhase = {};
    std::function<VoiceModeNotifier*()> voiceMode = {};
    // A patient that could not be created is tried again on its own: first this long after,
    // then twice as long each time, up to the second value.
    std::chrono::milliseconds createRetryFirstWait{2000};
    std::chrono::milliseconds createRetryMaxWait{60000};
    // Empty: the view state and the no-audio setting of the process-wide container (each page
    // has its own when there is no container).
    std::function<ConversationViewStateNotifier*()> view = {};
    std::function<NoAudioWarning*()> noAudioWarning = {};
    // Null: the process-wide store.
    Preferences* preferences = nullptr;
    // The recorder's input devices; a recorder of the host's channel when empty.
    std::function<QCoro::Task<std::expected<QList<InputDevice>, QString>>()> listMicrophones = {};
    OutputModeService outputModes{};
    // Empty: the signed-in user's categories (cached per user).
    std::function<QCoro::Task<QList<CategoryConfiguration>>()> categories = {};
    // The senders of the send control.
    ConversationSendOptions send{};
    // The practice system's window sent for patient recognition after a hotkey creation.
    ScreenshotServiceOptions screenshots{};
    // Empty: the local date now; the age stored for a created patient counts from it.
    std::function<QDate()> today = {};
    // A hotkey-opened page records this long after it is ready, and looks once more this long
    // after it was not.
    std::chrono::milliseconds autoRecordDelay{500};
    std::chrono::milliseconds autoRecordRetryWait{1000};
    // The report e-mail of the slide; empty parts: the running program's.
    ReportEmailOptions reportEmail{};
    // Null: the process-wide categorisation client.
    RerunCategorizationService* recategorization = nullptr;
};

// "05:07" below an hour, "1:02:03" from one on.
QString formatRecordingDuration(std::chrono::milliseconds duration);
// The retention of a sent patient's data as "patient.expiration.*" text: in days, hours or minutes,
// whichever divides it.
QString formatRetentionPeriod(qint64 minutes, const QObject* context = nullptr);
// "UNKLAR" and "INCOMPREHENSIBLE", counted without overlap.
int countUnclearMarkers(const QString& transcript);
// The built-in German ENT consultation behind the microphone menu's test data.
QJsonObject sampleConsultationRow();

// The workspace of one consultation (route "/conversation", or opened from the list without a
// route name). It binds the documentation holder to its patient, loads the stored record, lets
// the doctor edit the sections and saves when it is left. Later parts grow the rest of the page.
class ConversationPage : public QWidget, public PopRequestHandler {
    Q_OBJECT
public:
    explicit ConversationPage(ConversationPageArguments arguments, ConversationPageOptions options = {},
                              QWidget* parent = nullptr);
    ~ConversationPage() override;

    const ConversationPageArguments& arguments() const { return arguments_; }
    const QString& patientId() const { return patientId_; }
    const QString& storedPatientName() const { return storedPatientName_; }
    QString patientName() const;
    QString patientNameNotice() const;
    QString errorText() const;
    bool isLoading() const { return loading_; }
    bool patientReady() const { return patientReady_; }
    // A Word letter imported by the transfer hotkey for this patient: its quick template (the
    // letter's own, else one the doctor picks) applied with the letter's data. True when an import
    // was taken, whatever became of it.
    QCoro::Task<bool> applyPendingWordImport();
    bool isApplyingWordImport() const { return wordImportBusy_; }
    // With "auto_record_on_hotkey": the recording of a patient the hotkey opened or imported for.
    void startAutoRecording();
    // The end of a hotkey-opened page's start: records by itself when the doctor asked for it and
    // the patient is ready; otherwise looks once more a moment later (never more than once).
    QCoro::Task<void> autoRecordIfTriggered(bool isRetry = false);
    static constexpr const char* kHotkeyCreate = "[HOTKEY_CREATE]";
    bool autoRecordRetryScheduled() const { return autoRecordRetryScheduled_; }
    // Captures the practice system's window and sends it for recognition, without waiting; a
    // failure only shows a warning.
    void startScreenshotRecognition();
    QCoro::Task<std::expected<void, QString>> captureAndSendScreenshot();
    ScreenshotService* screenshotService() const { return screenshots_; }
    // The delete button: asks, then removes the open patient's row, empties the form and leaves.
    QCoro::Task<void> confirmDeletePatient();
    QCoro::Task<void> deleteOpenPatient();
    QPushButton* deleteButton() const { return deleteButton_; }
    SectionCard* cardFor(const QString& sectionKey) const;
    // The backend sorts the transcript again: into one section (the card's retry), or into all of
    // them (the bar's button). Locked sections keep the doctor's text.
    QCoro::Task<void> recategorizeSection(QString key);
    QCoro::Task<void> recategorizeAll();
    bool recategorizeAllBusy() const { return recategorizeAllBusy_; }
    const QSet<QString>& recategorizingSections() const { return recategorizingSections_; }
    // Patient, transcript and an idle recording: what a re-run needs.
    bool canRecategorize() const;
    // A doctor's edit of a key of the bound quick template, told to the live session; true when sent.
    static bool sendTemplateFieldUpdated(RecordingSessionController* controller, const QString& key,
                                         const QString& text);
    // What a copied history or recommendation gets added: the consent or the duration line.
    std::optional<QString> copyExtraLine(const QString& key) const;
    SectionCardList* cardList() const { return cards_; }
    QPushButton* recordButton() const { return recordButton_; }
    QuickTemplatesList* quickTemplateBar() const { return quickTemplates_; }
    // The notice of a save, creation or load that failed, with its retry; hidden while all is well.
    QString problemText() const;
    QPushButton* problemRetryButton() const { return problemRetry_; }
    // An existing patient's stored text is not on the page yet (loading, or the load failed):
    // editing and recording wait for it, so that nothing is saved over it.
    bool isEditingLocked() const;

    // Writes what waits to be saved, then loads the patient's row into the holder. A record that
    // holds unsaved text, or changed while the row was on its way, is kept instead.
    QCoro::Task<void> loadInitialData();
    QCoro::Task<void> loadPatientName();
    // Back on top after the page above it closed: bind again and reload, losing nothing unsaved.
    QCoro::Task<void> restorePatientContext();
    // Saves without waiting, stops a recording with force and leaves the recording state idle.
    QCoro::Task<void> leavePage();
    // The back control: leaves, then "/home" alone on the stack.
    QCoro::Task<void> onBackPressed();
    // A pop from outside (mouse back, Alt+Left): leaves, then pops.
    QCoro::Task<void> onPopRequested();
    void handlePopRequest() override { onPopRequested(); }
    // The microphone menu: a device, the system default ("system_default_microphone") or the test data (-1).
    QCoro::Task<void> selectMicrophone(QVariant choice);
    void showAudioQualityWarning(int count);
    void showNoAudioNotice();
    QCoro::Task<void> loadInitialDuration(QString patientId);
    QCoro::Task<void> loadGenderAndTemplate(QString patientId);
    void setPatientGenderFromToggle(const QString& value);
    void setPatientTypeFromSelector(PatientType type);
    // Set around a send that runs a desktop automation sequence: Escape then cancels that sequence.
    // Entering the running state drops a cancel request left over from an earlier run.
    void setAutomationRunning(bool running);
    bool automationRunning() const { return automationRunning_; }
    ConversationViewStateNotifier* view() const;
    bool isDisposed() const { return disposed_; }

    // The send road. The control's press: without a patient (and not loading) a warning only.
    QPushButton* sendButton() const { return sendButton_; }
    void onSendPressed();
    // Stops the recording, flushes every edit, saves, reads the record and then sends at once (the
    // direct modes) or opens the send dialog (browser and desktop modes).
    QCoro::Task<void> confirmAndSend();
    // Closes the run's own dialog, blanks the sections without a category and hands the record to
    // the one sender of the stored mode.
    QCoro::Task<void> executeSendAction(QString patientName, PatientFormData form, CdpDetection cdp,
                                        bool dialogAlreadyClosed);
    // The ending of every successful send: usage event, expiration, the sender's message, "/home".
    QCoro::Task<void> finishAfterSend(std::chrono::minutes expiration, QString modeText, std::function<void()> onSuccess);
    // The same for a send that went out for `patientId`: recorded even when the page has gone
    // meanwhile, which then shows nothing and navigates nowhere.
    static QCoro::Task<void> finishAfterSend(QPointer<ConversationPage> page, QString patientId,
                                             std::chrono::minutes expiration, QString modeText,
                                             std::function<void()> onSuccess);
    bool sendRunning() const { return sendRunning_; }
    SendDocumentationDialog* sendDialog() const { return sendDialog_; }
    ConversationExportView* exportView() const { return exportView_; }
    // The slide under the send button: released past half, the report e-mail to the patient.
    SendSlideTrack* sendSlideTrack() const { return slideTrack_; }
    void onReportSlideCompleted();
    // Asks for the address, sends the report, keeps and shows the delivery password.
    QCoro::Task<void> openReportEmailDialog();

    // Page state, as loaded.
    bool showConsentCheckbox() const { return showConsentCheckbox_; }
    bool showDurationDocumentation() const { return showDurationDocumentation_; }
    bool consentGiven() const { return consentGiven_; }
    const QList<InputDevice>& microphones() const { return microphones_; }
    const std::optional<InputDevice>& selectedMicrophone() const { return selectedMicrophone_; }
    const std::optional<QString>& specialty() const { return specialty_; }
    const OutputModeSettings& outputModes() const { return outputModes_; }
    bool hasWordTemplates() const { return hasWordTemplates_.value_or(false); }
    bool audioQualityWarningShown() const { return audioQualityWarningShown_; }

    // The frame's controls, for tests and the screens.
    QLabel* nameLabel() const { return nameLabel_; }
    QCheckBox* consentCheckbox() const { return consentBox_; }
    QToolButton* microphoneButton() const { return micButton_; }
    QMenu* microphoneMenu() const { return micMenu_; }
    QLabel* noAudioIndicator() const { return noAudioIndicator_; }
    StatusDot* statusDot() const { return statusDot_; }
    SessionPhaseCardSlot* sessionPhaseSlot() const { return phaseSlot_; }
    QWidget* sidePanel() const { return sidePanel_; }
    QToolButton* sidePanelToggle() const { return sidePanelToggle_; }
    TranscriptSidebar* transcriptSidebar() const { return transcriptSidebar_; }
    QWidget* resizeHandle() const { return resizeHandle_; }
    QWidget* genderToggle() const { return genderToggle_; }
    GenderToggleSegment* genderButton(const QString& value) const;
    QWidget* patientTypeSelector() const { return typeSelector_; }
    QToolButton* patientTypeButton(PatientType type) const;
    HelpButton* helpButton() const { return helpButton_; }
    QToolButton* feedbackButton() const { return feedbackButton_; }
    // The feedback dialog with the open record and the patient, closed by a click beside it.
    void openFeedback();
    // The width the side panel takes now: the rail when collapsed.
    int sidePanelExtent() const;
    void dragSidePanelBy(double dx);
    // The record button: starts a recording for the open patient, or stops the running one.
    QCoro::Task<void> toggleRecording();
    // The recording's error callback: the text goes to the record and on screen.
    void showRecordingError(const QString& message);
    void clearRecordingState();

    static constexpr const char* kLoadColumns =
        "patientnumber, transcript, history, findings, procedures, recommendation, diagnosis, rezept, icd, "
        "ebmleistung, privatleistung, therapy, ultrasound, op_indikation, roentgen, allergies, "
        "vorderabschnitt, "
        "augenhintergrund, custom_fields";

signals:
    // The start-up steps ended (the patient is prepared or could not be).
    void prepared();
    // The steps of the start-up, in the order they ran (tests read the order from these and the log).
    void startStep(const QString& name);
    void followUpsDone();
    // A send run ended, whatever its outcome.
    void sendEnded();
    // A report e-mail was sent, its password kept (or shown as not kept) and the doctor's name added to
    // the history.
    void reportEmailFinished();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildFrame(QWidget* editorArea);
    void afterFirstFrame();
    bool ownsView() const;
    void runFollowUpTasks();
    void bindRecordingTo(const std::optional<QString>& patientId);
    TranslationNotifier* translation() const;
    void bindTranslation();
    void resetStuckFieldRecording();
    // The cards re-dictate their sections through the controller, for this page's patient.
    void bindRedictation(RecordingSessionController* controller);
    void reportPatientType();
    void handlePatientSwitch();
    void loadPagePreferences();
    QCoro::Task<void> loadMicrophones();
    QCoro::Task<void> loadSpecialty();
    QCoro::Task<void> loadCategories();
    QCoro::Task<void> loadHasWordTemplates();
    void rebuildMicrophoneMenu();
    void updateHeader();
    void updateSidePanel();
    void updateNoAudioIndicator();
    void updatePatientTypeSelector();
    void updateGenderToggle();
    // The patient, the lock and the frame's state as the cards need them.
    void updateCardInputs();
    void updateRecategorizeControls();
    void onRecordingStateChanged();
    void onFormChanged();
    void dispose();
    Preferences* preferences() const;
    NoAudioWarning* noAudioWarning() const;
    QCoro::Task<void> startAsync();
    QCoro::Task<void> preparePatient();
    struct CreateFailure {
        QString message;
        bool retryable = false;
    };
    QCoro::Task<std::expected<void, CreateFailure>> createPatientFromIdentifier(QString prefix);
    // Creates the patient, and on a failure that may pass shows it and tries again.
    QCoro::Task<void> createPatient(QString prefix);
    void bindPatientAfterFrame();
    // A hotkey identifier the patient cache knows: that patient is opened, nothing is created.
    QCoro::Task<bool> openKnownPatient(QString identifier);
    void afterHotkeyCreation(const QString& identifier);
    void scheduleAutoRecordRetry(const QString& patientId);
    QCoro::Task<void> autoRecordWhenReady(bool isRetry);
    void updateProblem();
    void retryProblem();
    void setLoading(bool loading);
    void setPatientNameText(const QString& name, const QString& notice);
    void setError(const QString& text);
    void syncEditorsFromRecord();
    void onPageUncovered(QWidget* page);
    PatientFormNotifier* holder() const;
    RecordingSessionController* recording() const;
    WebSocketCoordinator* coordinator() const;
    void updateRecordButton();
    Navigator* navigator() const;
    void retranslate();
    void showSendMessage(ExportMessageKind kind, const QString& text, std::chrono::milliseconds duration);
    void endSendRun();
    PatientFormData preparedForSend(const PatientFormData& form) const;
    QCoro::Task<std::expected<void, QString>> runNativeBranch(PatientFormData form, std::chrono::minutes expiration,
                                                              FinishAfterSend finish);
    static QCoro::Task<void> updatePatientExpiration(QPointer<ConversationPage> page, QString patientId,
                                                     std::chrono::minutes expiration);
    std::shared_ptr<DocumentationExportService> fileTransferService();
    IcdProvenanceMap icdProvenanceNow() const;
    void updateSendButton();
    QWidget* buildSendArea();
    void updateSendAreaLook();

    ConversationPageArguments arguments_;
    ConversationPageOptions options_;
    QString patientId_;
    QString storedPatientName_;
    bool loading_ = true;
    bool patientReady_ = false;
    bool wordImportBusy_ = false;
    bool syncing_ = false;
    QLabel* nameLabel_;
    QLabel* noticeLabel_;
    QLabel* errorLabel_;
    QProgressBar* loadingBar_;
    QPushButton* backButton_;
    QPushButton* recordButton_;
    QPushButton* sendButton_ = nullptr;
    ConversationExportView* exportView_ = nullptr;
    std::shared_ptr<DocumentationExportService> fileTransfer_;
    QPointer<SendDocumentationDialog> sendDialog_;
    bool sendRunning_ = false;
    bool dialogSendStarted_ = false;
    std::optional<QString> confirmedPvsPatient_;
    QuickTemplatesList* quickTemplates_ = nullptr;
    QWidget* problem_;
    QLabel* problemLabel_;
    QPushButton* problemRetry_;
    QTimer* createRetry_;
    std::chrono::milliseconds createRetryWait_;
    QString createPrefix_;
    // The encrypted name of the row being created, kept across attempts: a retry first looks for a
    // row with it, so that an insert whose answer was lost does not make a second patient.
    QString creationStored_;
    bool creating_ = false;
    ScreenshotService* screenshots_ = nullptr;
    bool autoRecordRetryScheduled_ = false;
    bool createFailed_ = false;
    // Creating the patient failed for good (no sign-in, no key material): nothing can be saved.
    bool createGaveUp_ = false;
    bool loadFailed_ = false;
    // The page holds its patient's text: loaded from the row, kept from an earlier visit, or the
    // patient has no row yet. Until then editing waits.
    bool recordReady_ = false;
    // Reset with every recording; the transcript's quality check counts from zero again.
    bool audioQualityWarningShown_ = false;
    int audioQualityMarkerCount_ = 0;
    SectionCardList* cards_;
    QPointer<Navigator> navigator_;
    QList<QMetaObject::Connection> navigatorLinks_;

    // The holders, taken once: a holder that goes before the page is never reached again.
    QPointer<PatientFormNotifier> holder_;
    QPointer<RecordingSessionController> recording_;
    QPointer<WebSocketCoordinator> coordinator_;
    QPointer<TranslationNotifier> translation_;
    QPointer<ConversationViewStateNotifier> view_;
    QPointer<NoAudioWarning> noAudio_;
    ConversationViewStateNotifier* ownView_ = nullptr;
    NoAudioWarning* ownNoAudio_ = nullptr;
    bool disposed_ = false;
    bool automationRunning_ = false;
    QSet<QString> recategorizingSections_;
    bool recategorizeAllBusy_ = false;
    bool firstFramePainted_ = false;
    bool boundAfterFrame_ = false;
    bool followUpsDone_ = false;
    std::optional<PatientType> insuranceTypeFromArguments_;
    QString shownName_;
    QString shownNotice_;

    bool showConsentCheckbox_ = false;
    bool showDurationDocumentation_ = false;
    bool consentGiven_ = false;
    QList<InputDevice> microphones_;
    std::optional<InputDevice> selectedMicrophone_;
    std::optional<QString> specialty_;
    OutputModeSettings outputModes_;
    std::optional<QStringList> categoryKeys_;
    // None while it loads or when the read failed.
    std::optional<bool> hasWordTemplates_;
    bool lastSilentAudio_ = false;
    bool lastSaveFailedSeen_ = false;
    QString lastErrorMessage_;

    QCheckBox* consentBox_ = nullptr;
    HelpButton* helpButton_ = nullptr;
    QToolButton* feedbackButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    SendSlideTrack* slideTrack_ = nullptr;
    QWidget* genderToggle_ = nullptr;
    GenderToggleSegment* genderMale_ = nullptr;
    GenderToggleSegment* genderFemale_ = nullptr;
    QWidget* typeSelector_ = nullptr;
    QToolButton* typeGkv_ = nullptr;
    QToolButton* typePrivat_ = nullptr;
    QLabel* noAudioIndicator_ = nullptr;
    QToolButton* micButton_ = nullptr;
    QMenu* micMenu_ = nullptr;
    StatusDot* statusDot_ = nullptr;
    SessionPhaseCardSlot* phaseSlot_ = nullptr;
    QWidget* sidePanel_ = nullptr;
    QWidget* sideRail_ = nullptr;
    QWidget* sideExpanded_ = nullptr;
    QToolButton* sidePanelToggle_ = nullptr;
    QToolButton* sidePanelCollapse_ = nullptr;
    ElidedLabel* transcriptTitle_ = nullptr;
    TranscriptSidebar* transcriptSidebar_ = nullptr;
    QWidget* sideHeaderRow_ = nullptr;
    QWidget* resizeHandle_ = nullptr;
    QVariantAnimation* sideAnimation_ = nullptr;
    // A drag of the handle sets the width at once.
    bool followPointer_ = false;
};

}  // namespace nuvra
