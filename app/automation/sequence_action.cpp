/*
 * Turns automation steps and their preprocessing settings into JSON and back, and into readable
 * text for logs and messages. Reading is strict about the kinds of an action's own members but
 * lenient inside a preprocessing setting: a setting of unknown type is logged and dropped while
 * the action itself survives. Writing leaves out settings that equal their defaults, and the
 * reader fills those gaps with the same defaults, so an action keeps its meaning across a round
 * trip. Errors travel as text in std::expected, for the caller to show or wrap.
 */
#include "automation/sequence_action.h"

#include "platform/json_values.h"
#include "platform/log.h"

namespace nuvra {
namespace {

// Gives an empty text for a missing key as well as for a value of another kind, so callers cannot
// tell the two from a stored empty text.
QString textField(const json::Object& json, const QString& key)
{
    const json::Value* value = json.find(key);
    const QString* text = value ? json::asString(*value) : nullptr;
    return text ? *text : QString();
}

QString compact(const json::Value& value)
{
    const auto written = json::write(value);
    return QString::fromUtf8(written ? *written : QByteArray("null"));
}

}  // namespace

json::Object NewlineReplacementConfig::toJson() const
{
    return json::Object{{"type", "newline_replacement"}, {"replacementText", replacementText}};
}

// Quotes inside the text are not escaped: the result is for people to read, not for parsing.
QString NewlineReplacementConfig::toString() const
{
    return QStringLiteral("NewlineReplacementConfig(replacementText: \"%1\")").arg(replacementText);
}

json::Object JoinJsonKeysConfig::toJson() const
{
    json::Object json{{"type", "join_json_keys"}, {"delimiter", delimiter}};
    // Defaults are left out. preprocessingConfigFromJson turns a missing key back into the mode
    // none or an empty text, so nothing is lost.
    if (icdSuffixMode != IcdSuffixMode::none) json.set(QStringLiteral("icdSuffixMode"), enumName(icdSuffixMode));
    if (!prefix.isEmpty()) json.set(QStringLiteral("prefix"), prefix);
    if (!suffix.isEmpty()) json.set(QStringLiteral("suffix"), suffix);
    return json;
}

QString JoinJsonKeysConfig::toString() const
{
    // The single arg() call with four texts fills the markers in one pass, so a delimiter that
    // itself contains "%2" stays as it is. The namespace is spelled out because the member
    // toString() would hide the free function.
    return QStringLiteral("JoinJsonKeysConfig(delimiter: \"%1\", icdSuffixMode: %2, prefix: \"%3\", suffix: \"%4\")")
        .arg(delimiter, nuvra::toString(icdSuffixMode), prefix, suffix);
}

std::optional<PreprocessingConfig> preprocessingConfigFromJson(const json::Object& json)
{
    const QString type = textField(json, QStringLiteral("type"));
    if (type == u"newline_replacement") return NewlineReplacementConfig{textField(json, QStringLiteral("replacementText"))};
    if (type == u"join_json_keys") {
        JoinJsonKeysConfig config;
        config.delimiter = textField(json, QStringLiteral("delimiter"));
        const QString mode = textField(json, QStringLiteral("icdSuffixMode"));
        // A missing or unrecognised mode reads as none instead of failing, so the rest of the
        // setting stays usable.
        config.icdSuffixMode = mode == u"addPlus" ? IcdSuffixMode::addPlus
                               : mode == u"strip" ? IcdSuffixMode::strip
                                                  : IcdSuffixMode::none;
        config.prefix = textField(json, QStringLiteral("prefix"));
        config.suffix = textField(json, QStringLiteral("suffix"));
        return config;
    }
    return std::nullopt;
}

json::Object preprocessingConfigToJson(const PreprocessingConfig& config)
{
    // Works for every alternative that has a toJson() of its own; adding one without it to the
    // variant stops the build here.
    return std::visit([](const auto& c) { return c.toJson(); }, config);
}

QString preprocessingConfigToString(const PreprocessingConfig& config)
{
    return std::visit([](const auto& c) { return c.toString(); }, config);
}

QString preprocessingTypeName(const PreprocessingConfig& config)
{
    // With two alternatives the second needs no test. A third would be reported as join_json_keys
    // until it gets its own branch.
    return std::holds_alternative<NewlineReplacementConfig>(config) ? QStringLiteral("newline_replacement")
                                                                    : QStringLiteral("join_json_keys");
}

std::expected<SequenceAction, QString> SequenceAction::fromJson(const json::Object& json)
{
    SequenceAction action;
    const json::Value* type = json.find(QStringLiteral("type"));
    if (type == nullptr || json::asString(*type) == nullptr)
        return std::unexpected(QStringLiteral("\"type\" is not a text"));
    action.type = *json::asString(*type);
    // A missing key and a stored null both mean no target, which matches the null that toJson()
    // writes.
    if (const json::Value* target = json.find(QStringLiteral("targetId")); target && !target->isNull()) {
        if (json::asString(*target) == nullptr) return std::unexpected(QStringLiteral("\"targetId\" is not a text"));
        action.targetId = *json::asString(*target);
    }
    const json::Value* parameters = json.find(QStringLiteral("parameters"));
    if (parameters == nullptr || json::asObject(*parameters) == nullptr)
        return std::unexpected(QStringLiteral("\"parameters\" is not an object"));
    // A map: a key stored twice keeps its first place and its last value, as JSON readers do.
    for (const auto& [key, value] : json::asObject(*parameters)->fields()) action.parameters.set(key, value);
    // Null counts as no setting. Another kind that is not an object rejects the whole action,
    // whereas an object with an unknown type costs just the setting.
    if (const json::Value* config = json.find(QStringLiteral("preprocessingConfig")); config && !config->isNull()) {
        if (json::asObject(*config) == nullptr)
            return std::unexpected(QStringLiteral("\"preprocessingConfig\" is not an object"));
        action.preprocessingConfig = preprocessingConfigFromJson(*json::asObject(*config));
        if (!action.preprocessingConfig) {
            const json::Value* type = json::asObject(*config)->find(QStringLiteral("type"));
            log(QStringLiteral("[SEQUENCE] Preprocessing setting of unknown type dropped from action ") + action.type + QStringLiteral(": ")
                + (type ? json::textOf(*type) : QStringLiteral("null")));
        }
    }
    return action;
}

json::Object SequenceAction::toJson() const
{
    // Appended with literal keys: the list form converts each key and copies each value twice, which
    // showed when storing a long sequence.
    json::Object json;
    // append() suits these keys because the object starts empty and the names differ, so no
    // earlier entry has to be looked for.
    json.append(QStringLiteral("type"), type);
    // The key is written even without a target, as null; preprocessingConfig below is left out
    // instead.
    json.append(QStringLiteral("targetId"), targetId ? json::Value(*targetId) : json::Value(nullptr));
    json.append(QStringLiteral("parameters"), parameters);
    if (preprocessingConfig) json.set(QStringLiteral("preprocessingConfig"), preprocessingConfigToJson(*preprocessingConfig));
    return json;
}

QString SequenceAction::toString() const
{
    return QStringLiteral("SequenceAction(type: %1, targetId: %2, parameters: %3, preprocessingConfig: %4)")
        .arg(type, targetId.value_or(QStringLiteral("null")), compact(parameters),
             preprocessingConfig ? preprocessingConfigToString(*preprocessingConfig) : QStringLiteral("null"));
}

bool SequenceAction::operator==(const SequenceAction& other) const
{
    return type == other.type && targetId == other.targetId && json::sameContent(parameters, other.parameters)
           && preprocessingConfig == other.preprocessingConfig;
}

SequenceAction SequenceAction::withParameters(json::Object newParameters) const
{
    // Copies type, target and preprocessing as well, so this action stays unchanged and the caller
    // can put the result in its place.
    SequenceAction copy = *this;
    copy.parameters = std::move(newParameters);
    return copy;
}

std::optional<QString> SequenceAction::textParameter(const QString& key) const
{
    const json::Value* value = parameters.find(key);
    const QString* text = value ? json::asString(*value) : nullptr;
    return text ? std::optional<QString>(*text) : std::nullopt;
}

std::expected<std::optional<qint64>, QString> SequenceAction::integerParameter(const QString& key) const
{
    const json::Value* value = parameters.find(key);
    // Null is treated like an absent key. A text such as "500" is not converted: it yields the
    // error below.
    if (value == nullptr || value->isNull()) return std::optional<qint64>();
    if (const qint64* integer = std::get_if<qint64>(&value->storage())) return std::optional<qint64>(*integer);
    return std::unexpected(QStringLiteral("type '%1' is not a subtype of type 'int' for parameter \"%2\"")
                               .arg(compact(*value), key));
}

QString TransformationBuildError::toString() const
{
    // originalText is not part of the message; a caller that needs it has to read the field.
    return QStringLiteral("TransformationBuildError: Failed to apply %1 transformation to parameter \"%2\" in action "
                          "\"%3\": %4")
        .arg(preprocessingTypeName(config), parameterName, actionType, message);
}

}  // namespace nuvra
