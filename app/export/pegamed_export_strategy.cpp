#include "export/pegamed_export_strategy.h"

#include "export/format_settings.h"
#include "export/gdt_line_writer.h"
#include "platform/text_codec.h"
#include "record/code_section.h"

namespace nuvra {
namespace {

namespace fs = format_settings;

const json::Object& defaultSparten()
{
    static const json::Object sparten{{"history", "AN"},  {"findings", "BF"},    {"recommendation", "TH"},
                                      {"icd", "LD"},      {"ebmleistung", "BZ"}, {"privatleistung", "BZ"}};
    return sparten;
}

QStringList textLines(const QString& text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines;
    for (const QString& line : normalized.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed;
    }
    return lines;
}

}  // namespace

std::expected<QString, AppError> PegaMedExportStrategy::buildContent(const QString& encoding, const json::Object& settings,
                                                                     const PatientFormData& form, const QString& patientId) const
{
    if (auto ok = gdt_export::checkEncoding(encoding); !ok) return std::unexpected(ok.error());
    if (patientId.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("Patient ID is required for PegaMed export")));
    auto configured = fs::optionalObject(settings, u"spartenMappings");
    if (!configured) return std::unexpected(configured.error());
    const json::Object& sparten = *configured ? **configured : defaultSparten();
    const json::Value* mode = fs::lookup(settings, u"multilineMode");
    const bool join = mode && json::textOf(*mode) == u"join_with_double_space";

    GdtLineWriter out(textCodecForEncoding(encoding), true);
    std::expected<void, AppError> added;
#define NUVRA_ADD(id, content) \
    if (!(added = out.add(QStringLiteral(id), content))) return std::unexpected(added.error());
    NUVRA_ADD("3000", patientId)
    const std::pair<const char*, const QString*> sections[] = {
        {"history", &form.history}, {"findings", &form.findings},       {"recommendation", &form.recommendation},
        {"icd", &form.icd},         {"ebmleistung", &form.ebmleistung}, {"privatleistung", &form.privatleistung}};
    for (const auto& [name, text] : sections) {
        const QString key = QString::fromLatin1(name);
        if (text->isEmpty()) continue;
        const json::Value* entry = fs::lookup(sparten, key);
        const QString sparte = entry ? json::textOf(*entry) : QString();
        if (sparte.isEmpty()) continue;
        NUVRA_ADD("6330", sparte)
        if (key == u"icd" || key == u"ebmleistung" || key == u"privatleistung") {
            const QList<CodeEntry> entries = parseCodeEntries(*text);
            if (entries.isEmpty()) {
                if (const auto raw = gdt_export::rawFallback(*text)) NUVRA_ADD("6331", *raw)
                continue;
            }
            for (const CodeEntry& codeEntry : entries) {
                QString code = codeEntry.code;
                if (key == u"icd") code.remove(QLatin1Char('+'));
                if (!code.isEmpty()) NUVRA_ADD("6331", code)
            }
            continue;
        }
        const QStringList lines = textLines(*text);
        if (join) {
            const QString joined = lines.join(QStringLiteral("  "));
            if (!joined.isEmpty()) NUVRA_ADD("6331", joined)
        } else {
            for (const QString& line : lines) NUVRA_ADD("6331", line)
        }
    }
#undef NUVRA_ADD
    return out.text();
}

}  // namespace nuvra
