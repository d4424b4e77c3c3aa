#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace nuvra {

// What the process still waits for when it ends: requests, WebSockets and the waits of services.
// A coroutine suspended on any of them at exit would never be resumed and never freed.
class PendingWork {
public:
    // Cancels every request still waiting for an answer, drops every WebSocket still open or
    // closing and ends every wait of sleep() early, all before it returns. Start-up's disposal and
    // the test main call it; work started afterwards runs as usual.
    static void cancelAll();

    // Waits on the event loop; false when cancelAll() or the end of `owner` came first.
    static QCoro::Task<bool> sleep(QObject* owner, std::chrono::milliseconds duration);

    // Runs `action` in `context` when cancelAll() runs, after the requests and sockets have ended.
    static void onCancel(QObject* context, std::function<void()> action);

    // Waits for the sender's next signal, taken on a later turn of the event loop as QCoro does;
    // false when the sender went or cancelAll() ran first, which a plain signal wait never sees.
    template <typename Sender, typename Signal>
    static QCoro::Task<bool> nextSignal(Sender* sender, Signal signal);

    // One wait of this kind; resumed directly, once.
    class Wait : public QObject {
    public:
        Wait();
        ~Wait() override;
        void wake(bool fully);
        // co_await ended(): true when woken fully.
        auto ended()
        {
            struct Awaiter {
                Wait* wait;
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<> handle) { wait->handle_ = handle; }
                bool await_resume() const noexcept { return wait->fully_; }
            };
            return Awaiter{this};
        }

    private:
        std::coroutine_handle<> handle_;
        bool fully_ = false;
    };
};

template <typename Sender, typename Signal>
QCoro::Task<bool> PendingWork::nextSignal(Sender* sender, Signal signal)
{
    if (sender == nullptr) {
        co_return false;
    }
    QPointer<QObject> alive(sender);
    auto wait = std::make_unique<Wait>();
    Wait* raw = wait.get();
    QObject::connect(sender, signal, raw, [raw] { raw->wake(true); }, Qt::QueuedConnection);
    QObject::connect(sender, &QObject::destroyed, raw, [raw] { raw->wake(false); });
    const bool fired = co_await raw->ended();
    co_return fired && alive;
}

// Coroutines waiting for their turn, resumed directly by wakeAll(). Unlike a wait for a signal,
// the owner's destructor can still wake them, so that none stays suspended when it goes.
class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup() { wakeAll(); }

    auto next()
    {
        struct Awaiter {
            Wakeup* wakeup;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { wakeup->waiting_.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

    // Resumes everyone waiting now; whoever waits again while this runs waits for the next call.
    void wakeAll()
    {
        std::vector<std::coroutine_handle<>> woken;
        woken.swap(waiting_);
        for (std::coroutine_handle<> handle : woken) {
            handle.resume();
        }
    }

private:
    std::vector<std::coroutine_handle<>> waiting_;
};

}  // namespace nuvra
