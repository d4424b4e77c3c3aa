/*
 * Reaches the process-wide patient store through a registered function that is asked anew at each
 * access, so a new source takes effect with the next write.
 */
#include "record/patient_row_store.h"

namespace nuvra {
namespace {

std::function<std::shared_ptr<PatientRowStore>()>& source()
{
    static std::function<std::shared_ptr<PatientRowStore>()> registered;
    return registered;
}

QCoro::Task<PatientRowStore::Result<void>> updateThroughCurrent(QString patientId, json::Object row)
{
    // Held across the write, so that a store replaced meanwhile finishes this one.
    std::shared_ptr<PatientRowStore> store = PatientRowStore::current();
    if (!store)
        co_return std::unexpected(AppError::exception(QStringLiteral("hosted tables are not available")));
    co_return co_await store->updatePatient(patientId, std::move(row));
}

}  // namespace

PatientRowStore::~PatientRowStore() = default;

std::shared_ptr<PatientRowStore> PatientRowStore::current()
{
    // Calling an empty std::function would throw, so a missing source gives null, which
    // updateThroughCurrent turns into an error result.
    return source() ? source()() : nullptr;
}

void PatientRowStore::setSource(std::function<std::shared_ptr<PatientRowStore>()> next)
{
    source() = std::move(next);
}

std::function<QCoro::Task<PatientRowStore::Result<void>>(QString, json::Object)> PatientRowStore::documentationUpdater()
{
    // The store is looked up when the updater runs, not here, so an updater may be made before a
    // source is set.
    return [](QString patientId, json::Object row) { return updateThroughCurrent(patientId, std::move(row)); };
}

}  // namespace nuvra
