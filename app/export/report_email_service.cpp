#include "export/report_email_service.h"

#include "platform/app_config.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace nuvra {

namespace {

std::optional<QDateTime> parseTime(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QString isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

std::optional<ReportEmailMeta> ReportEmailMeta::fromJson(const QJsonObject& object)
{
    const QString password = object.value(QLatin1String("password")).toString();
    if (password.isEmpty())
        return std::nullopt;
    ReportEmailMeta meta;
    meta.password = password;
    meta.email = object.value(QLatin1String("email")).toString();
    meta.sentAt = parseTime(object.value(QLatin1String("sent_at")));
    return meta;
}

QJsonObject ReportEmailMeta::toJson() const
{
    return QJsonObject{{QStringLiteral("password"), password},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("sent_at"), sentAt ? QJsonValue(isoUtc(*sentAt)) : QJsonValue()}};
}

std::expected<std::optional<ReportEmailMeta>, QString> ReportEmailMeta::parse(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(error.errorString());
    if (!document.isObject())
        return std::unexpected(QStringLiteral("not a JSON object"));
    return fromJson(document.object());
}

QString ReportEmailMeta::toString() const
{
    return QStringLiteral("ReportEmailMeta(password: <%1 characters>, email: %2, sentAt: %3)")
        .arg(password.size())
        .arg(email.isEmpty() ? QStringLiteral("none") : QStringLiteral("set"),
             sentAt ? isoUtc(*sentAt) : QStringLiteral("none"));
}

QString reportEmailMetaKey(const QString& patientId)
{
    return QStringLiteral("report_email_meta_") + patientId;
}

bool isValidReportEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    return pattern.match(email.trimmed()).hasMatch();
}

ReportEmailService::ReportEmailService(ReportEmailServiceOptions options) : options_(std::move(options)) {}

QCoro::Task<std::expected<ReportEmailResult, ReportEmailException>> ReportEmailService::send(QString patientId,
                                                                                             QString email,
                                                                                             QString doctorName,
                                                                                             QString language)
{
    using Result = std::expected<ReportEmailResult, ReportEmailException>;
    const auto fail = [](const char* message) { return Result(std::unexpect, QString::fromLatin1(message)); };
    if (patientId.isEmpty())
        co_return fail("Patient ID is required");
    if (email.trimmed().isEmpty())
        co_return fail("Patient email is required");
    const std::optional<QString> token = co_await tokenFrom(options_.token);
    if (!token || token->isEmpty())
        co_return fail("Not authenticated");

    const QString base = options_.backendBase ? options_.backendBase() : backendBaseUrl();
    const QUrl url(base + QStringLiteral("/report_sender/") + QString::fromLatin1(QUrl::toPercentEncoding(patientId)));
    log(QStringLiteral("[ReportEmailService] POST ") + url.toString());
    QJsonObject body{{QStringLiteral("patient_email"), email.trimmed()}, {QStringLiteral("language"), language}};
    const QString name = doctorName.trimmed();
    if (!name.isEmpty())
        body.insert(QStringLiteral("doctor_name"), name);
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}, {"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = options_.timeout;
    HttpClient fallback;
    HttpClient* http = options_.http != nullptr ? options_.http : HttpClient::instance();
    if (http == nullptr)
        http = &fallback;
    auto sending = http->send(std::move(request));
    const HttpResult answer = co_await std::move(sending);
    const auto networkError = [](const QString& error) {
        log(QStringLiteral("[ReportEmailService] Network error: ") + error);
        return Result(std::unexpect, QStringLiteral("Network error: Unable to reach server"));
    };
    if (!answer)
        co_return networkError(toString(answer.error()));
    if (answer->status == 200) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(answer->body, &error);
        if (!document.isObject())
            co_return networkError(error.error != QJsonParseError::NoError ? error.errorString()
                                                                           : QStringLiteral("answer is not a JSON object"));
        const QJsonValue password = document.object().value(QLatin1String("password"));
        if (!password.isString() || password.toString().isEmpty())
            co_return fail("Server returned no password");
        log(QStringLiteral("[ReportEmailService] Success - report sent"));
        co_return ReportEmailResult{password.toString()};
    }
    if (answer->status == 401)
        co_return fail("Authentication expired. Please log in again.");
    if (answer->status == 404)
        co_return fail("Patient not found or no data available.");
    // The body may echo the address or the report: its size only.
    log(QStringLiteral("[ReportEmailService] Error %1: <%2 bytes>").arg(answer->status).arg(answer->body.size()));
    co_return Result(std::unexpect, QStringLiteral("Server error: %1").arg(answer->status));
}

DoctorNameHistory::DoctorNameHistory(DoctorNameHistoryOptions options) : options_(std::move(options)) {}

namespace {

SupabaseClient* hostedClient(SupabaseClient* given)
{
    return given != nullptr ? given : SupabaseClient::instance();
}

std::optional<QString> signedInUser(SupabaseClient* client)
{
    if (client == nullptr)
        return std::nullopt;
    const std::optional<SupabaseUser> user = client->auth().currentUser();
    if (!user || user->id.isEmpty())
        return std::nullopt;
    return user->id;
}

}  // namespace

QCoro::Task<QStringList> DoctorNameHistory::load()
{
    SupabaseClient* client = hostedClient(options_.client);
    const std::optional<QString> user = signedInUser(client);
    if (!user) {
        log(QStringLiteral("[DoctorNameHistory] load failed: not signed in"));
        co_return QStringList{};
    }
    TableQuery query = client->from(QStringLiteral("user_report_doctor_names"));
    query.select(QStringLiteral("name")).eq(QStringLiteral("user_id"), *user).order(QStringLiteral("last_used_at"), false).limit(kLimit);
    // Named, not temporaries: the compiler mishandles temporaries that outlive a suspension.
    auto loading = query.execute();
    const auto rows = co_await std::move(loading);
    if (!rows) {
        log(QStringLiteral("[DoctorNameHistory] load failed: ") + rows.error().message);
        co_return QStringList{};
    }
    QStringList names;
    for (const QJsonValue& row : *rows) {
        const QString name = row.toObject().value(QLatin1String("name")).toString().trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    co_return names;
}

QCoro::Task<void> DoctorNameHistory::add(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    SupabaseClient* client = hostedClient(options_.client);
    const std::optional<QString> user = signedInUser(client);
    if (!user)
        co_return;
    const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
    auto writing = upsertDoctorName(*client, *user, trimmed, now);
    const auto written = co_await std::move(writing);
    if (!written)
        log(QStringLiteral("[DoctorNameHistory] add failed: ") + written.error());
}

QCoro::Task<std::expected<void, QString>> upsertDoctorName(SupabaseClient& client, QString userId, QString name,
                                                           QDateTime lastUsedAt)
{
    const QJsonObject row{{QStringLiteral("user_id"), userId},
                          {QStringLiteral("name"), name},
                          {QStringLiteral("last_used_at"), isoUtc(lastUsedAt)}};
    TableQuery query = client.from(QStringLiteral("user_report_doctor_names"));
    query.upsert(row, QStringLiteral("user_id,name_key"));
    auto writing = query.execute();
    const auto written = co_await std::move(writing);
    if (!written)
        co_return std::unexpected(written.error().message);
    co_return {};
}

QCoro::Task<std::optional<ReportEmailMeta>> readReportEmailMeta(SecureStore& store, QString patientId)
{
    auto reading = store.read(reportEmailMetaKey(patientId));
    const auto read = co_await std::move(reading);
    if (!read) {
        log(QStringLiteral("[ReportEmail] Failed to read report_email_meta: ") + read.error().toString());
        co_return std::nullopt;
    }
    if (!read->has_value())
        co_return std::nullopt;
    const auto meta = ReportEmailMeta::parse(**read);
    if (!meta) {
        log(QStringLiteral("[ReportEmail] Failed to parse report_email_meta: ") + meta.error());
        co_return std::nullopt;
    }
    co_return *meta;
}

QCoro::Task<std::expected<void, QString>> storeReportEmailMeta(SecureStore& store, QString patientId,
                                                               ReportEmailMeta meta)
{
    const QString text = QString::fromUtf8(QJsonDocument(meta.toJson()).toJson(QJsonDocument::Compact));
    auto writing = store.write(reportEmailMetaKey(patientId), text);
    const auto written = co_await std::move(writing);
    if (!written)
        co_return std::unexpected(written.error().toString());
    co_return {};
}

}  // namespace nuvra
