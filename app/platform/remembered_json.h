#pragma once

#include "platform/ordered_json.h"

#include <QByteArray>

#include <expected>
#include <memory>

namespace nuvra::json {

// Reads as parse() does, but keeps the latest document read with its bytes: the same bytes read
// again give a copy of it without parsing. Made for the configuration file, which a save reads,
// checks and hands to its readers in turn, each reading the same bytes.
std::expected<Value, ParseError> parseRemembered(const QByteArray& utf8);
// The same without a copy, for readers that only look.
std::expected<std::shared_ptr<const Value>, ParseError> parseRememberedShared(const QByteArray& utf8);

// Keeps `document` as what parseRemembered() gives for `utf8`, the bytes write() made of it, so that
// a file just written is not parsed when it is read back. Kept only where reading the bytes gives
// that very document: not when the writer put U+FFFD for a lone surrogate, nor past the reader's
// nesting limit.
void rememberWritten(const QByteArray& utf8, Value document);

}  // namespace nuvra::json

class QFile;

namespace nuvra {

// Reads an open file to its end but at most `maxBytes` + 1 bytes, so that a caller sees a file over
// its limit (also one that grew since it was measured); the buffer is sized by the file, not by the
// limit.
QByteArray readAtMostOneBeyond(QFile& file, qint64 maxBytes);

}  // namespace nuvra
