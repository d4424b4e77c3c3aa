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

// Never destroyed: when the display goes away the process ends inside exit(), and waits that end in
// its handlers must still find both.
Cancellation& cancellation()
{
    static auto* source = new Cancellation;
    return *source;
}

QList<QPointer<PendingWork::Wait>>& waits()
{
    static auto* list = new QList<QPointer<PendingWork::Wait>>;
    return *list;
}

}  // namespace

void PendingWork::cancelAll()
{
    HttpClient::cancelAllInProcess();
    WebSocketConnection::abortAllInProcess();
    const QList<QPointer<Wait>> waiting = std::exchange(waits(), {});
    for (const QPointer<Wait>& wait : waiting) {
        if (wait) {
            wait->wake(false);
        }
    }
    emit cancellation().cancelled();
}

void PendingWork::onCancel(QObject* context, std::function<void()> action)
{
    QObject::connect(&cancellation(), &Cancellation::cancelled, context, std::move(action));
}

PendingWork::Wait::Wait()
{
    waits().append(this);
}

PendingWork::Wait::~Wait()
{
    waits().removeAll(this);
}

void PendingWork::Wait::wake(bool fully)
{
    if (!handle_) {
        return;
    }
    fully_ = fully;
    std::exchange(handle_, nullptr).resume();  // may delete this
}

QCoro::Task<bool> PendingWork::sleep(QObject* owner, std::chrono::milliseconds duration)
{
    QPointer<QObject> alive(owner);
    auto wait = std::make_unique<Wait>();
    Wait* raw = wait.get();
    // The timer belongs to Qt, not to this frame, so the frame may end inside its call.
    QTimer::singleShot(duration, raw, [raw] { raw->wake(true); });
    if (owner != nullptr) {
        QObject::connect(owner, &QObject::destroyed, raw, [raw] { raw->wake(false); });
    }
    const bool elapsed = co_await raw->ended();
    co_return elapsed && (owner == nullptr || alive);
}

}  // namespace nuvra

#include "pending_work.moc"
