#include "platform/channels/channel_bridge.h"

#include "platform/log.h"

#include <QHash>
#include <QMetaObject>

#include <deque>
#include <exception>

namespace nuvra::channels {
namespace {

enum Side { kHost = 0, kApp = 1 };

QByteArray deepCopy(const QByteArray& bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

struct Pending {
    QByteArray message;
    BinaryReply onReply;
};

template <typename Call> void guarded(const QString& channel, const char* what, Call&& call)
{
    // An exception must not unwind through the event loop.
    try {
        call();
    } catch (const std::exception&) {
        log(QStringLiteral("[Channels] The %1 of \"%2\" threw an exception")
                .arg(QLatin1String(what), channel));
    } catch (...) {
        log(QStringLiteral("[Channels] The %1 of \"%2\" threw an exception")
                .arg(QLatin1String(what), channel));
    }
}

}  // namespace

struct ChannelBridge::Core : std::enable_shared_from_this<ChannelBridge::Core> {
    ChannelBridge* owner = nullptr;
    QHash<QString, BinaryMessageHandler> handlers[2];
    QHash<QString, std::deque<Pending>> heldForApp;

    void post(std::function<void()> task)
    {
        if (owner) {
            QMetaObject::invokeMethod(owner, std::move(task), Qt::QueuedConnection);
        }
    }

    void deliver(int to, const QString& channel, Pending pending);
    void flush(const QString& channel);
    void dispatch(const BinaryMessageHandler& handler, const QString& channel, Pending pending);
};

namespace {

// The answer path of one delivered message.
class ReplyState {
public:
    ReplyState(std::weak_ptr<ChannelBridge::Core> core, QString channel, BinaryReply onReply)
        : core_(std::move(core)), channel_(std::move(channel)), onReply_(std::move(onReply))
    {
    }

    ~ReplyState()
    {
        if (!answered_ && onReply_ && alive()) {
            log(QStringLiteral("[Channels] The handler of \"%1\" dropped a message without answering; "
                               "answering not implemented")
                    .arg(channel_));
            deliver(QByteArray());
        }
    }

    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;

    void answer(const QByteArray& reply)
    {
        if (answered_) {
            log(QStringLiteral("[Channels] Second reply on \"%1\" ignored").arg(channel_));
            return;
        }
        answered_ = true;
        deliver(reply);
    }

private:
    bool alive() const
    {
        const auto core = core_.lock();
        return core && core->owner;
    }

    void deliver(const QByteArray& reply)
    {
        BinaryReply onReply = std::move(onReply_);
        onReply_ = nullptr;
        const auto core = core_.lock();
        if (!onReply || !core) {
            return;
        }
        core->post([onReply = std::move(onReply), reply = deepCopy(reply), channel = channel_] {
            guarded(channel, "reply handler", [&] { onReply(reply); });
        });
    }

    std::weak_ptr<ChannelBridge::Core> core_;
    QString channel_;
    BinaryReply onReply_;
    bool answered_ = false;
};

}  // namespace

void ChannelBridge::Core::deliver(int to, const QString& channel, Pending pending)
{
    const auto it = handlers[to].constFind(channel);
    if (it == handlers[to].cend()) {
        if (to == kApp) {
            heldForApp[channel].push_back(std::move(pending));
        } else {
            ReplyState(weak_from_this(), channel, std::move(pending.onReply)).answer(QByteArray());
        }
        return;
    }
    if (to == kApp) {
        // Older messages are still waiting for their flush; keep the order.
        const auto held = heldForApp.find(channel);
        if (held != heldForApp.end() && !held->empty()) {
            held->push_back(std::move(pending));
            return;
        }
    }
    dispatch(*it, channel, std::move(pending));
}

void ChannelBridge::Core::flush(const QString& channel)
{
    const auto keepAlive = shared_from_this();
    while (owner) {
        const auto held = heldForApp.find(channel);
        if (held == heldForApp.end()) {
            return;
        }
        if (held->empty()) {
            heldForApp.erase(held);
            return;
        }
        const BinaryMessageHandler handler = handlers[kApp].value(channel);
        if (!handler) {
            return;  // removed again: the rest waits for the next handler
        }
        Pending pending = std::move(held->front());
        held->pop_front();
        dispatch(handler, channel, std::move(pending));
    }
}

void ChannelBridge::Core::dispatch(const BinaryMessageHandler& handler, const QString& channel,
                                   Pending pending)
{
    // A copy: the handler may replace itself while it runs.
    const BinaryMessageHandler call = handler;
    auto state = std::make_shared<ReplyState>(weak_from_this(), channel, std::move(pending.onReply));
    BinaryReply reply = [state](const QByteArray& bytes) { state->answer(bytes); };
    state.reset();
    guarded(channel, "handler", [&] { call(pending.message, std::move(reply)); });
}

class ChannelBridge::End : public BinaryMessenger {
public:
    End(std::weak_ptr<Core> core, int side) : core_(std::move(core)), side_(side) {}

    void send(const QString& channel, const QByteArray& message, BinaryReply onReply) override
    {
        const auto core = core_.lock();
        if (!core || !core->owner) {
            return;
        }
        const int to = side_ == kHost ? kApp : kHost;
        core->post(
            [weak = core_, to, channel, pending = Pending{deepCopy(message), std::move(onReply)}]() mutable {
                if (const auto target = weak.lock()) {
                    const auto keepAlive = target;
                    target->deliver(to, channel, std::move(pending));
                }
            });
    }

    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override
    {
        const auto core = core_.lock();
        if (!core) {
            return;
        }
        if (!handler) {
            core->handlers[side_].remove(channel);
            return;
        }
        core->handlers[side_].insert(channel, std::move(handler));
        if (side_ == kApp && core->heldForApp.contains(channel)) {
            core->post([weak = core_, channel] {
                if (const auto target = weak.lock()) {
                    target->flush(channel);
                }
            });
        }
    }

private:
    std::weak_ptr<Core> core_;
    int side_;
};

ChannelBridge::ChannelBridge(QObject* parent)
    : QObject(parent), core_(std::make_shared<Core>()), host_(std::make_unique<End>(core_, kHost)),
      app_(std::make_unique<End>(core_, kApp))
{
    core_->owner = this;
}

ChannelBridge::~ChannelBridge()
{
    core_->owner = nullptr;
    // Held messages and handlers go now, moved out first in case a dying capture touches the ends;
    // their replies find no bridge and are dropped.
    const auto held = std::move(core_->heldForApp);
    const auto hostHandlers = std::move(core_->handlers[kHost]);
    const auto appHandlers = std::move(core_->handlers[kApp]);
}

BinaryMessenger& ChannelBridge::hostMessenger()
{
    return *host_;
}

BinaryMessenger& ChannelBridge::appMessenger()
{
    return *app_;
}

}  // namespace nuvra::channels
