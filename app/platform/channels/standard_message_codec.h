#pragma once

#include "platform/channels/encodable_value.h"

#include <QByteArray>
#include <QString>

#include <expected>

namespace nuvra::channels {

// Why a message could not be decoded. Decoding never trusts a size it reads: a size that reaches past
// the end of the message is an error before anything is allocated for it.
struct CodecError {
    enum class Kind {
        Truncated,      // the message ends inside a value
        UnknownType,    // a type byte the codec does not know
        SizePastEnd,    // a declared size larger than the bytes left
        TrailingBytes,  // bytes after the last value
        InvalidUtf8,    // a string that is not well-formed UTF-8
        TooDeep,        // lists and maps nested deeper than kMaxDepth
        InvalidMethodCall,
        InvalidEnvelope,
    };

    Kind kind = Kind::Truncated;
    qsizetype offset = 0;  // where in the message the fault was found
    QString message;

    static QString kindName(Kind kind);
    QString toString() const;
    friend bool operator==(const CodecError&, const CodecError&) = default;
};

// The standard message codec: type byte, little-endian payload, sizes in one, three or five bytes,
// float64 values and typed lists aligned to their element size counted from the message start.
class StandardMessageCodec {
public:
    // Lists and maps nested deeper than this are refused when decoding.
    static constexpr int kMaxDepth = 64;

    static QByteArray encode(const EncodableValue& value);
    // Exactly one value; bytes after it are an error.
    static std::expected<EncodableValue, CodecError> decode(const QByteArray& message);

    // Building blocks for messages made of several values (method calls, envelopes): appends one value to
    // `message`, aligning against the start of `message`.
    static void encodeInto(QByteArray& message, const EncodableValue& value);
    // Reads one value at `offset` and moves `offset` past it; alignment counts from the start of `message`.
    static std::expected<EncodableValue, CodecError> decodeAt(const QByteArray& message, qsizetype& offset);
};

}  // namespace nuvra::channels
