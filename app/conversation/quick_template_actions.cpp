#include "conversation/quick_template_actions.h"

#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/record_stamp.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "ui/question_dialog.h"
#include "ui/snack_bar_messenger.h"

#include <QPointer>
#include <QWidget>

namespace nuvra {

QCoro::Task<bool> confirmTemplateReplace(QPointer<QWidget> page, TemplateReplaceRequest request)
{
    if (!page || !page->isVisible())
        co_return false;
    const AppTranslator tr = AppTranslator::of(page);
    const QString text =
        request.currentName
            ? tr.translateWith("schnellvorlagen.replaceTemplateConfirmation",
                               {{QStringLiteral("current"), *request.currentName}, {QStringLiteral("new"), request.newName}})
            : tr.translateWith("schnellvorlagen.replaceDataConfirmation", {{QStringLiteral("new"), request.newName}});
    const QString objectName = QStringLiteral("replaceTemplate");
    const QString title = tr.translate("schnellvorlagen.loadTemplate");
    const QString cancel = tr.translate("common.cancel");
    const QString replace = tr.translate("schnellvorlagen.replace");
    const bool yes = co_await askQuestion(page, objectName, title, text, cancel, replace, false);
    co_return yes && page;
}

namespace {

QCoro::Task<void> retryFill(QPointer<QWidget> page, std::function<QCoro::Task<TemplateFillResult>()> retry)
{
    if (!retry)
        co_return;
    TemplateFillResult next = co_await retry();
    showFillOutcome(page, std::move(next));
}

QCoro::Task<bool> applyFromBar(QPointer<QWidget> page, PatientFormNotifier* form, RecordingSessionController* controller,
                               QuickTemplate chosen)
{
    if (!page || form == nullptr || controller == nullptr)
        co_return false;
    TemplateApplyHooks hooks = templateApplyHooks(page, form);
    const PatientFormData current = form->state();
    const TemplateApplyResult result = co_await TemplateFillService::instance().applyTemplate(
        std::move(hooks.confirm), current, std::move(hooks.outcome), form, controller, std::move(hooks.stillValid),
        std::move(chosen));
    co_return result == TemplateApplyResult::applied;
}

}  // namespace

TemplateApplyHooks templateApplyHooks(QPointer<QWidget> page, PatientFormNotifier* form)
{
    QPointer<PatientFormNotifier> guard(form);
    const QString patientId = form ? form->patientId() : QString();
    TemplateApplyHooks hooks;
    hooks.confirm = [page](TemplateReplaceRequest request) { return confirmTemplateReplace(page, std::move(request)); };
    hooks.outcome = [page](TemplateFillResult result) { showFillOutcome(page, std::move(result)); };
    // The question and the categories take a while: another record may be opened meanwhile.
    hooks.stillValid = [page, guard, patientId, asked = RecordStamp(form)] {
        return page && page->isVisible() && guard && guard->patientId() == patientId && asked.isCurrentIn(guard);
    };
    return hooks;
}

void showFillOutcome(QPointer<QWidget> page, TemplateFillResult result)
{
    if (!page || !page->isVisible())
        return;
    const AppTranslator tr = AppTranslator::of(page);
    if (result.outcome == TemplateFillOutcome::noTranscript) {
        showTitledNotice(page, SnackBar{.title = tr.translate("wordCom.importNoticeTitle"),
                                        .message = tr.translate("schnellvorlagen.fillNoTranscript"),
                                        .colour = SnackBarColour::neutral,
                                        .duration = std::chrono::seconds(5),
                                        .fromTop = true});
    } else if (result.outcome == TemplateFillOutcome::transientFailure) {
        showTitledNotice(page, SnackBar{.title = tr.translate("wordCom.importErrorTitle"),
                                        .message = tr.translate("schnellvorlagen.fillFailedRetry"),
                                        .colour = SnackBarColour::orange,
                                        .duration = std::chrono::seconds(8),
                                        .fromTop = true,
                                        .action = SnackBarAction{tr.translate("schnellvorlagen.fillRetry"),
                                                                 [page, retry = result.retry] { retryFill(page, retry); }}});
    }
}

QuickTemplateBarHooks quickTemplateBarHooks(QWidget* pageWidget, std::function<PatientFormNotifier*()> holder,
                                            std::function<RecordingSessionController*()> recording)
{
    QPointer<QWidget> page(pageWidget);
    QuickTemplateBarHooks hooks;
    hooks.form = holder;
    hooks.apply = [page, holder, recording](QuickTemplate chosen) {
        return applyFromBar(page, holder ? holder() : nullptr, recording ? recording() : nullptr, std::move(chosen));
    };
    hooks.clearBinding = [recording] {
        if (RecordingSessionController* controller = recording ? recording() : nullptr)
            TemplateFillService::instance().clearTemplate(controller);
    };
    return hooks;
}

}  // namespace nuvra
