#include "workspace/patient_tables.h"

#include "platform/supabase/supabase_client.h"

namespace nuvra {
namespace {

std::shared_ptr<PatientTables>& slot()
{
    static std::shared_ptr<PatientTables> tables = std::make_shared<SupabasePatientTables>();
    return tables;
}

// The process-wide tables are the record's row store.
const bool registered = [] {
    PatientRowStore::setSource([]() -> std::shared_ptr<PatientRowStore> { return slot(); });
    return true;
}();

}  // namespace

PatientTables::~PatientTables() = default;

PatientTables* PatientTables::instance()
{
    return slot().get();
}

void PatientTables::setInstance(std::shared_ptr<PatientTables> tables)
{
    slot() = tables ? std::move(tables) : std::make_shared<SupabasePatientTables>();
}

namespace {

const QString kPatients = QStringLiteral("patients");

AppError noClient()
{
    return AppError::exception(QStringLiteral("hosted tables are not available"));
}

QCoro::Task<PatientTables::Result<void>> discardRows(TableQuery query)
{
    auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return PatientTables::Result<void>{};
}

}  // namespace

SupabasePatientTables::SupabasePatientTables(SupabaseClient* client) : client_(client) {}

SupabaseClient* SupabasePatientTables::client() const
{
    return client_ ? client_ : SupabaseClient::instance();
}

QCoro::Task<PatientTables::Result<QJsonArray>>
SupabasePatientTables::selectPatients(QString userId, QString columns, bool newestFirst,
                                      std::optional<std::chrono::milliseconds> limit)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(kPatients);
    query.select(columns).eq(QStringLiteral("user_id"), userId);
    if (newestFirst)
        query.order(QStringLiteral("created_at"), false);
    if (limit)
        query.timeout(*limit);
    co_return co_await query.execute();
}

QCoro::Task<PatientTables::Result<QJsonObject>> SupabasePatientTables::selectPatient(QString patientId,
                                                                                     QString columns)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(kPatients);
    query.select(columns).eq(QStringLiteral("id"), patientId);
    co_return co_await query.single();
}

QCoro::Task<PatientTables::Result<QJsonArray>> SupabasePatientTables::insertPatient(json::Object row,
                                                                                    QString returning)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(kPatients);
    query.insert(row.toQt()).select(returning);
    co_return co_await query.execute();
}

QCoro::Task<PatientTables::Result<void>> SupabasePatientTables::updatePatient(QString patientId,
                                                                              json::Object row)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(kPatients);
    query.update(row.toQt()).eq(QStringLiteral("id"), patientId);
    co_return co_await discardRows(query);
}

QCoro::Task<PatientTables::Result<void>> SupabasePatientTables::deletePatient(QString patientId)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(kPatients);
    query.remove().eq(QStringLiteral("id"), patientId);
    co_return co_await discardRows(query);
}

QCoro::Task<PatientTables::Result<QJsonObject>> SupabasePatientTables::selectUser(QString userId,
                                                                                  QString columns)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(QStringLiteral("users"));
    query.select(columns).eq(QStringLiteral("user_id"), userId);
    co_return co_await query.single();
}

}  // namespace nuvra
