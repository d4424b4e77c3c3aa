#include "platform/channels/method_channel.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>

namespace nuvra::channels {

struct MethodResultSink::State {
    BinaryReply reply;
    QString channel;
    QString method;
    bool answered = false;

    State(BinaryReply reply, QString channel, QString method)
        : reply(std::move(reply)), channel(std::move(channel)), method(std::move(method))
    {
    }

    ~State()
    {
        if (!answered) {
            log(QStringLiteral("[Channels] The handler of \"%1\" on \"%2\" ended without answering")
                    .arg(method, channel));
            send(StandardMethodCodec::encodeErrorEnvelope(
                QString::fromLatin1(kChannelErrorCode),
                QStringLiteral("No answer from the handler of \"%1\"").arg(method)));
        }
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void send(const QByteArray& bytes)
    {
        if (answered) {
            log(QStringLiteral("[Channels] Second answer to \"%1\" on \"%2\" ignored").arg(method, channel));
            return;
        }
        answered = true;
        if (reply) {
            reply(bytes);
        }
    }
};

MethodResultSink::MethodResultSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

void MethodResultSink::success(const EncodableValue& value)
{
    state_->send(StandardMethodCodec::encodeSuccessEnvelope(value));
}

void MethodResultSink::error(const QString& code, const std::optional<QString>& message,
                             const EncodableValue& details)
{
    state_->send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResultSink::notImplemented()
{
    state_->send(QByteArray());
}

void MethodResultSink::answer(const MethodResult& result)
{
    state_->send(StandardMethodCodec::encodeResult(result));
}

bool MethodResultSink::isAnswered() const
{
    return state_->answered;
}

namespace {

MethodResult decodeReply(const QString& channel, const QString& method, const QByteArray& reply)
{
    auto result = StandardMethodCodec::decodeResult(reply);
    if (!result) {
        log(QStringLiteral("[Channels] Malformed reply to \"%1\" on \"%2\": %3")
                .arg(method, channel, result.error().message));
        return MethodResult::error(QString::fromLatin1(kChannelErrorCode),
                                   QStringLiteral("Malformed reply: %1").arg(result.error().message));
    }
    return std::move(*result);
}

// The hand-over between the reply callback and the awaiting coroutine.
struct AsyncCall {
    std::optional<MethodResult> result;
    std::coroutine_handle<> waiter;

    void complete(MethodResult value)
    {
        if (result) {
            return;
        }
        result = std::move(value);
        if (waiter) {
            std::exchange(waiter, {}).resume();
        }
    }
};

// Lives inside the reply callback; if the messenger destroys the callback unanswered, the coroutine still
// resumes, on a later turn and with an error, instead of hanging with its frame.
struct AsyncCompletion {
    std::shared_ptr<AsyncCall> call;
    bool done = false;

    ~AsyncCompletion()
    {
        if (done) {
            return;
        }
        auto resume = [call = call] {
            call->complete(MethodResult::error(QStringLiteral("channel-closed"),
                                               QStringLiteral("The channel closed before answering")));
        };
        if (QCoreApplication::instance()) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), resume, Qt::QueuedConnection);
        } else {
            resume();
        }
    }
};

// Holds a plain pointer: the call lives in the coroutine frame, and GCC 12 may destroy temporaries of a
// co_await expression twice, which a shared_ptr here would not survive.
struct AsyncCallAwaiter {
    AsyncCall* call;

    bool await_ready() const noexcept { return call->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { call->waiter = handle; }
    MethodResult await_resume() { return std::move(*call->result); }
};

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name))
{
}

void MethodChannel::invokeMethod(const QString& method, const EncodableValue& arguments,
                                 MethodResultCallback onResult) const
{
    const QByteArray message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
    if (!onResult) {
        messenger_->send(name_, message);
        return;
    }
    messenger_->send(name_, message,
                     [channel = name_, method, onResult = std::move(onResult)](const QByteArray& reply) {
                         onResult(decodeReply(channel, method, reply));
                     });
}

QCoro::Task<MethodResult> MethodChannel::invokeMethodAsync(QString method, EncodableValue arguments) const
{
    // Everything that touches this channel happens before the first suspension.
    auto call = std::make_shared<AsyncCall>();
    auto completion = std::make_shared<AsyncCompletion>();
    completion->call = call;
    invokeMethod(method, arguments, [completion](const MethodResult& result) {
        completion->done = true;
        completion->call->complete(result);
    });
    completion.reset();
    AsyncCallAwaiter awaiter{call.get()};
    MethodResult result = co_await awaiter;
    co_return result;
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const
{
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    auto shared = std::make_shared<MethodCallHandler>(std::move(handler));
    messenger_->setMessageHandler(
        name_, [channel = name_, shared](const QByteArray& message, BinaryReply reply) {
            auto call = StandardMethodCodec::decodeMethodCall(message);
            if (!call) {
                log(QStringLiteral("[Channels] Malformed method call on \"%1\": %2")
                        .arg(channel, call.error().message));
                reply(StandardMethodCodec::encodeErrorEnvelope(
                    QString::fromLatin1(kChannelErrorCode),
                    QStringLiteral("Malformed method call: %1").arg(call.error().message)));
                return;
            }
            MethodResultSink sink(
                std::make_shared<MethodResultSink::State>(std::move(reply), channel, call->method));
            try {
                (*shared)(*call, sink);
            } catch (const std::exception& e) {
                log(QStringLiteral("[Channels] The handler of \"%1\" on \"%2\" threw an exception")
                        .arg(call->method, channel));
                sink.error(QString::fromLatin1(kChannelErrorCode), QString::fromUtf8(e.what()));
            } catch (...) {
                log(QStringLiteral("[Channels] The handler of \"%1\" on \"%2\" threw an exception")
                        .arg(call->method, channel));
                sink.error(QString::fromLatin1(kChannelErrorCode), QStringLiteral("Unknown exception"));
            }
        });
}

}  // namespace nuvra::channels
