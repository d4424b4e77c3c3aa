#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace nuvra {

struct WebSocketConnectRequest {
    QUrl url{};
    QList<std::pair<QByteArray, QByteArray>> headers{};  // sent with the upgrade request
    std::chrono::milliseconds connectTimeout{30000};     // until the upgrade has completed
};

enum class WebSocketFailureKind {
    timeout,
    tls,             // TLS handshake failed
    socket,          // no TCP connection came about (refused, unreachable, name not found)
    upgradeRefused,  // TCP connected, but no WebSocket came of it (non-101 answer, closed mid-handshake)
    other,
};

struct WebSocketFailure {
    WebSocketFailureKind kind = WebSocketFailureKind::other;
    QString message{};
    QString osMessage{};  // the operating system's text for a socket failure, when there is one
    QString errorName{};  // the socket error's name ("UnsupportedSocketOperationError"), for kind other
    int httpStatus = 0;   // upgradeRefused: the status the peer answered instead of 101, 0 when none came

    bool operator==(const WebSocketFailure&) const = default;
};

QString toString(WebSocketFailureKind kind);
QString toString(const WebSocketFailure& failure);

// The failure reason of a health probe: "timeout after 4s", "tls: ...", "socket: ...",
// "upgrade refused: ...", else the error's name and text.
QString probeFailureReason(const WebSocketFailure& failure, std::chrono::milliseconds limit);

// An open WebSocket. Frames and the close that arrive before the caller regains the event loop
// are held and delivered then, so nothing is lost between the upgrade and the first connect().
// The transport underneath is the subclass's: a network socket here, in-process elsewhere.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    ~WebSocketConnection() override;

    virtual bool sendText(const QString& text) = 0;
    virtual bool sendBinary(const QByteArray& data) = 0;
    // Starts the closing handshake; closed() follows once the peer has answered or dropped.
    virtual void close(int code = 1000, const QString& reason = {}) = 0;
    // Drops the connection without a closing handshake.
    virtual void abort() = 0;

    virtual bool isOpen() const = 0;
    // closed() has been told (or is held until delivery starts).
    bool hasClosed() const { return closedSeen_; }
    // Drops every connection of the process that has not ended yet, and tells closed() at once
    // (code 1006): at shut-down no one may stay waiting for a peer's closing answer.
    static void abortAllInProcess();
    // Valid once closed: the peer's close code (or ours when we closed first), 1006 when the
    // connection ended without a closing handshake.
    int closeCode() const { return closeCode_; }
    QString closeReason() const { return closeReason_; }
    QUrl url() const { return url_; }

signals:
    void textMessageReceived(const QString& text);
    void binaryMessageReceived(const QByteArray& data);
    void closed(int code, const QString& reason);

protected:
    explicit WebSocketConnection(QUrl url);

    // What the transport received; held until delivery has started.
    void receiveText(const QString& text);
    void receiveBinary(const QByteArray& data);
    // The connection is over; only the first end counts.
    void finish(int code, const QString& reason);
    bool hasFinished() const { return closedSeen_; }
    // Delivery starts once the caller regains the event loop.
    void startDelivery();

private:
    struct Closed {
        int code;
        QString reason;
    };
    using Event = std::variant<QString, QByteArray, Closed>;

    void deliver(Event event);

    QUrl url_;
    bool delivering_ = false;
    bool closedSeen_ = false;
    int closeCode_ = 0;
    QString closeReason_;
    std::vector<Event> held_;
};

using WebSocketConnectResult = std::expected<std::unique_ptr<WebSocketConnection>, WebSocketFailure>;

// Opens WebSockets over the network; a subclass may open them over another transport.
class WebSocketConnector {
public:
    WebSocketConnector() = default;
    virtual ~WebSocketConnector() = default;

    static WebSocketConnector* instance();
    static void setInstance(WebSocketConnector* connector);

    virtual QCoro::Task<WebSocketConnectResult> connect(WebSocketConnectRequest request);

    // Accepts exactly this certificate from this host in connections made by this connector.
    void trustCertificate(const QString& host, const QSslCertificate& certificate);

private:
    static QCoro::Task<WebSocketConnectResult> run(QHash<QString, QSslCertificate> trusted,
                                                   WebSocketConnectRequest request);

    QHash<QString, QSslCertificate> trusted_;
};

}  // namespace nuvra

// libstdc++ 12's std::expected offers an unconstrained operator== that QCoro's debug assertion
// "handle != nullptr" picks for this result type (a unique_ptr converts from nullptr), and fails
// to compile. An exact match keeps the comparison where it belongs.
namespace QCoro::detail {
template <typename T> class TaskPromise;

inline bool operator==(std::coroutine_handle<TaskPromise<nuvra::WebSocketConnectResult>> handle,
                       std::nullptr_t)
{
    return handle.address() == nullptr;
}
}  // namespace QCoro::detail
