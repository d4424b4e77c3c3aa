#include "platform/pending_work.h"

#include "platform/http_client.h"
#include "platform/websocket_connector.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace nuvra {
namespace {

class Cancellation : public QObject {
    Q_OBJECT
signals:
    void cancelled();
};

Cancellation& cancellation()
{
    static Cancellation source;
    return source;
}

// One sleep; resumed directly (never from a signal of an object its coroutine owns).
class Sleeper : public QObject {
public:
    std::coroutine_handle<> handle;
    bool elapsed = false;

    void wake(bool fully)
    {
        if (!handle) {
            return;
        }
        elapsed = fully;
        std::exchange(handle, nullptr).resume();  // may delete this
    }
};

QList<QPointer<Sleeper>>& sleepers()
{
    static QList<QPointer<Sleeper>> list;
    return list;
}

struct SleepAwaiter {
    Sleeper* sleeper;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { sleeper->handle = handle; }
    bool await_resume() const noexcept { return sleeper->elapsed; }
};

}  // namespace

void PendingWork::cancelAll()
{
    HttpClient::cancelAllInProcess();
    WebSocketConnection::abortAllInProcess();
    const QList<QPointer<Sleeper>> sleeping = std::exchange(sleepers(), {});
    for (const QPointer<Sleeper>& sleeper : sleeping) {
        if (sleeper) {
            sleeper->wake(false);
        }
    }
    emit cancellation().cancelled();
}

void PendingWork::onCancel(QObject* context, std::function<void()> action)
{
    QObject::connect(&cancellation(), &Cancellation::cancelled, context, std::move(action));
}

QCoro::Task<bool> PendingWork::sleep(QObject* owner, std::chrono::milliseconds duration)
{
    QPointer<QObject> alive(owner);
    auto sleeper = std::make_unique<Sleeper>();
    Sleeper* raw = sleeper.get();
    sleepers().removeAll(QPointer<Sleeper>());
    sleepers().append(raw);
    // The timer belongs to Qt, not to this frame, so the frame may end inside its call.
    QTimer::singleShot(duration, raw, [raw] { raw->wake(true); });
    if (owner != nullptr) {
        QObject::connect(owner, &QObject::destroyed, raw, [raw] { raw->wake(false); });
    }
    const bool elapsed = co_await SleepAwaiter{raw};
    co_return elapsed && (owner == nullptr || alive);
}

}  // namespace nuvra

#include "pending_work.moc"
