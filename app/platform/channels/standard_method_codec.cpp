/*
 * Builds and reads the two messages of a method call on top of StandardMessageCodec: the call
 * itself, and the reply envelope. A call is the method name followed by the arguments. A reply is
 * empty for a method that is not implemented; otherwise a first byte tells a result from an error
 * and the values follow it. While decoding, one offset is handed from value to value and must end
 * at the message's size, and a fault comes back as a CodecError. MethodResult carries the three
 * outcomes between the two directions.
 */
#include "platform/channels/standard_method_codec.h"

namespace nuvra::channels {
namespace {

// First byte of a reply that is not empty. It is part of the message the values are aligned
// against.
constexpr char kSuccessByte = 0;
constexpr char kErrorByte = 1;

QString optionalText(const std::optional<QString>& text)
{
    return text ? EncodableValue(*text).debugString() : QStringLiteral("null");
}

// Returns the bare std::unexpected, which converts to the result type of each caller, whether that
// holds a value or a MethodResult.
std::unexpected<CodecError> invalidEnvelope(qsizetype offset, const QString& why)
{
    return std::unexpected(CodecError{CodecError::Kind::InvalidEnvelope, offset,
                                      QStringLiteral("invalid reply envelope: %1").arg(why)});
}

// The next value, which must be a string or null; `what` names it in the error.
std::expected<EncodableValue, CodecError> decodeTextOrNull(const QByteArray& reply, qsizetype& offset,
                                                           const char* what)
{
    // decodeAt moves the offset past the value, so its start is kept for the error.
    const qsizetype at = offset;
    auto value = StandardMessageCodec::decodeAt(reply, offset);
    if (value && !value->isString() && !value->isNull()) {
        return invalidEnvelope(at, QStringLiteral("the %1 is neither a string nor null").arg(QLatin1String(what)));
    }
    return value;
}

}  // namespace

QString MethodCall::toString() const
{
    // Both texts go in with one arg() call, so a marker such as %2 inside the method name is left
    // as it is.
    return QStringLiteral("MethodCall(method: %1, arguments: %2)").arg(method, arguments.debugString());
}

QString ChannelError::toString() const
{
    return QStringLiteral("ChannelError(code: %1, message: %2, details: %3)")
        .arg(code, optionalText(message), details.debugString());
}

MethodResult MethodResult::success(EncodableValue value)
{
    // kind_ is not set here: a success relies on the default kind of a new MethodResult.
    MethodResult result;
    result.value_ = std::move(value);
    return result;
}

MethodResult MethodResult::error(QString code, std::optional<QString> message, EncodableValue details)
{
    return error(ChannelError{std::move(code), std::move(message), std::move(details)});
}

MethodResult MethodResult::error(ChannelError error)
{
    MethodResult result;
    result.kind_ = Kind::Error;
    result.error_ = std::move(error);
    return result;
}

MethodResult MethodResult::notImplemented()
{
    MethodResult result;
    result.kind_ = Kind::NotImplemented;
    return result;
}

QString MethodResult::toString() const
{
    switch (kind_) {
    case Kind::Success:
        return QStringLiteral("MethodResult(success: %1)").arg(value_.debugString());
    case Kind::Error:
        return QStringLiteral("MethodResult(error: %1)").arg(error_.toString());
    case Kind::NotImplemented:
        return QStringLiteral("MethodResult(notImplemented)");
    }
    return QString();
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call)
{
    // Both values go into the same array, so the arguments are aligned after the name. For "play"
    // with a double, the name takes bytes 0 to 5, the type byte is at 6, one byte pads, and the
    // number fills 8 to 15.
    QByteArray message;
    StandardMessageCodec::encodeInto(message, EncodableValue(call.method));
    StandardMessageCodec::encodeInto(message, call.arguments);
    return message;
}

std::expected<MethodCall, CodecError> StandardMethodCodec::decodeMethodCall(const QByteArray& message)
{
    qsizetype offset = 0;
    auto method = StandardMessageCodec::decodeAt(message, offset);
    if (!method) {
        return std::unexpected(method.error());
    }
    if (!method->isString()) {
        return std::unexpected(CodecError{CodecError::Kind::InvalidMethodCall, 0,
                                          QStringLiteral("the method name is not a string")});
    }
    // Arguments are not optional on the wire: a call without any carries a null, and a message
    // that ends after the name is Truncated.
    auto arguments = StandardMessageCodec::decodeAt(message, offset);
    if (!arguments) {
        return std::unexpected(arguments.error());
    }
    if (offset != message.size()) {
        return std::unexpected(CodecError{CodecError::Kind::TrailingBytes, offset,
                                          QStringLiteral("%1 bytes after the method call at offset %2")
                                              .arg(message.size() - offset)
                                              .arg(offset)});
    }
    return MethodCall{method->asString(), std::move(*arguments)};
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result)
{
    QByteArray reply;
    // Audio streams as byte events: their envelope is allocated once, with room for type and size.
    if (result.isBytes()) {
        // The envelope byte, the type and a size of up to five bytes need at most 7. For 1000
        // bytes the Writer grows the array to 1007, inside the 1016 reserved here.
        reply.reserve(result.asBytes().size() + 16);
    }
    // Has to be in place before the value is encoded: a double then has its type at 1, padding
    // from 2 to 7 and its number at 8.
    reply.append(kSuccessByte);
    StandardMessageCodec::encodeInto(reply, result);
    return reply;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString& code,
                                                    const std::optional<QString>& message,
                                                    const EncodableValue& details)
{
    QByteArray reply(1, kErrorByte);
    StandardMessageCodec::encodeInto(reply, EncodableValue(code));
    // A missing message is written as null rather than left out, because the decoder tells the
    // parts apart only by their order.
    StandardMessageCodec::encodeInto(reply, message ? EncodableValue(*message) : EncodableValue());
    StandardMessageCodec::encodeInto(reply, details);
    return reply;
}

QByteArray StandardMethodCodec::encodeResult(const MethodResult& result)
{
    switch (result.kind()) {
    case MethodResult::Kind::Success:
        return encodeSuccessEnvelope(result.value());
    case MethodResult::Kind::Error:
        return encodeErrorEnvelope(result.errorCode(), result.errorMessage(), result.errorDetails());
    case MethodResult::Kind::NotImplemented:
        // The empty reply cannot be mistaken for another outcome, since the other envelopes hold
        // at least their first byte.
        return QByteArray();
    }
    return QByteArray();
}

std::expected<MethodResult, CodecError> StandardMethodCodec::decodeResult(const QByteArray& reply)
{
    if (reply.isEmpty()) {
        return MethodResult::notImplemented();
    }
    // Skips the envelope byte by offset, not by cutting it off: the values were aligned with that
    // byte counted.
    qsizetype offset = 1;
    if (reply.at(0) == kSuccessByte) {
        auto value = StandardMessageCodec::decodeAt(reply, offset);
        if (!value) {
            return std::unexpected(value.error());
        }
        if (offset != reply.size()) {
            return invalidEnvelope(offset, QStringLiteral("bytes after the result"));
        }
        return MethodResult::success(std::move(*value));
    }
    if (reply.at(0) != kErrorByte) {
        return invalidEnvelope(0,
                               QStringLiteral("first byte %1 is neither 0 nor 1").arg(quint8(reply.at(0))));
    }
    auto code = StandardMessageCodec::decodeAt(reply, offset);
    if (!code) {
        return std::unexpected(code.error());
    }
    if (!code->isString()) {
        return invalidEnvelope(1, QStringLiteral("the error code is not a string"));
    }
    auto message = decodeTextOrNull(reply, offset, "error message");
    if (!message) {
        return std::unexpected(message.error());
    }
    auto details = StandardMessageCodec::decodeAt(reply, offset);
    if (!details) {
        return std::unexpected(details.error());
    }
    // A fourth value may follow the details. It must be a string or null and is checked but not
    // passed on; encodeErrorEnvelope does not write one.
    if (offset != reply.size()) {
        auto trace = decodeTextOrNull(reply, offset, "stack trace");
        if (!trace) {
            return std::unexpected(trace.error());
        }
        if (offset != reply.size()) {
            return invalidEnvelope(offset, QStringLiteral("bytes after the error"));
        }
    }
    // Null becomes an absent message, while an empty string stays a message that is present.
    std::optional<QString> text;
    if (message->isString()) {
        text = message->asString();
    }
    return MethodResult::error(code->asString(), std::move(text), std::move(*details));
}

}  // namespace nuvra::channels
