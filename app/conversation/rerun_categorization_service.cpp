/*
 * Asks the backend to categorise a patient's transcript again and returns either the JSON object
 * it answers with or a RecategorizationError carrying a message. rerun() checks the patient ID,
 * awaits a token, builds the address with buildCategorizeRequest() and awaits the HTTP client.
 * Only status 200 with a body that decodeObject() can read is a success. The options are set at
 * construction and only read afterwards, so overlapping calls share no changing state here.
 */
#include "conversation/rerun_categorization_service.h"

#include "platform/app_config.h"
#include "platform/http_client.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrlQuery>

namespace nuvra {

namespace {

// Everything except exactly "prosaic" becomes "short", an empty string or "Prosaic" included, so
// the backend sees just these two values.
QString modeText(const QString& mode)
{
    return mode == QLatin1StringView("prosaic") ? QStringLiteral("prosaic") : QStringLiteral("short");
}

// The charset parameter of a Content-Type, lower-case; empty when none is declared.
QByteArray declaredCharset(const QByteArray& contentType)
{
    // For `application/json; Charset="UTF-8"` the second part matches whatever its case, mid(8)
    // drops the eight characters of "charset=", and without the quotes "utf-8" is left.
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed().toLower();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// The body as a JSON object, read in the charset the answer declares (UTF-8 when it declares none).
std::optional<QJsonObject> decodeObject(const HttpResponse& response)
{
    const QByteArray charset = declaredCharset(response.header("Content-Type"));
    QByteArray utf8 = response.body;
    // UTF-8 bodies go to the parser as received; any other charset is converted first, because
    // QJsonDocument::fromJson() reads UTF-8 only.
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        QStringDecoder decoder(charset.constData());
        if (!decoder.isValid())
            return std::nullopt;
        const QString text = decoder.decode(response.body);
        // Bytes that are invalid in the declared charset reject the whole answer, so no
        // replacement characters slip into the sections.
        if (decoder.hasError())
            return std::nullopt;
        utf8 = text.toUtf8();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

}  // namespace

QUrl buildCategorizeRequest(const QString& baseUrl, const QString& patientId, const std::optional<QStringList>& keys,
                            const QString& outputMode, const QString& outputModeRecommendation)
{
    // Encoding the ID keeps it one path segment: "a/b" becomes "a%2Fb".
    QUrl url(baseUrl + QStringLiteral("/categorize/") + QString::fromLatin1(QUrl::toPercentEncoding(patientId)));
    QUrlQuery query;
    if (keys && !keys->isEmpty()) {
        // QUrlQuery takes its input as already encoded, so a key such as "A&B" has to go in as
        // "A%26B".
        for (const QString& key : *keys)
            query.addQueryItem(QStringLiteral("categories"), QString::fromLatin1(QUrl::toPercentEncoding(key)));
    }
    query.addQueryItem(QStringLiteral("output_mode"), modeText(outputMode));
    query.addQueryItem(QStringLiteral("output_mode_recommendation"), modeText(outputModeRecommendation));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

RerunCategorizationService::RerunCategorizationService(RerunCategorizationOptions options)
    : options_(std::move(options))
{
}

RerunCategorizationService& RerunCategorizationService::instance()
{
    static RerunCategorizationService service;
    return service;
}

// The arguments are taken by value because the coroutine suspends and the caller's strings may be
// gone when it resumes. options_ is read after the first co_await, so the service must outlive the
// task.
QCoro::Task<std::expected<QJsonObject, RecategorizationError>>
RerunCategorizationService::rerun(QString patientId, QString outputMode, QString outputModeRecommendation,
                                  std::optional<QStringList> keys)
{
    if (patientId.isEmpty())
        co_return std::unexpected(RecategorizationError{QStringLiteral("Patient ID is required")});
    const std::optional<QString> token = co_await tokenFrom(options_.token);
    if (!token || token->isEmpty())
        co_return std::unexpected(RecategorizationError{QStringLiteral("Not authenticated")});

    const QString base = options_.backendBase ? options_.backendBase() : backendBaseUrl();
    HttpRequest request;
    request.method = "POST";
    request.url = buildCategorizeRequest(base, patientId, keys, outputMode, outputModeRecommendation);
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}, {"Content-Type", "application/json"}};
    request.timeout = options_.timeout;
    log(QStringLiteral("[RerunCategorizationService] POST ") + request.url.toString(QUrl::FullyEncoded));

    HttpClient* http = options_.http ? options_.http : HttpClient::instance();
    // Held in the coroutine frame, so a client made just for this call lives until send() has
    // finished.
    std::unique_ptr<HttpClient> own;
    if (!http) {
        own = std::make_unique<HttpClient>();
        http = own.get();
    }
    const HttpResult result = co_await http->send(std::move(request));
    const RecategorizationError network{QStringLiteral("Network error: Unable to reach server")};
    if (!result) {
        log(QStringLiteral("[RerunCategorizationService] Network error: ") + toString(result.error()));
        co_return std::unexpected(network);
    }
    const int status = result->status;
    // Other 2xx answers are not successes: a 204 ends as "Server error: 204".
    if (status == 200) {
        const std::optional<QJsonObject> answer = decodeObject(*result);
        if (!answer) {
            log(QStringLiteral("[RerunCategorizationService] Network error: the answer is not a JSON object"));
            co_return std::unexpected(network);
        }
        log(QStringLiteral("[RerunCategorizationService] Success - received %1 fields").arg(answer->size()));
        co_return *answer;
    }
    if (status == 401)
        co_return std::unexpected(RecategorizationError{QStringLiteral("Authentication expired. Please log in again.")});
    if (status == 404)
        co_return std::unexpected(RecategorizationError{QStringLiteral("Patient not found or no transcript available.")});
    // The body may quote the transcript: only its length goes into the log.
    log(QStringLiteral("[RerunCategorizationService] Error %1: (%2 bytes)").arg(status).arg(result->body.size()));
    co_return std::unexpected(RecategorizationError{QStringLiteral("Server error: ") + QString::number(status)});
}

}  // namespace nuvra
