#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace nuvra::fakes {

// The reason phrase of an HTTP status line, as the fakes answer it.
QByteArray httpReasonPhrase(int status);

using RawHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct WebSocketFrame {
    bool binary = false;
    QByteArray data{};  // UTF-8 for text frames
    bool operator==(const WebSocketFrame&) const = default;
};

// One request as it crossed the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;   // the request target exactly as sent ("/a?b=1", or absolute through a proxy)
    QString path;        // decoded path of the target
    QByteArray query;    // raw query without '?', empty when none
    RawHeaders headers;  // in order, names as sent
    QByteArray body;     // the body bytes (de-chunked)
    QByteArray head;     // request line and headers as received, up to and including the blank line

    bool webSocket = false;
    QList<WebSocketFrame> frames;  // frames received from the client
    std::optional<int> clientCloseCode;
    QString clientCloseReason;

    // First value of the header, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
    QJsonDocument jsonBody() const { return QJsonDocument::fromJson(body); }
};

struct FakeResponse {
    int status = 200;
    RawHeaders headers{};
    QByteArray body{};
    bool stall = false;  // never answer; the connection stays open
    bool drop = false;   // read the request, then reset the connection without an answer
    std::chrono::milliseconds delay{0};  // answer after this long
    bool stallInBody = false;  // the head and the first half of the body, then nothing more

    static FakeResponse json(int status, const QByteArray& body);
    static FakeResponse json(int status, const QJsonDocument& body);
    static FakeResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain");
    static FakeResponse stalled();
    static FakeResponse stalledInBody(int status, const QByteArray& jsonBody);
};

enum class HealthWebSocketBehaviour { accept, refuse, stall };
// What a WebSocket route does with an upgrade request before it completes.
enum class UpgradeDecision { accept, refuse, stall };
enum class FallbackReportBehaviour { accepted202, ok200, error500, stall };

struct TlsIdentity {
    QSslCertificate certificate{};
    QSslKey key{};
};

// The speech backend on loopback: routes for HTTP and WebSockets, and a record of every request.
// Answers "/health/ws" (WebSocket) and "POST /health/host-fallback" out of the box.
class FakeBackend : public QObject {
    Q_OBJECT
public:
    using HttpHandler = std::function<FakeResponse(const RecordedRequest&)>;
    // Called once the upgrade has completed; the socket belongs to the backend and lives until the
    // client goes or the backend is destroyed.
    using WebSocketHandler = std::function<void(QWebSocket*, const RecordedRequest&)>;
    // Asked for every upgrade on the route before it is answered: refuse answers 503 and closes, stall
    // reads the request and never answers.
    using UpgradeGate = std::function<UpgradeDecision(const RecordedRequest&)>;

    explicit FakeBackend(QObject* parent = nullptr);
    ~FakeBackend() override;

    // Listens on 127.0.0.1 (port 0: any free port); with an identity it speaks https and wss. Another
    // loopback address (127.0.0.2) plays a second host.
    bool listen(quint16 port = 0, std::optional<TlsIdentity> tls = std::nullopt,
                const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    QString errorString() const { return errorString_; }
    quint16 port() const;
    QUrl httpBase() const;  // "http://127.0.0.1:<port>" (https with TLS), no trailing slash
    QUrl wsBase() const;    // "ws://127.0.0.1:<port>" (wss with TLS)

    // Exact path, or a prefix when the path ends in '*'. A later route for the same method and path
    // replaces the earlier one.
    void addRoute(const QByteArray& method, const QString& path, HttpHandler handler);
    void addWebSocketRoute(const QString& pathPrefix, WebSocketHandler handler, UpgradeGate gate = {});

    void setHealthWebSocketBehaviour(HealthWebSocketBehaviour behaviour) { healthWs_ = behaviour; }
    void setFallbackReportBehaviour(FallbackReportBehaviour behaviour) { fallbackReport_ = behaviour; }
    // POST /events answers this (204 unless set). GET /events/month-stats answers a set response, else
    // the caller's statistics of the clock's month (UTC) from the events it accepted: each patient
    // with a "documentation_sent" counts once, as "privat" when its last "patient_type_set" said so.
    void setUsageEventResponse(FakeResponse response) { usageEventResponse_ = std::move(response); }
    void setMonthStatsResponse(FakeResponse response) { monthStatsResponse_ = std::move(response); }
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString& path) const;
    int requestCount(const QString& path) const;
    void clearRequests() { requests_.clear(); }
    // WebSockets currently open at the backend.
    QList<QWebSocket*> openWebSockets() const;

private:
    struct Connection;
    struct HttpRoute {
        QByteArray method;
        QString path;
        HttpHandler handler;
    };
    struct WebSocketRoute {
        QString prefix;
        WebSocketHandler handler;
        UpgradeGate gate;
    };

    void onNewConnection();
    void onReadyRead(Connection* connection);
    void dropConnection(Connection* connection);
    void handleWebSocketUpgrade(Connection* connection, RecordedRequest request);
    void onWebSocketUpgraded();
    FakeResponse answer(const RecordedRequest& request);
    const HttpRoute* findRoute(const QByteArray& method, const QString& path) const;
    const WebSocketRoute* findWebSocketRoute(const QString& path) const;
    void installBuiltInRoutes();

    QTcpServer* server_ = nullptr;
    QWebSocketServer* webSocketServer_ = nullptr;
    bool tls_ = false;
    QString errorString_;
    QString host_ = QStringLiteral("127.0.0.1");
    std::vector<HttpRoute> routes_;
    std::vector<WebSocketRoute> webSocketRoutes_;
    HealthWebSocketBehaviour healthWs_ = HealthWebSocketBehaviour::accept;
    FallbackReportBehaviour fallbackReport_ = FallbackReportBehaviour::accepted202;
    FakeResponse usageEventResponse_{.status = 204};
    std::optional<FakeResponse> monthStatsResponse_;
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTimeUtc(); };
    struct UsageEvent {
        QString user;
        QDateTime at;
        QJsonObject event;
    };
    QList<UsageEvent> usageEvents_;
    FakeResponse monthStats(const RecordedRequest& request) const;
    // Shared so that a WebSocket keeps adding frames to its own record after clearRequests().
    QList<std::shared_ptr<RecordedRequest>> requests_;
    std::vector<std::unique_ptr<Connection>> connections_;
    // Upgrades handed to QWebSocketServer, by the client's port, until the WebSocket appears.
    QHash<quint16, std::pair<std::shared_ptr<RecordedRequest>, WebSocketHandler>> pendingUpgrades_;
    QList<QPointer<QWebSocket>> webSockets_;
};

// Binds a loopback port and closes it again: a port where a connection is refused.
quint16 closedPort();
// As many closed ports as asked for a child program to listen on: all different (bound at the same time
// before closing) and outside the kernel's ephemeral range, which every other listener and connection
// of a parallel test run draws from.
QList<quint16> closedPorts(int count);

// A TCP server on 127.0.0.1, speaking TLS with the identity when one is given. Returns nullptr and
// sets `error` when the port cannot be taken.
QTcpServer* listenOnLoopback(QObject* parent, quint16 port, const std::optional<TlsIdentity>& tls,
                             QString& error, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));

}  // namespace nuvra::fakes
