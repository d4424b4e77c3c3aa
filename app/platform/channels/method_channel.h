#pragma once

#include "platform/channels/binary_messenger.h"
#include "platform/channels/encodable_value.h"
#include "platform/channels/standard_method_codec.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvra::channels {

// Answers one incoming method call. Copies share one answer: the first answer goes out, any later one is
// ignored and logged. When the last copy goes without an answer, the call is answered with an error
// (code "error"): the caller learns that the call failed instead of waiting for ever, and is not told
// "not implemented" for a method that exists.
class MethodResultSink {
public:
    struct State;
    explicit MethodResultSink(std::shared_ptr<State> state);

    void success(const EncodableValue& value = {});
    void error(const QString& code, const std::optional<QString>& message = std::nullopt,
               const EncodableValue& details = {});
    void notImplemented();
    void answer(const MethodResult& result);
    bool isAnswered() const;

private:
    std::shared_ptr<State> state_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResultSink result)>;
using MethodResultCallback = std::function<void(const MethodResult& result)>;

// A named method channel on a messenger. A light handle: copies talk on the same channel, and destroying
// it leaves an installed handler in place (clear it with setMethodCallHandler({})).
class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return name_; }
    BinaryMessenger* messenger() const { return messenger_; }

    // The result arrives on a later event-loop turn: the decoded answer, notImplemented for the empty reply,
    // or an error (code "error") when the reply cannot be decoded. If the messenger goes away before
    // answering, onResult is dropped without a call.
    void invokeMethod(const QString& method, const EncodableValue& arguments = {},
                      MethodResultCallback onResult = {}) const;
    // As invokeMethod; if the messenger goes away before answering, the task ends with the error
    // "channel-closed" rather than never.
    QCoro::Task<MethodResult> invokeMethodAsync(QString method, EncodableValue arguments = {}) const;

    // Calls reach the handler with a sink that must answer once. A handler that throws answers an error with
    // code "error" and the exception's text; a call that cannot be decoded answers such an error without
    // reaching the handler. An empty handler removes it (on the host end further calls then get the
    // not-implemented answer; on the app end they wait for the next handler).
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    BinaryMessenger* messenger_;
    QString name_;
};

}  // namespace nuvra::channels
