#include "fakes/fake_error_service.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace nuvra::fakes {
namespace {

std::optional<QJsonObject> jsonLine(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

bool fail(QString* error, const QString& why)
{
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

}  // namespace

QJsonObject ReceivedEnvelope::event() const
{
    for (const auto& [header, payload] : items) {
        if (header.value(QStringLiteral("type")).toString() == QLatin1String("event")) {
            return QJsonDocument::fromJson(payload).object();
        }
    }
    return {};
}

std::optional<ReceivedEnvelope> parseEnvelope(const QByteArray& body, QString* error)
{
    ReceivedEnvelope envelope;
    envelope.raw = body;
    qsizetype position = body.indexOf('\n');
    const auto header = jsonLine(body.left(position < 0 ? body.size() : position));
    if (!header) {
        fail(error, QStringLiteral("envelope header is not a JSON object"));
        return std::nullopt;
    }
    envelope.header = *header;
    position = position < 0 ? body.size() : position + 1;
    while (position < body.size()) {
        const qsizetype end = body.indexOf('\n', position);
        const auto itemHeader = jsonLine(body.mid(position, (end < 0 ? body.size() : end) - position));
        if (!itemHeader) {
            fail(error, QStringLiteral("item header is not a JSON object"));
            return std::nullopt;
        }
        position = end < 0 ? body.size() : end + 1;
        QByteArray payload;
        if (itemHeader->contains(QStringLiteral("length"))) {
            const qsizetype length = qsizetype(itemHeader->value(QStringLiteral("length")).toDouble(-1));
            if (length < 0 || position + length > body.size()) {
                fail(error, QStringLiteral("item length runs past the envelope"));
                return std::nullopt;
            }
            payload = body.mid(position, length);
            position += length;
            if (position < body.size()) {
                if (body.at(position) != '\n') {
                    fail(error, QStringLiteral("item payload longer than its length"));
                    return std::nullopt;
                }
                ++position;
            }
        } else {
            const qsizetype payloadEnd = body.indexOf('\n', position);
            payload = body.mid(position, (payloadEnd < 0 ? body.size() : payloadEnd) - position);
            position = payloadEnd < 0 ? body.size() : payloadEnd + 1;
        }
        envelope.items.append({*itemHeader, payload});
    }
    return envelope;
}

FakeErrorService::FakeErrorService(QObject* parent) : QObject(parent)
{
    backend_.addRoute("POST", QStringLiteral("/api/*"),
                      [this](const RecordedRequest& request) { return handle(request); });
}

bool FakeErrorService::listen(quint16 port)
{
    return backend_.listen(port);
}

QString FakeErrorService::dsn() const
{
    return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(publicKey_).arg(port()).arg(project_);
}

void FakeErrorService::clear()
{
    envelopes_.clear();
    accepted_.clear();
    problems_.clear();
    requests_ = 0;
    backend_.clearRequests();
}

FakeResponse FakeErrorService::handle(const RecordedRequest& request)
{
    ++requests_;
    if (request.path != QStringLiteral("/api/%1/envelope/").arg(project_)) {
        problems_.append(QStringLiteral("unknown path ") + request.path);
        return FakeResponse::json(404, QByteArray(R"({"detail":"not found"})"));
    }
    const QByteArray auth = request.header("X-Sentry-Auth");
    if (!auth.contains("sentry_key=" + publicKey_.toUtf8())) {
        problems_.append(QStringLiteral("missing or wrong public key"));
        return FakeResponse::json(401, QByteArray(R"({"detail":"bad key"})"));
    }
    QString why;
    std::optional<ReceivedEnvelope> envelope = parseEnvelope(request.body, &why);
    if (!envelope) {
        problems_.append(why);
        return FakeResponse::json(400, QByteArray(R"({"detail":"bad envelope"})"));
    }
    envelope->authHeader = auth;
    envelope->contentType = request.header("Content-Type");
    envelopes_.append(*envelope);
    emit envelopeReceived();

    switch (behaviour_) {
    case ErrorServiceBehaviour::accept:
        break;
    case ErrorServiceBehaviour::rateLimit: {
        FakeResponse response = FakeResponse::json(429, QByteArray(R"({"detail":"rate limited"})"));
        if (retryAfter_) {
            response.headers.append({"Retry-After", *retryAfter_});
        }
        return response;
    }
    case ErrorServiceBehaviour::serverError:
        return FakeResponse::text(500, "<html><body>Internal Server Error</body></html>", "text/html");
    case ErrorServiceBehaviour::hang:
        return FakeResponse::stalled();
    }
    const QJsonObject event = envelope->event();
    accepted_.append(event);
    return FakeResponse::json(
        200, QJsonDocument(QJsonObject{{QStringLiteral("id"), envelope->header.value(QStringLiteral("event_id"))}}));
}

}  // namespace nuvra::fakes
