/*
 * Pins the binary format of the channel codecs and the behaviour of the value type they carry.
 * Hand-written byte tables are checked in both directions, so an encoder and a decoder that share
 * the same mistake cannot pass by agreeing with each other. Further tables cover size prefixes,
 * alignment, method calls, envelopes and corrupt input, followed by seeded random values and a
 * replay of stored files. Round trips rely on the equality of EncodableValue, whose rules are
 * tested at the end.
 */
#include "platform/channels/encodable_value.h"
#include "platform/channels/standard_message_codec.h"
#include "platform/channels/standard_method_codec.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace nuvra::channels {
namespace {

using Kind = CodecError::Kind;

// Takes ints so that values above 0x7f and characters such as 'h' can be mixed in one list; each
// is cut to its low eight bits.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values) {
        out.append(char(quint8(v)));
    }
    return out;
}

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

// Byte strings are compared in this form so that a failure prints readable bytes.
std::string hex(const QByteArray& data)
{
    return data.toHex(' ').toStdString();
}

// ---- the byte layout, written out by hand ----

struct LayoutCase {
    // Shown in failure traces, but the decode test also matches on it: a row whose name starts
    // with "lone surrogate" is skipped there, so renaming that row would change the test.
    const char* name;
    EncodableValue value;
    QByteArray expected;
};

// Each row starts with a type byte, followed where needed by a size, zero padding and a
// little-endian payload. Padding runs to a multiple of the element size, counted from the message
// start. A float64 with its type byte at 0 gets seven padding bytes and its value at 8; inside the
// list {true, 1.5} the type byte sits at 3, so four bytes are enough. An empty typed list is
// padded as well.
std::vector<LayoutCase> layoutCases()
{
    return {
        {"null", EncodableValue(), bytes({0x00})},
        {"true", EncodableValue(true), bytes({0x01})},
        {"false", EncodableValue(false), bytes({0x02})},
        {"int32 one", EncodableValue(1), bytes({0x03, 0x01, 0x00, 0x00, 0x00})},
        {"int32 minus one", EncodableValue(-1), bytes({0x03, 0xff, 0xff, 0xff, 0xff})},
        {"int32 max", EncodableValue(2147483647), bytes({0x03, 0xff, 0xff, 0xff, 0x7f})},
        {"int32 min", EncodableValue(qint32(-2147483647 - 1)), bytes({0x03, 0x00, 0x00, 0x00, 0x80})},
        {"int64 that fits goes as int32", EncodableValue(qint64(5)), bytes({0x03, 0x05, 0x00, 0x00, 0x00})},
        {"int64 just above int32", EncodableValue(qint64(2147483648LL)),
         bytes({0x04, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00})},
        {"int64 just below int32", EncodableValue(qint64(-2147483649LL)),
         bytes({0x04, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff})},
        {"float64 after its type byte", EncodableValue(1.0),
         bytes({0x06, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f})},
        {"empty string", EncodableValue(QString()), bytes({0x07, 0x00})},
        {"ascii string", EncodableValue("hello"), bytes({0x07, 0x05, 'h', 'e', 'l', 'l', 'o'})},
        {"utf-8 string", EncodableValue(QStringLiteral("ä€😀")),
         bytes({0x07, 0x09, 0xc3, 0xa4, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80})},
        {"lone surrogate goes out as U+FFFD", EncodableValue(QString(QChar(0xd800))),
         bytes({0x07, 0x03, 0xef, 0xbf, 0xbd})},
        {"uint8 list", EncodableValue(QByteArray("\x01\x02\x03", 3)), bytes({0x08, 0x03, 0x01, 0x02, 0x03})},
        {"int32 list", EncodableValue(std::vector<qint32>{1, -1}),
         bytes({0x09, 0x02, 0, 0, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff})},
        {"int64 list", EncodableValue(std::vector<qint64>{1}),
         bytes({0x0a, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {"float64 list", EncodableValue(std::vector<double>{1.5}),
         bytes({0x0b, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f})},
        {"float32 list", EncodableValue(std::vector<float>{1.0f, -2.0f}),
         bytes({0x0e, 0x02, 0, 0, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0})},
        {"empty typed list still aligns", EncodableValue(std::vector<double>{}),
         bytes({0x0b, 0x00, 0, 0, 0, 0, 0, 0})},
        {"list", EncodableValue(EncodableList{1, "a"}),
         bytes({0x0c, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01, 'a'})},
        {"float64 inside a list aligns from the message start", EncodableValue(EncodableList{true, 1.5}),
         bytes({0x0c, 0x02, 0x01, 0x06, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f})},
        {"map keeps insertion order", EncodableValue(EncodableMap{{"b", true}, {"a", nullptr}}),
         bytes({0x0d, 0x02, 0x07, 0x01, 'b', 0x01, 0x07, 0x01, 'a', 0x00})},
        {"map with non-text keys",
         EncodableValue(EncodableMap{{1, false}, {EncodableList{}, EncodableMap{}}}),
         bytes({0x0d, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x02, 0x0c, 0x00, 0x0d, 0x00})},
    };
}

TEST(ChannelsCodecTest, EncodesEachTypeToItsDocumentedBytes)
{
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(StandardMessageCodec::encode(c.value)), hex(c.expected));
    }
}

TEST(ChannelsCodecTest, DecodesEachTypeFromItsDocumentedBytes)
{
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        // The message holds a valid U+FFFD, which decodes to that character and not to the lone
        // surrogate the value was built from.
        if (std::string(c.name).starts_with("lone surrogate")) {
            continue;  // not a round trip by design
        }
        const auto decoded = StandardMessageCodec::decode(c.expected);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toString().toStdString();
        EXPECT_EQ(*decoded, c.value);
        // Equality ignores the width of integers, so the type needs its own check. An int64 of 5
        // is written with type byte 0x03 and comes back as Int32; other values keep their type.
        EXPECT_EQ(decoded->type(),
                  c.value.isInt64() && c.expected[0] == 0x03 ? EncodableValue::Type::Int32 : c.value.type());
    }
}

TEST(ChannelsCodecTest, AcceptsWideAndPaddedFormsOfOtherEncoders)
{
    // An int64 that would fit int32, and padding bytes that are not zero.
    const auto wide = StandardMessageCodec::decode(bytes({0x04, 0x05, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(wide.has_value());
    // The decoder keeps the width found in the message, although 5 would fit int32. Only the
    // encoder narrows.
    EXPECT_TRUE(wide->isInt64());
    EXPECT_EQ(wide->toInt64(), 5);

    // The seven 0xaa bytes stand where padding belongs. They are skipped without a look at their
    // value.
    const auto padded = StandardMessageCodec::decode(
        bytes({0x06, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(padded->toDouble(), 1.0);

    // A size written in the three-byte form although it would fit one.
    const auto longForm = StandardMessageCodec::decode(bytes({0x07, 0xfe, 0x01, 0x00, 'x'}));
    // 0xfe announces a two-byte size, here 1. The decoder does not insist on the shortest form.
    ASSERT_TRUE(longForm.has_value());
    EXPECT_EQ(longForm->asString(), QStringLiteral("x"));
}

// ---- size prefixes ----

TEST(ChannelsCodecTest, SizePrefixTakesOneThreeOrFiveBytes)
{
    struct Case {
        int size;
        QByteArray header;
    };
    // Sizes up to 253 stand in the size byte itself. 254 and 255 are taken as markers: 0xfe is
    // followed by a two-byte size up to 65535, 0xff by a four-byte one. So 254 is written as fe fe
    // 00, and 65536 is the first to need five bytes.
    const Case cases[] = {
        {0, bytes({0x08, 0x00})},
        {253, bytes({0x08, 0xfd})},
        {254, bytes({0x08, 0xfe, 0xfe, 0x00})},
        {65535, bytes({0x08, 0xfe, 0xff, 0xff})},
        {65536, bytes({0x08, 0xff, 0x00, 0x00, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        QByteArray payload(c.size, '\0');
        for (int i = 0; i < c.size; ++i) {
            // A changing pattern reveals bytes that were shifted, dropped or doubled, which a
            // payload of zeros would hide.
            payload[i] = char(i * 7);
        }
        const QByteArray encoded = StandardMessageCodec::encode(EncodableValue(payload));
        EXPECT_EQ(hex(encoded.left(c.header.size())), hex(c.header));
        // Single bytes need no alignment, so nothing may stand between header and payload.
        EXPECT_EQ(encoded.size(), c.header.size() + c.size);
        EXPECT_EQ(encoded.mid(c.header.size()), payload);
        const auto decoded = StandardMessageCodec::decode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->asBytes(), payload);
    }
}

TEST(ChannelsCodecTest, StringSizeCountsUtf8Bytes)
{
    struct Case {
        const char* name;
        QString text;
        QByteArray header;
        int byteCount;
    };
    // The euro sign is one UTF-16 unit but three bytes in UTF-8. 84 of them make 252 bytes and fit
    // a one-byte size; 85 make 255 and need the three-byte form, although 85 ASCII letters do not.
    // 21846 signs make 65538 bytes, just over the two-byte range.
    const Case cases[] = {
        {"84 ascii", QString(84, u'a'), bytes({0x07, 84}), 84},
        {"85 ascii", QString(85, u'a'), bytes({0x07, 85}), 85},
        {"253 ascii", QString(253, u'a'), bytes({0x07, 0xfd}), 253},
        {"254 ascii", QString(254, u'a'), bytes({0x07, 0xfe, 0xfe, 0x00}), 254},
        {"84 euro signs, 252 bytes", QString(84, QChar(0x20ac)), bytes({0x07, 0xfc}), 252},
        {"85 euro signs, 255 bytes", QString(85, QChar(0x20ac)), bytes({0x07, 0xfe, 0xff, 0x00}), 255},
        {"21846 euro signs, 65538 bytes", QString(21846, QChar(0x20ac)),
         bytes({0x07, 0xff, 0x02, 0x00, 0x01, 0x00}), 65538},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray encoded = StandardMessageCodec::encode(EncodableValue(c.text));
        EXPECT_EQ(hex(encoded.left(c.header.size())), hex(c.header));
        EXPECT_EQ(encoded.size(), c.header.size() + c.byteCount);
        EXPECT_EQ(encoded.mid(c.header.size()), c.text.toUtf8());
        const auto decoded = StandardMessageCodec::decode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->asString(), c.text);
    }
}

// ---- alignment from the message start ----

TEST(ChannelsCodecTest, AlignsFloat64AndTypedListsAfterOneToSevenPrecedingBytes)
{
    struct Case {
        const char* name;
        EncodableValue value;
        QByteArray head;     // type byte, and the size byte for lists
        QByteArray payload;  // after the padding
        // Entry k - 1 belongs to k preceding bytes. For float64 after one byte, the type byte
        // takes offset 1 and six padding bytes lead from 2 to 8. Lists have one more head byte:
        // after seven preceding bytes the head ends at 9, so int32 items need three padding bytes
        // to reach 12 and int64 items seven to reach 16.
        int pads[7];         // padding for 1..7 preceding bytes
    };
    const Case cases[] = {
        {"float64",
         EncodableValue(-2.0),
         bytes({0x06}),
         bytes({0, 0, 0, 0, 0, 0, 0x00, 0xc0}),
         {6, 5, 4, 3, 2, 1, 0}},
        {"int32 list",
         EncodableValue(std::vector<qint32>{7}),
         bytes({0x09, 0x01}),
         bytes({0x07, 0, 0, 0}),
         {1, 0, 3, 2, 1, 0, 3}},
        {"float32 list",
         EncodableValue(std::vector<float>{0.5f}),
         bytes({0x0e, 0x01}),
         bytes({0, 0, 0x00, 0x3f}),
         {1, 0, 3, 2, 1, 0, 3}},
        {"int64 list",
         EncodableValue(std::vector<qint64>{-1}),
         bytes({0x0a, 0x01}),
         bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         {5, 4, 3, 2, 1, 0, 7}},
        {"float64 list",
         EncodableValue(std::vector<double>{1.0}),
         bytes({0x0b, 0x01}),
         bytes({0, 0, 0, 0, 0, 0, 0xf0, 0x3f}),
         {5, 4, 3, 2, 1, 0, 7}},
    };
    for (const auto& c : cases) {
        for (int preceding = 1; preceding <= 7; ++preceding) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(preceding) + " bytes");
            // The filler is not zero, so a write into the existing bytes or a confusion with
            // padding shows up.
            QByteArray message(preceding, '\x5a');
            // Appends to the message and aligns from its first byte, not from where the value
            // starts. A nested or prefixed value therefore cannot be encoded alone and pasted in:
            // its padding would be wrong.
            StandardMessageCodec::encodeInto(message, c.value);
            const QByteArray expected =
                QByteArray(preceding, '\x5a') + c.head + zeros(c.pads[preceding - 1]) + c.payload;
            EXPECT_EQ(hex(message), hex(expected));

            // The offset goes in as the start of the value and comes back just behind it. Ending
            // at the message size shows that padding and payload were consumed in full.
            qsizetype offset = preceding;
            const auto decoded = StandardMessageCodec::decodeAt(message, offset);
            ASSERT_TRUE(decoded.has_value()) << decoded.error().toString().toStdString();
            EXPECT_EQ(*decoded, c.value);
            EXPECT_EQ(offset, message.size());
        }
    }
}

// ---- method calls and envelopes ----

TEST(ChannelsCodecTest, MethodCallIsNameThenArguments)
{
    // A call has no header of its own: the name is written as an ordinary string value, and the
    // arguments follow as a second value.
    const MethodCall call{QStringLiteral("bringToFront"), EncodableValue(EncodableMap{{"maximize", true}})};
    const QByteArray expected =
        bytes({0x07, 12,   'b',  'r', 'i', 'n', 'g', 'T', 'o', 'F', 'r', 'o', 'n', 't',
               0x0d, 0x01, 0x07, 8,   'm', 'a', 'x', 'i', 'm', 'i', 'z', 'e', 0x01});
    EXPECT_EQ(hex(StandardMethodCodec::encodeMethodCall(call)), hex(expected));
    const auto decoded = StandardMethodCodec::decodeMethodCall(expected);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, call);

    // The arguments align against the whole call: "ab" takes bytes 0..3, the float64's type byte 4.
    const QByteArray withDouble = StandardMethodCodec::encodeMethodCall(MethodCall{"ab", 1.0});
    // With the type byte at 4, three padding bytes carry the value from 5 to 8. Aligned against
    // the arguments alone, it would have got seven.
    EXPECT_EQ(hex(withDouble),
              hex(bytes({0x07, 0x02, 'a', 'b', 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})));
}

TEST(ChannelsCodecTest, EnvelopesAndTheEmptyReply)
{
    struct Case {
        const char* name;
        MethodResult result;
        QByteArray expected;
    };
    // The first byte is 0 for success, followed by one value, or 1 for an error, followed by code,
    // message and details, where an absent message or detail is written as null. A reply of no
    // bytes at all means not implemented, which keeps it apart from a success with null, two zero
    // bytes. The envelope byte counts for alignment: a float64 has its type byte at 1 and needs
    // six padding bytes.
    const Case cases[] = {
        {"success", MethodResult::success(5), bytes({0x00, 0x03, 0x05, 0x00, 0x00, 0x00})},
        {"success with null", MethodResult::success(), bytes({0x00, 0x00})},
        {"success float64 aligns after the envelope byte", MethodResult::success(1.0),
         bytes({0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
        {"error", MethodResult::error("record", QStringLiteral("Failed"), "x"),
         bytes({0x01, 0x07, 6,   'r', 'e', 'c', 'o', 'r',  'd', 0x07,
                6,    'F',  'a', 'i', 'l', 'e', 'd', 0x07, 1,   'x'})},
        {"error without message", MethodResult::error("e"), bytes({0x01, 0x07, 0x01, 'e', 0x00, 0x00})},
        {"not implemented", MethodResult::notImplemented(), QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(StandardMethodCodec::encodeResult(c.result)), hex(c.expected));
        const auto decoded = StandardMethodCodec::decodeResult(c.expected);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toString().toStdString();
        EXPECT_EQ(*decoded, c.result);
    }
    // The two direct helpers must give the same bytes as encodeResult, with message and details
    // defaulting to null.
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("e"), bytes({0x01, 0x07, 0x01, 'e', 0x00, 0x00}));
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(true), bytes({0x00, 0x01}));
}

// Decoded bytes may share the message's buffer; whichever side is written to afterwards, the other keeps
// what it had, and the bytes outlive the message.
TEST(ChannelsCodecTest, DecodedBytesAreIndependentOfTheMessage)
{
    const QByteArray payload = QByteArray(3200, '\x5a') + "end";
    const QByteArray event = StandardMethodCodec::encodeSuccessEnvelope(EncodableValue(payload));
    // Here another item follows the payload, while in the event above the payload is the last
    // thing in the buffer. The two positions matter for the terminator check below.
    const QByteArray inList = StandardMessageCodec::encode(EncodableValue(EncodableList{payload, 1}));
    struct Case {
        const char* name;
        QByteArray message;
        bool envelope;
    };
    // fromRawData borrows the memory of event without owning it, so event has to stay alive and
    // unchanged while that row is in use.
    const Case cases[] = {
        {"bytes that end an event", event, true},
        {"bytes inside a list", inList, false},
        {"a message over raw data", QByteArray::fromRawData(event.constData(), event.size()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray message = c.message;
        // Built from pointer and length to force a real copy. A plain copy would share the
        // message's buffer and could not serve as an independent record of it.
        const QByteArray before(message.constData(), message.size());
        // Hides the helper function of the same name inside this loop. It is declared outside the
        // branches so that it outlives the decoded value it came from.
        QByteArray bytes;
        if (c.envelope) {
            auto decoded = StandardMethodCodec::decodeResult(message);
            ASSERT_TRUE(decoded.has_value());
            bytes = decoded->value().asBytes();
        } else {
            auto decoded = StandardMessageCodec::decode(message);
            ASSERT_TRUE(decoded.has_value());
            bytes = decoded->asList().at(0).asBytes();
        }
        ASSERT_EQ(bytes, payload);
        // In the list row the payload is followed in the message by the type byte of the next
        // item, 0x03, so a bare view into that buffer would fail here.
        EXPECT_EQ(bytes.constData()[bytes.size()], '\0') << "terminated like any QByteArray";
        QByteArray written = bytes;
        // The write must stay in this copy: neither the message nor the decoded bytes may change
        // with it.
        written[0] = 'X';
        written.append("more");
        EXPECT_EQ(QByteArray(message.constData(), message.size()), before);
        EXPECT_EQ(bytes, payload);
        // First overwritten, then released, so bytes that merely pointed into the message would
        // change or dangle at one of the two steps.
        message.fill('\0');
        message = QByteArray();
        EXPECT_EQ(bytes, payload);
        EXPECT_EQ(written.left(1), "X");
    }
}

TEST(ChannelsCodecTest, ErrorEnvelopeWithStackTraceFromOtherPeers)
{
    const auto decoded = StandardMethodCodec::decodeResult(
        bytes({0x01, 0x07, 0x01, 'e', 0x07, 0x01, 'm', 0x00, 0x07, 0x02, 's', 't'}));
    ASSERT_TRUE(decoded.has_value());
    // A fourth value after the details is accepted as a stack trace and then dropped: the result
    // equals one that never had it.
    EXPECT_EQ(*decoded, MethodResult::error("e", QStringLiteral("m")));
}

TEST(ChannelsCodecTest, RejectsMalformedCallsAndEnvelopes)
{
    struct Case {
        const char* name;
        QByteArray data;
        Kind kind;
    };
    // Missing arguments count as truncation because even a call without arguments carries a null
    // byte for them. The name goes through the ordinary string decoder, so its UTF-8 errors keep
    // their own kind.
    const Case calls[] = {
        {"empty", QByteArray(), Kind::Truncated},
        {"name is not a string", bytes({0x03, 1, 0, 0, 0, 0x00}), Kind::InvalidMethodCall},
        {"arguments missing", bytes({0x07, 0x01, 'm'}), Kind::Truncated},
        {"bytes after the arguments", bytes({0x07, 0x01, 'm', 0x00, 0x00}), Kind::TrailingBytes},
        {"invalid UTF-8 in the name", bytes({0x07, 0x01, 0xff, 0x00}), Kind::InvalidUtf8},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        const auto decoded = StandardMethodCodec::decodeMethodCall(c.data);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_FALSE(decoded.error().message.isEmpty());
    }
    // Surplus bytes make an envelope invalid, whereas a method call with surplus bytes reports
    // TrailingBytes. In an error envelope the message may be null or a string but not a number,
    // and the same holds for the optional stack trace, after which nothing may follow.
    const Case envelopes[] = {
        {"first byte neither 0 nor 1", bytes({0x02, 0x00}), Kind::InvalidEnvelope},
        {"success without a value", bytes({0x00}), Kind::Truncated},
        {"bytes after the result", bytes({0x00, 0x00, 0x00}), Kind::InvalidEnvelope},
        {"code is not a string", bytes({0x01, 0x00, 0x00, 0x00}), Kind::InvalidEnvelope},
        {"message is a number", bytes({0x01, 0x07, 0x01, 'e', 0x03, 1, 0, 0, 0, 0x00}),
         Kind::InvalidEnvelope},
        {"details missing", bytes({0x01, 0x07, 0x01, 'e', 0x00}), Kind::Truncated},
        {"stack trace is a number", bytes({0x01, 0x07, 0x01, 'e', 0x00, 0x00, 0x03, 1, 0, 0, 0}),
         Kind::InvalidEnvelope},
        {"bytes after the stack trace", bytes({0x01, 0x07, 0x01, 'e', 0x00, 0x00, 0x00, 0x00}),
         Kind::InvalidEnvelope},
    };
    for (const auto& c : envelopes) {
        SCOPED_TRACE(c.name);
        const auto decoded = StandardMethodCodec::decodeResult(c.data);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().kind, c.kind);
    }
}

// ---- corrupt input ----

TEST(ChannelsCodecTest, CorruptMessagesAnswerAnErrorWithWhereAndWhy)
{
    struct Case {
        const char* name;
        QByteArray data;
        Kind kind;
        // Where the fault is reported, counted from the message start. For a truncated message it
        // is the part that could not be read in full, for a size past the end the start of the
        // size prefix, for bad UTF-8 the string's type byte, and for surplus bytes the first of
        // them.
        qsizetype offset;
    };
    // Sizes are checked against the bytes left: two map entries need at least four bytes, one per
    // key and value, so three are too few. In "sequence cut by the size" the string covers two of
    // the three bytes, and its broken text is reported before the byte left over. The nested rows
    // fail at the 65th container: 64 lists of two bytes put it at 128, and 64 map levels of three
    // bytes at 192.
    const Case cases[] = {
        {"empty message", QByteArray(), Kind::Truncated, 0},
        {"int32 cut short", bytes({0x03, 0x01, 0x02}), Kind::Truncated, 1},
        {"int64 cut short", bytes({0x04, 0, 0, 0, 0, 0, 0, 0}), Kind::Truncated, 1},
        {"float64 padding cut short", bytes({0x06, 0, 0, 0}), Kind::Truncated, 1},
        {"float64 value cut short", bytes({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Kind::Truncated, 8},
        {"size prefix cut short", bytes({0x07, 0xfe, 0x05}), Kind::Truncated, 2},
        {"five-byte size cut short", bytes({0x08, 0xff, 0x01}), Kind::Truncated, 2},
        {"list item cut short", bytes({0x0c, 0x02, 0x03, 0x01}), Kind::Truncated, 3},
        {"map value missing", bytes({0x0d, 0x01, 0x07, 0x01, 'a'}), Kind::Truncated, 5},
        {"type 5 (old big integers)", bytes({0x05, 0x00}), Kind::UnknownType, 0},
        {"type 15", bytes({0x0f}), Kind::UnknownType, 0},
        {"type 255", bytes({0xff}), Kind::UnknownType, 0},
        {"unknown type inside a list", bytes({0x0c, 0x01, 0x42}), Kind::UnknownType, 2},
        {"string past the end", bytes({0x07, 0x05, 'a', 'b'}), Kind::SizePastEnd, 1},
        {"huge uint8 list", bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff}), Kind::SizePastEnd, 1},
        {"huge string", bytes({0x07, 0xff, 0xff, 0xff, 0xff, 0x7f, 'a'}), Kind::SizePastEnd, 1},
        {"huge list", bytes({0x0c, 0xff, 0xff, 0xff, 0xff, 0xff}), Kind::SizePastEnd, 1},
        {"map larger than half the bytes left", bytes({0x0d, 0x02, 0x00, 0x00, 0x00}), Kind::SizePastEnd, 1},
        {"huge map", bytes({0x0d, 0xfe, 0xff, 0xff, 0x00}), Kind::SizePastEnd, 1},
        {"int32 list past the end", bytes({0x09, 0x02, 0, 0, 1, 0, 0, 0}), Kind::SizePastEnd, 1},
        {"int64 list whose byte count overflows 32 bits", bytes({0x0a, 0xff, 0xff, 0xff, 0xff, 0x1f, 0, 0}),
         Kind::SizePastEnd, 1},
        {"float32 list past the end", bytes({0x0e, 0x01, 0, 0, 0, 0}), Kind::SizePastEnd, 1},
        {"bytes after the value", bytes({0x00, 0x00}), Kind::TrailingBytes, 1},
        {"bad continuation byte", bytes({0x07, 0x02, 0xc3, 0x28}), Kind::InvalidUtf8, 0},
        {"overlong two-byte form", bytes({0x07, 0x02, 0xc0, 0x80}), Kind::InvalidUtf8, 0},
        {"overlong three-byte form", bytes({0x07, 0x03, 0xe0, 0x80, 0xaf}), Kind::InvalidUtf8, 0},
        {"encoded surrogate", bytes({0x07, 0x03, 0xed, 0xa0, 0x80}), Kind::InvalidUtf8, 0},
        {"past U+10FFFF", bytes({0x07, 0x04, 0xf4, 0x90, 0x80, 0x80}), Kind::InvalidUtf8, 0},
        {"lone continuation byte", bytes({0x07, 0x01, 0x80}), Kind::InvalidUtf8, 0},
        {"sequence cut by the size", bytes({0x07, 0x02, 0xe2, 0x82, 0xac}), Kind::InvalidUtf8, 0},
        {"invalid UTF-8 in a map key", bytes({0x0d, 0x01, 0x07, 0x01, 0xfe, 0x00}), Kind::InvalidUtf8, 2},
        {"lists nested 65 deep", QByteArray("\x0c\x01").repeated(65) + bytes({0x00}), Kind::TooDeep, 128},
        {"maps nested 65 deep", QByteArray("\x0d\x01\x00", 3).repeated(65) + bytes({0x00}), Kind::TooDeep,
         192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = StandardMessageCodec::decode(c.data);
        // If a corrupt message is accepted after all, the failure prints what was read from it.
        ASSERT_FALSE(decoded.has_value()) << decoded->debugString().toStdString();
        EXPECT_EQ(decoded.error().kind, c.kind) << decoded.error().toString().toStdString();
        EXPECT_EQ(decoded.error().offset, c.offset) << decoded.error().toString().toStdString();
        EXPECT_FALSE(decoded.error().message.isEmpty());
    }
}

TEST(ChannelsCodecTest, SixtyFourNestedContainersAreAllowed)
{
    EncodableValue value(7);
    // Maps and lists take turns, so both kinds have to count towards the same depth. The corrupt
    // rows above spell out 65 levels and their offsets as numbers and must be changed along with
    // kMaxDepth.
    for (int i = 0; i < StandardMessageCodec::kMaxDepth; ++i) {
        value = EncodableValue(i % 2 ? EncodableValue(EncodableList{value})
                                     : EncodableValue(EncodableMap{{"k", value}}));
    }
    const auto decoded = StandardMessageCodec::decode(StandardMessageCodec::encode(value));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().toString().toStdString();
    EXPECT_EQ(*decoded, value);

    // One more list gives 65 levels. The refusal comes from decoding; encode returns plain bytes
    // and has no error to report.
    const auto tooDeep = StandardMessageCodec::decode(StandardMessageCodec::encode(EncodableList{value}));
    ASSERT_FALSE(tooDeep.has_value());
    EXPECT_EQ(tooDeep.error().kind, Kind::TooDeep);
}

// ---- seeded round trip ----

class RandomValues {
public:
    // The fixed seed repeats the same values from run to run, so a failing index can be replayed.
    // Other compilers may see other values, as C++ leaves open in which order the two halves of a
    // 64-bit number, or the key and value of a map entry, are drawn.
    explicit RandomValues(quint32 seed) : rng_(seed) {}

    EncodableValue next(int depth = 0)
    {
        // From depth 4 on, the two container kinds, 11 and the default, can no longer be drawn.
        // That ends the recursion and keeps values far below the decoder's depth limit. A new
        // scalar kind must be placed before the containers and both counts raised.
        const int kinds = depth >= 4 ? 11 : 13;
        switch (pick(kinds)) {
        case 0:
            return EncodableValue();
        case 1:
            return EncodableValue(pick(2) == 0);
        case 2:
            return EncodableValue(qint32(rng_()));
        case 3:
            // The shift by 0 to 63 bits spreads the magnitudes. Without it nearly all values would
            // need eight bytes, and narrowing to int32 would hardly be tested.
            return EncodableValue(qint64((quint64(rng_()) << 32) | rng_()) >> pick(64));
        case 4:
            // Raw bit patterns also reach NaNs, infinities and denormal numbers, which drawing
            // from a numeric range would miss.
            return EncodableValue(std::bit_cast<double>((quint64(rng_()) << 32) | rng_()));
        case 5:
            return EncodableValue(text());
        case 6: {
            // 0 to 299 bytes, so the lengths fall on both sides of 254, where the size prefix
            // grows from one byte to three.
            QByteArray data(pick(300), '\0');
            for (auto& b : data) {
                b = char(rng_());
            }
            return EncodableValue(data);
        }
        case 7:
            return EncodableValue(numbers<qint32>([&] { return qint32(rng_()); }));
        case 8:
            return EncodableValue(numbers<qint64>([&] { return qint64((quint64(rng_()) << 32) | rng_()); }));
        case 9:
            return EncodableValue(
                numbers<double>([&] { return std::bit_cast<double>((quint64(rng_()) << 32) | rng_()); }));
        case 10:
            return EncodableValue(numbers<float>([&] { return std::bit_cast<float>(quint32(rng_())); }));
        case 11: {
            EncodableList list;
            // The count is drawn once, at the start, and gives 0 to 5 items, so empty containers
            // occur as well.
            for (int i = pick(6); i > 0; --i) {
                list.push_back(next(depth + 1));
            }
            return EncodableValue(std::move(list));
        }
        default: {
            EncodableMap map;
            for (int i = pick(6); i > 0; --i) {
                // Two keys in three are text; the rest can be of other types, even lists or maps.
                // Keys are not checked for duplicates, since the map keeps its entries as a
                // sequence.
                map.emplace_back(pick(3) ? EncodableValue(text()) : next(depth + 1), next(depth + 1));
            }
            return EncodableValue(std::move(map));
        }
        }
    }

private:
    // Gives 0 to n - 1, so n must be above zero. The slight bias of the remainder does not matter
    // here.
    int pick(int n) { return int(rng_() % quint32(n)); }

    QString text()
    {
        QString out;
        // About one string in eight is drawn from the long range, up to 399 characters, and the
        // others have at most 11. The four cases below yield characters of one, two, three and
        // four UTF-8 bytes.
        for (int i = pick(pick(8) == 0 ? 400 : 12); i > 0; --i) {
            switch (pick(4)) {
            case 0:
                out += QChar(char16_t(0x20 + pick(0x5f)));
                break;
            case 1:
                out += QChar(char16_t(0x80 + pick(0x780)));
                break;
            case 2: {
                char16_t c = char16_t(0x800 + pick(0xf7ff));
                // The range 0x800 to 0xfffe includes the surrogates. A lone one is encoded as
                // U+FFFD and would not come back equal, so a letter takes its place.
                if (QChar::isSurrogate(c)) {
                    c = u'x';
                }
                out += QChar(c);
                break;
            }
            default:
                // Code points from 0x10000 to 0x10ffff become surrogate pairs in the QString,
                // hence one character but two UTF-16 units.
                out += QString::fromUcs4(std::array{char32_t(0x10000 + pick(0x100000))}.data(), 1);
            }
        }
        return out;
    }

    template <typename T, typename Make> std::vector<T> numbers(Make make)
    {
        // 0 to 19 elements. The empty list is worth having because its padding is written all the
        // same.
        std::vector<T> values(pick(20));
        for (auto& v : values) {
            v = make();
        }
        return values;
    }

    std::mt19937 rng_;
};

TEST(ChannelsCodecTest, SeededRandomValuesRoundTrip)
{
    RandomValues random(20240917);
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        const EncodableValue value = random.next();
        // Some bytes first, so that alignment is exercised from odd starts as well.
        QByteArray message(i % 8, '\x7e');
        StandardMessageCodec::encodeInto(message, value);
        qsizetype offset = i % 8;
        const auto decoded = StandardMessageCodec::decodeAt(message, offset);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toString().toStdString();
        ASSERT_EQ(offset, message.size());
        EXPECT_EQ(*decoded, value);
        // Compares bytes as well, a check that does not rest on the equality operator, for
        // instance where it treats NaNs as equal.
        EXPECT_EQ(StandardMessageCodec::encode(*decoded), StandardMessageCodec::encode(value));
    }
}

// ---- corpus replay ----

TEST(ChannelsCodecTest, ReplaysTheFuzzCorpusWithoutFaults)
{
    // The prefix of a file name states what to expect: valid_ must decode, corrupt_ must be
    // refused, and call_ must read as a method call. Files with other names only have to pass
    // through the decoders, plus the round trip if they decode.
    const QDir dir(test::fixturePath(QStringLiteral("codec_corpus")));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // A missing or emptied folder would otherwise let the loop pass without testing anything.
    ASSERT_GE(files.size(), 10);
    int valid = 0;
    int corrupt = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();

        const auto decoded = StandardMessageCodec::decode(data);
        if (decoded) {
            // The result is not compared with the file itself, which may hold wide integers or
            // long size forms that the encoder does not write. After one pass the bytes must be
            // stable.
            const QByteArray again = StandardMessageCodec::encode(*decoded);
            const auto redecoded = StandardMessageCodec::decode(again);
            ASSERT_TRUE(redecoded.has_value()) << redecoded.error().toString().toStdString();
            EXPECT_EQ(*redecoded, *decoded);
            EXPECT_EQ(StandardMessageCodec::encode(*redecoded), again);
        } else {
            EXPECT_FALSE(decoded.error().message.isEmpty());
        }
        // The other decoders must not fault on the same bytes either.
        const auto call = StandardMethodCodec::decodeMethodCall(data);
        const auto result = StandardMethodCodec::decodeResult(data);

        if (name.startsWith(QLatin1String("valid_"))) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().toString().toStdString();
            ++valid;
        } else if (name.startsWith(QLatin1String("corrupt_"))) {
            EXPECT_FALSE(decoded.has_value());
            ++corrupt;
        } else if (name.startsWith(QLatin1String("call_"))) {
            EXPECT_TRUE(call.has_value()) << call.error().toString().toStdString();
        }
        Q_UNUSED(result);
    }
    // Guards against renamed files: with no matching prefix, the checks above would silently be
    // skipped.
    EXPECT_GT(valid, 0);
    EXPECT_GT(corrupt, 0);
}

// ---- the value type ----

TEST(ChannelsValueTest, MapLookupByTextKey)
{
    const EncodableValue args(
        EncodableMap{{"recorderId", "r1"}, {1, "number key"}, {"sampleRate", 16000}, {"recorderId", "r2"}});
    EXPECT_EQ(args.value("recorderId").asString(), QStringLiteral("r2"));  // the last duplicate wins
    EXPECT_EQ(args.value(QStringLiteral("sampleRate")).toInt(), 16000);
    // value answers null for a missing key, which looks the same as a stored null. find tells them
    // apart by returning a null pointer.
    EXPECT_TRUE(args.value("missing").isNull());
    EXPECT_EQ(args.find("missing"), nullptr);
    EXPECT_TRUE(args.contains(u"sampleRate"));
    EXPECT_FALSE(args.contains("1"));  // a number key is not its text
    // A value that is not a map behaves like an empty one, so callers may look up keys without
    // checking the type first.
    EXPECT_EQ(EncodableValue("not a map").find("x"), nullptr);
    EXPECT_TRUE(EncodableValue(3).asMap().empty());
}

TEST(ChannelsValueTest, ConversionsAndFallbacks)
{
    EXPECT_EQ(EncodableValue(qint64(1) << 40).toInt64(), qint64(1) << 40);
    // The argument is the fallback. 2 to the power of 40 is out of range for int, and the result
    // is the fallback rather than a cut-off number.
    EXPECT_EQ(EncodableValue(qint64(1) << 40).toInt(-1), -1);  // does not fit
    EXPECT_EQ(EncodableValue(qint64(12)).toInt(), 12);
    EXPECT_EQ(EncodableValue(3).toDouble(), 3.0);
    // Text is not parsed, so "3" gives the fallback.
    EXPECT_EQ(EncodableValue("3").toInt(9), 9);
    EXPECT_TRUE(EncodableValue(true).toBool());
    EXPECT_TRUE(EncodableValue(1).toBool(true));  // only a bool is a bool
    EXPECT_FALSE(EncodableValue(1).toBool());
    EXPECT_EQ(EncodableValue(QStringLiteral("plain")).toString(), QStringLiteral("plain"));
    // An unsigned int can exceed the int32 range, so it is held as Int64 even when the value is
    // small.
    EXPECT_EQ(EncodableValue(5u).type(), EncodableValue::Type::Int64);
    EXPECT_EQ(EncodableValue(short(5)).type(), EncodableValue::Type::Int32);
    // C++ prefers turning a char pointer into a bool over a user-defined conversion to QString, so
    // a string literal needs a constructor of its own to end up as text.
    EXPECT_TRUE(EncodableValue("text").isString());  // not a bool
    EXPECT_TRUE(EncodableValue(nullptr).isNull());
}

TEST(ChannelsValueTest, EqualityRules)
{
    EXPECT_EQ(EncodableValue(5), EncodableValue(qint64(5)));
    EXPECT_NE(EncodableValue(5), EncodableValue(5.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Differs from the usual floating-point rule, by which NaN is unequal to itself. The random
    // round trips depend on it, since their bit patterns can be NaNs. Zeros of different sign
    // count as different, again against the usual rule.
    EXPECT_EQ(EncodableValue(nan), EncodableValue(nan));
    EXPECT_NE(EncodableValue(0.0), EncodableValue(-0.0));
    // The order of entries counts, in line with the encoder, which writes them in insertion order.
    EXPECT_NE(EncodableValue(EncodableMap{{"a", 1}, {"b", 2}}),
              EncodableValue(EncodableMap{{"b", 2}, {"a", 1}}));
    EXPECT_NE(EncodableValue(QByteArray("a")), EncodableValue("a"));
    EXPECT_NE(EncodableValue(EncodableList{}), EncodableValue());
}

TEST(ChannelsValueTest, ReadableForm)
{
    const EncodableValue value(EncodableMap{{"s", "a\"b"},
                                            {"n", qint64(1) << 40},
                                            {"d", 2.0},
                                            {"b", QByteArray("\x01\xff", 2)},
                                            {"l", EncodableList{nullptr, true}},
                                            {"f", std::vector<float>{0.5f}}});
    // The form keeps types apart: L marks an int64, 2.0 keeps its decimal point, bytes show their
    // count and hex digits, and a typed list names its element type. Entries appear in insertion
    // order, and quotes inside text are escaped.
    EXPECT_EQ(value.debugString(),
              QStringLiteral("{\"s\": \"a\\\"b\", \"n\": 1099511627776L, \"d\": 2.0, \"b\": bytes[2: 01 ff], "
                             "\"l\": [null, true], \"f\": float32[0.5]}"));
    EXPECT_EQ(value.toString(), value.debugString());
    const EncodableValue longList(std::vector<qint32>(100, 1));
    // Long lists are cut short, and the ending still tells the full count.
    EXPECT_TRUE(longList.debugString().endsWith(QStringLiteral("... 100 in all]")));
}

}  // namespace
}  // namespace nuvra::channels
