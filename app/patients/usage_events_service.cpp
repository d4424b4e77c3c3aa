#include "patients/usage_events_service.h"

#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/http_client.h"
#include "platform/log.h"

#include <QJsonObject>
#include <QJsonValue>

#include <limits>

namespace nuvra {
namespace {

QString eventTypeOf(const json::Object& event)
{
    const json::Value* type = event.find(QStringLiteral("event_type"));
    const auto* text = type ? std::get_if<QString>(&type->storage()) : nullptr;
    return text ? *text : QString();
}

bool hasEmptyPatientId(const json::Object& event)
{
    const json::Value* id = event.find(QStringLiteral("patient_id"));
    if (!id)
        return false;
    const auto* text = std::get_if<QString>(&id->storage());
    if (text)
        return text->isEmpty();
    return std::holds_alternative<std::nullptr_t>(id->storage());
}

struct ClientSlot {
    BackendServiceOptions options;
    std::unique_ptr<HttpClient> own;

    explicit ClientSlot(BackendServiceOptions o) : options(std::move(o)) {}
    HttpClient& client()
    {
        if (options.http)
            return *options.http;
        if (HttpClient* shared = HttpClient::instance())
            return *shared;
        if (!own)
            own = std::make_unique<HttpClient>();
        return *own;
    }
    QString base() const { return options.baseUrl ? options.baseUrl() : backendBaseUrl(); }
};

std::shared_ptr<UsageEventsService>& slot()
{
    static std::shared_ptr<UsageEventsService> service;
    return service;
}

QCoro::Task<void> sendAndLogDrop(std::shared_ptr<UsageEventsService> service, json::Object event)
{
    const QString type = eventTypeOf(event);
    auto result = co_await service->send(std::move(event));
    if (!result)
        log(QStringLiteral("[UsageEventsService] dropped ") + type + QStringLiteral(": ") + result.error());
}

bool fitsInt(double number)
{
    return number > double(std::numeric_limits<int>::min()) - 1.0 &&
           number < double(std::numeric_limits<int>::max()) + 1.0;
}

// Beyond int's range a cast is undefined; such a count is held at the nearest end.
int truncatedInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!fitsInt(number))
        return number < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return int(number);
}

}  // namespace

struct UsageEventsService::Impl : ClientSlot {
    using ClientSlot::ClientSlot;
};

UsageEventsService::UsageEventsService(BackendServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options)))
{
}

UsageEventsService::~UsageEventsService() = default;

UsageEventsService& UsageEventsService::instance()
{
    if (!slot())
        slot() = std::make_shared<UsageEventsService>();
    return *slot();
}

void UsageEventsService::setInstance(std::shared_ptr<UsageEventsService> service)
{
    slot() = std::move(service);
}

QCoro::Task<std::expected<void, QString>> UsageEventsService::send(json::Object event)
{
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->accessToken.isEmpty())
        co_return std::expected<void, QString>{};
    if (hasEmptyPatientId(event))
        co_return std::expected<void, QString>{};
    const QString type = eventTypeOf(event);
    const QUrl url(impl_->base() + QStringLiteral("/events"));
    const HttpHeaders headers{{"Authorization", "Bearer " + session->accessToken.toUtf8()},
                              {"Content-Type", "application/json"}};
    const HttpResult result =
        co_await impl_->client().postJson(url, headers, json::Value(std::move(event)), kTimeout);
    if (!result)
        co_return std::unexpected(toString(result.error()));
    if (result->status != 204)
        log(QStringLiteral("[UsageEventsService] %1 -> HTTP %2").arg(type).arg(result->status));
    co_return std::expected<void, QString>{};
}

void logUsageEvent(json::Object event)
{
    UsageEventsService::instance();
    sendAndLogDrop(slot(), std::move(event));
}

void logPatientCreated(const QString& patientId)
{
    logUsageEvent(json::Object{{QStringLiteral("event_type"), QStringLiteral("patient_created")},
                               {QStringLiteral("patient_id"), patientId}});
}

void logDocumentationSent(const QString& patientId, const QString& mode)
{
    logUsageEvent(json::Object{{QStringLiteral("event_type"), QStringLiteral("documentation_sent")},
                               {QStringLiteral("patient_id"), patientId},
                               {QStringLiteral("mode"), mode}});
}

PatientMonthStats PatientMonthStats::fromJson(const QJsonObject& json)
{
    PatientMonthStats stats;
    const QJsonValue month = json.value(QStringLiteral("month"));
    if (month.isString())
        stats.month = month.toString();
    else if (month.isDouble())
        stats.month = QString::number(month.toDouble(), 'g', 17);
    else if (month.isBool())
        stats.month = month.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    stats.created = truncatedInt(json.value(QStringLiteral("created")));
    stats.gkv = truncatedInt(json.value(QStringLiteral("gkv")));
    stats.privat = truncatedInt(json.value(QStringLiteral("privat")));
    return stats;
}

std::expected<PatientMonthStats, QString> PatientMonthStats::fromAnswer(const HttpResponse& response)
{
    const auto body = response.json();
    if (!body) {
        return std::unexpected(body.error());
    }
    if (!body->isObject()) {
        return std::unexpected(QStringLiteral("the answer is not a JSON object"));
    }
    const QJsonObject object = body->toObject();
    // Counts of the wrong type are a broken answer, not zero patients.
    for (const char* key : {"created", "gkv", "privat"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isUndefined() && !value.isNull() && !value.isDouble()) {
            return std::unexpected(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
        }
        if (value.isDouble() && !fitsInt(value.toDouble())) {
            return std::unexpected(QStringLiteral("\"%1\" is out of range").arg(QLatin1String(key)));
        }
    }
    return fromJson(object);
}

QString PatientMonthStats::toString() const
{
    return QStringLiteral("PatientMonthStats(month: %1, created: %2, gkv: %3, privat: %4)")
        .arg(month)
        .arg(created)
        .arg(gkv)
        .arg(privat);
}

struct PatientMonthStatsService::Impl : ClientSlot {
    using ClientSlot::ClientSlot;
};

PatientMonthStatsService::PatientMonthStatsService(BackendServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options)))
{
}

PatientMonthStatsService::~PatientMonthStatsService() = default;

QCoro::Task<std::optional<PatientMonthStats>> PatientMonthStatsService::fetch()
{
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->accessToken.isEmpty())
        co_return std::nullopt;
    HttpRequest request;
    request.url = QUrl(impl_->base() + QStringLiteral("/events/month-stats"));
    request.headers = {{"Authorization", "Bearer " + session->accessToken.toUtf8()}};
    request.timeout = kTimeout;
    const HttpResult result = co_await impl_->client().send(request);
    if (!result) {
        log(QStringLiteral("[PatientMonthStatsService] fetch failed: ") + toString(result.error()));
        co_return std::nullopt;
    }
    if (result->status != 200) {
        log(QStringLiteral("[PatientMonthStatsService] HTTP %1: %2")
                .arg(result->status)
                .arg(QString::fromUtf8(result->body.left(500))));
        co_return std::nullopt;
    }
    auto stats = PatientMonthStats::fromAnswer(*result);
    if (!stats) {
        log(QStringLiteral("[PatientMonthStatsService] fetch failed: ") + stats.error());
        co_return std::nullopt;
    }
    co_return *stats;
}

}  // namespace nuvra
