#include "content/icd_register_client.h"

#include "platform/app_config.h"
#include "platform/app_error_mapping.h"
#include "platform/http_client.h"
#include "platform/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace nuvra {

namespace {

std::expected<std::optional<qint64>, QString> optionalInteger(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<qint64>();
    if (!value.isDouble() || double(value.toInteger()) != value.toDouble())
        return std::unexpected(key + QStringLiteral(" is not an integer"));
    return std::optional<qint64>(value.toInteger());
}

std::expected<std::optional<QString>, QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::unexpected(key + QStringLiteral(" is not text"));
    return std::optional<QString>(value.toString());
}

IcdRegisterError unreadable(const QString& why)
{
    return IcdRegisterError{QStringLiteral("Antwort nicht lesbar: ") + why, std::nullopt};
}

}  // namespace

std::expected<IcdRegisterUpload, QString> IcdRegisterUpload::fromJson(const QJsonObject& object, const QString& idKey)
{
    const auto id = optionalInteger(object, idKey);
    if (!id || !*id)
        return std::unexpected(idKey + QStringLiteral(" is not an integer"));
    const auto count = optionalInteger(object, QStringLiteral("parsed_row_count"));
    const auto status = optionalText(object, QStringLiteral("status"));
    const auto uploaded = optionalText(object, QStringLiteral("uploaded_at"));
    const auto notes = optionalText(object, QStringLiteral("notes"));
    if (!count)
        return std::unexpected(count.error());
    if (!status)
        return std::unexpected(status.error());
    if (!uploaded)
        return std::unexpected(uploaded.error());
    if (!notes)
        return std::unexpected(notes.error());
    IcdRegisterUpload upload;
    upload.id = **id;
    upload.parsedRowCount = *count;
    upload.status = status->value_or(QStringLiteral("uploaded"));
    if (*uploaded) {
        const QDateTime at = QDateTime::fromString(**uploaded, Qt::ISODateWithMs);
        if (!at.isValid())
            return std::unexpected(QStringLiteral("uploaded_at is not a time"));
        upload.uploadedAt = at;
    }
    return upload;
}

QJsonObject IcdRegisterUpload::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("uploaded_at"),
                        uploadedAt ? QJsonValue(uploadedAt->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue()},
                       {QStringLiteral("parsed_row_count"), parsedRowCount ? QJsonValue(*parsedRowCount) : QJsonValue()},
                       {QStringLiteral("status"), status}};
}

QString IcdRegisterUpload::toString() const
{
    return QStringLiteral("IcdRegisterUpload(id: %1, uploadedAt: %2, parsedRowCount: %3, status: %4)")
        .arg(id)
        .arg(uploadedAt ? uploadedAt->toUTC().toString(Qt::ISODate) : QStringLiteral("null"))
        .arg(parsedRowCount ? QString::number(*parsedRowCount) : QStringLiteral("null"))
        .arg(status);
}

IcdRegisterClient::IcdRegisterClient(IcdRegisterClientOptions options) : options_(std::move(options)) {}

IcdRegisterClient::~IcdRegisterClient() = default;

HttpClient& IcdRegisterClient::http()
{
    if (options_.http != nullptr)
        return *options_.http;
    if (!own_)
        own_ = std::make_unique<HttpClient>();
    return *own_;
}

QString IcdRegisterClient::safePartFileName(const QString& fileName)
{
    QString safe;
    for (const QChar c : fileName) {
        if (c == QLatin1Char('"'))
            safe += QStringLiteral("%22");
        else if (c == QLatin1Char('\r'))
            safe += QStringLiteral("%0D");
        else if (c == QLatin1Char('\n'))
            safe += QStringLiteral("%0A");
        else
            safe += c;
    }
    return safe;
}

MultipartBody IcdRegisterClient::buildIcdRegisterUploadPart(const QByteArray& bytes, const QString& fileName)
{
    MultipartBody body;
    body.addFile("file", safePartFileName(fileName), "application/octet-stream", bytes);
    return body;
}

QCoro::Task<IcdRegisterResult<QJsonObject>> IcdRegisterClient::call(QByteArray method, QString pathAndQuery,
                                                                    std::optional<MultipartBody> body,
                                                                    std::chrono::milliseconds timeout, QString fallback,
                                                                    std::optional<std::chrono::milliseconds> bodyTimeout)
{
    const std::optional<QString> token = co_await tokenFrom(options_.token);
    if (!token || token->isEmpty())
        co_return std::unexpected(IcdRegisterError{QStringLiteral("Nicht angemeldet"), std::nullopt});
    const QString base = options_.baseUrl ? options_.baseUrl() : backendBaseUrl();
    HttpRequest request;
    request.method = method;
    request.url = QUrl(base + pathAndQuery);
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    request.multipart = std::move(body);
    if (method == "POST" && !request.multipart)
        request.body = QByteArray();
    // Without a body limit the whole exchange, the answer's body included: a stalled body ends as
    // a time-out either way.
    request.timeout = timeout;
    request.bodyTimeout = bodyTimeout;
    const HttpResult result = co_await http().send(std::move(request));
    if (!result)
        co_return std::unexpected(IcdRegisterError{result.error().message, appErrorFrom(result.error())});
    if (result->status != 200)
        co_return std::unexpected(IcdRegisterError{result->errorDetailOr(fallback.arg(result->status)), std::nullopt});
    // Strict UTF-8: a malformed answer is an error, never a guess.
    const auto parsed = json::parse(result->body);
    if (!parsed)
        co_return std::unexpected(unreadable(parsed.error().message));
    const QJsonValue value = parsed->toQt();
    if (!value.isObject())
        co_return std::unexpected(unreadable(QStringLiteral("not an object")));
    co_return value.toObject();
}

QCoro::Task<IcdRegisterResult<QList<IcdRegisterUpload>>> IcdRegisterClient::fetchUploads()
{
    const auto answer = co_await call("GET", QStringLiteral("/icd-register/status?limit=5"), std::nullopt,
                                      options_.statusTimeout, QStringLiteral("Status nicht abrufbar (%1)"));
    if (!answer)
        co_return std::unexpected(answer.error());
    QList<IcdRegisterUpload> uploads;
    const QJsonValue list = answer->value(QLatin1String("uploads"));
    if (list.isUndefined() || list.isNull())
        co_return uploads;
    if (!list.isArray())
        co_return std::unexpected(unreadable(QStringLiteral("uploads is not a list")));
    for (const QJsonValue& element : list.toArray()) {
        auto upload = element.isObject() ? IcdRegisterUpload::fromJson(element.toObject())
                                         : std::expected<IcdRegisterUpload, QString>(std::unexpected(QString()));
        if (!upload)
            co_return std::unexpected(unreadable(upload.error()));
        uploads.append(*upload);
    }
    co_return uploads;
}

QCoro::Task<IcdRegisterResult<IcdRegisterUpload>> IcdRegisterClient::upload(QByteArray bytes, QString fileName)
{
    const auto answer = co_await call("POST", QStringLiteral("/icd-register"), buildIcdRegisterUploadPart(bytes, fileName),
                                      options_.uploadTimeout, QStringLiteral("Upload fehlgeschlagen (%1)"),
                                      options_.uploadBodyTimeout);
    if (!answer)
        co_return std::unexpected(answer.error());
    auto upload = IcdRegisterUpload::fromJson(*answer, QStringLiteral("upload_id"));
    if (!upload)
        co_return std::unexpected(unreadable(upload.error()));
    co_return *upload;
}

QCoro::Task<IcdRegisterResult<IcdSeedResult>> IcdRegisterClient::seed(qint64 uploadId)
{
    const auto answer = co_await call("POST", QStringLiteral("/icd-register/%1/seed?use_llm_aliases=true").arg(uploadId),
                                      std::nullopt, options_.seedTimeout, QStringLiteral("Seeding fehlgeschlagen (%1)"));
    if (!answer)
        co_return std::unexpected(answer.error());
    const auto id = optionalInteger(*answer, QStringLiteral("upload_id"));
    const auto count = optionalInteger(*answer, QStringLiteral("entry_count"));
    const auto preview = optionalText(*answer, QStringLiteral("block_preview"));
    const QJsonValue stats = answer->value(QLatin1String("stats"));
    if (!id || !count || !preview || !(stats.isUndefined() || stats.isNull() || stats.isObject()))
        co_return std::unexpected(unreadable(QStringLiteral("seed answer")));
    co_return IcdSeedResult{count->value_or(0)};
}

QCoro::Task<IcdRegisterResult<IcdEnableResult>> IcdRegisterClient::enable(qint64 uploadId)
{
    const auto answer = co_await call("POST", QStringLiteral("/icd-register/%1/enable?reviewed=false").arg(uploadId),
                                      std::nullopt, options_.enableTimeout, QStringLiteral("Aktivierung fehlgeschlagen (%1)"));
    if (!answer)
        co_return std::unexpected(answer.error());
    const auto base = optionalInteger(*answer, QStringLiteral("base_count"));
    const auto note = optionalText(*answer, QStringLiteral("note"));
    const QJsonValue review = answer->value(QLatin1String("posthoc_review"));
    if (!base || !note || !(review.isUndefined() || review.isNull() || review.isBool()))
        co_return std::unexpected(unreadable(QStringLiteral("enable answer")));
    co_return IcdEnableResult{note->value_or(QString())};
}

}  // namespace nuvra
