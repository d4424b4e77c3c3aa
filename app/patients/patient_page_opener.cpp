#include "patients/patient_page_opener.h"

namespace nuvra {

namespace {

PatientPageFactory& factory()
{
    static PatientPageFactory made;
    return made;
}

}  // namespace

void setPatientPageFactory(PatientPageFactory made)
{
    factory() = std::move(made);
}

QWidget* createPatientPage(const ConversationPageArguments& arguments, std::function<PatientFormNotifier*()> holder)
{
    return factory() ? factory()(arguments, std::move(holder)) : nullptr;
}

}  // namespace nuvra
