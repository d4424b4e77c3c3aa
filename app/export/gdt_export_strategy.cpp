#include "export/gdt_export_strategy.h"

#include "export/format_settings.h"
#include "export/gdt_line_writer.h"
#include "platform/log.h"
#include "platform/text_codec.h"
#include "record/icd_components.h"
#include "record/code_section.h"

namespace nuvra {
namespace {

namespace fs = format_settings;

struct Mapping {
    QString field;
    bool enabled = true;
};

struct DefaultRow {
    const char* key;
    const char* field;
    bool enabled;
};

constexpr DefaultRow kDefaultMappings[] = {
    {"history", "6330", true},         {"findings", "6220", true},    {"recommendation", "8402", true},
    {"icd", "6331", true},             {"ebmleistung", "6332", true}, {"privatleistung", "6333", true},
    {"procedures", "6340", false},     {"ultrasound", "6341", false}, {"opIndikation", "6342", false},
    {"therapy", "6343", false},        {"roentgen", "6344", false},   {"allergies", "6345", false},
    {"rezept", "6346", false},
};

const DefaultRow* defaultRow(const QString& key)
{
    for (const DefaultRow& row : kDefaultMappings)
        if (key == QLatin1String(row.key)) return &row;
    return nullptr;
}

// nullopt: the section has no mapping and is not written.
fs::Result<std::optional<Mapping>> mappingFor(const json::Object* mappings, const QString& key)
{
    const DefaultRow* row = defaultRow(key);
    if (mappings == nullptr) {
        if (row == nullptr) return std::optional<Mapping>();
        return std::optional<Mapping>(Mapping{QString::fromLatin1(row->field), row->enabled});
    }
    const json::Value* value = fs::lookup(*mappings, key);
    if (value == nullptr) return std::optional<Mapping>();
    const QString fallbackField = row ? QString::fromLatin1(row->field) : QString();
    if (const QString* text = json::asString(*value)) return std::optional<Mapping>(Mapping{*text, true});
    const json::Object* object = json::asObject(*value);
    if (object == nullptr) return std::optional<Mapping>(Mapping{fallbackField, true});
    auto field = fs::text(*object, u"gdtField", fallbackField);
    if (!field) return std::unexpected(fs::typeError(QStringLiteral("fieldMappings.%1.gdtField").arg(key), u"a text"));
    auto enabled = fs::flag(*object, u"enabled", true);
    if (!enabled) return std::unexpected(fs::typeError(QStringLiteral("fieldMappings.%1.enabled").arg(key), u"true or false"));
    return std::optional<Mapping>(Mapping{*field, *enabled});
}

enum class IcdMode { icdOnly, simpleSplit, fullBdtSplit };

IcdMode icdModeOf(const json::Object& settings)
{
    QString mode;
    if (const json::Value* value = fs::lookup(settings, u"icdExportMode")) {
        mode = value->isNull() ? QStringLiteral("simple_split") : json::textOf(*value);
        if (mode == u"combined") mode = QStringLiteral("icd_only");
    } else {
        const json::Value* split = fs::lookup(settings, u"splitIcdFromDiagnosis");
        mode = split && json::asBool(*split) == true ? QStringLiteral("simple_split") : QStringLiteral("icd_only");
    }
    if (mode == u"full_bdt_split") return IcdMode::fullBdtSplit;
    if (mode == u"simple_split") return IcdMode::simpleSplit;
    return IcdMode::icdOnly;
}

QString withoutPlus(QString code)
{
    code.remove(QLatin1Char('+'));
    return code;
}

struct Settings {
    QString sender;
    QString receiver;
    const json::Object* mappings = nullptr;
    GdtMultilineMode multiline = GdtMultilineMode::separateFields;
    QString device;
    bool befunddatum = false;
    IcdMode icdMode = IcdMode::icdOnly;
    QString diagnosetexteField;
    QString bdtBaseCodeField;
    QString bdtCertaintyField;
    QString bdtLateralityField;
    QString bdtDescriptionField;
    QString codeSeparator;
    std::optional<qint64> maxLineLength;
};

fs::Result<Settings> readSettings(const json::Object& map)
{
    Settings s;
#define NUVRA_READ_TEXT(member, key, fallback)                              \
    {                                                                       \
        auto value = fs::text(map, u"" key, QStringLiteral(fallback));      \
        if (!value) return std::unexpected(value.error());                  \
        s.member = *value;                                                  \
    }
    NUVRA_READ_TEXT(sender, "senderGdtId", "8316")
    NUVRA_READ_TEXT(receiver, "receiverGdtId", "8315")
    NUVRA_READ_TEXT(diagnosetexteField, "diagnosetexteField", "6000")
    NUVRA_READ_TEXT(bdtBaseCodeField, "bdtBaseCodeField", "6001")
    NUVRA_READ_TEXT(bdtCertaintyField, "bdtCertaintyField", "6003")
    NUVRA_READ_TEXT(bdtLateralityField, "bdtLateralityField", "6004")
    NUVRA_READ_TEXT(bdtDescriptionField, "bdtDescriptionField", "6006")
    NUVRA_READ_TEXT(codeSeparator, "codeSeparator", ",")
#undef NUVRA_READ_TEXT
    auto mappings = fs::optionalObject(map, u"fieldMappings");
    if (!mappings) return std::unexpected(mappings.error());
    s.mappings = *mappings;
    if (const json::Value* mode = fs::lookup(map, u"multilineMode")) s.multiline = gdt_export::multilineModeOf(json::textOf(*mode));
    if (const json::Value* device = fs::lookup(map, u"deviceKennfeld"))
        if (const QString* text = json::asString(*device)) s.device = *text;
    if (const json::Value* flag = fs::lookup(map, u"includeBefunddatum")) s.befunddatum = json::asBool(*flag) == true;
    s.icdMode = icdModeOf(map);
    auto maxLength = fs::optionalWholeNumber(map, u"maxLineLength");
    if (!maxLength) return std::unexpected(maxLength.error());
    if (*maxLength && **maxLength < 1)
        return std::unexpected(AppError::exception(QStringLiteral("Setting \"maxLineLength\" must be at least 1, got %1").arg(**maxLength)));
    s.maxLineLength = *maxLength;
    return s;
}

std::expected<void, AppError> writeIcd(GdtLineWriter& out, const Settings& s, const QString& field, const QString& text)
{
    const QList<CodeEntry> entries = parseCodeEntries(text);
    const auto fallback = [&](const QString& target) -> std::expected<void, AppError> {
        if (const auto raw = gdt_export::rawFallback(text)) return out.add(target, *raw);
        return {};
    };
    switch (s.icdMode) {
    case IcdMode::icdOnly: {
        if (entries.isEmpty()) return fallback(field);
        QStringList codes;
        for (const CodeEntry& e : entries) codes << withoutPlus(e.code);
        const QString joined = codes.join(QStringLiteral(", "));
        if (joined.isEmpty()) return {};
        return out.add(field, joined);
    }
    case IcdMode::simpleSplit: {
        if (entries.isEmpty()) return fallback(field);
        QStringList codes;
        QStringList descriptions;
        for (const CodeEntry& e : entries) {
            const QString code = withoutPlus(e.code);
            if (!code.isEmpty()) codes << code;
            const QString description = gdt_export::normalizedDescription(e.description);
            if (!description.isEmpty()) descriptions << description;
        }
        if (!codes.isEmpty()) {
            auto added = out.add(field, codes.join(QStringLiteral(", ")));
            if (!added) return added;
        }
        if (!descriptions.isEmpty()) return out.add(s.diagnosetexteField, descriptions.join(QStringLiteral(", ")));
        return {};
    }
    case IcdMode::fullBdtSplit: {
        if (entries.isEmpty()) return fallback(s.bdtBaseCodeField);
        for (const CodeEntry& e : entries) {
            const IcdComponents parts = IcdComponents::parse(e.code);
            std::expected<void, AppError> added;
            if (!parts.baseCode.isEmpty() && !(added = out.add(s.bdtBaseCodeField, parts.baseCode))) return added;
            if (parts.sicherheit && !(added = out.add(s.bdtCertaintyField, QString(*parts.sicherheit)))) return added;
            if (parts.seite && !(added = out.add(s.bdtLateralityField, QString(*parts.seite)))) return added;
            const QString description = gdt_export::normalizedDescription(e.description);
            if (!description.isEmpty() && !(added = out.add(s.bdtDescriptionField, description))) return added;
        }
        return {};
    }
    }
    return {};
}

std::expected<void, AppError> writeBilling(GdtLineWriter& out, const Settings& s, const QString& field, const QString& text)
{
    const QList<CodeEntry> entries = parseCodeEntries(text);
    QString line;
    if (entries.isEmpty()) {
        line = gdt_export::rawFallback(text).value_or(QString());
    } else {
        QStringList codes;
        for (const CodeEntry& e : entries) codes << e.code;
        line = codes.join(s.codeSeparator);
    }
    if (line.isEmpty()) return {};
    return out.add(field, line);
}

std::expected<void, AppError> writeText(GdtLineWriter& out, const Settings& s, const QString& field, const QString& text)
{
    QStringList contents;
    if (s.maxLineLength) {
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty()) continue;
            if (trimmed.size() <= *s.maxLineLength) {
                contents << trimmed;
            } else {
                contents << gdt_export::wrapLineAtWords(trimmed, *s.maxLineLength);
            }
        }
    } else if (s.multiline == GdtMultilineMode::separateFields) {
        // The lines as multilineContents gives them, without a string per line.
        for (const QStringView line : QStringView(text).tokenize(u'\n')) {
            const QStringView trimmed = line.trimmed();
            if (trimmed.isEmpty()) continue;
            if (auto added = out.add(field, trimmed); !added) return added;
        }
        return {};
    } else {
        contents = gdt_export::multilineContents(text, s.multiline);
    }
    for (const QString& content : contents) {
        auto added = out.add(field, content);
        if (!added) return added;
    }
    return {};
}

}  // namespace

const QStringList& GDTExportStrategy::sectionOrder()
{
    static const QStringList order = [] {
        QStringList keys;
        for (const DefaultRow& row : kDefaultMappings) keys << QString::fromLatin1(row.key);
        return keys;
    }();
    return order;
}

std::expected<QString, AppError> GDTExportStrategy::buildContent(const QString& encoding, const json::Object& settings,
                                                                 const PatientFormData& form, const QString& patientId) const
{
    auto read = readSettings(settings);
    if (!read) return std::unexpected(read.error());
    const Settings& s = *read;
    if (auto ok = gdt_export::checkEncoding(encoding); !ok) return std::unexpected(ok.error());
    if (patientId.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("Patient ID is required for GDT export")));
    if (s.sender.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("Sender GDT ID is required for GDT export")));
    if (s.receiver.isEmpty())
        return std::unexpected(AppError::exception(QStringLiteral("Receiver GDT ID is required for GDT export")));
    auto patient = gdt_export::patientHeader(settings);
    if (!patient) return std::unexpected(patient.error());

    GdtLineWriter out(textCodecForEncoding(encoding), true);
    std::expected<void, AppError> added;
#define NUVRA_ADD(id, content) \
    if (!(added = out.add(QStringLiteral(id), content))) return std::unexpected(added.error());
    NUVRA_ADD("8000", QStringLiteral("6310"))
    NUVRA_ADD("8315", s.receiver)
    NUVRA_ADD("8316", s.sender)
    if (!s.device.isEmpty()) NUVRA_ADD("8402", s.device)
    NUVRA_ADD("3000", patientId)
    if (!patient->lastName.isEmpty()) NUVRA_ADD("3101", patient->lastName)
    if (!patient->firstName.isEmpty()) NUVRA_ADD("3102", patient->firstName)
    if (!patient->dateOfBirth.isEmpty()) {
        auto birth = gdt_export::birthDateField(patient->dateOfBirth);
        if (!birth) return std::unexpected(birth.error());
        NUVRA_ADD("3103", *birth)
    }
    if (s.befunddatum) NUVRA_ADD("6200", today_().toString(QStringLiteral("ddMMyyyy")))
#undef NUVRA_ADD

    for (const QString& key : sectionOrder()) {
        const QString text = form.sectionByKey(key);
        if (text.isEmpty()) continue;
        auto mapping = mappingFor(s.mappings, key);
        if (!mapping) return std::unexpected(mapping.error());
        if (!*mapping || !(*mapping)->enabled || (*mapping)->field.isEmpty()) continue;
        const QString field = (*mapping)->field;
        if (field == u"8402" && !s.device.isEmpty()) {
            log(QStringLiteral("GDTExportStrategy: skipping ") + key + QStringLiteral(" mapping to 8402 - the field is reserved by deviceKennfeld (\"") +
                s.device + QStringLiteral("\")"));
            continue;
        }
        if (key == u"icd") {
            if (text.trimmed().isEmpty()) continue;
            added = writeIcd(out, s, field, text);
        } else if (key == u"ebmleistung" || key == u"privatleistung") {
            if (text.trimmed().isEmpty()) continue;
            added = writeBilling(out, s, field, text);
        } else {
            added = writeText(out, s, field, text);
        }
        if (!added) return std::unexpected(added.error());
    }
    return out.text();
}

}  // namespace nuvra
