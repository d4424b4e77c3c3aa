// Sign-out removes everything from which a patient name could be read again, and the last
// patient's documentation: the account service deletes the two secure entries, then runs these
// steps in this order.
#include "patients/local_patient_data.h"

#include "accounts/auth_service.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "record/voice_mode_control.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"

namespace nuvra {

PatientFormNotifier* existingDocumentationHolder()
{
    GlobalProviderContainer* container = globalProviderContainer();
    if (!container || container->isDisposed() || !container->exists(providers::patientForm))
        return nullptr;
    return PatientFormNotifier::of(*container);
}

QCoro::Task<int> flushDocumentationRecords(QPointer<PatientFormNotifier> holder)
{
    if (!holder)
        co_return 0;
    co_return co_await holder->flushWithin(holder->signOutSaveLimit());
}

namespace {

using Cleared = std::expected<void, QString>;

// The last patient's documentation: written once more while the user is still signed in, then
// gone from memory (what could not be written is logged as a count by the holder).
QCoro::Task<Cleared> clearDocumentationRecord()
{
    QPointer<PatientFormNotifier> holder = existingDocumentationHolder();
    if (!holder)
        co_return Cleared{};
    co_await flushDocumentationRecords(holder);
    if (holder)
        holder->clearForSignOut();
    co_return Cleared{};
}

QCoro::Task<Cleared> clearPatientCache()
{
    PatientCache::instance().clear();
    co_return Cleared{};
}

QCoro::Task<Cleared> clearPatientNameKey()
{
    PatientKeyDerivation::instance().clear();
    co_return Cleared{};
}

const bool registered = [] {
    AuthService::registerLocalDataClearer(QStringLiteral("documentation record"),
                                          [] { return clearDocumentationRecord(); });
    AuthService::registerLocalDataClearer(QStringLiteral("patient cache"),
                                          [] { return clearPatientCache(); });
    AuthService::registerLocalDataClearer(QStringLiteral("patient name key"),
                                          [] { return clearPatientNameKey(); });
    return true;
}();

}  // namespace
}  // namespace nuvra
