#include "platform/json_reader.h"

#include <charconv>
#include <cmath>
#include <string>

namespace nuvra::json {
namespace {

constexpr int kMaxDepth = 512;

class Reader {
public:
    explicit Reader(QStringView text) : text_(text) {}

    std::expected<Value, JsonReadError> run()
    {
        skipSpace();
        auto value = readValue(0);
        if (!value)
            return value;
        skipSpace();
        if (pos_ != text_.size())
            return fail(QStringLiteral("unexpected text after the value"));
        return value;
    }

private:
    std::unexpected<JsonReadError> fail(QString message) const { return std::unexpected(JsonReadError{pos_, std::move(message)}); }

    bool atEnd() const { return pos_ >= text_.size(); }
    QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }

    void skipSpace()
    {
        while (!atEnd()) {
            const char16_t c = text_[pos_].unicode();
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++pos_;
        }
    }

    bool consumeWord(QLatin1StringView word)
    {
        if (text_.mid(pos_).startsWith(word)) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    std::expected<Value, JsonReadError> readValue(int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting too deep"));
        if (atEnd())
            return fail(QStringLiteral("unexpected end"));
        const char16_t c = peek().unicode();
        switch (c) {
        case u'{':
            return readObject(depth);
        case u'[':
            return readArray(depth);
        case u'"': {
            auto s = readString();
            if (!s)
                return std::unexpected(s.error());
            return Value(std::move(*s));
        }
        case u't':
            if (consumeWord(QLatin1StringView("true")))
                return Value(true);
            break;
        case u'f':
            if (consumeWord(QLatin1StringView("false")))
                return Value(false);
            break;
        case u'n':
            if (consumeWord(QLatin1StringView("null")))
                return Value(nullptr);
            break;
        default:
            if (c == u'-' || (c >= u'0' && c <= u'9'))
                return readNumber();
        }
        return fail(QStringLiteral("unexpected character"));
    }

    std::expected<Value, JsonReadError> readObject(int depth)
    {
        ++pos_;  // '{'
        Object object;
        skipSpace();
        if (peek() == u'}') {
            ++pos_;
            return Value(std::move(object));
        }
        while (true) {
            skipSpace();
            if (peek() != u'"')
                return fail(QStringLiteral("expected a key"));
            auto key = readString();
            if (!key)
                return std::unexpected(key.error());
            skipSpace();
            if (peek() != u':')
                return fail(QStringLiteral("expected ':'"));
            ++pos_;
            skipSpace();
            auto value = readValue(depth + 1);
            if (!value)
                return value;
            object.set(*key, std::move(*value));
            skipSpace();
            if (peek() == u',') {
                ++pos_;
                continue;
            }
            if (peek() == u'}') {
                ++pos_;
                return Value(std::move(object));
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    std::expected<Value, JsonReadError> readArray(int depth)
    {
        ++pos_;  // '['
        Array array;
        skipSpace();
        if (peek() == u']') {
            ++pos_;
            return Value(std::move(array));
        }
        while (true) {
            skipSpace();
            auto value = readValue(depth + 1);
            if (!value)
                return value;
            array.push_back(std::move(*value));
            skipSpace();
            if (peek() == u',') {
                ++pos_;
                continue;
            }
            if (peek() == u']') {
                ++pos_;
                return Value(std::move(array));
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    std::expected<char16_t, JsonReadError> readHex4()
    {
        if (pos_ + 4 > text_.size())
            return fail(QStringLiteral("short \\u escape"));
        char16_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = text_[pos_ + i].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                return fail(QStringLiteral("bad \\u escape"));
            v = char16_t(v * 16 + digit);
        }
        pos_ += 4;
        return v;
    }

    std::expected<QString, JsonReadError> readString()
    {
        ++pos_;  // opening quote
        QString out;
        while (true) {
            if (atEnd())
                return fail(QStringLiteral("unterminated string"));
            const QChar ch = text_[pos_];
            const char16_t c = ch.unicode();
            if (c == u'"') {
                ++pos_;
                return out;
            }
            if (c < 0x20)
                return fail(QStringLiteral("control character in string"));
            if (c != u'\\') {
                out.append(ch);
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd())
                return fail(QStringLiteral("unterminated escape"));
            const char16_t e = text_[pos_].unicode();
            ++pos_;
            switch (e) {
            case u'"': out.append(QChar(u'"')); break;
            case u'\\': out.append(QChar(u'\\')); break;
            case u'/': out.append(QChar(u'/')); break;
            case u'b': out.append(QChar(u'\b')); break;
            case u'f': out.append(QChar(u'\f')); break;
            case u'n': out.append(QChar(u'\n')); break;
            case u'r': out.append(QChar(u'\r')); break;
            case u't': out.append(QChar(u'\t')); break;
            case u'u': {
                auto unit = readHex4();
                if (!unit)
                    return std::unexpected(unit.error());
                out.append(QChar(*unit));
                break;
            }
            default:
                return fail(QStringLiteral("unknown escape"));
            }
        }
    }

    std::expected<Value, JsonReadError> readNumber()
    {
        const qsizetype start = pos_;
        bool integral = true;
        if (peek() == u'-')
            ++pos_;
        if (peek() == u'0') {
            ++pos_;
        } else if (peek() >= u'1' && peek() <= u'9') {
            while (peek() >= u'0' && peek() <= u'9')
                ++pos_;
        } else {
            return fail(QStringLiteral("bad number"));
        }
        if (peek() == u'.') {
            integral = false;
            ++pos_;
            if (!(peek() >= u'0' && peek() <= u'9'))
                return fail(QStringLiteral("bad fraction"));
            while (peek() >= u'0' && peek() <= u'9')
                ++pos_;
        }
        if (peek() == u'e' || peek() == u'E') {
            integral = false;
            ++pos_;
            if (peek() == u'+' || peek() == u'-')
                ++pos_;
            if (!(peek() >= u'0' && peek() <= u'9'))
                return fail(QStringLiteral("bad exponent"));
            while (peek() >= u'0' && peek() <= u'9')
                ++pos_;
        }
        const std::string literal = text_.mid(start, pos_ - start).toLatin1().toStdString();
        if (integral) {
            qint64 value = 0;
            const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
            if (ec == std::errc() && end == literal.data() + literal.size())
                return Value(value);
        }
        double d = 0;
        const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
        if (end != literal.data() + literal.size() || !std::isfinite(d)) {
            if (ec == std::errc::result_out_of_range || !std::isfinite(d))
                return fail(QStringLiteral("number out of range"));
            return fail(QStringLiteral("bad number"));
        }
        if (ec == std::errc::result_out_of_range)
            return fail(QStringLiteral("number out of range"));
        return Value(d);
    }

    QStringView text_;
    qsizetype pos_ = 0;
};

}  // namespace

std::expected<Value, JsonReadError> parse(QStringView text)
{
    return Reader(text).run();
}

QString textForm(const Value& value)
{
    if (value.isNull())
        return {};
    if (const auto* s = std::get_if<QString>(&value.storage()))
        return *s;
    auto written = write(value);
    return written ? QString::fromUtf8(*written) : QString();
}

}  // namespace nuvra::json
