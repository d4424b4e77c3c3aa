// The conversation page's side of a Word letter imported by the transfer hotkey: the letter's quick
// template applied to the open patient with the letter's data.
#include "conversation/conversation_page.h"

#include "content/quick_template.h"
#include "export/word_import_state.h"
#include "export/word_template_picker_dialog.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/snack_bar_messenger.h"
#include "conversation/conversation_view_state.h"
#include "patients/patient_cache.h"
#include "conversation/quick_template_actions.h"
#include "conversation/template_fill_service.h"

#include <QPointer>

#include <typeinfo>

namespace nuvra {
namespace {

// A notice for a missing or hidden page is dropped, not kept for later.
void showImportNotice(QWidget* page, TextKey message, bool error)
{
    if (!page || !page->isVisible())
        return;
    const AppTranslator tr = AppTranslator::of(page);
    showTitledNotice(page, SnackBar{.title = tr.translate("wordCom.importNoticeTitle"),
                                    .message = tr.translate(message),
                                    .colour = error ? SnackBarColour::red : SnackBarColour::neutral,
                                    .errorIcon = error,
                                    .duration = std::chrono::seconds(4)});
}

// The doctor's choice among the templates that can fill a Word letter; none when cancelled.
QCoro::Task<std::optional<QuickTemplate>> pickWordTemplate(QPointer<QWidget> page, QList<QuickTemplate> templates)
{
    // A template without a document map cannot take a letter's data, so it is not offered.
    QList<QuickTemplate> fillable;
    for (const QuickTemplate& quickTemplate : templates) {
        if (quickTemplate.hasDocMap())
            fillable << quickTemplate;
    }
    // With nothing to offer no dialog opens, and the caller gets the same empty result as after a
    // cancel.
    if (!page || fillable.isEmpty())
        co_return std::nullopt;
    // The dialog may be destroyed while the coroutine waits for it. The pointer then turns null
    // and the result counts as no choice.
    QPointer<WordTemplatePickerDialog> dialog = new WordTemplatePickerDialog(fillable, page);
    dialog->setObjectName(QStringLiteral("wordImportTemplatePicker"));
    co_await showDialog(dialog);
    std::optional<QuickTemplate> chosen = dialog ? dialog->chosen() : std::nullopt;
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

}  // namespace

// Returns true as soon as an import was taken for this patient, even when no template was chosen,
// the apply failed or the page went away meanwhile. False means that no import was taken.
QCoro::Task<bool> ConversationPage::applyPendingWordImport()
{
    // These checks come before the import is taken, so a page that is not ready, busy, disposed or
    // hidden leaves it untouched.
    if (!patientReady_ || wordImportBusy_ || disposed_ || !isVisible())
        co_return false;
    GlobalProviderContainer* container = globalProviderContainer();
    WordImportState* imports = container ? WordImportState::of(*container) : nullptr;
    if (!imports)
        co_return false;
    // The letter may match the identifier the page was opened with or the name now shown; both are
    // offered, compared through normalizePatientNameKey.
    QStringList names;
    if (arguments_.initialRawPatientIdentifier)
        names << *arguments_.initialRawPatientIdentifier;
    if (ConversationViewStateNotifier* v = view(); v && !v->state().patientName.isEmpty())
        names << v->state().patientName;
    // An empty patient id is passed as no id, so that it cannot count as one.
    const std::optional<PendingWordImport> pending =
        imports->takeForPatient(patientId_.isEmpty() ? std::nullopt : std::optional<QString>(patientId_), names,
                                normalizePatientNameKey);
    if (!pending)
        co_return false;
    // The page can be destroyed during any co_await below, so self is tested after each one before
    // a member is touched.
    QPointer<ConversationPage> self(this);
    // Set before the first co_await: a second call arriving while this one is suspended stops at
    // the check above. Each path on which the page lives on has to clear it again.
    wordImportBusy_ = true;
    loadHasWordTemplates();
    const QList<QuickTemplate> templates = co_await loadUserQuickTemplates();
    if (!self || self->disposed_)
        co_return true;
    std::optional<QuickTemplate> chosen;
    if (!pending->candidate.templateId) {
        chosen = co_await pickWordTemplate(QPointer<QWidget>(this), templates);
        if (!self || self->disposed_)
            co_return true;
        // Cancelled, or no template could be filled: the form stays as it is, and the recording
        // start that normally follows an import still happens.
        if (!chosen) {
            showImportNotice(this, "wordCom.importedWithoutTemplate", false);
            wordImportBusy_ = false;
            startAutoRecording();
            co_return true;
        }
    } else {
        // The letter names its template, so the doctor is not asked. The template has to be among
        // the loaded ones and still have a document map; otherwise the import ends with an error
        // notice.
        for (const QuickTemplate& quickTemplate : templates) {
            if (quickTemplate.id == *pending->candidate.templateId)
                chosen = quickTemplate;
        }
        if (!chosen || !chosen->hasDocMap()) {
            log(QStringLiteral("[WORD_IMPORT] The letter's quick template is not available"));
            showImportNotice(this, "wordCom.importTemplateUnavailable", true);
            wordImportBusy_ = false;
            startAutoRecording();
            co_return true;
        }
    }
    PatientFormNotifier* form = holder();
    RecordingSessionController* controller = recording();
    bool failed = false;
    if (form && controller) {
        TemplateApplyHooks hooks = templateApplyHooks(QPointer<QWidget>(this), form);
        const QJsonObject letter{{QStringLiteral("name"), pending->candidate.document.name},
                                 {QStringLiteral("path"), pending->candidate.document.path}};
        try {
            // A copy taken before the wait, so edits made to the form meanwhile do not alter what
            // the service received as the starting state.
            const PatientFormData current = form->state();
            const TemplateApplyResult result = co_await TemplateFillService::instance().applyTemplate(
                std::move(hooks.confirm), current, std::move(hooks.outcome), form, controller, std::move(hooks.stillValid),
                *chosen, letter);
            log(QStringLiteral("[WORD_IMPORT] Template apply ended: %1")
                    .arg(result == TemplateApplyResult::applied ? QStringLiteral("applied") : QStringLiteral("not applied")));
        } catch (const std::exception& error) {
            failed = true;
            // The exception's type alone is logged; its message stays out of the log.
            log(QStringLiteral("[WORD_IMPORT] Template apply failed (") + QString::fromUtf8(typeid(error).name()) +
                QStringLiteral(")"));
            if (self)
                showImportNotice(this, "wordCom.importApplyFailed", true);
        }
    }
    if (!self)
        co_return true;
    wordImportBusy_ = false;
    // An apply that ended as "not applied" without an exception still starts the recording; after
    // an exception it does not start by itself.
    if (!failed)
        startAutoRecording();
    co_return true;
}

}  // namespace nuvra
