/*
 * Turns the exchange settings into JSON and back and keeps them as one text under one preference
 * key. Loading prefers the current key and looks at the older one when the current one is absent,
 * building a configuration of the present shape from it without writing anything. Reading is
 * strict about types but fills absent keys with defaults. Failures while loading end as a log line
 * and an empty result, while saving reports its error to the caller. The overloads without a store
 * argument use the open Preferences instance and give up when there is none.
 */
#include "export/file_transfer_configuration.h"

#include "export/format_settings.h"
#include "export/tomedo_export_settings.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <utility>

namespace nuvra {
namespace {

constexpr auto kPrefix = "FileTransferConfiguration: ";

void logLine(const QString& text)
{
    log(QLatin1String(kPrefix) + text);
}

AppError typeError(QStringView key, QStringView expected)
{
    return AppError::exception(QStringLiteral("%1\"%2\" must be %3").arg(QLatin1String(kPrefix), key, expected));
}

// Absent or null gives the fallback and another type is an error that names the key. A text is
// returned as it stands, so an empty text stays empty and does not take the fallback.
std::expected<QString, AppError> textField(const json::Object& object, QStringView key, const QString& fallback)
{
    const json::Value* value = format_settings::lookup(object, key);
    if (value == nullptr || value->isNull()) return fallback;
    if (const QString* s = json::asString(*value)) return *s;
    return std::unexpected(typeError(key, u"a text"));
}

// The JSON object stored under `key`, or nothing after a log line that starts with `failure`. Present
// but not a text (a hand edit, another version) is as broken as bad JSON.
std::optional<json::Object> storedObject(Preferences& preferences, const QString& key, const QString& failure)
{
    // Both callers check contains() first, so an empty result here means a value of another type,
    // not a missing one.
    const std::optional<QString> stored = preferences.getString(key);
    if (!stored) {
        logLine(failure + QStringLiteral("the stored value is not a text"));
        return std::nullopt;
    }
    auto object = json::parseObject(stored->toUtf8());
    if (!object) {
        logLine(failure + object.error().toString());
        return std::nullopt;
    }
    return std::move(*object);
}

}  // namespace

// The stored text is derived from the enumerator's name, so isynetKelmon becomes "isynet_kelmon".
// Renaming an enumerator therefore changes the stored form, and texts saved under the former name
// would be refused.
QString storedName(FileTransferFormat format)
{
    return format_settings::snakeCase(enumName(format));
}

std::expected<FileTransferFormat, AppError> parseFileTransferFormat(const QString& text)
{
    // Accepted on reading; toJson() writes such a configuration back under the name storedName()
    // gives for interarzt.
    if (text == u"intermedinet") return FileTransferFormat::interarzt;
    // Comparing with storedName() keeps reading and writing in step: a new enumerator needs no
    // second table here.
    for (FileTransferFormat format : enumValues<FileTransferFormat>())
        if (storedName(format) == text) return format;
    return std::unexpected(AppError::exception(QStringLiteral("Invalid FileTransferFormat: ") + text));
}

const QStringList& FileTransferConfiguration::allowedEncodings()
{
    static const QStringList names{"utf-8", "iso-8859-1", "ibm850", "cp1252"};
    return names;
}

// Starts from a default configuration and overwrites it key by key. The first failing key ends the
// reading, so the caller gets a whole configuration or an error, not a half-filled one.
std::expected<FileTransferConfiguration, AppError> FileTransferConfiguration::fromJson(const json::Object& object)
{
    FileTransferConfiguration c;
    // The two arrays run in parallel: entry i of keys names the member at entry i of texts. The
    // member still holds its default when it is passed as the fallback, so the defaults need no
    // second list here.
    QString* const texts[] = {&c.importFolder, &c.exportFolder, &c.archiveFolder, &c.filePrefix,
                              &c.exportPrefix, &c.importExtension, &c.exportExtension};
    const char16_t* const keys[] = {u"importFolder", u"exportFolder", u"archiveFolder", u"filePrefix",
                                    u"exportPrefix", u"importExtension", u"exportExtension"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        auto value = textField(object, keys[i], *texts[i]);
        if (!value) return std::unexpected(value.error());
        *texts[i] = *value;
    }

    auto encoding = textField(object, u"encoding", QStringLiteral("utf-8"));
    if (!encoding) return std::unexpected(encoding.error());
    // The comparison is exact, so "UTF-8" in capitals also lands here and is read as "utf-8" with
    // a log line. A value that is not a text has already failed above.
    if (!allowedEncodings().contains(*encoding)) {
        logLine(QStringLiteral("Invalid encoding \"%1\", defaulting to utf-8").arg(*encoding));
        c.encoding = QStringLiteral("utf-8");
    } else {
        c.encoding = *encoding;
    }

    auto formatText = textField(object, u"format", QStringLiteral("gdt"));
    if (!formatText) return std::unexpected(formatText.error());
    auto format = parseFileTransferFormat(*formatText);
    if (!format) return std::unexpected(format.error());
    c.format = *format;

    const json::Value* settings = format_settings::lookup(object, u"formatSettings");
    // Absent or null settings leave the empty object of a default configuration.
    if (settings != nullptr && !settings->isNull()) {
        const json::Object* settingsObject = json::asObject(*settings);
        if (settingsObject == nullptr) return std::unexpected(typeError(u"formatSettings", u"an object"));
        c.formatSettings = *settingsObject;
    }
    return c;
}

// The format goes through storedName(), the form parseFileTransferFormat() compares with, so that
// fromJson() can read the result back.
json::Object FileTransferConfiguration::toJson() const
{
    return json::Object{
        {"importFolder", importFolder},       {"exportFolder", exportFolder},
        {"archiveFolder", archiveFolder},     {"filePrefix", filePrefix},
        {"exportPrefix", exportPrefix},       {"importExtension", importExtension},
        {"exportExtension", exportExtension}, {"encoding", encoding},
        {"format", storedName(format)},       {"formatSettings", formatSettings},
    };
}

// Looks at the encoding and at whether the three folders are filled in. It does not test whether
// the folders exist, nor does it look at prefixes, extensions or format settings.
bool FileTransferConfiguration::isComplete() const
{
    return allowedEncodings().contains(encoding) && emptyFolders().isEmpty();
}

QStringList FileTransferConfiguration::emptyFolders() const
{
    QStringList empty;
    for (const auto& [key, folder] : {std::pair{"importFolder", &importFolder}, std::pair{"exportFolder", &exportFolder},
                                      std::pair{"archiveFolder", &archiveFolder}}) {
        if (folder->isEmpty()) {
            empty << QString::fromLatin1(key);
        }
    }
    return empty;
}

QString FileTransferConfiguration::toString() const
{
    return QStringLiteral("FileTransferConfiguration(format: %1, encoding: %2, import: %3, export: %4, archive: %5)")
        .arg(storedName(format), encoding, importFolder, exportFolder, archiveFolder);
}

// Written out by hand because formatSettings has to go through sameContent(). A new member must be
// added here too, or two configurations that differ in it would count as equal.
bool FileTransferConfiguration::operator==(const FileTransferConfiguration& other) const
{
    return importFolder == other.importFolder && exportFolder == other.exportFolder &&
           archiveFolder == other.archiveFolder && filePrefix == other.filePrefix &&
           exportPrefix == other.exportPrefix && importExtension == other.importExtension &&
           exportExtension == other.exportExtension && encoding == other.encoding && format == other.format &&
           json::sameContent(formatSettings, other.formatSettings);
}

QCoro::Task<std::optional<FileTransferConfiguration>> FileTransferConfiguration::load()
{
    // Services that outlive the app's preferences (a backup still waiting, a watcher) read nothing.
    if (!Preferences::hasInstance())
        co_return std::nullopt;
    co_return co_await load(Preferences::instance());
}

QCoro::Task<std::optional<FileTransferConfiguration>> FileTransferConfiguration::load(Preferences& preferences)
{
    const QString key = QLatin1String(kPreferenceKey);
    if (preferences.contains(key)) {
        const auto object = storedObject(preferences, key, QStringLiteral("Error loading configuration: "));
        if (!object) co_return std::nullopt;
        auto configuration = fromJson(*object);
        if (!configuration) {
            logLine(QStringLiteral("Error loading configuration: ") + configuration.error().message);
            co_return std::nullopt;
        }
        logLine(QStringLiteral("Loaded configuration for %1 format").arg(storedName(configuration->format)));
        co_return *configuration;
    }

    const QString legacyKey = QLatin1String(kLegacyPreferenceKey);
    if (!preferences.contains(legacyKey)) {
        logLine(QStringLiteral("No saved configuration found"));
        co_return std::nullopt;
    }
    logLine(QStringLiteral("Found old gdt_configuration, migrating..."));
    const auto legacy = storedObject(preferences, legacyKey, QStringLiteral("Error migrating old config: "));
    if (!legacy) co_return std::nullopt;
    // The result is returned but not saved, so this conversion runs again at each load until a
    // save writes the current key.
    FileTransferConfiguration migrated;
    QString receiver;
    QString sender;
    {
        // Receiver and sender share the loop with the seven plain fields but land in local
        // variables, because the present shape keeps them inside formatSettings. The three arrays
        // hold nine entries each and must stay in the same order.
        QString* const texts[] = {&migrated.importFolder, &migrated.exportFolder, &migrated.archiveFolder,
                                  &migrated.filePrefix,   &migrated.exportPrefix, &migrated.importExtension,
                                  &migrated.exportExtension, &receiver, &sender};
        const char16_t* const keys[] = {u"importFolder", u"exportFolder", u"archiveFolder",
                                        u"filePrefix",   u"exportPrefix", u"importExtension",
                                        u"exportExtension", u"receiverGdtId", u"senderGdtId"};
        const QString fallbacks[] = {{}, {}, {}, "GDT", "NUVRA", ".gdt", ".gdt", "8315", "8316"};
        for (size_t i = 0; i < std::size(texts); ++i) {
            auto value = textField(*legacy, keys[i], fallbacks[i]);
            if (!value) {
                logLine(QStringLiteral("Error migrating old config: ") + value.error().message);
                co_return std::nullopt;
            }
            *texts[i] = *value;
        }
    }
    // Neither a format nor an encoding is read from the older settings, so both are fixed here.
    migrated.format = FileTransferFormat::gdt;
    migrated.encoding = QStringLiteral("utf-8");
    json::Object mappings;
    const std::pair<const char*, const char*> defaults[] = {{"history", "6330"},     {"findings", "6220"},
                                                            {"recommendation", "8402"}, {"icd", "6331"},
                                                            {"ebmleistung", "6332"}, {"privatleistung", "6333"}};
    // Yields entries such as "history": {"gdtField": "6330", "enabled": true}, with the six
    // sections switched on and in the order of the table.
    for (const auto& [section, field] : defaults)
        mappings.set(QString::fromLatin1(section), json::Object{{"gdtField", field}, {"enabled", true}});
    migrated.formatSettings =
        json::Object{{"receiverGdtId", receiver}, {"senderGdtId", sender}, {"fieldMappings", std::move(mappings)}};
    logLine(QStringLiteral("Migration completed, old data preserved"));
    co_return migrated;
}

QCoro::Task<std::expected<void, AppError>> FileTransferConfiguration::save(FileTransferConfiguration configuration)
{
    if (!Preferences::hasInstance())
        co_return std::unexpected(AppError::exception(QStringLiteral("No preferences store is open")));
    co_return co_await save(std::move(configuration), Preferences::instance());
}

// The configuration is a value, so the coroutine owns it across a suspension; the store is a
// reference and has to outlive the call. The text is built before the store is touched, so
// settings that cannot be written as JSON leave the stored value as it was.
QCoro::Task<std::expected<void, AppError>> FileTransferConfiguration::save(FileTransferConfiguration configuration,
                                                                        Preferences& preferences)
{
    const auto text = json::write(configuration.toJson());
    if (!text) co_return std::unexpected(AppError::exception(json::toString(text.error())));
    const auto stored = preferences.setString(QLatin1String(kPreferenceKey), QString::fromUtf8(*text));
    if (!stored) co_return std::unexpected(AppError::exception(stored.error().toString()));
    logLine(QStringLiteral("Saved configuration for %1 format").arg(storedName(configuration.format)));
    co_return std::expected<void, AppError>();
}

// Other formats give false whatever their settings hold. For tomedo, true is passed as the default
// for "nativeBilling", while a value that cannot be read as a flag counts as off.
bool isTomedoNativeBillingActive(const FileTransferConfiguration& configuration)
{
    if (configuration.format != FileTransferFormat::tomedo) return false;
    const auto flag = format_settings::flag(configuration.formatSettings, u"nativeBilling", true);
    return flag.value_or(false);
}

std::expected<GDTConfiguration, AppError> GDTConfiguration::fromJson(const json::Object& object)
{
    GDTConfiguration c;
    for (auto [field, key] : {std::pair{&c.importFolder, u"importFolder"}, std::pair{&c.exportFolder, u"exportFolder"},
                              std::pair{&c.archiveFolder, u"archiveFolder"}}) {
        const json::Value* value = format_settings::lookup(object, key);
        // A null folder fails the text test too and is refused like an absent one, whereas the
        // optional keys below take their defaults for null.
        if (value == nullptr || json::asString(*value) == nullptr)
            return std::unexpected(AppError::exception(QStringLiteral("GDTConfiguration: \"%1\" is required and must be a text").arg(key)));
        *field = *json::asString(*value);
    }
    const auto text = [&](QStringView key, const QString& fallback) -> std::expected<QString, AppError> {
        const json::Value* value = format_settings::lookup(object, key);
        if (value == nullptr || value->isNull()) return fallback;
        if (const QString* s = json::asString(*value)) return *s;
        return std::unexpected(AppError::exception(QStringLiteral("GDTConfiguration: \"%1\" must be a text").arg(key)));
    };
    for (auto [field, key] : {std::pair{&c.filePrefix, u"filePrefix"}, std::pair{&c.exportPrefix, u"exportPrefix"},
                              std::pair{&c.exportExtension, u"exportExtension"},
                              std::pair{&c.receiverGdtId, u"receiverGdtId"}, std::pair{&c.senderGdtId, u"senderGdtId"}}) {
        auto value = text(key, *field);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    // Read after the loop because its fallback is the export extension found there: with
    // "exportExtension" ".txt" and no "importExtension", both become ".txt".
    auto importExtension = text(u"importExtension", c.exportExtension);
    if (!importExtension) return std::unexpected(importExtension.error());
    c.importExtension = *importExtension;
    return c;
}

json::Object GDTConfiguration::toJson() const
{
    return json::Object{
        {"importFolder", importFolder},       {"exportFolder", exportFolder},     {"archiveFolder", archiveFolder},
        {"filePrefix", filePrefix},           {"exportPrefix", exportPrefix},     {"importExtension", importExtension},
        {"exportExtension", exportExtension}, {"receiverGdtId", receiverGdtId}, {"senderGdtId", senderGdtId},
    };
}

QString GDTConfiguration::toString() const
{
    return QStringLiteral("GDTConfiguration(import: %1, export: %2, archive: %3)").arg(importFolder, exportFolder, archiveFolder);
}

}  // namespace nuvra
