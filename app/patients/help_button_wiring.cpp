#include "settings/help_button.h"
#include "patients/patient_list_screen.h"
#include "patients/usage_events_service.h"

namespace nuvra {
namespace {

// The patient list's title bar carries the help button beside its own actions; its openings are
// counted with the list's other usage events.
const bool registered = [] {
    HelpButton::setUsageEventSink([](json::Object event) { logUsageEvent(std::move(event)); });
    addPatientListTitleActionFactory(
        [](QWidget* parent) -> QWidget* { return new HelpButton(HelpMode::patientList, std::nullopt, false, parent); });
    return true;
}();

}  // namespace
}  // namespace nuvra
