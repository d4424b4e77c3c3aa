#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace nuvra::fakes {

// One envelope as the service parsed it.
struct ReceivedEnvelope {
    QByteArray raw;
    QJsonObject header;
    QList<std::pair<QJsonObject, QByteArray>> items;  // item header and payload bytes
    QByteArray authHeader;
    QByteArray contentType;

    // The payload of the first item of type "event", parsed; empty when there is none.
    QJsonObject event() const;
};

enum class ErrorServiceBehaviour {
    accept,       // 200 with the event id
    rateLimit,    // 429 with Retry-After when one is set
    serverError,  // 500
    hang,         // never answers
};

// The hosted error service on loopback: takes envelopes at "/api/<project>/envelope/", checks the
// public key, parses every envelope (also those it refuses) and records it.
class FakeErrorService : public QObject {
    Q_OBJECT
public:
    explicit FakeErrorService(QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    QString errorString() const { return backend_.errorString(); }
    quint16 port() const { return backend_.port(); }
    // "http://<key>@127.0.0.1:<port>/<project>"
    QString dsn() const;
    QString publicKey() const { return publicKey_; }
    QString project() const { return project_; }

    void setBehaviour(ErrorServiceBehaviour behaviour, std::optional<QByteArray> retryAfter = std::nullopt)
    {
        behaviour_ = behaviour;
        retryAfter_ = std::move(retryAfter);
    }

    // Every envelope received, in arrival order, whatever the answer was.
    QList<ReceivedEnvelope> envelopes() const { return envelopes_; }
    // The events of the envelopes that were answered with 200.
    QList<QJsonObject> acceptedEvents() const { return accepted_; }
    int requestCount() const { return requests_; }
    // Requests that were not well-formed envelopes (wrong key, broken framing), and why.
    QStringList problems() const { return problems_; }
    void clear();

signals:
    void envelopeReceived();

private:
    FakeResponse handle(const RecordedRequest& request);

    FakeBackend backend_;
    QString publicKey_ = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString project_ = QStringLiteral("4242");
    ErrorServiceBehaviour behaviour_ = ErrorServiceBehaviour::accept;
    std::optional<QByteArray> retryAfter_;
    QList<ReceivedEnvelope> envelopes_;
    QList<QJsonObject> accepted_;
    QStringList problems_;
    int requests_ = 0;
};

// Splits an envelope into its header and items; the error says what is wrong with it.
std::optional<ReceivedEnvelope> parseEnvelope(const QByteArray& body, QString* error = nullptr);

}  // namespace nuvra::fakes
