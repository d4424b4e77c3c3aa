#include "export/gdt_line_writer.h"

#include "platform/text_codec.h"

namespace nuvra {
namespace {

std::expected<QString, AppError> formatLine(const QString& fieldId, const QString& content, const TextCodec& codec)
{
    // Measured on the exact line as it will be encoded, so prefix and bytes cannot disagree; the three
    // digits and CR LF are ASCII in every charset.
    QString line = QStringLiteral("000") + fieldId + content + QStringLiteral("\r\n");
    const qsizetype bytes = codec.encodedLength(line);
    if (bytes > kMaxGdtLineBytes) {
        return std::unexpected(AppError::exception(QStringLiteral("GDT line of field %1 would take %2 bytes; at most 999 fit the length field")
                                                       .arg(fieldId.left(20), QString::number(bytes))));
    }
    const QString digits = QStringLiteral("%1").arg(bytes, 3, 10, QLatin1Char('0'));
    line.replace(0, 3, digits);
    return line;
}

}  // namespace

std::expected<QString, AppError> formatGdtLine(const QString& fieldId, const QString& content, const TextCodec& codec)
{
    QString cleaned = content;
    cleaned.remove(QLatin1Char('*'));
    return formatLine(fieldId, cleaned, codec);
}

std::expected<QString, AppError> formatTomedoLine(const QString& fieldId, const QString& content, const TextCodec& codec)
{
    return formatLine(fieldId, content, codec);
}

QStringList splitToByteBudget(QStringView text, qsizetype budget, const TextCodec& codec)
{
    QStringList pieces;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        // The longest prefix that fits, scanned code point by code point.
        qsizetype bytes = 0;
        qsizetype end = start;
        while (end < n) {
            qsizetype units = 1;
            const qsizetype width = codec.codePointLength(text.sliced(end), &units);
            if (bytes + width > budget) break;
            bytes += width;
            end += units;
        }
        if (end >= n) {
            pieces << text.sliced(start).toString();
            break;
        }
        if (end == start) end = start + 1;  // at least one character, even when it alone is too wide
        // Back to the last blank at or before the cut, when there is one after the first character.
        qsizetype blank = end;
        while (blank > start && text[blank] != u' ') --blank;
        qsizetype cut = end;
        QString piece;
        if (blank > start) {
            piece = text.sliced(start, blank - start).toString();
            while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
        }
        if (piece.isEmpty()) {
            piece = text.sliced(start, end - start).toString();
        } else {
            cut = blank;
        }
        pieces << piece;
        start = cut;
        while (start < n && text[start].isSpace()) ++start;
    }
    return pieces;
}

QStringList nonBlankLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
            const QString line = text.sliced(start, i - start).trimmed().toString();
            if (!line.isEmpty()) lines << line;
            if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    return lines;
}

GdtLineWriter::GdtLineWriter(const TextCodec& codec, bool dropAsterisks) : codec_(codec), dropAsterisks_(dropAsterisks) {}

std::expected<void, AppError> GdtLineWriter::add(const QString& fieldId, const QString& content)
{
    QString cleaned = content;
    if (dropAsterisks_) cleaned.remove(QLatin1Char('*'));
    // Control characters (a code list's JSON may carry them, Word's manual line break is one) have
    // no place in a field; line breaks are handled below.
    cleaned.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F;
    });
    if (!cleaned.contains(QLatin1Char('\n')) && !cleaned.contains(QLatin1Char('\r'))) return addSingle(fieldId, cleaned);
    for (const QString& line : nonBlankLines(cleaned)) {
        auto added = addSingle(fieldId, line);
        if (!added) return added;
    }
    return {};
}

std::expected<void, AppError> GdtLineWriter::addSingle(const QString& fieldId, const QString& content)
{
    const qsizetype idBytes = codec_.encodedLength(fieldId);
    // Four bytes is the widest a code point gets, so every piece holds at least one.
    const qsizetype budget = kMaxGdtLineBytes - 5 - idBytes;
    if (budget < 4) {
        return std::unexpected(
            AppError::exception(QStringLiteral("Field id %1 is too long for a GDT line").arg(fieldId.left(20))));
    }
    const QStringList pieces = codec_.encodedLength(content) <= budget ? QStringList{content}
                                                                         : splitToByteBudget(content, budget, codec_);
    for (const QString& piece : pieces) {
        auto line = formatLine(fieldId, piece, codec_);
        if (!line) return std::unexpected(line.error());
        bytes_ += codec_.encodedLength(*line);
        lines_ << *line;
    }
    return {};
}

}  // namespace nuvra
