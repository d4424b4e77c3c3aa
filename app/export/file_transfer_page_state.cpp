#include "export/file_transfer_page_state.h"

#include "export/documentation_export_service.h"
#include "export/export_strategy.h"
#include "export/format_settings.h"

namespace nuvra {

namespace fs = format_settings;

namespace {

const QStringList kGdtKeys{"history",        "findings",  "recommendation", "icd",        "ebmleistung",
                           "privatleistung", "procedures", "ultrasound",     "opIndikation", "therapy",
                           "roentgen",       "allergies", "rezept"};

// The BDT keys that a loaded Interarzt, S3 or DBI configuration's rows stand for.
const QStringList kBdtShownKeys{"history",       "findings",        "recommendation", "icd",
                                "icdCode",       "icdSicherheit",   "icdSeite",       "icdBeschreibung",
                                "diagnosetexte", "ebmleistung",     "privatleistung"};

bool isGdtFamily(FileTransferFormat format)
{
    return format == FileTransferFormat::gdt || format == FileTransferFormat::isynetKelmon
           || format == FileTransferFormat::tomedo;
}

bool isBdtFamily(FileTransferFormat format)
{
    return format == FileTransferFormat::interarzt || format == FileTransferFormat::s3
           || format == FileTransferFormat::dbi;
}

FileTransferMappingRow* row(std::vector<FileTransferMappingRow>& rows, const QString& key)
{
    for (FileTransferMappingRow& r : rows) {
        if (r.key == key) {
            return &r;
        }
    }
    return nullptr;
}

const FileTransferMappingRow& rowOf(const std::vector<FileTransferMappingRow>& rows, const QString& key)
{
    for (const FileTransferMappingRow& r : rows) {
        if (r.key == key) {
            return r;
        }
    }
    static const FileTransferMappingRow none;
    return none;
}

json::Object mappingJson(const FileTransferMappingRow& r)
{
    return json::Object{{QStringLiteral("gdtField"), r.fieldId}, {QStringLiteral("enabled"), r.enabled}};
}

// One stored mapping value into its row: a text sets and enables; an object sets "gdtField" when
// present and "enabled" (true when absent); anything else changes nothing.
void applyMappingValue(const json::Object& mappings, const QString& key, FileTransferMappingRow* target)
{
    if (target == nullptr) {
        return;
    }
    const json::Value* value = fs::lookup(mappings, key);
    if (value == nullptr || value->isNull()) {
        return;
    }
    if (const QString* text = json::asString(*value)) {
        target->fieldId = *text;
        target->enabled = true;
        return;
    }
    if (const json::Object* object = json::asObject(*value)) {
        if (const json::Value* field = fs::lookup(*object, u"gdtField"); field != nullptr && !field->isNull()) {
            target->fieldId = json::textOf(*field);
        }
        const json::Value* enabled = fs::lookup(*object, u"enabled");
        target->enabled = enabled == nullptr || enabled->isNull() ? true : json::asBool(*enabled).value_or(true);
    }
}

void readText(const json::Object& settings, const QString& key, const QString& fallback, QString& item,
              QStringList& unread)
{
    const auto value = fs::text(settings, key, fallback);
    if (value) {
        item = *value;
    } else {
        unread.append(key);
    }
}

}  // namespace

std::vector<FileTransferMappingRow> FileTransferPageState::defaultGdtMappings()
{
    return {{"history", "6330", true},      {"findings", "6220", true},    {"recommendation", "8402", true},
            {"icd", "6331", true},          {"ebmleistung", "6332", true}, {"privatleistung", "6333", true},
            {"procedures", "6340", false},  {"ultrasound", "6341", false}, {"opIndikation", "6342", false},
            {"therapy", "6343", false},     {"roentgen", "6344", false},   {"allergies", "6345", false},
            {"rezept", "6346", false}};
}

std::vector<FileTransferMappingRow> FileTransferPageState::defaultBdtMappings()
{
    return {{"history", "3662", true}, {"findings", "6220", true},    {"recommendation", "6260", true},
            {"icd", "6001", true},     {"diagnosetexte", "6000", true}, {"ebmleistung", "5001", true},
            {"privatleistung", "5001", true}};
}

std::vector<std::pair<QString, QString>> FileTransferPageState::defaultIcdFieldIds()
{
    return {{"diagnosetexteField", "6000"},
            {"bdtBaseCodeField", "6001"},
            {"bdtCertaintyField", "6003"},
            {"bdtLateralityField", "6004"},
            {"bdtDescriptionField", "6006"}};
}

std::vector<std::pair<QString, QString>> FileTransferPageState::defaultSparten()
{
    return {{"history", "AN"}, {"findings", "BF"},    {"recommendation", "TH"},
            {"icd", "LD"},     {"ebmleistung", "BZ"}, {"privatleistung", "BZ"}};
}

QString* FileTransferPageState::mappingField(std::vector<FileTransferMappingRow>& rows, const QString& key)
{
    FileTransferMappingRow* found = row(rows, key);
    return found == nullptr ? nullptr : &found->fieldId;
}

QString defaultGdtFolder(const QString& home, const QString& name)
{
    return home + QStringLiteral("/GDT/") + name;
}

FileTransferConfiguration tomedoPresetConfiguration(const QString& home)
{
    FileTransferConfiguration preset;
    preset.importFolder = defaultGdtFolder(home, QStringLiteral("Import"));
    preset.exportFolder = defaultGdtFolder(home, QStringLiteral("Export"));
    preset.archiveFolder = defaultGdtFolder(home, QStringLiteral("Archive"));
    preset.filePrefix = QStringLiteral("pvs2nuv");
    preset.exportPrefix = QStringLiteral("nuv2pvs");
    preset.importExtension = QStringLiteral(".gdt");
    preset.exportExtension = QStringLiteral(".gdt");
    preset.encoding = QStringLiteral("cp1252");
    preset.format = FileTransferFormat::tomedo;
    preset.formatSettings = TomedoExportSettings{}.toJson();
    return preset;
}

QString stripDots(QString text)
{
    return text.remove(QLatin1Char('.'));
}

std::expected<void, QString> checkConfigurationForSave(const FileTransferConfiguration& configuration)
{
    const bool tomedo = configuration.format == FileTransferFormat::tomedo;
    if (tomedo) {
        if (!FileTransferConfiguration::allowedEncodings().contains(configuration.encoding)) {
            return std::unexpected(QStringLiteral("File Encoding: ") + configuration.encoding);
        }
    } else if (configuration.format != FileTransferFormat::custom) {
        if (auto accepted = gdt_export::checkEncoding(configuration.encoding); !accepted) {
            return std::unexpected(QStringLiteral("File Encoding: ") + accepted.error().message);
        }
    }
    // tomedo numbers its files itself; the extension plays no part in their names.
    const QString extension = tomedo ? QString() : configuration.exportExtension;
    if (configuration.exportPrefix.isEmpty() && extension.isEmpty()) {
        return {};
    }
    if (auto named = DocumentationExportService::checkFileNameParts(configuration.exportPrefix, extension); !named) {
        const bool prefix = named.error().message.contains(QLatin1String("prefix"));
        return std::unexpected((prefix ? QStringLiteral("Export Prefix: ") : QStringLiteral("Export File Extension: "))
                               + named.error().message);
    }
    return {};
}

QString fileTransferFormatDescription(FileTransferFormat format)
{
    switch (format) {
    case FileTransferFormat::isynetKelmon:
        return QStringLiteral("Falkert Praxis: GDT mit allen 13 Feldern, BDT ICD-Split (6001/6003/6004/6006)");
    case FileTransferFormat::tomedo:
        return QStringLiteral("tomedo (zollsoft): festes Exportfile nuv2pvs.gdt, FK 8402 = Geräte-Kennfeld (NUVRA), "
                              "Empfehlung → 6334");
    case FileTransferFormat::gdt:
        return QStringLiteral("GDT 2.1 format for German medical data exchange");
    case FileTransferFormat::interarzt:
        return QStringLiteral("Interarzt GDT format with ICD/Diagnosetexte split");
    case FileTransferFormat::medisoftware:
        return QStringLiteral("Medisoftware XML format for EMR integration");
    case FileTransferFormat::pegamed:
        return QStringLiteral("PegaMed GDT format with Sparten-based field routing");
    case FileTransferFormat::s3:
        return QStringLiteral("S3 BDT format with full ICD code splitting (6001/6003/6004/6006)");
    case FileTransferFormat::dbi:
        return QStringLiteral("DBI BDT format with full ICD code splitting (6001/6003/6004/6006)");
    case FileTransferFormat::custom:
        break;
    }
    return QString();
}

void FileTransferPageState::selectFormat(FileTransferFormat chosen, const QString& home)
{
    format = chosen;
    switch (chosen) {
    case FileTransferFormat::isynetKelmon: {
        exportExtension = QStringLiteral(".gdt");
        receiverId = QStringLiteral("ISYNET");
        senderId = QStringLiteral("NUVRA007");
        icdExportMode = QStringLiteral("full_bdt_split");
        codeSeparator = QStringLiteral("-");
        icdFieldIds = defaultIcdFieldIds();
        const std::vector<std::pair<QString, QString>> isynet{
            {"history", "6330"},    {"findings", "6220"},   {"recommendation", "8402"}, {"icd", "6001"},
            {"ebmleistung", "5001"}, {"privatleistung", "5001"}, {"procedures", "6340"}, {"ultrasound", "6341"},
            {"opIndikation", "6342"}, {"therapy", "6343"},   {"roentgen", "6344"},       {"allergies", "6345"},
            {"rezept", "6346"}};
        gdtMappings.clear();
        for (const auto& [key, field] : isynet) {
            gdtMappings.push_back({key, field, true});
        }
        return;
    }
    case FileTransferFormat::tomedo: {
        const FileTransferConfiguration preset = tomedoPresetConfiguration(home);
        exportExtension = preset.exportExtension;
        importExtension = preset.importExtension;
        filePrefix = preset.filePrefix;
        exportPrefix = preset.exportPrefix;
        encoding = preset.encoding;
        tomedoSettings = TomedoExportSettings::fromJson(preset.formatSettings).value_or(TomedoExportSettings{});
        receiverId = tomedoSettings.receiverGdtId;
        senderId = tomedoSettings.senderGdtId;
        ++tomedoSettingsRevision;
        if (importFolder.isEmpty()) {
            importFolder = preset.importFolder;
        }
        if (exportFolder.isEmpty()) {
            exportFolder = preset.exportFolder;
        }
        if (archiveFolder.isEmpty()) {
            archiveFolder = preset.archiveFolder;
        }
        return;
    }
    case FileTransferFormat::medisoftware:
        exportExtension = QStringLiteral(".xml");
        return;
    case FileTransferFormat::custom:
        return;
    default:
        exportExtension = QStringLiteral(".gdt");
        return;
    }
}

QStringList FileTransferPageState::applyLoadedConfiguration(const FileTransferConfiguration& configuration)
{
    QStringList unread;
    importFolder = configuration.importFolder;
    exportFolder = configuration.exportFolder;
    archiveFolder = configuration.archiveFolder;
    filePrefix = configuration.filePrefix;
    exportPrefix = configuration.exportPrefix;
    importExtension = configuration.importExtension;
    exportExtension = configuration.exportExtension;
    encoding = configuration.encoding;
    format = configuration.format;
    const json::Object& s = configuration.formatSettings;

    const auto readMultiline = [&](auto& item, auto fromStored, auto fallback) {
        const auto value = fs::optionalText(s, u"multilineMode");
        if (!value) {
            unread.append(QStringLiteral("multilineMode"));
        } else if (*value) {
            item = fromStored(**value).value_or(fallback);
        }
    };
    const auto gdtMode = [](const QString& text) -> std::optional<GdtMultilineMode> {
        if (text == QLatin1String("separate_fields")) {
            return GdtMultilineMode::separateFields;
        }
        if (text == QLatin1String("join_with_double_space")) {
            return GdtMultilineMode::joinWithDoubleSpace;
        }
        return std::nullopt;
    };
    const auto mappingsObject = [&]() -> const json::Object* {
        const auto mappings = fs::optionalObject(s, u"fieldMappings");
        if (!mappings) {
            unread.append(QStringLiteral("fieldMappings"));
            return nullptr;
        }
        return *mappings;
    };

    if (isGdtFamily(format)) {
        if (format == FileTransferFormat::tomedo) {
            auto settings = TomedoExportSettings::fromJson(s);
            if (settings) {
                tomedoSettings = std::move(*settings);
            } else {
                unread.append(QStringLiteral("tomedo"));
            }
            ++tomedoSettingsRevision;
        }
        readText(s, QStringLiteral("receiverGdtId"), QStringLiteral("PRAX_EDV"), receiverId, unread);
        readText(s, QStringLiteral("senderGdtId"), QStringLiteral("NUVRA007"), senderId, unread);
        if (s.contains(QStringLiteral("icdExportMode"))) {
            const auto mode = fs::optionalText(s, u"icdExportMode");
            if (!mode) {
                unread.append(QStringLiteral("icdExportMode"));
            } else if (!*mode) {
                icdExportMode = QStringLiteral("simple_split");
            } else {
                icdExportMode = **mode == QLatin1String("combined") ? QStringLiteral("icd_only") : **mode;
            }
        } else {
            const auto split = fs::flag(s, u"splitIcdFromDiagnosis", false);
            icdExportMode = split.value_or(false) ? QStringLiteral("simple_split") : QStringLiteral("icd_only");
            if (!split) {
                unread.append(QStringLiteral("splitIcdFromDiagnosis"));
            }
        }
        for (auto& [key, value] : icdFieldIds) {
            const auto defaults = defaultIcdFieldIds();
            const auto fallback = std::find_if(defaults.begin(), defaults.end(), [&](const auto& d) { return d.first == key; });
            readText(s, key, fallback->second, value, unread);
        }
        readText(s, QStringLiteral("codeSeparator"), QStringLiteral(","), codeSeparator, unread);
        if (const json::Object* mappings = mappingsObject()) {
            for (const QString& key : kGdtKeys) {
                applyMappingValue(*mappings, key, row(gdtMappings, key));
            }
        }
        readMultiline(gdtMultilineMode, gdtMode, GdtMultilineMode::separateFields);
    } else if (isBdtFamily(format)) {
        const QString receiverDefault = format == FileTransferFormat::interarzt ? QStringLiteral("PRAX_EDV")
                                        : format == FileTransferFormat::s3      ? QStringLiteral("S3_EMR")
                                                                                : QStringLiteral("DBI_EMR");
        readText(s, QStringLiteral("receiverGdtId"), receiverDefault, receiverId, unread);
        readText(s, QStringLiteral("senderGdtId"), QStringLiteral("NUVRA007"), senderId, unread);
        readText(s, QStringLiteral("satzart"), QStringLiteral("6310"), satzart, unread);
        const auto identifier = fs::flag(s, u"includeNuvraIdentifier", true);
        if (identifier) {
            includeNuvraIdentifier = *identifier;
        } else {
            unread.append(QStringLiteral("includeNuvraIdentifier"));
        }
        extraFieldMappings = json::Object();
        if (const json::Object* mappings = mappingsObject()) {
            for (const auto& [key, value] : mappings->fields()) {
                if (!kBdtShownKeys.contains(key)) {
                    extraFieldMappings.set(key, value);
                }
            }
            const bool interarzt = format == FileTransferFormat::interarzt;
            for (const QString& key : {QStringLiteral("history"), QStringLiteral("findings"),
                                       QStringLiteral("recommendation"), QStringLiteral("ebmleistung"),
                                       QStringLiteral("privatleistung")}) {
                applyMappingValue(*mappings, key, row(bdtMappings, key));
            }
            applyMappingValue(*mappings, interarzt ? QStringLiteral("icd") : QStringLiteral("icdCode"),
                              row(bdtMappings, QStringLiteral("icd")));
            applyMappingValue(*mappings, interarzt ? QStringLiteral("diagnosetexte") : QStringLiteral("icdBeschreibung"),
                              row(bdtMappings, QStringLiteral("diagnosetexte")));
        }
        readMultiline(gdtMultilineMode, gdtMode, GdtMultilineMode::separateFields);
    } else if (format == FileTransferFormat::medisoftware) {
        readMultiline(medisoftwareMultilineMode, [](const QString& text) {
            return enumFromString<MedisoftwareMultilineMode>(text == QLatin1String("separate_calls")      ? u"separateCalls"
                                                             : text == QLatin1String("double_space")      ? u"doubleSpace"
                                                             : text == QLatin1String("xml_entity")        ? u"xmlEntity"
                                                             : text == QLatin1String("preserve_newlines") ? u"preserveNewlines"
                                                                                                          : u"");
        }, MedisoftwareMultilineMode::doubleSpace);
    } else if (format == FileTransferFormat::pegamed) {
        readMultiline(pegamedMultilineMode, [](const QString& text) -> std::optional<PegamedMultilineMode> {
            if (text == QLatin1String("separate_lines")) {
                return PegamedMultilineMode::separateLines;
            }
            if (text == QLatin1String("join_with_double_space")) {
                return PegamedMultilineMode::joinWithDoubleSpace;
            }
            return std::nullopt;
        }, PegamedMultilineMode::separateLines);
        const auto spartenMappings = fs::optionalObject(s, u"spartenMappings");
        if (!spartenMappings) {
            unread.append(QStringLiteral("spartenMappings"));
        } else if (*spartenMappings) {
            const auto defaults = defaultSparten();
            for (std::size_t i = 0; i < sparten.size(); ++i) {
                const json::Value* value = fs::lookup(**spartenMappings, sparten[i].first);
                sparten[i].second = value == nullptr || value->isNull() ? defaults[i].second : json::textOf(*value);
            }
        }
    }
    return unread;
}

void FileTransferPageState::applyLegacyConfiguration(const GDTConfiguration& legacy)
{
    importFolder = legacy.importFolder;
    exportFolder = legacy.exportFolder;
    archiveFolder = legacy.archiveFolder;
    filePrefix = legacy.filePrefix;
    exportPrefix = legacy.exportPrefix;
    importExtension = legacy.importExtension;
    exportExtension = legacy.exportExtension;
    encoding = QStringLiteral("utf-8");
    format = FileTransferFormat::gdt;
    receiverId = legacy.receiverGdtId;
    senderId = legacy.senderGdtId;
}

json::Object FileTransferPageState::tomedoSettingsJson() const
{
    TomedoExportSettings settings = tomedoSettings;
    settings.receiverGdtId = receiverId.trimmed();
    settings.senderGdtId = senderId.trimmed();
    return settings.toJson();
}

FileTransferConfiguration FileTransferPageState::collectConfiguration() const
{
    FileTransferConfiguration configuration;
    configuration.importFolder = importFolder;
    configuration.exportFolder = exportFolder;
    configuration.archiveFolder = archiveFolder;
    configuration.filePrefix = filePrefix;
    configuration.exportPrefix = exportPrefix;
    configuration.importExtension = importExtension;
    configuration.exportExtension = exportExtension;
    configuration.encoding = encoding;
    configuration.format = format;
    json::Object s;
    const QString multiline = fs::snakeCase(enumName(gdtMultilineMode));
    if (format == FileTransferFormat::tomedo) {
        s = tomedoSettingsJson();
    } else if (format == FileTransferFormat::gdt || format == FileTransferFormat::isynetKelmon) {
        s.append(QStringLiteral("receiverGdtId"), receiverId);
        s.append(QStringLiteral("senderGdtId"), senderId);
        s.append(QStringLiteral("icdExportMode"), icdExportMode);
        const auto icdField = [&](const char* key) {
            for (const auto& [k, v] : icdFieldIds) {
                if (k == QLatin1String(key)) {
                    return v;
                }
            }
            return QString();
        };
        s.append(QStringLiteral("diagnosetexteField"), icdField("diagnosetexteField"));
        s.append(QStringLiteral("codeSeparator"), codeSeparator);
        for (const char* key : {"bdtBaseCodeField", "bdtCertaintyField", "bdtLateralityField", "bdtDescriptionField"}) {
            s.append(QString::fromLatin1(key), icdField(key));
        }
        json::Object mappings;
        for (const QString& key : kGdtKeys) {
            mappings.append(key, mappingJson(rowOf(gdtMappings, key)));
        }
        s.append(QStringLiteral("fieldMappings"), std::move(mappings));
        s.append(QStringLiteral("multilineMode"), multiline);
    } else if (isBdtFamily(format)) {
        s.append(QStringLiteral("receiverGdtId"), receiverId);
        s.append(QStringLiteral("senderGdtId"), senderId);
        s.append(QStringLiteral("satzart"), satzart);
        s.append(QStringLiteral("includeNuvraIdentifier"), includeNuvraIdentifier);
        s.append(QStringLiteral("multilineMode"), multiline);
        json::Object mappings;
        for (const char* key : {"history", "findings", "recommendation"}) {
            mappings.append(QString::fromLatin1(key), mappingJson(rowOf(bdtMappings, QString::fromLatin1(key))));
        }
        if (format == FileTransferFormat::interarzt) {
            mappings.append(QStringLiteral("icd"), mappingJson(rowOf(bdtMappings, QStringLiteral("icd"))));
            mappings.append(QStringLiteral("diagnosetexte"), mappingJson(rowOf(bdtMappings, QStringLiteral("diagnosetexte"))));
        } else {
            mappings.append(QStringLiteral("icdCode"), mappingJson(rowOf(bdtMappings, QStringLiteral("icd"))));
        }
        if (format == FileTransferFormat::dbi) {
            mappings.append(QStringLiteral("icdSicherheit"), mappingJson({QString(), QStringLiteral("6003"), true}));
            mappings.append(QStringLiteral("icdSeite"), mappingJson({QString(), QStringLiteral("6004"), true}));
            mappings.append(QStringLiteral("icdBeschreibung"),
                            mappingJson(rowOf(bdtMappings, QStringLiteral("diagnosetexte"))));
        }
        mappings.append(QStringLiteral("ebmleistung"), mappingJson(rowOf(bdtMappings, QStringLiteral("ebmleistung"))));
        mappings.append(QStringLiteral("privatleistung"),
                        mappingJson(rowOf(bdtMappings, QStringLiteral("privatleistung"))));
        if (format == FileTransferFormat::dbi) {
            for (const auto& [key, value] : extraFieldMappings.fields()) {
                mappings.append(key, value);
            }
        }
        s.append(QStringLiteral("fieldMappings"), std::move(mappings));
    } else if (format == FileTransferFormat::medisoftware) {
        s.append(QStringLiteral("fieldMappings"), json::Object{{QStringLiteral("findings"), "befund"},
                                                              {QStringLiteral("history"), "anamnese"},
                                                              {QStringLiteral("recommendation"), "therapie"},
                                                              {QStringLiteral("ebmleistung"), "kassenleistung"},
                                                              {QStringLiteral("privatleistung"), "privatleistung"},
                                                              {QStringLiteral("icd"), "icd_codes"}});
        s.append(QStringLiteral("multilineMode"), fs::snakeCase(enumName(medisoftwareMultilineMode)));
    } else if (format == FileTransferFormat::pegamed) {
        s.append(QStringLiteral("multilineMode"), fs::snakeCase(enumName(pegamedMultilineMode)));
        json::Object codes;
        for (const auto& [key, code] : sparten) {
            codes.append(key, code.trimmed().toUpper());
        }
        s.append(QStringLiteral("spartenMappings"), std::move(codes));
    }
    configuration.formatSettings = std::move(s);
    return configuration;
}

}  // namespace nuvra
