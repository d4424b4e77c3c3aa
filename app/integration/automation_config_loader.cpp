#include "integration/automation_config_loader.h"

#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/remembered_json.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace nuvra {

namespace {

std::unique_ptr<AutomationConfigLoader>& loaderSlot()
{
    static std::unique_ptr<AutomationConfigLoader> slot;
    return slot;
}

QString typeError(const QString& key, const char* expected)
{
    return QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected));
}

const json::Value* present(const json::Object& object, const char* key)
{
    const json::Value* value = object.find(QLatin1String(key));
    return value && !value->isNull() ? value : nullptr;
}

std::expected<void, QString> readText(const json::Object& object, const char* key, QString* target)
{
    const json::Value* value = present(object, key);
    if (!value)
        return {};
    const QString* text = json::asString(*value);
    if (!text)
        return std::unexpected(typeError(QLatin1String(key), "a text"));
    if (target)
        *target = *text;
    return {};
}

template <typename Int>
std::expected<void, QString> readInteger(const json::Object& object, const char* key, Int* target)
{
    const json::Value* value = present(object, key);
    if (!value)
        return {};
    const qint64* number = std::get_if<qint64>(&value->storage());
    if (!number || *number < std::numeric_limits<Int>::min() || *number > std::numeric_limits<Int>::max())
        return std::unexpected(typeError(QLatin1String(key), "an integer"));
    if (target)
        *target = static_cast<Int>(*number);
    return {};
}

std::expected<std::vector<TreePathLevel>, QString> readTreePath(const json::Value& value)
{
    const json::Array* steps = json::asArray(value);
    if (!steps)
        return std::unexpected(QStringLiteral("treePath is not a list"));
    std::vector<TreePathLevel> path;
    for (const json::Value& item : *steps) {
        if (static_cast<int>(path.size()) == AutomationTargetData::kMaxTreeDepth)
            break;
        const json::Object* step = json::asObject(item);
        if (!step)
            return std::unexpected(QStringLiteral("a tree path step is not a map"));
        TreePathLevel level;
        if (auto read = readInteger(*step, "controlType", &level.controlType); !read)
            return std::unexpected(read.error());
        if (auto read = readText(*step, "className", &level.className); !read)
            return std::unexpected(read.error());
        if (auto read = readInteger(*step, "index", &level.index); !read)
            return std::unexpected(read.error());
        level.className.truncate(AutomationTargetData::kMaxClassNameLength);
        path.push_back(std::move(level));
    }
    return path;
}

}  // namespace

std::expected<EmrWindowConfig, QString> EmrWindowConfig::fromJson(const json::Object& object)
{
    EmrWindowConfig config;
    for (const auto& [key, target] : std::initializer_list<std::pair<const char*, QString*>>{
             {"id", &config.id},
             {"friendlyName", &config.friendlyName},
             {"searchCriteria", &config.searchCriteria},
             {"windowTitle", &config.windowTitle},
             {"status", &config.status},
             {"processName", nullptr},
             {"recordedAt", nullptr}}) {
        if (auto read = readText(object, key, target); !read)
            return std::unexpected(read.error());
    }
    if (auto read = readInteger<qint64>(object, "hwnd", nullptr); !read)
        return std::unexpected(read.error());
    return config;
}

QString EmrWindowConfig::toString() const
{
    // The title names the open patient: only its length is shown.
    return QStringLiteral("EmrWindowConfig(id: %1, friendlyName: %2, searchCriteria: %3, windowTitle: %4 chars, "
                          "status: %5)")
        .arg(id, friendlyName, searchCriteria)
        .arg(windowTitle.size())
        .arg(status);
}

std::expected<AutomationTargetData, QString> AutomationTargetData::fromJson(const QString& id,
                                                                             const json::Object& object)
{
    AutomationTargetData target;
    target.id = id;
    target.friendlyName = id;
    for (const auto& [key, field] : std::initializer_list<std::pair<const char*, QString*>>{
             {"friendlyName", &target.friendlyName},
             {"type", &target.type},
             {"recordedAt", &target.recordedAt},
             {"status", &target.status}}) {
        if (auto read = readText(object, key, field); !read)
            return std::unexpected(read.error());
    }
    const json::Value* nativeValue = present(object, "nativeTarget");
    if (!nativeValue)
        return target;
    const json::Object* native = json::asObject(*nativeValue);
    if (!native)
        return std::unexpected(typeError(QStringLiteral("nativeTarget"), "a map"));
    if (auto read = readText(*native, "automationId", &target.automationId); !read)
        return std::unexpected(read.error());
    if (auto read = readInteger(*native, "hwnd", &target.hwnd); !read)
        return std::unexpected(read.error());
    for (const auto& [key, field] : std::initializer_list<std::pair<const char*, int*>>{
             {"x", &target.x}, {"y", &target.y}, {"identificationMethod", &target.identificationMethod}}) {
        if (auto read = readInteger(*native, key, field); !read)
            return std::unexpected(read.error());
    }
    if (const json::Value* path = present(*native, "treePath")) {
        auto steps = readTreePath(*path);
        if (steps) {
            target.treePath = std::move(*steps);
        } else {
            log(QStringLiteral("AutomationTargetData: Error parsing tree path: ") + steps.error());
        }
    }
    return target;
}

json::Object AutomationTargetData::toJson() const
{
    json::Object native{{QStringLiteral("automationId"), automationId},
                        {QStringLiteral("hwnd"), hwnd},
                        {QStringLiteral("x"), x},
                        {QStringLiteral("y"), y},
                        {QStringLiteral("identificationMethod"), identificationMethod}};
    if (treePath && !treePath->empty()) {
        json::Array steps;
        for (const TreePathLevel& level : *treePath) {
            steps.push_back(json::Object{{QStringLiteral("controlType"), level.controlType},
                                         {QStringLiteral("className"), level.className},
                                         {QStringLiteral("index"), level.index}});
        }
        native.set(QStringLiteral("treePath"), std::move(steps));
    }
    return json::Object{{QStringLiteral("friendlyName"), friendlyName},
                        {QStringLiteral("type"), type},
                        {QStringLiteral("recordedAt"), recordedAt},
                        {QStringLiteral("status"), status},
                        {QStringLiteral("nativeTarget"), std::move(native)}};
}

QString AutomationTargetData::toString() const
{
    return QStringLiteral("AutomationTargetData(id: %1, friendlyName: %2, type: %3, identificationMethod: %4, "
                          "status: %5, treePath: %6)")
        .arg(id, friendlyName, type)
        .arg(identificationMethod)
        .arg(status)
        .arg(treePath ? QString::number(treePath->size()) : QStringLiteral("null"));
}

TargetInfo targetInfoFromTarget(const AutomationTargetData& target)
{
    return TargetInfo::make(target.automationId, target.hwnd, target.x, target.y, target.identificationMethod,
                            target.treePath.value_or(std::vector<TreePathLevel>{}));
}

std::expected<std::shared_ptr<const json::Value>, ConfigFileError> readSharedAutomationConfigFile(const QString& path,
                                                                                                 qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::unexpected(ConfigFileError{true, QStringLiteral("not found")});
    if (info.isDir())
        return std::unexpected(ConfigFileError{false, QStringLiteral("the path is a folder")});
    if (info.size() > maxBytes) {
        return std::unexpected(ConfigFileError{
            false, QStringLiteral("the file is larger than %1 MB").arg(maxBytes / (1024 * 1024))});
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ConfigFileError{false, file.errorString()});
    // Read at most one byte beyond the limit: the file may have grown since it was measured.
    const QByteArray bytes = readAtMostOneBeyond(file, maxBytes);
    if (bytes.size() > maxBytes) {
        return std::unexpected(ConfigFileError{
            false, QStringLiteral("the file is larger than %1 MB").arg(maxBytes / (1024 * 1024))});
    }
    if (bytes.trimmed().isEmpty())
        return std::unexpected(ConfigFileError{false, QStringLiteral("the file is empty")});
    auto document = json::parseRememberedShared(bytes);
    if (!document)
        return std::unexpected(ConfigFileError{false, document.error().toString()});
    if (!json::asObject(**document))
        return std::unexpected(ConfigFileError{false, QStringLiteral("the document is not a JSON object")});
    return std::move(*document);
}

std::expected<json::Object, ConfigFileError> readAutomationConfigFile(const QString& path, qint64 maxBytes)
{
    auto document = readSharedAutomationConfigFile(path, maxBytes);
    if (!document)
        return std::unexpected(document.error());
    return *json::asObject(**document);
}

AutomationConfigLoader::AutomationConfigLoader(AutomationConfigLoaderOptions options) : options_(std::move(options))
{
}

AutomationConfigLoader& AutomationConfigLoader::instance()
{
    if (!loaderSlot()) {
        loaderSlot() = std::make_unique<AutomationConfigLoader>();
        // Not awaited: every read asks the paths itself, so nothing depends on it finishing first.
        [](AutomationConfigLoader* loader) -> QCoro::Task<void> { co_await loader->initialize(); }(
            loaderSlot().get());
    }
    return *loaderSlot();
}

void AutomationConfigLoader::setInstance(std::unique_ptr<AutomationConfigLoader> loader)
{
    loaderSlot() = std::move(loader);
}

bool AutomationConfigLoader::hasInstance()
{
    return loaderSlot() != nullptr;
}

ConfigPaths& AutomationConfigLoader::paths() const
{
    return options_.paths ? *options_.paths : ConfigPaths::instance();
}

QCoro::Task<void> AutomationConfigLoader::initialize()
{
    try {
        co_await paths().ensureConfigPathsInitialized();
        co_await paths().migrateLegacyAutomationConfig();
    } catch (const std::exception& error) {
        log(QStringLiteral("AutomationConfigLoader: Config init failed: ") + QString::fromUtf8(error.what()));
    }
}

bool AutomationConfigLoader::cacheServed() const
{
    if (!loadedAt_)
        return false;
    const qint64 age = loadedAt_->secsTo(options_.now());
    return age >= 0 && age < options_.cacheLifetime.count();
}

QCoro::Task<std::shared_ptr<const json::Value>> AutomationConfigLoader::loadSharedConfig()
{
    QString path;
    try {
        path = co_await paths().automationConfigFilePath();
    } catch (const std::exception& error) {
        log(QStringLiteral("AutomationConfigLoader: Error loading config: ") + QString::fromUtf8(error.what()));
        co_return std::shared_ptr<const json::Value>();
    }
    auto read = readSharedAutomationConfigFile(path, options_.maxFileBytes);
    if (!read) {
        if (read.error().notFound) {
            log(QStringLiteral("AutomationConfigLoader: Config file not found: ")
                + QLatin1String(kAutomationConfigFileName));
        } else {
            log(QStringLiteral("AutomationConfigLoader: Error loading config: ") + read.error().message);
        }
        co_return std::shared_ptr<const json::Value>();
    }
    log(QStringLiteral("AutomationConfigLoader: Successfully loaded config"));
    co_return std::move(*read);
}

QCoro::Task<std::optional<json::Object>> AutomationConfigLoader::loadConfig()
{
    const std::shared_ptr<const json::Value> config = co_await loadSharedConfig();
    if (!config)
        co_return std::nullopt;
    co_return *json::asObject(*config);
}

QCoro::Task<std::expected<AutomationTargets, QString>> AutomationConfigLoader::loadTargets()
{
    if (targetsCache_ && cacheServed()) {
        log(QStringLiteral("AutomationConfigLoader: Returning cached targets"));
        // A copy: QCoro's co_return moves from whatever it is given, which would empty the cache.
        AutomationTargets cached = *targetsCache_;
        co_return cached;
    }
    const std::shared_ptr<const json::Value> document = co_await loadSharedConfig();
    const json::Object* config = document ? json::asObject(*document) : nullptr;
    if (!config) {
        targetsCache_ = AutomationTargets{};
        co_return AutomationTargets{};
    }
    AutomationTargets targets;
    if (const json::Value* value = present(*config, "targets")) {
        const json::Object* entries = json::asObject(*value);
        if (!entries)
            co_return std::unexpected(QStringLiteral("\"targets\" is not a map"));
        for (const auto& [id, entry] : entries->fields()) {
            const json::Object* object = json::asObject(entry);
            auto target = object ? AutomationTargetData::fromJson(id, *object)
                                 : std::expected<AutomationTargetData, QString>(
                                       std::unexpected(QStringLiteral("the target is not a map")));
            if (!target) {
                log(QStringLiteral("AutomationConfigLoader: Error parsing target ") + id + QStringLiteral(": ")
                    + target.error());
                continue;
            }
            log(QStringLiteral("AutomationConfigLoader: Loaded target: ") + id + QStringLiteral(" (")
                + target->friendlyName + QLatin1Char(')'));
            // A repeated id: the later entry wins, in the first one's place.
            auto existing = std::find_if(targets.begin(), targets.end(),
                                         [&](const AutomationTargetData& t) { return t.id == id; });
            if (existing != targets.end())
                *existing = std::move(*target);
            else
                targets.push_back(std::move(*target));
        }
    }
    targetsCache_ = targets;
    loadedAt_ = options_.now();
    log(QStringLiteral("AutomationConfigLoader: Loaded %1 targets from config").arg(targets.size()));
    co_return targets;
}

QCoro::Task<std::optional<AutomationTargetData>> AutomationConfigLoader::getValidTarget(QString id)
{
    std::expected<AutomationTargets, QString> targets = co_await loadTargets();
    if (!targets) {
        log(QStringLiteral("AutomationConfigLoader: Error loading targets: ") + targets.error());
        co_return std::nullopt;
    }
    const auto found =
        std::find_if(targets->begin(), targets->end(), [&](const AutomationTargetData& t) { return t.id == id; });
    if (found == targets->end()) {
        log(QStringLiteral("AutomationConfigLoader: Target not found: ") + id);
        co_return std::nullopt;
    }
    if (!found->isValid()) {
        log(QStringLiteral("AutomationConfigLoader: Target is not valid: ") + id + QStringLiteral(" (status: ")
            + found->status + QLatin1Char(')'));
        co_return std::nullopt;
    }
    co_return *found;
}

QCoro::Task<std::expected<std::optional<EmrWindowConfig>, QString>> AutomationConfigLoader::loadEmrWindow()
{
    using Result = std::expected<std::optional<EmrWindowConfig>, QString>;
    if (emrWindowCache_ && cacheServed()) {
        log(QStringLiteral("AutomationConfigLoader: Returning cached EMR window"));
        co_return Result(*emrWindowCache_);
    }
    const std::shared_ptr<const json::Value> document = co_await loadSharedConfig();
    const json::Object* config = document ? json::asObject(*document) : nullptr;
    if (!config) {
        emrWindowCache_.reset();
        co_return Result(std::nullopt);
    }
    const json::Value* value = present(*config, "emrWindow");
    if (!value) {
        log(QStringLiteral("AutomationConfigLoader: No EMR window config found"));
        emrWindowCache_.reset();
        co_return Result(std::nullopt);
    }
    const json::Object* object = json::asObject(*value);
    if (!object) {
        emrWindowCache_.reset();
        co_return std::unexpected(QStringLiteral("\"emrWindow\" is not a map"));
    }
    auto window = EmrWindowConfig::fromJson(*object);
    if (!window) {
        log(QStringLiteral("AutomationConfigLoader: Error parsing EMR window config: ") + window.error());
        emrWindowCache_.reset();
        co_return Result(std::nullopt);
    }
    emrWindowCache_ = *window;
    loadedAt_ = options_.now();
    log(QStringLiteral("AutomationConfigLoader: Loaded EMR window: ") + window->friendlyName);
    co_return Result(std::move(*window));
}

void AutomationConfigLoader::clearCache()
{
    targetsCache_.reset();
    emrWindowCache_.reset();
    loadedAt_.reset();
    log(QStringLiteral("AutomationConfigLoader: Cache cleared"));
}

QString AutomationConfigLoader::migrateWindowTitlePatternSet(Preferences& preferences)
{
    const QString key = QLatin1String(kWindowTitlePatternSetKey);
    const std::optional<QString> stored = preferences.getString(key);
    if (!stored)
        return QStringLiteral("C");
    const QString flagKey = QLatin1String(kWindowTitlePatternSetMigratedKey);
    if (preferences.getBool(flagKey).value_or(false))
        return *stored;
    if (auto written = preferences.setBool(flagKey, true); !written) {
        // Without the flag the migration would run again and undo a later choice: leave it for now.
        log(QStringLiteral("AutomationConfigLoader: Error storing the pattern set migration: ")
            + written.error().toString());
        return *stored;
    }
    if (*stored == QLatin1String("A") || *stored == QLatin1String("B")) {
        log(QStringLiteral("AutomationConfigLoader: migrating window title pattern set ") + *stored
            + QStringLiteral(" -> C (universal, extracts DOB where available)"));
        if (auto written = preferences.setString(key, QStringLiteral("C")); !written) {
            log(QStringLiteral("AutomationConfigLoader: Error storing the pattern set: ") + written.error().toString());
        }
        return QStringLiteral("C");
    }
    return *stored;
}

}  // namespace nuvra
