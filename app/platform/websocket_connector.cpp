#include "platform/websocket_connector.h"
#include "platform/network_support.h"

#include <QAbstractSocket>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>

#include <qcoro/qcorotimer.h>

namespace nuvra {

namespace {

using network::durationText;
using network::isTrustError;

WebSocketConnector* g_instance = nullptr;

constexpr int kAbnormalClosure = 1006;

QString socketErrorName(QAbstractSocket::SocketError error)
{
    const char* key = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("SocketError(%1)").arg(int(error));
}

// Qt prefixes its handshake complaints with the internal function's name.
QString readableWebSocketError(QString text)
{
    static const QString prefix = QStringLiteral("QWebSocketPrivate::processHandshake: ");
    if (text.startsWith(prefix)) {
        text.remove(0, prefix.size());
    }
    return text;
}

// QWebSocket keeps the refused upgrade's status only in its text ("Unhandled http status code: 403
// (Forbidden).").
int refusedUpgradeStatus(const QString& message)
{
    static const QRegularExpression status(QStringLiteral("status code: (\\d{3})\\b"));
    const QRegularExpressionMatch match = status.match(message);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool isTlsError(QAbstractSocket::SocketError error)
{
    return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
           error == QAbstractSocket::SslInvalidUserDataError;
}

// Errors the operating system reports for a connection attempt; their Qt text is the system's text.
bool isOsSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::AddressInUseError:
    case QAbstractSocket::SocketAddressNotAvailableError:
        return true;
    default:
        return false;
    }
}

bool isConnectError(QAbstractSocket::SocketError error)
{
    return isOsSocketError(error) || error == QAbstractSocket::HostNotFoundError ||
           error == QAbstractSocket::ProxyConnectionRefusedError ||
           error == QAbstractSocket::ProxyConnectionClosedError ||
           error == QAbstractSocket::ProxyNotFoundError ||
           error == QAbstractSocket::ProxyConnectionTimeoutError ||
           error == QAbstractSocket::ProxyAuthenticationRequiredError ||
           error == QAbstractSocket::ProxyProtocolError;
}

struct Attempt {
    bool done = false;
    bool succeeded = false;
    // QWebSocket reports Connected only after the upgrade, and its error codes do not tell a refused
    // TCP connection from a refused upgrade (both are ConnectionRefusedError). Whether the TCP
    // connection stood is read off the socket QWebSocket creates as its child in open().
    bool tcpConnected = false;
    WebSocketFailure failure;
    QTimer wake;
};

}  // namespace

QString toString(WebSocketFailureKind kind)
{
    switch (kind) {
    case WebSocketFailureKind::timeout:
        return QStringLiteral("timeout");
    case WebSocketFailureKind::tls:
        return QStringLiteral("tls");
    case WebSocketFailureKind::socket:
        return QStringLiteral("socket");
    case WebSocketFailureKind::upgradeRefused:
        return QStringLiteral("upgradeRefused");
    case WebSocketFailureKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QString toString(const WebSocketFailure& failure)
{
    return QStringLiteral("WebSocketFailure(kind: %1, message: %2, osMessage: %3, errorName: %4, httpStatus: %5)")
        .arg(toString(failure.kind), failure.message, failure.osMessage, failure.errorName)
        .arg(failure.httpStatus);
}

QString probeFailureReason(const WebSocketFailure& failure, std::chrono::milliseconds limit)
{
    switch (failure.kind) {
    case WebSocketFailureKind::timeout:
        return QStringLiteral("timeout after ") + durationText(limit);
    case WebSocketFailureKind::tls:
        return QStringLiteral("tls: ") + failure.message;
    case WebSocketFailureKind::socket:
        return QStringLiteral("socket: ") +
               (failure.osMessage.isEmpty() ? failure.message : failure.osMessage);
    case WebSocketFailureKind::upgradeRefused:
        return QStringLiteral("upgrade refused: ") + failure.message;
    case WebSocketFailureKind::other:
        break;
    }
    const QString name = failure.errorName.isEmpty() ? QStringLiteral("WebSocketError") : failure.errorName;
    return name + QStringLiteral(": ") + failure.message;
}

// --- WebSocketConnection ---------------------------------------------------------------------------

namespace {

QList<WebSocketConnection*>& liveConnections()
{
    static QList<WebSocketConnection*> connections;
    return connections;
}

}  // namespace

WebSocketConnection::WebSocketConnection(QUrl url) : url_(std::move(url))
{
    liveConnections().append(this);
}

WebSocketConnection::~WebSocketConnection()
{
    liveConnections().removeOne(this);
}

void WebSocketConnection::abortAllInProcess()
{
    const QList<QPointer<WebSocketConnection>> connections = [] {
        QList<QPointer<WebSocketConnection>> list;
        for (WebSocketConnection* connection : liveConnections()) {
            list.append(connection);
        }
        return list;
    }();
    for (const QPointer<WebSocketConnection>& connection : connections) {
        if (!connection || connection->closedSeen_) {
            continue;
        }
        connection->abort();
        if (connection && !connection->closedSeen_) {
            connection->finish(kAbnormalClosure, QStringLiteral("cancelled at shut-down"));
        }
        // Held events (the caller never regained the event loop) are told now as well.
        if (connection && !connection->delivering_) {
            connection->delivering_ = true;
            std::vector<Event> held;
            held.swap(connection->held_);
            for (Event& event : held) {
                if (!connection) {
                    break;
                }
                connection->deliver(std::move(event));
            }
        }
    }
}

void WebSocketConnection::receiveText(const QString& text)
{
    deliver(Event{text});
}

void WebSocketConnection::receiveBinary(const QByteArray& data)
{
    deliver(Event{data});
}

void WebSocketConnection::finish(int code, const QString& reason)
{
    if (closedSeen_) {
        return;
    }
    closedSeen_ = true;
    closeCode_ = code;
    closeReason_ = reason;
    deliver(Event{Closed{closeCode_, closeReason_}});
}

void WebSocketConnection::startDelivery()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            delivering_ = true;
            std::vector<Event> held;
            held.swap(held_);
            QPointer<WebSocketConnection> alive(this);
            for (Event& event : held) {
                if (!alive) {
                    return;
                }
                deliver(std::move(event));
            }
        },
        Qt::QueuedConnection);
}

void WebSocketConnection::deliver(Event event)
{
    if (!delivering_) {
        held_.push_back(std::move(event));
        return;
    }
    if (auto* text = std::get_if<QString>(&event)) {
        emit textMessageReceived(*text);
    } else if (auto* data = std::get_if<QByteArray>(&event)) {
        emit binaryMessageReceived(*data);
    } else if (auto* closed = std::get_if<Closed>(&event)) {
        emit this->closed(closed->code, closed->reason);
    }
}

namespace {

// A connection over QWebSocket.
class NetworkWebSocketConnection final : public WebSocketConnection {
public:
    NetworkWebSocketConnection(QWebSocket* socket, QUrl url) : WebSocketConnection(std::move(url)), socket_(socket)
    {
        socket_->setParent(this);
        QObject::connect(socket_, &QWebSocket::textMessageReceived, this,
                         [this](const QString& text) { receiveText(text); });
        QObject::connect(socket_, &QWebSocket::binaryMessageReceived, this,
                         [this](const QByteArray& data) { receiveBinary(data); });
        // Queued: on a connection the peer already dropped, QWebSocket reports the end inside close(),
        // before the caller can wait for closed().
        QObject::connect(socket_, &QWebSocket::disconnected, this, [this] { onDisconnected(); }, Qt::QueuedConnection);
        QObject::connect(socket_, &QWebSocket::aboutToClose, this, [this] { closeFrameSeen_ = true; });
    }

    ~NetworkWebSocketConnection() override
    {
        // Nothing may reach this object while the socket goes; QWebSocket says "going away" itself.
        socket_->disconnect(this);
        delete socket_;
    }

    bool sendText(const QString& text) override
    {
        if (!isOpen()) {
            return false;
        }
        return socket_->sendTextMessage(text) == text.toUtf8().size();
    }

    bool sendBinary(const QByteArray& data) override
    {
        if (!isOpen()) {
            return false;
        }
        return socket_->sendBinaryMessage(data) == data.size();
    }

    void close(int code, const QString& reason) override
    {
        if (hasFinished()) {
            return;
        }
        socket_->close(QWebSocketProtocol::CloseCode(code), reason);
    }

    void abort() override { socket_->abort(); }

    bool isOpen() const override
    {
        return !hasFinished() && socket_->state() == QAbstractSocket::ConnectedState;
    }

    using WebSocketConnection::startDelivery;

private:
    void onDisconnected()
    {
        if (hasFinished()) {
            return;
        }
        if (!closeFrameSeen_) {
            finish(kAbnormalClosure, {});
            return;
        }
        finish(int(socket_->closeCode()), socket_->closeReason());
    }

    QWebSocket* socket_;  // owned
    bool closeFrameSeen_ = false;
};

}  // namespace

// --- WebSocketConnector ----------------------------------------------------------------------------

WebSocketConnector* WebSocketConnector::instance()
{
    return g_instance;
}

void WebSocketConnector::setInstance(WebSocketConnector* connector)
{
    g_instance = connector;
}

void WebSocketConnector::trustCertificate(const QString& host, const QSslCertificate& certificate)
{
    if (certificate.isNull()) {
        trusted_.remove(host.toLower());
    } else {
        trusted_.insert(host.toLower(), certificate);
    }
}

QCoro::Task<WebSocketConnectResult> WebSocketConnector::run(QHash<QString, QSslCertificate> trusted,
                                                            WebSocketConnectRequest request)
{
    Attempt attempt;
    attempt.wake.setSingleShot(true);

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    auto connection = std::make_unique<NetworkWebSocketConnection>(socket, request.url);
    // Every connection below ends with this object, before the attempt's state goes away.
    QObject context;

    const auto fail = [&attempt, socket](WebSocketFailure failure) {
        if (attempt.done) {
            return;
        }
        attempt.done = true;
        attempt.failure = std::move(failure);
        attempt.wake.start(0);
        socket->abort();
    };

    QAbstractSocket* transport = nullptr;
    const auto classify = [&](QAbstractSocket::SocketError error) {
        if (attempt.done) {
            return;
        }
        const QString message = readableWebSocketError(socket->errorString());
        WebSocketFailure failure{WebSocketFailureKind::other, message, {}, socketErrorName(error)};
        if (!transport) {
            // The error may come from inside open(), before transport is looked up below.
            transport = socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
        }
        if (!transport) {
            // Refused before any connection was tried: bad URL or scheme.
        } else if (isTlsError(error)) {
            failure.kind = WebSocketFailureKind::tls;
        } else if (!attempt.tcpConnected && isConnectError(error)) {
            failure.kind = WebSocketFailureKind::socket;
            if (isOsSocketError(error)) {
                failure.osMessage = transport->errorString();
            }
        } else if (attempt.tcpConnected) {
            failure.kind = WebSocketFailureKind::upgradeRefused;
            failure.httpStatus = refusedUpgradeStatus(message);
        }
        fail(std::move(failure));
    };

    QObject::connect(socket, &QWebSocket::connected, &context, [&attempt] {
        if (attempt.done) {
            return;
        }
        attempt.done = true;
        attempt.succeeded = true;
        attempt.wake.start(0);
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &context,
                     classify);
    // QWebSocket may report the disconnect before the error that caused it; the error, when one
    // follows, is the better reason.
    QObject::connect(socket, &QWebSocket::disconnected, &context, [&] {
        QTimer::singleShot(0, &context, [&] {
            if (attempt.tcpConnected) {
                fail(WebSocketFailure{WebSocketFailureKind::upgradeRefused,
                                      QStringLiteral("connection closed during the handshake"),
                                      {},
                                      {}});
            } else {
                fail(WebSocketFailure{
                    WebSocketFailureKind::socket, QStringLiteral("connection closed"), {}, {}});
            }
        });
    });

    // The wake timer doubles as the deadline: it runs for the whole limit and is restarted at zero
    // when the outcome is known, so the coroutine always resumes from the event loop.
    attempt.wake.start(request.connectTimeout);

    QNetworkRequest upgrade(request.url);
    for (const auto& [name, value] : request.headers) {
        upgrade.setRawHeader(name, value);
    }
    socket->open(upgrade);

    transport = socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (transport && !attempt.done) {
        attempt.tcpConnected = transport->state() == QAbstractSocket::ConnectedState;
        QObject::connect(transport, &QAbstractSocket::connected, &context,
                         [&attempt] { attempt.tcpConnected = true; });
        if (auto* tls = qobject_cast<QSslSocket*>(transport)) {
            const auto pinned = trusted.constFind(request.url.host().toLower());
            if (pinned != trusted.constEnd()) {
                const QSslCertificate certificate = pinned.value();
                QObject::connect(
                    tls, &QSslSocket::sslErrors, &context,
                    [tls, certificate](const QList<QSslError>& errors) {
                        if (tls->peerCertificate() != certificate) {
                            return;
                        }
                        for (const QSslError& error : errors) {
                            if (!isTrustError(error.error()) ||
                                (!error.certificate().isNull() && error.certificate() != certificate)) {
                                return;
                            }
                        }
                        tls->ignoreSslErrors(errors);
                    });
            }
        }
    } else if (!transport && !attempt.done) {
        fail(WebSocketFailure{WebSocketFailureKind::other,
                              readableWebSocketError(socket->errorString()),
                              {},
                              QStringLiteral("WebSocketError")});
    }

    co_await attempt.wake;
    if (!attempt.done) {
        fail(WebSocketFailure{
            WebSocketFailureKind::timeout,
            QStringLiteral("connection not established within %1").arg(durationText(request.connectTimeout)),
            {},
            {}});
    }
    attempt.wake.stop();

    if (!attempt.succeeded) {
        socket->abort();
        connection.reset();
        co_return std::unexpected(attempt.failure);
    }
    connection->startDelivery();
    co_return std::unique_ptr<WebSocketConnection>(std::move(connection));
}

QCoro::Task<WebSocketConnectResult> WebSocketConnector::connect(WebSocketConnectRequest request)
{
    return run(trusted_, std::move(request));
}

}  // namespace nuvra
