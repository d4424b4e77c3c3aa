#include "export/tomedo_export_strategy.h"

#include "export/format_settings.h"
#include "export/gdt_line_writer.h"
#include "export/tomedo_export_settings.h"
#include "platform/text_codec.h"
#include "record/code_section.h"

#include <QRegularExpression>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>

namespace nuvra {
namespace {

constexpr qsizetype kTomedoLineBytes = 70;

}  // namespace

QStringList tomedoSectionLines(const PatientFormData& form, const QString& source, TomedoCodeLineFormat format)
{
    if (source == u"icd") return tomedoCodeLines(form.icd, format, true);
    if (source == u"ebmleistung") return tomedoCodeLines(form.ebmleistung, format, false);
    if (source == u"privatleistung") return tomedoCodeLines(form.privatleistung, format, false);
    // Known sections by their field; any other key names a custom field. The eye sections are
    // known fields too, so a category that lists them gets their text.
    return tomedoTextLines(form.sectionByKey(source));
}

namespace {

void appendUnique(QStringList& list, const QString& value)
{
    if (!value.isEmpty() && !list.contains(value)) list << value;
}

}  // namespace

QStringList tomedoTextLines(const QString& text)
{
    if (text.trimmed().isEmpty()) return {};
    QString normalized = text;
    // Searching for the pair costs more than the rest of the record: only when there is a CR at all.
    if (normalized.contains(QLatin1Char('\r'))) normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (normalized.contains(QLatin1Char('*'))) normalized.remove(QLatin1Char('*'));
    QStringList lines;
    for (QStringView line : QStringView(normalized).tokenize(u'\n')) {
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        lines << (line.isEmpty() ? QStringLiteral(" ") : line.toString());
    }
    while (!lines.isEmpty() && lines.front() == u" ") lines.removeFirst();
    while (!lines.isEmpty() && lines.back() == u" ") lines.removeLast();
    return lines;
}

QStringList tomedoCodeLines(const QString& text, TomedoCodeLineFormat format, bool removePlus)
{
    if (text.trimmed().isEmpty()) return {};
    const QList<CodeEntry> entries = parseCodeEntries(text);
    if (entries.isEmpty()) {
        if (!gdt_export::rawFallback(text)) return {};
        return {text.trimmed()};
    }
    QStringList lines;
    for (const CodeEntry& entry : entries) {
        QString code = entry.code;
        if (removePlus) code.remove(QLatin1Char('+'));
        const QString description = gdt_export::normalizedDescription(entry.description);
        QString line;
        switch (format) {
        case TomedoCodeLineFormat::codeAndText:
            line = code.isEmpty() ? description : description.isEmpty() ? code : code + QLatin1Char(' ') + description;
            break;
        case TomedoCodeLineFormat::codeOnly:
            line = code;
            break;
        case TomedoCodeLineFormat::textOnly:
            line = description;
            break;
        }
        if (!line.isEmpty()) lines << line;
    }
    return lines;
}

QStringList splitTomedoTextLine(const QString& line, const TextCodec& codec)
{
    return splitToByteBudget(line, kTomedoLineBytes, codec);
}

QList<TomedoCategoryBlock> tomedoCategoryBlocks(const TomedoExportSettings& settings, const PatientFormData& form,
                                                const TextCodec& codec, bool skipCodes)
{
    QList<TomedoCategoryBlock> blocks;
    for (const TomedoCategoryRecord& category : settings.categoryRecords) {
        const QString kuerzel = category.kuerzel.trimmed();
        if (!category.enabled || kuerzel.isEmpty()) continue;
        QStringList lines;
        for (const QString& source : category.sources) {
            if (skipCodes && (source == u"icd" || source == u"ebmleistung" || source == u"privatleistung")) continue;
            const QStringList sourceLines = tomedoSectionLines(form, source, settings.codeLineFormat);
            if (sourceLines.isEmpty()) continue;
            if (!lines.isEmpty()) lines << QStringLiteral(" ");
            lines << sourceLines;
        }
        QStringList pieces;
        pieces.reserve(lines.size());
        bool anyText = false;
        for (const QString& line : lines) {
            // Most lines fit as they are: kept, not split into a copy of themselves.
            if (!line.isEmpty() && codec.encodedLength(line) <= kTomedoLineBytes) {
                pieces << line;
                anyText = anyText || !QStringView(line).trimmed().isEmpty();
                continue;
            }
            for (const QString& piece : splitTomedoTextLine(line, codec)) {
                pieces << piece;
                anyText = anyText || !QStringView(piece).trimmed().isEmpty();
            }
        }
        if (anyText) blocks << TomedoCategoryBlock{kuerzel, pieces};
    }
    return blocks;
}

namespace {

bool isCodeSource(const QString& source)
{
    return source == u"icd" || source == u"ebmleistung" || source == u"privatleistung";
}

// A 6228 line of a record; `bytes` is its encoded length when the line is known to need no cleaning
// by the writer, else -1.
struct TomedoPiece {
    QStringView text;
    qsizetype bytes;
};

// Whether every unit up to U+00FF, and those from U+0080 to U+009F, take one byte in the codec: then
// the scan for cleaning tells most texts' byte count too.
struct CodecWidths {
    bool latin1OneByte;
    bool c1OneByte;

    explicit CodecWidths(const TextCodec& codec)
    {
        static const QString high = [] {
            QString units;
            for (char16_t u = 0xA0; u <= 0xFF; ++u) units += QChar(u);
            return units;
        }();
        static const QString c1 = [] {
            QString units;
            for (char16_t u = 0x80; u <= 0x9F; ++u) units += QChar(u);
            return units;
        }();
        latin1OneByte = codec.oneBytePerUnit(high);
        c1OneByte = latin1OneByte && codec.oneBytePerUnit(c1);
    }
};

struct SectionScan {
    // No CR, no "*", no control character but LF and tab: nothing for tomedoTextLines or the writer to clean.
    bool clean;
    bool oneBytePerUnit;
};

// Branch-free and in 16-bit operations only, so that the compiler vectorises it eight units at a time.
SectionScan scanSection(QStringView text, const TextCodec& codec, const CodecWidths& widths)
{
    std::uint16_t bad = 0;
    std::uint16_t any = 0;
    std::uint16_t c1 = 0;
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::uint16_t u = units[i];
        const std::uint16_t block = u & 0xFFE0u;
        bad |= std::uint16_t(((block == 0) & (u != u'\n') & (u != u'\t')) | (u == u'*') | (u == 0x7F));
        any |= u;
        c1 |= std::uint16_t(block == 0x80);
    }
    // A bit at 0x80 or above in the OR of all units means some unit lies there.
    bool oneByte = (any & 0xFF80u) == 0 || ((any & 0xFF00u) == 0 && widths.latin1OneByte && (!c1 || widths.c1OneByte));
    if (!bad && !oneByte && (any & 0xFF00u) != 0) oneByte = codec.oneBytePerUnit(text);
    return {bad == 0, oneByte};
}

bool isBlankLine(QStringView line)
{
    return line.size() == 1 && line.front() == u' ';
}

// The pieces of a clean section as tomedoTextLines and the 70-byte split give them, as views into the
// text: most records are a few short lines, and a string per line cost more than the rest of the write.
void appendCleanSectionPieces(QStringView text, bool oneByte, const TextCodec& codec, QList<TomedoPiece>& pieces,
                              QList<QStringList>& owned, bool& anyText)
{
    QVarLengthArray<QStringView, 64> lines;
    for (QStringView line : text.tokenize(u'\n')) {
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        lines.append(line.isEmpty() ? QStringView(u" ") : line);
    }
    qsizetype first = 0;
    qsizetype last = lines.size();
    while (first < last && isBlankLine(lines[first])) ++first;
    while (last > first && isBlankLine(lines[last - 1])) --last;
    if (first == last) return;
    if (!pieces.isEmpty()) pieces.append({QStringView(u" "), 1});
    for (qsizetype i = first; i < last; ++i) {
        const QStringView line = lines[i];
        const qsizetype bytes = oneByte ? line.size() : codec.encodedLength(line);
        anyText = anyText || !isBlankLine(line);
        if (bytes <= kTomedoLineBytes) {
            pieces.append({line, bytes});
            continue;
        }
        owned.append(splitToByteBudget(line, kTomedoLineBytes, codec));
        for (const QString& piece : std::as_const(owned.back()))
            pieces.append({QStringView(piece), oneByte ? piece.size() : codec.encodedLength(piece)});
    }
}

// The general way for one source: its lines from tomedoSectionLines, split as tomedoCategoryBlocks splits.
void appendSectionPieces(const QStringList& lines, const TextCodec& codec, QList<TomedoPiece>& pieces, QList<QStringList>& owned,
                         bool& anyText)
{
    if (lines.isEmpty()) return;
    if (!pieces.isEmpty()) pieces.append({QStringView(u" "), -1});
    owned.append(lines);
    for (const QString& line : std::as_const(owned.back())) {
        if (!line.isEmpty() && codec.encodedLength(line) <= kTomedoLineBytes) {
            pieces.append({QStringView(line), -1});
            anyText = anyText || !QStringView(line).trimmed().isEmpty();
            continue;
        }
        owned.append(splitTomedoTextLine(line, codec));
        for (const QString& piece : std::as_const(owned.back())) {
            pieces.append({QStringView(piece), -1});
            anyText = anyText || !QStringView(piece).trimmed().isEmpty();
        }
    }
}

std::expected<ExportFileContent, AppError> tomedoRecord(const TomedoExportSettings& tomedo, const TextCodec& codec,
                                                        const QString& patientId, const QString& kuerzel,
                                                        const QList<TomedoPiece>& pieces)
{
    GdtLineWriter body(codec, false);
    qsizetype units = 160 + tomedo.receiverGdtId.size() + tomedo.senderGdtId.size() + patientId.size() + kuerzel.size();
    for (const TomedoPiece& piece : pieces) units += piece.text.size() + 9;
    body.reserve(units, pieces.size() + 5);
    std::expected<void, AppError> added;
#define NUVRA_ADD(id, content) \
    if (!(added = body.add(QStringLiteral(id), content))) return std::unexpected(added.error());
    NUVRA_ADD("8315", tomedo.receiverGdtId)
    NUVRA_ADD("8316", tomedo.senderGdtId)
    NUVRA_ADD("9218", QStringLiteral("03.00"))
    NUVRA_ADD("3000", patientId)
    NUVRA_ADD("8402", kuerzel)
#undef NUVRA_ADD
    const QString lineField = QStringLiteral("6228");
    for (const TomedoPiece& piece : pieces) {
        added = piece.bytes < 0 ? body.add(lineField, piece.text) : body.addClean(lineField, piece.text, piece.bytes);
        if (!added) return std::unexpected(added.error());
    }
    auto head = formatTomedoLine(QStringLiteral("8000"), QStringLiteral("6310"), codec);
    if (!head) return std::unexpected(head.error());
    // The 8100 line itself takes 14 bytes.
    const qsizetype total = codec.encodedLength(*head) + 14 + body.byteCount();
    if (total > kMaxTomedoRecordBytes) {
        return std::unexpected(AppError::exception(
            QStringLiteral("The tomedo record of %1 would take %2 bytes; at most 99999 fit its length field").arg(kuerzel, QString::number(total))));
    }
    auto length = formatTomedoLine(QStringLiteral("8100"), QStringLiteral("%1").arg(total, 5, 10, QLatin1Char('0')), codec);
    if (!length) return std::unexpected(length.error());
    return ExportFileContent{*head + *length + body.text(), kuerzel};
}

}  // namespace

std::expected<QList<ExportFileContent>, AppError> buildTomedoFiles(const QString& encoding, const json::Object& settings,
                                                                   const PatientFormData& form, const QString& patientId,
                                                                   bool cleanPath)
{
    if (patientId.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("Patient ID is required for tomedo export")));
    auto read = TomedoExportSettings::fromJson(settings);
    if (!read) return std::unexpected(read.error());
    const TomedoExportSettings& tomedo = *read;
    const TextCodec& codec = textCodecForEncoding(encoding);
    const json::Value* native = format_settings::lookup(settings, u"nativeBillingActive");
    const bool skipCodes = native && json::asBool(*native) == true;

    QList<ExportFileContent> files;
    if (!cleanPath) {
        for (const TomedoCategoryBlock& block : tomedoCategoryBlocks(tomedo, form, codec, skipCodes)) {
            QList<TomedoPiece> pieces;
            pieces.reserve(block.lines.size());
            for (const QString& line : block.lines) pieces.append({QStringView(line), -1});
            auto file = tomedoRecord(tomedo, codec, patientId, block.kuerzel, pieces);
            if (!file) return std::unexpected(file.error());
            files << *file;
        }
        return files;
    }
    // The same records, with clean sections written from their own text.
    QList<TomedoPiece> pieces;
    QList<QStringList> owned;
    QStringList texts;
    const CodecWidths widths(codec);
    for (const TomedoCategoryRecord& category : tomedo.categoryRecords) {
        const QString kuerzel = category.kuerzel.trimmed();
        if (!category.enabled || kuerzel.isEmpty()) continue;
        pieces.clear();
        bool anyText = false;
        for (const QString& source : category.sources) {
            const bool code = isCodeSource(source);
            if (skipCodes && code) continue;
            if (!code) {
                texts.append(form.sectionByKey(source));
                const SectionScan scan = scanSection(texts.back(), codec, widths);
                if (scan.clean) {
                    appendCleanSectionPieces(texts.back(), scan.oneBytePerUnit, codec, pieces, owned, anyText);
                    continue;
                }
            }
            appendSectionPieces(tomedoSectionLines(form, source, tomedo.codeLineFormat), codec, pieces, owned, anyText);
        }
        if (!anyText) continue;
        auto file = tomedoRecord(tomedo, codec, patientId, kuerzel, pieces);
        if (!file) return std::unexpected(file.error());
        files << *file;
    }
    return files;
}

std::expected<QList<ExportFileContent>, AppError> TomedoExportStrategy::buildFiles(const QString& encoding,
                                                                                   const json::Object& settings,
                                                                                   const PatientFormData& form,
                                                                                   const QString& patientId) const
{
    return buildTomedoFiles(encoding, settings, form, patientId, true);
}

QStringList collectBillingCodes(const QString& text)
{
    if (text.trimmed().isEmpty()) return {};
    static const QRegularExpression separators(QStringLiteral("[+,;\\s]+"));
    QStringList codes;
    for (const CodeEntry& entry : parseCodeEntries(text))
        for (const QString& piece : entry.code.split(separators, Qt::SkipEmptyParts)) appendUnique(codes, piece.trimmed());
    return codes;
}

QStringList collectIcdCodes(const QString& text)
{
    if (text.trimmed().isEmpty()) return {};
    QStringList codes;
    for (const CodeEntry& entry : parseCodeEntries(text)) {
        QString code = entry.code;
        code.remove(QLatin1Char('+'));
        code = code.trimmed();
        if (code.contains(QLatin1Char(' '))) continue;
        appendUnique(codes, code);
    }
    return codes;
}

QString withDefaultCertainty(const QString& code)
{
    static const QRegularExpression shape(QStringLiteral("^([A-Z]\\d{2}(?:\\.\\d{1,2})?)([GVAZ]?)([RLB]?)$"));
    const QRegularExpressionMatch match = shape.match(code);
    if (!match.hasMatch() || !match.captured(2).isEmpty()) return code;
    return match.captured(1) + QLatin1Char('G') + match.captured(3);
}

QList<TomedoCodeBatch> buildTomedoCodeBatches(const PatientFormData& form, const QString& insurance)
{
    TomedoCodeBatch kv{TomedoScheinTab::kv, collectBillingCodes(form.ebmleistung), {}};
    TomedoCodeBatch privat{TomedoScheinTab::privat, collectBillingCodes(form.privatleistung), {}};
    const QStringList icd = collectIcdCodes(form.icd);
    if (insurance == u"Privat") {
        privat.icdCodes = icd;
    } else {
        for (const QString& code : icd) appendUnique(kv.icdCodes, withDefaultCertainty(code));
    }
    QList<TomedoCodeBatch> batches;
    if (!kv.isEmpty()) batches << kv;
    if (!privat.isEmpty()) batches << privat;
    return batches;
}

}  // namespace nuvra
