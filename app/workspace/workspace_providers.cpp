#include "workspace/workspace_providers.h"

#include "recording/icd_provenance_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "shell/global_provider_container.h"
#include "workspace/field_protection.h"
#include "workspace/patient_form_notifier.h"

namespace nuvra {
namespace {

// Registered when the library loads, so every container start-up creates knows the holders.
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::fieldProtection, [](GlobalProviderContainer&) {
        return std::make_unique<FieldProtection>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::icdProvenance, [](GlobalProviderContainer&) {
        return std::make_unique<IcdProvenanceNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::voiceMode, [](GlobalProviderContainer&) {
        return std::make_unique<VoiceModeNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::patientForm, [](GlobalProviderContainer& c) {
        return std::make_unique<PatientFormNotifier>(c.read<FieldProtection>(providers::fieldProtection),
                                                     c.read<IcdProvenanceNotifier>(providers::icdProvenance),
                                                     c.read<VoiceModeNotifier>(providers::voiceMode));
    });
    return true;
}();

}  // namespace
}  // namespace nuvra
