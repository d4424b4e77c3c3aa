/*
 * Joins the two ends of a WebSocket inside one process: frames sent go straight to a sink
 * function, and the owner plays the peer through the peer calls. The connector asks its acceptor
 * about an upgrade request and, on a yes, builds the connection around the sink it was given. The
 * flag open_ gates traffic both ways, and it is cleared before finish() reports the end.
 */
#include "platform/in_memory_websocket_connector.h"

#include <QMetaObject>

namespace nuvra {

namespace {

constexpr int kAbnormalClosure = 1006;

}  // namespace

// The base class is initialised first, so it reads request.url before the request is moved into
// request_.
InMemoryWebSocketConnection::InMemoryWebSocketConnection(WebSocketConnectRequest request, FrameSink sink)
    : WebSocketConnection(request.url), request_(std::move(request)), sink_(std::move(sink))
{
    startDelivery();
}

bool InMemoryWebSocketConnection::sendText(const QString& text)
{
    return deliver(Frame{text});
}

bool InMemoryWebSocketConnection::sendBinary(const QByteArray& data)
{
    return deliver(Frame{data});
}

bool InMemoryWebSocketConnection::deliver(const Frame& frame)
{
    // A closed connection answers false and the sink sees nothing; an open one without a sink
    // drops the frame and still answers true.
    if (!open_) {
        return false;
    }
    if (sink_) {
        sink_(frame);
    }
    return true;
}

void InMemoryWebSocketConnection::close(int code, const QString& reason)
{
    if (!open_) {
        return;
    }
    open_ = false;
    // Whoever closes waits for closed(), which may only come after close() has returned.
    QMetaObject::invokeMethod(
        this, [this, code, reason] { finish(code, reason); }, Qt::QueuedConnection);
}

void InMemoryWebSocketConnection::abort()
{
    open_ = false;
    finish(kAbnormalClosure, {});
}

void InMemoryWebSocketConnection::peerSendText(const QString& text)
{
    if (open_) {
        receiveText(text);
    }
}

void InMemoryWebSocketConnection::peerSendBinary(const QByteArray& data)
{
    if (open_) {
        receiveBinary(data);
    }
}

void InMemoryWebSocketConnection::peerClose(int code, const QString& reason)
{
    open_ = false;
    finish(code, reason);
}

void InMemoryWebSocketConnection::peerDrop()
{
    open_ = false;
    finish(kAbnormalClosure, {});
}

InMemoryWebSocketConnector::InMemoryWebSocketConnector(Acceptor acceptor) : acceptor_(std::move(acceptor)) {}

// Finishes without suspending. Refused attempts count in connectCount_ too, and an empty acceptor
// accepts with an empty sink.
QCoro::Task<WebSocketConnectResult> InMemoryWebSocketConnector::connect(WebSocketConnectRequest request)
{
    ++connectCount_;
    auto accepted = acceptor_ ? acceptor_(request)
                              : std::expected<InMemoryWebSocketConnection::FrameSink, WebSocketFailure>(
                                    InMemoryWebSocketConnection::FrameSink{});
    if (!accepted) {
        co_return std::unexpected(accepted.error());
    }
    auto connection = std::make_unique<InMemoryWebSocketConnection>(std::move(request), std::move(*accepted));
    last_ = connection.get();
    co_return std::unique_ptr<WebSocketConnection>(std::move(connection));
}

}  // namespace nuvra
