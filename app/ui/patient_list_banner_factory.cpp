#include "ui/patient_list_banner_factory.h"

namespace nuvra {
namespace {

std::vector<PatientListBannerFactory>& bannerFactories()
{
    static std::vector<PatientListBannerFactory> factories;
    return factories;
}

std::vector<PatientListBannerFactory>& titleActionFactories()
{
    static std::vector<PatientListBannerFactory> factories;
    return factories;
}

}  // namespace

void addPatientListBannerFactory(PatientListBannerFactory factory)
{
    bannerFactories().push_back(std::move(factory));
}

void addPatientListTitleActionFactory(PatientListBannerFactory factory)
{
    titleActionFactories().push_back(std::move(factory));
}

const std::vector<PatientListBannerFactory>& patientListBannerFactories()
{
    return bannerFactories();
}

const std::vector<PatientListBannerFactory>& patientListTitleActionFactories()
{
    return titleActionFactories();
}

}  // namespace nuvra
