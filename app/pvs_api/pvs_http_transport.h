#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

// What went wrong before a complete answer, by the network layer's error kind, never by its text.
enum class PvsTransportFailureKind {
    timeout,            // no response head within the time-out, or the body stalled
    tls,                // the handshake failed or the certificate was refused
    connectionRefused,
    hostNotFound,
    socketTimeout,      // the operating system gave up connecting
    networkFailure,     // any other socket failure
    protocol,           // the peer broke HTTP (closed before the head, garbage)
    bodyTooLarge,
    cancelled,
    other,
};

QString toString(PvsTransportFailureKind kind);

struct PvsTransportFailure {
    PvsTransportFailureKind kind = PvsTransportFailureKind::other;
    // Whether the whole request had left before the failure: the peer may have acted on it.
    bool requestSent = false;
    QString detail;  // the network layer's description; may quote the address, so not for logs
};

struct PvsHttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
    QString text() const { return QString::fromUtf8(body); }
};

using PvsHttpResult = std::expected<PvsHttpResponse, PvsTransportFailure>;

struct PvsHttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body;
    // Covers everything up to the response head; the body then gets the same again.
    std::chrono::milliseconds timeout{10000};
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    // Asked on certificate errors; true ignores them for this request only.
    std::function<bool(const QList<QSslError>&)> acceptSslErrors;
};

// One request on a network client of its own, closed afterwards. Every status is an answer,
// redirects included: nothing is followed, so no key or body travels to an address nobody checked.
QCoro::Task<PvsHttpResult> sendPvsRequest(PvsHttpRequest request);

}  // namespace nuvra
