#include "platform/limited_wait.h"

#include "platform/pending_work.h"

#include <QObject>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace nuvra {
namespace {

class Completion : public QObject {
    Q_OBJECT
signals:
    void finished();
};

struct SharedState {
    int remaining = 0;
    bool abandoned = false;
    bool cancelled = false;
    std::optional<QString> error;
    std::function<void(const QString&)> onLateFailure;
    std::unique_ptr<Completion> notifier = std::make_unique<Completion>();
};

QCoro::Task<void> runOne(std::shared_ptr<SharedState> state, Work work)
{
    std::optional<QString> failure;
    try {
        co_await work();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (failure && !state->error) {
        state->error = failure;
    }
    if (--state->remaining == 0) {
        if (state->abandoned) {
            if (state->error && state->onLateFailure) {
                state->onLateFailure(*state->error);
            }
        } else {
            emit state->notifier->finished();
        }
    }
}

}  // namespace

QCoro::Task<LimitedWaitOutcome> waitAllWithLimit(std::vector<Work> tasks, std::chrono::milliseconds limit,
                                                 std::function<void(const QString&)> onLateFailure)
{
    auto state = std::make_shared<SharedState>();
    state->remaining = int(tasks.size());
    state->onLateFailure = std::move(onLateFailure);
    if (tasks.empty()) {
        co_return LimitedWaitOutcome{};
    }
    for (Work& work : tasks) {
        runOne(state, std::move(work));
    }
    // Tasks that end without suspending have already counted down.
    if (state->remaining > 0) {
        // The end of the app ends the wait as its limit would.
        Completion* notifier = state->notifier.get();
        PendingWork::onCancel(notifier, [notifier, weak = std::weak_ptr<SharedState>(state)] {
            if (const auto shared = weak.lock()) {
                shared->cancelled = true;
                emit notifier->finished();
            }
        });
        const auto signalled = co_await qCoro(state->notifier.get(), &Completion::finished, limit);
        if ((!signalled.has_value() || state->cancelled) && state->remaining > 0) {
            state->abandoned = true;
            co_return LimitedWaitOutcome{true, std::nullopt};
        }
    }
    co_return LimitedWaitOutcome{false, state->error};
}

}  // namespace nuvra

#include "limited_wait.moc"
