/*
 * Plays the backend over real sockets: it parses HTTP by hand, records requests and answers from a
 * route table, with stalls, drops and cut bodies on demand. onReadyRead peeks at the socket, lets
 * parseRequest look for one full request, and answers it or passes an upgrade to
 * handleWebSocketUpgrade. An accepted upgrade goes to webSocketServer_ with its bytes unread and
 * comes back in onWebSocketUpgraded, matched by peer port. Records are shared pointers, so frames
 * and close codes that arrive later are added to the entry already in requests_. listen() has to
 * succeed before port() and the base URLs are of use.
 */
#include "fakes/fake_backend.h"

#include "fakes/fake_billing_linkages.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QRegularExpression>
#include <QRandomGenerator>
#include <QSet>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace nuvra::fakes {

namespace {

// Caps only a head whose blank line has not arrived: past 1,048,576 bytes parseRequest calls the
// input malformed instead of waiting for more. Bodies have no limit here.
constexpr qsizetype kMaxHeadBytes = 1 << 20;


// The value is lowercased before the search but token is not, so callers must pass token in lower
// case. It is a substring search, so a value such as "keep-alive, close" matches close.
bool headerHas(const RawHeaders& headers, const QByteArray& name, const QByteArray& token)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0 && value.toLower().contains(token)) {
            return true;
        }
    }
    return false;
}

// Gives the first match, and an empty array for a missing header as well as for an empty one;
// hasHeader tells the two apart.
QByteArray headerValue(const RawHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

enum class ParseState { incomplete, complete, malformed };

// consumed counts the bytes of the request from the front of the data, body included, and is set
// only for complete. While incomplete, request may be half filled and must not be used.
struct ParsedRequest {
    ParseState state = ParseState::incomplete;
    RecordedRequest request;
    qsizetype consumed = 0;
};

// Parses one HTTP/1.1 request from the front of data.
ParsedRequest parseRequest(const QByteArray& data)
{
    ParsedRequest parsed;
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        parsed.state = data.size() > kMaxHeadBytes ? ParseState::malformed : ParseState::incomplete;
        return parsed;
    }
    RecordedRequest& request = parsed.request;
    request.head = data.left(headEnd + 4);
    // Split on the newline alone, so a line still ends in its carriage return, which is cut off
    // below.
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
        parsed.state = ParseState::malformed;
        return parsed;
    }
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            parsed.state = ParseState::malformed;
            return parsed;
        }
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    QByteArray pathAndQuery = request.target;
    // A client that goes through a proxy sends the full URL as target. It is cut down to path and
    // query, still percent-encoded, so that the path is decoded just once below: /a%20b?x=1 gives
    // the path "/a b", while the query x=1 stays encoded.
    if (pathAndQuery.startsWith("http://") || pathAndQuery.startsWith("https://")) {
        const QUrl absolute = QUrl::fromEncoded(pathAndQuery);
        pathAndQuery = absolute.path(QUrl::FullyEncoded).toLatin1();
        if (absolute.hasQuery()) {
            pathAndQuery += "?" + absolute.query(QUrl::FullyEncoded).toLatin1();
        }
    }
    const qsizetype question = pathAndQuery.indexOf('?');
    const QByteArray rawPath = question < 0 ? pathAndQuery : pathAndQuery.left(question);
    request.query = question < 0 ? QByteArray() : pathAndQuery.mid(question + 1);
    request.path = QUrl::fromPercentEncoding(rawPath);

    qsizetype position = headEnd + 4;
    if (headerHas(request.headers, "Transfer-Encoding", "chunked")) {
        // Each chunk is a hex size line, that many bytes and a line end; size 0 ends the body. For
        // 5\r\nhello\r\n0\r\n\r\n the body is hello and position moves on by 3 + 7 + 3 + 2 = 15
        // bytes. Running out of data returns incomplete, and the next call starts over from the
        // head.
        while (true) {
            const qsizetype lineEnd = data.indexOf("\r\n", position);
            if (lineEnd < 0) {
                return parsed;
            }
            QByteArray sizeText = data.mid(position, lineEnd - position);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) {
                sizeText.truncate(semicolon);
            }
            bool ok = false;
            const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                parsed.state = ParseState::malformed;
                return parsed;
            }
            position = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = data.indexOf("\r\n", position);
                if (trailerEnd < 0) {
                    return parsed;
                }
                position = trailerEnd + 2;
                break;
            }
            if (data.size() < position + size + 2) {
                return parsed;
            }
            request.body += data.mid(position, size);
            position += size + 2;
        }
    } else if (const QByteArray length = headerValue(request.headers, "Content-Length"); !length.isEmpty()) {
        bool ok = false;
        const qsizetype size = length.toLongLong(&ok);
        if (!ok || size < 0) {
            parsed.state = ParseState::malformed;
            return parsed;
        }
        if (data.size() < position + size) {
            return parsed;
        }
        request.body = data.mid(position, size);
        position += size;
    }
    // Whatever follows position belongs to the next request on the connection and is left to the
    // caller.
    parsed.consumed = position;
    parsed.state = ParseState::complete;
    return parsed;
}

// Adds Content-Length unless the handler set its own. With headOnly, used for HEAD, the body is
// left out but its length is still announced.
QByteArray serialise(const FakeResponse& response, bool headOnly, bool closeAfter)
{
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + " " + httpReasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength) {
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    if (closeAfter) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!headOnly) {
        out += response.body;
    }
    return out;
}

}  // namespace

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 406:
        return "Not Acceptable";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    return headerCount(name) > 0;
}

// Counts repeated headers, so a test can tell one sent twice from one sent once; header() shows
// just the first.
int RecordedRequest::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
        }
    }
    return count;
}

FakeResponse FakeResponse::json(int status, const QByteArray& body)
{
    return FakeResponse{status, {{"Content-Type", "application/json"}}, body, false};
}

FakeResponse FakeResponse::json(int status, const QJsonDocument& body)
{
    return json(status, body.toJson(QJsonDocument::Compact));
}

FakeResponse FakeResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    return FakeResponse{status, {{"Content-Type", contentType}}, body, false};
}

FakeResponse FakeResponse::stalled()
{
    FakeResponse response;
    response.stall = true;
    return response;
}

// onReadyRead sends the status, the headers and the first part of the body, then nothing.
// Content-Length announces the whole body, so the client keeps waiting for the rest.
FakeResponse FakeResponse::stalledInBody(int status, const QByteArray& jsonBody)
{
    FakeResponse response = json(status, jsonBody);
    response.stallInBody = true;
    return response;
}

// stalled stops onReadyRead from taking further requests. handedOver says that the socket now
// belongs to the WebSocket side, so dropConnection must leave it alone.
struct FakeBackend::Connection {
    QPointer<QTcpSocket> socket;
    bool stalled = false;
    bool handedOver = false;
};

FakeBackend::FakeBackend(QObject* parent) : QObject(parent)
{
    webSocketServer_ =
        new QWebSocketServer(QStringLiteral("nuvra-fake-backend"), QWebSocketServer::NonSecureMode, this);
    connect(webSocketServer_, &QWebSocketServer::newConnection, this, &FakeBackend::onWebSocketUpgraded);
    // The built-in routes go in first, and since addRoute replaces an equal entry, a test can
    // override them later.
    installBuiltInRoutes();
}

FakeBackend::~FakeBackend()
{
    // Sockets may still signal while they go; nothing of this object may be reached by then.
    for (const QPointer<QWebSocket>& socket : webSockets_) {
        if (socket) {
            // Cut off before the delete, because the disconnected handler removes the socket from
            // webSockets_, the list being walked here.
            socket->disconnect(this);
            delete socket;
        }
    }
    for (const auto& connection : connections_) {
        if (connection->socket) {
            connection->socket->disconnect(this);
        }
    }
    connections_.clear();
    if (server_) {
        server_->disconnect(this);
        delete server_;
    }
    webSocketServer_->disconnect(this);
    delete webSocketServer_;
}

void FakeBackend::installBuiltInRoutes()
{
    addRoute("POST", QStringLiteral("/health/host-fallback"), [this](const RecordedRequest&) {
        switch (fallbackReport_) {
        case FallbackReportBehaviour::accepted202:
            return FakeResponse::json(202, QByteArray(R"({"status":"recorded"})"));
        case FallbackReportBehaviour::ok200:
            return FakeResponse::json(200, QByteArray(R"({"status":"ok"})"));
        case FallbackReportBehaviour::error500:
            return FakeResponse::json(500, QByteArray(R"({"detail":"Internal Server Error"})"));
        case FallbackReportBehaviour::stall:
            return FakeResponse::stalled();
        }
        return FakeResponse::stalled();
    });
    addWebSocketRoute(QStringLiteral("/health/ws"), [](QWebSocket*, const RecordedRequest&) {});
    addRoute("POST", QStringLiteral("/events"), [this](const RecordedRequest& request) {
        // An event counts only if the configured answer is a 2xx (204 / 100 is 2) and the body is
        // a JSON object; the answer is the same either way. The event is stamped with now_, the
        // clock that monthStats compares it with.
        if (usageEventResponse_.status / 100 == 2 && request.jsonBody().isObject()) {
            usageEvents_.append({FakeBillingLinkages::userOf(request.header("Authorization")), now_().toUTC(),
                                 request.jsonBody().object()});
        }
        return usageEventResponse_;
    });
    addRoute("GET", QStringLiteral("/events/month-stats"), [this](const RecordedRequest& request) {
        return monthStatsResponse_ ? *monthStatsResponse_ : monthStats(request);
    });
}

// Counts patients, not events: the caller's documentation_sent events of the current UTC month put
// each patient_id into the set once. A patient's type is the last one reported, in whichever
// month, and a patient without a type falls under gkv. With A documented twice, B once and B set
// to privat, created is 2, gkv 1 and privat 1.
FakeResponse FakeBackend::monthStats(const RecordedRequest& request) const
{
    const QString user = FakeBillingLinkages::userOf(request.header("Authorization"));
    const QDate today = now_().toUTC().date();
    QHash<QString, QString> typeOf;
    QSet<QString> documented;
    for (const UsageEvent& usage : usageEvents_) {
        if (usage.user != user) {
            continue;
        }
        const QString type = usage.event.value(QLatin1String("event_type")).toString();
        const QString patient = usage.event.value(QLatin1String("patient_id")).toString();
        if (type == QLatin1String("patient_type_set")) {
            typeOf.insert(patient, usage.event.value(QLatin1String("patient_type")).toString());
        } else if (type == QLatin1String("documentation_sent") && !patient.isEmpty()
                   && usage.at.date().year() == today.year() && usage.at.date().month() == today.month()) {
            documented.insert(patient);
        }
    }
    int privat = 0;
    for (const QString& patient : documented) {
        privat += typeOf.value(patient) == QLatin1String("privat") ? 1 : 0;
    }
    const int created = int(documented.size());
    return FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("month"), today.toString(u"yyyy-MM")},
                                                             {QStringLiteral("created"), created},
                                                             {QStringLiteral("gkv"), created - privat},
                                                             {QStringLiteral("privat"), privat}}));
}

// A second call fails while server_ exists. Port 0 lets the system choose, and port() then tells
// which one it is. On failure errorString_ holds the reason and server_ stays null, so listen()
// can be tried again.
bool FakeBackend::listen(quint16 port, std::optional<TlsIdentity> tls, const QHostAddress& address)
{
    if (server_) {
        errorString_ = QStringLiteral("already listening");
        return false;
    }
    server_ = listenOnLoopback(this, port, tls, errorString_, address);
    if (server_ == nullptr) {
        return false;
    }
    host_ = address.toString();
    tls_ = tls.has_value();
    // This signal tells that nextPendingConnection() has something to give. newConnection does not
    // promise that, and over TLS a connection joins the queue only after its handshake.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &FakeBackend::onNewConnection);
    return true;
}

quint16 FakeBackend::port() const
{
    return server_ ? server_->serverPort() : 0;
}

QUrl FakeBackend::httpBase() const
{
    return QUrl(QStringLiteral("%1://%2:%3").arg(tls_ ? "https" : "http", host_).arg(port()));
}

QUrl FakeBackend::wsBase() const
{
    return QUrl(QStringLiteral("%1://%2:%3").arg(tls_ ? "wss" : "ws", host_).arg(port()));
}

// Registering the same method and path again swaps the handler in place. A path ending in *
// matches by prefix, as findRoute shows.
void FakeBackend::addRoute(const QByteArray& method, const QString& path, HttpHandler handler)
{
    for (HttpRoute& route : routes_) {
        if (route.method == method && route.path == path) {
            route.handler = std::move(handler);
            return;
        }
    }
    routes_.push_back(HttpRoute{method, path, std::move(handler)});
}

// Handler and gate are replaced together. The path is a prefix and needs no *: /health also covers
// /health/ws unless a longer registered prefix matches.
void FakeBackend::addWebSocketRoute(const QString& pathPrefix, WebSocketHandler handler, UpgradeGate gate)
{
    for (WebSocketRoute& route : webSocketRoutes_) {
        if (route.prefix == pathPrefix) {
            route.handler = std::move(handler);
            route.gate = std::move(gate);
            return;
        }
    }
    webSocketRoutes_.push_back(WebSocketRoute{pathPrefix, std::move(handler), std::move(gate)});
}

// These are copies, so frames that arrive on a WebSocket later show up only in a fresh call.
QList<RecordedRequest> FakeBackend::requests() const
{
    QList<RecordedRequest> all;
    for (const auto& request : requests_) {
        all.append(*request);
    }
    return all;
}

QList<RecordedRequest> FakeBackend::requests(const QString& path) const
{
    QList<RecordedRequest> matching;
    for (const auto& request : requests_) {
        if (request->path == path) {
            matching.append(*request);
        }
    }
    return matching;
}

int FakeBackend::requestCount(const QString& path) const
{
    return int(requests(path).size());
}

QList<QWebSocket*> FakeBackend::openWebSockets() const
{
    QList<QWebSocket*> open;
    for (const QPointer<QWebSocket>& socket : webSockets_) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            open.append(socket);
        }
    }
    return open;
}

const FakeBackend::HttpRoute* FakeBackend::findRoute(const QByteArray& method, const QString& path) const
{
    const HttpRoute* prefixMatch = nullptr;
    for (const HttpRoute& route : routes_) {
        if (route.method.compare(method, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (route.path == path) {
            return &route;
        }
        if (route.path.endsWith(QLatin1Char('*')) && path.startsWith(route.path.chopped(1)) &&
            (!prefixMatch || prefixMatch->path.size() < route.path.size())) {
            prefixMatch = &route;
        }
    }
    return prefixMatch;
}

const FakeBackend::WebSocketRoute* FakeBackend::findWebSocketRoute(const QString& path) const
{
    const WebSocketRoute* best = nullptr;
    for (const WebSocketRoute& route : webSocketRoutes_) {
        if (path.startsWith(route.prefix) && (!best || best->prefix.size() < route.prefix.size())) {
            best = &route;
        }
    }
    return best;
}

void FakeBackend::onNewConnection()
{
    while (server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The callbacks can keep this raw pointer because the unique_ptr holds the Connection at a
        // fixed address while connections_ grows.
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { dropConnection(raw); });
        // Data that came in before readyRead was connected gives no new signal, so it is handled
        // here.
        if (socket->bytesAvailable() > 0) {
            onReadyRead(raw);
        }
    }
}

// Frees connection, so callers must not touch it afterwards; an unknown pointer is ignored. The
// socket goes by deleteLater because this can run inside one of its own signals.
void FakeBackend::dropConnection(Connection* connection)
{
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->get() == connection) {
            if (connection->socket && !connection->handedOver) {
                connection->socket->disconnect(this);
                connection->socket->deleteLater();
            }
            connections_.erase(it);
            return;
        }
    }
}

void FakeBackend::onReadyRead(Connection* connection)
{
    QTcpSocket* socket = connection->socket;
    if (!socket || connection->handedOver) {
        return;
    }
    // Goes round again for requests sent back to back on one connection, until the bytes left no
    // longer make a full request.
    while (!connection->stalled) {
        // Peeked, not read: an upgrade leaves its bytes in the socket for QWebSocketServer.
        const QByteArray pending = socket->peek(socket->bytesAvailable());
        ParsedRequest parsed = parseRequest(pending);
        if (parsed.state == ParseState::incomplete) {
            return;
        }
        if (parsed.state == ParseState::malformed) {
            socket->write(serialise(FakeResponse::text(400, "malformed request"), false, true));
            socket->disconnectFromHost();
            connection->stalled = true;
            return;
        }
        RecordedRequest& request = parsed.request;
        if (request.method == "GET" && headerHas(request.headers, "Upgrade", "websocket")) {
            handleWebSocketUpgrade(connection, std::move(request));
            return;
        }
        // Takes just this request out of the socket. It is recorded before the handler runs, so
        // the handler already finds it in requests().
        socket->read(parsed.consumed);
        requests_.append(std::make_shared<RecordedRequest>(request));
        const FakeResponse response = answer(request);
        if (response.stall) {
            connection->stalled = true;
            return;
        }
        if (response.drop) {
            // Set before abort(), which may emit disconnected at once and so free connection
            // through dropConnection.
            connection->stalled = true;
            socket->abort();
            return;
        }
        if (response.stallInBody) {
            const QByteArray bytes = serialise(response, false, false);
            // Holds back half the body, rounded up: of 9 bytes 5 stay and 4 go out. An empty body
            // leaves nothing to hold back, so the answer is then complete.
            socket->write(bytes.left(bytes.size() - (response.body.size() + 1) / 2));
            connection->stalled = true;
            return;
        }
        const bool closeAfter = headerHas(request.headers, "Connection", "close");
        if (response.delay.count() > 0) {
            // Stalled for the length of the delay, so that a later request on the same connection
            // is not answered first.
            connection->stalled = true;
            const QByteArray bytes = serialise(response, request.method == "HEAD", closeAfter);
            // The socket is the timer's context, so the callback is dropped if the socket goes
            // first. The connection is looked up again by socket, because its entry may have been
            // freed in the meantime.
            QTimer::singleShot(response.delay, socket, [this, socket, bytes, closeAfter] {
                socket->write(bytes);
                if (closeAfter) {
                    socket->disconnectFromHost();
                    return;
                }
                for (const auto& candidate : connections_) {
                    if (candidate->socket == socket) {
                        candidate->stalled = false;
                        onReadyRead(candidate.get());
                        // The walk must stop here: onReadyRead may have removed the entry and so
                        // changed connections_.
                        return;
                    }
                }
            });
            return;
        }
        socket->write(serialise(response, request.method == "HEAD", closeAfter));
        if (closeAfter) {
            socket->disconnectFromHost();
            return;
        }
    }
}

FakeResponse FakeBackend::answer(const RecordedRequest& request)
{
    if (const HttpRoute* route = findRoute(request.method, request.path)) {
        return route->handler(request);
    }
    return FakeResponse::json(404, QByteArray(R"({"detail":"Not Found"})"));
}

// Decides in a fixed order: the gate's stall, the refusals, the health route's own stall, then
// acceptance. The first three read the peeked bytes out of the socket and leave the connection
// stalled; acceptance must leave them there for QWebSocketServer, which does the handshake. The
// request is recorded in every case.
void FakeBackend::handleWebSocketUpgrade(Connection* connection, RecordedRequest request)
{
    QTcpSocket* socket = connection->socket;
    request.webSocket = true;
    const WebSocketRoute* route = findWebSocketRoute(request.path);
    const bool isHealth = request.path == QLatin1String("/health/ws");
    const UpgradeDecision decision = route && route->gate ? route->gate(request) : UpgradeDecision::accept;
    if (decision == UpgradeDecision::stall) {
        socket->read(socket->bytesAvailable());
        requests_.append(std::make_shared<RecordedRequest>(std::move(request)));
        connection->stalled = true;
        return;
    }
    if (!route || decision == UpgradeDecision::refuse || (isHealth && healthWs_ == HealthWebSocketBehaviour::refuse)) {
        socket->read(socket->bytesAvailable());
        requests_.append(std::make_shared<RecordedRequest>(std::move(request)));
        // 404 for a path without a route, 503 when the gate refuses, 403 when the health route is
        // set to refuse.
        const int status = !route ? 404 : decision == UpgradeDecision::refuse ? 503 : 403;
        socket->write(serialise(FakeResponse::text(status, httpReasonPhrase(status)), false, true));
        socket->disconnectFromHost();
        connection->stalled = true;
        return;
    }
    if (isHealth && healthWs_ == HealthWebSocketBehaviour::stall) {
        socket->read(socket->bytesAvailable());
        requests_.append(std::make_shared<RecordedRequest>(std::move(request)));
        connection->stalled = true;
        return;
    }
    auto record = std::make_shared<RecordedRequest>(std::move(request));
    requests_.append(record);
    connection->handedOver = true;
    socket->disconnect(this);
    // Stored before the handover, since onWebSocketUpgraded gets only a QWebSocket and finds
    // record and handler by the client's port.
    pendingUpgrades_.insert(socket->peerPort(), {record, route->handler});
    webSocketServer_->handleConnection(socket);
    // Comes last, because it frees connection; handedOver keeps it from deleting the socket.
    dropConnection(connection);
}

void FakeBackend::onWebSocketUpgraded()
{
    while (webSocketServer_->hasPendingConnections()) {
        QWebSocket* socket = webSocketServer_->nextPendingConnection();
        socket->setParent(this);
        auto [record, handler] = pendingUpgrades_.take(socket->peerPort());
        // Without a stored upgrade the socket gets a blank record, which is not in requests_.
        if (!record) {
            record = std::make_shared<RecordedRequest>();
            record->webSocket = true;
        }
        webSockets_.append(socket);
        // The lambdas share ownership of record, so frames land in the entry that requests()
        // copies from, long after this function has returned. They are connected before the
        // handler runs, so that frames arriving during it are recorded too.
        connect(socket, &QWebSocket::textMessageReceived, this, [record](const QString& text) {
            record->frames.append(WebSocketFrame{false, text.toUtf8()});
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [record](const QByteArray& data) {
            record->frames.append(WebSocketFrame{true, data});
        });
        connect(socket, &QWebSocket::disconnected, this, [this, record, socket] {
            record->clientCloseCode = int(socket->closeCode());
            record->clientCloseReason = socket->closeReason();
            webSockets_.removeAll(socket);
            socket->deleteLater();
        });
        if (handler) {
            handler(socket, *record);
        }
    }
}

// Gives null on failure, with the reason copied to error before the server is deleted. On success
// the server is a child of parent, which deletes it unless the caller does so earlier.
QTcpServer* listenOnLoopback(QObject* parent, quint16 port, const std::optional<TlsIdentity>& tls,
                             QString& error, const QHostAddress& address)
{
    QTcpServer* server = nullptr;
    if (tls) {
        auto* sslServer = new QSslServer(parent);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(tls->certificate);
        configuration.setPrivateKey(tls->key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        sslServer->setSslConfiguration(configuration);
        server = sslServer;
    } else {
        server = new QTcpServer(parent);
    }
    if (!server->listen(address, port)) {
        error = server->errorString();
        delete server;
        return nullptr;
    }
    return server;
}

// Port 0 lets the system pick a free port, which is then closed again, so nothing listens there.
// The port is not reserved after that. Gives 0 if listening failed.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Looks for count neighbouring ports, holding them all open at once to prove that they are free,
// and closes them on return. After 200 failed attempts it takes whatever ports the system offers.
// An empty list for a positive count means that even this failed.
QList<quint16> closedPorts(int count)
{
    // Below the kernel's ephemeral range: a port handed out for another test's listener or for any
    // outgoing connection cannot land on one of these between their closing and the child's bind.
    quint16 lowest = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        // The file holds two numbers parted by white space, the lower first: "32768 60999" gives
        // 32768. Text that is not a number gives 0, which skips the loop below.
        lowest = quint16(QString::fromLatin1(range.readAll()).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                     Qt::SkipEmptyParts)
                             .value(0)
                             .toUInt());
    }
    for (int attempt = 0; attempt < 200 && lowest > 12000; ++attempt) {
        std::vector<std::unique_ptr<QTcpServer>> servers;
        QList<quint16> ports;
        // The bound keeps the last port below lowest: with 32768 and count 3, first is at most
        // 10000 + 22764 = 32764, and the ports end at 32766.
        const quint32 first = 10000 + QRandomGenerator::global()->bounded(quint32(lowest - 10000 - count));
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, quint16(first + i))) {
                // One taken port spoils the whole run; the servers held so far close at the end of
                // the attempt, and the next one draws a new start.
                break;
            }
            ports.append(server->serverPort());
            servers.push_back(std::move(server));
        }
        if (ports.size() == count) {
            return ports;
        }
    }
    // All held at once, so at least they differ from one another.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            return {};
        }
        ports.append(server->serverPort());
        servers.push_back(std::move(server));
    }
    return ports;
}

}  // namespace nuvra::fakes
