/*
 * Turns an EncodableValue tree into the binary message format and back. Encoding runs a Writer
 * that walks the value recursively and appends to a QByteArray; decoding runs a Reader that walks
 * the bytes recursively and stops at the first fault, which comes back as a CodecError with its
 * offset. Both count alignment from the start of the whole array, not of the value, so several
 * values can share one message if they are read in the order they were written. A change to the
 * layout has to be made in Writer and Reader together.
 */
#include "platform/channels/standard_message_codec.h"

#include "platform/copy_bytes.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace nuvra::channels {
namespace {

// Type bytes that stand ahead of a value on the wire, so a changed number breaks the exchange with
// the other end. The number 5 is not in the list, and Reader::value answers it with UnknownType.
enum : quint8 {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// On such a host a vector's memory already has the wire's byte order, so typed lists are copied as
// one block instead of item by item.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// A declared count is only checked against the bytes left, and each item is far larger in memory than on
// the wire; beyond this many the containers grow as items actually arrive.
constexpr quint32 kReserveLimit = 4096;

// ---- UTF-16 <-> UTF-8, strict on the way in ----

qsizetype utf8Length(const char16_t* in, qsizetype size)
{
    // The count must match toUtf8 byte for byte: Writer::string puts this length on the wire first
    // and then moves its position by it, not by what toUtf8 wrote.
    qsizetype length = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
            length += 4;
            ++i;
        } else {
            length += 3;  // a lone surrogate goes out as U+FFFD, also three bytes
        }
    }
    return length;
}

// Writes at most 3 bytes per UTF-16 unit; answers the end of what was written.
uchar* toUtf8(const char16_t* in, qsizetype size, uchar* out)
{
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            *out++ = uchar(c);
            continue;
        }
        if (c < 0x800) {
            *out++ = uchar(0xC0 | (c >> 6));
            *out++ = uchar(0x80 | (c & 0x3F));
            continue;
        }
        if (QChar::isSurrogate(c)) {
            if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(in[i + 1])) {
                // The pair D83D DE00 becomes U+1F600 and goes out as F0 9F 98 80: four bytes for
                // two units, which stays within the three bytes per unit that Writer::string
                // reserves for short text.
                c = QChar::surrogateToUcs4(char16_t(c), in[i + 1]);
                ++i;
                *out++ = uchar(0xF0 | (c >> 18));
                *out++ = uchar(0x80 | ((c >> 12) & 0x3F));
                *out++ = uchar(0x80 | ((c >> 6) & 0x3F));
                *out++ = uchar(0x80 | (c & 0x3F));
                continue;
            }
            // Falls through to the three-byte form below and goes out as EF BF BD. Only this one
            // unit is replaced; the next unit is looked at on its own.
            c = 0xFFFD;
        }
        *out++ = uchar(0xE0 | (c >> 12));
        *out++ = uchar(0x80 | ((c >> 6) & 0x3F));
        *out++ = uchar(0x80 | (c & 0x3F));
    }
    return out;
}

// Refuses overlong forms, surrogates, code points past U+10FFFF and cut sequences.
bool fromUtf8(const uchar* in, qsizetype size, QString& out)
{
    out.resize(size);  // never more UTF-16 units than bytes
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    qsizetype i = 0;
    qsizetype j = 0;
    // A sequence of one to three bytes gives one unit and one of four bytes gives two, so j never
    // passes i and the writes stay inside the resized string.
    while (i < size) {
        const uchar c = in[i];
        if (c < 0x80) {
            dst[j++] = c;
            ++i;
            continue;
        }
        if (c < 0xC2) {
            return false;  // continuation byte or overlong two-byte form
        }
        if (c < 0xE0) {
            // The length test has to come first: it keeps the reads of the following bytes inside
            // the input when a sequence is cut at the end.
            if (size - i < 2 || (in[i + 1] & 0xC0) != 0x80) {
                return false;
            }
            dst[j++] = char16_t(((c & 0x1F) << 6) | (in[i + 1] & 0x3F));
            i += 2;
            continue;
        }
        if (c < 0xF0) {
            if (size - i < 3 || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80) {
                return false;
            }
            const char32_t cp = ((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            // E0 80 AF would give 0x2F, which fits one byte, and ED A0 80 would give the surrogate
            // 0xD800; both are refused here.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
            dst[j++] = char16_t(cp);
            i += 3;
            continue;
        }
        if (c < 0xF5) {
            if (size - i < 4 || (in[i + 1] & 0xC0) != 0x80 || (in[i + 2] & 0xC0) != 0x80 ||
                (in[i + 3] & 0xC0) != 0x80) {
                return false;
            }
            const char32_t cp = ((c & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) | ((in[i + 2] & 0x3F) << 6) |
                                (in[i + 3] & 0x3F);
            // The lead byte alone does not settle the range: F0 80 80 80 gives 0, an overlong
            // form, and F4 90 80 80 gives 0x110000, one past the last code point.
            if (cp < 0x10000 || cp > 0x10FFFF) {
                return false;
            }
            dst[j++] = QChar::highSurrogate(cp);
            dst[j++] = QChar::lowSurrogate(cp);
            i += 4;
            continue;
        }
        return false;
    }
    out.truncate(j);
    return true;
}

// ---- writing ----

// Writes straight into the QByteArray, growing it geometrically; the bytes past `pos_` are scratch
// until finish() cuts them off.
class Writer {
public:
    // Starts at the present end of the array, so what is already there is kept and counts for
    // alignment. capacity_ follows the array's size, not its allocation, which is why the first
    // write goes through a resize.
    explicit Writer(QByteArray& out) : out_(out), pos_(out.size()), capacity_(out.size()), data_(nullptr)
    {
        data_ = reinterpret_cast<uchar*>(out_.data());
    }

    // Has to be the last call. Afterwards capacity_ still holds the larger size, so another write
    // could land past the shortened array.
    void finish() { out_.resize(pos_); }

    void value(const EncodableValue& value);

private:
    // Makes room for `extra` bytes after pos_. The resize can move the buffer, so data_ is fetched
    // again and no pointer into it may be kept across a call. An empty array grows to 64 bytes,
    // then to 128; a single larger request gets exactly what it needs.
    void reserve(qsizetype extra)
    {
        if (pos_ + extra > capacity_) {
            capacity_ = std::max({pos_ + extra, capacity_ * 2, qsizetype(64)});
            out_.resize(capacity_);
            data_ = reinterpret_cast<uchar*>(out_.data());
        }
    }

    void byte(quint8 b)
    {
        reserve(1);
        data_[pos_++] = b;
    }

    template <typename T> void scalar(T v)
    {
        reserve(sizeof(T));
        qToLittleEndian(v, data_ + pos_);
        pos_ += sizeof(T);
    }

    void size(std::size_t n)
    {
        // Nothing this process holds comes near 4 GiB; the wire cannot say more.
        const auto value =
            static_cast<quint32>(std::min<std::size_t>(n, std::numeric_limits<quint32>::max()));
        // 254 and 255 are taken as markers for a two-byte and a four-byte size, so 253 is the
        // largest size in one byte. 254 goes out as 254, 254, 0; 300 as 254, 44, 1; 65536 as 255,
        // 0, 0, 1, 0.
        if (value < 254) {
            byte(quint8(value));
        } else if (value <= 0xFFFF) {
            reserve(3);
            data_[pos_++] = 254;
            qToLittleEndian(quint16(value), data_ + pos_);
            pos_ += 2;
        } else {
            reserve(5);
            data_[pos_++] = 255;
            qToLittleEndian(value, data_ + pos_);
            pos_ += 4;
        }
    }

    void align(qsizetype alignment)
    {
        // With pos_ at 2 and an alignment of 8 the pad is 6; with pos_ at 8 the outer modulo turns
        // 8 into 0. The pad is zeroed because resize leaves new bytes uninitialised, and those
        // would otherwise go out in the message.
        const qsizetype pad = (alignment - pos_ % alignment) % alignment;
        reserve(pad);
        std::memset(data_ + pos_, 0, std::size_t(pad));
        pos_ += pad;
    }

    void raw(const void* bytes, qsizetype n)
    {
        // An empty vector may have a null data(), which must not reach the copy.
        if (n <= 0) {
            return;
        }
        reserve(n);
        copyBytes(data_ + pos_, bytes, std::size_t(n));
        pos_ += n;
    }

    // The padding comes after the size and is written for an empty list too, since the Reader
    // skips it before it looks at the count. Three qint32 at the start of a message take 2 bytes
    // of type and size, 2 of padding and 12 of values.
    template <typename T> void typedList(quint8 type, const std::vector<T>& values)
    {
        byte(type);
        size(values.size());
        align(sizeof(T));
        if constexpr (kLittleEndianHost) {
            raw(values.data(), qsizetype(values.size() * sizeof(T)));
        } else {
            for (const T v : values) {
                scalar(v);
            }
        }
    }

    void string(const QString& text)
    {
        const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
        const qsizetype n = text.size();
        byte(kString);
        // 84 units need at most 252 bytes, so they take the short path; 85 could need 255, which
        // no longer fits a one-byte size.
        if (n * 3 < 254) {
            // Short text: the size fits one byte whatever the UTF-8 length, so write it after the bytes.
            reserve(1 + n * 3);
            const qsizetype sizeAt = pos_++;
            uchar* end = toUtf8(units, n, data_ + pos_);
            // The size is the distance from the first text byte, so it has to be computed before
            // pos_ moves to the end. The room was reserved in one go above, so data_ cannot move
            // between the two writes.
            data_[sizeAt] = uchar(end - (data_ + pos_));
            pos_ = end - data_;
            return;
        }
        // The size itself takes one, three or five bytes, so the length must be known before the
        // text can be placed. 100 ASCII characters come this way too and still get a one-byte
        // size.
        const qsizetype length = utf8Length(units, n);
        size(std::size_t(length));
        reserve(length);
        toUtf8(units, n, data_ + pos_);
        pos_ += length;
    }

    QByteArray& out_;
    qsizetype pos_;
    qsizetype capacity_;
    uchar* data_;
};

void Writer::value(const EncodableValue& value)
{
    const auto& v = value.variant();
    switch (value.type()) {
    case EncodableValue::Type::Null:
        byte(kNull);
        return;
    case EncodableValue::Type::Bool:
        byte(std::get<bool>(v) ? kTrue : kFalse);
        return;
    case EncodableValue::Type::Int32:
        byte(kInt32);
        scalar(std::get<qint32>(v));
        return;
    case EncodableValue::Type::Int64: {
        const qint64 n = std::get<qint64>(v);
        // Numbers that fit 32 bits take the short form whatever type they were held in: an Int64
        // of 5 goes out as 3, 5, 0, 0, 0 and is read back as an Int32. Code that compares types
        // after a round trip has to allow for that.
        if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max()) {
            byte(kInt32);
            scalar(qint32(n));
        } else {
            byte(kInt64);
            scalar(n);
        }
        return;
    }
    case EncodableValue::Type::Double:
        byte(kFloat64);
        // The type byte is written before the padding. At the start of a message it sits at 0,
        // seven zero bytes follow, and the number fills bytes 8 to 15.
        align(8);
        scalar(std::get<double>(v));
        return;
    case EncodableValue::Type::String:
        string(std::get<QString>(v));
        return;
    case EncodableValue::Type::Uint8List: {
        const QByteArray& bytes = std::get<QByteArray>(v);
        reserve(6 + bytes.size());  // one allocation for the type, the size and the bytes
        byte(kUint8List);
        size(std::size_t(bytes.size()));
        raw(bytes.constData(), bytes.size());
        return;
    }
    case EncodableValue::Type::Int32List:
        typedList(kInt32List, std::get<std::vector<qint32>>(v));
        return;
    case EncodableValue::Type::Int64List:
        typedList(kInt64List, std::get<std::vector<qint64>>(v));
        return;
    case EncodableValue::Type::Float64List:
        typedList(kFloat64List, std::get<std::vector<double>>(v));
        return;
    case EncodableValue::Type::Float32List:
        typedList(kFloat32List, std::get<std::vector<float>>(v));
        return;
    case EncodableValue::Type::List: {
        const auto& list = std::get<EncodableList>(v);
        byte(kList);
        size(list.size());
        for (const auto& item : list) {
            this->value(item);
        }
        return;
    }
    case EncodableValue::Type::Map: {
        const auto& map = std::get<EncodableMap>(v);
        byte(kMap);
        size(map.size());
        // Entries go out in the order the map gives them, key before value; the size above counts
        // entries, not the values written.
        for (const auto& [key, item] : map) {
            this->value(key);
            this->value(item);
        }
        return;
    }
    }
}

// ---- reading ----

class Reader {
public:
    // Keeps a reference to the message, which must outlive the Reader. begin_ stays at the
    // message's start even when reading begins at a later offset, because offset() and align()
    // count from there.
    Reader(const QByteArray& message, qsizetype offset)
        : message_(message), begin_(reinterpret_cast<const uchar*>(message.constData())), p_(begin_ + offset),
          end_(begin_ + message.size())
    {
    }

    // Reads one value at p_ into `out` and moves p_ past it. On false, error_ says why and `out`
    // may be partly filled, so the caller has to discard it.
    bool value(EncodableValue& out, int depth);

    qsizetype offset() const { return p_ - begin_; }
    qsizetype left() const { return end_ - p_; }
    const CodecError& error() const { return error_; }

private:
    bool fail(CodecError::Kind kind, qsizetype at, QString message)
    {
        error_ = CodecError{kind, at, std::move(message)};
        return false;
    }

    bool truncated()
    {
        return fail(CodecError::Kind::Truncated, offset(),
                    QStringLiteral("message ends inside a value at offset %1").arg(offset()));
    }

    // The one check for fixed-size reads: when fewer than n bytes are left it records the error
    // itself, so callers just return false.
    bool need(qsizetype n) { return left() >= n || truncated(); }

    template <typename T> bool scalar(T& out)
    {
        if (!need(sizeof(T))) {
            return false;
        }
        out = qFromLittleEndian<T>(p_);
        p_ += sizeof(T);
        return true;
    }

    // Undoes Writer::size. It does not insist on the shortest form: 254, 5, 0 is read as 5.
    bool size(quint32& out)
    {
        quint8 first = 0;
        if (!scalar(first)) {
            return false;
        }
        if (first < 254) {
            out = first;
            return true;
        }
        if (first == 254) {
            quint16 n = 0;
            if (!scalar(n)) {
                return false;
            }
            out = n;
            return true;
        }
        return scalar(out);
    }

    bool align(qsizetype alignment)
    {
        const qsizetype pad = (alignment - offset() % alignment) % alignment;
        if (!need(pad)) {
            return false;
        }
        p_ += pad;  // the padding's content does not matter
        return true;
    }

    // A declared count of elements of `elementSize` bytes must fit in what is left.
    bool fits(quint32 count, qsizetype elementSize, qsizetype sizeAt)
    {
        // With 20 bytes left and elements of 8 bytes, a count of 2 passes and 3 is refused.
        // Dividing avoids forming the product of a count taken from the message.
        if (qsizetype(count) <= left() / elementSize) {
            return true;
        }
        return fail(CodecError::Kind::SizePastEnd, sizeAt,
                    QStringLiteral("size %1 at offset %2 is larger than the %3 bytes left")
                        .arg(count)
                        .arg(sizeAt)
                        .arg(left()));
    }

    template <typename T> bool typedList(EncodableValue& out)
    {
        const qsizetype sizeAt = offset();
        quint32 count = 0;
        // The order matters: padding uses up bytes too, so the count is compared with what is left
        // after it. sizeAt was noted earlier so that the error points at the size. The vector
        // below is allocated only once this has passed.
        if (!size(count) || !align(sizeof(T)) || !fits(count, sizeof(T), sizeAt)) {
            return false;
        }
        auto& values = out.variant().emplace<std::vector<T>>(count);
        if constexpr (kLittleEndianHost) {
            if (count > 0) {
                copyBytes(values.data(), p_, count * sizeof(T));
            }
        } else {
            for (quint32 i = 0; i < count; ++i) {
                values[i] = qFromLittleEndian<T>(p_ + i * sizeof(T));
            }
        }
        p_ += qsizetype(count) * qsizetype(sizeof(T));
        return true;
    }

    bool tooDeep(qsizetype at)
    {
        return fail(CodecError::Kind::TooDeep, at,
                    QStringLiteral("lists and maps nested deeper than %1 at offset %2")
                        .arg(StandardMessageCodec::kMaxDepth)
                        .arg(at));
    }

    // Bytes that end the message share its buffer instead of being copied (an audio event is all
    // bytes): the message's terminator then ends them too, and a write to either copies first.
    QByteArray bytesAt(qsizetype length) const
    {
        const char* from = reinterpret_cast<const char*>(p_);
        // Copying the pointer adds a reference to the buffer without detaching it, so the buffer
        // lives on while the returned array does, even after the message is gone.
        QByteArray::DataPointer shared = const_cast<QByteArray&>(message_).data_ptr();
        // Only a range that runs to the message's end can be shared, since bytes in the middle
        // would have no terminator after them. isMutable() is false for an array without a counted
        // buffer, such as one from fromRawData; nothing would keep that memory alive, so it is
        // copied.
        if (p_ + length != end_ || !shared.isMutable() || length == 0) {
            return QByteArray(from, length);
        }
        shared.ptr = const_cast<char*>(from);
        shared.size = length;
        return QByteArray(std::move(shared));
    }

    const QByteArray& message_;
    const uchar* begin_;
    const uchar* p_;
    const uchar* end_;
    CodecError error_;
};

bool Reader::value(EncodableValue& out, int depth)
{
    // Noted before the type byte is consumed, so errors about the whole value point at its first
    // byte.
    const qsizetype typeAt = offset();
    quint8 type = 0;
    if (!scalar(type)) {
        return false;
    }
    auto& v = out.variant();
    switch (type) {
    case kNull:
        v.emplace<std::monostate>();
        return true;
    case kTrue:
        v.emplace<bool>(true);
        return true;
    case kFalse:
        v.emplace<bool>(false);
        return true;
    case kInt32:
        // The number is read straight into the variant. On a cut message it stays zero and the
        // false result tells the caller to ignore it.
        return scalar(v.emplace<qint32>());
    case kInt64:
        return scalar(v.emplace<qint64>());
    case kFloat64: {
        double d = 0;
        if (!align(8) || !scalar(d)) {
            return false;
        }
        v.emplace<double>(d);
        return true;
    }
    case kString: {
        const qsizetype sizeAt = offset();
        quint32 length = 0;
        if (!size(length) || !fits(length, 1, sizeAt)) {
            return false;
        }
        if (!fromUtf8(p_, length, v.emplace<QString>())) {
            // The string was decoded in place, so a refused one is replaced by null rather than
            // left half written.
            v.emplace<std::monostate>();
            return fail(CodecError::Kind::InvalidUtf8, typeAt,
                        QStringLiteral("invalid UTF-8 in the string at offset %1").arg(typeAt));
        }
        p_ += length;
        return true;
    }
    case kUint8List: {
        const qsizetype sizeAt = offset();
        quint32 length = 0;
        if (!size(length) || !fits(length, 1, sizeAt)) {
            return false;
        }
        // bytesAt reads from p_, so p_ may move only after it.
        v.emplace<QByteArray>(bytesAt(qsizetype(length)));
        p_ += length;
        return true;
    }
    case kInt32List:
        return typedList<qint32>(out);
    case kInt64List:
        return typedList<qint64>(out);
    case kFloat64List:
        return typedList<double>(out);
    case kFloat32List:
        return typedList<float>(out);
    case kList: {
        // The outermost value has depth 0, so 64 nested containers pass and the 65th is refused.
        // Other values do not check the depth and may sit inside the 64th. This bounds the
        // recursion, whatever the message holds.
        if (depth >= StandardMessageCodec::kMaxDepth) {
            return tooDeep(typeAt);
        }
        const qsizetype sizeAt = offset();
        quint32 count = 0;
        if (!size(count) || !fits(count, 1, sizeAt)) {  // every item takes at least its type byte
            return false;
        }
        auto& list = v.emplace<EncodableList>();
        list.reserve(std::min(count, kReserveLimit));
        for (quint32 i = 0; i < count; ++i) {
            // The new item is filled in place. The nested call appends only to the item's own
            // containers, so this list does not reallocate under the reference.
            if (!value(list.emplace_back(), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    case kMap: {
        if (depth >= StandardMessageCodec::kMaxDepth) {
            return tooDeep(typeAt);
        }
        const qsizetype sizeAt = offset();
        quint32 count = 0;
        if (!size(count) || !fits(count, 2, sizeAt)) {  // a key and a value, a type byte each
            return false;
        }
        auto& map = v.emplace<EncodableMap>();
        map.reserve(std::min(count, kReserveLimit));
        for (quint32 i = 0; i < count; ++i) {
            // Entries keep the order of the wire, and no earlier key is looked up, so a repeated
            // key gives a second entry.
            auto& entry = map.emplace_back();
            if (!value(entry.first, depth + 1) || !value(entry.second, depth + 1)) {
                return false;
            }
        }
        return true;
    }
    default:
        return fail(CodecError::Kind::UnknownType, typeAt,
                    QStringLiteral("unknown type byte %1 at offset %2").arg(type).arg(typeAt));
    }
}

}  // namespace

QString CodecError::kindName(Kind kind)
{
    // Without a default case compilers can warn when a new Kind is not handled; the return after
    // the switch serves values outside the enum.
    switch (kind) {
    case Kind::Truncated:
        return QStringLiteral("Truncated");
    case Kind::UnknownType:
        return QStringLiteral("UnknownType");
    case Kind::SizePastEnd:
        return QStringLiteral("SizePastEnd");
    case Kind::TrailingBytes:
        return QStringLiteral("TrailingBytes");
    case Kind::InvalidUtf8:
        return QStringLiteral("InvalidUtf8");
    case Kind::TooDeep:
        return QStringLiteral("TooDeep");
    case Kind::InvalidMethodCall:
        return QStringLiteral("InvalidMethodCall");
    case Kind::InvalidEnvelope:
        return QStringLiteral("InvalidEnvelope");
    }
    return QStringLiteral("Unknown");
}

QString CodecError::toString() const
{
    // The message goes in last, because each arg() call also replaces markers found in text
    // inserted before it.
    return QStringLiteral("CodecError(kind: %1, offset: %2, message: %3)")
        .arg(kindName(kind))
        .arg(offset)
        .arg(message);
}

QByteArray StandardMessageCodec::encode(const EncodableValue& value)
{
    QByteArray message;
    encodeInto(message, value);
    return message;
}

// Padding depends on how much the message already holds. Encoding a value into an array of its own
// and appending the bytes would put its aligned parts at the wrong offsets.
void StandardMessageCodec::encodeInto(QByteArray& message, const EncodableValue& value)
{
    Writer writer(message);
    writer.value(value);
    writer.finish();
}

std::expected<EncodableValue, CodecError> StandardMessageCodec::decode(const QByteArray& message)
{
    qsizetype offset = 0;
    auto value = decodeAt(message, offset);
    // The offset is looked at only after a success, as decodeAt leaves it alone when it fails.
    if (value && offset != message.size()) {
        const qsizetype extra = message.size() - offset;
        return std::unexpected(
            CodecError{CodecError::Kind::TrailingBytes, offset,
                       QStringLiteral("%1 bytes after the value at offset %2").arg(extra).arg(offset)});
    }
    return value;
}

std::expected<EncodableValue, CodecError> StandardMessageCodec::decodeAt(const QByteArray& message,
                                                                         qsizetype& offset)
{
    // An offset equal to the size passes this check and then fails on the type byte, so an empty
    // message is Truncated at offset 0.
    if (offset < 0 || offset > message.size()) {
        return std::unexpected(CodecError{CodecError::Kind::Truncated, offset,
                                          QStringLiteral("offset %1 is outside the message").arg(offset)});
    }
    Reader reader(message, offset);
    EncodableValue value;
    if (!reader.value(value, 0)) {
        return std::unexpected(reader.error());
    }
    offset = reader.offset();
    return value;
}

}  // namespace nuvra::channels
