#include "export/medisoftware_export_strategy.h"

#include "export/format_settings.h"
#include "platform/text_codec.h"
#include "record/code_section.h"

namespace nuvra {
namespace {

namespace fs = format_settings;

const json::Object& defaultCommands()
{
    static const json::Object commands{{"icd", "icd_codes"},      {"history", "anamnese"},
                                       {"findings", "befund"},    {"recommendation", "therapie"},
                                       {"ebmleistung", "kassenleistung"}, {"privatleistung", "privatleistung"}};
    return commands;
}

MedisoftwareMultilineMode modeOf(const QString& stored)
{
    if (stored == u"separate_calls") return MedisoftwareMultilineMode::separateCalls;
    if (stored == u"xml_entity") return MedisoftwareMultilineMode::xmlEntity;
    if (stored == u"preserve_newlines") return MedisoftwareMultilineMode::preserveNewlines;
    return MedisoftwareMultilineMode::doubleSpace;
}

void command(QString& out, const QString& name, const QString& entry)
{
    out += QString(18, QLatin1Char(' ')) + QStringLiteral("<msximpo:befehl cmd=\"") + escapeXmlSpecials(name) + QStringLiteral("\">\n");
    out += QString(24, QLatin1Char(' ')) + QStringLiteral("<msximpo:eintrag>\n");
    out += QStringLiteral("\t\t\t\t") + entry + QLatin1Char('\n');
    out += QString(24, QLatin1Char(' ')) + QStringLiteral("</msximpo:eintrag>\n");
    out += QString(18, QLatin1Char(' ')) + QStringLiteral("</msximpo:befehl>\n");
}

}  // namespace

QStringList medisoftwareIcdItems(const QString& icdText)
{
    const QList<CodeEntry> entries = parseCodeEntries(icdText);
    if (entries.isEmpty()) {
        if (const auto raw = gdt_export::rawFallback(icdText)) return {*raw};
        return {};
    }
    QStringList items;
    for (const CodeEntry& entry : entries) {
        QString code = entry.code;
        code.remove(QLatin1Char('+'));
        items << entry.description + QLatin1Char('\'') + code;
    }
    return items;
}

std::expected<QString, AppError> MedisoftwareExportStrategy::buildContent(const QString& encoding, const json::Object& settings,
                                                                          const PatientFormData& form,
                                                                          const QString& patientId) const
{
    if (auto ok = gdt_export::checkEncoding(encoding); !ok) return std::unexpected(ok.error());
    if (patientId.isEmpty())
        return std::unexpected(AppError::exception(QStringLiteral("Patient ID is required for Medisoftware export")));
    auto configured = fs::optionalObject(settings, u"fieldMappings");
    if (!configured) return std::unexpected(configured.error());
    const json::Object& commands = *configured ? **configured : defaultCommands();
    const json::Value* stored = fs::lookup(settings, u"multilineMode");
    const MedisoftwareMultilineMode mode = modeOf(stored ? json::textOf(*stored) : QString());

    QString out;
    out += QStringLiteral("<?xml version='1.0' encoding='") + encoding.toUpper() + QStringLiteral("'?>\n");
    out += QStringLiteral("<root xmlns:msximpo='") + QString::fromLatin1(kMedisoftwareImportNamespace) + QStringLiteral("' vers='1.0'>\n");
    out += QString(6, QLatin1Char(' ')) + QStringLiteral("<msximpo:globdata plfnr=\"") + escapeXmlSpecials(patientId) + QStringLiteral("\">\n");
    out += QString(12, QLatin1Char(' ')) + QStringLiteral("<msximpo:befehlsliste>\n");

    const std::pair<const char*, const QString*> sections[] = {
        {"icd", &form.icd},       {"history", &form.history},         {"findings", &form.findings},
        {"recommendation", &form.recommendation}, {"ebmleistung", &form.ebmleistung}, {"privatleistung", &form.privatleistung}};
    for (const auto& [name, text] : sections) {
        const QString key = QString::fromLatin1(name);
        const json::Value* entry = fs::lookup(commands, key);
        if (entry == nullptr || text->isEmpty()) continue;
        const QString commandName = json::textOf(*entry);
        if (key == u"icd") {
            for (const QString& item : medisoftwareIcdItems(*text)) command(out, commandName, escapeXmlSpecials(item));
            continue;
        }
        if (key == u"ebmleistung" || key == u"privatleistung") {
            const QList<CodeEntry> entries = parseCodeEntries(*text);
            QString joined;
            if (entries.isEmpty()) {
                joined = gdt_export::rawFallback(*text).value_or(QString());
            } else {
                QStringList codes;
                for (const CodeEntry& codeEntry : entries) codes << codeEntry.code;
                joined = codes.join(QLatin1Char(','));
            }
            if (!joined.isEmpty()) command(out, commandName, escapeXmlSpecials(joined));
            continue;
        }
        QString normalized = *text;
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        switch (mode) {
        case MedisoftwareMultilineMode::separateCalls:
            for (const QString& line : normalized.split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty()) command(out, commandName, escapeXmlText(line));
            break;
        case MedisoftwareMultilineMode::doubleSpace:
            command(out, commandName, escapeXmlText(QString(normalized).replace(QLatin1Char('\n'), QStringLiteral("  "))));
            break;
        case MedisoftwareMultilineMode::xmlEntity:
            command(out, commandName, escapeXmlText(normalized).replace(QLatin1Char('\n'), QStringLiteral("&#10;")));
            break;
        case MedisoftwareMultilineMode::preserveNewlines:
            command(out, commandName, escapeXmlText(normalized));
            break;
        }
    }
    out += QString(12, QLatin1Char(' ')) + QStringLiteral("</msximpo:befehlsliste>\n");
    out += QString(6, QLatin1Char(' ')) + QStringLiteral("</msximpo:globdata>\n");
    out += QStringLiteral("</root>\n");
    return out;
}

}  // namespace nuvra
