#include "conversation/conversation_page.h"
#include "patients/patient_page_opener.h"

namespace nuvra {
namespace {

// The patient list opens this page through the maker it offers, since the list sits below it.
const bool registered = [] {
    setPatientPageFactory([](const ConversationPageArguments& arguments, std::function<PatientFormNotifier*()> holder) {
        return new ConversationPage(arguments, ConversationPageOptions{.holder = std::move(holder)});
    });
    return true;
}();

}  // namespace
}  // namespace nuvra
