#pragma once

#include "platform/json_writer.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nuvra {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body: a text field, or a file when fileName is set.
struct MultipartPart {
    QByteArray name{};
    QByteArray data{};
    std::optional<QString> fileName{};
    QByteArray contentType{};  // empty: none for a field, application/octet-stream for a file
};

struct MultipartBody {
    QList<MultipartPart> parts{};

    MultipartBody& addField(const QByteArray& name, const QString& value);
    MultipartBody& addFile(const QByteArray& name, const QString& fileName, const QByteArray& contentType,
                           const QByteArray& data);
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url{};
    HttpHeaders headers{};
    QByteArray body{};
    // Deadline for the whole exchange (connect, send, every byte of the answer, redirects).
    std::chrono::milliseconds timeout{30000};
    // When set, `timeout` covers the wait for the answer's head, and the rest of the answer must
    // then arrive within this: a body that stalls after a slow head still ends soon.
    std::optional<std::chrono::milliseconds> bodyTimeout{};
    // When set it replaces body, and Content-Type carries the boundary.
    std::optional<MultipartBody> multipart{};
    // Redirects within the same scheme, host and port are always followed. A redirect elsewhere is
    // returned as the 3xx answer unless this is set; then it is followed without credentials.
    bool followCrossOriginRedirects = false;
    // When cleared, every 3xx answer is returned as it came, also within the same origin.
    bool followRedirects = true;
    // When set, the body of a 2xx answer is handed to it piece by piece as it arrives and is not
    // kept in the response (a large download). Answering false stops the request, which then ends
    // with kind other.
    std::function<bool(const QByteArray& piece)> bodySink{};
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers{};
    QByteArray body{};
    QUrl url{};  // the address that gave this answer, after redirects

    // The body as JSON (any JSON text, scalars included); the error says why it is not JSON.
    std::expected<QJsonValue, QString> json() const;
    // The text of the backend's "detail" member of an error answer, else the fallback.
    QString errorDetailOr(const QString& fallback) const;
    // First value of the header, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

enum class HttpErrorKind {
    timeout,
    network,  // refused, host not found, reset, closed early
    tls,
    proxy,
    cancelled,
    other,
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::other;
    QString message{};

    bool operator==(const HttpError&) const = default;
};

QString toString(HttpErrorKind kind);
// The readable message ("timeout after 15s", or Qt's description of the failure).
QString toString(const HttpError& error);

using HttpResult = std::expected<HttpResponse, HttpError>;

// HTTP over QNetworkAccessManager. Every status is an answer; only a request that got no complete
// answer is an error. Never logs header values or bodies.
//
// Requests in flight keep the client's network state alive by themselves, so a client may be
// destroyed while a request runs; that request still ends normally (or at its deadline).
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The process-wide client that start-up creates; null before that.
    static HttpClient* instance();
    static void setInstance(HttpClient* client);

    QCoro::Task<HttpResult> send(HttpRequest request);

    // GET with "Accept: application/json" unless the caller set Accept.
    QCoro::Task<HttpResult> getJson(QUrl url, HttpHeaders headers = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // POST of the body written in its field order, "Content-Type: application/json" unless set.
    QCoro::Task<HttpResult> postJson(QUrl url, HttpHeaders headers, json::Value body,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Proxy for every address except loopback ones (127.0.0.0/8, ::1, "localhost"), which always go
    // direct. QNetworkProxy::DefaultProxy restores the application's setting.
    void setProxy(const QNetworkProxy& proxy);
    QNetworkProxy proxy() const;

    // Accepts exactly this certificate from this host (as written in URLs) in this client only,
    // although no authority vouches for it. A null certificate removes the host's entry.
    void trustCertificate(const QString& host, const QSslCertificate& certificate);

    // Ends every request in flight with kind cancelled.
    void cancelAll();
    // The same for every client of the process, also those already destroyed whose requests still
    // run: at shut-down nothing may stay suspended on an answer. Requests started later run as usual.
    static void cancelAllInProcess();

    // Told on the main thread about every finished request of every client that reports its requests
    // (the error reporter keeps breadcrumbs of them). The address is as requested, before redirects.
    using RequestObserver = std::function<void(const QByteArray& method, const QUrl& url, const HttpResult& result)>;
    static void setRequestObserver(RequestObserver observer);
    // On by default; the error reporter's own client turns it off so that delivering a report does
    // not leave a breadcrumb in the next one.
    void setReportsRequests(bool reports);

    static bool isLoopbackHost(const QString& host);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace nuvra
