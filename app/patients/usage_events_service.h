#pragma once

#include "platform/json_writer.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;
struct HttpResponse;

struct BackendServiceOptions {
    // Empty: the selected backend's address.
    std::function<QString()> baseUrl = {};
    // Null: the process-wide client, else one of the service's own.
    HttpClient* http = nullptr;
};

// Usage events to the maker's backend: fire and forget, never retried or queued.
class UsageEventsService {
public:
    explicit UsageEventsService(BackendServiceOptions options = {});
    ~UsageEventsService();

    // Process-wide, created on first use.
    static UsageEventsService& instance();
    static void setInstance(std::shared_ptr<UsageEventsService> service);

    // Nothing without a sign-in or with an empty "patient_id"; a status other than 204 is only
    // logged. Fails on network errors and the time-out.
    QCoro::Task<std::expected<void, QString>> send(json::Object event);

    static constexpr std::chrono::milliseconds kTimeout{5000};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Hands the event to the service without waiting; failures are logged as dropped.
void logUsageEvent(json::Object event);
void logPatientCreated(const QString& patientId);
void logDocumentationSent(const QString& patientId, const QString& mode);

// The month's patient numbers of the signed-in user.
struct PatientMonthStats {
    QString month;
    int created = 0;
    int gkv = 0;
    int privat = 0;

    static PatientMonthStats fromJson(const QJsonObject& json);
    // The body of a successful answer; the error says why it is broken (not a JSON object, a count
    // of the wrong type).
    static std::expected<PatientMonthStats, QString> fromAnswer(const HttpResponse& response);
    QString toString() const;
    bool operator==(const PatientMonthStats&) const = default;
};

class PatientMonthStatsService {
public:
    explicit PatientMonthStatsService(BackendServiceOptions options = {});
    ~PatientMonthStatsService();

    // Nothing on any problem (logged); never fails.
    QCoro::Task<std::optional<PatientMonthStats>> fetch();

    static constexpr std::chrono::milliseconds kTimeout{8000};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nuvra
