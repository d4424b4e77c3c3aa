#pragma once

#include "patients/conversation_page_arguments.h"

#include <functional>

class QWidget;

namespace nuvra {

class PatientFormNotifier;

// Makes the documentation page that the patient list opens for a patient. The page sits above the
// list and registers its maker here; the holder is the list's own documentation record (empty: the
// process-wide one).
using PatientPageFactory =
    std::function<QWidget*(const ConversationPageArguments& arguments, std::function<PatientFormNotifier*()> holder)>;

void setPatientPageFactory(PatientPageFactory factory);
// Null when no page registered its maker.
QWidget* createPatientPage(const ConversationPageArguments& arguments, std::function<PatientFormNotifier*()> holder);

}  // namespace nuvra
