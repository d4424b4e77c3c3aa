/*
 * Registers factories for the record's holder, its field protection and its ICD provenance, and a
 * shutdown hook that saves the record. The registration runs as the initializer of a namespace
 * constant, while the factories and hook callbacks run later, when called. Each hook callback
 * looks the holder up again through openHolder, so it works on the holder of that moment and does
 * nothing when there is none.
 */
#include "record/record_providers.h"

#include "platform/global_provider_container.h"
#include "platform/startup_hooks.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/voice_mode_control.h"

#include <QPointer>

namespace nuvra {
namespace {

PatientFormNotifier* openHolder()
{
    GlobalProviderContainer* container = globalProviderContainer();
    // PatientFormNotifier::of creates a holder on first use, so exists() is asked first; otherwise
    // a shutdown without an open record would build one just to flush it.
    if (container == nullptr || container->isDisposed() || !container->exists(providers::patientForm))
        return nullptr;
    return PatientFormNotifier::of(*container);
}

// Registered when the library loads, so every container start-up creates knows the holders. The
// voice mode that the record resets is the recording's, registered by it under providers::voiceMode.
const bool registered = [] {
    // The keys are inline variables defined in an included header, ahead of this constant, so they
    // are constructed before this initializer uses them.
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
    // The open record's last edits are written before the app ends.
    StartupHooks::addRootShutdownHook(
        QStringLiteral("documentation record"),
        StartupHooks::ShutdownHook{
            .finish = [](std::chrono::milliseconds limit) -> QCoro::Task<void> {
                // The lambda captures nothing, and limit is a parameter kept in the coroutine's
                // frame, so nothing here depends on the lambda object across the wait.
                QPointer<PatientFormNotifier> holder = openHolder();
                if (holder)
                    co_await holder->flushWithin(limit);
            },
            .unsaved = []() -> int {
                PatientFormNotifier* holder = openHolder();
                return holder ? holder->unsavedRecordCount() : 0;
            },
            .unsavedPatients = []() -> QStringList {
                PatientFormNotifier* holder = openHolder();
                return holder ? holder->unsavedPatientIds() : QStringList();
            }});
    return true;
}();

}  // namespace
}  // namespace nuvra
