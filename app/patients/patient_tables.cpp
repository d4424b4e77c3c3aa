#include "patients/patient_tables.h"

#include "platform/supabase/supabase_client.h"

#include <algorithm>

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

namespace {

QString idText(const QJsonValue& id)
{
    return id.isDouble() ? QString::number(id.toInteger()) : id.toString();
}

// Numeric ids as text, smallest first.
QStringList oldestFirst(QStringList ids)
{
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return ids;
}

}  // namespace

QCoro::Task<PatientTables::Result<QStringList>> PatientTables::findPatientsByStoredName(QString userId,
                                                                                        QString stored)
{
    const auto rows =
        co_await selectPatients(userId, QStringLiteral("id, patientnumber"), false, std::nullopt);
    if (!rows)
        co_return std::unexpected(rows.error());
    QStringList ids;
    for (const QJsonValue& row : *rows) {
        if (row.toObject().value(QStringLiteral("patientnumber")).toString() == stored)
            ids.append(idText(row.toObject().value(QStringLiteral("id"))));
    }
    co_return oldestFirst(ids);
}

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
    // The changed rows come back: an update that reaches no row (deleted, or another user's) saved
    // nothing and must not pass for a save.
    query.update(row.toQt()).eq(QStringLiteral("id"), patientId).select(QStringLiteral("id"));
    const auto changed = co_await query.execute();
    if (!changed)
        co_return std::unexpected(changed.error());
    if (changed->isEmpty())
        co_return std::unexpected(
            AppError::database(QStringLiteral("PGRST116"),
                               QStringLiteral("The patient's row was not found; nothing was saved")));
    co_return Result<void>{};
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

QCoro::Task<PatientTables::Result<QStringList>>
SupabasePatientTables::findPatientsByStoredName(QString userId, QString stored)
{
    SupabaseClient* hosted = client();
    if (!hosted)
        co_return std::unexpected(noClient());
    TableQuery query = hosted->from(kPatients);
    query.select(QStringLiteral("id"))
        .eq(QStringLiteral("user_id"), userId)
        .eq(QStringLiteral("patientnumber"), stored)
        .order(QStringLiteral("id"));
    const auto rows = co_await query.execute();
    if (!rows)
        co_return std::unexpected(rows.error());
    QStringList ids;
    for (const QJsonValue& row : *rows)
        ids.append(idText(row.toObject().value(QStringLiteral("id"))));
    co_return oldestFirst(ids);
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
