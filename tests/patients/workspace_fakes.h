#pragma once

#include "platform/app_error.h"
#include "platform/auth_session.h"
#include "platform/json_writer.h"
#include "patients/patient_tables.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <map>
#include <optional>

namespace nuvra::test {

// A task that is done at once.
QCoro::Task<QString> readyText(QString text);

// A sign-in that tests switch at will.
class SettableAuthSession final : public AuthSessionSource {
public:
    std::optional<AuthSession> session;
    std::optional<AuthSession> currentSession() const override { return session; }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override;
    void signIn(const QString& userId, const QString& token = QStringLiteral("token"))
    {
        session = AuthSession{.accessToken = token, .refreshToken = {}, .userId = userId, .expiresAt = {}};
    }
};

// The workspace's tables in memory, for logic that does not care about the wire. Every call is
// recorded; a failure or a delay can be injected per operation.
class InMemoryPatientTables final : public PatientTables {
public:
    struct Call {
        QString operation;  // "select", "selectOne", "insert", "update", "delete", "selectUser"
        QString argument;   // user id or patient id
        QString columns;
    };

    std::map<qint64, QJsonObject> patients;  // by id
    std::map<QString, QJsonObject> users;    // by user_id
    std::vector<Call> calls;
    std::map<QString, AppError> failures;  // by operation
    std::map<QString, std::chrono::milliseconds> delays;
    bool insertWithoutId = false;
    qint64 nextId = 100;
    QString createdAt = QStringLiteral("2024-05-06T07:08:09+00:00");

    int count(const QString& operation) const;

    QCoro::Task<Result<QJsonArray>> selectPatients(QString userId, QString columns, bool newestFirst,
                                                   std::optional<std::chrono::milliseconds> limit) override;
    QCoro::Task<Result<QJsonObject>> selectPatient(QString patientId, QString columns) override;
    QCoro::Task<Result<QJsonArray>> insertPatient(json::Object row, QString returning) override;
    QCoro::Task<Result<void>> updatePatient(QString patientId, json::Object row) override;
    QCoro::Task<Result<void>> deletePatient(QString patientId) override;
    QCoro::Task<Result<QJsonObject>> selectUser(QString userId, QString columns) override;

    qint64 addPatient(const QString& userId, const QString& stored, const QString& created = {});

private:
    QCoro::Task<std::optional<AppError>> enter(QString operation, QString argument, QString columns);
};

}  // namespace nuvra::test
