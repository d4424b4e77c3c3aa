#pragma once

#include "platform/app_error.h"
#include "platform/json_writer.h"
#include "record/patient_row_store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

// The hosted tables as the workspace uses them (and, registered as the row store, the record): rows of `patients` and the user's own `users` row.
// Ids are passed as values and reach the query only through the client's filter encoding.
class PatientTables : public PatientRowStore {
public:
    ~PatientTables() override;

    // Rows of `patients` whose user_id is the user's, with the given columns ("*" for all), newest
    // first when asked. `limit` bounds the whole exchange.
    virtual QCoro::Task<Result<QJsonArray>>
    selectPatients(QString userId, QString columns, bool newestFirst,
                   std::optional<std::chrono::milliseconds> limit) = 0;
    // One row by id; no row is the database error PGRST116.
    QCoro::Task<Result<QJsonObject>> selectPatient(QString patientId, QString columns) override = 0;
    // Inserts and gives the returned rows with the asked columns.
    virtual QCoro::Task<Result<QJsonArray>> insertPatient(json::Object row, QString returning) = 0;
    QCoro::Task<Result<void>> updatePatient(QString patientId, json::Object row) override = 0;
    virtual QCoro::Task<Result<void>> deletePatient(QString patientId) = 0;
    // One row of `users` by user_id; no row is PGRST116.
    virtual QCoro::Task<Result<QJsonObject>> selectUser(QString userId, QString columns) = 0;
    // The ids, oldest first, of the user's rows whose stored (encrypted) name is exactly `stored`. An
    // encryption is never repeated, so these are rows of one insert: none when it did not reach the
    // table, more than one when it was carried out twice (the HTTP stack sends a request again when
    // its connection drops before the answer).
    virtual QCoro::Task<Result<QStringList>> findPatientsByStoredName(QString userId, QString stored);

    // The hosted tables of the process-wide client unless another is set (tests set their own).
    static PatientTables* instance();
    static void setInstance(std::shared_ptr<PatientTables> tables);

};

class SupabaseClient;

// The tables over the hosted client (the process-wide one unless given). Queries go through its
// encoding, so an id or user id never changes the shape of a query.
class SupabasePatientTables final : public PatientTables {
public:
    explicit SupabasePatientTables(SupabaseClient* client = nullptr);

    QCoro::Task<Result<QJsonArray>> selectPatients(QString userId, QString columns, bool newestFirst,
                                                   std::optional<std::chrono::milliseconds> limit) override;
    QCoro::Task<Result<QJsonObject>> selectPatient(QString patientId, QString columns) override;
    QCoro::Task<Result<QJsonArray>> insertPatient(json::Object row, QString returning) override;
    QCoro::Task<Result<void>> updatePatient(QString patientId, json::Object row) override;
    QCoro::Task<Result<void>> deletePatient(QString patientId) override;
    QCoro::Task<Result<QJsonObject>> selectUser(QString userId, QString columns) override;
    QCoro::Task<Result<QStringList>> findPatientsByStoredName(QString userId, QString stored) override;

private:
    SupabaseClient* client() const;
    SupabaseClient* client_;
};

}  // namespace nuvra
