#pragma once

#include "platform/json_writer.h"

#include <QString>

#include <expected>

namespace nuvra::json {

struct JsonReadError {
    qsizetype offset = 0;  // index into the text where reading stopped
    QString message;
    bool operator==(const JsonReadError&) const = default;
};

// Strict RFC 8259 reader that keeps the key order of objects (Qt's reader sorts them). A repeated
// key keeps its first position and takes the last value. Integers that fit qint64 stay integers;
// every other number is a double. Nesting deeper than 512 levels is refused, not recursed into.
std::expected<Value, JsonReadError> parse(QStringView text);

// The plain text of a value: a string as it is, null as the empty text, everything else as its
// compact JSON.
QString textForm(const Value& value);

}  // namespace nuvra::json
