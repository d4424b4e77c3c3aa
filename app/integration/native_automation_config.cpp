/*
 * Turns a set-up into its JSON document and replaces the configuration file with it. A save runs
 * in a fixed order: ensure the folder, serialise in memory, set aside an existing file that must
 * not be lost, write the new one, then drop the caches and trigger the backup. Serialising comes
 * before any change to the file, so a document that cannot be written as JSON costs nothing. The
 * caches go only after the commit, because a reader in between could fill them again from the old
 * content.
 */
#include "integration/native_automation_config.h"

#include "integration/automation_config_loader.h"
#include "integration/config_backup_trigger.h"
#include "integration/patient_validator.h"
#include "platform/log.h"
#include "platform/remembered_json.h"
#include "ui/app_translator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace nuvra {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The newest document layout this version writes and understands.
constexpr int kSupportedMajorVersion = 2;

// True only for a non-empty object or array; a missing key, an empty container or a plain value
// counts as no entries.
bool hasEntries(const QJsonObject& group, const char* key)
{
    const QJsonValue value = group.value(QLatin1String(key));
    return (value.isObject() && !value.toObject().isEmpty()) || (value.isArray() && !value.toArray().isEmpty());
}

// Why an existing file must be kept rather than replaced, or none when replacing it loses nothing.
std::optional<QString> reasonToKeep(const QString& path, qint64 maxBytes)
{
    auto read = readSharedAutomationConfigFile(path, maxBytes);
    // A missing file is nothing to keep, while any other read failure makes its message the reason
    // for setting the file aside.
    if (!read)
        return read.error().notFound ? std::nullopt : std::optional<QString>(read.error().message);
    const json::Value* version = json::asObject(**read)->find(QStringLiteral("version"));
    if (!version)
        return std::nullopt;
    std::optional<qint64> major;
    if (const QString* text = json::asString(*version)) {
        bool ok = false;
        // Only the part before the first dot counts: "3.1" gives 3 and is kept, "2.9" gives 2 and
        // may be replaced. A text such as "abc" yields no major version and does not protect the
        // file.
        const qint64 parsed = text->section(QLatin1Char('.'), 0, 0).trimmed().toLongLong(&ok);
        if (ok)
            major = parsed;
    } else if (const qint64* number = std::get_if<qint64>(&version->storage())) {
        major = *number;
    } else if (const double* number = std::get_if<double>(&version->storage())) {
        major = static_cast<qint64>(*number);
    }
    if (major && *major > kSupportedMajorVersion)
        return QStringLiteral("written by a newer version (%1)").arg(json::textOf(*version));
    return std::nullopt;
}

std::expected<void, QString> writeOwnerOnly(const QString& path, const QByteArray& bytes)
{
    // QSaveFile collects the bytes in a temporary file and puts it in place of the target on
    // commit, so until then the old file stays whole.
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile reports a short write as success and commits the truncated file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return std::unexpected(file.errorString());
    // Before any byte: the title of the recorded window names a patient.
    if (!file.setPermissions(kOwnerOnlyFile)) {
        file.cancelWriting();
        return std::unexpected(QStringLiteral("could not restrict permissions: ") + file.errorString());
    }
    // An unbuffered write may take fewer bytes than offered, so the loop goes on from where the
    // last one stopped: of 100 bytes with 60 taken, the next call offers the remaining 40.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as a failure too, since a write that makes no progress would keep the loop
        // running forever.
        if (written <= 0) {
            // Fetched before cancelWriting so that the text describes the failed write.
            const QString why = file.errorString();
            file.cancelWriting();
            return std::unexpected(why);
        }
        done += written;
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

}  // namespace

namespace {

// Builds the document for both toJson overloads. The sequence comes in separately, so one overload
// can copy it and the other move it, and data.sequence is not looked at here. The order of the
// append calls is the order of the keys in the file.
json::Object documentOf(const SetupData& data, const QDateTime& now, json::Array sequence)
{
    json::Object document;
    document.append(QStringLiteral("version"), QStringLiteral("2.0"));
    document.append(QStringLiteral("lastModified"),
                    now.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    // A set-up without a window still writes the key, with null, whereas the optional sections
    // further down are left out altogether.
    document.append(QStringLiteral("emrWindow"),
                    data.emrWindow ? json::Value(json::Object::fromQt(*data.emrWindow)) : json::Value(nullptr));
    json::Object targets;
    for (const auto& [id, target] : data.targets)
        targets.append(id, json::Object::fromQt(target));
    document.append(QStringLiteral("targets"), std::move(targets));
    document.append(QStringLiteral("sequence"), std::move(sequence));
    // The section is written when either part has entries, and then with both parts. If it was
    // read but both are empty, the key is left out.
    if (data.groupExecutionConfig && (hasEntries(*data.groupExecutionConfig, "groupConfigs")
                                      || hasEntries(*data.groupExecutionConfig, "groupSkipConditions"))) {
        const QJsonObject& group = *data.groupExecutionConfig;
        document.append(QStringLiteral("groupExecutionConfig"),
                        json::Object{{QStringLiteral("groupConfigs"),
                                      json::Value::fromQt(group.value(QStringLiteral("groupConfigs")))},
                                     {QStringLiteral("groupSkipConditions"),
                                      json::Value::fromQt(group.value(QStringLiteral("groupSkipConditions")))}});
    } else if (!data.groupExecutionConfig && data.unreadableGroupExecutionConfig) {
        // A section that could not be interpreted is written back as it was found, so saving other
        // settings does not lose it. A readable one takes precedence.
        document.append(QStringLiteral("groupExecutionConfig"), *data.unreadableGroupExecutionConfig);
    }
    if (data.patientNameConfig)
        document.append(QStringLiteral("patientNameConfig"), json::Object::fromQt(*data.patientNameConfig));
    else if (data.unreadablePatientNameConfig)
        document.append(QStringLiteral("patientNameConfig"), *data.unreadablePatientNameConfig);
    if (data.windowTitlePatternSet)
        document.append(QStringLiteral("windowTitlePatternSet"), *data.windowTitlePatternSet);
    return document;
}

}  // namespace

json::Object AutomationConfigDocument::toJson(const SetupData& data, const QDateTime& now)
{
    return documentOf(data, now, json::Array(data.sequence.begin(), data.sequence.end()));
}

json::Object AutomationConfigDocument::toJson(SetupData&& data, const QDateTime& now)
{
    json::Array sequence;
    // Moves each action into the new array, which spares a deep copy of a long sequence.
    sequence.reserve(data.sequence.size());
    for (json::Object& action : data.sequence)
        sequence.emplace_back(std::move(action));
    // Drops the moved-from actions; the other fields are still intact, and documentOf reads them
    // next.
    data.sequence.clear();
    return documentOf(data, now, std::move(sequence));
}

QCoro::Task<std::expected<NativeConfigSaved, QString>> saveNativeAutomationConfig(SetupData data,
                                                                                  NativeConfigSaveOptions options)
{
    // Passed-in objects are used by reference across the awaits below, so they must outlive this
    // coroutine.
    ConfigPaths& paths = options.paths ? *options.paths : ConfigPaths::instance();
    AutomationConfigLoader& loader = options.loader ? *options.loader : AutomationConfigLoader::instance();
    NativeConfigSaved saved;
    QString path;
    // Exceptions from preparing the folder or finding the path become an error value, like the
    // other failures reported here.
    try {
        co_await paths.ensureConfigDirectory();
        path = co_await paths.automationConfigFilePath();
    } catch (const std::exception& error) {
        co_return std::unexpected(QString::fromUtf8(error.what()));
    }
    json::Value document = AutomationConfigDocument::toJson(std::move(data), options.now());
    const auto bytes = json::write(document);
    if (!bytes)
        co_return std::unexpected(json::toString(bytes.error()));

    // Checked before the file is examined, so that a folder at this path is reported and never
    // renamed aside.
    if (QFileInfo(path).isDir())
        co_return std::unexpected(QStringLiteral("a folder stands where the configuration file belongs: ") + path);
    if (const std::optional<QString> reason = reasonToKeep(path, loader.options().maxFileBytes)) {
        const QFileInfo info(path);
        // Stays in the same folder: automation_config.json becomes automation_config.unreadable-,
        // then the time down to milliseconds, then .json. QFile::rename refuses an existing
        // target, so the fine time stamp also keeps earlier copies from blocking this one.
        const QString aside = info.dir().filePath(
            info.completeBaseName() + QStringLiteral(".unreadable-")
            + options.now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QStringLiteral(".json"));
        // If the old file cannot be moved away, the save stops here, because going on would
        // overwrite the content that was to be kept.
        if (!QFile::rename(path, aside)) {
            log(QStringLiteral("[DATA_SERVICE] Could not keep the unreadable config file (") + *reason
                + QStringLiteral("): nothing written"));
            co_return std::unexpected(QStringLiteral("the existing configuration file cannot be read (") + *reason
                                      + QStringLiteral(") and could not be set aside"));
        }
        log(QStringLiteral("[DATA_SERVICE] Unreadable config file kept as ") + aside + QStringLiteral(" (")
            + *reason + QLatin1Char(')'));
        saved.setAsidePath = aside;
    }
    if (auto written = writeOwnerOnly(path, *bytes); !written)
        co_return std::unexpected(written.error());
    // The readers below and the next save read these bytes back at once.
    json::rememberWritten(*bytes, std::move(document));
    log(QStringLiteral("[DATA_SERVICE] Local config file saved successfully"));

    paths.invalidateSetupCache();
    log(QStringLiteral("[CACHE CLEAR] Cache invalidated after save"));
    loader.clearCache();
    log(QStringLiteral("[DATA_SERVICE] AutomationConfigLoader cache cleared after saving configuration"));
    // The validator fetches its search criterion through the process-wide loader, so this has to
    // follow clearCache; the other way round it could pick up the previous window again.
    co_await reloadPatientValidatorWindowCache();
    log(QStringLiteral("[DATA_SERVICE] PatientValidator window cache reloaded after saving configuration"));
    triggerConfigBackup(QStringLiteral("native"));
    co_return saved;
}

QString nativeConfigSaveFailedText(const AppTranslator& translator, const QString& error)
{
    return translator.translateWith("automationConfig.saveFailed", {{u"error", error}});
}

QString nativeConfigSetAsideText(const AppTranslator& translator, const QString& path)
{
    return translator.translateWith("automationConfig.setAside", {{u"path", path}});
}

}  // namespace nuvra
