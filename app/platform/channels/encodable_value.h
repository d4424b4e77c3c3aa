#pragma once

#include <QAnyStringView>
#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nuvra::channels {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Entries stay in insertion order, as the toolkit's own (linked) maps do; the wire keeps that order too.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

// One value of the standard message codec. Each side of a channel decodes into its own copies.
class EncodableValue {
public:
    enum class Type {
        Null,
        Bool,
        Int32,
        Int64,
        Double,
        String,
        Uint8List,
        Int32List,
        Int64List,
        Float64List,
        Float32List,
        List,
        Map,
    };

    // Alternatives in the order of Type.
    using Variant = std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray,
                                 std::vector<qint32>, std::vector<qint64>, std::vector<double>,
                                 std::vector<float>, EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value) : value_(value) {}
    // Integers keep their width: up to 32 bits as int32, wider as int64. Unsigned 64-bit values do not
    // fit the wire's signed integers and are refused at compile time.
    template <std::integral T>
    requires(!std::same_as<T, bool>) EncodableValue(T value)
    {
        static_assert(!(std::is_unsigned_v<T> && sizeof(T) >= 8),
                      "unsigned 64-bit integers do not fit the codec");
        if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
            value_ = static_cast<qint32>(value);
        } else {
            value_ = static_cast<qint64>(value);
        }
    }
    EncodableValue(double value) : value_(value) {}
    EncodableValue(const QString& text) : value_(text) {}
    EncodableValue(QString&& text) : value_(std::move(text)) {}
    // UTF-8 text, so that literals do not turn into bools.
    EncodableValue(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    EncodableValue(const QByteArray& bytes) : value_(bytes) {}
    EncodableValue(QByteArray&& bytes) : value_(std::move(bytes)) {}
    EncodableValue(std::vector<qint32> values) : value_(std::move(values)) {}
    EncodableValue(std::vector<qint64> values) : value_(std::move(values)) {}
    EncodableValue(std::vector<double> values) : value_(std::move(values)) {}
    EncodableValue(std::vector<float> values) : value_(std::move(values)) {}
    EncodableValue(EncodableList list) : value_(std::move(list)) {}
    EncodableValue(EncodableMap map) : value_(std::move(map)) {}

    Type type() const { return static_cast<Type>(value_.index()); }
    const Variant& variant() const { return value_; }
    Variant& variant() { return value_; }

    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    // Either integer width; the wire picks the narrowest one that fits.
    bool isInt() const { return type() == Type::Int32 || type() == Type::Int64; }
    bool isInt32() const { return type() == Type::Int32; }
    bool isInt64() const { return type() == Type::Int64; }
    bool isDouble() const { return type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Uint8List; }
    bool isInt32List() const { return type() == Type::Int32List; }
    bool isInt64List() const { return type() == Type::Int64List; }
    bool isFloat64List() const { return type() == Type::Float64List; }
    bool isFloat32List() const { return type() == Type::Float32List; }
    bool isList() const { return type() == Type::List; }
    bool isMap() const { return type() == Type::Map; }

    // Conversions answer the fallback when the value is of another kind.
    bool toBool(bool fallback = false) const;
    qint64 toInt64(qint64 fallback = 0) const;
    // The fallback also when the integer does not fit an int.
    int toInt(int fallback = 0) const;
    // Doubles and integers.
    double toDouble(double fallback = 0.0) const;
    // The text of a string value; any other value in its readable form (see debugString).
    QString toString() const;

    // References to the held data, or to an empty one of that kind when the value is of another kind.
    const QString& asString() const;
    const QByteArray& asBytes() const;
    const std::vector<qint32>& asInt32List() const;
    const std::vector<qint64>& asInt64List() const;
    const std::vector<double>& asFloat64List() const;
    const std::vector<float>& asFloat32List() const;
    const EncodableList& asList() const;
    const EncodableMap& asMap() const;

    // Map lookup by a text key. With duplicate keys on the wire the last one wins, as in the toolkit's maps.
    // nullptr when this is not a map or the key is absent.
    const EncodableValue* find(QAnyStringView key) const;
    // The value under a text key, or null.
    const EncodableValue& value(QAnyStringView key) const;
    bool contains(QAnyStringView key) const { return find(key) != nullptr; }

    // Readable form for logs of shapes and for test output: strings quoted, int64 marked, long
    // containers shortened.
    QString debugString() const;

    // Integers compare by number whatever their width (the wire narrows them); doubles and floats by their
    // bits, so NaN equals itself and a decoded value always equals what was encoded. Maps compare in order.
    friend bool operator==(const EncodableValue& a, const EncodableValue& b);

private:
    Variant value_;
};

// Test output (GoogleTest finds it through the namespace).
void PrintTo(const EncodableValue& value, std::ostream* os);

}  // namespace nuvra::channels
