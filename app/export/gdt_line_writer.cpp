#include "export/gdt_line_writer.h"

#include "platform/text_codec.h"

#include <algorithm>
#include <cstdint>

namespace nuvra {
namespace {

std::expected<QString, AppError> formatLine(const QString& fieldId, const QString& content, const TextCodec& codec)
{
    // Measured on the exact line as it will be encoded, so prefix and bytes cannot disagree; the three
    // digits and CR LF are ASCII in every charset.
    QString line(5 + fieldId.size() + content.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(line.data());
    std::fill_n(out, 3, u'0');
    std::copy_n(reinterpret_cast<const char16_t*>(fieldId.constData()), fieldId.size(), out + 3);
    std::copy_n(reinterpret_cast<const char16_t*>(content.constData()), content.size(), out + 3 + fieldId.size());
    out[line.size() - 2] = u'\r';
    out[line.size() - 1] = u'\n';
    const qsizetype bytes = codec.encodedLength(line);
    if (bytes > kMaxGdtLineBytes) {
        return std::unexpected(AppError::exception(QStringLiteral("GDT line of field %1 would take %2 bytes; at most 999 fit the length field")
                                                       .arg(fieldId.left(20), QString::number(bytes))));
    }
    out[0] = char16_t(u'0' + bytes / 100);
    out[1] = char16_t(u'0' + bytes / 10 % 10);
    out[2] = char16_t(u'0' + bytes % 10);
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
    if (text.isEmpty()) return {};
    if (codec.encodedLength(text) <= budget) return {text.toString()};
    QStringList pieces;
    qsizetype start = 0;
    const qsizetype n = text.size();
    const bool plain = codec.oneBytePerUnit(text);
    while (start < n) {
        // The longest prefix that fits, scanned code point by code point unless every unit is a byte.
        qsizetype bytes = 0;
        qsizetype end = plain ? std::min(n, start + budget) : start;
        while (!plain && end < n) {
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

GdtLineWriter::GdtLineWriter(const TextCodec& codec, bool dropAsterisks)
    : codec_(codec),
      dropAsterisks_(dropAsterisks),
      latin1OneByte_(codec.oneBytePerUnit(u"\u00A0\u00FF") && codec.encodedLength(u"\u00A0\u00FF") == 2),
      c1OneByte_(latin1OneByte_ && codec.oneBytePerUnit(u"\u0080\u009F") && codec.encodedLength(u"\u0080\u009F") == 2)
{
}

QStringList GdtLineWriter::lines() const
{
    QStringList result;
    result.reserve(lineEnds_.size());
    qsizetype start = 0;
    for (const qsizetype end : lineEnds_) {
        result << text_.sliced(start, end - start);
        start = end;
    }
    return result;
}

namespace {

// Control characters (a code list's JSON may carry them, Word's manual line break is one) have no
// place in a field; line breaks are handled by the caller.
bool isDroppedControl(char16_t u)
{
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F;
}

}  // namespace

std::expected<void, AppError> GdtLineWriter::add(const QString& fieldId, QStringView content)
{
    // Most content needs no cleaning; it is copied only when some character has to go. Branch-free, so
    // that the compiler can vectorise the scan, which also finds whether the codec's byte count is
    // simply the number of units.
    // In 16-bit operations only, eight units at a time; a bit at 0x80 (or 0x100) or above in the OR of
    // all units means some unit lies there.
    std::uint16_t dirty = 0;
    std::uint16_t breaks = 0;
    std::uint16_t any = 0;
    std::uint16_t c1 = 0;
    const std::uint16_t asterisk = dropAsterisks_ ? u'*' : 0xFFFFu;
    const char16_t* units = content.utf16();
    for (qsizetype i = 0; i < content.size(); ++i) {
        const std::uint16_t u = units[i];
        const std::uint16_t block = u & 0xFFE0u;
        const bool lineBreak = (u == u'\n') | (u == u'\r');
        breaks |= std::uint16_t(lineBreak);
        dirty |= std::uint16_t(((block == 0) & !lineBreak & (u != u'\t')) | (u == 0x7F) | (u == asterisk));
        any |= u;
        c1 |= std::uint16_t(block == 0x80);
    }
    QString cleaned;
    QStringView view(content);
    if (dirty) {
        cleaned = content.toString();
        cleaned.removeIf([this](QChar c) { return isDroppedControl(c.unicode()) || (dropAsterisks_ && c == u'*'); });
        view = cleaned;
    }
    const bool oneBytePerUnit = (any & 0xFF80u) == 0 || ((any & 0xFF00u) == 0 && latin1OneByte_ && (!c1 || c1OneByte_));
    if (!breaks) return addSingle(fieldId, view, oneBytePerUnit ? view.size() : -1);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i == view.size() || view[i] == u'\n' || view[i] == u'\r') {
            const QStringView line = view.sliced(start, i - start).trimmed();
            if (!line.isEmpty()) {
                auto added = addSingle(fieldId, line, oneBytePerUnit ? line.size() : -1);
                if (!added) return added;
            }
            if (i < view.size() && view[i] == u'\r' && i + 1 < view.size() && view[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    return {};
}

std::expected<void, AppError> GdtLineWriter::addSingle(const QString& fieldId, QStringView content, qsizetype contentBytes)
{
    // Field ids are four digits nearly always, and digits take one byte in every charset.
    bool digits = true;
    for (qsizetype i = 0; digits && i < fieldId.size(); ++i) digits = unsigned(fieldId[i].unicode()) - u'0' < 10u;
    const qsizetype idBytes = digits ? fieldId.size() : codec_.encodedLength(fieldId);
    // Four bytes is the widest a code point gets, so every piece holds at least one.
    const qsizetype budget = kMaxGdtLineBytes - 5 - idBytes;
    if (budget < 4) {
        return std::unexpected(
            AppError::exception(QStringLiteral("Field id %1 is too long for a GDT line").arg(fieldId.left(20))));
    }
    if (contentBytes < 0) contentBytes = codec_.encodedLength(content);
    if (contentBytes <= budget) return appendLine(fieldId, idBytes, content, contentBytes);
    for (const QString& piece : splitToByteBudget(content, budget, codec_)) {
        auto added = appendLine(fieldId, idBytes, piece, codec_.encodedLength(piece));
        if (!added) return added;
    }
    return {};
}

std::expected<void, AppError> GdtLineWriter::appendLine(const QString& fieldId, qsizetype idBytes, QStringView content,
                                                        qsizetype contentBytes)
{
    // The three digits and CR LF are ASCII in every charset.
    const qsizetype bytes = 3 + idBytes + contentBytes + 2;
    if (bytes > kMaxGdtLineBytes) {
        return std::unexpected(AppError::exception(QStringLiteral("GDT line of field %1 would take %2 bytes; at most 999 fit the length field")
                                                       .arg(fieldId.left(20), QString::number(bytes))));
    }
    const qsizetype at = text_.size();
    const qsizetype units = 5 + fieldId.size() + content.size();
    if (text_.capacity() < at + units) text_.reserve(std::max<qsizetype>(2 * text_.capacity(), at + units));
    text_.resize(at + units);
    char16_t* out = reinterpret_cast<char16_t*>(text_.data()) + at;
    *out++ = char16_t(u'0' + bytes / 100);
    *out++ = char16_t(u'0' + bytes / 10 % 10);
    *out++ = char16_t(u'0' + bytes % 10);
    // constData(), not utf16(): the latter copies a literal to terminate it.
    out = std::copy_n(reinterpret_cast<const char16_t*>(fieldId.constData()), fieldId.size(), out);
    out = std::copy_n(content.utf16(), content.size(), out);
    *out++ = u'\r';
    *out = u'\n';
    lineEnds_.append(text_.size());
    bytes_ += bytes;
    return {};
}

}  // namespace nuvra
