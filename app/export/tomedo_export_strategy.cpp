#include "export/tomedo_export_strategy.h"

#include "export/format_settings.h"
#include "export/gdt_line_writer.h"
#include "export/tomedo_export_settings.h"
#include "platform/text_codec.h"
#include "record/code_section.h"

#include <QRegularExpression>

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

std::expected<QList<ExportFileContent>, AppError> TomedoExportStrategy::buildFiles(const QString& encoding,
                                                                                   const json::Object& settings,
                                                                                   const PatientFormData& form,
                                                                                   const QString& patientId) const
{
    if (patientId.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("Patient ID is required for tomedo export")));
    auto read = TomedoExportSettings::fromJson(settings);
    if (!read) return std::unexpected(read.error());
    const TomedoExportSettings& tomedo = *read;
    const TextCodec& codec = textCodecForEncoding(encoding);
    const json::Value* native = format_settings::lookup(settings, u"nativeBillingActive");
    const bool skipCodes = native && json::asBool(*native) == true;

    QList<ExportFileContent> files;
    for (const TomedoCategoryBlock& block : tomedoCategoryBlocks(tomedo, form, codec, skipCodes)) {
        const QString& kuerzel = block.kuerzel;
        const QStringList& pieces = block.lines;
        GdtLineWriter body(codec, false);
        std::expected<void, AppError> added;
#define NUVRA_ADD(id, content) \
    if (!(added = body.add(QStringLiteral(id), content))) return std::unexpected(added.error());
        NUVRA_ADD("8315", tomedo.receiverGdtId)
        NUVRA_ADD("8316", tomedo.senderGdtId)
        NUVRA_ADD("9218", QStringLiteral("03.00"))
        NUVRA_ADD("3000", patientId)
        NUVRA_ADD("8402", kuerzel)
        for (const QString& piece : pieces) NUVRA_ADD("6228", piece)
#undef NUVRA_ADD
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
        files << ExportFileContent{*head + *length + body.text(), kuerzel};
    }
    return files;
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
