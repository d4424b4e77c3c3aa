/*
 * Finds where automation_config.json lives, brings a legacy copy there, and reads the set-up part
 * of it into a SetupData. Every path comes from computePath, whose answer cachedConfigFilePath
 * keeps for the life of the object. A load goes from the cache to file checks, the JSON parser and
 * SetupData::fromJson, and only a full success fills the cache again. SetupData::toJson is the way
 * back and carries along sections that could not be read. The group check must be registered
 * before the first load, because its verdict is stored in the data that gets cached.
 */
#include "platform/config_paths.h"

#include "platform/log.h"
#include "platform/owner_only_files.h"
#include "platform/remembered_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

namespace nuvra {
namespace {

// instance() and setInstance() both work on this one slot. As a function-local static it is built
// on first use, so it does not depend on the initialisation order of other globals.
std::unique_ptr<ConfigPaths>& pathsSlot()
{
    static std::unique_ptr<ConfigPaths> slot;
    return slot;
}

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString describe(const std::optional<QJsonObject>& value)
{
    return value ? compactJson(*value) : QStringLiteral("null");
}

}  // namespace

// An empty function here means no reader is registered, and fromJson then accepts any object as
// group settings.
static SetupData::SectionCheck& groupCheckSlot()
{
    static SetupData::SectionCheck check;
    return check;
}

// Passing an empty function removes the check. SetupData that was already built keeps the verdict
// of the check that was in force at the time.
void SetupData::setGroupExecutionConfigCheck(SectionCheck check)
{
    groupCheckSlot() = std::move(check);
}

// Takes the same route as the ordered overload, so both obey the same rules. A QJsonObject has
// already sorted its keys, however, so the stored order of action parameters is gone on this
// route.
SetupData SetupData::fromJson(const QJsonObject& json)
{
    return fromJson(json::Object::fromQt(json));
}

SetupData SetupData::fromJson(const json::Object& json)
{
    SetupData data;
    // A key that holds JSON null counts as missing, so null never raises a type error and never
    // lands in an "unreadable" field.
    const auto present = [&](const char* key) -> const json::Value* {
        const json::Value* value = json.find(QString::fromLatin1(key));
        return value && !value->isNull() ? value : nullptr;
    };
    if (const json::Value* value = present("emrWindow")) {
        if (!json::asObject(*value)) {
            throw std::invalid_argument("emrWindow is not a map");
        }
        data.emrWindow = json::asObject(*value)->toQt();
    }
    if (const json::Value* value = present("targets")) {
        if (!json::asObject(*value)) {
            throw std::invalid_argument("targets is not a map");
        }
        for (const auto& [id, target] : json::asObject(*value)->fields()) {
            if (!json::asObject(target)) {
                throw std::invalid_argument("target record is not a map");
            }
            data.targets[id] = json::asObject(target)->toQt();
        }
    }
    if (const json::Value* value = present("sequence")) {
        if (!json::asArray(*value)) {
            throw std::invalid_argument("sequence is not a list");
        }
        const json::Array& items = *json::asArray(*value);
        // The position in the message counts from 0: in [{}, 5] the second entry is reported as
        // "sequence item 1".
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!json::asObject(items[i])) {
                throw std::invalid_argument("sequence item " + std::to_string(i) + " is not a map");
            }
            data.sequence.push_back(*json::asObject(items[i]));
        }
    }
    if (const json::Value* value = present("groupExecutionConfig")) {
        const json::Object* object = json::asObject(*value);
        const QJsonObject group = object ? object->toQt() : QJsonObject();
        // The check runs only on a real object. With [1] stored, object is null, the check is
        // skipped and [1] itself goes to the unreadable field. At most one of the two fields is
        // ever filled, which toJson relies on.
        if (object && (!groupCheckSlot() || groupCheckSlot()(group))) {
            data.groupExecutionConfig = group;
        } else {
            data.unreadableGroupExecutionConfig = *value;
        }
    }
    if (const json::Value* value = present("patientNameConfig")) {
        if (const json::Object* object = json::asObject(*value)) {
            data.patientNameConfig = object->toQt();
        } else {
            data.unreadablePatientNameConfig = *value;
        }
    }
    if (const json::Value* value = present("windowTitlePatternSet")) {
        if (!json::asString(*value)) {
            throw std::invalid_argument("windowTitlePatternSet is not a text");
        }
        data.windowTitlePatternSet = *json::asString(*value);
    }
    return data;
}

// Targets and sequence are written even when empty, while the optional sections are left out when
// absent: reading {} and writing it gives an empty targets object and an empty sequence list.
// QJsonObject sorts keys, so code that needs the parameter order must read the sequence field, not
// this result.
QJsonObject SetupData::toJson() const
{
    QJsonObject json;
    if (emrWindow) {
        json.insert(QStringLiteral("emrWindow"), *emrWindow);
    }
    QJsonObject targetMap;
    for (const auto& [id, target] : targets) {
        targetMap.insert(id, target);
    }
    json.insert(QStringLiteral("targets"), targetMap);
    QJsonArray sequenceList;
    for (const json::Object& action : sequence) {
        sequenceList.append(action.toQt());
    }
    json.insert(QStringLiteral("sequence"), sequenceList);
    if (groupExecutionConfig) {
        // The readable section wins; the unreadable one goes back under the same key.
        json.insert(QStringLiteral("groupExecutionConfig"), *groupExecutionConfig);
    } else if (unreadableGroupExecutionConfig) {
        json.insert(QStringLiteral("groupExecutionConfig"), unreadableGroupExecutionConfig->toQt());
    }
    if (patientNameConfig) {
        json.insert(QStringLiteral("patientNameConfig"), *patientNameConfig);
    } else if (unreadablePatientNameConfig) {
        json.insert(QStringLiteral("patientNameConfig"), unreadablePatientNameConfig->toQt());
    }
    if (windowTitlePatternSet) {
        json.insert(QStringLiteral("windowTitlePatternSet"), *windowTitlePatternSet);
    }
    return json;
}

// Targets and sequence appear only as counts, and a section held in an unreadable field prints as
// null.
QString SetupData::toString() const
{
    return QStringLiteral("SetupData(emrWindow: %1, targets: %2, sequence: %3, groupExecutionConfig: %4, "
                          "patientNameConfig: %5, windowTitlePatternSet: %6)")
        .arg(describe(emrWindow))
        .arg(targets.size())
        .arg(sequence.size())
        .arg(describe(groupExecutionConfig), describe(patientNameConfig),
             windowTitlePatternSet.value_or(QStringLiteral("null")));
}

ConfigPaths::ConfigPaths(ConfigPathOptions options) : options_(std::move(options))
{
    // The function is stored, not its answer, so the current folder is looked up at each use and
    // not fixed at construction.
    if (!options_.workingDirectory) {
        options_.workingDirectory = [] { return QDir::currentPath(); };
    }
}

// Builds an instance with default options on first use. The reference stays valid only until the
// next setInstance call, which destroys the object behind it.
ConfigPaths& ConfigPaths::instance()
{
    if (!pathsSlot()) {
        pathsSlot() = std::make_unique<ConfigPaths>();
    }
    return *pathsSlot();
}

// A null pointer empties the slot, so the next instance() call starts again with a default object
// and no cached path or data.
void ConfigPaths::setInstance(std::unique_ptr<ConfigPaths> paths)
{
    pathsSlot() = std::move(paths);
}

QString ConfigPaths::computePath() const
{
    // HOME is required even when XDG_CONFIG_HOME is set and would be enough to build the path.
    if (options_.environment("HOME").isEmpty()) {
        throw ConfigPathError("HOME environment variable not found");
    }
    // The XDG layout of the maker's folder; XDG_CONFIG_HOME wins over ~/.config as QStandardPaths does.
    QString configHome = QString::fromLocal8Bit(options_.environment("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is ignored: with "conf" and HOME=/home/a the base is
    // /home/a/.config, with /srv/conf it is /srv/conf.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        configHome = QString::fromLocal8Bit(options_.environment("HOME")) + QStringLiteral("/.config");
    }
    return QDir::cleanPath(configHome + QStringLiteral("/Quorvel Labs/Quorvel/")
                           + QLatin1String(kAutomationConfigFileName));
}

// When computePath throws, nothing is stored and the next call tries again. After a success, later
// changes to the environment have no effect on this object.
QString ConfigPaths::cachedConfigFilePath()
{
    if (!cachedPath_) {
        cachedPath_ = computePath();
    }
    return *cachedPath_;
}

QString ConfigPaths::configDirectory()
{
    return QFileInfo(cachedConfigFilePath()).absolutePath();
}

QCoro::Task<void> ConfigPaths::ensureConfigPathsInitialized()
{
    // A call made while another is initialising returns at once and does not wait for the path.
    if (cachedPath_ || initializing_) {
        co_return;
    }
    initializing_ = true;
    try {
        const QString path = cachedConfigFilePath();
        initializing_ = false;
        log(QStringLiteral("Config path initialized: ") + path);
    } catch (...) {
        // Without this reset a failure would leave the flag set, and later calls would return
        // early without a path or an error.
        initializing_ = false;
        throw;
    }
}

QCoro::Task<QString> ConfigPaths::automationConfigFilePath()
{
    co_return cachedConfigFilePath();
}

// A folder that already exists is left as it is, including its permissions.
QCoro::Task<void> ConfigPaths::ensureConfigDirectory()
{
    const QString folder = configDirectory();
    if (!QFileInfo::exists(folder)) {
        if (!makeOwnerOnlyFolder(folder)) {
            throw ConfigPathError("Could not create config directory: " + folder.toStdString());
        }
        log(QStringLiteral("Created config directory: ") + folder);
    }
    co_return;
}

QString ConfigPaths::legacyConfigFilePath() const
{
    return QDir(options_.workingDirectory()).filePath(QLatin1String(kAutomationConfigFileName));
}

// False stands for three cases: no legacy file, a file already at the new place, or a failed copy.
// Errors inside the try block are logged, not thrown, so only the log tells them apart.
QCoro::Task<bool> ConfigPaths::migrateLegacyAutomationConfig()
{
    const QString legacy = legacyConfigFilePath();
    if (!QFileInfo(legacy).isFile()) {
        log(QStringLiteral("No legacy config file to migrate"));
        co_return false;
    }
    try {
        // The folder must come first, since QFile::copy does not create missing folders.
        co_await ensureConfigDirectory();
        const QString path = cachedConfigFilePath();
        // A file at the new place always wins, so running the migration again never overwrites
        // newer settings.
        if (QFileInfo::exists(path)) {
            log(QStringLiteral("AppData config already exists, skipping migration"));
            co_return false;
        }
        QFile source(legacy);
        if (!source.copy(path)) {
            throw ConfigPathError(source.errorString().toStdString());
        }
        // A copy takes over the source's permissions, which may let others read it, so they are
        // narrowed to owner read and write.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        log(QStringLiteral("Config copied from ") + QLatin1String(kAutomationConfigFileName) + QStringLiteral(" to ")
            + path);
        log(QStringLiteral("Legacy config file preserved at ") + QLatin1String(kAutomationConfigFileName));
        co_return true;
    } catch (const std::exception& error) {
        log(QStringLiteral("Error during config migration: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
}

// The caller gets an empty optional both for a missing and for an unusable file; only the second
// is logged.
QCoro::Task<std::optional<SetupData>> ConfigPaths::loadSetupData()
{
    SetupLoadResult result = co_await loadSetupDataResult();
    if (result.status == SetupLoadResult::Status::unreadable) {
        log(QStringLiteral("ConfigPaths: automation_config.json cannot be used: ") + result.reason);
    }
    co_return std::move(result.data);
}

void ConfigPaths::invalidateSetupCache()
{
    setupCache_.reset();
    setupCachedAt_ = QDateTime();
}

// While the cached data is fresh the file is not looked at. Failures are never cached, so after
// one the next call reads the disk again.
QCoro::Task<SetupLoadResult> ConfigPaths::loadSetupDataResult()
{
    using Status = SetupLoadResult::Status;
    // One reading of the clock serves both the age test and the new time stamp, so the age counts
    // from the start of the read.
    const QDateTime now = options_.now();
    if (setupCache_ && setupCachedAt_.isValid()) {
        const qint64 age = setupCachedAt_.secsTo(now);
        // With the default 300 seconds, an age of 299 is a hit and 300 reads the file again. A
        // negative age means the clock was set back; without that test the entry could outlive its
        // lifetime.
        if (age >= 0 && age < options_.setupCacheLifetime.count()) {
            log(QStringLiteral("[CACHE HIT] Returning cached SetupData (age: %1s)").arg(age));
            co_return SetupLoadResult{Status::loaded, setupCache_, {}};
        }
    }
    try {
        const QString path = cachedConfigFilePath();
        QFile file(path);
        if (!file.exists()) {
            co_return SetupLoadResult{};
        }
        // exists() is also true for a folder, which gets its own reason here.
        if (QFileInfo(path).isDir()) {
            co_return SetupLoadResult{Status::unreadable, std::nullopt, QStringLiteral("the path is a folder")};
        }
        const QString tooLarge = QStringLiteral("the file is larger than %1 MB")
                                     .arg(options_.maxSetupFileBytes / (1024 * 1024));
        if (file.size() > options_.maxSetupFileBytes) {
            co_return SetupLoadResult{Status::unreadable, std::nullopt, tooLarge};
        }
        if (!file.open(QIODevice::ReadOnly)) {
            co_return SetupLoadResult{Status::unreadable, std::nullopt, file.errorString()};
        }
        const QByteArray bytes = readAtMostOneBeyond(file, options_.maxSetupFileBytes);
        // The size was asked before the read and the file may have grown since, so the bytes
        // actually read are measured again.
        if (bytes.size() > options_.maxSetupFileBytes) {
            co_return SetupLoadResult{Status::unreadable, std::nullopt, tooLarge};
        }
        // The order-keeping reader: actions keep their parameters in stored order.
        const auto document = json::parseRememberedShared(bytes);
        if (!document) {
            co_return SetupLoadResult{Status::unreadable, std::nullopt, document.error().toString()};
        }
        // This points into the parsed document, so document has to stay alive until fromJson has
        // copied what it needs.
        const json::Object* object = json::asObject(**document);
        if (!object) {
            co_return SetupLoadResult{Status::unreadable, std::nullopt, QStringLiteral("not a JSON object")};
        }
        SetupData data = SetupData::fromJson(*object);
        // Reached only when fromJson did not throw, so a half-read set-up never enters the cache.
        setupCache_ = data;
        setupCachedAt_ = now;
        log(QStringLiteral("[CACHE UPDATE] SetupData cached at ") + now.toString(Qt::ISODateWithMs));
        co_return SetupLoadResult{Status::loaded, std::move(data), {}};
    } catch (const std::exception& error) {
        // Also catches a missing HOME and the type errors of fromJson; their texts become the
        // reason.
        co_return SetupLoadResult{Status::unreadable, std::nullopt, QString::fromUtf8(error.what())};
    }
}

}  // namespace nuvra
