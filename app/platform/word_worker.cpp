/*
 * Runs Word jobs one after another on a single pool thread while a coroutine awaits each answer
 * under a time limit. run() shares an Exchange with its job: the job stores its result under the
 * mutex, then posts a wake-up to the application object's thread. The answer, the limit or the
 * worker's destruction can end the wait, and run() turns whichever came into an outcome.
 */
#include "platform/word_worker.h"

#include "platform/pending_work.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <exception>

namespace nuvra {

namespace {

std::shared_ptr<WordWorker>& slot()
{
    static std::shared_ptr<WordWorker> worker;
    return worker;
}

// Shared by the waiting coroutine (UI thread) and the job (worker thread); the waiter pointer is
// touched only on the UI thread.
struct Exchange {
    QMutex mutex;
    std::expected<QByteArray, WordFailure> result = std::unexpected(WordFailure{});
    bool done = false;
    PendingWork::Wait* waiter = nullptr;
};

}  // namespace

WordWorker::WordWorker(std::shared_ptr<WordCom> word, QObject* parent) : QObject(parent), word_(std::move(word))
{
    pool_.setMaxThreadCount(1);
    // A negative expiry keeps the idle thread alive, so successive jobs meet the same thread.
    pool_.setExpiryTimeout(-1);
}

WordWorker::~WordWorker()
{
    // Queued jobs have to go first, since waitForDone() would otherwise wait for all of them to
    // run.
    pool_.clear();
    pool_.waitForDone();
}

WordWorker* WordWorker::instance()
{
    return slot().get();
}

void WordWorker::setInstance(std::shared_ptr<WordWorker> worker)
{
    slot() = std::move(worker);
}

QCoro::Task<WordWorkerOutcome> WordWorker::run(Job job, QByteArray request, std::chrono::milliseconds limit)
{
    auto exchange = std::make_shared<Exchange>();
    auto wait = std::make_unique<PendingWork::Wait>();
    PendingWork::Wait* raw = wait.get();
    exchange->waiter = raw;
    bool timedOut = false;

    QObject* app = QCoreApplication::instance();
    std::shared_ptr<WordCom> word = word_;
    pool_.start([exchange, word, job = std::move(job), request = std::move(request), app] {
        std::expected<QByteArray, WordFailure> result = std::unexpected(WordFailure{});
        // A job that throws still stores a result, so its waiter is woken with a failure instead
        // of sitting out the limit.
        try {
            result = job(*word, request);
        } catch (const std::exception& error) {
            result = std::unexpected(WordFailure::other(QStringLiteral("std::exception"), QString::fromUtf8(error.what())));
        } catch (...) {
            result = std::unexpected(WordFailure::other(QStringLiteral("unknown"), QStringLiteral("unknown error")));
        }
        {
            QMutexLocker lock(&exchange->mutex);
            exchange->result = std::move(result);
            exchange->done = true;
        }
        if (app != nullptr) {
            QMetaObject::invokeMethod(
                app,
                [exchange] {
                    if (exchange->waiter != nullptr) {
                        exchange->waiter->wake(true);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    // The limit counts from queueing, not from the job's start: with 5 s behind a job that needs 6
    // s, this one times out before it begins, yet still runs later.
    QTimer::singleShot(limit, raw, [raw, &timedOut] {
        timedOut = true;
        raw->wake(false);
    });
    // This signal comes when the worker is being destroyed, so nothing after the wait may use a
    // member of it.
    connect(this, &QObject::destroyed, raw, [raw] { raw->wake(false); });
    const bool answered = co_await raw->ended();
    // A wake-up that arrives late finds null and does nothing; otherwise it would reach a Wait
    // that ended with this coroutine.
    exchange->waiter = nullptr;

    WordWorkerOutcome outcome;
    if (!answered) {
        outcome.kind = timedOut ? WordWorkerOutcome::Kind::timedOut : WordWorkerOutcome::Kind::cancelled;
        co_return outcome;
    }
    QMutexLocker lock(&exchange->mutex);
    if (exchange->result) {
        outcome.kind = WordWorkerOutcome::Kind::answered;
        outcome.answer = *exchange->result;
    } else {
        outcome.kind = WordWorkerOutcome::Kind::failed;
        outcome.failure = exchange->result.error();
    }
    co_return outcome;
}

}  // namespace nuvra
