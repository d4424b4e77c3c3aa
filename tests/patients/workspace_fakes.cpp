/*
 * Serves the workspace's table calls from in-memory maps and a session refresh from a plain
 * optional. Each table coroutine first awaits enter, which records the call, sleeps for an
 * injected delay and then yields an injected failure, so a failed call is counted but leaves the
 * rows alone. Calls that pass this gate work on the maps as they stand after the delay. Reads and
 * the answer to an insert are cut to the requested columns on the way out.
 */
#include "workspace_fakes.h"

namespace nuvra::test {
namespace {

// "id, user_id" picks two keys, as names are trimmed after the split. "*" or a blank list gives
// the whole row, and a name the row lacks is left out rather than set to null.
QJsonObject project(const QJsonObject& row, const QString& columns)
{
    if (columns.trimmed() == QLatin1String("*") || columns.trimmed().isEmpty())
        return row;
    QJsonObject out;
    for (const QString& column : columns.split(QLatin1Char(','))) {
        const QString name = column.trimmed();
        if (row.contains(name))
            out.insert(name, row.value(name));
    }
    return out;
}

AppError noRow()
{
    return AppError::database(QStringLiteral("PGRST116"),
                              QStringLiteral("JSON object requested, multiple (or no) rows returned"));
}

}  // namespace

QCoro::Task<QString> readyText(QString text)
{
    co_return text;
}

QCoro::Task<std::expected<AuthSession, QString>> SettableAuthSession::refreshSession()
{
    // A refresh hands back the stored session unchanged, with the same token and expiry, and fails
    // only when nobody is signed in.
    if (!session)
        co_return std::unexpected(QStringLiteral("no session"));
    co_return *session;
}

int InMemoryPatientTables::count(const QString& operation) const
{
    return int(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.operation == operation; }));
}

qint64 InMemoryPatientTables::addPatient(const QString& userId, const QString& stored, const QString& created)
{
    // Seeding bypasses enter, so it leaves no entry in calls. The id counter is shared with
    // insertPatient, which keeps seeded and inserted rows apart.
    const qint64 id = nextId++;
    patients[id] = QJsonObject{{QStringLiteral("id"), id},
                               {QStringLiteral("user_id"), userId},
                               {QStringLiteral("patientnumber"), stored},
                               {QStringLiteral("created_at"), created.isEmpty() ? createdAt : created}};
    return id;
}

QCoro::Task<std::optional<AppError>> InMemoryPatientTables::enter(QString operation, QString argument,
                                                                  QString columns)
{
    // Recorded before the delay and the failure, so count also sees calls that are still waiting
    // or about to fail.
    calls.push_back({operation, argument, columns});
    if (auto it = delays.find(operation); it != delays.end())
        co_await QCoro::sleepFor(it->second);
    if (auto it = failures.find(operation); it != failures.end())
        co_return it->second;
    co_return std::nullopt;
}

QCoro::Task<PatientTables::Result<QJsonArray>>
InMemoryPatientTables::selectPatients(QString userId, QString columns, bool newestFirst,
                                      std::optional<std::chrono::milliseconds> limit)
{
    const auto started = std::chrono::steady_clock::now();
    if (auto failure = co_await enter(QStringLiteral("select"), userId, columns))
        co_return std::unexpected(*failure);
    // The injected delay runs to its end before the limit is checked: with a delay of 50 ms and a
    // limit of 10 ms the timeout arrives after about 50 ms. An injected failure wins over the
    // timeout.
    if (limit && std::chrono::steady_clock::now() - started >= *limit)
        co_return std::unexpected(AppError::timeout(QStringLiteral("timed out")));
    std::vector<QJsonObject> rows;
    for (const auto& [id, row] : patients) {
        if (row.value(QStringLiteral("user_id")).toString() == userId)
            rows.push_back(row);
    }
    if (newestFirst) {
        // Timestamps are compared as text, which matches time order only while they share one
        // format and offset. Rows with equal stamps, such as those given the default createdAt,
        // stay in ascending id order.
        std::stable_sort(rows.begin(), rows.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value(QStringLiteral("created_at")).toString() >
                   b.value(QStringLiteral("created_at")).toString();
        });
    }
    QJsonArray out;
    for (const auto& row : rows)
        out.append(project(row, columns));
    co_return out;
}

QCoro::Task<PatientTables::Result<QJsonObject>> InMemoryPatientTables::selectPatient(QString patientId,
                                                                                     QString columns)
{
    if (auto failure = co_await enter(QStringLiteral("selectOne"), patientId, columns))
        co_return std::unexpected(*failure);
    bool ok = false;
    const qint64 id = patientId.toLongLong(&ok);
    // An id that is not a number is treated like an unknown one.
    auto it = ok ? patients.find(id) : patients.end();
    if (it == patients.end())
        co_return std::unexpected(noRow());
    co_return project(it->second, columns);
}

QCoro::Task<PatientTables::Result<QJsonArray>> InMemoryPatientTables::insertPatient(json::Object row,
                                                                                    QString returning)
{
    if (auto failure = co_await enter(QStringLiteral("insert"), QString(), returning))
        co_return std::unexpected(*failure);
    QJsonObject stored = row.toQt();
    const qint64 id = nextId++;
    // The generated id and creation time replace whatever the caller's row held under these keys.
    stored.insert(QStringLiteral("id"), id);
    stored.insert(QStringLiteral("created_at"), createdAt);
    patients[id] = stored;
    QJsonObject answer = project(stored, returning);
    // Only the answer loses its id; the stored row keeps it.
    if (insertWithoutId)
        answer.remove(QStringLiteral("id"));
    co_return QJsonArray{answer};
}

QCoro::Task<PatientTables::Result<void>> InMemoryPatientTables::updatePatient(QString patientId,
                                                                              json::Object row)
{
    if (auto failure = co_await enter(QStringLiteral("update"), patientId, QString()))
        co_return std::unexpected(*failure);
    bool ok = false;
    const qint64 id = patientId.toLongLong(&ok);
    const auto it = ok ? patients.find(id) : patients.end();
    if (it == patients.end())
        co_return std::unexpected(
            AppError::database(QStringLiteral("PGRST116"), QStringLiteral("no row to update")));
    const QJsonObject update = row.toQt();
    // Merges field by field, so columns absent from the update keep their values.
    for (auto field = update.begin(); field != update.end(); ++field)
        it->second.insert(field.key(), field.value());
    co_return Result<void>{};
}

QCoro::Task<PatientTables::Result<void>> InMemoryPatientTables::deletePatient(QString patientId)
{
    if (auto failure = co_await enter(QStringLiteral("delete"), patientId, QString()))
        co_return std::unexpected(*failure);
    bool ok = false;
    const qint64 id = patientId.toLongLong(&ok);
    // Deleting an unknown or non-numeric id succeeds, whereas updatePatient reports an error for
    // it.
    if (ok)
        patients.erase(id);
    co_return Result<void>{};
}

QCoro::Task<PatientTables::Result<QJsonObject>> InMemoryPatientTables::selectUser(QString userId,
                                                                                  QString columns)
{
    if (auto failure = co_await enter(QStringLiteral("selectUser"), userId, columns))
        co_return std::unexpected(*failure);
    auto it = users.find(userId);
    if (it == users.end())
        co_return std::unexpected(noRow());
    co_return project(it->second, columns);
}

}  // namespace nuvra::test
