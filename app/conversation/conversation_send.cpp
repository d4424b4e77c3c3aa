/*
 * Sends a patient's form from the conversation page to the target chosen by the stored automation
 * mode. confirmAndSend() flushes and saves the form, checks the mode, then either sends at once or
 * opens SendDocumentationDialog with the result of a patient name comparison. Both roads meet in
 * executeSendAction(), which blanks inactive sections and runs the branch for the mode;
 * finishAfterSend() records the send and leaves the page. The run's state sits on the page:
 * sendRunning_ refuses a second press until endSendRun(), and dialogSendStarted_ tells a confirmed
 * dialog from a closed one. The page can vanish during a wait, hence the QPointer checks.
 */
#include "conversation/conversation_send.h"

#include "automation/native_send.h"
#include "automation/sequence_executor.h"
#include "cdp/cdp_configuration_service.h"
#include "export/export_pickup_notifier.h"
#include "export/word_records.h"
#include "export/word_template_apply.h"
#include "integration/automation_mode.h"
#include "integration/patient_validator.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/code_section.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "settings/category_configuration_service.h"
#include "settings/post_send_expiration.h"
#include "settings/referral_program.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "conversation/conversation_page.h"
#include "conversation/conversation_view_state.h"
#include "patients/patient_cache.h"
#include "patients/patient_tables.h"
#include "conversation/section_card_list.h"
#include "patients/usage_events_service.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

using namespace std::chrono_literals;

// The signal object is created on the first call and shared by all callers, so the page can reach
// fields it holds no pointer to.
FieldFlushSignal& FieldFlushSignal::instance()
{
    static FieldFlushSignal signal;
    return signal;
}

void FieldFlushSignal::raise()
{
    // Counts up before emitting, so a receiver sees a number different from the one of the
    // previous flush.
    ++value_;
    emit raised(value_);
}

// Modes for which confirmAndSend() skips the dialog and with it the patient name comparison. The
// switch has no default label, so a compiler with switch warnings on can point out a newly added
// mode; until it is listed, the last return sends it down the dialog road.
bool isDirectTransferMode(QStringView storedMode)
{
    switch (automationModeFromName(storedMode)) {
    case AutomationMode::fileTransfer:
    case AutomationMode::gdtLegacy:
    case AutomationMode::api:
    case AutomationMode::wordCom:
        return true;
    case AutomationMode::native:
    case AutomationMode::cdp:
        return false;
    }
    return false;
}

// Differs from isDirectTransferMode() for cdp, which needs no recorded sequence but still gets the
// confirmation dialog. Native is the one mode that must have a sequence loaded before a send.
bool isSequenceFreeMode(QStringView storedMode)
{
    return automationModeFromName(storedMode) != AutomationMode::native;
}

bool isWordComMode(QStringView storedMode)
{
    return automationModeFromName(storedMode) == AutomationMode::wordCom;
}

PatientFormData appendConsentLine(const QString& consentText, const PatientFormData& form, bool consentGiven)
{
    // The substring test keeps the consent text from appearing twice when the history already
    // holds it at any position. Without consent the form comes back as it was.
    if (!consentGiven || form.history.contains(consentText))
        return form;
    PatientFormData next = form;
    // The line break is added only between two texts: an empty history becomes just the consent
    // text, while "Husten" becomes "Husten", a line break and the consent text.
    next.history = form.history.isEmpty() ? consentText : form.history + QLatin1Char('\n') + consentText;
    return next;
}

PatientFormData appendRecommendationLine(const QString& line, const PatientFormData& form)
{
    // Compares the exact wording, so the same duration line is not added twice, but a line with
    // another duration would be added next to the old one.
    if (form.recommendation.contains(line))
        return form;
    PatientFormData next = form;
    next.recommendation = form.recommendation.isEmpty() ? line : form.recommendation + QLatin1Char('\n') + line;
    return next;
}

// Lists the filled sections whose key is not among the active ones. With keys {history, findings}
// and a form that has text in history and therapy, the result is {therapy}; sections that are
// already empty are left out, so the log names only text that is really dropped.
QStringList sectionsToBlank(const PatientFormData& form, const QSet<QString>& keys)
{
    QStringList blanked;
    // An empty key set means that no categories are known, not that all are inactive. Without this
    // return, a category load that yields nothing would blank the whole documentation.
    if (keys.isEmpty())
        return blanked;
    for (const QString& key : PatientFormData::sectionKeys()) {
        if (!keys.contains(key) && !form.sectionByKey(key).isEmpty())
            blanked << key;
    }
    return blanked;
}

PatientFormData withInactiveSectionsBlanked(const PatientFormData& form, const QSet<QString>& keys)
{
    // Works on a copy: the caller's form keeps its text, and only the copy that goes out loses the
    // inactive sections.
    PatientFormData next = form;
    for (const QString& key : sectionsToBlank(form, keys))
        next.setKnownField(key, QString());
    return next;
}

// Decides whether the dialog opens without a warning. A missing detected name or an empty page
// name is never a match, so not knowing the patient is treated like having the wrong one.
bool sendPatientMatches(const std::optional<QString>& pvsName, const QString& pageName)
{
    if (!pvsName || pageName.isEmpty())
        return false;
    // Both names go through the same steps, so upper and lower case and outer blanks left after
    // normalising do not cause a mismatch.
    const auto key = [](const QString& name) { return normalizePatientNameKey(name).toLower().trimmed(); };
    const QString pvsKey = key(*pvsName);
    // Two names that both normalise to nothing would compare equal; the check for an empty key
    // stops that from counting as the same patient.
    return !pvsKey.isEmpty() && pvsKey == key(pageName);
}

// Builds the text of the dialog's code box. Entries with the codes I10 and E11 give "AD: I10,E11";
// an empty field gives the translated placeholder, and content that yields no entries is shown
// raw, so the user still sees what the field holds.
QString sendIcdLine(const PatientFormData& form, const AppTranslator& translator)
{
    if (form.icd.isEmpty()) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] ICD codes: None"));
        return translator.translate("ui.noIcdCodes");
    }
    const QList<CodeEntry> entries = parseCodeEntries(form.icd);
    if (entries.isEmpty()) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] Could not parse ICD JSON. Using raw content."));
        return form.icd;
    }
    QStringList codes;
    for (const CodeEntry& entry : entries)
        codes << entry.code;
    log(QStringLiteral("📤 [SEND_CONFIRMATION] ICD codes: ") + codes.join(QLatin1Char(',')));
    return QStringLiteral("AD: ") + codes.join(QLatin1Char(','));
}

// ---- the page as the senders see it

ConversationExportView::ConversationExportView(ConversationPage* page) : ExportPageView(page), page_(page) {}

// Follows the page's own disposed flag, which can be set while the page object still exists;
// showMessage() relies on it to stay quiet on a page that has been left.
bool ConversationExportView::isShown() const
{
    return !page_->isDisposed();
}

QString ConversationExportView::encryptedPatientIdentifier() const
{
    return page_->storedPatientName();
}

QString ConversationExportView::patientId() const
{
    return page_->patientId();
}

std::optional<PatientType> ConversationExportView::patientType() const
{
    ConversationViewStateNotifier* view = page_->view();
    // No value means that the type is unknown. confirmAndSend() chooses differently for its dialog
    // and falls back to gkv.
    if (!view)
        return std::nullopt;
    return view->state().patientType;
}

QString ConversationExportView::gender() const
{
    ConversationViewStateNotifier* view = page_->view();
    return view ? view->state().patientGender.value_or(QString()) : QString();
}

// Shows one message either as a toast on the window or as a snack bar on the page. The snack bar
// is filled in first in both cases, because it is also the fallback when no toast can be shown.
void ConversationExportView::showMessage(const ExportMessage& message)
{
    if (!isShown())
        return;
    SnackBar bar;
    bar.title = message.title;
    bar.message = message.text;
    bar.duration = message.duration;
    bar.fromTop = message.fromTop;
    switch (message.kind) {
    case ExportMessageKind::success:
        bar.colour = SnackBarColour::green;
        break;
    case ExportMessageKind::notice:
        bar.colour = SnackBarColour::neutral;
        break;
    case ExportMessageKind::warning:
        bar.colour = SnackBarColour::orange;
        break;
    case ExportMessageKind::error:
        bar.colour = SnackBarColour::red;
        bar.errorIcon = true;
        break;
    }
    // Emitted before anything is drawn and once per message, so listeners hear of it whichever way
    // it is displayed. Messages dropped by the check at the top are not reported.
    emit messageShown(message);
    // Titled messages and every success or notice go to the window: a successful send leaves the
    // page at once, and the page's own snack bars would go with it.
    if (!message.title.isEmpty() || message.kind == ExportMessageKind::success ||
        message.kind == ExportMessageKind::notice) {
        Toast toast;
        switch (message.kind) {
        case ExportMessageKind::success:
            toast.kind = ToastKind::success;
            break;
        case ExportMessageKind::notice:
            toast.kind = ToastKind::information;
            break;
        case ExportMessageKind::warning:
            toast.kind = ToastKind::warning;
            break;
        case ExportMessageKind::error:
            toast.kind = ToastKind::error;
            break;
        }
        toast.title = message.title;
        toast.description = message.text;
        toast.duration = message.duration;
        if (message.fromTop)
            toast.entrance = ToastEntrance::fromTop;
        // A false result falls through to the snack bar below, so the message is not lost.
        // Warnings and errors without a title skip the toast and go straight there.
        if (showToast(page_, toast))
            return;
    }
    if (bar.title.isEmpty()) {
        showSnackBar(page_, bar.message, bar.colour, bar.duration);
    } else {
        showTitledNotice(page_, bar);
    }
}

// ---- the dialog

SendDocumentationDialog::SendDocumentationDialog(const QString& patientName, PatientType type,
                                                 SendConfirmationContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context))
{
    // The context parameter has already been moved into context_ by the initialiser list, so the
    // code below must read the member and not the parameter.
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("sendDocumentationDialog"));
    setWindowTitle(tr.translate("conversation.sendDocumentationTitle"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr.translate("conversation.sendDocumentationTitle"), this);
    title->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(title);
    auto* badge = new QLabel(this);
    badge->setObjectName(QStringLiteral("patientTypeBadge"));
    // Only privat gets the orange badge; any other type is shown with the GKV text and the blue
    // colour.
    const bool privat = type == PatientType::privat;
    badge->setText(tr.translate(privat ? TextKey("conversation.patientTypePrivate") : TextKey("conversation.patientTypeGKV")));
    badge->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 6px; padding: 2px 8px;")
                             .arg(privat ? theme::kOrange.name() : QStringLiteral("#1E6FD9")));
    layout->addWidget(badge, 0, Qt::AlignLeft);
    layout->addWidget(new QLabel(tr.translate("conversation.sendToPVSQuestion"), this));
    auto* patientLine = new QLabel(this);
    patientLine->setObjectName(QStringLiteral("patientLine"));
    // QLabel otherwise guesses the format from the text, and a name containing something like
    // markup would be rendered instead of shown as written. The code box and the warning below are
    // set to plain text for the same reason.
    patientLine->setTextFormat(Qt::PlainText);
    patientLine->setText(tr.translate("conversation.patientLabel") + QLatin1Char(' ') + patientName + QLatin1Char(' ') +
                         tr.translate("conversation.withICDCode"));
    QFont bold = patientLine->font();
    bold.setBold(true);
    patientLine->setFont(bold);
    layout->addWidget(patientLine);
    auto* icd = new QLabel(context_.icdLine, this);
    icd->setObjectName(QStringLiteral("icdLine"));
    icd->setTextFormat(Qt::PlainText);
    icd->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    icd->setFrameShape(QFrame::StyledPanel);
    icd->setMargin(6);
    layout->addWidget(icd);

    // The warning and its checkbox exist only when the names did not match. With a match the
    // dialog consists of the question, the patient line, the code box and the buttons.
    if (!context_.patientMatches) {
        const QString current = patientName.isEmpty() ? tr.translate("ui.unknownPatient") : patientName;
        warning_ = new QLabel(this);
        warning_->setObjectName(QStringLiteral("patientWarning"));
        warning_->setWordWrap(true);
        warning_->setTextFormat(Qt::PlainText);
        warning_->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %1; border-radius: 6px; padding: 6px;")
                                    .arg(theme::kOrange.name()));
        // Two different situations share this label: another patient was detected, in which case
        // both names are shown, or none was detected, in which case only the page's patient is
        // named.
        warning_->setText(QStringLiteral("⚠ ") +
                          (context_.pvsPatientName
                               ? tr.translateWith("conversation.patientMismatchWarning",
                                                  {{"pvsPatient", *context_.pvsPatientName}, {"currentPatient", current}})
                               : tr.translateWith("conversation.noPVSPatientWarning", {{"currentPatient", current}})));
        layout->addWidget(warning_);
        sendAnywayBox_ = new QCheckBox(tr.translate("conversation.sendAnyway"), this);
        sendAnywayBox_->setObjectName(QStringLiteral("sendAnyway"));
        // The tick is stored first and refresh() called second, because refresh() takes the
        // button's look from the current state. Removing the tick turns the button grey again.
        connect(sendAnywayBox_, &QCheckBox::toggled, this, [this](bool checked) {
            sendAnyway_ = checked;
            refresh();
        });
        layout->addWidget(sendAnywayBox_);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(tr.translate("common.cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelSend"));
    // A button with auto-default on would take Return as a click while it has the focus. With it
    // off on both buttons, the key is left to keyPressEvent().
    cancelButton_->setAutoDefault(false);
    sendButton_ = new QPushButton(tr.translate("conversation.sendButton"), this);
    sendButton_->setObjectName(QStringLiteral("confirmSend"));
    sendButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(sendButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &SendDocumentationDialog::cancel);
    connect(sendButton_, &QPushButton::clicked, this, &SendDocumentationDialog::pressSend);
    // Must run after sendButton_ has been created, since refresh() uses it without a check. It
    // gives the button its first colour and property.
    refresh();
    // Puts the focus on the dialog itself rather than on one of its controls, so that a Return
    // pressed right after opening arrives in keyPressEvent().
    setFocus();
}

void SendDocumentationDialog::refresh()
{
    // Grey when blocked, but still pressable: a press then says why in the log.
    sendButton_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border-radius: 6px; padding: 6px 14px; }")
                                   .arg(sendEnabled() ? QStringLiteral("#1E6FD9") : QStringLiteral("#9E9E9E")));
    // The button stays enabled for Qt even when sending is blocked, so the real state is published
    // as a property for code that needs to query it.
    sendButton_->setProperty("sendEnabled", sendEnabled());
}

// Only announces the decision through sendConfirmed(); the dialog neither sends nor closes itself.
// The handler in confirmAndSend() starts the send, and executeSendAction() closes the dialog.
void SendDocumentationDialog::pressSend()
{
    if (!sendEnabled()) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] ") + QDateTime::currentDateTime().toString(Qt::ISODate) +
            QStringLiteral(": Send BLOCKED due to patient mismatch"));
        log(QStringLiteral("📤 [SEND_CONFIRMATION] Patient mismatch details omitted from logs"));
        log(QStringLiteral("📤 [SEND_CONFIRMATION] Security check: ❌ FAILED"));
        return;
    }
    emit sendConfirmed();
}

void SendDocumentationDialog::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are handled here in full and never passed on. When sending is blocked the
    // key is swallowed, so QDialog cannot turn it into a click on a button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (sendEnabled()) {
            emit sendConfirmed();
        }
        event->accept();
        return;
    }
    // Other keys keep their usual meaning. Escape therefore rejects the dialog without passing
    // through cancel(), and the finished handler in confirmAndSend() does the cleaning up.
    QDialog::keyPressEvent(event);
}

void SendDocumentationDialog::cancel()
{
    log(QStringLiteral("📤 [SEND_CONFIRMATION] ") + QDateTime::currentDateTime().toString(Qt::ISODate) +
        QStringLiteral(": User CANCELLED sending data"));
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Reason: User clicked cancel"));
    // The browser connection opened for detecting the patient is released before reject(), because
    // reject() triggers the finished handler, which disconnects a client that is still set.
    // Resetting the pointer keeps that from happening a second time.
    if (context_.cdp.client) {
        context_.cdp.client->disconnect();
        context_.cdp.client.reset();
        log(QStringLiteral("📤 [SEND_CONFIRMATION] CDP connection cleaned up on cancel"));
    }
    reject();
}

// ---- the page's send road

namespace {

// Describes the form for the log by length only, without any of its text. A history of 120
// characters and an icd field of 14 give "History(120 chars), ICD(14 chars)"; empty sections are
// skipped and the order is that of the table.
QString nonEmptyFieldsSummary(const PatientFormData& form)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"history", "History("},       {"findings", "Findings("},         {"procedures", "Procedures("},
        {"recommendation", "Recommendation("}, {"rezept", "Rezept("},     {"therapy", "Therapy("},
        {"ultrasound", "Ultrasound("}, {"opIndikation", "OpIndikation("}, {"roentgen", "Roentgen("},
        {"allergies", "Allergies("},   {"vorderabschnitt", "Vorderabschnitt("}, {"augenhintergrund", "Augenhintergrund("},
        {"icd", "ICD("},               {"ebmleistung", "EBM("},           {"privatleistung", "GOÄ("}};
    QStringList parts;
    for (const auto& [key, label] : labels) {
        const QString text = form.sectionByKey(QString::fromLatin1(key));
        // The labels are read as UTF-8 because one of them contains an umlaut, while the keys are
        // plain ASCII and can be read as Latin-1.
        if (!text.isEmpty())
            parts << QString::fromUtf8(label) + QString::number(text.size()) + QStringLiteral(" chars)");
    }
    return parts.join(QStringLiteral(", "));
}

// A free coroutine that takes everything by value, so its arguments live in its own frame for as
// long as the ending runs. If the page is already gone when it is called, it returns without doing
// anything.
QCoro::Task<void> finishOnPage(QPointer<ConversationPage> page, std::chrono::minutes expiration, QString modeText,
                               std::function<void()> onSuccess)
{
    if (page)
        co_await page->finishAfterSend(expiration, std::move(modeText), std::move(onSuccess));
}

}  // namespace

// Sends a message without a title, so showMessage() puts a warning or an error on the page's snack
// bar, while a success or notice is tried as a toast first.
void ConversationPage::showSendMessage(ExportMessageKind kind, const QString& text, std::chrono::milliseconds duration)
{
    exportView_->showMessage(ExportMessage{kind, {}, {}, text, duration, false});
}

void ConversationPage::onSendPressed()
{
    if (!patientId_.isEmpty() || loading_) {
        // Started without waiting for the result. The coroutine goes on by itself across its
        // suspensions and guards against a second start with sendRunning_.
        confirmAndSend();
        return;
    }
    if (!disposed_)
        showSendMessage(ExportMessageKind::warning, AppTranslator::of(this).translate("send.cannotSendPatientNotReady"), 4s);
}

// Closes a run. Each way out of a send on a living page has to come through here exactly once: if
// it is missed, the button stays disabled and later presses are ignored.
void ConversationPage::endSendRun()
{
    sendRunning_ = false;
    updateSendButton();
    emit sendEnded();
}

// Adds the lines that belong only in the sent text, consent to the history and recording length to
// the recommendation. The result is a separate copy that is not written back to the stored form,
// so the next send starts again from the form without them.
PatientFormData ConversationPage::preparedForSend(const PatientFormData& form) const
{
    const AppTranslator tr = AppTranslator::of(this);
    PatientFormData prepared = appendConsentLine(tr.translate("conversation.patientConsentText"), form, consentGiven_);
    if (showDurationDocumentation_) {
        const RecordingSessionController* controller = recording_.data();
        // The recording controller may be gone by now; the duration line is then still written,
        // with a length of zero.
        const std::chrono::milliseconds elapsed = controller ? controller->state().elapsed : std::chrono::milliseconds(0);
        prepared = appendRecommendationLine(
            tr.translateWith("conversation.durationText", {{"duration", formatRecordingDuration(elapsed)}}), prepared);
    }
    return prepared;
}

// Runs from the press to either a finished direct transfer or an open dialog. When the dialog
// opens, this coroutine ends but the run does not: sendRunning_ stays set until one of the two
// handlers connected at the end finishes it. After a wait, self is tested before a member is
// touched, since the page may have been deleted meanwhile.
QCoro::Task<void> ConversationPage::confirmAndSend()
{
    QPointer<ConversationPage> self(this);
    // One run at a time: a press while one stops, saves or waits for its dialog would send twice.
    if (sendRunning_) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] A send is already running - press ignored"));
        co_return;
    }
    sendRunning_ = true;
    // Forgets the patient confirmed in an earlier run, so that a direct transfer or a mismatch
    // that is sent anyway cannot inherit that name.
    confirmedPvsPatient_.reset();
    updateSendButton();
    // The flag is static and therefore outlives a run; a cancel request left from an earlier one
    // is dropped before this one starts.
    SequenceExecutor::cancelRequested = false;

    // The recording is stopped and awaited before the form is flushed and read, so the record
    // taken further down reflects the form after the stop.
    if (QPointer<RecordingSessionController> controller = recording(); controller) {
        if (controller->state().state != RecordingState::idle) {
            log(QStringLiteral("[SEND_CONFIRMATION] Force-stopping active recording before send"));
            co_await controller->stopRecording(true);
            if (!self)
                co_return;
        }
    }
    log(QStringLiteral(">>> [SEND_CONFIRMATION] Signaling all fields to flush pending edits"));
    // Has to come before the save. Directly connected fields write their pending edits while the
    // signal is being emitted, so the save that follows includes them; the other way round, the
    // last typed text would be left out.
    FieldFlushSignal::instance().raise();
    log(QStringLiteral(">>> [SEND_CONFIRMATION] Saving form data to Supabase before export"));
    if (QPointer<PatientFormNotifier> form = holder(); form && form->patientId() == patientId_) {
        co_await form->savePatient();
        if (!self)
            co_return;
    }

    // Fetched again because the holder can have changed during the save. If it now belongs to
    // another patient, an empty record is used, and the content check below ends the run instead
    // of sending someone else's text.
    PatientFormNotifier* form = holder();
    const PatientFormData record = form && form->patientId() == patientId_ ? form->state() : PatientFormData{};
    const QString name = patientName();
    const PatientType type = view() ? view()->state().patientType : PatientType::gkv;
    log(QStringLiteral("📤 [SEND_CONFIRMATION] ") + QDateTime::currentDateTime().toString(Qt::ISODate) +
        QStringLiteral(": Showing send confirmation dialog"));
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Patient loaded: ") + (name.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")));
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Patient ID: ") + patientId_);
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Patient Type: ") +
        (type == PatientType::privat ? QStringLiteral("Privat") : QStringLiteral("GKV")));

    Preferences* prefs = preferences();
    const QString mode = prefs ? prefs->getString(QStringLiteral("automation_mode")).value_or(QStringLiteral("native"))
                               : QStringLiteral("native");
    const AppTranslator tr = AppTranslator::of(this);
    log(QStringLiteral("[SEND_CONFIRMATION] Validating automation for mode: ") + mode);
    const AutomationMode parsed = automationModeFromName(mode);
    // Tested before isSequenceFreeMode(), which is also true for cdp: this mode needs no sequence,
    // but it does need a complete configuration and would otherwise slip through unchecked.
    if (parsed == AutomationMode::cdp) {
        if (!prefs || !cdpConfigurationComplete(*prefs)) {
            showSendMessage(ExportMessageKind::warning, tr.translate("cdp.configIncomplete"), 3s);
            endSendRun();
            co_return;
        }
    } else if (isSequenceFreeMode(mode)) {
        log(QStringLiteral("[SEND_CONFIRMATION] Direct transfer mode detected - skipping automation sequence validation"));
    } else {
        // Also starts warming the element cache, so that the run after the dialog finds its targets fast.
        const AutomationSequenceLoad sequence = co_await confirmNativeSend();
        if (!self)
            co_return;
        // A sequence that exists but cannot be read is reported with its reason; any other result
        // except loaded counts as not configured and gets a different message.
        if (sequence.status == AutomationSequenceLoad::Status::unreadable) {
            log(QStringLiteral("[SEND_CONFIRMATION] Error validating automation: ") + sequence.failureMessage());
            showSendMessage(ExportMessageKind::error,
                            tr.translateWith("automation.configValidationError", {{"error", sequence.failureMessage()}}), 3s);
            endSendRun();
            co_return;
        }
        if (sequence.status != AutomationSequenceLoad::Status::loaded) {
            log(QStringLiteral("[SEND_CONFIRMATION] No automation sequence configured"));
            showSendMessage(ExportMessageKind::warning, tr.translate("error.noAutomationSequence"), 3s);
            endSendRun();
            co_return;
        }
        log(QStringLiteral("[SEND_CONFIRMATION] Automation sequence loaded: %1 actions").arg(sequence.actions.size()));
    }
    // Checked only after the mode, so a setup problem is reported first even when the form is
    // empty as well.
    if (!record.hasAnyContent()) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] No form data available"));
        showSendMessage(ExportMessageKind::warning, tr.translate("error.noDataToSend"), 3s);
        endSendRun();
        co_return;
    }

    // These modes send without looking up the patient in another window, so there is no name to
    // compare and no dialog to close, which is what the last argument says.
    if (isDirectTransferMode(mode)) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] Direct transfer mode - skipping confirmation dialog"));
        // Named, not temporaries: the compiler mishandles temporaries that outlive a suspension.
        PatientFormData prepared = preparedForSend(record);
        CdpDetection none;
        co_await executeSendAction(name, std::move(prepared), std::move(none), true);
        if (self)
            self->endSendRun();
        co_return;
    }

    log(QStringLiteral("📤 [SEND_CONFIRMATION] Preparing to show send confirmation dialog"));
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Non-empty fields: ") + nonEmptyFieldsSummary(record));
    SendConfirmationContext context;
    context.form = record;
    if (parsed == AutomationMode::cdp) {
        // An empty cached list is passed on as no list at all, so the detection does not mistake
        // it for a set of categories.
        std::optional<QList<CategoryConfiguration>> cached;
        if (auto known = CategoryConfigurationService::instance().cachedCategories(); known && !known->isEmpty())
            cached = known;
        const CdpClientOptions client = options_.send.cdp.value_or(defaultCdpClientOptions());
        // The detection returns the name together with the client it used. That connection is kept
        // for the send, and from here on each way out must either hand it over or disconnect it.
        context.cdp = co_await detectCdpPatient(prefs, cached, client);
        context.pvsPatientName = context.cdp.patientName;
    } else {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] Using native patient extraction with multi-window support"));
        if (options_.send.detectNativePatient) {
            context.pvsPatientName = co_await options_.send.detectNativePatient();
        } else {
            const EMRInfo info = co_await PatientValidator::extractEMRInfo();
            // A name made only of blanks counts as not detected, so the dialog says that no
            // patient was found instead of showing an empty name in the mismatch text.
            if (info.isValid && !info.patientName.trimmed().isEmpty())
                context.pvsPatientName = info.patientName;
        }
        if (!context.pvsPatientName) {
            log(QStringLiteral("📤 [SEND_CONFIRMATION] No EMR windows found"));
            log(QStringLiteral("📤 [SEND_CONFIRMATION] Native extraction result: FAILED"));
        }
    }
    // With the page gone there will be no dialog whose closing could release the browser
    // connection, so it has to happen here.
    if (!self) {
        if (context.cdp.client)
            context.cdp.client->disconnect();
        co_return;
    }
    context.patientMatches = sendPatientMatches(context.pvsPatientName, name);
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Patient verification:"));
    // The detected name stays out of the log: only whether there was one.
    log(QStringLiteral("📤 [SEND_CONFIRMATION] - EMR patient name: ") +
        (context.pvsPatientName ? QStringLiteral("detected (%1 chars)").arg(context.pvsPatientName->size())
                                : QStringLiteral("None detected")));
    log(QStringLiteral("📤 [SEND_CONFIRMATION] - Current patient loaded: ") +
        (name.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")));
    log(QStringLiteral("📤 [SEND_CONFIRMATION] - Patient match: ") +
        (context.patientMatches ? QStringLiteral("✅ MATCH") : QStringLiteral("❌ MISMATCH")));
    context.icdLine = sendIcdLine(record, tr);

    // The context, including the browser client, now belongs to the dialog. It deletes itself when
    // closed, so the handlers below must take what they need before that happens.
    auto* dialog = new SendDocumentationDialog(name, type, std::move(context), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    sendDialog_ = dialog;
    connect(dialog, &SendDocumentationDialog::sendConfirmed, this, [this, dialog] {
        // The dialog can emit sendConfirmed() more than once, for instance on a double click or a
        // repeated Return; only the first one starts a send.
        if (dialogSendStarted_)
            return;
        dialogSendStarted_ = true;
        SendConfirmationContext taken = dialog->context();
        // The desktop run never types into a window it finds later that shows someone else.
        confirmedPvsPatient_ = taken.patientMatches ? taken.pvsPatientName : std::nullopt;
        // The lambda captures nothing and gets its data as parameters, because the lambda object
        // is destroyed at the end of this statement while the coroutine may still be suspended.
        // Parameters are kept in the coroutine's frame.
        [](QPointer<ConversationPage> page, SendConfirmationContext taken) -> QCoro::Task<void> {
            const QString name = page->patientName();
            PatientFormData prepared = page->preparedForSend(taken.form);
            co_await page->executeSendAction(name, std::move(prepared), std::move(taken.cdp), false);
            if (page)
                page->endSendRun();
        }(this, std::move(taken));
    });
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // A dialog closed without a send (its cancel, Escape) ends the run and lets the browser go;
        // a send in progress ends the run itself.
        if (sendDialog_ == dialog)
            sendDialog_ = nullptr;
        // executeSendAction() closes the dialog with done(), which also arrives here. The flag is
        // already set by then, so the run is not ended while the send has only just begun.
        if (dialogSendStarted_)
            return;
        if (const std::shared_ptr<CdpClient>& client = dialog->context().cdp.client)
            client->disconnect();
        endSendRun();
    });
    // Cleared before opening, since both handlers read it and it may still be set from the
    // previous run's dialog.
    dialogSendStarted_ = false;
    dialog->open();
}

// Performs the send for either road. The arguments are taken by value because they must survive
// the waits inside, and the mode is read from the preferences again instead of being passed in by
// confirmAndSend().
QCoro::Task<void> ConversationPage::executeSendAction(QString patientName, PatientFormData form, CdpDetection cdp,
                                                      bool dialogAlreadyClosed)
{
    QPointer<ConversationPage> self(this);
    QPointer<ExportPageView> view = exportView_;
    log(QStringLiteral("📤 [AUTOMATION] ConversationPage: executeSendAction called"));
    log(QStringLiteral("📤 [AUTOMATION] Patient loaded: ") +
        (patientName.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")));
    // Our own dialog, never whatever route is on top.
    if (!dialogAlreadyClosed && sendDialog_)
        sendDialog_->done(QDialog::Accepted);

    Preferences* prefs = preferences();
    const QString mode = prefs ? prefs->getString(QStringLiteral("automation_mode")).value_or(QStringLiteral("native"))
                               : QStringLiteral("native");
    const AutomationMode parsed = automationModeFromName(mode);
    const bool word = isWordComMode(mode);
    // File transfer and the older GDT mode share one branch. Native is defined below as whatever
    // none of the other flags covers, so exactly one branch runs.
    const bool fileTransfer = parsed == AutomationMode::fileTransfer || parsed == AutomationMode::gdtLegacy;
    const bool api = parsed == AutomationMode::api;
    const bool browser = parsed == AutomationMode::cdp;
    const bool native = !word && !fileTransfer && !api && !browser;
    // Without preferences the retention after a send is 720 minutes, that is 12 hours.
    const auto expiration = std::chrono::minutes(prefs ? loadPostSendExpirationMinutes(*prefs) : 720);
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    log(QStringLiteral("📤 [AUTOMATION] Automation mode: ") + mode);
    log(QStringLiteral("📤 [AUTOMATION] Mode flags - FileTransfer: ") + flag(fileTransfer) + QStringLiteral(", API: ") +
        flag(api) + QStringLiteral(", CDP: ") + flag(browser) + QStringLiteral(", Word: ") + flag(word) +
        QStringLiteral(", Native: ") + flag(native));
    log(QStringLiteral("📤 [AUTOMATION] Executing automation system with PatientFormData"));
    log(QStringLiteral("📤 [AUTOMATION] Form data available: ") + flag(form.hasAnyContent()));

    QList<CategoryConfiguration> categories;
    if (options_.categories) {
        categories = co_await options_.categories();
    } else {
        categories = co_await CategoryConfigurationService::instance().loadCategories();
    }
    // The client was moved into this coroutine, so nobody else can close the connection if the
    // page disappeared while the categories were loading.
    if (!self) {
        if (cdp.client)
            cdp.client->disconnect();
        co_return;
    }
    QSet<QString> keys;
    for (const CategoryConfiguration& category : categories)
        keys.insert(category.key);
    if (const QStringList blanked = sectionsToBlank(form, keys); !blanked.isEmpty())
        log(QStringLiteral("📤 [AUTOMATION] Blanking fields without active category before send: ") +
            blanked.join(QStringLiteral(", ")));
    const PatientFormData sent = withInactiveSectionsBlanked(form, keys);

    // Not a coroutine itself: a lambda's captures would be gone before the ending resumes.
    FinishAfterSend finish = [self](std::chrono::minutes expiration, QString modeText, std::function<void()> onSuccess) {
        return finishOnPage(self, expiration, std::move(modeText), std::move(onSuccess));
    };

    // Starts out as a success. Branches that report their own problems leave it so, and the
    // general error message at the end appears only when a branch puts an error in here.
    std::expected<void, QString> outcome;
    if (word) {
        // A sender supplied through the options replaces the built-in Word road completely,
        // including the template lookup. The API and native modes have the same kind of
        // replacement.
        if (options_.send.word) {
            outcome = co_await options_.send.word(view, sent, expiration, finish);
        } else {
            std::map<QString, QString> names;
            for (const CategoryConfiguration& category : categories)
                names[category.key] = category.displayName;
            std::optional<DocumentMap> map;
            // Read after the categories came: by then the binding may be another patient's.
            if (const RecordingSessionController* controller = recording_.data()) {
                // The template map is used only if the binding has one and is either tied to no
                // patient or to the patient on this page. Otherwise the map stays empty and the
                // letter is built without it.
                if (const auto& binding = controller->templateBinding();
                    binding && binding->documentMap && (!binding->patientId || *binding->patientId == patientId_))
                    map = DocumentMap::fromJson(json::Value::fromQt(*binding->documentMap));
            }
            // A letter that went out is recorded even when the page has gone meanwhile.
            WordSendSuccessHook hook = [self, expiration](WordSendSuccess success) {
                finishAfterSend(self, std::move(success.patientId), expiration, QStringLiteral("word_com"),
                                std::move(success.showNotice));
            };
            QPointer<QWidget> widget(this);
            ConversationViewStateNotifier* viewState = this->view();
            std::optional<QString> gender = viewState ? viewState->state().patientGender : std::nullopt;
            // An empty name is passed as no identifier, so the template code can tell a missing
            // name from a real one.
            std::optional<QString> identifier =
                patientName.isEmpty() ? std::nullopt : std::optional<QString>(patientName);
            QString id = patientId_;
            WordApplyOptions wordOptions;
            wordOptions.normalizeName = normalizePatientNameKey;
            co_await applyWordTemplate(std::move(names), widget, std::move(map), sent, std::move(hook), std::move(gender),
                                       std::move(identifier), std::move(id), std::move(wordOptions));
        }
    } else if (fileTransfer) {
        log(QStringLiteral("📤 [TRANSFER] Entering file-transfer mode block - will export and return"));
        // The local shared pointer keeps the export service alive until the export is done, even
        // if the page that normally holds it is deleted in between.
        std::shared_ptr<DocumentationExportService> exporter = fileTransferService();
        // The export has shown its own outcome; only a written file is logged as a success.
        const bool written = co_await exporter->exportViaFileTransfer(view, sent, expiration, finish);
        log(written ? QStringLiteral("📤 [TRANSFER] File-transfer export completed successfully - returning early")
                    : QStringLiteral("📤 [TRANSFER] File-transfer export did not complete - returning early"));
    } else if (api) {
        log(QStringLiteral("📤 [API] Entering API mode block - will export and return"));
        bool arrived = false;
        if (options_.send.api) {
            outcome = co_await options_.send.api(view, sent, expiration, finish);
            // Only feeds the log line below. A failure of the supplied sender also stays in
            // outcome and is shown at the end, whereas exportViaApi() has shown its own.
            arrived = outcome.has_value();
        } else {
            std::shared_ptr<DocumentationExportService> exporter = fileTransferService();
            // A refusal has been shown by the export; only a documentation that arrived is logged as a success.
            arrived = co_await exportViaApi(view, sent, expiration, finish, exporter, options_.send.apiExport);
        }
        log(arrived ? QStringLiteral("📤 [API] API export completed successfully - returning early")
                    : QStringLiteral("📤 [API] API export did not complete - returning early"));
    } else if (browser) {
        CdpSendContext context;
        context.preferences = prefs;
        context.finish = finish;
        context.provenance = icdProvenanceNow();
        // The browser client goes with the detection result into this branch, so nothing after
        // this call may use cdp.
        outcome = co_await runCdpSendBranch(view, sent, std::move(cdp), expiration, std::move(context));
    } else {
        outcome = co_await runNativeBranch(sent, expiration, finish);
    }
    // The error message needs the page, so a failure that arrives after the page has gone is not
    // shown here.
    if (!self)
        co_return;
    if (!outcome) {
        log(QStringLiteral("📤 [AUTOMATION] Error executing automation: ") + outcome.error());
        automationRunning_ = false;
        showSendMessage(ExportMessageKind::error,
                        AppTranslator::of(this).translateWith("error.automationError", {{"error", outcome.error()}}), 4s);
    }
}

// Runs the recorded sequence and turns its result into messages. Cancelled, failed and missing
// sequences are reported right here, so the returned value is still a success; otherwise the
// caller would show a second message for the same problem.
QCoro::Task<std::expected<void, QString>> ConversationPage::runNativeBranch(PatientFormData form,
                                                                            std::chrono::minutes expiration,
                                                                            FinishAfterSend finish)
{
    QPointer<ConversationPage> self(this);
    log(QStringLiteral("📤 [NATIVE] Entering native automation mode block"));
    if (options_.send.native) {
        QPointer<ExportPageView> page = exportView_;
        co_return co_await options_.send.native(page, form, expiration, finish);
    }
    NativeSendRequest run;
    run.form = form;
    run.patientType = view() ? std::optional<PatientType>(view()->state().patientType) : std::nullopt;
    run.patientGender = view() ? view()->state().patientGender.value_or(QString()) : QString();
    // Zero stands for no known window. The run is started all the same and only a warning is
    // logged.
    run.window = arguments_.windowHandle.value_or(0);
    // Set only when the names matched in the dialog. After a send despite a mismatch it is empty,
    // so the run has no confirmed name to compare a window with.
    run.confirmedPatient = confirmedPvsPatient_;
    if (run.window != 0) {
        log(QStringLiteral("📤 [AUTOMATION] Using window handle: %1").arg(run.window));
    } else {
        log(QStringLiteral("📤 [AUTOMATION] WARNING: No valid window handle available"));
    }
    run.provenance = icdProvenanceNow();
    // The run may report its end after the page has been deleted, so the callback checks the page
    // instead of relying on it.
    run.setRunning = [self](bool running) {
        if (self)
            self->setAutomationRunning(running);
    };
    const NativeSendOutcome result = co_await runNativeSend(std::move(run), preferences());
    if (!self)
        co_return std::expected<void, QString>{};
    const AppTranslator tr = AppTranslator::of(this);
    switch (result.kind) {
    case NativeSendOutcome::Kind::noSequence:
        log(QStringLiteral("📤 [AUTOMATION] No automation sequence configured"));
        showSendMessage(ExportMessageKind::warning, tr.translate("error.noAutomationSequence"), 3s);
        break;
    case NativeSendOutcome::Kind::succeeded: {
        log(QStringLiteral("📤 [AUTOMATION] Automation completed successfully"));
        QPointer<ConversationExportView> view = exportView_;
        // Called by the ending once the patient row has been handled and just before the page is
        // left. It holds the view weakly, so a view that has gone simply means no message.
        std::function<void()> hook = [view] {
            if (view)
                view->showMessage(ExportMessage{ExportMessageKind::success, {}, {},
                                                AppTranslator::of(view).translate("automation.success"), 2s, false});
        };
        QString modeText = QStringLiteral("automation");
        co_await finish(expiration, std::move(modeText), std::move(hook));
        break;
    }
    case NativeSendOutcome::Kind::cancelled:
        log(QStringLiteral("📤 [AUTOMATION] Automation cancelled: ") + result.message);
        // Unlike the other results this one has a title, which together with its notice kind sends
        // it to the window as a toast.
        exportView_->showMessage(ExportMessage{ExportMessageKind::notice, QStringLiteral("automation.cancelled"),
                                               tr.translate("automation.cancelled"), tr.translate("automation.cancelledByUser"),
                                               2s, false});
        break;
    case NativeSendOutcome::Kind::failed:
        log(QStringLiteral("📤 [AUTOMATION] Automation failed: ") + result.message);
        showSendMessage(ExportMessageKind::error, tr.translateWith("automation.failed", {{"error", result.message}}), 4s);
        break;
    }
    co_return std::expected<void, QString>{};
}

QCoro::Task<void> ConversationPage::finishAfterSend(std::chrono::minutes expiration, QString modeText,
                                                    std::function<void()> onSuccess)
{
    // Takes the patient id now, as a copy, so a page that later shows another patient does not
    // change which one is recorded. It merely forwards to the static version and is not a
    // coroutine itself.
    return finishAfterSend(QPointer<ConversationPage>(this), patientId_, expiration, std::move(modeText),
                           std::move(onSuccess));
}

QCoro::Task<void> ConversationPage::finishAfterSend(QPointer<ConversationPage> page, QString patientId,
                                                    std::chrono::minutes expiration, QString modeText,
                                                    std::function<void()> onSuccess)
{
    // The send is logged first, before any wait and without needing the page, so neither a failed
    // table update nor a closed page can suppress the entry.
    logDocumentationSent(patientId, modeText);
    co_await updatePatientExpiration(page, patientId, expiration);
    // What follows belongs to the page: the success message, the referral check and the
    // navigation. If the user has already left, he is not pulled back to the home page.
    if (!page || page->disposed_)
        co_return;
    if (onSuccess)
        onSuccess();
    setReferralCheckPending(true);
    // The predicate rejects every route, so nothing stays below the home page and going back
    // cannot return to the conversation that was just sent.
    if (Navigator* nav = page->navigator())
        nav->pushNamedAndRemoveUntil(QStringLiteral("/home"), [](const RouteInfo&) { return false; });
}

// Moves the patient's expiry to the given time after the send. It needs the page only for the
// closing notice, and failures are logged but not returned, so finishAfterSend() carries on either
// way.
QCoro::Task<void> ConversationPage::updatePatientExpiration(QPointer<ConversationPage> page, QString patientId,
                                                            std::chrono::minutes expiration)
{
    if (patientId.isEmpty())
        co_return;
    log(QStringLiteral("📤 [SEND] Updating patient expiration date..."));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Counted from now in UTC and converted from minutes to seconds: 720 minutes are 43200
    // seconds, so a send at 08:00 expires at 20:00. All three columns use the same moment, which
    // keeps them consistent with each other.
    json::Object row{{"expiration_datetime", now.addSecs(expiration.count() * 60).toString(Qt::ISODateWithMs)},
                     {"updated_at", now.toString(Qt::ISODateWithMs)},
                     {"last_sent_at", now.toString(Qt::ISODateWithMs)}};
    PatientTables* tables = PatientTables::instance();
    if (!tables) {
        log(QStringLiteral("📤 [SEND] Error updating patient expiration date: no patient table"));
        co_return;
    }
    const auto updated = co_await tables->updatePatient(patientId, std::move(row));
    if (!updated) {
        log(QStringLiteral("📤 [SEND] Error updating patient expiration date: ") + updated.error().message);
        co_return;
    }
    log(QStringLiteral("📤 [SEND] Patient expiration date updated"));
    // The row has been written by now; only the notice depends on the page still being shown.
    if (!page || page->disposed_)
        co_return;
    const AppTranslator tr = AppTranslator::of(page);
    page->exportView_->showMessage(ExportMessage{
        ExportMessageKind::notice, {}, {},
        tr.translateWith("patient.expirationUpdated", {{"duration", formatRetentionPeriod(expiration.count(), page)}}), 5s,
        false});
}

// Returns the service from the options if there is one, otherwise creates one on first use and
// keeps it, so that later file and API exports from this page share the same object.
std::shared_ptr<DocumentationExportService> ConversationPage::fileTransferService()
{
    if (options_.send.fileTransfer)
        return options_.send.fileTransfer;
    if (!fileTransfer_) {
        DocumentationExportService::Options options;
        if (GlobalProviderContainer* container = globalProviderContainer())
            options.pickup = ExportPickupNotifier::of(*container);
        // Looks up the provenance when the export asks for it, not when the service is created, so
        // it matches the form at that time. The service can outlive the page, in which case the
        // map is empty.
        options.provenance = [self = QPointer<ConversationPage>(this)] {
            return self ? self->icdProvenanceNow() : IcdProvenanceMap{};
        };
        fileTransfer_ = std::make_shared<DocumentationExportService>(std::move(options));
    }
    return fileTransfer_;
}

IcdProvenanceMap ConversationPage::icdProvenanceNow() const
{
    // Either the form or its provenance tracker may be absent; both cases give an empty map, so
    // callers need no null check.
    PatientFormNotifier* form = holder();
    IcdProvenanceNotifier* provenance = form ? form->icdProvenance() : nullptr;
    return provenance ? provenance->entries() : IcdProvenanceMap{};
}

void ConversationPage::updateSendButton()
{
    // The run state can change while there is no button, for example before the page has built it;
    // sendRunning_ holds the truth and the button only mirrors it.
    if (!sendButton_)
        return;
    sendButton_->setEnabled(!sendRunning_);
}

}  // namespace nuvra
