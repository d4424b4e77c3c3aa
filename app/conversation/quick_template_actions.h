#pragma once

#include "content/quick_template_bar.h"
#include "conversation/template_fill_service.h"

#include <functional>

class QWidget;

namespace nuvra {

class PatientFormNotifier;
class RecordingSessionController;

// The replace question of a template application; no when the page is gone or the dialog closes.
QCoro::Task<bool> confirmTemplateReplace(QPointer<QWidget> page, TemplateReplaceRequest request);
// The notices of a background fill; a transient failure offers a retry.
void showFillOutcome(QPointer<QWidget> page, TemplateFillResult result);

// What a page hands the template service for one application: its replace question, its notices,
// and whether it still shows the record the application began for.
struct TemplateApplyHooks {
    TemplateFillService::Confirm confirm;
    TemplateFillService::OutcomeCallback outcome;
    std::function<bool()> stillValid;
};
TemplateApplyHooks templateApplyHooks(QPointer<QWidget> page, PatientFormNotifier* form);

// What the quick-template bar of a documentation page needs: the page's holder, applying through
// the template service, and clearing the binding.
QuickTemplateBarHooks quickTemplateBarHooks(QWidget* page, std::function<PatientFormNotifier*()> holder,
                                            std::function<RecordingSessionController*()> recording);

}  // namespace nuvra
