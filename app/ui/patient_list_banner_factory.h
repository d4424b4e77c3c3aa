#pragma once

#include <functional>
#include <vector>

class QWidget;

namespace nuvra {

// Widgets that other parts place atop the list (the PVS outage banner); each screen gets its own.
// The registry lives low, like the route table, so that those parts need no workspace header.
using PatientListBannerFactory = std::function<QWidget*(QWidget* parent)>;
void addPatientListBannerFactory(PatientListBannerFactory factory);
// Controls that lead the list's title bar actions (the PVS practitioner switcher).
void addPatientListTitleActionFactory(PatientListBannerFactory factory);

const std::vector<PatientListBannerFactory>& patientListBannerFactories();
const std::vector<PatientListBannerFactory>& patientListTitleActionFactories();

}  // namespace nuvra
