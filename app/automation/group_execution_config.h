#pragma once

#include "platform/json_writer.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <variant>

namespace nuvra {

struct SplitLongTextConfig {
    qint64 maxLength = 255;

    json::Object toJson() const;
    std::optional<QString> validate() const;
    QString toString() const;
    bool operator==(const SplitLongTextConfig&) const = default;
};

struct SendEachJsonKeyConfig {
    bool removePlusSigns = false;
    bool extractIcdCodesOnly = false;
    bool albisIcdFormat = false;

    json::Object toJson() const;
    std::optional<QString> validate() const;
    QString toString() const;
    bool operator==(const SendEachJsonKeyConfig&) const = default;
};

using MultiSendConfig = std::variant<SplitLongTextConfig, SendEachJsonKeyConfig>;

QString multiSendConfigToString(const MultiSendConfig& config);
std::optional<QString> validateMultiSendConfig(const MultiSendConfig& config);
// "SplitLongTextConfig" or "SendEachJsonKeyConfig".
QString multiSendTypeName(const MultiSendConfig& config);

// Per group of a sequence (by zero-based number): a multi-send strategy and a skip condition.
struct GroupExecutionConfig {
    std::map<int, MultiSendConfig> groupConfigs;
    std::map<int, QString> groupSkipConditions;

    // Tolerates bad entries one by one; none when nothing usable is left.
    static std::optional<GroupExecutionConfig> fromJson(const json::Object& json);
    static std::optional<GroupExecutionConfig> fromJson(const QJsonObject& json);
    json::Object toJson() const;
    bool isNotEmpty() const;
    std::vector<int> groupIndices() const;
    QString toString() const;
    bool operator==(const GroupExecutionConfig&) const = default;
};

// The group settings of the cached setup data; none when there are none or loading fails.
QCoro::Task<std::optional<GroupExecutionConfig>> loadGroupExecutionConfig();

// The reader's log: only the lines worth keeping reach the execution log as "CONFIG: " lines.
bool isConfigLogWorthy(const QString& message);
void appendConfigLoadLog(const QString& message);

}  // namespace nuvra
