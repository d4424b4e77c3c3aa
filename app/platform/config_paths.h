#pragma once

#include "platform/ordered_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace nuvra {

// The set-up part of automation_config.json, read-only.
struct SetupData {
    std::optional<QJsonObject> emrWindow;
    std::map<QString, QJsonObject> targets;
    // In stored order, each action's keys in stored order.
    std::vector<json::Object> sequence;
    std::optional<QJsonObject> groupExecutionConfig;
    // Group settings that could not be read, as stored: written back unchanged so a save never drops them.
    std::optional<json::Value> unreadableGroupExecutionConfig;
    std::optional<QJsonObject> patientNameConfig;
    // The same for a patient-name section that is no object.
    std::optional<json::Value> unreadablePatientNameConfig;
    std::optional<QString> windowTitlePatternSet;

    // Throws std::invalid_argument when a key holds a value of the wrong type (only
    // groupExecutionConfig and patientNameConfig become absent instead; groupExecutionConfig also
    // when the registered reader cannot read it).
    static SetupData fromJson(const json::Object& json);
    static SetupData fromJson(const QJsonObject& json);
    // The automation subsystem reads group settings; platform code only asks whether it could.
    using SectionCheck = std::function<bool(const QJsonObject&)>;
    static void setGroupExecutionConfigCheck(SectionCheck check);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const SetupData&) const = default;
};

// What a read of automation_config.json found: no file, a file that cannot be used (with the reason),
// or the set-up data.
struct SetupLoadResult {
    enum class Status { noConfiguration, unreadable, loaded };
    Status status = Status::noConfiguration;
    std::optional<SetupData> data;
    QString reason;
};

class ConfigPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConfigPathOptions {
    // Reads an environment variable; replaced in tests.
    std::function<QByteArray(const char*)> environment = [](const char* name) { return qgetenv(name); };
    // Folder that holds the file left by older versions.
    std::function<QString()> workingDirectory;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::chrono::seconds setupCacheLifetime{300};
    // A larger file is refused rather than read whole.
    qint64 maxSetupFileBytes = 5 * 1024 * 1024;
};

// Where automation_config.json lives, the one-time move of the legacy file, and the cached read of
// its set-up part. One instance per process; tests make their own.
class ConfigPaths {
public:
    explicit ConfigPaths(ConfigPathOptions options = {});

    static ConfigPaths& instance();
    static void setInstance(std::unique_ptr<ConfigPaths> paths);

    // Throws ConfigPathError("HOME environment variable not found") when HOME is unset or empty.
    QString cachedConfigFilePath();
    QString configDirectory();
    QCoro::Task<void> ensureConfigPathsInitialized();
    QCoro::Task<QString> automationConfigFilePath();
    QCoro::Task<void> ensureConfigDirectory();
    QCoro::Task<bool> migrateLegacyAutomationConfig();
    QCoro::Task<std::optional<SetupData>> loadSetupData();
    // As loadSetupData, but tells a missing file from an unreadable one.
    QCoro::Task<SetupLoadResult> loadSetupDataResult();
    // After the file was replaced: the next read takes it afresh.
    void invalidateSetupCache();

    QString legacyConfigFilePath() const;

private:
    QString computePath() const;

    ConfigPathOptions options_;
    std::optional<QString> cachedPath_;
    bool initializing_ = false;
    std::optional<SetupData> setupCache_;
    QDateTime setupCachedAt_;
};

inline constexpr const char* kAutomationConfigFileName = "automation_config.json";

}  // namespace nuvra
