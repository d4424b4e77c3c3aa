#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace nuvra::fakes {

enum class RawListenerMode {
    refuseUpgrade,      // reads the request head, answers "HTTP/1.1 403 Forbidden" and closes
    stall,              // accepts and reads, never answers
    trickle,            // answers with the response one byte every trickleInterval
    closeImmediately,   // closes every connection as soon as it is accepted
    tls,                // TLS with the given identity, then answers every request with the response
    upgradeThenHangUp,  // completes the WebSocket upgrade, then ends TCP without a closing handshake
};

struct RawListenerOptions {
    RawListenerMode mode = RawListenerMode::stall;
    // trickle: the pause between bytes; upgradeThenHangUp: the pause before hanging up.
    std::chrono::milliseconds trickleInterval{20};
    // trickle and tls: the bytes to answer with; empty gives a 200 with a short text body.
    QByteArray response{};
    std::optional<TlsIdentity> tls{};  // required for the tls mode
    bool closeAfterResponse = false;   // trickle: close the connection after the last byte
};

// A misbehaving or TLS peer on 127.0.0.1 that Qt's servers cannot play.
class RawListener : public QObject {
    Q_OBJECT
public:
    explicit RawListener(RawListenerOptions options, QObject* parent = nullptr);
    ~RawListener() override;

    bool listen(quint16 port = 0);
    QString errorString() const { return errorString_; }
    quint16 port() const;
    // scheme://127.0.0.1:<port><path>
    QUrl url(const QString& scheme, const QString& path = {}) const;

    int connectionCount() const { return connectionCount_; }
    // Connections the peer has not closed yet.
    int openConnectionCount() const;
    // Every byte received on every connection (the plain text for tls), in arrival order.
    QByteArray received() const { return received_; }
    qint64 bytesSent() const { return bytesSent_; }
    int tlsHandshakes() const { return tlsHandshakes_; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void trickleNext(QTcpSocket* socket, QTimer* timer, qsizetype position);

    RawListenerOptions options_;
    QTcpServer* server_ = nullptr;
    QString errorString_;
    int connectionCount_ = 0;
    int tlsHandshakes_ = 0;
    qint64 bytesSent_ = 0;
    QByteArray received_;
    QList<QPointer<QTcpSocket>> sockets_;
    QHash<QTcpSocket*, QByteArray> pending_;  // per connection: bytes not yet answered
};

}  // namespace nuvra::fakes
