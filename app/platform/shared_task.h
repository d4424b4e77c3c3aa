#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nuvra {

class SharedTaskSignal : public QObject {
    Q_OBJECT
signals:
    void finished();
};

// One running operation whose result any number of callers await (a QCoro::Task may be awaited
// once only). Copies share the same run. The work must not throw.
template <typename T>
class SharedTask {
public:
    SharedTask() = default;

    static SharedTask start(std::function<QCoro::Task<T>()> work)
    {
        SharedTask task;
        task.state_ = std::make_shared<State>();
        run(task.state_, std::move(work));
        return task;
    }

    bool isValid() const { return state_ != nullptr; }
    bool isFinished() const { return state_ && state_->result.has_value(); }
    // The same run as another handle.
    bool sameAs(const SharedTask& other) const { return state_ == other.state_; }

    QCoro::Task<T> wait() const
    {
        auto state = state_;
        if (!state->result)
            co_await qCoro(&state->signal, &SharedTaskSignal::finished);
        // A copy: QCoro's co_return moves from an lvalue, which would empty the result for the
        // next waiter.
        T result = *state->result;
        co_return result;
    }

private:
    struct State {
        std::optional<T> result;
        SharedTaskSignal signal;
    };

    static QCoro::Task<void> run(std::shared_ptr<State> state, std::function<QCoro::Task<T>()> work)
    {
        T value = co_await work();
        state->result.emplace(std::move(value));
        emit state->signal.finished();
    }

    std::shared_ptr<State> state_;
};

}  // namespace nuvra
