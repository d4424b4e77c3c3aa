#include "record/record_providers.h"

#include "platform/global_provider_container.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/voice_mode_control.h"

namespace nuvra {
namespace {

// Registered when the library loads, so every container start-up creates knows the holders. The
// voice mode that the record resets is the recording's, registered by it under providers::voiceMode.
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::fieldProtection, [](GlobalProviderContainer&) {
        return std::make_unique<FieldProtection>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::icdProvenance, [](GlobalProviderContainer&) {
        return std::make_unique<IcdProvenanceNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::patientForm, [](GlobalProviderContainer& c) {
        return std::make_unique<PatientFormNotifier>(c.read<FieldProtection>(providers::fieldProtection),
                                                     c.read<IcdProvenanceNotifier>(providers::icdProvenance),
                                                     c.read<VoiceModeControl>(providers::voiceMode));
    });
    return true;
}();

}  // namespace
}  // namespace nuvra
