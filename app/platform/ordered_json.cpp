#include "platform/ordered_json.h"

#include <cstring>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace nuvra::json {

QString ParseError::toString() const
{
    return message + QStringLiteral(" at offset ") + QString::number(offset);
}

namespace {

class Reader {
public:
    Reader(QByteArrayView input, int maxDepth) : data_(input.data()), size_(input.size()), maxDepth_(maxDepth) {}

    std::expected<Value, ParseError> document()
    {
        if (size_ >= 3 && uchar(data_[0]) == 0xEF && uchar(data_[1]) == 0xBB && uchar(data_[2]) == 0xBF)
            pos_ = 3;
        skipSpace();
        if (pos_ >= size_)
            return fail(QStringLiteral("empty document"));
        Value value;
        if (!readValue(value, 0))
            return std::unexpected(error_);
        skipSpace();
        if (pos_ < size_)
            return fail(QStringLiteral("unexpected text after the value"));
        return value;
    }

private:
    std::unexpected<ParseError> fail(const QString& message)
    {
        setError(message);
        return std::unexpected(error_);
    }

    bool setError(const QString& message)
    {
        error_ = ParseError{pos_, message};
        return false;
    }

    void skipSpace()
    {
        while (pos_ < size_) {
            const char c = data_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++pos_;
        }
    }

    template <qsizetype N> bool readLiteral(const char (&word)[N], Value value, Value& out)
    {
        constexpr qsizetype length = N - 1;
        if (size_ - pos_ < length || std::char_traits<char>::compare(data_ + pos_, word, size_t(length)) != 0)
            return setError(QStringLiteral("invalid literal"));
        pos_ += length;
        out = std::move(value);
        return true;
    }

    bool readValue(Value& out, int depth)
    {
        if (pos_ >= size_)
            return setError(QStringLiteral("unexpected end of input"));
        switch (data_[pos_]) {
        case '{':
            return readObject(out, depth + 1);
        case '[':
            return readArray(out, depth + 1);
        case '"': {
            QString text;
            if (!readString(text))
                return false;
            out = Value(std::move(text));
            return true;
        }
        case 't':
            return readLiteral("true", Value(true), out);
        case 'f':
            return readLiteral("false", Value(false), out);
        case 'n':
            return readLiteral("null", Value(), out);
        default:
            return readNumber(out);
        }
    }

    bool readObject(Value& out, int depth)
    {
        if (depth > maxDepth_)
            return setError(QStringLiteral("nesting too deep"));
        ++pos_;  // '{'
        Object object;
        const bool read = readMembers('}', "object", [&] {
            if (pos_ >= size_ || data_[pos_] != '"')
                return setError(QStringLiteral("expected a member name"));
            QString key;
            if (!readString(key))
                return false;
            skipSpace();
            if (pos_ >= size_ || data_[pos_] != ':')
                return setError(QStringLiteral("expected ':'"));
            ++pos_;
            skipSpace();
            Value value;
            if (!readValue(value, depth))
                return false;
            object.append(std::move(key), std::move(value));
            return true;
        });
        if (read)
            out = Value(std::move(object));
        return read;
    }

    bool readArray(Value& out, int depth)
    {
        if (depth > maxDepth_)
            return setError(QStringLiteral("nesting too deep"));
        ++pos_;  // '['
        Array items;
        const bool read = readMembers(']', "array", [&] {
            Value value;
            if (!readValue(value, depth))
                return false;
            items.push_back(std::move(value));
            return true;
        });
        if (read)
            out = Value(std::move(items));
        return read;
    }

    // The comma-separated members after the opening bracket, up to and including `close`.
    template <typename ReadMember> bool readMembers(char close, const char* container, ReadMember readMember)
    {
        skipSpace();
        if (pos_ < size_ && data_[pos_] == close) {
            ++pos_;
            return true;
        }
        while (true) {
            skipSpace();
            if (!readMember())
                return false;
            skipSpace();
            if (pos_ >= size_)
                return setError(QStringLiteral("unterminated %1").arg(QLatin1String(container)));
            if (data_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (data_[pos_] == close) {
                ++pos_;
                return true;
            }
            return setError(QStringLiteral("expected ',' or '%1'").arg(QLatin1Char(close)));
        }
    }

    // What a one-letter escape stands for, or 0 when the letter is none.
    static char16_t simpleEscape(char letter)
    {
        constexpr std::string_view letters = "\"\\/bfnrt";
        constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
        const auto at = letters.find(letter);
        return at == std::string_view::npos ? 0 : char16_t(meanings[at]);
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool readHex4(char16_t& unit)
    {
        if (size_ - pos_ < 4)
            return setError(QStringLiteral("truncated \\u escape"));
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(data_[pos_ + i]);
            if (digit < 0)
                return setError(QStringLiteral("invalid \\u escape"));
            value = value * 16 + digit;
        }
        pos_ += 4;
        unit = char16_t(value);
        return true;
    }

    // One UTF-8 sequence starting at pos_ (a lead byte >= 0x80); checked strictly (no overlong
    // forms, no surrogates, nothing above U+10FFFF).
    bool readUtf8(QString& out)
    {
        const uchar lead = uchar(data_[pos_]);
        int length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        } else {
            return setError(QStringLiteral("invalid UTF-8"));
        }
        if (size_ - pos_ < length)
            return setError(QStringLiteral("invalid UTF-8"));
        for (int i = 1; i < length; ++i) {
            const uchar next = uchar(data_[pos_ + i]);
            if ((next & 0xC0) != 0x80)
                return setError(QStringLiteral("invalid UTF-8"));
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return setError(QStringLiteral("invalid UTF-8"));
        pos_ += length;
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        return true;
    }

    bool readString(QString& out)
    {
        ++pos_;  // opening quote
        // Room for the text up to the next quote (a UTF-8 byte is at most one UTF-16 unit), so
        // that runs broken by non-ASCII characters append without regrowing.
        if (const void* quote = std::memchr(data_ + pos_, '"', std::size_t(size_ - pos_)))
            out.reserve(static_cast<const char*>(quote) - (data_ + pos_));
        while (true) {
            // Plain ASCII runs are copied in one go.
            const qsizetype start = pos_;
            while (pos_ < size_) {
                const uchar c = uchar(data_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++pos_;
            }
            if (pos_ > start)
                out.append(QLatin1String(data_ + start, pos_ - start));
            if (pos_ >= size_)
                return setError(QStringLiteral("unterminated string"));
            const uchar c = uchar(data_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return setError(QStringLiteral("control character in string"));
            if (c >= 0x80) {
                if (!readUtf8(out))
                    return false;
                continue;
            }
            // Escape.
            ++pos_;
            if (pos_ >= size_)
                return setError(QStringLiteral("unterminated string"));
            const char escape = data_[pos_++];
            if (const char16_t simple = simpleEscape(escape)) {
                out.append(QChar(simple));
                continue;
            }
            switch (escape) {
            case 'u': {
                char16_t unit = 0;
                if (!readHex4(unit))
                    return false;
                if (QChar::isHighSurrogate(unit) && size_ - pos_ >= 6 && data_[pos_] == '\\'
                    && data_[pos_ + 1] == 'u') {
                    const qsizetype save = pos_;
                    pos_ += 2;
                    char16_t low = 0;
                    if (!readHex4(low))
                        return false;
                    if (QChar::isLowSurrogate(low)) {
                        out.append(QChar(unit));
                        out.append(QChar(low));
                        break;
                    }
                    pos_ = save;  // the next escape stands on its own
                    out.append(QChar(0xFFFD));
                    break;
                }
                out.append(QChar::isSurrogate(unit) ? QChar(0xFFFD) : QChar(unit));
                break;
            }
            default:
                --pos_;
                return setError(QStringLiteral("invalid escape"));
            }
        }
    }

    // Roughly the decimal exponent of a well-formed number: positive when it is at least 1 in
    // magnitude. Only used to tell overflow from underflow.
    static long long decimalMagnitude(const char* p, const char* end)
    {
        if (*p == '-')
            ++p;
        long long magnitude = 0;
        bool seenNonZero = false;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            seenNonZero = seenNonZero || *p != '0';
            if (seenNonZero)
                ++magnitude;
        }
        if (p < end && *p == '.') {
            for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
                if (seenNonZero)
                    continue;
                if (*p != '0')
                    seenNonZero = true;
                else
                    --magnitude;
            }
        }
        long long exponent = 0;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+')
                ++p;
            for (; p < end; ++p)
                exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1LL << 40);
            if (negative)
                exponent = -exponent;
        }
        return magnitude + exponent;
    }

    // Past a run of decimal digits; false when there is none.
    bool skipDigits()
    {
        const qsizetype first = pos_;
        while (pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '9')
            ++pos_;
        return pos_ > first;
    }

    bool readNumber(Value& out)
    {
        const qsizetype start = pos_;
        bool integral = true;
        if (pos_ < size_ && data_[pos_] == '-')
            ++pos_;
        if (pos_ >= size_)
            return setError(QStringLiteral("invalid number"));
        if (data_[pos_] == '0') {
            ++pos_;
        } else if (data_[pos_] >= '1' && data_[pos_] <= '9') {
            skipDigits();
        } else {
            return setError(start == pos_ ? QStringLiteral("unexpected character") : QStringLiteral("invalid number"));
        }
        if (pos_ < size_ && data_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (!skipDigits())
                return setError(QStringLiteral("invalid number"));
        }
        if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-'))
                ++pos_;
            if (!skipDigits())
                return setError(QStringLiteral("invalid number"));
        }
        const char* first = data_ + start;
        const char* last = data_ + pos_;
        if (integral) {
            qint64 number = 0;
            const auto result = std::from_chars(first, last, number);
            if (result.ec == std::errc() && result.ptr == last) {
                out = Value(number);
                return true;
            }
        }
        double number = 0;
        const auto result = std::from_chars(first, last, number);
        if (result.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow has no double.
            if (decimalMagnitude(first, last) > 0) {
                pos_ = start;
                return setError(QStringLiteral("number out of range"));
            }
            number = (*first == '-') ? -0.0 : 0.0;
        } else if (result.ec != std::errc() || result.ptr != last) {
            pos_ = start;
            return setError(QStringLiteral("invalid number"));
        }
        out = Value(number);
        return true;
    }

    const char* data_;
    qsizetype size_;
    int maxDepth_;
    qsizetype pos_ = 0;
    ParseError error_;
};

}  // namespace

std::expected<Value, ParseError> parse(QByteArrayView utf8, int maxDepth)
{
    return Reader(utf8, maxDepth).document();
}

QString textOf(const Value& value)
{
    if (const QString* text = asString(value))
        return *text;
    if (value.isNull())
        return QString();
    const auto written = write(value);
    return written ? QString::fromUtf8(*written) : QString();
}

}  // namespace nuvra::json
