/*
 * Drives one browser tab over the DevTools protocol. An HTTP request fetches the tab list, the
 * first page tab whose address fits gets a WebSocket, and scripts travel over it as
 * Runtime.evaluate requests. evaluate() parks its coroutine under a request id in pending_; the
 * reply, the timeout or a closing socket settles that entry through complete(), which wakes the
 * coroutine on a later event loop turn. connectToTab() must succeed before fields can be read or
 * elements clicked. A generation counter lets a newer connect or disconnect overrule one still
 * waiting. The request counter and the shared client slot are process-wide and unlocked.
 */
#include "cdp/cdp_client.h"

#include "cdp/cdp_scripts.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/network_support.h"
#include "platform/ordered_json.h"
#include "platform/pending_work.h"
#include "platform/websocket_connector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace nuvra {

namespace {

// Holds the id that the next request will get. All clients in the process draw from it, so two
// clients do not number their requests separately.
int g_nextRequestId = 1;
constexpr int kMaxRequestId = 1000000;

// Returns a reference to a static local, so the slot is built on first use and callers can replace
// or reset its content in place.
std::shared_ptr<CdpClient>& sharedSlot()
{
    static std::shared_ptr<CdpClient> slot;
    return slot;
}

// Hands out the current value and steps the counter. After 1000000 comes 1, so from a start inside
// that range the ids stay within 1 to 1000000 and 0 is not used.
int takeRequestId()
{
    const int id = g_nextRequestId;
    g_nextRequestId = id + 1 > kMaxRequestId ? 1 : id + 1;
    return id;
}

// Builds scheme, host and port without path or query. The port appears only if the address spells
// it out: host localhost with port 8085 ends in ":8085", while an address without a port gets no
// suffix.
QString originOf(const QUrl& url)
{
    QString origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    if (url.port() != -1) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return origin;
}

// Log form of a tab address: its origin and the length of the rest, never the patient's path.
QString logAddress(const QString& url)
{
    const QUrl parsed(url);
    // An address without a host has no origin to show, so only its size is logged: about:blank
    // becomes "(11 characters)".
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        return QStringLiteral("(%1 characters)").arg(url.size());
    }
    return originOf(parsed) + QStringLiteral(" (%1 characters)").arg(url.size());
}

// Names a JSON value for the log by the position of its alternative in the storage variant. The
// cases depend on the order of those alternatives, so reordering them in the JSON type means
// changing this switch too.
QString typeName(const json::Value& value)
{
    switch (value.storage().index()) {
    case 0:
        return QStringLiteral("null");
    case 1:
        return QStringLiteral("bool");
    case 2:
    case 3:
        return QStringLiteral("number");
    case 4:
        return QStringLiteral("String");
    case 5:
        return QStringLiteral("List");
    default:
        return QStringLiteral("Map");
    }
}

// Walks nested objects key by key and returns the value under the last key, or null as soon as a
// key is missing. The pointer refers into the given object and is valid no longer than that
// object.
const json::Value* path(const json::Object& object, std::initializer_list<const char*> keys)
{
    const json::Object* current = &object;
    const json::Value* value = nullptr;
    for (const char* key : keys) {
        if (current == nullptr) {
            return nullptr;
        }
        value = current->find(QLatin1String(key));
        if (value == nullptr) {
            return nullptr;
        }
        // Becomes null when the value is not an object. That is fine after the last key; if
        // another key follows, the next round returns null.
        current = json::asObject(*value);
    }
    return value;
}

}  // namespace

// One request waiting for its reply. The coroutine in evaluate() owns the wait, so this side holds
// a QPointer that turns null if the coroutine goes first. An outcome, once set, is final.
struct CdpClient::Pending {
    QPointer<PendingWork::Wait> wait;
    std::optional<CdpResult> outcome;
};

// Compares scheme, host, port and path in turn, and each part the configured address leaves out is
// not checked. An empty or unparsable address matches nothing, so a blank setting cannot pick an
// arbitrary tab.
bool cdpAddressMatches(const QString& address, const QString& tabUrl)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const bool hasScheme = trimmed.contains(QStringLiteral("://"));
    // The added scheme only makes "localhost:8085/app" split into host, port and path. It is not
    // held against the tab: without a scheme in the address, an https tab matches as well.
    const QUrl wanted = QUrl::fromUserInput(hasScheme ? trimmed : QStringLiteral("http://") + trimmed);
    const QUrl tab(tabUrl);
    if (!wanted.isValid() || wanted.host().isEmpty() || !tab.isValid()) {
        return false;
    }
    const QString scheme = tab.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    if (hasScheme && wanted.scheme().toLower() != scheme) {
        return false;
    }
    if (tab.host().compare(wanted.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    // The tab's missing port is filled with its scheme's default, because browsers drop it. A
    // configured port 443 therefore matches an https tab that shows no port.
    if (wanted.port() != -1 && tab.port(scheme == QLatin1String("https") ? 443 : 80) != wanted.port()) {
        return false;
    }
    QString prefix = wanted.path();
    if (prefix.isEmpty() || prefix == QLatin1String("/")) {
        return true;
    }
    const QString tabPath = tab.path();
    // The path comparison is case-sensitive, unlike the host comparison above.
    if (!tabPath.startsWith(prefix)) {
        return false;
    }
    // "/app" covers "/app" and "/app/...", not "/application".
    return prefix.endsWith(QLatin1Char('/')) || tabPath.size() == prefix.size() || tabPath.at(prefix.size()) == QLatin1Char('/') ||
           tabPath.at(prefix.size()) == QLatin1Char('?') || tabPath.at(prefix.size()) == QLatin1Char('#');
}

// The constructor is private, so clients are made here and always start out owned by a shared_ptr.
// The coroutines call shared_from_this(), which would throw on an object without such an owner.
std::shared_ptr<CdpClient> CdpClient::create(CdpClientOptions options)
{
    return std::shared_ptr<CdpClient>(new CdpClient(options));
}

CdpClient::CdpClient(CdpClientOptions options)
    : options_(options), http_(new HttpClient(this)), connector_(std::make_unique<WebSocketConnector>())
{
}

CdpClient::~CdpClient()
{
    failAll(QStringLiteral("Connection closed"));
    if (socket_) {
        socket_->abort();
    }
}

void CdpClient::setNextRequestId(int id)
{
    g_nextRequestId = id;
}

int CdpClient::nextRequestId()
{
    return g_nextRequestId;
}

// Both parts are needed: the socket carries the requests, and the tab address is set only after
// the socket has opened.
bool CdpClient::isConnected() const
{
    return socket_ != nullptr && tabAddress_.has_value();
}

// Takes the address by value because the coroutine still reads it after its suspensions, when a
// caller's reference could be gone. Failures found along the way go through the fail lambda, which
// logs, clears the state and gives false.
QCoro::Task<bool> CdpClient::connectToTab(QString address)
{
    // Keeps the client alive until the coroutine ends, even if its last outside owner lets go
    // during an await.
    const std::shared_ptr<CdpClient> self = shared_from_this();
    const QString port = QString::number(options_.port);
    log(QStringLiteral("[CDP] Starting connection to: ") + address + QStringLiteral(" on port ") + port);
    disconnect();
    // disconnect() has already outdated any earlier attempt. This number marks the current one;
    // after each await a different generation_ means a later call has taken over.
    const quint64 generation = ++generation_;
    // Call this only after the generation check. It clears the connection, which by then might
    // belong to a newer attempt.
    const auto fail = [this](const QString& error) {
        log(QStringLiteral("[CDP] Failed to connect to tab: ") + error);
        log(QStringLiteral("[CDP] Make sure Edge is running with: ") + QLatin1String(edgeRemoteDebuggingCommand));
        clearConnection();
        return false;
    };
    const QUrl listUrl(QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/json/list"));
    log(QStringLiteral("[CDP] Fetching tab list from ") + listUrl.toString());
    HttpRequest request;
    request.url = listUrl;
    request.timeout = options_.tabListTimeout;
    HttpResult answer = co_await http_->send(request);
    // A superseded attempt leaves quietly without calling fail(), since the members now belong to
    // the later call.
    if (generation != generation_) {
        co_return false;
    }
    if (!answer) {
        co_return fail(toString(answer.error()));
    }
    if (answer->status != 200) {
        log(QStringLiteral("[CDP] Failed to get tab list. Status code: ") + QString::number(answer->status));
        co_return fail(QStringLiteral("CDP endpoint not available on port ") + port);
    }
    const auto list = json::parse(answer->body);
    // Points into list, as does chosen further down. list therefore has to stay in scope until the
    // last field of the chosen entry has been read.
    const json::Array* entries = list ? json::asArray(*list) : nullptr;
    if (entries == nullptr) {
        co_return fail(QStringLiteral("Tab list is not a JSON list"));
    }
    log(QStringLiteral("[CDP] Found ") + QString::number(entries->size()) + QStringLiteral(" total tabs/windows"));
    log(QStringLiteral("[CDP] Available page tabs:"));
    // A missing key and a value that is not a string both read as empty text, so an entry with a
    // malformed type is simply not a page.
    const auto text = [](const json::Object& entry, const char* key) {
        const json::Value* value = entry.find(QLatin1String(key));
        const QString* string = value ? json::asString(*value) : nullptr;
        return string ? *string : QString();
    };
    const json::Object* chosen = nullptr;
    for (const json::Value& value : *entries) {
        const json::Object* entry = json::asObject(value);
        if (entry == nullptr || text(*entry, "type") != QLatin1String("page")) {
            continue;
        }
        log(QStringLiteral("[CDP]   - ") + logAddress(text(*entry, "url")));
        // The first match wins, but the loop runs on so that the log shows all page tabs, which
        // helps when the wrong one was picked.
        if (chosen == nullptr && cdpAddressMatches(address, text(*entry, "url"))) {
            chosen = entry;
        }
    }
    if (chosen == nullptr) {
        log(QStringLiteral("[CDP] ERROR: No tab found containing URL: ") + address);
        log(QStringLiteral("[CDP] Make sure the browser has a tab open with this URL"));
        co_return fail(QStringLiteral("No tab found with URL containing: ") + address);
    }
    const QString tabUrl = text(*chosen, "url");
    log(QStringLiteral("[CDP] Found matching tab:"));
    log(QStringLiteral("[CDP]   Title: (%1 characters)").arg(text(*chosen, "title").size()));
    log(QStringLiteral("[CDP]   Actual URL: ") + logAddress(tabUrl));
    log(QStringLiteral("[CDP]   Tab ID: ") + text(*chosen, "id"));
    const QString debugger = text(*chosen, "webSocketDebuggerUrl");
    if (debugger.isEmpty()) {
        log(QStringLiteral("[CDP] ERROR: No WebSocket URL available for tab"));
        co_return fail(QStringLiteral("No WebSocket URL available for tab"));
    }
    // Only the browser's own socket on this port: a page could list any address here.
    const QUrl socketUrl(debugger);
    // An address without an explicit port yields -1 here and is refused, and so is one that
    // carries a user name or password.
    if (socketUrl.scheme() != QLatin1String("ws") || !HttpClient::isLoopbackHost(socketUrl.host()) ||
        socketUrl.port() != options_.port || !socketUrl.userInfo().isEmpty()) {
        log(QStringLiteral("[CDP] ERROR: WebSocket URL is not the local browser's"));
        co_return fail(QStringLiteral("WebSocket URL is not on the local debugging port"));
    }
    debuggerAddress_ = debugger;
    log(QStringLiteral("[CDP] WebSocket URL: ") + socketUrl.toString(QUrl::RemoveQuery));
    log(QStringLiteral("[CDP] Establishing WebSocket connection..."));
    WebSocketConnectRequest open;
    open.url = socketUrl;
    open.connectTimeout = options_.socketOpenTimeout;
    WebSocketConnectResult connection = co_await connector_->connect(open);
    // The socket may have opened after a newer call took over. It is aborted here because it never
    // reached socket_, so no other cleanup would find it.
    if (generation != generation_) {
        if (connection) {
            (*connection)->abort();
        }
        co_return false;
    }
    if (!connection) {
        co_return fail(QStringLiteral("WebSocket: ") + toString(connection.error()));
    }
    // From here to the return there is no further await, so other code on this thread sees the
    // socket, address and origin change together.
    socket_ = std::move(*connection);
    tabAddress_ = tabUrl;
    tabOrigin_ = originOf(QUrl(tabUrl));
    WebSocketConnection* socket = socket_.get();
    QObject::connect(socket, &WebSocketConnection::textMessageReceived, this, &CdpClient::handleMessage);
    QObject::connect(socket, &WebSocketConnection::closed, this,
                     [this, socket](int code, const QString& reason) {
                         // Guards against a late signal from a socket that has since been
                         // replaced, which would otherwise tear down the new connection.
                         if (socket_.get() == socket) {
                             onSocketClosed(code, reason);
                         }
                     });
    log(QStringLiteral("[CDP] ✓ Connected successfully to: ") + tabOrigin_);
    log(QStringLiteral("[CDP]   Actual tab URL: ") + logAddress(tabUrl));
    co_return true;
}

// Asks for the tab list and looks only at the status. It leaves the connection state and the
// generation alone, so it can run beside an open connection.
QCoro::Task<bool> CdpClient::isAvailable()
{
    const std::shared_ptr<CdpClient> self = shared_from_this();
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(options_.port));
    request.timeout = options_.tabListTimeout;
    HttpResult answer = co_await http_->send(request);
    if (!answer) {
        log(QStringLiteral("[CDP] Connection check failed: ") + toString(answer.error()));
        co_return false;
    }
    co_return answer->status == 200;
}

// Handles a close that came from the other side. Waiting requests are failed first, then the
// connection state is dropped, and the signal comes last so that its listeners already see a
// disconnected client and may connect again.
void CdpClient::onSocketClosed(int code, const QString& reason)
{
    log(QStringLiteral("[CDP] WebSocket stream closed (code %1)").arg(code));
    // The reason goes in last, so a percent sequence inside it is not taken for a placeholder.
    // Code 1006 without a reason reads "(code 1006)"; code 1001 with "gone" reads "(code 1001,
    // gone)".
    const QString error = QStringLiteral("WebSocket error: connection closed (code %1%2)")
                              .arg(code)
                              .arg(reason.isEmpty() ? QString() : QStringLiteral(", ") + reason);
    failAll(error);
    // A dead socket must not count as connected: the next reading reconnects.
    std::unique_ptr<WebSocketConnection> gone = std::move(socket_);
    if (gone) {
        // This runs inside the socket's own closed signal, so deleting it at once would destroy
        // the sender while it is still emitting.
        gone.release()->deleteLater();
    }
    tabAddress_.reset();
    debuggerAddress_.reset();
    tabOrigin_.clear();
    emit connectionLost();
}

// Drops the connection from this side without failing pending requests; disconnect() does that
// beforehand. It is harmless when nothing is connected.
void CdpClient::clearConnection()
{
    tabAddress_.reset();
    debuggerAddress_.reset();
    tabOrigin_.clear();
    if (socket_) {
        // Signals are cut before close(), so a deliberate close does not come back through
        // onSocketClosed() and emit connectionLost().
        socket_->disconnect(this);
        socket_->close();
        socket_.release()->deleteLater();
    }
}

void CdpClient::disconnect()
{
    // Makes a connectToTab() that is still waiting notice on resumption that it was superseded and
    // answer false.
    ++generation_;
    failAll(QStringLiteral("Connection closed"));
    clearConnection();
    log(QStringLiteral("[CDP] Disconnected"));
}

void CdpClient::failAll(const QString& reason)
{
    // Works on a copy of the keys because complete() removes entries from pending_ during the
    // loop.
    const QList<qint64> ids = pending_.keys();
    for (qint64 id : ids) {
        complete(id, std::unexpected(reason));
    }
}

// The single place where a request is settled. Taking the entry out of pending_ makes the first
// outcome win: a reply that arrives after the timeout finds no entry and changes nothing.
void CdpClient::complete(qint64 id, CdpResult outcome)
{
    const std::shared_ptr<Pending> pending = pending_.take(id);
    if (!pending || pending->outcome) {
        return;
    }
    pending->outcome = std::move(outcome);
    // Resumed on a later turn: the waiting coroutine may disconnect, which must not happen inside
    // the socket's own signal.
    if (PendingWork::Wait* wait = pending->wait.data()) {
        // The wait is also the context object, so Qt discards the queued call if the wait is
        // destroyed before its turn comes.
        QMetaObject::invokeMethod(
            wait, [wait] { wait->wake(true); }, Qt::QueuedConnection);
    }
}

// Matches a frame to its request by id and turns it into one outcome. The order of the checks
// matters: protocol error first, then a script exception, then the returned value.
void CdpClient::handleMessage(const QString& frame)
{
    const auto parsed = json::parse(frame.toUtf8());
    if (!parsed) {
        log(QStringLiteral("[CDP] Failed to parse message: ") + parsed.error().toString());
        return;
    }
    const json::Object* message = json::asObject(*parsed);
    if (message == nullptr) {
        log(QStringLiteral("[CDP] Failed to parse message: not an object"));
        return;
    }
    const json::Value* idValue = message->find(QStringLiteral("id"));
    const qint64* id = idValue ? std::get_if<qint64>(&idValue->storage()) : nullptr;
    // Protocol events carry no id, and late replies carry one that has already been settled. Both
    // are ignored.
    if (id == nullptr || !pending_.contains(*id)) {
        return;
    }
    if (const json::Value* error = message->find(QStringLiteral("error")); error && !error->isNull()) {
        const json::Value* text = json::asObject(*error) ? json::asObject(*error)->find(QStringLiteral("message")) : nullptr;
        const QString reason = text ? json::textOf(*text) : json::textOf(*error);
        log(QStringLiteral("[CDP] ERROR from Chrome: ") + reason);
        complete(*id, std::unexpected(QStringLiteral("CDP Error: ") + reason));
        return;
    }
    const json::Value* result = message->find(QStringLiteral("result"));
    const json::Object* resultObject = result ? json::asObject(*result) : nullptr;
    if (resultObject != nullptr) {
        // Checked before the value, because a reply for a script that threw can also contain a
        // result, which would otherwise pass for success.
        if (const json::Value* details = resultObject->find(QStringLiteral("exceptionDetails"))) {
            QString description;
            if (const json::Object* detailObject = json::asObject(*details)) {
                if (const json::Value* text = path(*detailObject, {"exception", "description"})) {
                    description = json::textOf(*text);
                } else if (const json::Value* plain = detailObject->find(QStringLiteral("text"))) {
                    description = json::textOf(*plain);
                }
            }
            // Keeps the first line only: "TypeError: x\n    at f" becomes "TypeError: x", without
            // the stack trace.
            description = description.section(QLatin1Char('\n'), 0, 0);
            log(QStringLiteral("[CDP] Script error: ") + description);
            complete(*id, std::unexpected(QStringLiteral("Script error: ") + description));
            return;
        }
        if (const json::Value* value = path(*resultObject, {"result", "value"}); value && !value->isNull()) {
            complete(*id, *value);
            return;
        }
        // A script that returns undefined has a type but no value in its reply. It succeeds with a
        // JSON null instead of handing out the reply's wrapper object.
        if (const json::Value* type = path(*resultObject, {"result", "type"});
            type && json::textOf(*type) == QLatin1String("undefined")) {
            complete(*id, json::Value(nullptr));
            return;
        }
    }
    complete(*id, result ? *result : json::Value(nullptr));
}

// Registers the request, sends it and sleeps until complete() has stored an outcome. Replies are
// matched by id, so several evaluations may be under way at once and finish in any order.
QCoro::Task<CdpResult> CdpClient::evaluate(QString script)
{
    const std::shared_ptr<CdpClient> self = shared_from_this();
    if (!socket_) {
        log(QStringLiteral("[CDP] ERROR: Not connected to any tab"));
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Call connectToTab() first."));
    }
    const int id = takeRequestId();
    auto wait = std::make_unique<PendingWork::Wait>();
    auto pending = std::make_shared<Pending>();
    pending->wait = wait.get();
    // Registered before sending, so that the reply, a failed send and the timer can all find the
    // entry.
    pending_.insert(id, pending);
    QElapsedTimer stopwatch;
    stopwatch.start();
    const qint64 limit = options_.evaluationTimeout.count();
    // 4000 ms reads as "4 seconds", while 1500 ms stays "1500 milliseconds" because it is not a
    // whole number of seconds.
    const QString seconds = limit % 1000 == 0 ? QString::number(limit / 1000) + QStringLiteral(" seconds")
                                              : QString::number(limit) + QStringLiteral(" milliseconds");
    log(QStringLiteral("[CDP] Evaluating JavaScript (timeout: %1, request ID: %2)").arg(network::durationText(options_.evaluationTimeout)).arg(id));
    log(QStringLiteral("[CDP] Expression length: %1 characters").arg(script.size()));
    QPointer<CdpClient> alive(this);
    // The timer is bound to the wait, so it dies with this coroutine's frame and cannot hit a
    // later request that reuses the id.
    QTimer::singleShot(options_.evaluationTimeout, wait.get(), [alive, id, seconds, stopwatch] {
        if (!alive || !alive->pending_.contains(id)) {
            return;
        }
        log(QStringLiteral("[CDP] ERROR: Evaluation timeout after %1 (request ID: %2)").arg(seconds).arg(id));
        log(QStringLiteral("[CDP] Elapsed time: %1ms").arg(stopwatch.elapsed()));
        alive->complete(id, std::unexpected(QStringLiteral("Evaluation timeout after %1").arg(seconds)));
    });
    // returnByValue asks the browser for the result as plain JSON; without it, objects come back
    // as remote handles that have no value to read.
    json::Object params{{QStringLiteral("expression"), script}, {QStringLiteral("returnByValue"), true}};
    json::Object request{{QStringLiteral("id"), id},
                         {QStringLiteral("method"), "Runtime.evaluate"},
                         {QStringLiteral("params"), std::move(params)}};
    log(QStringLiteral("[CDP] Sending Runtime.evaluate request..."));
    const QByteArray frame = json::write(json::Value(std::move(request))).value_or(QByteArray());
    // complete() only queues the wake-up, so a failed send can be settled here although the
    // coroutine has not begun to wait yet.
    if (!socket_->sendText(QString::fromUtf8(frame))) {
        complete(id, std::unexpected(QStringLiteral("WebSocket error: the frame could not be sent")));
    }
    const bool woken = co_await wait->ended();
    // Usually complete() has already taken the entry out. This covers a wait that ended in another
    // way and would leave its entry behind.
    pending_.remove(id);
    if (!woken || !pending->outcome) {
        co_return std::unexpected(QStringLiteral("Connection closed"));
    }
    CdpResult outcome = std::move(*pending->outcome);
    if (outcome) {
        log(QStringLiteral("[CDP] Evaluation completed in %1ms").arg(stopwatch.elapsed()));
        // The log gets the shape of the result, such as a count or a type name, and not the values
        // read from the page.
        if (const json::Array* list = json::asArray(*outcome)) {
            log(QStringLiteral("[CDP] Result: List with %1 items").arg(list->size()));
        } else if (const json::Object* map = json::asObject(*outcome)) {
            QStringList keys;
            for (const auto& field : map->fields()) {
                keys.append(field.first);
            }
            log(QStringLiteral("[CDP] Result: Map with %1 keys").arg(keys.size()));
        } else {
            log(QStringLiteral("[CDP] Result type: ") + typeName(*outcome));
        }
    }
    co_return outcome;
}

// Runs the field-reading script through evaluate() and turns its object into a map of texts. An
// answer that is not an object is an error, not an empty map.
QCoro::Task<std::expected<CdpFieldValues, QString>> CdpClient::getFields(json::Object selectors)
{
    const std::shared_ptr<CdpClient> self = shared_from_this();
    if (!isConnected()) {
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Connect first."));
    }
    // The origin recorded at connection time travels with the selectors, so the script has
    // something to compare the current page with.
    const QString script = buildCdpScript(
        CdpScript::readFields, json::Object{{QStringLiteral("expectedOrigin"), tabOrigin_}, {QStringLiteral("selectors"), selectors}});
    CdpResult answer = co_await evaluate(script);
    if (!answer) {
        log(QStringLiteral("[CDP] Failed to get fields: ") + answer.error());
        co_return std::unexpected(answer.error());
    }
    const json::Object* map = json::asObject(*answer);
    if (map == nullptr) {
        log(QStringLiteral("[CDP] Failed to get fields: Unexpected result type from evaluation"));
        co_return std::unexpected(QStringLiteral("Unexpected result type from evaluation"));
    }
    CdpFieldValues values;
    for (const auto& [name, value] : map->fields()) {
        // A JSON null stays distinct from empty text: it becomes nullopt, whereas an empty string
        // is kept as a value.
        values.insert(name, value.isNull() ? std::nullopt : std::optional<QString>(json::textOf(value)));
    }
    co_return values;
}

// A script failure is logged and reported as false, so a caller cannot tell it from an element
// that was not clicked.
QCoro::Task<std::expected<bool, QString>> CdpClient::clickElement(QString target)
{
    const std::shared_ptr<CdpClient> self = shared_from_this();
    if (!isConnected()) {
        co_return std::unexpected(QStringLiteral("Not connected to any tab. Connect first."));
    }
    // "text:Notes" is split into the label "Notes" by skipping the five characters of the prefix.
    // Exactly one of label and selector is set; the other is null.
    const bool byLabel = target.startsWith(QLatin1String("text:"));
    json::Object inputs{{QStringLiteral("expectedOrigin"), tabOrigin_},
                        {QStringLiteral("label"), byLabel ? json::Value(target.mid(5)) : json::Value(nullptr)},
                        {QStringLiteral("selector"), byLabel ? json::Value(nullptr) : json::Value(target)}};
    CdpResult answer = co_await evaluate(buildCdpScript(CdpScript::click, inputs));
    if (!answer) {
        log(QStringLiteral("[CDP] Failed to click button: ") + answer.error());
        co_return false;
    }
    // Only a JSON true counts as a click; a value of another type gives false.
    const bool* clicked = std::get_if<bool>(&answer->storage());
    co_return clicked != nullptr && *clicked;
}

static CdpClientOptions& defaultOptionsSlot()
{
    static CdpClientOptions options;
    return options;
}

// Returns a copy, so later changes to the defaults do not reach options that were already taken.
CdpClientOptions defaultCdpClientOptions()
{
    return defaultOptionsSlot();
}

void setDefaultCdpClientOptions(CdpClientOptions options)
{
    defaultOptionsSlot() = options;
}

void setSharedCdpClient(std::shared_ptr<CdpClient> client)
{
    // The shutdown hook is registered once, on the first call made while an application object
    // exists. An earlier call leaves the flag false so that a later one can still register it. The
    // hook empties whatever client the slot holds then.
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance() != nullptr) {
        hooked = true;
        // At shut-down the slot lets go of its client while the application still runs.
        PendingWork::onCancel(QCoreApplication::instance(), [] { sharedSlot().reset(); });
    }
    sharedSlot() = std::move(client);
}

std::shared_ptr<CdpClient> sharedCdpClient()
{
    return sharedSlot();
}

}  // namespace nuvra
