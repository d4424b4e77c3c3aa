#include "platform/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include <QJsonArray>

#include <charconv>
#include <cmath>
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

void appendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

void appendString(QByteArray& out, const QString& text)
{
    out.append('"');
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        // A run of plain ASCII goes in at once: large documents are mostly that.
        qsizetype run = i;
        while (run < size && units[run] >= 0x20 && units[run] < 0x7F && units[run] != u'"' && units[run] != u'\\')
            ++run;
        if (run > i) {
            const qsizetype at = out.size();
            out.resize(at + (run - i));
            char* target = out.data() + at;
            for (qsizetype k = i; k < run; ++k)
                *target++ = char(units[k]);
            i = run - 1;
            continue;
        }
        const char16_t unit = units[i];
        switch (unit) {
        case u'"':
            out.append("\\\"");
            continue;
        case u'\\':
            out.append("\\\\");
            continue;
        case u'\b':
            out.append("\\b");
            continue;
        case u'\f':
            out.append("\\f");
            continue;
        case u'\n':
            out.append("\\n");
            continue;
        case u'\r':
            out.append("\\r");
            continue;
        case u'\t':
            out.append("\\t");
            continue;
        default:
            break;
        }
        if (unit < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', hexDigits[unit >> 4], hexDigits[unit & 0xF]};
            out.append(escape, sizeof escape);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, units[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(out, U'\uFFFD');
        } else {
            appendUtf8(out, unit);
        }
    }
    out.append('"');
}

// Lays out the shortest round-trip digits the way ECMAScript's Number#toString does, plus a ".0" for
// integral values so that readers keep them apart from integers.
void appendDouble(QByteArray& out, double value)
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
    out.append(result.data(), qsizetype(result.size()));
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

    QByteArray take() { return std::move(out_); }

private:
    bool writeAlternative(std::nullptr_t, int)
    {
        out_.append("null");
        return true;
    }
    bool writeAlternative(bool b, int)
    {
        out_.append(b ? "true" : "false");
        return true;
    }
    bool writeAlternative(qint64 i, int)
    {
        // On the stack: a temporary array per number shows in large documents.
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, i);
        out_.append(digits, written.ptr - digits);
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
            out_.append("[]");
            return true;
        }
        out_.append('[');
        bool first = true;
        for (const Value& item : items) {
            separate(first, depth + 1);
            if (!write(item, depth + 1))
                return false;
        }
        newline(depth);
        out_.append(']');
        return true;
    }
    bool writeAlternative(const Object& object, int depth)
    {
        if (object.isEmpty()) {
            out_.append("{}");
            return true;
        }
        out_.append('{');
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
                out_.append(pretty_ ? ": " : ":");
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
                out_.append(':');
                if (!write(value, depth + 1))
                    return false;
            }
        }
        newline(depth);
        out_.append('}');
        return true;
    }

    void separate(bool& first, int depth)
    {
        if (!first)
            out_.append(',');
        first = false;
        newline(depth);
    }

    void newline(int depth)
    {
        if (!pretty_)
            return;
        out_.append('\n');
        out_.append(QByteArray(qsizetype(depth) * 2, ' '));
    }

    bool pretty_;
    bool sorted_ = false;
    const std::function<bool(const QString&)>* skipTopLevel_ = nullptr;
    QByteArray out_;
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
