#pragma once

#include "platform/websocket_connector.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <variant>

namespace nuvra {

// A WebSocket whose peer lives in this process: what is sent goes to a sink at once, and the peer's
// frames and close are handed in by the owner. For tests and benchmarks that need a session without
// a network.
class InMemoryWebSocketConnection final : public WebSocketConnection {
    Q_OBJECT
public:
    using Frame = std::variant<QString, QByteArray>;
    using FrameSink = std::function<void(const Frame& frame)>;

    InMemoryWebSocketConnection(WebSocketConnectRequest request, FrameSink sink);

    bool sendText(const QString& text) override;
    bool sendBinary(const QByteArray& data) override;
    // The peer answers the closing handshake on the next turn of the event loop.
    void close(int code = 1000, const QString& reason = {}) override;
    void abort() override;
    bool isOpen() const override { return open_; }

    const WebSocketConnectRequest& request() const { return request_; }

    // The peer's side.
    void peerSendText(const QString& text);
    void peerSendBinary(const QByteArray& data);
    void peerClose(int code, const QString& reason = {});
    // The connection breaks without a closing handshake.
    void peerDrop();

private:
    bool deliver(const Frame& frame);

    WebSocketConnectRequest request_;
    FrameSink sink_;
    bool open_ = true;
};

// Opens in-memory connections. The acceptor sees each upgrade request and answers the sink for the
// new connection's frames, or the failure the connect reports.
class InMemoryWebSocketConnector final : public WebSocketConnector {
public:
    using Acceptor = std::function<std::expected<InMemoryWebSocketConnection::FrameSink, WebSocketFailure>(
        const WebSocketConnectRequest& request)>;

    explicit InMemoryWebSocketConnector(Acceptor acceptor);

    QCoro::Task<WebSocketConnectResult> connect(WebSocketConnectRequest request) override;

    int connectCount() const { return connectCount_; }
    // The connection opened last, while it lives.
    InMemoryWebSocketConnection* lastConnection() const { return last_.data(); }

private:
    Acceptor acceptor_;
    int connectCount_ = 0;
    QPointer<InMemoryWebSocketConnection> last_;
};

}  // namespace nuvra
