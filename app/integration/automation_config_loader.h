#pragma once

#include "platform/ordered_json.h"
#include "platform/ui_automation/target_info.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvra {

class ConfigPaths;
class Preferences;

// The recorded PVS window ("emrWindow" of automation_config.json).
struct EmrWindowConfig {
    QString id = QStringLiteral("emr_window");
    QString friendlyName = QStringLiteral("EMR Application");
    QString searchCriteria;
    QString windowTitle;
    QString status = QStringLiteral("unknown");

    // "processName" and "recordedAt" must be texts and "hwnd" an integer when present.
    static std::expected<EmrWindowConfig, QString> fromJson(const json::Object& object);
    bool isValid() const { return status == QLatin1String("valid") && !searchCriteria.isEmpty(); }
    QString toString() const;
    bool operator==(const EmrWindowConfig&) const = default;
};

// One recorded UI target under "targets".
struct AutomationTargetData {
    static constexpr int kMaxTreeDepth = TargetInfo::kMaxDepth;
    static constexpr int kMaxClassNameLength = TargetInfo::kClassNameUnits - 1;

    QString id;
    QString friendlyName;
    QString type = QStringLiteral("unknown");
    QString automationId;
    qint64 hwnd = 0;
    int x = 0;
    int y = 0;
    int identificationMethod = 0;
    QString recordedAt;
    QString status = QStringLiteral("unknown");
    std::optional<std::vector<TreePathLevel>> treePath;

    // A tree path that cannot be read is logged and left out; a wrongly typed member fails.
    static std::expected<AutomationTargetData, QString> fromJson(const QString& id, const json::Object& object);
    json::Object toJson() const;
    bool isValid() const { return status == QLatin1String("valid"); }
    QString toString() const;
    bool operator==(const AutomationTargetData&) const = default;
};

// The file at `path` as a JSON object. Errors: missing file ("not found"), a directory, larger than
// `maxBytes`, not UTF-8 JSON, not an object.
struct ConfigFileError {
    bool notFound = false;
    QString message;
};
std::expected<json::Object, ConfigFileError> readAutomationConfigFile(const QString& path, qint64 maxBytes);
// The same without a copy (the document is an object).
std::expected<std::shared_ptr<const json::Value>, ConfigFileError> readSharedAutomationConfigFile(const QString& path,
                                                                                                 qint64 maxBytes);

// The record the backend finds the target by: the id cut to 255 units, the path to 20 steps.
TargetInfo targetInfoFromTarget(const AutomationTargetData& target);

// In the file's order.
using AutomationTargets = std::vector<AutomationTargetData>;

struct AutomationConfigLoaderOptions {
    // Null: the process-wide paths.
    ConfigPaths* paths = nullptr;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::chrono::seconds cacheLifetime{300};
    // A larger file is refused: reading it whole would take many times its size in memory.
    qint64 maxFileBytes = 5 * 1024 * 1024;
};

// The process-wide reader of automation_config.json, with its caches of targets and of the PVS
// window. The document itself is read afresh on every loadConfig.
class AutomationConfigLoader {
public:
    explicit AutomationConfigLoader(AutomationConfigLoaderOptions options = {});

    // Creates the loader on first use and starts its initialisation (paths, legacy migration).
    static AutomationConfigLoader& instance();
    static void setInstance(std::unique_ptr<AutomationConfigLoader> loader);
    static bool hasInstance();

    QCoro::Task<void> initialize();

    // None for a missing, unreadable or non-object file (logged); never fails.
    QCoro::Task<std::optional<json::Object>> loadConfig();
    // The same without a copy (the document is an object); null where loadConfig gives none.
    QCoro::Task<std::shared_ptr<const json::Value>> loadSharedConfig();
    // An error only when "targets" is not an object.
    QCoro::Task<std::expected<AutomationTargets, QString>> loadTargets();
    QCoro::Task<std::optional<AutomationTargetData>> getValidTarget(QString id);
    // An error only when "emrWindow" is not an object.
    QCoro::Task<std::expected<std::optional<EmrWindowConfig>, QString>> loadEmrWindow();
    void clearCache();

    // The pattern set in force; turns a stored "A" or "B" into "C" once per installation.
    static QString migrateWindowTitlePatternSet(Preferences& preferences);

    const AutomationConfigLoaderOptions& options() const { return options_; }

private:
    ConfigPaths& paths() const;
    bool cacheServed() const;

    AutomationConfigLoaderOptions options_;
    std::optional<AutomationTargets> targetsCache_;
    std::optional<EmrWindowConfig> emrWindowCache_;
    // One age for both caches: loading either renews both.
    std::optional<QDateTime> loadedAt_;
};

inline constexpr const char* kWindowTitlePatternSetKey = "windowTitleRegexPatternSet";
inline constexpr const char* kWindowTitlePatternSetMigratedKey = "windowTitleRegexPatternSetMigratedToC";

}  // namespace nuvra
