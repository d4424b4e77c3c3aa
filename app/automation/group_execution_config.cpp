#include "automation/group_execution_config.h"

#include "automation/condition_evaluator.h"
#include "platform/automation_log.h"
#include "platform/config_paths.h"
#include "platform/json_values.h"
#include "platform/log.h"

#include <set>

namespace nuvra {
namespace {

QString compact(const json::Value& value)
{
    return QString::fromUtf8(json::write(value).value_or(QByteArray("null")));
}

QString typeName(const json::Value* value)
{
    if (value == nullptr || value->isNull()) return QStringLiteral("Null");
    if (json::asObject(*value)) return QStringLiteral("_Map<String, dynamic>");
    if (json::asArray(*value)) return QStringLiteral("List<dynamic>");
    if (json::asString(*value)) return QStringLiteral("String");
    if (std::holds_alternative<bool>(value->storage())) return QStringLiteral("bool");
    if (std::holds_alternative<qint64>(value->storage())) return QStringLiteral("int");
    return QStringLiteral("double");
}

// Throws a description when a present value is not an integer.
std::expected<qint64, QString> integerOr(const json::Object& json, const QString& key, qint64 fallback)
{
    const json::Value* value = json.find(key);
    if (value == nullptr || value->isNull()) return fallback;
    if (const qint64* integer = std::get_if<qint64>(&value->storage())) return *integer;
    return std::unexpected(QStringLiteral("type '%1' is not a subtype of type 'int?'").arg(typeName(value)));
}

std::expected<bool, QString> flagOr(const json::Object& json, const QString& key)
{
    const json::Value* value = json.find(key);
    if (value == nullptr || value->isNull()) return false;
    if (const bool* flag = std::get_if<bool>(&value->storage())) return *flag;
    return std::unexpected(QStringLiteral("type '%1' is not a subtype of type 'bool?'").arg(typeName(value)));
}

std::optional<int> groupNumber(const QString& key)
{
    bool ok = false;
    const int number = key.trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

bool quietConfigLog = false;

// Group settings that SetupData keeps only when they can be read; that check logs nothing, the
// reader's lines come when the executor loads the settings.
[[maybe_unused]] const bool registered = [] {
    SetupData::setGroupExecutionConfigCheck([](const QJsonObject& json) {
        quietConfigLog = true;
        const bool readable = GroupExecutionConfig::fromJson(json).has_value();
        quietConfigLog = false;
        return readable;
    });
    return true;
}();

}  // namespace

json::Object SplitLongTextConfig::toJson() const
{
    return json::Object{{"type", "split_long_text"}, {"maxLength", maxLength}};
}

std::optional<QString> SplitLongTextConfig::validate() const
{
    if (maxLength <= 0) return QStringLiteral("Max length must be greater than 0");
    return std::nullopt;
}

QString SplitLongTextConfig::toString() const
{
    return QStringLiteral("SplitLongTextConfig(maxLength: %1)").arg(maxLength);
}

json::Object SendEachJsonKeyConfig::toJson() const
{
    return json::Object{{"type", "send_each_json_key"},
                        {"removePlusSigns", removePlusSigns},
                        {"extractIcdCodesOnly", extractIcdCodesOnly},
                        {"albisIcdFormat", albisIcdFormat}};
}

std::optional<QString> SendEachJsonKeyConfig::validate() const
{
    if (removePlusSigns && extractIcdCodesOnly)
        return QStringLiteral("Cannot enable both \"Remove plus signs\" and \"Extract ICD codes only\" simultaneously");
    return std::nullopt;
}

QString SendEachJsonKeyConfig::toString() const
{
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("SendEachJsonKeyConfig(removePlusSigns: %1, extractIcdCodesOnly: %2, albisIcdFormat: %3)")
        .arg(flag(removePlusSigns), flag(extractIcdCodesOnly), flag(albisIcdFormat));
}

QString multiSendConfigToString(const MultiSendConfig& config)
{
    return std::visit([](const auto& c) { return c.toString(); }, config);
}

std::optional<QString> validateMultiSendConfig(const MultiSendConfig& config)
{
    return std::visit([](const auto& c) { return c.validate(); }, config);
}

QString multiSendTypeName(const MultiSendConfig& config)
{
    return std::holds_alternative<SplitLongTextConfig>(config) ? QStringLiteral("SplitLongTextConfig")
                                                               : QStringLiteral("SendEachJsonKeyConfig");
}

bool isConfigLogWorthy(const QString& message)
{
    if (message.contains(QStringLiteral("Loading groupConfigs"))) return false;
    if (message.contains(QStringLiteral("Found ")) && message.contains(QStringLiteral("group configs to load"))) return false;
    if (message.contains(QStringLiteral("Processing group ")) && message.contains(QStringLiteral("with value:"))) return false;
    return message.contains(QStringLiteral("loaded:")) || message.contains(QStringLiteral("ERROR"))
           || message.contains(QStringLiteral("Warning")) || message.contains(QStringLiteral("Failed"));
}

void appendConfigLoadLog(const QString& message)
{
    if (quietConfigLog || !isConfigLogWorthy(message)) return;
    if (!appendExecutionLog(QStringLiteral("CONFIG: ") + message) && !cachedLogFilePath().isEmpty())
        log(QStringLiteral("Failed to write debug log: could not append to the execution log"));
    if (message.contains(QStringLiteral("ERROR")) || message.contains(QStringLiteral("loaded:")))
        log(QStringLiteral("CONFIG: ") + message);
}

std::optional<GroupExecutionConfig> GroupExecutionConfig::fromJson(const QJsonObject& json)
{
    return fromJson(json::Object::fromQt(json));
}

std::optional<GroupExecutionConfig> GroupExecutionConfig::fromJson(const json::Object& json)
{
    GroupExecutionConfig config;
    const json::Value* groups = json.find(QStringLiteral("groupConfigs"));
    appendConfigLoadLog(QStringLiteral("Loading groupConfigs: ") + typeName(groups));
    const json::Object* groupObject = groups ? json::asObject(*groups) : nullptr;
    if (groupObject == nullptr) {
        appendConfigLoadLog(QStringLiteral("No groupConfigs section found or invalid type"));
    } else {
        appendConfigLoadLog(QStringLiteral("Found %1 group configs to load").arg(groupObject->fields().size()));
        for (const auto& [key, value] : groupObject->fields()) {
            const std::optional<int> number = groupNumber(key);
            appendConfigLoadLog(QStringLiteral("Processing group %1 with value: %2")
                                    .arg(number ? QString::number(*number) : QStringLiteral("null"), compact(value)));
            const json::Object* entry = json::asObject(value);
            if (!number || entry == nullptr) {
                appendConfigLoadLog(QStringLiteral("Skipping group %1 - invalid index or value type").arg(key));
                continue;
            }
            const json::Value* type = entry->find(QStringLiteral("type"));
            const QString typeText = type && json::asString(*type) ? *json::asString(*type) : QString();
            std::optional<MultiSendConfig> strategy;
            QString error;
            if (typeText == u"split_long_text") {
                const auto maxLength = integerOr(*entry, QStringLiteral("maxLength"), 255);
                if (maxLength) strategy = SplitLongTextConfig{*maxLength};
                else error = maxLength.error();
            } else if (typeText == u"send_each_json_key") {
                const auto remove = flagOr(*entry, QStringLiteral("removePlusSigns"));
                const auto extract = flagOr(*entry, QStringLiteral("extractIcdCodesOnly"));
                const auto albis = flagOr(*entry, QStringLiteral("albisIcdFormat"));
                if (remove && extract && albis) strategy = SendEachJsonKeyConfig{*remove, *extract, *albis};
                else error = !remove ? remove.error() : !extract ? extract.error() : albis.error();
            } else {
                appendConfigLoadLog(QStringLiteral("MultiSendConfig.fromJson returned null for group %1").arg(*number));
                continue;
            }
            if (!strategy) {
                appendConfigLoadLog(
                    QStringLiteral("Warning: Failed to load group config for entry %1: %2. Entry ignored.").arg(key, error));
                continue;
            }
            config.groupConfigs[*number] = *strategy;
            appendConfigLoadLog(QStringLiteral("Successfully loaded config for group %1: %2")
                                    .arg(*number)
                                    .arg(multiSendConfigToString(*strategy)));
        }
        appendConfigLoadLog(QStringLiteral("Total configs loaded: %1").arg(config.groupConfigs.size()));
    }
    if (const json::Value* conditions = json.find(QStringLiteral("groupSkipConditions"))) {
        if (const json::Object* object = json::asObject(*conditions)) {
            for (const auto& [key, value] : object->fields()) {
                const std::optional<int> number = groupNumber(key);
                const QString* expression = json::asString(value);
                if (!number || expression == nullptr || expression->isEmpty()) continue;
                if (const std::optional<QString> error = validateSkipCondition(*expression)) {
                    if (!quietConfigLog)
                        log(QStringLiteral("Warning: Invalid skip condition syntax for group %1: \"%2\". Condition ignored.")
                            .arg(*number)
                            .arg(*expression));
                    continue;
                }
                config.groupSkipConditions[*number] = *expression;
            }
        }
    }
    if (!config.isNotEmpty()) return std::nullopt;
    return config;
}

json::Object GroupExecutionConfig::toJson() const
{
    json::Object groups;
    for (const auto& [number, strategy] : groupConfigs)
        groups.set(QString::number(number), std::visit([](const auto& c) { return c.toJson(); }, strategy));
    json::Object json{{"groupConfigs", groups}};
    if (!groupSkipConditions.empty()) {
        json::Object conditions;
        for (const auto& [number, expression] : groupSkipConditions) conditions.set(QString::number(number), expression);
        json.set(QStringLiteral("groupSkipConditions"), conditions);
    }
    return json;
}

bool GroupExecutionConfig::isNotEmpty() const
{
    return !groupConfigs.empty() || !groupSkipConditions.empty();
}

std::vector<int> GroupExecutionConfig::groupIndices() const
{
    std::set<int> numbers;
    for (const auto& entry : groupConfigs) numbers.insert(entry.first);
    for (const auto& entry : groupSkipConditions) numbers.insert(entry.first);
    return {numbers.begin(), numbers.end()};
}

QString GroupExecutionConfig::toString() const
{
    QStringList strategies;
    for (const auto& [number, strategy] : groupConfigs)
        strategies << QStringLiteral("%1: %2").arg(number).arg(multiSendConfigToString(strategy));
    QStringList conditions;
    for (const auto& [number, expression] : groupSkipConditions) conditions << QStringLiteral("%1: %2").arg(number).arg(expression);
    return QStringLiteral("GroupExecutionConfig(groupConfigs: {%1}, groupSkipConditions: {%2})")
        .arg(strategies.join(QStringLiteral(", ")), conditions.join(QStringLiteral(", ")));
}

QCoro::Task<std::optional<GroupExecutionConfig>> loadGroupExecutionConfig()
{
    const std::optional<SetupData> data = co_await ConfigPaths::instance().loadSetupData();
    if (!data || !data->groupExecutionConfig) co_return std::nullopt;
    co_return GroupExecutionConfig::fromJson(*data->groupExecutionConfig);
}

}  // namespace nuvra
