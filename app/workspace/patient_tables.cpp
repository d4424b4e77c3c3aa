#include "workspace/patient_tables.h"

namespace nuvra {
namespace {

std::shared_ptr<PatientTables>& slot()
{
    static std::shared_ptr<PatientTables> tables;
    return tables;
}

QCoro::Task<PatientTables::Result<void>> updateThroughInstance(QString patientId, json::Object row)
{
    std::shared_ptr<PatientTables> tables = slot();
    if (!tables)
        co_return std::unexpected(AppError::exception(QStringLiteral("hosted tables are not available")));
    co_return co_await tables->updatePatient(patientId, std::move(row));
}

}  // namespace

PatientTables::~PatientTables() = default;

PatientTables* PatientTables::instance()
{
    return slot().get();
}

void PatientTables::setInstance(std::shared_ptr<PatientTables> tables)
{
    slot() = std::move(tables);
}

std::function<QCoro::Task<PatientTables::Result<void>>(QString, json::Object)> PatientTables::documentationUpdater()
{
    return [](QString patientId, json::Object row) { return updateThroughInstance(patientId, std::move(row)); };
}

}  // namespace nuvra
