#pragma once

#include "platform/json_writer.h"

#include <QByteArrayView>
#include <QString>

#include <expected>

namespace nuvra::json {

struct ParseError {
    qsizetype offset = 0;  // byte offset into the input where reading stopped
    QString message;       // English, for logs and error values

    QString toString() const;
    bool operator==(const ParseError&) const = default;
};

// Reads RFC 8259 JSON from UTF-8 bytes. Unlike QJsonDocument, objects keep their members in
// document order, repeated keys included (each repeat is its own member; a caller that wants "the
// later one wins" walks the members). Any JSON value may stand at the top. Integers that fit qint64
// become integers, every other number a double; numbers beyond double's range are an error.
// A UTF-8 byte order mark is skipped; invalid UTF-8, control characters in strings, trailing text
// and nesting deeper than `maxDepth` are errors. A lone surrogate escape becomes U+FFFD.
std::expected<Value, ParseError> parse(QByteArrayView utf8, int maxDepth = 512);

// Helpers for readers of parsed documents.
inline const Object* asObject(const Value& value)
{
    return std::get_if<Object>(&value.storage());
}
inline const Array* asArray(const Value& value)
{
    return std::get_if<Array>(&value.storage());
}
inline const QString* asString(const Value& value)
{
    return std::get_if<QString>(&value.storage());
}

// The value's text as a reader of loosely typed data sees it: a string as it stands, null as the
// empty text, anything else in its compact JSON form (true, 12, 1.5, [1,2], {"a":1}).
QString textOf(const Value& value);

}  // namespace nuvra::json
