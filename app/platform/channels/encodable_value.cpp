#include "platform/channels/encodable_value.h"

#include <bit>
#include <cstring>
#include <limits>
#include <ostream>

namespace nuvra::channels {
namespace {

// Containers longer than this are shortened in the readable form.
constexpr std::size_t kDebugItems = 32;

// The alternative `T` the variant holds, else an empty one.
template <typename T, typename Variant> const T& heldOrEmpty(const Variant& value)
{
    static const T empty{};
    const auto* held = std::get_if<T>(&value);
    return held ? *held : empty;
}

const EncodableValue& nullValue()
{
    static const EncodableValue null;
    return null;
}

template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += u'"';
    return out;
}

QString number(double value)
{
    return QString::number(value, 'g', 17);
}

template <typename T, typename Format>
QString typedList(const char* name, const std::vector<T>& values, Format format)
{
    QString out = QLatin1String(name) + QLatin1Char('[');
    for (std::size_t i = 0; i < values.size() && i < kDebugItems; ++i) {
        if (i > 0) {
            out += QStringLiteral(", ");
        }
        out += format(values[i]);
    }
    if (values.size() > kDebugItems) {
        out += QStringLiteral(", ... %1 in all").arg(values.size());
    }
    return out + QLatin1Char(']');
}

}  // namespace

bool EncodableValue::toBool(bool fallback) const
{
    const bool* value = std::get_if<bool>(&value_);
    return value ? *value : fallback;
}

qint64 EncodableValue::toInt64(qint64 fallback) const
{
    if (const auto* v32 = std::get_if<qint32>(&value_)) {
        return *v32;
    }
    if (const auto* v64 = std::get_if<qint64>(&value_)) {
        return *v64;
    }
    return fallback;
}

int EncodableValue::toInt(int fallback) const
{
    if (!isInt()) {
        return fallback;
    }
    const qint64 value = toInt64();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return fallback;
    }
    return static_cast<int>(value);
}

double EncodableValue::toDouble(double fallback) const
{
    if (const auto* value = std::get_if<double>(&value_)) {
        return *value;
    }
    if (isInt()) {
        return static_cast<double>(toInt64());
    }
    return fallback;
}

QString EncodableValue::toString() const
{
    if (const auto* text = std::get_if<QString>(&value_)) {
        return *text;
    }
    return debugString();
}

const QString& EncodableValue::asString() const
{
    return heldOrEmpty<QString>(value_);
}

const QByteArray& EncodableValue::asBytes() const
{
    return heldOrEmpty<QByteArray>(value_);
}

const std::vector<qint32>& EncodableValue::asInt32List() const
{
    return heldOrEmpty<std::vector<qint32>>(value_);
}

const std::vector<qint64>& EncodableValue::asInt64List() const
{
    return heldOrEmpty<std::vector<qint64>>(value_);
}

const std::vector<double>& EncodableValue::asFloat64List() const
{
    return heldOrEmpty<std::vector<double>>(value_);
}

const std::vector<float>& EncodableValue::asFloat32List() const
{
    return heldOrEmpty<std::vector<float>>(value_);
}

const EncodableList& EncodableValue::asList() const
{
    return heldOrEmpty<EncodableList>(value_);
}

const EncodableMap& EncodableValue::asMap() const
{
    return heldOrEmpty<EncodableMap>(value_);
}

const EncodableValue* EncodableValue::find(QAnyStringView key) const
{
    const auto* map = std::get_if<EncodableMap>(&value_);
    if (!map) {
        return nullptr;
    }
    for (auto it = map->rbegin(); it != map->rend(); ++it) {
        const auto* text = std::get_if<QString>(&it->first.value_);
        if (text && QAnyStringView::equal(*text, key)) {
            return &it->second;
        }
    }
    return nullptr;
}

const EncodableValue& EncodableValue::value(QAnyStringView key) const
{
    const EncodableValue* found = find(key);
    return found ? *found : nullValue();
}

QString EncodableValue::debugString() const
{
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Bool:
        return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Int32:
        return QString::number(std::get<qint32>(value_));
    case Type::Int64:
        return QString::number(std::get<qint64>(value_)) + QLatin1Char('L');
    case Type::Double: {
        QString text = number(std::get<double>(value_));
        if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(u'n') && !text.contains(u'i')) {
            text += QStringLiteral(".0");
        }
        return text;
    }
    case Type::String:
        return quoted(std::get<QString>(value_));
    case Type::Uint8List: {
        const QByteArray& bytes = std::get<QByteArray>(value_);
        QString out = QStringLiteral("bytes[%1:").arg(bytes.size());
        for (qsizetype i = 0; i < bytes.size() && i < qsizetype(kDebugItems); ++i) {
            out += QStringLiteral(" %1").arg(quint8(bytes[i]), 2, 16, QLatin1Char('0'));
        }
        if (bytes.size() > qsizetype(kDebugItems)) {
            out += QStringLiteral(" ...");
        }
        return out + QLatin1Char(']');
    }
    case Type::Int32List:
        return typedList("int32", std::get<std::vector<qint32>>(value_),
                         [](qint32 v) { return QString::number(v); });
    case Type::Int64List:
        return typedList("int64", std::get<std::vector<qint64>>(value_),
                         [](qint64 v) { return QString::number(v); });
    case Type::Float64List:
        return typedList("float64", std::get<std::vector<double>>(value_),
                         [](double v) { return number(v); });
    case Type::Float32List:
        return typedList("float32", std::get<std::vector<float>>(value_),
                         [](float v) { return QString::number(double(v), 'g', 9); });
    case Type::List: {
        const auto& list = std::get<EncodableList>(value_);
        QString out = QStringLiteral("[");
        for (std::size_t i = 0; i < list.size() && i < kDebugItems; ++i) {
            if (i > 0) {
                out += QStringLiteral(", ");
            }
            out += list[i].debugString();
        }
        if (list.size() > kDebugItems) {
            out += QStringLiteral(", ... %1 in all").arg(list.size());
        }
        return out + QLatin1Char(']');
    }
    case Type::Map: {
        const auto& map = std::get<EncodableMap>(value_);
        QString out = QStringLiteral("{");
        for (std::size_t i = 0; i < map.size() && i < kDebugItems; ++i) {
            if (i > 0) {
                out += QStringLiteral(", ");
            }
            out += map[i].first.debugString() + QStringLiteral(": ") + map[i].second.debugString();
        }
        if (map.size() > kDebugItems) {
            out += QStringLiteral(", ... %1 in all").arg(map.size());
        }
        return out + QLatin1Char('}');
    }
    }
    return QString();
}

bool operator==(const EncodableValue& a, const EncodableValue& b)
{
    using Type = EncodableValue::Type;
    if (a.isInt() && b.isInt()) {
        return a.toInt64() == b.toInt64();
    }
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case Type::Null:
        return true;
    case Type::Bool:
        return std::get<bool>(a.value_) == std::get<bool>(b.value_);
    case Type::Int32:
    case Type::Int64:
        return false;  // handled above
    case Type::Double:
        return std::bit_cast<quint64>(std::get<double>(a.value_)) ==
               std::bit_cast<quint64>(std::get<double>(b.value_));
    case Type::String:
        return std::get<QString>(a.value_) == std::get<QString>(b.value_);
    case Type::Uint8List:
        return std::get<QByteArray>(a.value_) == std::get<QByteArray>(b.value_);
    case Type::Int32List:
        return std::get<std::vector<qint32>>(a.value_) == std::get<std::vector<qint32>>(b.value_);
    case Type::Int64List:
        return std::get<std::vector<qint64>>(a.value_) == std::get<std::vector<qint64>>(b.value_);
    case Type::Float64List:
        return sameBits(std::get<std::vector<double>>(a.value_), std::get<std::vector<double>>(b.value_));
    case Type::Float32List:
        return sameBits(std::get<std::vector<float>>(a.value_), std::get<std::vector<float>>(b.value_));
    case Type::List:
        return std::get<EncodableList>(a.value_) == std::get<EncodableList>(b.value_);
    case Type::Map:
        return std::get<EncodableMap>(a.value_) == std::get<EncodableMap>(b.value_);
    }
    return false;
}

void PrintTo(const EncodableValue& value, std::ostream* os)
{
    *os << value.debugString().toStdString();
}

}  // namespace nuvra::channels
