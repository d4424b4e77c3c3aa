/*
 * Sends HTTP requests as coroutines and turns the outcome into a response or a classified error.
 * The sending methods pass a request to runObserved, which calls run for the redirect loop, which
 * awaits exchange once per hop. A client's state sits in a shared Core that running requests hold
 * too, so they can outlast the client object. Cancelling aborts the replies listed in the Core,
 * which resumes the coroutines waiting for them. Proxy and certificate settings live in the same
 * Core and must be changed through the setters, which also drop kept-alive connections.
 */
#include "platform/http_client.h"
#include "platform/network_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QTimer>


#include <coroutine>
#include <memory>
#include <utility>

namespace nuvra {

namespace {

using network::durationText;
using network::isTrustError;

// Not owned: setInstance stores the bare pointer, and the client's destructor clears it if it is
// still the current one.
HttpClient* g_instance = nullptr;

HttpClient::RequestObserver& requestObserver()
{
    static HttpClient::RequestObserver observer;
    return observer;
}

// Counts redirects followed, not requests sent: the first request plus ten more may go out.
constexpr int kMaxRedirects = 10;

HttpError timeoutError(std::chrono::milliseconds limit)
{
    return HttpError{HttpErrorKind::timeout, QStringLiteral("timeout after %1").arg(durationText(limit))};
}

// Loopback addresses never go through the proxy: the local backend and the test peers live there.
class LoopbackBypassingProxyFactory : public QNetworkProxyFactory {
public:
    // Shared with the client, which may outlive the manager that owns this factory.
    std::shared_ptr<QNetworkProxy> setting = std::make_shared<QNetworkProxy>(QNetworkProxy::DefaultProxy);

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName().isEmpty() ? query.url().host() : query.peerHostName();
        if (HttpClient::isLoopbackHost(host)) {
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        }
        // DefaultProxy stands for no choice made through setProxy, so Qt's application-wide lookup
        // decides below. An explicit NoProxy is returned here as it is.
        if (setting->type() != QNetworkProxy::DefaultProxy) {
            return {*setting};
        }
        return QNetworkProxyFactory::proxyForQuery(query);
    }
};

// Deleted on the event loop, never inside one of its own signals; nothing when it is gone already.
template <typename T> class LaterDeleted {
public:
    explicit LaterDeleted(T* object) : object_(object) {}
    ~LaterDeleted()
    {
        if (object_) {
            object_->deleteLater();
        }
    }
    LaterDeleted(const LaterDeleted&) = delete;
    LaterDeleted& operator=(const LaterDeleted&) = delete;

    T* get() const { return object_.data(); }
    T* operator->() const { return object_.data(); }
    explicit operator bool() const { return !object_.isNull(); }

private:
    // Becomes null by itself when the object is deleted elsewhere, as deleteLiveManagers does with
    // managers.
    QPointer<T> object_;
};

// Resumes its coroutine once, when the reply ends. A reply aborted while its answer is already on
// its way emits finished a second time; a second resume would run a coroutine that has ended.
struct ReplyEnd {
    QNetworkReply* reply;

    // A reply that has already finished would not be sure to emit the signal again, so the
    // coroutine goes on without suspending.
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        // Kept by the connection rather than by this awaiter, which is part of the coroutine frame
        // and may be gone when a second signal arrives.
        const auto resumed = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::finished, reply, [waiting, resumed] {
            if (!std::exchange(*resumed, true)) {
                waiting.resume();
            }
        }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

// Managers still alive when the application ends are deleted by its clean-up, while it is still
// whole: a request still open when the event loop has stopped for good (the end of the process)
// would otherwise keep its manager, and the network thread that the manager runs, going while the
// process exits.
struct LiveManagers {
    QList<QPointer<QNetworkAccessManager>> managers;
    bool cleanUpRegistered = false;
};

LiveManagers& liveManagers()
{
    static LiveManagers live;
    return live;
}

void cancelEveryCore();

void deleteLiveManagers()
{
    // Requests still open end, cancelled, while the application is still whole: deleting their
    // replies would leave whoever awaits them suspended for good.
    cancelEveryCore();
    LiveManagers& live = liveManagers();
    live.cleanUpRegistered = false;  // the application's clean-up list is spent
    // The list is emptied first, so a manager created while these are being deleted is registered
    // in a fresh one.
    const QList<QPointer<QNetworkAccessManager>> managers = std::exchange(live.managers, {});
    for (const QPointer<QNetworkAccessManager>& manager : managers) {
        delete manager.data();
    }
}

QNetworkAccessManager* newManager()
{
    auto* manager = new QNetworkAccessManager;
    QCoreApplication* app = QCoreApplication::instance();
    // The clean-up deletes managers on the application's thread, and a QObject belongs to the
    // thread that made it. Managers made on another thread, or with no application, are therefore
    // not listed.
    if (app == nullptr || app->thread() != QThread::currentThread()) {
        return manager;
    }
    LiveManagers& live = liveManagers();
    // Drops the entries whose manager has been deleted, so the list does not grow with each client
    // made.
    live.managers.removeAll(QPointer<QNetworkAccessManager>());
    live.managers.append(manager);
    if (!live.cleanUpRegistered) {
        qAddPostRoutine(&deleteLiveManagers);
        live.cleanUpRegistered = true;
    }
    return manager;
}

// Every client core of the process that is still alive, for the cancel at shut-down.
QList<std::weak_ptr<HttpClient::Core>>& liveCores()
{
    // Weak, so being listed does not keep a core alive. A core outlives its client while a request
    // holds it, and can still be cancelled from here.
    static QList<std::weak_ptr<HttpClient::Core>> cores;
    return cores;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // A missing port counts as the scheme's default, so https without a port equals https with
    // port 443, while http and https on one host are different origins.
    const int defaultPortA = a.scheme() == QLatin1String("https") ? 443 : 80;
    const int defaultPortB = b.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPortA) == b.port(defaultPortB);
}

bool isRedirectStatus(int status)
{
    // Other 3xx statuses, such as 304, go back to the caller as plain answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void removeHeader(HttpHeaders& headers, QByteArrayView name)
{
    headers.removeIf(
        [name](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

bool hasHeader(const HttpHeaders& headers, QByteArrayView name)
{
    return std::any_of(headers.begin(), headers.end(), [name](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// A request whose `jsonHeader` says "application/json" unless the caller set that header already.
HttpRequest jsonRequest(QByteArray method, QUrl url, HttpHeaders headers, const char* jsonHeader,
                        QByteArray body, std::chrono::milliseconds timeout)
{
    if (!hasHeader(headers, jsonHeader)) {
        headers.append(std::pair<QByteArray, QByteArray>(jsonHeader, "application/json"));
    }
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = timeout;
    return request;
}

// Header parameters are quoted; a quote or line break in a name must not end the header early.
QByteArray quotedParameter(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size() + 2);
    out.append('"');
    // The name a"b comes out as "a%22b", outer quotes included. Percent signs already in the value
    // pass unchanged.
    for (const char c : value) {
        switch (c) {
        case '"':
            out.append("%22");
            break;
        case '\r':
            out.append("%0D");
            break;
        case '\n':
            out.append("%0A");
            break;
        default:
            out.append(c);
        }
    }
    out.append('"');
    return out;
}

QHttpMultiPart* buildMultipart(const MultipartBody& body)
{
    // The caller owns the result until it gives it a parent; exchange makes the reply its parent.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const MultipartPart& part : body.parts) {
        QHttpPart httpPart;
        QByteArray disposition = "form-data; name=" + quotedParameter(part.name);
        if (part.fileName) {
            disposition += "; filename=" + quotedParameter(part.fileName->toUtf8());
        }
        httpPart.setRawHeader("Content-Disposition", disposition);
        if (!part.contentType.isEmpty()) {
            // A file without a type gets the generic binary type; a plain field gets no
            // Content-Type at all.
            httpPart.setRawHeader("Content-Type", part.contentType);
        } else if (part.fileName) {
            httpPart.setRawHeader("Content-Type", "application/octet-stream");
        }
        httpPart.setBody(part.data);
        multipart->append(httpPart);
    }
    return multipart;
}

bool isAnswerError(QNetworkReply::NetworkError error)
{
    // Qt reports 4xx/5xx statuses as errors; they are answers all the same.
    const int code = int(error);
    // Qt's codes for 4xx answers lie in 201 to 299 and those for 5xx in 401 to 499; a 404, for
    // example, is ContentNotFoundError with code 203. A status of 400 arrives as
    // ProtocolInvalidOperationError, outside both ranges. ContentReSendError means that the
    // request body could not be sent a second time, so it counts as a failure.
    return error == QNetworkReply::NoError ||
           (code >= 201 && code <= 299 && error != QNetworkReply::ContentReSendError) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

// Classifies by Qt's code alone. exchange handles its own timeouts and refused proxies before it
// gets here, because the code does not tell those apart.
HttpErrorKind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return HttpErrorKind::network;
    case QNetworkReply::TimeoutError:
        return HttpErrorKind::timeout;
    case QNetworkReply::OperationCanceledError:
        return HttpErrorKind::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpErrorKind::tls;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return HttpErrorKind::proxy;
    default:
        return HttpErrorKind::other;
    }
}

// The errors that only say "no authority vouches for this certificate" (or that it names another
// host); expiry and revocation still fail, pinned or not.
struct Hop {
    // The fields of one request in a redirect chain. run rewrites them between hops and leaves its
    // copy of the original request as it was.
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::optional<MultipartBody> multipart;
    std::function<bool(const QByteArray&)> bodySink;
    // When set, the time allowed for the body, counted from the arrival of the response head.
    std::optional<std::chrono::milliseconds> bodyTimeout;
};

}  // namespace

struct HttpClient::Core {
    // Null once the application has ended.
    LaterDeleted<QNetworkAccessManager> manager{newManager()};
    std::shared_ptr<QNetworkProxy> proxy;
    QHash<QString, QSslCertificate> trusted;
    // Replies that exchange is waiting for; an entry goes as soon as its wait ends.
    QSet<QNetworkReply*> inFlight;
    // Replies aborted by cancelCore, marked until exchange has read the mark.
    QSet<QNetworkReply*> cancelled;
    bool reportsRequests = true;

    Core()
    {
        auto* proxyFactory = new LoopbackBypassingProxyFactory;  // owned by the manager
        // Sharing the setting lets setProxy change what the factory answers, and keeps the value
        // readable after the manager and its factory are gone.
        proxy = proxyFactory->setting;
        manager->setProxyFactory(proxyFactory);
        // Redirects are handled by hand so that credentials never follow one to another origin.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
};

namespace {

QCoro::Task<HttpResult> exchange(std::shared_ptr<HttpClient::Core> core, Hop hop, QDeadlineTimer deadline,
                                 std::chrono::milliseconds limit)
{
    // All hops of a redirect chain share one deadline, so the time may be used up before this one
    // starts.
    if (deadline.hasExpired()) {
        co_return std::unexpected(timeoutError(limit));
    }
    if (!hop.url.isValid() || hop.url.host().isEmpty()) {
        co_return std::unexpected(HttpError{HttpErrorKind::other, QStringLiteral("invalid URL")});
    }

    QNetworkRequest request(hop.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : hop.headers) {
        if (hop.multipart && name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            continue;  // the boundary is ours
        }
        request.setRawHeader(name, value);
    }

    if (!core->manager) {
        co_return std::unexpected(
            HttpError{HttpErrorKind::cancelled, QStringLiteral("the application has ended")});
    }
    // A copy, so an error names the proxy that was set when this hop began, even if setProxy runs
    // during the wait.
    const QNetworkProxy proxy = *core->proxy;
    const bool viaProxy = !HttpClient::isLoopbackHost(hop.url.host()) &&
                          proxy.type() != QNetworkProxy::DefaultProxy &&
                          proxy.type() != QNetworkProxy::NoProxy;

    QNetworkAccessManager* manager = core->manager.get();
    QNetworkReply* raw = nullptr;
    if (hop.multipart) {
        QHttpMultiPart* multipart = buildMultipart(*hop.multipart);
        raw = manager->sendCustomRequest(request, hop.method, multipart);
        // The body must exist for as long as it is being sent; as a child of the reply it is
        // deleted along with it.
        multipart->setParent(raw);
    } else if (hop.method == "GET" && hop.body.isEmpty()) {
        raw = manager->get(request);
    } else if (hop.method == "HEAD") {
        raw = manager->head(request);
    } else {
        raw = manager->sendCustomRequest(request, hop.method, hop.body);
    }
    // This frame can end inside the reply's own finished signal, where a direct delete would
    // destroy the object that is still emitting.
    const LaterDeleted<QNetworkReply> reply(raw);
    core->inFlight.insert(raw);

    const QString host = hop.url.host().toLower();
    if (const auto it = core->trusted.constFind(host); it != core->trusted.constEnd()) {
        // Copied into the handler, so a later trustCertificate call does not change the rule for
        // this reply.
        const QSslCertificate pinned = it.value();
        QObject::connect(raw, &QNetworkReply::sslErrors, raw, [raw, pinned](const QList<QSslError>& errors) {
            // Returning without ignoreSslErrors lets the handshake fail. The peer must present
            // exactly the pinned certificate, and a single error of another sort, or about another
            // certificate, keeps the whole list in force.
            if (raw->sslConfiguration().peerCertificate() != pinned) {
                return;
            }
            for (const QSslError& error : errors) {
                if (!isTrustError(error.error()) ||
                    (!error.certificate().isNull() && error.certificate() != pinned)) {
                    return;
                }
            }
            raw->ignoreSslErrors(errors);
        });
    }

    // Shared with the reply's handler, which may outlive this frame by a moment.
    const auto sinkRefused = std::make_shared<bool>(false);
    const auto drainToSink = [raw, sink = hop.bodySink, sinkRefused] {
        const int code = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A missing status converts to 0, so nothing reaches the sink before a 2xx status is
        // known.
        if (!sink || *sinkRefused || code < 200 || code > 299) {
            return;  // an error page stays in the response
        }
        while (raw->bytesAvailable() > 0) {
            // Hands over at most 65536 bytes at a time. On refusal the flag must be set before
            // abort, which can emit finished at once and resume exchange inside this call.
            if (!sink(raw->read(qint64(1) << 16))) {
                *sinkRefused = true;
                raw->abort();
                return;
            }
        }
    };
    if (hop.bodySink) {
        // The network thread waits for the receiver instead of queueing the whole body in memory.
        raw->setReadBufferSize(qint64(1) << 20);
        QObject::connect(raw, &QIODevice::readyRead, raw, drainToSink);
    }

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, raw, [&timedOut, raw] {
        // Set before abort, which can resume exchange before it returns. Qt reports the abort as a
        // cancel, and this flag is what turns it into a timeout.
        timedOut = true;
        raw->abort();
    });
    // Allows what the earlier hops left over: with a limit of 30 s and a first hop of 12 s, the
    // second gets 18 s.
    timer.start(std::max<qint64>(0, deadline.remainingTime()));
    std::chrono::milliseconds reported = limit;
    QMetaObject::Connection headArrived;
    if (hop.bodyTimeout) {
        headArrived = QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                                       [&timer, &reported, &headArrived, body = *hop.bodyTimeout] {
                                           // metaDataChanged can fire more than once; without
                                           // this, each further signal would give the body a fresh
                                           // allowance.
                                           QObject::disconnect(headArrived);
                                           reported = body;
                                           // Replaces the time left instead of adding to it. With
                                           // a limit of 10 s, a body timeout of 60 s and the head
                                           // after 3 s, the remaining 7 s are dropped and the body
                                           // gets 60 s.
                                           timer.start(body);
                                       });
    }

    co_await ReplyEnd{raw};
    // The handler refers to locals of this frame, so it must be gone before the frame ends.
    QObject::disconnect(headArrived);
    timer.stop();
    core->inFlight.remove(raw);
    // Taking the mark out also keeps a later reply at the same memory address from being read as
    // cancelled.
    const bool wasCancelled = core->cancelled.remove(raw);
    // A refusing receiver, the timer and cancelCore all end the reply through abort, which gives
    // the same Qt error. The flags are therefore checked before the error code.
    if (*sinkRefused) {
        co_return std::unexpected(
            HttpError{HttpErrorKind::other, QStringLiteral("the download was stopped by its receiver")});
    }

    const QNetworkReply::NetworkError error = raw->error();
    if (timedOut) {
        co_return std::unexpected(timeoutError(reported));
    }
    if (wasCancelled || error == QNetworkReply::OperationCanceledError) {
        co_return std::unexpected(HttpError{HttpErrorKind::cancelled, QStringLiteral("request cancelled")});
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status alone is not enough: a connection lost in the middle of a 200 body leaves both a
    // status and a network error, and is a failure.
    if (!status.isValid() || !isAnswerError(error)) {
        // Qt reports a refused or unknown proxy like a refused server; with a proxy in the way
        // the connection that failed was the proxy's.
        if (viaProxy &&
            (error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError)) {
            co_return std::unexpected(HttpError{HttpErrorKind::proxy, QStringLiteral("proxy %1:%2: %3")
                                                                          .arg(proxy.hostName())
                                                                          .arg(proxy.port())
                                                                          .arg(raw->errorString())});
        }
        co_return std::unexpected(HttpError{kindOf(error), raw->errorString()});
    }

    HttpResponse response;
    response.status = status.toInt();
    for (const auto& [name, value] : raw->rawHeaderPairs()) {
        response.headers.append({name, value});
    }
    // Data may still be buffered when finished arrives. After a 2xx answer with a sink, this takes
    // the rest and leaves nothing for response.body.
    drainToSink();
    if (*sinkRefused) {
        co_return std::unexpected(
            HttpError{HttpErrorKind::other, QStringLiteral("the download was stopped by its receiver")});
    }
    response.body = raw->readAll();
    response.url = hop.url;
    co_return response;
}

QCoro::Task<HttpResult> run(std::shared_ptr<HttpClient::Core> core, HttpRequest request)
{
    const QDeadlineTimer deadline(request.timeout);
    Hop hop{request.method, request.url,       request.headers,
            request.body,   request.multipart, request.bodySink, request.bodyTimeout};

    for (int redirects = 0;; ++redirects) {
        HttpResult result = co_await exchange(core, hop, deadline, request.timeout);
        if (!result || !isRedirectStatus(result->status) || !request.followRedirects) {
            co_return result;
        }
        const QByteArray location = result->header("Location");
        // A relative Location is resolved against the current hop: c, seen from the path /a/b,
        // gives /a/c.
        const QUrl next = hop.url.resolved(QUrl::fromEncoded(location));
        // A redirect that cannot be followed, for want of a Location or because of a scheme such
        // as ftp, is handed back as the answer.
        if (location.isEmpty() || !next.isValid() ||
            (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https"))) {
            co_return result;
        }
        const bool sameSite = sameOrigin(hop.url, next);
        if (!sameSite && !request.followCrossOriginRedirects) {
            co_return result;
        }
        // At this point redirects counts those already followed, so the eleventh redirect in a
        // chain ends in this error.
        if (redirects >= kMaxRedirects) {
            co_return std::unexpected(HttpError{
                HttpErrorKind::other, QStringLiteral("too many redirects (%1)").arg(kMaxRedirects)});
        }
        // The headers leave the hop for good, so a chain that later returns to the first origin
        // goes on without them.
        if (!sameSite) {
            removeHeader(hop.headers, "Authorization");
            removeHeader(hop.headers, "Proxy-Authorization");
            removeHeader(hop.headers, "Cookie");
        }
        const int status = result->status;
        // 303 turns methods other than HEAD into GET, while 301 and 302 do so for POST. A PUT
        // answered with 301, like any request answered with 307 or 308, is sent again with its
        // method and body.
        if ((status == 303 && hop.method != "HEAD") ||
            ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.clear();
            hop.multipart.reset();
            // These describe the body that has just been dropped.
            removeHeader(hop.headers, "Content-Type");
            removeHeader(hop.headers, "Content-Length");
        }
        hop.url = next;
    }
}

QCoro::Task<HttpResult> runObserved(std::shared_ptr<HttpClient::Core> core, HttpRequest request)
{
    // Decided at the start: a request begun with no observer set is not reported, even if one is
    // set before it ends.
    if (!core->reportsRequests || !requestObserver()) {
        co_return co_await run(core, std::move(request));
    }
    // Copied because the request is moved into run. The observer gets this first URL, not the one
    // that redirects led to.
    const QByteArray method = request.method;
    const QUrl url = request.url;
    HttpResult result = co_await run(core, std::move(request));
    // Looked up again, since the observer may have been replaced or cleared during the wait.
    if (const HttpClient::RequestObserver& observer = requestObserver()) {
        observer(method, url, result);
    }
    co_return result;
}

}  // namespace

MultipartBody& MultipartBody::addField(const QByteArray& name, const QString& value)
{
    // With neither file name nor type, buildMultipart writes this as a plain form field.
    parts.append(MultipartPart{name, value.toUtf8(), std::nullopt, {}});
    return *this;
}

MultipartBody& MultipartBody::addFile(const QByteArray& name, const QString& fileName,
                                      const QByteArray& contentType, const QByteArray& data)
{
    parts.append(MultipartPart{name, data, fileName, contentType});
    return *this;
}

QString HttpResponse::errorDetailOr(const QString& fallback) const
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue detail = document.object().value(QLatin1String("detail"));
    // A body that is not a JSON object, or a detail that is not a string, such as a list, gives
    // the fallback. An empty detail string is returned as it is.
    return document.isObject() && detail.isString() ? detail.toString() : fallback;
}

std::expected<QJsonValue, QString> HttpResponse::json() const
{
    if (body.trimmed().isEmpty()) {
        return std::unexpected(QStringLiteral("empty body"));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError) {
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    // QJsonDocument only takes objects and arrays at the top; a scalar is parsed inside an array.
    QJsonParseError wrappedError{};
    // The body true becomes [true] and gives one element; the body 1,2 gives two elements and is
    // refused below.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1) {
        const QJsonValue value = wrapped.array().at(0);
        if (!value.isObject() && !value.isArray()) {
            return value;
        }
    }
    // Offset and text come from the first parse, so they refer to the body as received, without
    // the added bracket.
    return std::unexpected(
        QStringLiteral("invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    // The first match wins when a header is repeated. A missing header and an empty one both give
    // an empty value.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QString toString(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::timeout:
        return QStringLiteral("timeout");
    case HttpErrorKind::network:
        return QStringLiteral("network");
    case HttpErrorKind::tls:
        return QStringLiteral("tls");
    case HttpErrorKind::proxy:
        return QStringLiteral("proxy");
    case HttpErrorKind::cancelled:
        return QStringLiteral("cancelled");
    case HttpErrorKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QString toString(const HttpError& error)
{
    return error.message.isEmpty() ? toString(error.kind) : error.message;
}

HttpClient::HttpClient(QObject* parent) : QObject(parent), core_(std::make_shared<Core>())
{
    auto& cores = liveCores();
    cores.removeIf([](const std::weak_ptr<Core>& core) { return core.expired(); });
    cores.append(core_);
}

HttpClient::~HttpClient()
{
    // Requests still open are not cancelled here; they hold the core and run on. The check keeps
    // an old client from clearing a newer instance.
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

HttpClient* HttpClient::instance()
{
    return g_instance;
}

void HttpClient::setInstance(HttpClient* client)
{
    g_instance = client;
}

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request)
{
    return runObserved(core_, std::move(request));
}

QCoro::Task<HttpResult> HttpClient::getJson(QUrl url, HttpHeaders headers, std::chrono::milliseconds timeout)
{
    return runObserved(core_, jsonRequest("GET", std::move(url), std::move(headers), "Accept", {}, timeout));
}

QCoro::Task<HttpResult> HttpClient::postJson(QUrl url, HttpHeaders headers, json::Value body,
                                             std::chrono::milliseconds timeout)
{
    const auto written = json::write(body);
    if (!written) {
        // The failure is wrapped as a task by a small coroutine. It captures nothing because the
        // lambda object is gone after this statement, while its parameter lives on in the
        // coroutine frame.
        return [](QString message) -> QCoro::Task<HttpResult> {
            co_return std::unexpected(HttpError{HttpErrorKind::other, message});
        }(QStringLiteral("request body not written: ") + json::toString(written.error()));
    }
    return runObserved(
        core_, jsonRequest("POST", std::move(url), std::move(headers), "Content-Type", *written, timeout));
}

void HttpClient::setProxy(const QNetworkProxy& proxy)
{
    *core_->proxy = proxy;
    // Kept-alive connections were opened under the former proxy setting and could otherwise be
    // reused.
    if (core_->manager) {
        core_->manager->clearConnectionCache();
    }
}

QNetworkProxy HttpClient::proxy() const
{
    return *core_->proxy;
}

void HttpClient::trustCertificate(const QString& host, const QSslCertificate& certificate)
{
    const QString key = host.toLower();
    // A null certificate withdraws the pin for the host.
    if (certificate.isNull()) {
        core_->trusted.remove(key);
    } else {
        core_->trusted.insert(key, certificate);
    }
    // A kept-alive connection was verified under the old rule.
    if (core_->manager) {
        core_->manager->clearConnectionCache();
    }
}

namespace {

void cancelCore(const std::shared_ptr<HttpClient::Core>& core)
{
    if (!core->manager) {
        return;  // its replies went with it
    }
    // A copy, because abort can resume exchange at once, and that removes the reply from inFlight
    // during the loop. Requests started by a resumed caller are not in the copy and go on.
    const QSet<QNetworkReply*> replies = core->inFlight;
    for (QNetworkReply* reply : replies) {
        // An earlier abort in this loop may have ended this one already.
        if (core->inFlight.contains(reply)) {
            // Marked before the abort, since the resumed exchange looks for the mark.
            core->cancelled.insert(reply);
            reply->abort();
        }
    }
}

void cancelEveryCore()
{
    // A copy, because a resumed caller may create a client, which changes the list.
    const QList<std::weak_ptr<HttpClient::Core>> cores = liveCores();
    for (const std::weak_ptr<HttpClient::Core>& weak : cores) {
        if (const std::shared_ptr<HttpClient::Core> core = weak.lock()) {
            cancelCore(core);
        }
    }
}

}  // namespace

void HttpClient::cancelAll()
{
    cancelCore(core_);
}

void HttpClient::cancelAllInProcess()
{
    cancelEveryCore();
}

void HttpClient::setRequestObserver(RequestObserver observer)
{
    requestObserver() = std::move(observer);
}

void HttpClient::setReportsRequests(bool reports)
{
    // runObserved reads this once, as a request starts, so requests already running are not
    // affected.
    core_->reportsRequests = reports;
}

bool HttpClient::isLoopbackHost(const QString& host)
{
    QString name = host.toLower();
    // A trailing dot marks a fully qualified name, so "localhost." is treated like "localhost".
    if (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
    }
    if (name == QLatin1String("localhost")) {
        return true;
    }
    // An IPv6 literal may come in the brackets used in URLs: [::1] is read as ::1.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) {
        name = name.mid(1, name.size() - 2);
    }
    const QHostAddress address(name);
    // Names are not looked up, so a name other than localhost counts as remote even if it resolves
    // to this machine.
    if (address.isNull()) {
        return false;
    }
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        // The top byte decides, so the whole 127 block counts as loopback and not just its first
        // address. IPv4-mapped IPv6 addresses are judged here too.
        return (v4 >> 24) == 127;
    }
    return address.isLoopback();
}

}  // namespace nuvra
