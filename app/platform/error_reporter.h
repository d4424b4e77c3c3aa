#pragma once

#include "platform/error_event.h"
#include "platform/http_client.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

class QTimer;

namespace nuvra {

// Where reports go, read from an address "scheme://publickey@host[:port][/prefix]/project".
struct ErrorServiceAddress {
    QUrl envelopeUrl;  // .../api/<project>/envelope/
    QString publicKey;

    // Nothing for an empty or malformed address, and for plain http to anything but loopback.
    static std::optional<ErrorServiceAddress> parse(const QString& dsn);
};

struct ErrorReporterOptions {
    QString dsn{};  // empty: reporting off
    QString release{};
    QString environment = QStringLiteral("production");
    int maxBreadcrumbs = 50;
    // Envelopes waiting to be sent; further reports are dropped while it is full.
    int maxQueuedEnvelopes = 30;
    std::chrono::milliseconds requestTimeout{10000};
    // Pause after a 429 that names no time.
    std::chrono::milliseconds defaultRetryAfter{60000};
    // Pause after a failed delivery (network, time-out, 5xx), doubled for each further failure.
    std::chrono::milliseconds failureBackoff{5000};
    std::chrono::milliseconds maxPause{std::chrono::hours(24)};
    // Attempts per envelope before it is given up; a 429 does not count as one.
    int maxDeliveryAttempts = 3;
    // Reports left by the terminate handler or unsent at exit, sent at the next start; none when empty.
    QString outboxFolder{};
    QStringList runtimeLibraryPrefixes{};  // empty: the system's library folders
    std::function<QDateTime()> clock{};    // empty: the system clock
};

// Reports errors to the hosted error service. Every event passes the noise test and the scrubber
// before it is queued; delivery is asynchronous, bounded and paced by the service's Retry-After.
// Nothing here throws or waits for the service: a dead service only costs the reports.
// Lives on the main thread; captures from other threads are handed over to it.
class ErrorReporter : public QObject {
    Q_OBJECT
public:
    explicit ErrorReporter(ErrorReporterOptions options, QObject* parent = nullptr);
    ~ErrorReporter() override;

    // The process-wide reporter that main starts; null before that (reports then go nowhere).
    // Setting one also makes every HTTP client leave breadcrumbs in it.
    static ErrorReporter* instance();
    static void setInstance(ErrorReporter* reporter);

    bool isEnabled() const { return address_.has_value(); }
    const ErrorReporterOptions& options() const { return options_; }

    // Kept scrubbed in a ring of maxBreadcrumbs; attached to every later event.
    void addBreadcrumb(ErrorBreadcrumb breadcrumb);
    QList<ErrorBreadcrumb> breadcrumbs() const;

    // Adds release, environment, breadcrumbs and the id; drops noise; scrubs; queues.
    // Returns false when the event was dropped (noise, reporting off, queue full).
    bool captureEvent(ErrorEvent event);
    bool captureException(std::exception_ptr error, ErrorLevel level = ErrorLevel::error);
    bool captureMessage(const QString& message, const ErrorTags& tags = {}, const QStringList& fingerprint = {},
                        ErrorLevel level = ErrorLevel::info);

    // The scrubbed envelope of the event, as delivery would send it; nothing for noise.
    std::optional<QByteArray> prepareEnvelope(ErrorEvent event) const;

    // Writes the event to the outbox at once, for the next start to send; for the last moments of
    // a process, when nothing asynchronous will run any more. False without an outbox or for noise.
    bool persistNow(ErrorEvent event);

    // Reports an exception that ends the process (std::terminate) through persistNow, then hands
    // over to the handler that was installed before.
    static void installTerminateHandler();

    int queuedCount() const { return int(queue_.size()); }
    int deliveredCount() const { return delivered_; }
    int droppedCount() const { return dropped_; }
    std::optional<QDateTime> pausedUntil() const { return pausedUntil_; }

    // Starts sending now if a pause has run out by the clock (the wake-up timer does the same).
    void resumeIfDue();

    QDateTime now() const;

signals:
    // After every delivery attempt, successful or not.
    void deliveryFinished();

private:
    struct Queued {
        QString eventId;
        QByteArray envelope;
        int attempts = 0;
    };

    bool enqueue(QString eventId, QByteArray envelope);
    void pump();
    QCoro::Task<void> deliverFront();
    void onDelivered(const HttpResult& result);
    void pauseFor(std::chrono::milliseconds duration);
    void loadOutbox();
    void persistQueue();
    bool writeToOutbox(const QString& eventId, const QByteArray& envelope) const;
    ErrorEvent completed(ErrorEvent event) const;
    std::optional<QByteArray> scrubbedEnvelope(ErrorEvent completedEvent) const;
    void addHttpBreadcrumb(const QByteArray& method, const QUrl& url, const HttpResult& result);

    ErrorReporterOptions options_;
    std::optional<ErrorServiceAddress> address_;
    QList<ErrorBreadcrumb> breadcrumbs_;
    std::deque<Queued> queue_;
    HttpClient* http_ = nullptr;
    QTimer* wakeTimer_ = nullptr;
    std::optional<QDateTime> pausedUntil_;
    bool sending_ = false;
    bool reportedFull_ = false;
    int consecutiveFailures_ = 0;
    int delivered_ = 0;
    int dropped_ = 0;
};

// Runs the task to its end without anyone awaiting it; whatever it throws goes to the error
// reporter instead of vanishing with the task.
void fireAndForget(QCoro::Task<void> task);

// The exception as an error report: its type, its message and the current stack.
ErrorException describeException(std::exception_ptr error);
// The calling thread's stack, oldest call first, without this function and `skip` callers below it.
QList<ErrorFrame> captureStackFrames(int skip = 0);

}  // namespace nuvra
