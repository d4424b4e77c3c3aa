/*
 * Runs the categorization again for one section or for the whole record and puts the answer into
 * the open form. Both runs follow the same path: check the preconditions, mark the run as busy,
 * stamp the record, await the service, and accept the answer only if that record is still the
 * current one. The busy marks, a set of section keys and one flag for the full run, keep a run
 * from being started twice and feed the controls. They are changed only together with a refresh of
 * those controls, so the two must stay paired.
 */
#include "conversation/conversation_page.h"

#include "content/quick_template_bar.h"
#include "platform/log.h"
#include "record/record_stamp.h"
#include "record/patient_form_data.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "conversation/rerun_categorization_service.h"
#include "conversation/section_card.h"
#include "conversation/section_card_list.h"

#include <QPointer>

namespace nuvra {

namespace {

using namespace std::chrono_literals;

QString quotedKey(const QString& key)
{
    return QLatin1Char('"') + key + QLatin1Char('"');
}

// Either text is enough, so a transcript that is still only temporary already allows a run.
bool hasTranscript(const PatientFormData& form)
{
    return !form.transcript.isEmpty() || !form.temporaryTranscript.isEmpty();
}

// Outside the coroutines: GCC cannot keep a translation key made from a literal in a coroutine frame.
void showNoTranscript(QWidget* page)
{
    showSnackBar(page, AppTranslator::of(page).translate("categorization.noTranscript"), SnackBarColour::orange, 4s);
}

void showFailure(QWidget* page, const QString& message)
{
    showSnackBar(page, AppTranslator::of(page).translateWith("categorization.error", {{QStringLiteral("error"), message}}),
                 SnackBarColour::red, 4s);
}

void showFieldSuccess(QWidget* page, const QString& title)
{
    showSnackBar(page, AppTranslator::of(page).translateWith("categorization.fieldSuccess", {{QStringLiteral("field"), title}}),
                 SnackBarColour::green, 4s);
}

void showAllSuccess(QWidget* page)
{
    showSnackBar(page, AppTranslator::of(page).translate("categorization.success"), SnackBarColour::green, 4s);
}

}  // namespace

// Decides whether the full run is offered. The form must belong to the page's patient, since the
// holder may have another record open, and no recording may be under way; a missing controller
// counts as idle. The null tests stand before the uses they protect.
bool ConversationPage::canRecategorize() const
{
    const PatientFormNotifier* form = holder();
    const RecordingSessionController* controller = recording_.data();
    return !patientId_.isEmpty() && form && form->patientId() == patientId_ && hasTranscript(form->state()) &&
           (!controller || controller->state().state == RecordingState::idle) && !isEditingLocked();
}

void ConversationPage::updateRecategorizeControls()
{
    if (disposed_)
        return;
    // The template bar is optional, while the cards below are refreshed either way. A full run in
    // progress turns allowed off and running on, so the bar can tell busy from unavailable.
    if (quickTemplates_) {
        RecategorizeSettings settings;
        settings.action = [this] { recategorizeAll(); };
        settings.allowed = canRecategorize() && !recategorizeAllBusy_;
        settings.running = recategorizeAllBusy_;
        quickTemplates_->setRecategorize(std::move(settings));
    }
    cards_->setRecategorizing(recategorizingSections_);
    cards_->setRetryAction([this](const QString& key) { recategorizeSection(key); });
    updateCardInputs();
}

QCoro::Task<void> ConversationPage::recategorizeSection(QString key)
{
    // Guards the captured page across the await: it turns null when the page is destroyed.
    QPointer<ConversationPage> self(this);
    if (patientId_.isEmpty())
        co_return;
    // The stored text is not on the page yet: nothing may be merged before it.
    if (isEditingLocked()) {
        log(QStringLiteral("[RECATEGORIZE] Cannot recategorize - the stored record is not loaded"));
        co_return;
    }
    PatientFormNotifier* form = holder();
    if (!form || !hasTranscript(form->state())) {
        showNoTranscript(this);
        co_return;
    }
    // One run per section at a time.
    if (recategorizingSections_.contains(key))
        co_return;
    // Marked before the await and shown at once, so a second request for the same key returns
    // above while other sections can still start.
    recategorizingSections_.insert(key);
    updateRecategorizeControls();
    // Both are taken before the await, because patientId_ and the open record can change while the
    // service works. The answer is later checked against these, not against whatever the page
    // shows by then.
    const QString requested = patientId_;
    const RecordStamp asked(form);
    log(QStringLiteral("[RECATEGORIZE] Re-running category ") + quotedKey(key) + QStringLiteral(" for patient: ") +
        requested);
    RerunCategorizationService& service =
        options_.recategorization ? *options_.recategorization : RerunCategorizationService::instance();
    // Not a braced list: GCC cannot keep its array in a coroutine frame.
    QStringList keys;
    keys.append(key);
    const auto answer = co_await service.rerun(requested, outputModes_.outputMode,
                                               outputModes_.outputModeRecommendation, std::move(keys));
    // Nothing of the page may be touched past this point if it is gone, so the busy mark is left
    // as it is.
    if (!self || disposed_)
        co_return;
    if (!answer) {
        log(QStringLiteral("[RECATEGORIZE] Field error: ") + answer.error().message);
        showFailure(this, answer.error().message);
    } else if (PatientFormNotifier* now = holder(); !asked.isCurrentIn(now)) {
        log(QStringLiteral("[RECATEGORIZE] Result for ") + quotedKey(key) +
            QStringLiteral(" discarded: another record was opened meanwhile."));
    } else if (!now->acceptRegenerated(key, *answer, requested)) {
        // The form has the last word: acceptRegenerated can turn an answer down even for the right
        // record, and then no success is shown.
        log(QStringLiteral("[RECATEGORIZE] Result for ") + quotedKey(key) +
            QStringLiteral(" discarded by validation."));
    } else {
        log(QStringLiteral("[RECATEGORIZE] Successfully updated ") + quotedKey(key));
        const SectionCard* card = cardFor(key);
        // The card's own title is preferred; when no card exists for the key, the name comes from
        // the form data.
        const QString title = card ? card->title() : PatientFormData::displayNameForKey(key);
        showFieldSuccess(this, title);
    }
    // Each outcome above, failure and discarded answer included, falls through to here. A return
    // added to one of those branches would leave the section marked busy and block its next run.
    recategorizingSections_.remove(key);
    updateRecategorizeControls();
}

QCoro::Task<void> ConversationPage::recategorizeAll()
{
    QPointer<ConversationPage> self(this);
    if (patientId_.isEmpty()) {
        log(QStringLiteral("[RECATEGORIZE] Cannot recategorize - patient ID is empty"));
        co_return;
    }
    if (isEditingLocked()) {
        log(QStringLiteral("[RECATEGORIZE] Cannot recategorize - the stored record is not loaded"));
        co_return;
    }
    PatientFormNotifier* form = holder();
    if (!form || !hasTranscript(form->state())) {
        showNoTranscript(this);
        co_return;
    }
    // Tested after the transcript check, so a repeated request during a run ends silently here,
    // without a message.
    if (recategorizeAllBusy_)
        co_return;
    recategorizeAllBusy_ = true;
    updateRecategorizeControls();
    const QString requested = patientId_;
    const RecordStamp asked(form);
    log(QStringLiteral("[RECATEGORIZE] Starting recategorization for patient: ") + requested);
    RerunCategorizationService& service =
        options_.recategorization ? *options_.recategorization : RerunCategorizationService::instance();
    // Called without a key list, unlike the run for a single section, which passes exactly one
    // key.
    const auto answer =
        co_await service.rerun(requested, outputModes_.outputMode, outputModes_.outputModeRecommendation);
    if (!self || disposed_)
        co_return;
    if (!answer) {
        log(QStringLiteral("[RECATEGORIZE] Error: ") + answer.error().message);
        showFailure(this, answer.error().message);
    } else if (patientId_ != requested) {
        // Catches a change of the page's patient: asked for 42 and now showing 43, the answer is
        // dropped. The stamp test after it covers the record in the form, which is tracked apart
        // from patientId_.
        log(QStringLiteral("[RECATEGORIZE] Patient changed during categorization (") + requested +
            QStringLiteral(" -> ") + patientId_ + QStringLiteral("). Discarding result."));
    } else if (PatientFormNotifier* now = holder(); !asked.isCurrentIn(now)) {
        log(QStringLiteral("[RECATEGORIZE] Another record was opened during categorization. Discarding result."));
    } else if (now->mergeRecategorized(*answer, requested)) {
        log(QStringLiteral("[RECATEGORIZE] Successfully updated form data"));
        // Shown only when the merge reports that it took the answer.
        showAllSuccess(this);
    }
    // Cleared after success, error and discard alike, then the controls are refreshed so that the
    // run can be offered again.
    recategorizeAllBusy_ = false;
    updateRecategorizeControls();
}

}  // namespace nuvra
