#pragma once

#include "platform/json_writer.h"

#include <QByteArrayView>
#include <QString>

#include <expected>
#include <optional>

namespace nuvra::json {

struct JsonReadError {
    qsizetype offset = 0;  // byte offset where reading stopped
    QString message;
    QString toString() const;
    bool operator==(const JsonReadError&) const = default;
};

// Reads RFC 8259 JSON (UTF-8) into values whose objects keep the keys in document order; a repeated key
// keeps its first position and takes the last value. Integers without fraction or exponent that fit
// qint64 become integers, every other number a double. Nesting deeper than 256 levels is refused.
std::expected<Value, JsonReadError> read(QByteArrayView text);

// Reads and requires an object at the top.
std::expected<Object, JsonReadError> readObject(QByteArrayView text);

// Typed views of a value; nullptr/nullopt when the value holds another type.
const QString* asString(const Value& value);
const Object* asObject(const Value& value);
const Array* asArray(const Value& value);
std::optional<bool> asBool(const Value& value);
// Integers, and doubles with an integral value in range.
std::optional<qint64> asInteger(const Value& value);
// Any number as a double.
std::optional<double> asNumber(const Value& value);

// Compares by content: objects as key sets with equal values, whatever their order; lists in order.
bool sameContent(const Value& a, const Value& b);
bool sameContent(const Object& a, const Object& b);

// A plain text form: a text as it stands, numbers in their JSON form, true/false, "null" for null, and
// lists and objects as compact JSON.
QString textForm(const Value& value);

}  // namespace nuvra::json
