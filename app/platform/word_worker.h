#pragma once

#include "platform/word_com.h"

#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace nuvra {

struct WordWorkerOutcome {
    enum class Kind { answered, failed, timedOut, cancelled };
    Kind kind = Kind::cancelled;
    QByteArray answer;    // answered: the job's JSON text
    WordFailure failure;  // failed: what the job failed with
};

// The one thread that talks to Word. Jobs queue and run one at a time; only JSON text crosses in
// and out. A waiter's limit stops its waiting, never the job: a fill once begun runs to its end
// and its late answer is dropped.
class WordWorker : public QObject {
    Q_OBJECT
public:
    using Job = std::function<std::expected<QByteArray, WordFailure>(WordCom& word, const QByteArray& request)>;

    explicit WordWorker(std::shared_ptr<WordCom> word, QObject* parent = nullptr);
    // Waits for the job that is running; queued ones are dropped.
    ~WordWorker() override;

    // The instance start-up creates; null before that.
    static WordWorker* instance();
    static void setInstance(std::shared_ptr<WordWorker> worker);

    // Ends with cancelled when PendingWork::cancelAll() runs or the worker goes first. A job that
    // throws fails with the exception's message.
    QCoro::Task<WordWorkerOutcome> run(Job job, QByteArray request, std::chrono::milliseconds limit);

    WordCom& word() const { return *word_; }

private:
    std::shared_ptr<WordCom> word_;
    QThreadPool pool_;
};

}  // namespace nuvra
