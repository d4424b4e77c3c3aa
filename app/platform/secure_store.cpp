#include "platform/secure_store.h"

#include "platform/log.h"
#include "platform/pending_work.h"

#include <qt6keychain/keychain.h>

#include <QTimer>
#include <QtGlobal>

#include <type_traits>
#include <utility>

namespace nuvra {
namespace {

const QString kLogPrefix = QStringLiteral("SecureStore: ");

std::shared_ptr<SecureStore>& instanceSlot()
{
    static std::shared_ptr<SecureStore> slot;
    return slot;
}

QString codeName(QKeychain::Error code)
{
    switch (code) {
    case QKeychain::NoError:
        return QStringLiteral("NoError");
    case QKeychain::EntryNotFound:
        return QStringLiteral("EntryNotFound");
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("CouldNotDeleteEntry");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("AccessDeniedByUser");
    case QKeychain::AccessDenied:
        return QStringLiteral("AccessDenied");
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("NoBackendAvailable");
    case QKeychain::NotImplemented:
        return QStringLiteral("NotImplemented");
    case QKeychain::OtherError:
        return QStringLiteral("OtherError");
    }
    return QStringLiteral("Error ") + QString::number(int(code));
}

// qtkeychain reports a missing Secret Service or session bus only as OtherError with the D-Bus or GIO
// message, so those messages are what tells "no keyring" apart from a real failure.
bool meansNoKeyring(const QString& message)
{
    static const char* const kMarkers[] = {
        "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.NoServer",
        "org.freedesktop.DBus.Error.NoReply",
        "org.freedesktop.DBus.Error.Disconnected",
        "org.freedesktop.DBus.Error.Spawn",
        "org.freedesktop.DBus.Error.TimedOut",
        "Could not connect",
        "Cannot autolaunch D-Bus",
        "Cannot spawn a message bus",
        "Cannot determine session bus address",
        "The connection is closed",
        "was not provided by any .service files",
    };
    for (const char* marker : kMarkers) {
        if (message.contains(QLatin1String(marker), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

struct JobOutcome {
    bool timedOut = false;
    bool cancelled = false;
    bool answered() const { return !timedOut && !cancelled; }
    QKeychain::Error code = QKeychain::NoError;
    QString message;
    QString text;
};

// Jobs delete themselves once finished, also when we stopped waiting for them; their result is read
// while the finished signal is being delivered, before that deletion.
template <typename JobT> QCoro::Task<JobOutcome> runJob(JobT* job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    // Cancelled with the rest of the pending work, so that an app that ends while the keyring is
    // silent leaves nothing suspended.
    auto outcome = std::make_shared<JobOutcome>();
    outcome->timedOut = true;  // until the job answers
    auto wait = std::make_unique<PendingWork::Wait>();
    PendingWork::Wait* raw = wait.get();
    QObject::connect(job, &QKeychain::Job::finished, raw, [raw, outcome, job] {
        outcome->timedOut = false;
        outcome->code = job->error();
        outcome->message = job->errorString();
        if constexpr (std::is_same_v<JobT, QKeychain::ReadPasswordJob>) {
            if (outcome->code == QKeychain::NoError) {
                outcome->text = job->textData();
            }
        }
        raw->wake(true);
    });
    QTimer::singleShot(timeout, raw, [raw] { raw->wake(true); });
    job->start();  // queued by qtkeychain, so the wait below is in place before it can finish
    if (!co_await raw->ended()) {
        outcome->timedOut = false;
        outcome->cancelled = true;
    }
    co_return *outcome;
}

SecureStoreError classify(const JobOutcome& outcome, std::chrono::milliseconds timeout)
{
    if (outcome.timedOut) {
        return SecureStoreError::unavailable(
            QStringLiteral("no answer from the keyring within %1 ms").arg(qint64(timeout.count())));
    }
    if (outcome.cancelled) {
        return SecureStoreError::unavailable(QStringLiteral("the wait for the keyring was cancelled"));
    }
    const QString detail = codeName(outcome.code) + QStringLiteral(": ") + outcome.message;
    switch (outcome.code) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecureStoreError::unavailable(detail);
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecureStoreError::accessDenied(detail);
    default:
        return meansNoKeyring(outcome.message) ? SecureStoreError::unavailable(detail)
                                               : SecureStoreError::other(detail);
    }
}

std::unexpected<SecureStoreError> logged(const QString& action, const QString& key, SecureStoreError error)
{
    log(kLogPrefix +
        QStringLiteral("Could not %1 \"%2\" (%3): %4").arg(action, key, toString(error.kind), error.detail));
    return std::unexpected(std::move(error));
}

}  // namespace

SecureStoreError SecureStoreError::unavailable(QString detail)
{
    return {Kind::unavailable, QString::fromLatin1(kSecureStoreUnavailableKey), std::move(detail)};
}

SecureStoreError SecureStoreError::accessDenied(QString detail)
{
    return {Kind::accessDenied, QString::fromLatin1(kSecureStoreAccessDeniedKey), std::move(detail)};
}

SecureStoreError SecureStoreError::other(QString detail)
{
    return {Kind::other, QString::fromLatin1(kSecureStoreFailedKey), std::move(detail)};
}

QString toString(SecureStoreError::Kind kind)
{
    switch (kind) {
    case SecureStoreError::Kind::unavailable:
        return QStringLiteral("unavailable");
    case SecureStoreError::Kind::accessDenied:
        return QStringLiteral("accessDenied");
    case SecureStoreError::Kind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("unknown");
}

QString SecureStoreError::toString() const
{
    return QStringLiteral("SecureStoreError(kind: %1, messageKey: %2, detail: %3)")
        .arg(nuvra::toString(kind), messageKey, detail);
}

SecureStore::~SecureStore() = default;

SecureStore& SecureStore::instance()
{
    auto& slot = instanceSlot();
    if (!slot) {
        qFatal("SecureStore::instance() used before SecureStore::setInstance()");
    }
    return *slot;
}

void SecureStore::setInstance(std::shared_ptr<SecureStore> store)
{
    instanceSlot() = std::move(store);
}

KeychainSecureStore::KeychainSecureStore(KeychainSecureStoreOptions options) : options_(std::move(options)) {}

QCoro::Task<SecureStore::ReadResult> KeychainSecureStore::read(QString key)
{
    // The store may be replaced while the job runs: nothing of it is read after the wait.
    const std::chrono::milliseconds timeout = options_.timeout;
    auto* job = new QKeychain::ReadPasswordJob(options_.service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, timeout);
    if (outcome.answered() && outcome.code == QKeychain::NoError) {
        co_return std::optional<QString>(outcome.text);
    }
    if (outcome.answered() && outcome.code == QKeychain::EntryNotFound) {
        co_return std::optional<QString>();
    }
    co_return logged(QStringLiteral("read"), key, classify(outcome, timeout));
}

QCoro::Task<SecureStore::Result> KeychainSecureStore::write(QString key, QString value)
{
    // The store may be replaced while the job runs: nothing of it is read after the wait.
    const std::chrono::milliseconds timeout = options_.timeout;
    auto* job = new QKeychain::WritePasswordJob(options_.service);
    job->setKey(key);
    job->setTextData(value);
    const JobOutcome outcome = co_await runJob(job, timeout);
    if (outcome.answered() && outcome.code == QKeychain::NoError) {
        co_return Result();
    }
    co_return logged(QStringLiteral("write"), key, classify(outcome, timeout));
}

QCoro::Task<SecureStore::Result> KeychainSecureStore::remove(QString key)
{
    // The store may be replaced while the job runs: nothing of it is read after the wait.
    const std::chrono::milliseconds timeout = options_.timeout;
    auto* job = new QKeychain::DeletePasswordJob(options_.service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, timeout);
    if (outcome.answered() &&
        (outcome.code == QKeychain::NoError || outcome.code == QKeychain::EntryNotFound)) {
        co_return Result();
    }
    co_return logged(QStringLiteral("remove"), key, classify(outcome, timeout));
}

QCoro::Task<SecureStore::ReadResult> InMemorySecureStore::read(QString key)
{
    if (failure_) {
        co_return std::unexpected(*failure_);
    }
    const auto it = entries_.find(key);
    co_return it == entries_.end() ? std::optional<QString>() : std::optional<QString>(it->second);
}

QCoro::Task<SecureStore::Result> InMemorySecureStore::write(QString key, QString value)
{
    if (failure_) {
        co_return std::unexpected(*failure_);
    }
    entries_.insert_or_assign(std::move(key), std::move(value));
    co_return Result();
}

QCoro::Task<SecureStore::Result> InMemorySecureStore::remove(QString key)
{
    if (failure_) {
        co_return std::unexpected(*failure_);
    }
    entries_.erase(key);
    co_return Result();
}

}  // namespace nuvra
