#include "platform/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include <QJsonArray>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace nuvra::json {

Object::Object(std::initializer_list<std::pair<QString, Value>> fields)
{
    fields_.reserve(fields.size());
    for (const auto& [key, value] : fields)
        set(key, value);
}

Object& Object::set(const QString& key, Value value)
{
    for (auto& field : fields_) {
        if (field.first == key) {
            field.second = std::move(value);
            return *this;
        }
    }
    fields_.emplace_back(key, std::move(value));
    return *this;
}

bool Object::contains(const QString& key) const
{
    return find(key) != nullptr;
}

const Value* Object::find(const QString& key) const
{
    for (const auto& field : fields_) {
        if (field.first == key)
            return &field.second;
    }
    return nullptr;
}

bool Object::remove(const QString& key)
{
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (it->first == key) {
            fields_.erase(it);
            return true;
        }
    }
    return false;
}

bool Object::operator==(const Object& other) const
{
    return fields_ == other.fields_;
}

Object Object::fromQt(const QJsonObject& object)
{
    Object result;
    result.fields_.reserve(size_t(object.size()));
    for (auto it = object.begin(); it != object.end(); ++it)
        result.fields_.emplace_back(it.key(), Value::fromQt(it.value()));
    return result;
}

QJsonObject Object::toQt() const
{
    QJsonObject result;
    for (const auto& [key, value] : fields_)
        result.insert(key, value.toQt());
    return result;
}

bool Value::operator==(const Value& other) const
{
    return storage_ == other.storage_;
}

Value Value::fromQt(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return Value();
    case QJsonValue::Bool:
        return Value(value.toBool());
    case QJsonValue::Double: {
        // Qt keeps integers it parsed (or was given) as qint64 and reports them as Double; its
        // variant form tells the two apart.
        if (value.toVariant().metaType().id() == QMetaType::LongLong)
            return Value(value.toInteger());
        return Value(value.toDouble());
    }
    case QJsonValue::String:
        return Value(value.toString());
    case QJsonValue::Array: {
        Array items;
        const QJsonArray array = value.toArray();
        items.reserve(size_t(array.size()));
        for (const QJsonValue& item : array)
            items.push_back(fromQt(item));
        return Value(std::move(items));
    }
    case QJsonValue::Object:
        return Value(Object::fromQt(value.toObject()));
    }
    return Value();
}

QJsonValue Value::toQt() const
{
    return std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return QJsonValue(QJsonValue::Null);
            } else if constexpr (std::is_same_v<T, Array>) {
                QJsonArray array;
                for (const Value& item : v)
                    array.append(item.toQt());
                return array;
            } else if constexpr (std::is_same_v<T, Object>) {
                return v.toQt();
            } else {
                return QJsonValue(v);
            }
        },
        storage_);
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The output grows in one byte array written through a raw pointer: QByteArray::append checks for
// sharing and capacity on every call, which took a fifth of storing a large document.
class Buffer {
public:
    Buffer() { grow(0); }

    // Room for at least `n` more bytes; returns where they go. Finish with advance().
    char* room(qsizetype n)
    {
        if (end_ - cursor_ < n)
            grow(n);
        return cursor_;
    }
    void advance(char* to) { cursor_ = to; }

    void put(char c)
    {
        if (cursor_ == end_)
            grow(1);
        *cursor_++ = c;
    }
    void put(const char* text, qsizetype n)
    {
        char* at = room(n);
        std::memcpy(at, text, size_t(n));
        cursor_ = at + n;
    }
    template <std::size_t N>
    void put(const char (&text)[N])
    {
        put(text, qsizetype(N - 1));
    }
    void fill(char c, qsizetype n)
    {
        char* at = room(n);
        std::memset(at, c, size_t(n));
        cursor_ = at + n;
    }

    QByteArray take()
    {
        bytes_.resize(cursor_ - bytes_.data());
        QByteArray result = std::move(bytes_);
        cursor_ = end_ = nullptr;
        return result;
    }

private:
    void grow(qsizetype n)
    {
        const qsizetype used = cursor_ ? qsizetype(cursor_ - bytes_.data()) : 0;
        bytes_.resize(std::max<qsizetype>({256, 2 * bytes_.size(), used + n}));
        cursor_ = bytes_.data() + used;
        end_ = bytes_.data() + bytes_.size();
    }

    QByteArray bytes_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
};

char* putUtf8(char* out, char32_t cp)
{
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

void appendString(Buffer& buffer, const QString& text)
{
    // Not utf16(): on a literal that copies the string to terminate it.
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    // Room is taken a slice at a time, for the widest form of each unit (an escape of six bytes), so a
    // long string does not ask for six times its size at once.
    constexpr qsizetype kSlice = 4096;
    char* out = buffer.room(1 + 6 * std::min(size, kSlice) + 1);
    *out++ = '"';
    qsizetype sliceEnd = std::min(size, kSlice);
    for (qsizetype i = 0; i < size; ++i) {
        if (i >= sliceEnd) {
            buffer.advance(out);
            sliceEnd = std::min(size, i + kSlice);
            out = buffer.room(6 * (sliceEnd - i) + 1);
        }
        const char16_t unit = units[i];
        if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
            *out++ = char(unit);
            continue;
        }
        switch (unit) {
        case u'"':
            *out++ = '\\';
            *out++ = '"';
            continue;
        case u'\\':
            *out++ = '\\';
            *out++ = '\\';
            continue;
        case u'\b':
            *out++ = '\\';
            *out++ = 'b';
            continue;
        case u'\f':
            *out++ = '\\';
            *out++ = 'f';
            continue;
        case u'\n':
            *out++ = '\\';
            *out++ = 'n';
            continue;
        case u'\r':
            *out++ = '\\';
            *out++ = 'r';
            continue;
        case u'\t':
            *out++ = '\\';
            *out++ = 't';
            continue;
        default:
            break;
        }
        if (unit < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', hexDigits[unit >> 4], hexDigits[unit & 0xF]};
            std::memcpy(out, escape, sizeof escape);
            out += sizeof escape;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            // Four bytes: within the six taken for the first unit, even at a slice's end.
            out = putUtf8(out, QChar::surrogateToUcs4(unit, units[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            out = putUtf8(out, U'\uFFFD');
        } else {
            out = putUtf8(out, unit);
        }
    }
    *out++ = '"';
    buffer.advance(out);
}

// Lays out the shortest round-trip digits the way ECMAScript's Number#toString does, plus a ".0" for
// integral values so that readers keep them apart from integers.
void appendDouble(Buffer& out, double value)
{
    char buffer[64];
    // Scientific form without precision gives the shortest digits that read back to the same value.
    const std::to_chars_result converted =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    Q_ASSERT(converted.ec == std::errc());
    std::string_view text(buffer, size_t(converted.ptr - buffer));

    const bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const size_t ePos = text.find('e');
    const std::string_view mantissa = text.substr(0, ePos);
    std::string_view exponentText = text.substr(ePos + 1);
    if (exponentText.front() == '+')
        exponentText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits.push_back(c);
    }
    const int k = int(digits.size());
    const int n = exponent + 1;  // position of the decimal point relative to the digits

    std::string result;
    if (negative)
        result.push_back('-');
    if (k <= n && n <= 21) {
        result += digits;
        result.append(size_t(n - k), '0');
        result += ".0";
    } else if (0 < n && n <= 21) {
        result += digits.substr(0, size_t(n));
        result.push_back('.');
        result += digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        result += "0.";
        result.append(size_t(-n), '0');
        result += digits;
    } else {
        result.push_back(digits[0]);
        if (k > 1) {
            result.push_back('.');
            result += digits.substr(1);
        }
        result.push_back('e');
        result.push_back(n - 1 < 0 ? '-' : '+');
        result += std::to_string(std::abs(n - 1));
    }
    out.put(result.data(), qsizetype(result.size()));
}

class Writer {
public:
    explicit Writer(Indent indent) : pretty_(indent == Indent::pretty) {}
    // Keys in code-unit order (of a repeated key the last one), and top-level keys left out.
    Writer(bool sorted, const std::function<bool(const QString&)>* skipTopLevel)
        : pretty_(false), sorted_(sorted), skipTopLevel_(skipTopLevel)
    {
    }

    bool write(const Value& value, int depth)
    {
        return std::visit([&](const auto& v) { return writeAlternative(v, depth); }, value.storage());
    }

    QByteArray take() { return out_.take(); }

private:
    bool writeAlternative(std::nullptr_t, int)
    {
        out_.put("null");
        return true;
    }
    bool writeAlternative(bool b, int)
    {
        if (b)
            out_.put("true");
        else
            out_.put("false");
        return true;
    }
    bool writeAlternative(qint64 i, int)
    {
        // On the stack: a temporary array per number shows in large documents.
        char* at = out_.room(24);
        out_.advance(std::to_chars(at, at + 24, i).ptr);
        return true;
    }
    bool writeAlternative(double d, int)
    {
        if (!std::isfinite(d))
            return false;
        appendDouble(out_, d);
        return true;
    }
    bool writeAlternative(const QString& s, int)
    {
        appendString(out_, s);
        return true;
    }
    bool writeAlternative(const Array& items, int depth)
    {
        if (items.empty()) {
            out_.put("[]");
            return true;
        }
        out_.put('[');
        bool first = true;
        for (const Value& item : items) {
            separate(first, depth + 1);
            if (!write(item, depth + 1))
                return false;
        }
        newline(depth);
        out_.put(']');
        return true;
    }
    bool writeAlternative(const Object& object, int depth)
    {
        if (object.isEmpty()) {
            out_.put("{}");
            return true;
        }
        out_.put('{');
        bool first = true;
        const auto& fields = object.fields();
        const auto skipped = [&](const QString& key) {
            return depth == 0 && skipTopLevel_ && *skipTopLevel_ && (*skipTopLevel_)(key);
        };
        if (!sorted_) {
            for (const auto& [key, value] : fields) {
                if (skipped(key))
                    continue;
                separate(first, depth + 1);
                appendString(out_, key);
                if (pretty_)
                    out_.put(": ");
                else
                    out_.put(':');
                if (!write(value, depth + 1))
                    return false;
            }
        } else {
            // Small objects (nearly all) sort on the stack, by insertion, which keeps equal keys in order.
            constexpr std::size_t kSmall = 16;
            std::array<std::size_t, kSmall> small{};
            std::vector<std::size_t> large;
            std::size_t* order = small.data();
            const std::size_t count = fields.size();
            if (count > kSmall) {
                large.resize(count);
                order = large.data();
            }
            for (std::size_t i = 0; i < count; ++i)
                order[i] = i;
            const auto less = [&](std::size_t a, std::size_t b) { return fields[a].first < fields[b].first; };
            if (count > kSmall) {
                std::stable_sort(order, order + count, less);
            } else {
                for (std::size_t i = 1; i < count; ++i) {
                    const std::size_t item = order[i];
                    std::size_t j = i;
                    for (; j > 0 && less(item, order[j - 1]); --j)
                        order[j] = order[j - 1];
                    order[j] = item;
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                const auto& [key, value] = fields[order[i]];
                if ((i + 1 < count && fields[order[i + 1]].first == key) || skipped(key))
                    continue;
                separate(first, depth + 1);
                appendString(out_, key);
                out_.put(':');
                if (!write(value, depth + 1))
                    return false;
            }
        }
        newline(depth);
        out_.put('}');
        return true;
    }

    void separate(bool& first, int depth)
    {
        if (!first)
            out_.put(',');
        first = false;
        newline(depth);
    }

    void newline(int depth)
    {
        if (!pretty_)
            return;
        out_.put('\n');
        out_.fill(' ', qsizetype(depth) * 2);
    }

    bool pretty_;
    bool sorted_ = false;
    const std::function<bool(const QString&)>* skipTopLevel_ = nullptr;
    Buffer out_;
};

}  // namespace

std::expected<QByteArray, JsonWriteError> write(const Value& value, Indent indent)
{
    Writer writer(indent);
    if (!writer.write(value, 0))
        return std::unexpected(JsonWriteError::nonFiniteNumber);
    return writer.take();
}

std::expected<QByteArray, JsonWriteError> writeSorted(const Value& value,
                                                      const std::function<bool(const QString&)>& skipTopLevel)
{
    Writer writer(true, &skipTopLevel);
    if (!writer.write(value, 0))
        return std::unexpected(JsonWriteError::nonFiniteNumber);
    return writer.take();
}

QString toString(JsonWriteError error)
{
    switch (error) {
    case JsonWriteError::nonFiniteNumber:
        return QStringLiteral("JSON has no form for NaN or infinity");
    }
    return QStringLiteral("unknown JSON write error");
}

}  // namespace nuvra::json
