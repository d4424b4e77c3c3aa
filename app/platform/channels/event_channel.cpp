#include "platform/channels/event_channel.h"

#include "platform/log.h"

#include <exception>

namespace nuvra::channels {
namespace {

const QString kListen = QStringLiteral("listen");
const QString kCancel = QStringLiteral("cancel");

QString errorCode()
{
    return QString::fromLatin1(kChannelErrorCode);
}

template <typename Call> std::optional<ChannelError> runGuarded(Call&& call)
{
    try {
        return call();
    } catch (const std::exception& e) {
        return ChannelError{errorCode(), QString::fromUtf8(e.what()), {}};
    } catch (...) {
        return ChannelError{errorCode(), QStringLiteral("Unknown exception"), {}};
    }
}

}  // namespace

// ---- stream side ----

struct EventSink::State {
    BinaryMessenger* messenger = nullptr;
    QString channel;
    StreamListenHandler onListen;
    StreamCancelHandler onCancel;
    quint64 active = 0;  // generation of the sink that may send; 0 for none
    quint64 lastGeneration = 0;

    void cancelActive(const EncodableValue& arguments)
    {
        active = 0;
        if (onCancel) {
            if (auto failure = runGuarded([&]() -> std::optional<ChannelError> {
                    onCancel(arguments);
                    return std::nullopt;
                })) {
                log(QStringLiteral("[Channels] The cancel handler of \"%1\" threw an exception")
                        .arg(channel));
            }
        }
    }

    void handle(const QByteArray& message, const BinaryReply& reply, const std::shared_ptr<State>& self)
    {
        auto call = StandardMethodCodec::decodeMethodCall(message);
        if (!call) {
            log(QStringLiteral("[Channels] Malformed method call on \"%1\": %2")
                    .arg(channel, call.error().message));
            reply(StandardMethodCodec::encodeErrorEnvelope(
                errorCode(), QStringLiteral("Malformed method call: %1").arg(call.error().message)));
            return;
        }
        if (call->method == kListen) {
            if (active != 0) {
                log(QStringLiteral("[Channels] New listener on \"%1\"; cancelling the previous stream")
                        .arg(channel));
                cancelActive(EncodableValue());
            }
            const quint64 generation = ++lastGeneration;
            active = generation;
            const StreamListenHandler listenHandler = onListen;  // the handler may replace itself
            auto failure =
                runGuarded([&] { return listenHandler(call->arguments, EventSink(self, generation)); });
            if (failure) {
                if (active == generation) {
                    active = 0;
                }
                reply(StandardMethodCodec::encodeErrorEnvelope(failure->code, failure->message,
                                                               failure->details));
                return;
            }
            reply(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue()));
            return;
        }
        if (call->method == kCancel) {
            if (active == 0) {
                reply(StandardMethodCodec::encodeErrorEnvelope(errorCode(),
                                                               QStringLiteral("No active stream to cancel")));
                return;
            }
            cancelActive(call->arguments);
            reply(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue()));
            return;
        }
        reply(QByteArray());
    }
};

EventSink::EventSink(std::weak_ptr<State> state, quint64 generation)
    : state_(std::move(state)), generation_(generation)
{
}

void EventSink::success(const EncodableValue& event) const
{
    if (const auto state = state_.lock(); state && state->active == generation_) {
        state->messenger->send(state->channel, StandardMethodCodec::encodeSuccessEnvelope(event));
    }
}

void EventSink::error(const QString& code, const std::optional<QString>& message,
                      const EncodableValue& details) const
{
    if (const auto state = state_.lock(); state && state->active == generation_) {
        state->messenger->send(state->channel,
                               StandardMethodCodec::encodeErrorEnvelope(code, message, details));
    }
}

void EventSink::endOfStream() const
{
    if (const auto state = state_.lock(); state && state->active == generation_) {
        state->active = 0;
        state->messenger->send(state->channel, QByteArray());
    }
}

bool EventSink::isActive() const
{
    const auto state = state_.lock();
    return state && generation_ != 0 && state->active == generation_;
}

// ---- listening side ----

struct EventSubscription::State {
    BinaryMessenger* messenger = nullptr;
    QString channel;
    EncodableValue arguments;
    EventCallback onEvent;
    EventErrorCallback onError;
    EventDoneCallback onDone;
    bool active = true;

    void fail(const ChannelError& error)
    {
        if (onError) {
            onError(error);
        }
    }

    void receive(const QByteArray& message)
    {
        if (!active) {
            return;
        }
        if (message.isEmpty()) {
            active = false;
            if (onDone) {
                onDone();
            }
            return;
        }
        auto event = StandardMethodCodec::decodeResult(message);
        if (!event) {
            log(QStringLiteral("[Channels] Malformed event on \"%1\": %2")
                    .arg(channel, event.error().message));
            fail(ChannelError{
                errorCode(), QStringLiteral("Malformed event: %1").arg(event.error().message), {}});
            return;
        }
        if (event->isSuccess()) {
            if (onEvent) {
                onEvent(event->value());
            }
        } else if (event->isError()) {
            fail(event->channelError());
        }
    }

    void listenAnswered(const QByteArray& reply)
    {
        if (!active) {
            return;
        }
        auto result = StandardMethodCodec::decodeResult(reply);
        if (result && result->isSuccess()) {
            return;
        }
        ChannelError error;
        if (!result) {
            error = ChannelError{
                errorCode(), QStringLiteral("Malformed reply: %1").arg(result.error().message), {}};
        } else if (result->isError()) {
            error = result->channelError();
        } else {
            error = ChannelError{errorCode(), QStringLiteral("No stream handler on \"%1\"").arg(channel), {}};
        }
        log(QStringLiteral("[Channels] Listening on \"%1\" failed: %2").arg(channel, error.code));
        active = false;
        fail(error);
    }
};

EventSubscription::EventSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}

EventSubscription::~EventSubscription()
{
    cancel();
}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept
{
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void EventSubscription::cancel()
{
    if (!state_ || !state_->active) {
        return;
    }
    state_->active = false;
    state_->messenger->send(
        state_->channel, StandardMethodCodec::encodeMethodCall(MethodCall{kCancel, state_->arguments}),
        [channel = state_->channel](const QByteArray& reply) {
            auto result = StandardMethodCodec::decodeResult(reply);
            if (!result || !result->isSuccess()) {
                log(QStringLiteral("[Channels] Cancelling the stream on \"%1\" was not acknowledged")
                        .arg(channel));
            }
        });
}

bool EventSubscription::isActive() const
{
    return state_ && state_->active;
}

// ---- channel ----

EventChannel::EventChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name))
{
}

void EventChannel::setStreamHandler(StreamListenHandler onListen, StreamCancelHandler onCancel) const
{
    if (!onListen) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    auto state = std::make_shared<EventSink::State>();
    state->messenger = messenger_;
    state->channel = name_;
    state->onListen = std::move(onListen);
    state->onCancel = std::move(onCancel);
    messenger_->setMessageHandler(name_, [state](const QByteArray& message, BinaryReply reply) {
        const auto keepAlive = state;  // the handlers may remove this very handler
        keepAlive->handle(message, reply, keepAlive);
    });
}

EventSubscription EventChannel::listen(const EncodableValue& arguments, EventCallback onEvent,
                                       EventErrorCallback onError, EventDoneCallback onDone) const
{
    auto state = std::make_shared<EventSubscription::State>();
    state->messenger = messenger_;
    state->channel = name_;
    state->arguments = arguments;
    state->onEvent = std::move(onEvent);
    state->onError = std::move(onError);
    state->onDone = std::move(onDone);
    const std::weak_ptr<EventSubscription::State> weak = state;
    // Stays installed after a cancel so that late events are dropped here, not held for a later listener.
    messenger_->setMessageHandler(name_, [weak](const QByteArray& message, BinaryReply reply) {
        reply(QByteArray());
        if (const auto subscription = weak.lock()) {
            subscription->receive(message);
        }
    });
    messenger_->send(name_, StandardMethodCodec::encodeMethodCall(MethodCall{kListen, arguments}),
                     [weak](const QByteArray& reply) {
                         if (const auto subscription = weak.lock()) {
                             subscription->listenAnswered(reply);
                         }
                     });
    return EventSubscription(state);
}

}  // namespace nuvra::channels
