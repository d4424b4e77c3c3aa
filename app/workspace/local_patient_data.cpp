// Sign-out removes everything from which a patient name could be read again: the account service
// deletes the two secure entries, then runs these steps in this order.
#include "accounts/auth_service.h"
#include "pvs_api/t2med_context_store.h"
#include "workspace/patient_cache.h"
#include "workspace/patient_key_derivation.h"

namespace nuvra {
namespace {

using Cleared = std::expected<void, QString>;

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

QCoro::Task<Cleared> clearT2medContexts()
{
    T2medContextStore::instance().clear();
    co_return Cleared{};
}

const bool registered = [] {
    AuthService::registerLocalDataClearer(QStringLiteral("patient cache"),
                                          [] { return clearPatientCache(); });
    AuthService::registerLocalDataClearer(QStringLiteral("patient name key"),
                                          [] { return clearPatientNameKey(); });
    AuthService::registerLocalDataClearer(QStringLiteral("T2med contexts"),
                                          [] { return clearT2medContexts(); });
    return true;
}();

}  // namespace
}  // namespace nuvra
