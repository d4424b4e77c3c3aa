#include "fakes/raw_listener.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace nuvra::fakes {

namespace {

QByteArray defaultResponse()
{
    const QByteArray body = "raw listener answer, sent slowly or over TLS\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The key of the last upgrade request in the received bytes.
QByteArray webSocketKey(const QByteArray& received)
{
    const qsizetype start = received.toLower().lastIndexOf("sec-websocket-key:");
    if (start < 0) {
        return {};
    }
    const qsizetype end = received.indexOf("\r\n", start);
    return received.mid(start + 18, end - start - 18).trimmed();
}

}  // namespace

RawListener::RawListener(RawListenerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    if (options_.response.isEmpty()) {
        options_.response = defaultResponse();
    }
}

RawListener::~RawListener()
{
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket) {
            socket->disconnect(this);
            delete socket;
        }
    }
    if (server_) {
        server_->disconnect(this);
        delete server_;
    }
}

bool RawListener::listen(quint16 port)
{
    const bool tls = options_.mode == RawListenerMode::tls;
    if (tls && !options_.tls) {
        errorString_ = QStringLiteral("the tls mode needs an identity");
        return false;
    }
    server_ = listenOnLoopback(this, port, tls ? options_.tls : std::nullopt, errorString_);
    if (server_ == nullptr) {
        return false;
    }
    if (tls) {
        connect(static_cast<QSslServer*>(server_), &QSslServer::startedEncryptionHandshake, this,
                [this] { ++connectionCount_; });
    }
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &RawListener::onNewConnection);
    return true;
}

quint16 RawListener::port() const
{
    return server_ ? server_->serverPort() : 0;
}

QUrl RawListener::url(const QString& scheme, const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path));
}

int RawListener::openConnectionCount() const
{
    int open = 0;
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            ++open;
        }
    }
    return open;
}

void RawListener::onNewConnection()
{
    while (server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        sockets_.append(socket);
        if (options_.mode == RawListenerMode::tls) {
            ++tlsHandshakes_;
        } else {
            ++connectionCount_;
        }
        if (options_.mode == RawListenerMode::closeImmediately) {
            socket->close();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            sockets_.removeAll(socket);
            socket->disconnect(this);
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) {
            onReadyRead(socket);
        }
    }
}

void RawListener::onReadyRead(QTcpSocket* socket)
{
    const QByteArray data = socket->readAll();
    received_ += data;
    if (options_.mode == RawListenerMode::stall) {
        return;
    }
    QByteArray& pending = pending_[socket];
    pending += data;
    // One answer per request head; request bodies are not expected by the modes that answer.
    while (true) {
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        pending.remove(0, headEnd + 4);
        switch (options_.mode) {
        case RawListenerMode::refuseUpgrade: {
            const QByteArray answer =
                "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            bytesSent_ += socket->write(answer);
            socket->disconnectFromHost();
            return;
        }
        case RawListenerMode::trickle: {
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            trickleNext(socket, timer, 0);
            return;
        }
        case RawListenerMode::tls:
            bytesSent_ += socket->write(options_.response);
            break;
        case RawListenerMode::upgradeThenHangUp: {
            const QByteArray accept =
                QCryptographicHash::hash(webSocketKey(received_) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            bytesSent_ += socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                        accept + "\r\n\r\n");
            socket->flush();
            QTimer::singleShot(options_.trickleInterval, socket, [socket] { socket->disconnectFromHost(); });
            return;
        }
        case RawListenerMode::stall:
        case RawListenerMode::closeImmediately:
            return;
        }
    }
}

void RawListener::trickleNext(QTcpSocket* socket, QTimer* timer, qsizetype position)
{
    if (position >= options_.response.size() || socket->state() != QAbstractSocket::ConnectedState) {
        timer->deleteLater();
        if (options_.closeAfterResponse) {
            socket->disconnectFromHost();
        }
        return;
    }
    bytesSent_ += socket->write(options_.response.mid(position, 1));
    socket->flush();
    timer->disconnect(this);
    connect(timer, &QTimer::timeout, this,
            [this, socket, timer, position] { trickleNext(socket, timer, position + 1); });
    timer->start(options_.trickleInterval);
}

}  // namespace nuvra::fakes
