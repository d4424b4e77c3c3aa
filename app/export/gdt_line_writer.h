#pragma once

#include "platform/app_error.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <expected>

namespace nuvra {

class TextCodec;

// The length prefix has three digits, so no line may take more than this many bytes.
inline constexpr qsizetype kMaxGdtLineBytes = 999;

// One line: the byte count of the whole line in the codec (3 digits), the field id, the content and
// CR LF. The GDT-family variant drops every "*" from the content first. Fails for a line over 999
// bytes rather than write a four-digit prefix that no reader understands.
std::expected<QString, AppError> formatGdtLine(const QString& fieldId, const QString& content, const TextCodec& codec);
std::expected<QString, AppError> formatTomedoLine(const QString& fieldId, const QString& content, const TextCodec& codec);

// Pieces of at most `budget` encoded bytes each: cut at the last blank of a piece when there is one
// after its first character, else after the last code point that fits (never inside a UTF-8 sequence
// or a surrogate pair); pieces are trimmed on the right, the next one starts after the blanks.
QStringList splitToByteBudget(QStringView text, qsizetype budget, const TextCodec& codec);

// Builds the lines of one record. Content holding a line break becomes one line per non-blank text
// line on the same field, since CR or LF inside a field breaks the record for the reader; other
// control characters are dropped; content too long for one line continues on further lines of the
// same field id.
class GdtLineWriter {
public:
    GdtLineWriter(const TextCodec& codec, bool dropAsterisks);

    std::expected<void, AppError> add(const QString& fieldId, QStringView content);
    std::expected<void, AppError> add(const QString& fieldId, const QString& content)
    {
        return add(fieldId, QStringView(content));
    }
    // Content known to hold no line break and no control character (and no "*" when they are
    // dropped), taking `contentBytes` in the codec: written as add() writes it, without the scan.
    std::expected<void, AppError> addClean(const QString& fieldId, QStringView content, qsizetype contentBytes)
    {
        return addSingle(fieldId, content, contentBytes);
    }
    // Room for a record of about this many units and lines, so that it grows in one step.
    void reserve(qsizetype units, qsizetype lines)
    {
        text_.reserve(units);
        lineEnds_.reserve(lines);
    }
    QStringList lines() const;
    const QString& text() const { return text_; }
    qsizetype byteCount() const { return bytes_; }

private:
    // `contentBytes` is the encoded length when the caller knows it, else -1.
    std::expected<void, AppError> addSingle(const QString& fieldId, QStringView content, qsizetype contentBytes);
    std::expected<void, AppError> appendLine(const QString& fieldId, qsizetype idBytes, QStringView content,
                                             qsizetype contentBytes);

    const TextCodec& codec_;
    bool dropAsterisks_;
    // Whether every unit up to U+00FF, and those from U+0080 to U+009F, take one byte in the codec:
    // then most lines need no second pass to be measured.
    bool latin1OneByte_;
    bool c1OneByte_;
    // One buffer for the whole record: a string per line cost more than the text itself.
    QString text_;
    QList<qsizetype> lineEnds_;
    qsizetype bytes_ = 0;
};

}  // namespace nuvra
