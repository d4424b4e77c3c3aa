#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <concepts>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nuvra::json {

class Value;
using Array = std::vector<Value>;

// An object that keeps its keys in insertion order; Qt's QJsonObject sorts them, but request
// bodies and stored files must keep the order in which the fields are specified.
class Object {
public:
    Object() = default;
    Object(std::initializer_list<std::pair<QString, Value>> fields);

    // Replaces the value when the key exists (keeping its position), else appends.
    Object& set(const QString& key, Value value);
    // Appends without looking for the key: a reader keeps repeated members in document order.
    Object& append(QString key, Value value);
    bool contains(const QString& key) const;
    const Value* find(const QString& key) const;
    bool remove(const QString& key);
    const std::vector<std::pair<QString, Value>>& fields() const { return fields_; }
    bool isEmpty() const;
    bool operator==(const Object&) const;

    // Qt's object has no order of its own: the result lists its keys sorted, as Qt iterates them.
    static Object fromQt(const QJsonObject& object);
    QJsonObject toQt() const;

private:
    std::vector<std::pair<QString, Value>> fields_;
};

class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, qint64, double, QString, Array, Object>;

    Value() : storage_(nullptr) {}
    Value(std::nullptr_t) : storage_(nullptr) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(qint64(i)) {}
    Value(qint64 i) : storage_(i) {}
    // Other integer types (long, qsizetype, unsigned int, ...) that fit qint64 without loss; unsigned
    // 64-bit types are left out on purpose, so that a value above INT64_MAX cannot wrap unnoticed.
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(qint64))) Value(T i)
        : storage_(qint64(i))
    {
    }
    Value(double d) : storage_(d) {}
    Value(const char* s) : storage_(QString::fromUtf8(s)) {}
    Value(QString s) : storage_(std::move(s)) {}
    Value(Array a) : storage_(std::move(a)) {}
    Value(Object o) : storage_(std::move(o)) {}

    // Converts a Qt value; objects keep Qt's (sorted) key order; undefined is null. Numbers that Qt
    // holds as integers become qint64, the others double. Qt itself stores every integral double
    // that fits qint64 as an integer (2.0 and -0.0 included), so those arrive as integers.
    static Value fromQt(const QJsonValue& value);
    // The Qt form; objects lose their key order.
    QJsonValue toQt() const;

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
    bool operator==(const Value&) const;

private:
    Storage storage_;
};

enum class JsonWriteError {
    nonFiniteNumber,  // NaN or infinity has no JSON form
};

inline bool Object::isEmpty() const
{
    return fields_.empty();
}

inline Object& Object::append(QString key, Value value)
{
    fields_.emplace_back(std::move(key), std::move(value));
    return *this;
}

// compact: no whitespace at all. pretty: one member or element per line, indented by two spaces,
// ": " after keys, empty containers as "{}" and "[]", no newline at the end.
enum class Indent { compact, pretty };

// RFC 8259 text in UTF-8. Strings: '"' and '\\' escaped, \b \f \n \r \t for those controls, other
// characters below U+0020 as \u00xx, everything else as is ('/' too); a lone UTF-16 surrogate, which
// has no UTF-8 form, becomes U+FFFD. Integers exactly. Doubles in the shortest form that reads back
// to the same double, laid out as JavaScript's Number#toString does: plain
// digits for decimal exponents from -6 to 20, else "1e+21" / "5e-324"; a double with an integral value keeps
// ".0" ("1.0", "-0.0", "100000000000000000000.0") so that readers see it is not an integer.
// NaN and infinities have no JSON form: nonFiniteNumber, and nothing is written.
std::expected<QByteArray, JsonWriteError> write(const Value& value, Indent indent = Indent::compact);

// Compact, with every object's keys in code-unit order (of a repeated key the last one) and the
// top-level keys for which `skipTopLevel` holds left out: one text for equal content, however built.
std::expected<QByteArray, JsonWriteError> writeSorted(const Value& value,
                                                      const std::function<bool(const QString&)>& skipTopLevel = {});

QString toString(JsonWriteError error);

}  // namespace nuvra::json
