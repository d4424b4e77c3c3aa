#pragma once

#include "platform/channels/encodable_value.h"
#include "platform/channels/standard_message_codec.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace nuvra::channels {

// The code used for failures the channel layer itself answers (a handler that threw, a malformed call).
inline constexpr char kChannelErrorCode[] = "error";

struct MethodCall {
    QString method;
    EncodableValue arguments;

    QString toString() const;
    friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

// An error answer: a code, an optional message and any details.
struct ChannelError {
    QString code;
    std::optional<QString> message;
    EncodableValue details;

    QString toString() const;
    friend bool operator==(const ChannelError&, const ChannelError&) = default;
};

// The answer to a method call: a value, an error, or "not implemented" (the empty reply).
class MethodResult {
public:
    enum class Kind { Success, Error, NotImplemented };

    MethodResult() = default;  // success with null
    static MethodResult success(EncodableValue value = {});
    static MethodResult error(QString code, std::optional<QString> message = std::nullopt,
                              EncodableValue details = {});
    static MethodResult error(ChannelError error);
    static MethodResult notImplemented();

    Kind kind() const { return kind_; }
    bool isSuccess() const { return kind_ == Kind::Success; }
    bool isError() const { return kind_ == Kind::Error; }
    bool isNotImplemented() const { return kind_ == Kind::NotImplemented; }

    // Null unless a success.
    const EncodableValue& value() const { return value_; }
    // Empty unless an error.
    const ChannelError& channelError() const { return error_; }
    const QString& errorCode() const { return error_.code; }
    const std::optional<QString>& errorMessage() const { return error_.message; }
    const EncodableValue& errorDetails() const { return error_.details; }

    QString toString() const;
    friend bool operator==(const MethodResult&, const MethodResult&) = default;

private:
    Kind kind_ = Kind::Success;
    EncodableValue value_;
    ChannelError error_;
};

// The standard method codec: a call is the method name followed by the arguments; a reply is 0 and the
// result, or 1 and code, message and details; an empty reply means "not implemented".
class StandardMethodCodec {
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    static std::expected<MethodCall, CodecError> decodeMethodCall(const QByteArray& message);

    static QByteArray encodeSuccessEnvelope(const EncodableValue& result);
    static QByteArray encodeErrorEnvelope(const QString& code,
                                          const std::optional<QString>& message = std::nullopt,
                                          const EncodableValue& details = {});
    // Success and error as their envelopes, not implemented as the empty reply.
    static QByteArray encodeResult(const MethodResult& result);
    // The inverse of encodeResult. Also takes the stack trace that some peers append to an error (a string
    // or null after the details); it is not kept.
    static std::expected<MethodResult, CodecError> decodeResult(const QByteArray& reply);
};

}  // namespace nuvra::channels
