#pragma once

#include "automation/icd_suffix_mode.h"
#include "platform/json_writer.h"

#include <QString>

#include <expected>
#include <optional>
#include <variant>

namespace nuvra {

struct NewlineReplacementConfig {
    QString replacementText;

    json::Object toJson() const;
    QString toString() const;
    bool operator==(const NewlineReplacementConfig&) const = default;
};

struct JoinJsonKeysConfig {
    QString delimiter;
    IcdSuffixMode icdSuffixMode = IcdSuffixMode::none;
    QString prefix;
    QString suffix;

    json::Object toJson() const;
    QString toString() const;
    bool operator==(const JoinJsonKeysConfig&) const = default;
};

using PreprocessingConfig = std::variant<NewlineReplacementConfig, JoinJsonKeysConfig>;

// None for a missing or unknown "type": the setting is dropped.
std::optional<PreprocessingConfig> preprocessingConfigFromJson(const json::Object& json);
json::Object preprocessingConfigToJson(const PreprocessingConfig& config);
QString preprocessingConfigToString(const PreprocessingConfig& config);
// "newline_replacement" or "join_json_keys".
QString preprocessingTypeName(const PreprocessingConfig& config);

// One step of an automation sequence. Parameters keep the order in which they were stored.
struct SequenceAction {
    QString type;
    std::optional<QString> targetId;
    json::Object parameters;
    std::optional<PreprocessingConfig> preprocessingConfig;

    // A wrong kind for "type", "targetId", "parameters" or "preprocessingConfig" is an error.
    static std::expected<SequenceAction, QString> fromJson(const json::Object& json);
    json::Object toJson() const;
    QString toString() const;
    // Parameters compare as key sets with equal values, whatever their order.
    bool operator==(const SequenceAction& other) const;

    SequenceAction withParameters(json::Object newParameters) const;
    const json::Value* parameter(const QString& key) const { return parameters.find(key); }
    // The text of a text parameter; none when absent or of another kind.
    std::optional<QString> textParameter(const QString& key) const;
    // A stored integer: an error text when present with another kind, none when absent.
    std::expected<std::optional<qint64>, QString> integerParameter(const QString& key) const;
};

// Raised by the strict build step of a save when a preprocessing setting cannot be applied.
struct TransformationBuildError {
    QString actionType;
    QString parameterName;
    QString originalText;
    PreprocessingConfig config;
    QString message;

    QString toString() const;
};

}  // namespace nuvra
