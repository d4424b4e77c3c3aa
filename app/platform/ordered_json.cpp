#include "platform/ordered_json.h"

#include "platform/text_codec.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace nuvra::json {
namespace {

constexpr int kMaxDepth = 256;

class Reader {
public:
    explicit Reader(QByteArrayView text) : p_(text.data()), n_(text.size()) {}

    std::expected<Value, JsonReadError> document()
    {
        skipWhitespace();
        auto value = parseValue(0);
        if (!value) return value;
        skipWhitespace();
        if (i_ != n_) return fail(QStringLiteral("unexpected text after the value"));
        return value;
    }

private:
    std::unexpected<JsonReadError> fail(QString message) const { return std::unexpected(JsonReadError{i_, std::move(message)}); }

    void skipWhitespace()
    {
        while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r')) ++i_;
    }

    bool consumeLiteral(const char* literal)
    {
        qsizetype k = 0;
        while (literal[k] != '\0') {
            if (i_ + k >= n_ || p_[i_ + k] != literal[k]) return false;
            ++k;
        }
        i_ += k;
        return true;
    }

    std::expected<Value, JsonReadError> parseValue(int depth)
    {
        if (i_ >= n_) return fail(QStringLiteral("unexpected end of text"));
        switch (p_[i_]) {
        case '{': return parseObject(depth + 1);
        case '[': return parseArray(depth + 1);
        case '"': {
            auto s = parseString();
            if (!s) return std::unexpected(s.error());
            return Value(std::move(*s));
        }
        case 't':
            if (consumeLiteral("true")) return Value(true);
            break;
        case 'f':
            if (consumeLiteral("false")) return Value(false);
            break;
        case 'n':
            if (consumeLiteral("null")) return Value(nullptr);
            break;
        default:
            if (p_[i_] == '-' || (p_[i_] >= '0' && p_[i_] <= '9')) return parseNumber();
        }
        return fail(QStringLiteral("unexpected character"));
    }

    std::expected<Value, JsonReadError> parseObject(int depth)
    {
        if (depth > kMaxDepth) return fail(QStringLiteral("nesting too deep"));
        ++i_;  // {
        Object object;
        skipWhitespace();
        if (i_ < n_ && p_[i_] == '}') {
            ++i_;
            return Value(std::move(object));
        }
        while (true) {
            skipWhitespace();
            if (i_ >= n_ || p_[i_] != '"') return fail(QStringLiteral("expected a key"));
            auto key = parseString();
            if (!key) return std::unexpected(key.error());
            skipWhitespace();
            if (i_ >= n_ || p_[i_] != ':') return fail(QStringLiteral("expected ':'"));
            ++i_;
            skipWhitespace();
            auto value = parseValue(depth);
            if (!value) return value;
            object.set(*key, std::move(*value));
            skipWhitespace();
            if (i_ < n_ && p_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < n_ && p_[i_] == '}') {
                ++i_;
                return Value(std::move(object));
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    std::expected<Value, JsonReadError> parseArray(int depth)
    {
        if (depth > kMaxDepth) return fail(QStringLiteral("nesting too deep"));
        ++i_;  // [
        Array array;
        skipWhitespace();
        if (i_ < n_ && p_[i_] == ']') {
            ++i_;
            return Value(std::move(array));
        }
        while (true) {
            skipWhitespace();
            auto value = parseValue(depth);
            if (!value) return value;
            array.push_back(std::move(*value));
            skipWhitespace();
            if (i_ < n_ && p_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < n_ && p_[i_] == ']') {
                ++i_;
                return Value(std::move(array));
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::expected<char16_t, JsonReadError> parseHex4()
    {
        if (i_ + 4 > n_) return fail(QStringLiteral("cut-off \\u escape"));
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(p_[i_ + k]);
            if (d < 0) return fail(QStringLiteral("bad \\u escape"));
            v = v * 16 + d;
        }
        i_ += 4;
        return char16_t(v);
    }

    std::expected<QString, JsonReadError> parseString()
    {
        ++i_;  // opening quote
        QString out;
        qsizetype runStart = i_;
        const auto flushRun = [&](qsizetype end) -> bool {
            if (end > runStart) {
                auto decoded = Utf8Codec().decode(QByteArrayView(p_ + runStart, end - runStart));
                if (!decoded) return false;
                out += *decoded;
            }
            return true;
        };
        while (i_ < n_) {
            const char c = p_[i_];
            if (c == '"') {
                if (!flushRun(i_)) return fail(QStringLiteral("malformed UTF-8 in a text"));
                ++i_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail(QStringLiteral("control character in a text"));
            if (c != '\\') {
                ++i_;
                continue;
            }
            if (!flushRun(i_)) return fail(QStringLiteral("malformed UTF-8 in a text"));
            ++i_;
            if (i_ >= n_) return fail(QStringLiteral("cut-off escape"));
            const char e = p_[i_++];
            switch (e) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u': {
                auto unit = parseHex4();
                if (!unit) return std::unexpected(unit.error());
                out += QChar(*unit);
                break;
            }
            default:
                return fail(QStringLiteral("unknown escape"));
            }
            runStart = i_;
        }
        return fail(QStringLiteral("unterminated text"));
    }

    std::expected<Value, JsonReadError> parseNumber()
    {
        const qsizetype start = i_;
        bool integral = true;
        if (p_[i_] == '-') ++i_;
        if (i_ >= n_) return fail(QStringLiteral("bad number"));
        if (p_[i_] == '0') {
            ++i_;
        } else if (p_[i_] >= '1' && p_[i_] <= '9') {
            while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
        } else {
            return fail(QStringLiteral("bad number"));
        }
        if (i_ < n_ && p_[i_] == '.') {
            integral = false;
            ++i_;
            if (i_ >= n_ || p_[i_] < '0' || p_[i_] > '9') return fail(QStringLiteral("bad number"));
            while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
        }
        if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
            if (i_ >= n_ || p_[i_] < '0' || p_[i_] > '9') return fail(QStringLiteral("bad number"));
            while (i_ < n_ && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
        }
        const char* first = p_ + start;
        const char* last = p_ + i_;
        if (integral) {
            qint64 v = 0;
            const auto [ptr, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && ptr == last) return Value(v);
        }
        // strtod wants a terminated string; numbers are short.
        const std::string copy(first, last);
        char* end = nullptr;
        const double d = std::strtod(copy.c_str(), &end);
        if (!std::isfinite(d)) return fail(QStringLiteral("number out of range"));
        return Value(d);
    }

    const char* p_;
    qsizetype n_;
    qsizetype i_ = 0;
};

}  // namespace

QString JsonReadError::toString() const
{
    return QStringLiteral("JSON error at byte %1: %2").arg(offset).arg(message);
}

std::expected<Value, JsonReadError> read(QByteArrayView text)
{
    return Reader(text).document();
}

std::expected<Object, JsonReadError> readObject(QByteArrayView text)
{
    auto value = read(text);
    if (!value) return std::unexpected(value.error());
    if (const Object* object = asObject(*value)) return *object;
    return std::unexpected(JsonReadError{0, QStringLiteral("the value is not an object")});
}

const QString* asString(const Value& value)
{
    return std::get_if<QString>(&value.storage());
}

const Object* asObject(const Value& value)
{
    return std::get_if<Object>(&value.storage());
}

const Array* asArray(const Value& value)
{
    return std::get_if<Array>(&value.storage());
}

std::optional<bool> asBool(const Value& value)
{
    if (const bool* b = std::get_if<bool>(&value.storage())) return *b;
    return std::nullopt;
}

std::optional<qint64> asInteger(const Value& value)
{
    if (const qint64* i = std::get_if<qint64>(&value.storage())) return *i;
    if (const double* d = std::get_if<double>(&value.storage())) {
        if (std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) return qint64(*d);
    }
    return std::nullopt;
}

std::optional<double> asNumber(const Value& value)
{
    if (const qint64* i = std::get_if<qint64>(&value.storage())) return double(*i);
    if (const double* d = std::get_if<double>(&value.storage())) return *d;
    return std::nullopt;
}

bool sameContent(const Object& a, const Object& b)
{
    if (a.fields().size() != b.fields().size()) return false;
    for (const auto& [key, value] : a.fields()) {
        const Value* other = b.find(key);
        if (other == nullptr || !sameContent(value, *other)) return false;
    }
    return true;
}

bool sameContent(const Value& a, const Value& b)
{
    const Object* oa = asObject(a);
    const Object* ob = asObject(b);
    if (oa != nullptr || ob != nullptr) return oa != nullptr && ob != nullptr && sameContent(*oa, *ob);
    const Array* la = asArray(a);
    const Array* lb = asArray(b);
    if (la != nullptr || lb != nullptr) {
        if (la == nullptr || lb == nullptr || la->size() != lb->size()) return false;
        for (size_t i = 0; i < la->size(); ++i)
            if (!sameContent((*la)[i], (*lb)[i])) return false;
        return true;
    }
    return a == b;
}

QString textForm(const Value& value)
{
    if (const QString* s = asString(value)) return *s;
    if (value.isNull()) return QStringLiteral("null");
    if (const auto b = asBool(value)) return *b ? QStringLiteral("true") : QStringLiteral("false");
    auto written = write(value, Indent::compact);
    return written ? QString::fromUtf8(*written) : QString();
}

}  // namespace nuvra::json
