/*
 * Sends one HTTP request through Qt and turns the outcome into either a response with a status or
 * a typed failure. The coroutine starts the reply and suspends; meanwhile slots on the reply and
 * one timer note in a shared record what has happened, and abort the reply when it is too slow or
 * too big. Both aborts end the reply the same way for Qt, so the coroutine reads that record first
 * and Qt's own error code afterwards. The two helpers at the top then decide whether that code
 * still stands for an HTTP answer and, if not, which kind of failure it is.
 */
#include "pvs_api/pvs_http_transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace nuvra {

namespace {

// Qt's TimeoutError becomes socketTimeout, while the plain timeout kind comes from the timer in
// sendPvsRequest. That function tests its own aborts before it calls this, so they are not
// reported as cancelled. Codes not listed, such as the proxy errors, end as other.
PvsTransportFailureKind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return PvsTransportFailureKind::connectionRefused;
    case QNetworkReply::HostNotFoundError:
        return PvsTransportFailureKind::hostNotFound;
    case QNetworkReply::TimeoutError:
        return PvsTransportFailureKind::socketTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return PvsTransportFailureKind::tls;
    case QNetworkReply::OperationCanceledError:
        return PvsTransportFailureKind::cancelled;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
        return PvsTransportFailureKind::protocol;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return PvsTransportFailureKind::networkFailure;
    default:
        return PvsTransportFailureKind::other;
    }
}

// Qt reports 4xx and 5xx statuses as errors; they are answers all the same.
bool isAnswer(QNetworkReply::NetworkError error)
{
    // Works on the numeric ranges of Qt's enum: 201 to 299 are content errors, 401 to 499 server
    // errors. A 404 arrives as ContentNotFoundError (203) and a 503 as ServiceUnavailableError
    // (403), so both pass. ContentReSendError (205) lies in the first range but means that the
    // request could not be sent again, so it is taken out. ProtocolInvalidOperationError (302) is
    // how Qt reports a 400.
    const int code = int(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299 && error != QNetworkReply::ContentReSendError) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

}  // namespace

QString toString(PvsTransportFailureKind kind)
{
    // Without a default branch, a compiler that warns about unhandled enumerators points here when
    // a kind is added; the return below the switch covers values outside the enum.
    switch (kind) {
    case PvsTransportFailureKind::timeout:
        return QStringLiteral("timeout");
    case PvsTransportFailureKind::tls:
        return QStringLiteral("tls");
    case PvsTransportFailureKind::connectionRefused:
        return QStringLiteral("connection_refused");
    case PvsTransportFailureKind::hostNotFound:
        return QStringLiteral("host_not_found");
    case PvsTransportFailureKind::socketTimeout:
        return QStringLiteral("socket_timeout");
    case PvsTransportFailureKind::networkFailure:
        return QStringLiteral("network");
    case PvsTransportFailureKind::protocol:
        return QStringLiteral("protocol");
    case PvsTransportFailureKind::bodyTooLarge:
        return QStringLiteral("body_too_large");
    case PvsTransportFailureKind::cancelled:
        return QStringLiteral("cancelled");
    case PvsTransportFailureKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QByteArray PvsHttpResponse::header(const QByteArray& name) const
{
    // Header names are compared without regard to case, as HTTP asks. With duplicates the first
    // one wins, and an absent header gives the same empty result as one without a value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QCoro::Task<PvsHttpResult> sendPvsRequest(PvsHttpRequest request)
{
    // A relative URL such as "/Patient" counts as valid for QUrl but has no host, hence the second
    // test. Nothing has been sent at this point, so requestSent is false.
    if (!request.url.isValid() || request.url.host().isEmpty())
        co_return std::unexpected(PvsTransportFailure{PvsTransportFailureKind::other, false, QStringLiteral("invalid URL")});

    // Owned here; deleted on the event loop once the reply is gone.
    QPointer<QNetworkAccessManager> manager = new QNetworkAccessManager;
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // The practice server is on the LAN or this machine; loopback never goes through a proxy.
    if (HttpClient::isLoopbackHost(request.url.host()))
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    QNetworkRequest qrequest(request.url);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qrequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(name, value);

    // The test is on the optional, not on its content: a body that is present but empty still goes
    // through the overload with data.
    QNetworkReply* reply = request.body ? manager->sendCustomRequest(qrequest, request.method, *request.body)
                                        : manager->sendCustomRequest(qrequest, request.method);
    // Takes the reply out of the manager's ownership, so that each of the two is freed by its own
    // deleteLater at the end.
    reply->setParent(nullptr);
    QPointer<QNetworkReply> guard = reply;

    struct Watch {
        bool sent = false;
        bool headArrived = false;
        bool timedOut = false;
        bool tooLarge = false;
    };
    // Shared by the slots and the coroutine; each lambda holds its own reference, so the record
    // lasts as long as any of them.
    auto watch = std::make_shared<Watch>();
    // The timer is a child of the reply and goes away with it.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [watch, reply] {
        watch->timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [watch] { watch->sent = true; });
    const qint64 limit = request.maxBodyBytes;
    const std::chrono::milliseconds timeout = request.timeout;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [watch, reply, timer, limit, timeout] {
        // The signal may come more than once for one reply. Without this check a later one would
        // restart the timer and stretch the bound on the body.
        if (watch->headArrived)
            return;
        watch->headArrived = true;
        timer->start(timeout);  // the body gets its own bound
        // An announced length above the limit ends the request before the body is loaded. A body
        // without a length, or longer than announced, is left to the readyRead slot.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit) {
            watch->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [watch, reply, limit] {
        // Nothing is read from the reply until it has finished, so bytesAvailable is the size of
        // the whole body so far, not of the last piece. Reading in between would break this limit.
        if (reply->bytesAvailable() > limit) {
            watch->tooLarge = true;
            reply->abort();
        }
    });
    // Without a callback Qt's default holds: the handshake fails and the result is of kind tls.
    // The decision has to fall inside this slot, because Qt goes on with the handshake as soon as
    // the signal returns.
    if (request.acceptSslErrors) {
        auto accept = request.acceptSslErrors;
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, accept](const QList<QSslError>& errors) {
            if (accept(errors))
                reply->ignoreSslErrors(errors);
        });
    }
    // Bounds the time up to the response head; the metaDataChanged slot starts the timer anew for
    // the body. With the default of 10 seconds a request can thus take almost 20 in all.
    timer->start(timeout);

    if (!reply->isFinished())
        co_await reply;
    timer->stop();

    PvsHttpResult result;
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A head that has arrived proves that the peer got the request, even if requestSent was not
    // seen.
    const bool sent = watch->sent || watch->headArrived;
    if (watch->tooLarge) {
        result = std::unexpected(PvsTransportFailure{PvsTransportFailureKind::bodyTooLarge, true,
                                                     QStringLiteral("response body above %1 bytes").arg(limit)});
    } else if (watch->timedOut) {
        result = std::unexpected(PvsTransportFailure{PvsTransportFailureKind::timeout, sent, QStringLiteral("timed out")});
    } else if (!status.isValid() || !isAnswer(error)) {
        // Reached without a status, when no head came, but also with one: if the connection breaks
        // in the middle of the body, the status may be 200 while the error is
        // RemoteHostClosedError. The partial body is then dropped and the failure reported as
        // protocol.
        result = std::unexpected(PvsTransportFailure{kindOf(error), sent, reply->errorString()});
    } else {
        PvsHttpResponse response;
        response.status = status.toInt();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers.append({name, value});
        response.body = reply->readAll();
        result = std::move(response);
    }
    reply->deleteLater();
    if (manager)
        manager->deleteLater();
    co_return result;
}

}  // namespace nuvra
