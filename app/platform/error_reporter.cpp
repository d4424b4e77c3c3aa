#include "platform/error_reporter.h"

#include "platform/error_scrubber.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <mutex>
#include <sys/auxv.h>
#include <typeinfo>

namespace nuvra {
namespace {

using std::chrono::milliseconds;

std::atomic<ErrorReporter*> g_instance{nullptr};

constexpr auto kEnvelopeSuffix = ".envelope";
// An outbox file larger than this was not written by us.
constexpr qint64 kMaxOutboxFileBytes = 1 << 20;
// Even a service that says "retry now" gets a moment, so that a 429 cannot become a busy loop.
constexpr milliseconds kMinimumRateLimitPause{1000};

QString demangle(const char* name)
{
    if (name == nullptr) {
        return {};
    }
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && readable != nullptr ? readable : name);
    std::free(readable);
    return out;
}

// Load addresses of the modules that are the application's own code: this library and the program.
const void* ownLibraryBase()
{
    static const void* base = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<void*>(&captureStackFrames), &info) != 0 ? info.dli_fbase : nullptr;
    }();
    return base;
}

const void* programBase()
{
    static const void* base = [] {
        Dl_info info{};
        const auto headers = reinterpret_cast<void*>(getauxval(AT_PHDR));
        return headers != nullptr && dladdr(headers, &info) != 0 ? info.dli_fbase : nullptr;
    }();
    return base;
}

milliseconds clampPause(milliseconds value, milliseconds limit)
{
    return std::clamp(value, milliseconds(0), std::max(limit, milliseconds(0)));
}

// The service's own pacing: Retry-After in seconds or as a date, and its rate-limit header, whose
// entries start with seconds. The longer of the two wins.
std::optional<milliseconds> retryAfterOf(const HttpResponse& response, const QDateTime& now)
{
    std::optional<milliseconds> best;
    const auto consider = [&best](milliseconds value) {
        if (!best || value > *best) {
            best = value;
        }
    };
    const QByteArray retryAfter = response.header("Retry-After").trimmed();
    if (!retryAfter.isEmpty()) {
        bool ok = false;
        const qint64 seconds = retryAfter.toLongLong(&ok);
        if (ok && seconds >= 0) {
            consider(milliseconds(std::min<qint64>(seconds, LLONG_MAX / 1000) * 1000));
        } else {
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(retryAfter), Qt::RFC2822Date);
            if (at.isValid()) {
                consider(milliseconds(std::max<qint64>(0, now.msecsTo(at))));
            }
        }
    }
    const QByteArray limits = response.header("X-Sentry-Rate-Limits");
    for (const QByteArray& entry : limits.split(',')) {
        bool ok = false;
        const qint64 seconds = entry.trimmed().split(':').value(0).toLongLong(&ok);
        if (ok && seconds >= 0) {
            consider(milliseconds(std::min<qint64>(seconds, LLONG_MAX / 1000) * 1000));
        }
    }
    return best;
}

QString httpOutcome(const HttpResult& result)
{
    return result ? QStringLiteral("status %1").arg(result->status) : toString(result.error());
}

QCoro::Task<void> awaitReportingErrors(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const ErrorException described = describeException(std::current_exception());
        // The type only: an exception's text may hold what a log must not.
        log(QStringLiteral("ErrorReporter: a background task failed with ") + described.type);
        if (ErrorReporter* reporter = ErrorReporter::instance()) {
            ErrorEvent event;
            event.exceptions = {described};
            reporter->captureEvent(std::move(event));
        }
    }
}

std::terminate_handler g_previousTerminate = nullptr;
std::atomic_flag g_terminating = ATOMIC_FLAG_INIT;

[[noreturn]] void onTerminate()
{
    if (!g_terminating.test_and_set()) {
        try {
            if (ErrorReporter* reporter = ErrorReporter::instance()) {
                ErrorEvent event;
                event.level = ErrorLevel::fatal;
                if (const std::exception_ptr error = std::current_exception()) {
                    event.exceptions = {describeException(error)};
                } else {
                    ErrorException exception;
                    exception.type = QStringLiteral("std::terminate");
                    exception.value = QStringLiteral("terminate called without an active exception");
                    exception.frames = captureStackFrames(1);
                    event.exceptions = {exception};
                }
                reporter->persistNow(std::move(event));
            }
        } catch (...) {
            // Nothing may stop the process from ending the way it was going to.
        }
    }
    if (g_previousTerminate != nullptr) {
        g_previousTerminate();
    }
    std::abort();
}

}  // namespace

std::optional<ErrorServiceAddress> ErrorServiceAddress::parse(const QString& dsn)
{
    const QString text = dsn.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty() || url.userName().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    // Reports carry stack traces and the user id; over plain http they would be readable on the way.
    if (scheme == QLatin1String("http") && !HttpClient::isLoopbackHost(url.host())) {
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    static const QRegularExpression projectForm(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (slash < 0 || !projectForm.match(project).hasMatch()) {
        return std::nullopt;
    }
    QUrl endpoint;
    endpoint.setScheme(scheme);
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    return ErrorServiceAddress{endpoint, url.userName()};
}

ErrorReporter::ErrorReporter(ErrorReporterOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    options_.maxBreadcrumbs = std::max(0, options_.maxBreadcrumbs);
    options_.maxQueuedEnvelopes = std::max(1, options_.maxQueuedEnvelopes);
    options_.maxDeliveryAttempts = std::max(1, options_.maxDeliveryAttempts);
    if (options_.runtimeLibraryPrefixes.isEmpty()) {
        options_.runtimeLibraryPrefixes = defaultRuntimeLibraryPrefixes();
    }
    if (options_.dsn.trimmed().isEmpty()) {
        log(QStringLiteral("ErrorReporter: no service address configured, error reporting is off"));
        return;
    }
    address_ = ErrorServiceAddress::parse(options_.dsn);
    if (!address_) {
        // Not the address itself: it is a build setting, and a broken one should not end up in logs.
        log(QStringLiteral("ErrorReporter: the service address is not usable, error reporting is off"));
        return;
    }
    http_ = new HttpClient(this);
    http_->setReportsRequests(false);
    wakeTimer_ = new QTimer(this);
    wakeTimer_->setSingleShot(true);
    connect(wakeTimer_, &QTimer::timeout, this, &ErrorReporter::resumeIfDue);
    loadOutbox();
    // Sending starts from the event loop, never inside the constructor's caller.
    QTimer::singleShot(0, this, &ErrorReporter::pump);
}

ErrorReporter::~ErrorReporter()
{
    if (g_instance.load() == this) {
        setInstance(nullptr);
    }
    persistQueue();
}

ErrorReporter* ErrorReporter::instance()
{
    return g_instance.load();
}

void ErrorReporter::setInstance(ErrorReporter* reporter)
{
    g_instance.store(reporter);
    if (reporter == nullptr) {
        HttpClient::setRequestObserver({});
        return;
    }
    HttpClient::setRequestObserver([](const QByteArray& method, const QUrl& url, const HttpResult& result) {
        if (ErrorReporter* current = ErrorReporter::instance()) {
            current->addHttpBreadcrumb(method, url, result);
        }
    });
}

QDateTime ErrorReporter::now() const
{
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

void ErrorReporter::addBreadcrumb(ErrorBreadcrumb breadcrumb)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, crumb = std::move(breadcrumb)]() mutable {
            addBreadcrumb(std::move(crumb));
        }, Qt::QueuedConnection);
        return;
    }
    if (options_.maxBreadcrumbs == 0) {
        return;
    }
    if (!breadcrumb.timestamp.isValid()) {
        breadcrumb.timestamp = now();
    }
    std::optional<ErrorBreadcrumb> kept = scrubBreadcrumb(std::move(breadcrumb));
    if (!kept) {
        return;
    }
    breadcrumbs_.append(std::move(*kept));
    while (breadcrumbs_.size() > options_.maxBreadcrumbs) {
        breadcrumbs_.removeFirst();
    }
}

QList<ErrorBreadcrumb> ErrorReporter::breadcrumbs() const
{
    return breadcrumbs_;
}

void ErrorReporter::addHttpBreadcrumb(const QByteArray& method, const QUrl& url, const HttpResult& result)
{
    ErrorBreadcrumb crumb;
    crumb.type = QStringLiteral("http");
    crumb.category = QStringLiteral("http");
    // The address without query, fragment or user: those are where keys and codes travel.
    const QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    crumb.message = QString::fromLatin1(method) + QLatin1Char(' ') + shown.toString() + QStringLiteral(" [") +
                    (result ? QString::number(result->status) : toString(result.error().kind)) +
                    QLatin1Char(']');
    crumb.level = !result || result->status >= 500 ? QStringLiteral("error")
                  : result->status >= 400          ? QStringLiteral("warning")
                                                   : QStringLiteral("info");
    addBreadcrumb(std::move(crumb));
}

ErrorEvent ErrorReporter::completed(ErrorEvent event) const
{
    if (event.eventId.isEmpty()) {
        event.eventId = newEventId();
    }
    if (!event.timestamp.isValid()) {
        event.timestamp = now();
    }
    if (event.release.isEmpty()) {
        event.release = options_.release;
    }
    if (event.environment.isEmpty()) {
        event.environment = options_.environment;
    }
    event.breadcrumbs.append(breadcrumbs_);
    while (event.breadcrumbs.size() > options_.maxBreadcrumbs) {
        event.breadcrumbs.removeFirst();
    }
    return event;
}

std::optional<QByteArray> ErrorReporter::prepareEnvelope(ErrorEvent event) const
{
    return scrubbedEnvelope(completed(std::move(event)));
}

std::optional<QByteArray> ErrorReporter::scrubbedEnvelope(ErrorEvent event) const
{
    if (isClosedSocketNoise(event, options_.runtimeLibraryPrefixes)) {
        return std::nullopt;
    }
    std::optional<ErrorEvent> scrubbed = scrubCrashReportEvent(std::move(event));
    if (!scrubbed) {
        return std::nullopt;
    }
    return eventEnvelope(*scrubbed, now());
}

bool ErrorReporter::captureEvent(ErrorEvent event)
{
    if (!isEnabled()) {
        return false;
    }
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, captured = std::move(event)]() mutable {
            captureEvent(std::move(captured));
        }, Qt::QueuedConnection);
        return true;
    }
    try {
        event = completed(std::move(event));
        const QString eventId = event.eventId;
        std::optional<QByteArray> envelope = scrubbedEnvelope(std::move(event));
        if (!envelope) {
            return false;
        }
        return enqueue(eventId, std::move(*envelope));
    } catch (...) {
        return false;
    }
}

bool ErrorReporter::captureException(std::exception_ptr error, ErrorLevel level)
{
    if (!isEnabled()) {
        return false;
    }
    ErrorEvent event;
    event.level = level;
    event.exceptions = {describeException(std::move(error))};
    return captureEvent(std::move(event));
}

bool ErrorReporter::captureMessage(const QString& message, const ErrorTags& tags, const QStringList& fingerprint,
                                   ErrorLevel level)
{
    ErrorEvent event;
    event.level = level;
    event.message = message;
    event.tags = tags;
    event.fingerprint = fingerprint;
    return captureEvent(std::move(event));
}

bool ErrorReporter::enqueue(QString eventId, QByteArray envelope)
{
    if (int(queue_.size()) >= options_.maxQueuedEnvelopes) {
        ++dropped_;
        if (!reportedFull_) {
            reportedFull_ = true;
            log(QStringLiteral("ErrorReporter: report queue full, further reports are dropped until the "
                               "service takes them again"));
        }
        return false;
    }
    queue_.push_back(Queued{std::move(eventId), std::move(envelope), 0});
    pump();
    return true;
}

void ErrorReporter::pump()
{
    if (sending_ || queue_.empty() || !address_) {
        return;
    }
    if (pausedUntil_) {
        if (now() < *pausedUntil_) {
            return;
        }
        pausedUntil_.reset();
    }
    sending_ = true;
    fireAndForget(deliverFront());
}

QCoro::Task<void> ErrorReporter::deliverFront()
{
    QPointer<ErrorReporter> self(this);
    HttpRequest request;
    request.method = "POST";
    request.url = address_->envelopeUrl;
    request.timeout = options_.requestTimeout;
    request.headers = {
        {"Content-Type", "application/x-sentry-envelope"},
        {"X-Sentry-Auth",
         "Sentry sentry_version=7, sentry_client=nuvra/1, sentry_key=" + address_->publicKey.toUtf8()},
    };
    request.body = queue_.front().envelope;
    HttpResult result = std::unexpected(HttpError{HttpErrorKind::other, QStringLiteral("not sent")});
    try {
        result = co_await http_->send(std::move(request));
    } catch (...) {
        // An answer that cannot be read counts as a failed delivery.
    }
    if (!self) {
        co_return;
    }
    self->onDelivered(result);
}

void ErrorReporter::onDelivered(const HttpResult& result)
{
    sending_ = false;
    if (queue_.empty()) {
        return;
    }
    if (!result && result.error().kind == HttpErrorKind::cancelled) {
        // The app is ending: the report stays queued and no attempt is counted against it.
        return;
    }
    Queued& front = queue_.front();
    const int status = result ? result->status : 0;
    if (result && result->isSuccess()) {
        queue_.pop_front();
        ++delivered_;
        consecutiveFailures_ = 0;
        reportedFull_ = false;
    } else if (status == 429) {
        const milliseconds pause =
            std::max(retryAfterOf(*result, now()).value_or(options_.defaultRetryAfter), kMinimumRateLimitPause);
        log(QStringLiteral("ErrorReporter: the service limits reports, pausing for %1 s").arg(pause.count() / 1000));
        pauseFor(pause);
    } else if (!result || status >= 500 || status == 408) {
        ++front.attempts;
        ++consecutiveFailures_;
        if (front.attempts >= options_.maxDeliveryAttempts) {
            log(QStringLiteral("ErrorReporter: report given up after %1 attempts (%2)")
                    .arg(front.attempts)
                    .arg(httpOutcome(result)));
            queue_.pop_front();
            ++dropped_;
        } else {
            log(QStringLiteral("ErrorReporter: delivery failed (%1), trying again later").arg(httpOutcome(result)));
        }
        const int doublings = std::min(consecutiveFailures_ - 1, 16);
        milliseconds pause = options_.failureBackoff * (qint64(1) << doublings);
        if (result) {
            // A 503 may say when to come back.
            pause = retryAfterOf(*result, now()).value_or(pause);
        }
        pauseFor(pause);
    } else {
        // Refused for what it is (malformed, too large, unknown project): sending it again cannot help.
        log(QStringLiteral("ErrorReporter: the service refused a report (%1)").arg(httpOutcome(result)));
        queue_.pop_front();
        ++dropped_;
    }
    emit deliveryFinished();
    pump();
}

void ErrorReporter::pauseFor(milliseconds duration)
{
    duration = clampPause(duration, options_.maxPause);
    pausedUntil_ = now().addMSecs(duration.count());
    if (wakeTimer_ != nullptr) {
        wakeTimer_->start(int(std::min<qint64>(duration.count(), INT_MAX)));
    }
}

void ErrorReporter::resumeIfDue()
{
    if (!pausedUntil_) {
        pump();
        return;
    }
    const qint64 remaining = now().msecsTo(*pausedUntil_);
    if (remaining > 0) {
        if (wakeTimer_ != nullptr) {
            wakeTimer_->start(int(std::min<qint64>(remaining, INT_MAX)));
        }
        return;
    }
    pausedUntil_.reset();
    pump();
}

bool ErrorReporter::writeToOutbox(const QString& eventId, const QByteArray& envelope) const
{
    static const QRegularExpression idForm(QStringLiteral("^[0-9a-f]{32}$"));
    if (options_.outboxFolder.isEmpty() || !idForm.match(eventId).hasMatch()) {
        return false;
    }
    QDir folder(options_.outboxFolder);
    if (!folder.exists() && !folder.mkpath(QStringLiteral("."))) {
        return false;
    }
    QFile::setPermissions(folder.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(folder.filePath(eventId + QLatin1String(kEnvelopeSuffix)));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(envelope) == envelope.size() && file.commit();
}

bool ErrorReporter::persistNow(ErrorEvent event)
{
    if (!isEnabled() || options_.outboxFolder.isEmpty()) {
        return false;
    }
    event = completed(std::move(event));
    const QString eventId = event.eventId;
    const std::optional<QByteArray> envelope = scrubbedEnvelope(std::move(event));
    return envelope && writeToOutbox(eventId, *envelope);
}

void ErrorReporter::persistQueue()
{
    if (!isEnabled() || options_.outboxFolder.isEmpty()) {
        return;
    }
    // The one in flight too: the service drops a second copy of an event id it already has.
    for (const Queued& item : queue_) {
        writeToOutbox(item.eventId, item.envelope);
    }
    queue_.clear();
}

void ErrorReporter::loadOutbox()
{
    if (options_.outboxFolder.isEmpty()) {
        return;
    }
    const QDir folder(options_.outboxFolder);
    const QFileInfoList files = folder.entryInfoList({QStringLiteral("*") + QLatin1String(kEnvelopeSuffix)},
                                                     QDir::Files, QDir::Time | QDir::Reversed);
    int loaded = 0;
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        QByteArray envelope;
        if (info.size() <= kMaxOutboxFileBytes && file.open(QIODevice::ReadOnly)) {
            envelope = file.readAll();
            file.close();
        }
        // Taken or not, the file goes: a report that cannot be read now will not become readable.
        if (!QFile::remove(info.absoluteFilePath()) || envelope.isEmpty()) {
            continue;
        }
        if (int(queue_.size()) >= options_.maxQueuedEnvelopes) {
            ++dropped_;
            continue;
        }
        queue_.push_back(Queued{info.completeBaseName(), std::move(envelope), 0});
        ++loaded;
    }
    if (loaded > 0) {
        log(QStringLiteral("ErrorReporter: %1 report(s) from the last run queued").arg(loaded));
    }
}

void ErrorReporter::installTerminateHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previousTerminate = std::set_terminate(&onTerminate); });
}

void fireAndForget(QCoro::Task<void> task)
{
    // The task object may go: the coroutine frame stays until the coroutine ends.
    [[maybe_unused]] QCoro::Task<void> running = awaitReportingErrors(std::move(task));
}

ErrorException describeException(std::exception_ptr error)
{
    ErrorException out;
    out.frames = captureStackFrames(1);
    if (!error) {
        out.type = QStringLiteral("unknown");
        return out;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        out.type = demangle(typeid(exception).name());
        out.value = QString::fromUtf8(exception.what());
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        out.type = type != nullptr ? demangle(type->name()) : QStringLiteral("unknown");
    }
    return out;
}

QList<ErrorFrame> captureStackFrames(int skip)
{
    constexpr int kMaxFrames = 64;
    void* addresses[kMaxFrames];
    const int count = backtrace(addresses, kMaxFrames);
    QList<ErrorFrame> frames;
    for (int i = count - 1; i >= 1 + std::max(0, skip); --i) {
        ErrorFrame frame;
        frame.instructionAddr = QStringLiteral("0x%1").arg(quintptr(addresses[i]), 0, 16);
        Dl_info info{};
        if (dladdr(addresses[i], &info) != 0) {
            frame.function = demangle(info.dli_sname);
            if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
                frame.absPath = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
            }
            if (info.dli_fbase != nullptr && (info.dli_fbase == ownLibraryBase() || info.dli_fbase == programBase())) {
                frame.package = QFileInfo(frame.absPath).fileName();
                if (frame.package.isEmpty()) {
                    frame.package = QStringLiteral("nuvra");
                }
            }
        }
        frames.append(std::move(frame));
    }
    return frames;
}

}  // namespace nuvra
