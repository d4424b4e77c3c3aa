/*
 * Runs the page for one patient, from binding it to the shared holders through loading or creating
 * its record to recording, saving and leaving. The constructor builds and connects the widgets;
 * after the first frame the patient is bound and the follow-up tasks run, and startAsync then
 * loads settings and calls preparePatient, which loads a stored patient or creates a new one. The
 * holders are shared with other pages, so code that writes to the record first compares its
 * patient with patientId_. recordReady_ says whether the stored text is on the page and, through
 * isEditingLocked, decides on typing, saving and recording. Coroutines test self and disposed_
 * after a wait before they touch the page again.
 */
#include "conversation/conversation_page.h"
#include "conversation/send_slide_track.h"

#include "accounts/secure_value_store.h"
#include "automation/automation_service.h"
#include "automation/sequence_executor.h"
#include "content/gender_toggle_segment.h"
#include "export/word_import_state.h"
#include "platform/auth_session.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "platform/supabase/supabase_client.h"
#include "record/record_stamp.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_link.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/send_dialog_requests.h"
#include "recording/translation_notifier.h"
#include "conversation/transcript_sidebar.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "ui/app_translator.h"
#include "ui/elided_label.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"
#include "conversation/conversation_view_state.h"
#include "conversation/no_audio_warning.h"
#include "conversation/quick_template_actions.h"
#include "patients/patient_cache.h"
#include "patients/patient_name_cipher.h"
#include "patients/patient_tables.h"
#include "conversation/section_card_list.h"
#include "patients/usage_events_service.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace nuvra {
namespace {

const QString kMissingRow = QStringLiteral("Patient nicht gefunden. Bitte erneut importieren.");
// How long the page waits for a first paint before it is bound without one.
constexpr std::chrono::milliseconds kFirstFrameFallback{500};

// Initialising this constant registers the route at program start; the true only gives the lambda
// something to return. The page is made without a parent, so it has no navigator above it until it
// is placed.
const bool registered = [] {
    RouteTable::registerRoute(kConversationRoute, [](const QVariant& arguments) -> QWidget* {
        return new ConversationPage(arguments.value<ConversationPageArguments>());
    });
    return true;
}();

}  // namespace

// Each dependency comes from its factory in the options if there is one, else from the global
// container. Holder, recording, coordinator and translation may end up null and are tested where
// they are used.
ConversationPage::ConversationPage(ConversationPageArguments arguments, ConversationPageOptions options,
                                   QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)), options_(std::move(options)),
      createRetryWait_(options_.createRetryFirstWait)
{
    GlobalProviderContainer* container = globalProviderContainer();
    holder_ = options_.holder ? options_.holder() : (container ? PatientFormNotifier::of(*container) : nullptr);
    recording_ = options_.recording ? options_.recording()
                                    : (container ? RecordingSessionController::of(*container) : nullptr);
    coordinator_ = options_.coordinator ? options_.coordinator()
                                        : (container ? WebSocketCoordinator::of(*container) : nullptr);
    view_ = options_.view ? options_.view() : (container ? ConversationViewStateNotifier::of(*container) : nullptr);
    // The page always starts with a view state: without a shared one it makes its own, which goes
    // with the page.
    if (!view_)
        view_ = ownView_ = new ConversationViewStateNotifier(this);
    translation_ = options_.translation ? options_.translation()
                                        : (container ? container->read<TranslationNotifier>(providers::translation)
                                                     : nullptr);
    noAudio_ = options_.noAudioWarning ? options_.noAudioWarning()
                                       : (container ? NoAudioWarning::of(*container) : nullptr);
    if (!noAudio_) {
        // Only a warning object made here is loaded from the preferences; one obtained from
        // outside is used as it comes.
        noAudio_ = ownNoAudio_ = new NoAudioWarning(this);
        ownNoAudio_->load(preferences());
    }

    patientId_ = arguments_.initialPatientId;
    storedPatientName_ = arguments_.initialPatientName;
    screenshots_ = new ScreenshotService(options_.screenshots, this);

    backButton_ = new QPushButton(this);
    backButton_->setObjectName(QStringLiteral("backButton"));
    backButton_->setStyleSheet(theme::textButtonStyle());
    connect(backButton_, &QPushButton::clicked, this, [this] { onBackPressed(); });
    recordButton_ = new QPushButton(this);
    recordButton_->setObjectName(QStringLiteral("recordButton"));
    recordButton_->setIconSize(QSize(18, 18));
    // The returned task is dropped; the coroutine carries on by itself, so it has to guard against
    // the page closing.
    connect(recordButton_, &QPushButton::clicked, this, [this] { toggleRecording(); });
    sendButton_ = new QPushButton(this);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    connect(sendButton_, &QPushButton::clicked, this, [this] { onSendPressed(); });
    exportView_ = new ConversationExportView(this);
    // Gets functions rather than pointers, so the holder and the recording are looked up at the
    // time of use and a destroyed one shows as null.
    quickTemplates_ = new QuickTemplatesList(
        {}, quickTemplateBarHooks(this, [this] { return holder(); }, [this] { return recording(); }), this);
    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName(QStringLiteral("patientName"));
    nameLabel_->setFont(theme::font(18, QFont::DemiBold));
    noticeLabel_ = new QLabel(this);
    noticeLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
    errorLabel_ = new QLabel(this);
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    loadingBar_ = new QProgressBar(this);
    // A range of 0 to 0 makes the bar show activity without a percentage.
    loadingBar_->setRange(0, 0);
    loadingBar_->setMaximumHeight(4);
    loadingBar_->setTextVisible(false);
    problem_ = new QWidget(this);
    problem_->setObjectName(QStringLiteral("problem"));
    auto* problemRow = new QHBoxLayout(problem_);
    problemRow->setContentsMargins(0, 0, 0, 0);
    problemLabel_ = new QLabel(problem_);
    problemLabel_->setWordWrap(true);
    problemLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    problemRetry_ = new QPushButton(problem_);
    problemRetry_->setObjectName(QStringLiteral("problemRetry"));
    problemRetry_->setStyleSheet(theme::textButtonStyle());
    connect(problemRetry_, &QPushButton::clicked, this, &ConversationPage::retryProblem);
    problemRow->addWidget(problemLabel_, 1);
    problemRow->addWidget(problemRetry_, 0);
    createRetry_ = new QTimer(this);
    // Fires once per start; createPatient starts it again after a failure that can be retried.
    createRetry_->setSingleShot(true);
    connect(createRetry_, &QTimer::timeout, this, [this] { createPatient(createPrefix_); });
    noticeLabel_->hide();
    errorLabel_->hide();
    problem_->hide();

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    cards_ = new SectionCardList(
        [this](const QString& key, const QString& text) {
            // Changes that syncEditorsFromRecord causes itself are not edits, and edits on a
            // locked page must not reach the record.
            if (syncing_ || isEditingLocked())
                return;
            // Only into this page's patient's record, never into another one the holder moved to.
            if (PatientFormNotifier* form = holder(); form && form->patientId() == patientId_) {
                form->setSection(key, text, FieldUpdateSource::doctorTyping);
                sendTemplateFieldUpdated(recording(), PatientFormData::columnForKey(key), text);
            }
        },
        holder(), SectionCardOptions{}, scroll);
    cards_->setCopyExtraLine([this](const QString& key) { return copyExtraLine(key); });
    scroll->setWidget(cards_);
    buildFrame(scroll);
    // Writes to controls such as consentBox_ and genderToggle_ without a null test, so it has to
    // come after buildFrame.
    retranslate();
    connect(&FieldFlushSignal::instance(), &FieldFlushSignal::raised, cards_, &SectionCardList::flushPendingEdits);

    if (PatientFormNotifier* form = holder()) {
        // Slots run in the order they were connected: the editors take over the record first, then
        // onFormChanged runs.
        connect(form, &PatientFormNotifier::changed, this, &ConversationPage::syncEditorsFromRecord);
        connect(form, &PatientFormNotifier::changed, this, &ConversationPage::onFormChanged);
        connect(form, &PatientFormNotifier::saveStateChanged, this, &ConversationPage::updateProblem);
        connect(form, &PatientFormNotifier::saveStateChanged, this, &ConversationPage::onFormChanged);
    }
    if (RecordingSessionController* controller = recording()) {
        lastSilentAudio_ = controller->state().silentAudioDetected;
        connect(controller, &RecordingSessionController::changed, this, &ConversationPage::onRecordingStateChanged);
        connect(controller, &RecordingSessionController::changed, this,
                [this, controller] { cards_->setRecordingState(controller->state()); });
        // The signal reports only later changes, so the present state is handed over once by hand.
        cards_->setRecordingState(controller->state());
        bindRedictation(controller);
    }
    // The view state is shared, so a change made elsewhere, for instance in the sidebar, also
    // refreshes the header and the cards here.
    if (ConversationViewStateNotifier* v = view()) {
        connect(v, &ConversationViewStateNotifier::changed, this, [this] {
            updateHeader();
            updateSidePanel();
            updateCardInputs();
        });
    }
    if (NoAudioWarning* warning = noAudioWarning())
        connect(warning, &NoAudioWarning::changed, this, &ConversationPage::updateNoAudioIndicator);
    transcriptSidebar_->connectSources();
    updateRecordButton();
    rebuildMicrophoneMenu();
    updateSidePanel();
    updateHeader();
    updateRecategorizeControls();

    // The start, in its fixed order: the insurance type is taken now and published after the first
    // frame, with the other follow-up tasks.
    if (arguments_.insuranceType) {
        // Only the exact text "Privat" gives the private type; any other value, an empty one
        // included, counts as gkv.
        const PatientType type =
            *arguments_.insuranceType == QLatin1String("Privat") ? PatientType::privat : PatientType::gkv;
        insuranceTypeFromArguments_ = type;
    }
    loadSpecialty();
    loadCategories();
    loadHasWordTemplates();
    log(QStringLiteral("[CONVERSATION_PAGE] Initial patient ID: ") +
        (patientId_.isEmpty() ? QStringLiteral("(empty)") : patientId_));
    // A Word letter the transfer hotkey imports while the page is open.
    if (GlobalProviderContainer* container = globalProviderContainer()) {
        if (WordImportState* imports = WordImportState::of(*container)) {
            // changed also comes when the import is taken away, hence the test for a value.
            connect(imports, &WordImportState::changed, this, [this, imports] {
                if (imports->value())
                    applyPendingWordImport();
            });
        }
    }
    // The transfer hotkey asks for the send of this patient's documentation.
    connect(&SendDialogRequests::instance(), &SendDialogRequests::requested, this,
            [this](const QString& patientId, SendDialogRequests::Reason) {
                // The signal reaches all open pages; only a visible one with the same patient
                // answers it.
                if (disposed_ || patientId.isEmpty() || patientId != patientId_ || !isVisible())
                    return;
                // Cleared before the dialog is opened here, so the same request is not left
                // pending in the controller.
                if (RecordingSessionController* controller = recording();
                    controller && controller->state().pendingAction == RecordingAction::shouldShowSendDialog)
                    controller->setPendingAction(RecordingAction::none);
                confirmAndSend();
            });
    // A page that is not painted soon (covered at once, never shown, a minimised window) is bound
    // all the same.
    QTimer::singleShot(0, this, [this] {
        // This timer, the fallback below and the first paint can all lead to afterFirstFrame;
        // boundAfterFrame_ lets only the first one through.
        if (!firstFramePainted_ && !isVisible())
            afterFirstFrame();
    });
    QTimer::singleShot(kFirstFrameFallback, this, [this] {
        if (!boundAfterFrame_)
            afterFirstFrame();
    });
    // Runs up to its first wait and returns, so the constructor finishes before any loading
    // begins.
    startAsync();
}

ConversationPage::~ConversationPage()
{
    dispose();
}

// Runs once, either when the page leaves the navigator's stack or from the destructor. The flag
// goes up first, so that whatever the steps below set off finds the page closed.
void ConversationPage::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    // Nothing the holders announce from here on reaches this page.
    for (QObject* source : {static_cast<QObject*>(holder_.data()), static_cast<QObject*>(recording_.data()),
                            static_cast<QObject*>(view_.data()), static_cast<QObject*>(noAudio_.data())}) {
        if (source)
            disconnect(source, nullptr, this, nullptr);
    }
    // By handle: while the navigator deletes its pages it is no longer a Navigator.
    for (const QMetaObject::Connection& link : std::as_const(navigatorLinks_))
        disconnect(link);
    navigatorLinks_.clear();
    log(QStringLiteral("[CLEANUP] Disposing ConversationPage resources"));
    // The cards that drive a re-dictation go with the page; its microphone must not stay on.
    if (RecordingSessionController* controller = recording_.data(); controller && controller->state().targetFieldName)
        controller->forceResetFieldRecording();
    try {
        const RecordingSessionController* controller = recording_.data();
        // The link is asked only when there is no controller, the same preference as in
        // bindRecordingTo.
        RecordingLink* link = controller ? nullptr : RecordingLink::instance();
        const QString owner = controller ? controller->state().patientId.value_or(QString())
                                         : (link ? link->patientId() : QString());
        if (!controller && !link)
            return;
        // Unbinds only what this page still owns. If page "12" is disposed after a page for "15"
        // has bound itself, the owner is "15" and the binding stays.
        if (owner == patientId_) {
            bindRecordingTo(std::nullopt);
            log(QStringLiteral("[CLEANUP] Cleared patient ID from recordingStateProvider"));
        } else {
            log(QStringLiteral("[CLEANUP] Skipping patient ID clear - provider already owned by another patient (") +
                owner + QStringLiteral(" != ") + patientId_ + QStringLiteral(")"));
        }
    } catch (const std::exception& error) {
        // An exception leaving the destructor would end the program, so it stops here.
        log(QStringLiteral("[CLEANUP] Could not clear patient ID from recordingStateProvider: ") +
            QString::fromUtf8(error.what()));
    }
}

SectionCard* ConversationPage::cardFor(const QString& sectionKey) const
{
    return cards_->cardFor(sectionKey);
}

PatientFormNotifier* ConversationPage::holder() const
{
    return holder_.data();
}

RecordingSessionController* ConversationPage::recording() const
{
    return recording_.data();
}

WebSocketCoordinator* ConversationPage::coordinator() const
{
    return coordinator_.data();
}

TranslationNotifier* ConversationPage::translation() const
{
    return translation_.data();
}

// The controller goes first and the link stands in for it; an empty optional releases the binding,
// and with neither present nothing happens.
void ConversationPage::bindRecordingTo(const std::optional<QString>& patientId)
{
    if (RecordingSessionController* controller = recording())
        controller->setPatient(patientId);
    else if (RecordingLink* link = RecordingLink::instance())
        link->setPatient(patientId);
}

// Searches up the parents and gives null for a page outside a navigator, so callers have to test
// it.
Navigator* ConversationPage::navigator() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(w))
            return nav;
    }
    return nullptr;
}

// Called at the end of building and on a change of language. The update calls at the end rebuild
// the texts that also depend on the page's state.
void ConversationPage::retranslate()
{
    const AppTranslator tr = AppTranslator::of(this);
    backButton_->setText(tr.translate("conversation.back"));
    sendButton_->setText(tr.translate("conversation.sendDocumentation"));
    // The slide track may not exist, unlike the controls around it.
    if (slideTrack_)
        slideTrack_->retranslate();
    backButton_->setToolTip(tr.translate("conversation.back"));
    problemRetry_->setText(tr.translate("ui.retry"));
    consentBox_->setText(tr.translate("conversation.consentGiven"));
    genderToggle_->setToolTip(tr.translate("conversation.patientGender.tooltip"));
    // Copies the tooltip, so the tooltip has to be set first.
    genderToggle_->setAccessibleName(genderToggle_->toolTip());
    genderMale_->setDescription(tr.translate("conversation.patientGender.male"));
    genderFemale_->setDescription(tr.translate("conversation.patientGender.female"));
    noAudioIndicator_->setText(tr.translate("noAudio.indicator"));
    sidePanelToggle_->setToolTip(tr.translate("conversation.expandSidebar"));
    sidePanelToggle_->setAccessibleName(sidePanelToggle_->toolTip());
    sidePanelCollapse_->setToolTip(tr.translate("conversation.collapseSidebar"));
    sidePanelCollapse_->setAccessibleName(sidePanelCollapse_->toolTip());
    transcriptTitle_->setText(tr.translate("conversation.transcriptHeader"));
    transcriptSidebar_->retranslate();
    updateProblem();
    updateHeader();
    rebuildMicrophoneMenu();
}

void ConversationPage::setAutomationRunning(bool running)
{
    // The cancel flag is shared by all sequences. It is cleared only when a run begins, so a
    // repeated true during a run does not wipe out a cancel request.
    if (running && !automationRunning_) SequenceExecutor::cancelRequested = false;
    automationRunning_ = running;
}

void ConversationPage::keyPressEvent(QKeyEvent* event)
{
    // Escape is taken only while a sequence runs; otherwise it goes on to the base class.
    if (event->key() == Qt::Key_Escape && automationRunning_) {
        SequenceExecutor::cancelRequested = true;
        automationRunning_ = false;
        log(QStringLiteral("[CONVERSATION_PAGE] Escape: cancelling the running automation sequence"));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConversationPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

bool ConversationPage::event(QEvent* event)
{
    // The base class handles the event first, so the flag below is set only after the paint has
    // been delivered.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !firstFramePainted_) {
        firstFramePainted_ = true;
        // At the end of the first frame, not inside it.
        QMetaObject::invokeMethod(this, &ConversationPage::afterFirstFrame, Qt::QueuedConnection);
    }
    return handled;
}

// Runs once: the first paint, the zero timer and the fallback all call it.
void ConversationPage::afterFirstFrame()
{
    if (boundAfterFrame_ || disposed_)
        return;
    boundAfterFrame_ = true;
    emit startStep(QStringLiteral("bindPatientAfterFrame"));
    bindPatientAfterFrame();
    // Queued, so the event loop gets a turn between binding the patient and the follow-up tasks.
    QMetaObject::invokeMethod(this, &ConversationPage::runFollowUpTasks, Qt::QueuedConnection);
}

void ConversationPage::runFollowUpTasks()
{
    if (disposed_)
        return;
    if (insuranceTypeFromArguments_) {
        emit startStep(QStringLiteral("insuranceType"));
        // Published from the value kept by the constructor, not parsed again; the argument is
        // present whenever that value is.
        if (ConversationViewStateNotifier* v = view())
            v->setPatientType(*insuranceTypeFromArguments_);
        log(QStringLiteral("[CONVERSATION_PAGE] Insurance type set to: ") + *arguments_.insuranceType +
            QStringLiteral(" -> ") + toString(*insuranceTypeFromArguments_));
    }
    emit startStep(QStringLiteral("reportPatientType"));
    if (isVisible())
        reportPatientType();
    emit startStep(QStringLiteral("bindTranslation"));
    bindTranslation();
    emit startStep(QStringLiteral("resetStuckFieldRecording"));
    resetStuckFieldRecording();
    // Set before the signal: startAsync looks at the flag first and waits for the signal only if
    // it is not set, so it cannot miss tasks that finished early.
    followUpsDone_ = true;
    emit followUpsDone();
}

void ConversationPage::bindTranslation()
{
    if (!isVisible())
        return;
    ConversationViewStateNotifier* v = view();
    // The reset comes before the session's language and chat view are written, so they are not
    // lost to it.
    if (v)
        v->resetForPatient();
    TranslationNotifier* live = translation();
    if (!live)
        return;
    live->bindToPatient(patientId_);
    const TranslationSession& session = live->state();
    if (session.targetLanguage && v) {
        v->setTranslateLanguage(session.targetLanguage);
        // Switches to the chat only if the session already has turns and another view is open.
        if (!session.allTurns().isEmpty() && v->state().transcriptView != TranscriptView::chat)
            v->setTranscriptView(TranscriptView::chat);
    }
}

// Ends a re-dictation that was still marked as running when this page opened, and a connection
// attempt that belongs to no patient. One that is connecting for a named patient is left alone.
void ConversationPage::resetStuckFieldRecording()
{
    RecordingSessionController* controller = recording();
    if (!controller)
        return;
    const RecordingStateData& data = controller->state();
    const bool noPatient = !data.patientId || data.patientId->isEmpty();
    if (data.targetFieldName || (data.state == RecordingState::connecting && noPatient)) {
        log(QStringLiteral("[CONVERSATION_PAGE] Detected stuck field recording state, forcing reset"));
        controller->forceResetFieldRecording();
    }
}

// Ends what belonged to the previous patient. The stop is not waited for, so a caller must not
// count on the recording being idle afterwards.
void ConversationPage::handlePatientSwitch()
{
    if (RecordingSessionController* controller = recording(); controller && controller->state().state != RecordingState::idle) {
        log(QStringLiteral("[PATIENT_CHANGE] Force-stopping active recording - patient changed"));
        controller->stopRecording(true);
    }
    log(QStringLiteral("[CACHE_WARMING] Patient changed, clearing cache"));
    clearAutomationElementCache();
    if (isVisible())
        hideCurrentSnackBar(this);
    log(QStringLiteral("[CACHE_WARMING] Background re-warming disabled after patient change"));
}

// With id "42" and its row not loaded the page is locked. With an empty id it is open, so text can
// be typed while the patient is being created, until creation is given up.
bool ConversationPage::isEditingLocked() const
{
    // An existing patient's stored text must be on the page before anything is written over it, and
    // a patient that cannot be created has no row to keep what would be typed.
    return createGaveUp_ || (!recordReady_ && !patientId_.isEmpty());
}

void ConversationPage::updateProblem()
{
    const AppTranslator tr = AppTranslator::of(this);
    const PatientFormNotifier* form = holder();
    // A failed save of another patient in the shared holder is not this page's problem.
    const bool saveFailed = form && form->patientId() == patientId_ && form->lastSaveFailed();
    QString text;
    // Only one problem is shown: creating comes before loading and loading before saving, the
    // order retryProblem follows.
    if (createFailed_)
        text = tr.translate("conversation.createPatientFailed");
    else if (loadFailed_)
        text = tr.translate("conversation.loadFailed");
    else if (saveFailed)
        text = tr.translate("conversation.saveFailed");
    if (problemLabel_->text() != text)
        problemLabel_->setText(text);
    problem_->setVisible(!text.isEmpty());
    // The lock depends on the same flags, so the controls that follow it are refreshed together
    // with the message.
    updateRecategorizeControls();
    updateRecordButton();
}

QString ConversationPage::problemText() const
{
    return problemLabel_->text();
}

// Acts on the problem that updateProblem shows, by testing in the same order.
void ConversationPage::retryProblem()
{
    if (createFailed_) {
        // Stops the planned attempt, since this one takes its place.
        createRetry_->stop();
        createPatient(createPrefix_);
        return;
    }
    if (loadFailed_) {
        loadInitialData();
        return;
    }
    if (PatientFormNotifier* form = holder(); form && form->patientId() == patientId_)
        form->flushPendingSave();
}

// The first branch that matches decides label, colour and icon, so their order matters. During a
// re-dictation the controller's states are passed over and the button keeps its idle look, unless
// the page is still loading a transferred patient.
void ConversationPage::updateRecordButton()
{
    const RecordingSessionController* controller = recording();
    // Without a controller a default state stands in, so the rest needs no null tests.
    const RecordingStateData data = controller ? controller->state() : RecordingStateData{};
    const bool redictation = data.targetFieldName.has_value();
    const AppTranslator tr = AppTranslator::of(this);
    QString label = tr.translate("recording.title");
    QColor colour = theme::kGreen;
    QString icon = QStringLiteral("microphone");
    if (!redictation && data.state == RecordingState::connecting) {
        label = tr.translate("recording.connecting");
        colour = theme::kOrange;
        icon = QStringLiteral("hourglass");
    } else if (!redictation && data.state == RecordingState::waitingForTranscript) {
        label = tr.translate("recording.waitingForTranscript");
        colour = theme::kOrange;
        icon = QStringLiteral("hourglass");
    } else if ((!redictation && data.state == RecordingState::processing) ||
               (loading_ && arguments_.initialRawPatientIdentifier)) {
        label = tr.translate("conversation.initializing");
        colour = theme::kOrange;
        icon = QStringLiteral("hourglass");
    } else if (!redictation && data.state == RecordingState::recording) {
        label = tr.translate("recording.stop");
        colour = theme::kRed;
        icon = QStringLiteral("stop");
    } else if (!redictation && data.state == RecordingState::reconnecting) {
        label = tr.translate("recording.reconnecting");
        colour = theme::kOrange;
        icon = QStringLiteral("stop");
    }
    // The time also stays after a recording has ended, as long as the elapsed time is above zero.
    const bool showElapsed =
        (data.state == RecordingState::recording && !redictation) || data.elapsed > std::chrono::milliseconds(0);
    if (showElapsed)
        label += QStringLiteral("  ") + formatRecordingDuration(data.elapsed);
    recordButton_->setText(label);
    recordButton_->setIcon(theme::icon(icon, Qt::white));
    recordButton_->setMinimumWidth(showElapsed ? 138 : 0);
    recordButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border-radius: 6px; padding: 6px 14px;"
                       " }"
                       "QPushButton:disabled { background: %2; }")
            .arg(colour.name(), colour.lighter(150).name()));
    // Connecting, waiting for the transcript and processing cannot be interrupted with this
    // button.
    const bool pressable = data.state == RecordingState::idle || data.state == RecordingState::recording ||
                           data.state == RecordingState::reconnecting;
    // A recording starts only once the stored text is on the page; a running one can always stop.
    const bool mayStart = !isEditingLocked() || data.state != RecordingState::idle;
    // A section is being re-dictated: its own swipe ends it, the button would drop its answer.
    recordButton_->setEnabled(pressable && !loading_ && mayStart && !redictation);
}

QString ConversationPage::patientName() const
{
    return shownName_;
}

QString ConversationPage::patientNameNotice() const
{
    return shownNotice_;
}

// The label itself holds the text, so this is what the page shows and not what the record says.
QString ConversationPage::errorText() const
{
    return errorLabel_->text();
}

void ConversationPage::setLoading(bool loading)
{
    // Set before the updates below, because updateRecordButton reads it.
    loading_ = loading;
    loadingBar_->setVisible(loading);
    if (ConversationViewStateNotifier* v = view(); v && ownsView())
        v->setLoading(loading);
    cards_->setViewLoading(loading);
    updateRecordButton();
    updateHeader();
}

bool ConversationPage::ownsView() const
{
    // A page covered by another one leaves the shared view state to the page on top.
    const Navigator* nav = navigator();
    // Outside a navigator the page owns the view, and so does one not yet in the stack, such as a
    // page just being built. Only a page that is in the stack with another on top does not.
    return !nav || nav->currentPage() == this || !nav->containsPage(this);
}

void ConversationPage::setPatientNameText(const QString& name, const QString& notice)
{
    // Kept even while the page is covered, so that onPageUncovered can write the name back to the
    // shared view.
    shownName_ = name;
    shownNotice_ = notice;
    noticeLabel_->setText(notice);
    noticeLabel_->setVisible(!notice.isEmpty());
    if (ConversationViewStateNotifier* v = view(); v && ownsView())
        v->setPatientName(name, notice);
    updateHeader();
}

void ConversationPage::setError(const QString& text)
{
    if (PatientFormNotifier* form = holder()) {
        // The record's error text is state, not content: it is shown, never saved.
        form->replaceState(form->state().copyWith({.errorMessage = text}));
    }
    // Set directly as well, because syncEditorsFromRecord shows the text only for a holder that
    // serves this patient. An empty text clears and hides the label.
    errorLabel_->setText(text);
    errorLabel_->setVisible(!text.isEmpty());
}

void ConversationPage::syncEditorsFromRecord()
{
    PatientFormNotifier* form = holder();
    if (!form || form->patientId() != patientId_)
        return;
    // While this is true the edit callback given to the cards ignores their changes; otherwise
    // filling them would write the text back to the record as typing.
    syncing_ = true;
    // Each card follows its own section; an open editor keeps what is being typed.
    cards_->setRecord(form->state());
    const QString error = form->state().errorMessage;
    errorLabel_->setText(error);
    errorLabel_->setVisible(!error.isEmpty());
    syncing_ = false;
    updateProblem();
}

// Binds the shared holders to this patient. The form is bound even with an empty id, which gives a
// new patient a record to type into; recording waits until there is an id.
void ConversationPage::bindPatientAfterFrame()
{
    if (disposed_)
        return;
    if (PatientFormNotifier* form = holder())
        form->setPatientId(patientId_);
    if (!patientId_.isEmpty()) {
        bindRecordingTo(patientId_);
        loadInitialDuration(patientId_);
        loadGenderAndTemplate(patientId_);
    }
    // Looked up here and not in the constructor, where the route's page has no parent yet.
    if (!navigator_) {
        navigator_ = navigator();
        if (navigator_) {
            navigatorLinks_ << connect(navigator_, &Navigator::pageUncovered, this, &ConversationPage::onPageUncovered);
            // Removed from the stack is gone for the page, although it is deleted a moment later:
            // a page of the same patient opened meanwhile must keep its binding.
            navigatorLinks_ << connect(navigator_, &Navigator::routesChanged, this, [this] {
                if (navigator_ && !navigator_->containsPage(this))
                    dispose();
            });
        }
    }
}

void ConversationPage::onPageUncovered(QWidget* page)
{
    // The signal comes for any page of the stack.
    if (page != this)
        return;
    // The view state is shared: the page that was on top showed its own patient in it.
    if (ConversationViewStateNotifier* v = view()) {
        // Written without asking ownsView, since being uncovered means this page is on top now.
        v->setPatientName(shownName_, shownNotice_);
        v->setLoading(loading_);
    }
    restorePatientContext();
}

// Carries out the start one step after another: settings, output modes, microphones, then the
// patient, and last a waiting Word import or the automatic recording. startStep is emitted ahead
// of the steps, so their order can be followed from outside.
QCoro::Task<void> ConversationPage::startAsync()
{
    QPointer<ConversationPage> self(this);
    // Even a wait of zero goes through the event loop, so the constructor returns first.
    co_await PendingWork::sleep(this, std::chrono::milliseconds(0));
    if (!self || self->disposed_)
        co_return;
    // The follow-up tasks of the first frame come before the loaders.
    if (!followUpsDone_) {
        const bool done = co_await PendingWork::nextSignal(this, &ConversationPage::followUpsDone);
        if (!self || !done)
            co_return;
    }
    emit startStep(QStringLiteral("loadPagePreferences"));
    loadPagePreferences();
    emit startStep(QStringLiteral("loadOutputModes"));
    const std::pair<QString, QString> modes = co_await options_.outputModes.load();
    if (!self || self->disposed_)
        co_return;
    // Kept for toggleRecording, which hands both to the controller when a recording starts.
    outputModes_.outputMode = modes.first;
    outputModes_.outputModeRecommendation = modes.second;
    emit startStep(QStringLiteral("loadMicrophones"));
    co_await loadMicrophones();
    if (!self || self->disposed_)
        co_return;
    setLoading(true);
    setError(QString());
    emit startStep(QStringLiteral("preparePatient"));
    co_await preparePatient();
    if (!self || self->disposed_)
        co_return;
    // The wait has ended, which does not mean success: loading or creating may have failed or may
    // still be retried.
    patientReady_ = true;
    emit startStep(QStringLiteral("patientReady"));
    emit prepared();
    const bool imported = co_await applyPendingWordImport();
    if (!self || self->disposed_)
        co_return;
    // A Word import takes the place of the automatic recording.
    if (!imported)
        autoRecordIfTriggered();
}

void ConversationPage::loadPagePreferences()
{
    Preferences* prefs = preferences();
    // Without preferences the settings keep the values they have; with them, a missing entry
    // counts as false.
    if (!prefs)
        return;
    showConsentCheckbox_ = prefs->getBool(QStringLiteral("show_consent_checkbox")).value_or(false);
    showDurationDocumentation_ = prefs->getBool(QStringLiteral("show_duration_documentation")).value_or(false);
    if (ConversationViewStateNotifier* v = view())
        v->setUseTestAudio(prefs->getBool(QStringLiteral("use_test_audio")).value_or(false));
    updateHeader();
}

QCoro::Task<void> ConversationPage::preparePatient()
{
    QPointer<ConversationPage> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    // An initial id leads to loading; only a raw identifier without an id leads to creation. With
    // neither there is nothing to show, and the block below ends the loading state with an error.
    if (!arguments_.initialPatientId.isEmpty() || !arguments_.initialRawPatientIdentifier) {
        if (patientId_.isEmpty()) {
            log(QStringLiteral("Warning: Patient ID is empty and no initialRawPatientIdentifier."));
            setLoading(false);
            setPatientNameText(QStringLiteral("Ungültiger Zustand"), QString());
            setError(tr.translate("error.patientIdMissing"));
            co_return;
        }
        // The name comes first, so the header can show it while the row is still loading.
        co_await loadPatientName();
        if (!self || self->disposed_)
            co_return;
        co_await loadInitialData();
        co_return;
    }
    // A patient named by the practice system that is not stored yet.
    log(QStringLiteral("[PATIENT_CREATION] Starting hotkey patient creation flow"));
    // The identifier serves as the name at once, before it is known whether the patient exists.
    setPatientNameText(*arguments_.initialRawPatientIdentifier, QString());
    const bool known = co_await openKnownPatient(*arguments_.initialRawPatientIdentifier);
    // A known patient has been loaded by openKnownPatient already; going on would create it a
    // second time.
    if (!self || self->disposed_ || known)
        co_return;
    co_await createPatient(QString::fromLatin1(kHotkeyCreate));
}

// Tries the cheapest source first: the identifier from the practice system, then the cache, and
// only then the decryption. loadInitialData calls it again once the row has supplied a stored
// name.
QCoro::Task<void> ConversationPage::loadPatientName()
{
    QPointer<ConversationPage> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    if (arguments_.initialRawPatientIdentifier) {
        setPatientNameText(*arguments_.initialRawPatientIdentifier, QString());
        co_return;
    }
    if (storedPatientName_.isEmpty()) {
        log(QStringLiteral("DecryptName: No encrypted name available and not a hotkey flow."));
        setPatientNameText(tr.translate("ui.nameNotAvailable"), tr.translate("ui.noNameToDecrypt"));
        co_return;
    }
    if (const auto cached = PatientCache::instance().decryptedNameOf(storedPatientName_)) {
        log(QStringLiteral("Using cached decrypted name for patient"));
        setPatientNameText(*cached, QString());
        co_return;
    }
    const QString stored = storedPatientName_;
    // Taken before the waits and passed on with the result, so that addFrom is told which state of
    // the cache this work began with.
    const quint64 cacheGeneration = PatientCache::instance().generation();
    const auto hash = co_await readUserPasswordHash();
    if (!self || self->disposed_)
        co_return;
    // Stays as the result when there is no password hash to decrypt with.
    QString name = kDecryptAuthRequired;
    if (hash && hash->has_value() && !(*hash)->isEmpty())
        name = co_await PatientNameCipher(options_.keys).decryptWithKeyRebuild(stored, **hash);
    if (!self || self->disposed_)
        co_return;
    // The cipher reports failure in the same string that would hold the name, so the text has to
    // be tested before it is shown or cached. On failure the stored form is shown with a notice.
    if (isDecryptionResultText(name)) {
        log(QStringLiteral("Error decrypting patient name: ") + name);
        setPatientNameText(stored, tr.translate("ui.nameCouldNotBeDecrypted"));
        co_return;
    }
    setPatientNameText(name, QString());
    PatientCache::instance().addFrom(cacheGeneration, patientId_, stored, name);
}

// Saves what is waiting, reads the row and puts it into the record only if nothing was changed
// meanwhile. It also serves as the retry and as the reload when the page is uncovered, so it has
// to cope with a record already in use.
QCoro::Task<void> ConversationPage::loadInitialData()
{
    QPointer<ConversationPage> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    if (patientId_.isEmpty()) {
        log(QStringLiteral("LoadInitialPatientData: Skipping, patient ID is empty."));
        setLoading(false);
        setError(tr.translate("error.patientIdNotPresent"));
        co_return;
    }
    // A copy, as patientId_ may change while the row is on its way.
    const QString id = patientId_;
    log(QStringLiteral("Loading initial data for patient ID: ") + id);
    setLoading(true);
    setError(QString());
    PatientFormNotifier* form = holder();
    if (form && form->patientId() == id) {
        // What waits to be saved goes out first, so that the row read back holds it.
        co_await form->flushPendingSave();
        if (!self || self->disposed_)
            co_return;
        form = holder();
    }
    // Taken after the save and before the read. If it is 7 here and an edit makes it 8 during the
    // read, the row is not loaded over the edit.
    const quint64 versionAtStart = form ? form->version() : 0;
    const auto row = co_await PatientTables::instance()->selectPatient(id, QString::fromLatin1(kLoadColumns));
    if (!self || self->disposed_)
        co_return;
    form = holder();
    if (row) {
        const bool bound = form && form->patientId() == id;
        // Cleared for any row that arrives; the last branch below may set it again.
        loadFailed_ = false;
        if (bound && form->hasUnsavedChanges()) {
            // The row is older than the record: the record stays and its save goes on being retried.
            log(QStringLiteral("Initial data kept back: the record holds changes that are not saved yet."));
            recordReady_ = true;
        } else if (bound && form->version() == versionAtStart) {
            // The record is filled and marked ready before the editors are synchronised, so the
            // cards are unlocked by the updates that follow.
            form->loadStoredRow(*row);
            recordReady_ = true;
            syncEditorsFromRecord();
        } else {
            // An edit made while the row was on its way is newer than the row.
            log(QStringLiteral("Initial data dropped: the record changed while it loaded."));
            // Without the stored text on the page yet, read it again rather than guess.
            loadFailed_ = bound && !recordReady_;
        }
        updateProblem();
        const QString stored = row->value(QStringLiteral("patientnumber")).toString();
        // Only fills a gap: a stored name that came with the page's arguments is kept.
        if (storedPatientName_.isEmpty() && !stored.isEmpty())
            storedPatientName_ = stored;
        setLoading(false);
        log(QStringLiteral("Initial data loaded successfully."));
        if (!storedPatientName_.isEmpty() && !stored.isEmpty())
            co_await loadPatientName();
        co_return;
    }
    const AppError& error = row.error();
    // PostgREST's code for a request for a single row that did not find exactly one.
    if (error.kind == AppErrorKind::database && error.code == QLatin1String("PGRST116")) {
        log(QStringLiteral("[PGRST116] Patient ") + id + QStringLiteral(" not found in database"));
        // The cached entry points to a missing row; left in place, openKnownPatient would go on
        // finding it.
        PatientCache::instance().remove(id);
        if (arguments_.initialRawPatientIdentifier) {
            log(QStringLiteral("[PGRST116_RECOVERY] Creating patient from raw identifier"));
            // The other prefix matters: createPatientFromIdentifier calls afterHotkeyCreation only
            // for kHotkeyCreate, so a recovery stores no age and takes no screenshot.
            co_await createPatient(QStringLiteral("[PGRST116_RECOVERY]"));
            co_return;
        }
        setLoading(false);
        // Nothing may be written for a row that is not there; the load can be tried again.
        loadFailed_ = true;
        updateProblem();
        setError(kMissingRow);
        co_return;
    }
    setLoading(false);
    // A record with unsaved text was typed on this page before (or kept from an earlier visit).
    if (form && form->patientId() == id && form->hasUnsavedChanges())
        recordReady_ = true;
    if (!recordReady_) {
        // Without the stored text on the page an edit would be saved over it: editing waits for a
        // load that works.
        loadFailed_ = true;
        updateProblem();
    }
    // A database message is shown as it came; other errors get a sentence in front.
    if (error.kind == AppErrorKind::database) {
        log(QStringLiteral("Error loading initial data: %1 (Code: %2)").arg(error.message, error.code));
        setError(error.message);
    } else {
        log(QStringLiteral("Unexpected error loading initial data: ") + error.toString());
        setError(QStringLiteral("An unexpected error occurred loading data: ") + error.message);
    }
}

// Wraps one attempt and decides what follows: success, a final failure that locks the page, or a
// retry after a wait. It is started by the first flow, the recovery in loadInitialData, the timer
// and the retry button.
QCoro::Task<void> ConversationPage::createPatient(QString prefix)
{
    QPointer<ConversationPage> self(this);
    // Two attempts at once could each insert a row, so a call during a running attempt does
    // nothing.
    if (creating_)
        co_return;
    creating_ = true;
    // Kept so that the timer and the retry button repeat the attempt with the same prefix and its
    // side effects.
    createPrefix_ = prefix;
    // No stored text to protect: the patient has no row yet.
    recordReady_ = true;
    updateProblem();
    const auto created = co_await createPatientFromIdentifier(prefix);
    if (!self || self->disposed_)
        co_return;
    creating_ = false;
    setLoading(false);
    if (created || !created.error().retryable) {
        createFailed_ = false;
        // Back to the first wait, so a later series of attempts starts short again.
        createRetryWait_ = options_.createRetryFirstWait;
        if (!created) {
            // From here isEditingLocked holds, as there is no row that could take the text.
            createGaveUp_ = true;
            if (prefix == QLatin1String(kHotkeyCreate)) {
                log(QStringLiteral("[PATIENT_CREATION] ERROR during new patient initialization via hotkey: ") +
                    created.error().message);
                setError(AppTranslator::of(this).translateWith("error.patientInitialization",
                                                               {{"error", created.error().message}}));
            } else {
                setError(created.error().message);
            }
        }
        updateProblem();
        co_return;
    }
    // What was typed meanwhile stays in the record; it is saved once the row exists.
    log(prefix + QStringLiteral(" Patient not created (%1), next attempt in %2 ms")
                     .arg(created.error().message)
                     .arg(createRetryWait_.count()));
    createFailed_ = true;
    // Starts with the present wait and doubles it afterwards. From 2 seconds with a maximum of 30
    // the waits are 2, 4, 8, 16 and then 30.
    createRetry_->start(createRetryWait_);
    createRetryWait_ = std::min(createRetryWait_ * 2, options_.createRetryMaxWait);
    updateProblem();
}

// Makes one attempt and reports whether another could help. A missing login, a missing password
// and a failed encryption are final; failures of the database calls that look for or insert the
// row can be retried.
QCoro::Task<std::expected<void, ConversationPage::CreateFailure>>
ConversationPage::createPatientFromIdentifier(QString prefix)
{
    QPointer<ConversationPage> self(this);
    // Only ends the coroutine: createPatient tests self and disposed_ before it looks at the
    // result.
    const auto closed = [] { return std::unexpected(CreateFailure{QStringLiteral("page closed"), false}); };
    const QString identifier = arguments_.initialRawPatientIdentifier.value_or(QString());
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->userId.isEmpty()) {
        log(prefix + QStringLiteral(" ERROR: User not authenticated"));
        co_return std::unexpected(
            CreateFailure{QStringLiteral("User not authenticated. Cannot create patient."), false});
    }
    const QString userId = session->userId;
    const quint64 cacheGeneration = PatientCache::instance().generation();
    // The record typed while the row is made; a page opened for another new patient meanwhile has a
    // record of its own.
    const RecordStamp typedFor(holder());
    PatientTables* tables = PatientTables::instance();
    QString newId;
    // Empty on the first attempt only; a later one has to look for a row the earlier one may have
    // left.
    if (creationStored_.isEmpty()) {
        const auto hash = co_await readUserPasswordHash();
        if (!self || self->disposed_)
            co_return closed();
        if (!hash || !hash->has_value() || (*hash)->isEmpty()) {
            log(prefix + QStringLiteral(" ERROR: Password not found"));
            co_return std::unexpected(
                CreateFailure{QStringLiteral("Password not found for encrypting patient name."), false});
        }
        const QString stored = co_await PatientNameCipher(options_.keys).encrypt(identifier, **hash);
        if (!self || self->disposed_)
            co_return closed();
        if (stored.isEmpty())
            co_return std::unexpected(
                CreateFailure{QStringLiteral("Failed to encrypt patient identifier."), false});
        // Kept for the page's lifetime, so a later attempt searches for exactly the text sent
        // before instead of encrypting anew.
        creationStored_ = stored;
    } else {
        // An earlier attempt may have created the row and lost only its answer.
        const auto existing = co_await tables->findPatientsByStoredName(userId, creationStored_);
        if (!self || self->disposed_)
            co_return closed();
        // Inserting without knowing could make a second row, so the attempt ends here and is tried
        // again later.
        if (!existing) {
            log(prefix + QStringLiteral(" ERROR: Could not check for a row of an earlier attempt: ") +
                existing.error().toString());
            co_return std::unexpected(
                CreateFailure{QStringLiteral("Failed to create patient during recovery."), true});
        }
        if (!existing->isEmpty()) {
            newId = existing->first();
            log(prefix + QStringLiteral(" An earlier attempt created the row: ") + newId);
        }
    }
    storedPatientName_ = creationStored_;
    if (newId.isEmpty()) {
        json::Object row;
        row.set(QStringLiteral("patientnumber"), creationStored_);
        row.set(QStringLiteral("user_id"), userId);
        const auto inserted = co_await tables->insertPatient(std::move(row), QStringLiteral("id"));
        if (!self || self->disposed_)
            co_return closed();
        // A failed insert and an empty answer both leave the value undefined, so one test covers
        // them.
        const QJsonValue id = inserted && !inserted->isEmpty()
                                  ? inserted->first().toObject().value(QStringLiteral("id"))
                                  : QJsonValue();
        if (id.isUndefined() || id.isNull()) {
            log(prefix + QStringLiteral(" ERROR: Failed to create patient") +
                (inserted ? QString() : QStringLiteral(": ") + inserted.error().toString()));
            co_return std::unexpected(
                CreateFailure{QStringLiteral("Failed to create patient during recovery."), true});
        }
        // The id may arrive as a number or as a string; 42 and "42" both become "42".
        newId = id.isDouble() ? QString::number(id.toInteger()) : id.toString();
    }
    // The HTTP stack sends a request again when its connection drops before the answer, so one
    // insert can have made two rows: the oldest stays, the others (empty, made moments ago) go.
    const auto same = co_await tables->findPatientsByStoredName(userId, creationStored_);
    if (!self || self->disposed_)
        co_return closed();
    // Not a failure: the row exists, only the search for repeats did not work.
    if (!same) {
        log(prefix + QStringLiteral(" Could not check the new row for repeats: ") + same.error().toString());
    } else if (same->size() > 1) {
        newId = same->first();
        // From 7, 8 and 9 the first is kept, and 8 and 9 are deleted. A row that cannot be deleted
        // is logged and left.
        for (const QString& extra : same->mid(1)) {
            const auto removed = co_await tables->deletePatient(extra);
            if (!self || self->disposed_)
                co_return closed();
            log(prefix + (removed ? QStringLiteral(" Removed the repeated row ") + extra
                                  : QStringLiteral(" Could not remove the repeated row ") + extra +
                                        QStringLiteral(": ") + removed.error().toString()));
        }
    }
    // The holder still serves the record under the old id, so that id is needed for the comparison
    // below.
    const QString previousId = patientId_;
    patientId_ = newId;
    log(prefix + QStringLiteral(" Patient created with ID: ") + patientId_);
    // The record typed while the row was made belongs to the new row.
    if (PatientFormNotifier* form = holder(); form && form->patientId() == previousId && typedFor.isCurrentIn(form))
        form->adoptCreatedPatient(patientId_);
    // Bound before the patient is reported and before handlePatientSwitch, so these already run
    // with the new id.
    bindRecordingTo(patientId_);
    logPatientCreated(patientId_);
    reportPatientType();
    PatientCache::instance().addFrom(cacheGeneration, patientId_, creationStored_, identifier);
    handlePatientSwitch();
    if (prefix == QLatin1String(kHotkeyCreate))
        afterHotkeyCreation(identifier);
    log(prefix + QStringLiteral(" Recovery complete - patient ready"));
    co_return std::expected<void, CreateFailure>{};
}

// Puts this page's patient back into the shared holders after another page used them.
QCoro::Task<void> ConversationPage::restorePatientContext()
{
    log(QStringLiteral("[ROUTE_AWARE] Restoring patient context: ") + patientId_);
    if (PatientFormNotifier* form = holder()) {
        // The holder served another patient meanwhile: this page's text has to come back from the
        // row (or from the record kept when its save failed) before anything is written.
        if (form->patientId() != patientId_)
            recordReady_ = false;
        form->setPatientId(patientId_);
        // Unsaved changes mean the record holds this page's own text, so editing need not wait for
        // the row.
        if (form->hasUnsavedChanges())
            recordReady_ = true;
        updateProblem();
    }
    bindRecordingTo(patientId_);
    // The load writes whatever waits to be saved before it reads the row back, and keeps a record
    // whose save failed.
    co_await loadInitialData();
}

// Saves without waiting but waits for the recording to stop. A caller has to test after it whether
// the page still exists before it navigates.
QCoro::Task<void> ConversationPage::leavePage()
{
    QPointer<ConversationPage> self(this);
    if (PatientFormNotifier* form = holder(); form && form->patientId() == patientId_) {
        if (isEditingLocked()) {
            // Without the stored text on the page a save would write the empty record over it.
            log(QStringLiteral("[NAVIGATION] Save skipped: the stored documentation is not loaded"));
        } else {
            form->savePatient();
            log(QStringLiteral("[NAVIGATION] Triggered fire-and-forget save of patient data"));
        }
    }
    // Held weakly, as the controller is used across a wait; without one, the link is asked in the
    // same way.
    if (QPointer<RecordingSessionController> controller = recording()) {
        if (controller->state().state != RecordingState::idle) {
            log(QStringLiteral("[NAVIGATION] Cleaning up recording state before exit"));
            co_await controller->stopRecording(true);
            if (!self || self->disposed_)
                co_return;
        }
    } else if (RecordingLink* link = RecordingLink::instance(); link && link->state() != RecordingState::idle) {
        log(QStringLiteral("[NAVIGATION] Cleaning up recording state before exit"));
        co_await link->stopRecording(true);
        if (!self || self->disposed_)
            co_return;
    }
    clearRecordingState();
}

// Goes back as far as the home page, dropping any pages between, whereas onPopRequested removes
// this page alone.
QCoro::Task<void> ConversationPage::onBackPressed()
{
    QPointer<ConversationPage> self(this);
    co_await leavePage();
    if (!self || self->disposed_)
        co_return;
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    // The list the doctor came from lives on, and its start-up prompts with it: they are not asked
    // again on every return. A new list only when none lies below.
    if (!nav->popUntil([](const RouteInfo& route) { return route.name == routes::kHome; }))
        nav->pushNamedAndRemoveUntil(routes::kHome, [](const RouteInfo&) { return false; });
}

QCoro::Task<void> ConversationPage::onPopRequested()
{
    QPointer<ConversationPage> self(this);
    co_await leavePage();
    if (!self || self->disposed_)
        co_return;
    hideCurrentSnackBar(this);
    // During the wait another page may have come on top; pop would then close that one.
    if (Navigator* nav = navigator(); nav && nav->currentPage() == this)
        nav->pop();
}

void ConversationPage::clearRecordingState()
{
    if (RecordingSessionController* controller = recording())
        controller->clearState();
}

// One button for both directions: anything but idle is stopped, idle is started. The checks come
// in this order so that a running recording can be stopped even when the page is locked.
QCoro::Task<void> ConversationPage::toggleRecording()
{
    QPointer<ConversationPage> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    // While loading, the missing id may only be on its way; that case ends at the later check with
    // its own message.
    if (patientId_.isEmpty() && !loading_) {
        showSnackBar(this, tr.translate("recording.notPossible"), SnackBarColour::orange);
        co_return;
    }
    QPointer<RecordingSessionController> controller = recording();
    if (!controller) {
        log(QStringLiteral("[ConversationPage] No recording controller; nothing to record with"));
        co_return;
    }
    // Stopping here would also end the section's re-dictation, which uses the same controller.
    if (controller->state().targetFieldName) {
        log(QStringLiteral("[ConversationPage] A section is being re-dictated; the record button waits for it"));
        co_return;
    }
    if (controller->state().state != RecordingState::idle) {
        log(QStringLiteral("[ConversationPage] Stopping recording"));
        co_await controller->stopRecording(false);
        co_return;
    }
    if (isEditingLocked() || patientId_.isEmpty()) {
        // The live texts would be saved over documentation that is not on the page.
        showSnackBar(this, tr.translate("conversation.recordNotLoaded"), SnackBarColour::orange);
        co_return;
    }
    log(QStringLiteral("[ConversationPage] Starting recording for patient: ") + patientId_);
    // A new recording starts with a fresh count and may show the warning again.
    audioQualityWarningShown_ = false;
    audioQualityMarkerCount_ = 0;
    // The controller can outlive the page, so the three callbacks hold a weak pointer and test it.
    // The coordinator is looked up for each message, and a message is dropped if there is none.
    controller->setMessageSink([self](const QString& text, const SessionStamp& stamp) {
        if (!self || self->disposed_)
            return;
        if (WebSocketCoordinator* coordinator = self->coordinator())
            coordinator->enqueue(text, stamp);
    });
    controller->setErrorCallback([self](const QString& message) {
        if (self)
            self->showRecordingError(message);
    });
    controller->setCompletionCallback([self] {
        // Saves at the end of a recording only while the page is visible.
        if (!self || !self->isVisible())
            return;
        if (PatientFormNotifier* form = self->holder())
            form->savePatient();
    });
    RecordingStartOptions start;
    start.outputMode = outputModes_.outputMode;
    start.outputModeRecommendation = outputModes_.outputModeRecommendation;
    start.microphone = selectedMicrophone_;
    if (ConversationViewStateNotifier* v = view()) {
        // With a language set, the sidebar is opened on the chat before the start.
        start.translationLanguage = v->state().translateLanguage;
        if (start.translationLanguage) {
            if (v->state().sidebarCollapsed)
                v->setSidebarCollapsed(false);
            if (v->state().transcriptView != TranscriptView::chat)
                v->setTranscriptView(TranscriptView::chat);
        }
    }
    co_await controller->startRecording(patientId_, start);
}

// Turns a code or message from the recording into a text for the doctor. The first rule that
// matches wins; a message that matches none is shown unchanged.
void ConversationPage::showRecordingError(const QString& message)
{
    if (!isVisible())
        return;
    log(QStringLiteral("[WebSocketCoordinator] Handling WebSocket error: ") + message);
    const AppTranslator tr = AppTranslator::of(this);
    struct Mapping {
        const char* code;
        TextKey key;
    };
    // Searched for anywhere in the message, so a code with more text around it is found too.
    static constexpr Mapping contained[] = {
        {"FIELD_RECORDING_AUTH_FAILED", "error.fieldRecordingAuthFailed"},
        {"FIELD_RECORDING_NO_CONNECTION", "error.fieldRecordingNoConnection"},
        {"FIELD_RECORDING_CONNECTION_FAILED", "error.fieldRecordingFailed"},
        {"FIELD_RECORDING_TIMEOUT", "error.fieldRecordingTimeout"},
        {"FIELD_RECORDING_START_FAILED", "error.fieldRecordingStartFailed"},
    };
    // These have to be the whole message; with anything added to them they do not match.
    static constexpr Mapping exact[] = {
        {"AUTH_EXPIRED", "error.sessionExpired"},
        {"SESSION_REJECTED", "error.recording.sessionRejected"},
        {"MIC_PERMISSION_DENIED", "error.recording.micDenied"},
        {"MIC_PERMISSION_PERMANENTLY_DENIED", "error.recording.micPermanentlyDenied"},
        {"MIC_DEVICE_UNAVAILABLE", "error.recording.micUnavailable"},
    };
    std::optional<QString> shown;
    for (const auto& [code, key] : contained) {
        if (message.contains(QLatin1String(code))) {
            shown = tr.translate(key);
            break;
        }
    }
    // The socket's own wording is for the log above, not for the doctor.
    if (!shown && message.startsWith(QLatin1String("Connection error: ")))
        shown = tr.translate("error.fieldRecordingFailed");
    if (!shown && message.startsWith(QLatin1String("Failed to start: ")))
        shown = tr.translate("error.recording.unknown");
    if (!shown && message.startsWith(QLatin1String("CONNECTION_LOST:"))) {
        // Takes what follows the last colon: "CONNECTION_LOST:30" gives "30".
        const QString seconds = message.mid(message.lastIndexOf(QLatin1Char(':')) + 1);
        shown = tr.translateWith("recording.connectionLost", {{"seconds", seconds}});
    }
    for (const auto& [code, key] : exact) {
        if (!shown && message == QLatin1String(code))
            shown = tr.translate(key);
    }
    const QString text = shown.value_or(message);
    // The record gets the text as well. If that throws, the exception is logged and the message
    // below still appears.
    try {
        if (PatientFormNotifier* form = holder()) {
            json::Object result;
            result.set(QStringLiteral("error"), text);
            form->applyServerResult(result);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling WebSocket error: ") + QString::fromUtf8(error.what()));
    }
    showSnackBar(this, text, SnackBarColour::red);
}

}  // namespace nuvra
