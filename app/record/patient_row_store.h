#pragma once

#include "platform/app_error.h"
#include "platform/json_writer.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>

namespace nuvra {

// The patient rows as the record reads and writes them; the workspace's patient tables implement it
// and register themselves as the process-wide store.
class PatientRowStore {
public:
    template <typename T> using Result = std::expected<T, AppError>;

    virtual ~PatientRowStore();

    // One row by id; no row is the database error PGRST116.
    virtual QCoro::Task<Result<QJsonObject>> selectPatient(QString patientId, QString columns) = 0;
    virtual QCoro::Task<Result<void>> updatePatient(QString patientId, json::Object row) = 0;

    // The registered store, held for as long as the caller keeps it; null when none is registered.
    static std::shared_ptr<PatientRowStore> current();
    static void setSource(std::function<std::shared_ptr<PatientRowStore>()> source);

    // The documentation holder's writer over the process-wide store.
    static std::function<QCoro::Task<Result<void>>(QString, json::Object)> documentationUpdater();
};

}  // namespace nuvra
