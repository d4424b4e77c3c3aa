#pragma once

#include "platform/channels/binary_messenger.h"
#include "platform/channels/encodable_value.h"
#include "platform/channels/standard_method_codec.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvra::channels {

// The stream side's way to send events to the current listener. A sink goes quiet for good once its
// stream ends, is cancelled or replaced by a newer listen, or the stream handler is removed; sending on a
// quiet sink does nothing.
class EventSink {
public:
    struct State;
    EventSink(std::weak_ptr<State> state, quint64 generation);

    void success(const EncodableValue& event) const;
    void error(const QString& code, const std::optional<QString>& message = std::nullopt,
               const EncodableValue& details = {}) const;
    // Sends the empty message that ends the stream; the sink is quiet afterwards.
    void endOfStream() const;
    bool isActive() const;

private:
    std::weak_ptr<State> state_;
    quint64 generation_ = 0;
};

// Answers an error to refuse the listen.
using StreamListenHandler =
    std::function<std::optional<ChannelError>(const EncodableValue& arguments, EventSink events)>;
using StreamCancelHandler = std::function<void(const EncodableValue& arguments)>;

using EventCallback = std::function<void(const EncodableValue& event)>;
using EventErrorCallback = std::function<void(const ChannelError& error)>;
using EventDoneCallback = std::function<void()>;

// The listening side's hold on a stream. Cancelling (or destroying the subscription) sends "cancel" and
// stops every later callback, also for events already on their way. A refused or unanswered listen
// reports through onError and ends the subscription; after the end of the stream nothing is sent.
class EventSubscription {
public:
    struct State;

    EventSubscription() = default;
    explicit EventSubscription(std::shared_ptr<State> state);
    ~EventSubscription();
    EventSubscription(EventSubscription&& other) noexcept = default;
    EventSubscription& operator=(EventSubscription&& other) noexcept;
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;

    void cancel();
    // True from listen until cancel, the end of the stream or a refused listen.
    bool isActive() const;

private:
    std::shared_ptr<State> state_;
};

// A named event channel. On the wire: the listener calls "listen" and "cancel" with the standard method
// codec; each event is a success or error envelope sent as a message on the same name; an empty message
// ends the stream.
class EventChannel {
public:
    EventChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return name_; }

    // Stream side. An empty onListen removes the handler (and silences its sinks).
    void setStreamHandler(StreamListenHandler onListen, StreamCancelHandler onCancel = {}) const;

    // Listening side. Installs this channel's message handler, then sends "listen". One listener per channel
    // name: a newer listen takes the events over.
    [[nodiscard]] EventSubscription listen(const EncodableValue& arguments, EventCallback onEvent,
                                           EventErrorCallback onError = {},
                                           EventDoneCallback onDone = {}) const;

private:
    BinaryMessenger* messenger_;
    QString name_;
};

}  // namespace nuvra::channels
