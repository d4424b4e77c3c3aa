#pragma once

#include "platform/ordered_json.h"

#include <optional>

namespace nuvra::json {

// Reads and requires an object at the top.
std::expected<Object, ParseError> parseObject(QByteArrayView utf8);

std::optional<bool> asBool(const Value& value);
// Integers, and doubles with an integral value that fits qint64.
std::optional<qint64> asInteger(const Value& value);
// Any number as a double.
std::optional<double> asNumber(const Value& value);

// Compares by content: objects as key sets with equal values, whatever their order; lists in order;
// an integer and a double are different values.
bool sameContent(const Value& a, const Value& b);
bool sameContent(const Object& a, const Object& b);

}  // namespace nuvra::json
