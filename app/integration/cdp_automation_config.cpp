#include "integration/cdp_automation_config.h"

#include "platform/preferences.h"

namespace nuvra {

namespace {

std::expected<std::optional<QString>, QString> optionalText(const json::Object& object, const char* key)
{
    const json::Value* value = object.find(QLatin1String(key));
    if (!value || value->isNull())
        return std::optional<QString>();
    if (const QString* text = json::asString(*value))
        return std::optional<QString>(*text);
    return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
}

std::optional<json::Object> objectFromText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const auto parsed = json::parse(text->toUtf8());
    if (!parsed || !json::asObject(*parsed))
        return std::nullopt;
    return *json::asObject(*parsed);
}

std::vector<std::pair<QString, std::optional<QString>>> mappingsOf(const json::Object& object)
{
    std::vector<std::pair<QString, std::optional<QString>>> out;
    for (const auto& [key, value] : object.fields()) {
        if (const QString* text = json::asString(value))
            out.emplace_back(key, *text);
        else
            out.emplace_back(key, std::nullopt);
    }
    return out;
}

}  // namespace

std::expected<CdpAutomationConfig, QString> CdpAutomationConfig::fromJson(const json::Object& object)
{
    CdpAutomationConfig config;
    auto url = optionalText(object, "emrUrl");
    auto separator = optionalText(object, "patientNameSeparator");
    auto preset = optionalText(object, "preset");
    if (!url)
        return std::unexpected(url.error());
    if (!separator)
        return std::unexpected(separator.error());
    if (!preset)
        return std::unexpected(preset.error());
    config.emrUrl = *url;
    config.patientNameSeparator = separator->value_or(QStringLiteral(" "));
    config.preset = *preset;
    if (const json::Value* mappings = object.find(QStringLiteral("fieldMappings")); mappings && json::asObject(*mappings))
        config.fieldMappings = mappingsOf(*json::asObject(*mappings));
    if (const json::Value* selectors = object.find(QStringLiteral("patientNameSelectors"));
        selectors && json::asArray(*selectors)) {
        for (const json::Value& item : *json::asArray(*selectors))
            config.patientNameSelectors << (json::asString(item) ? *json::asString(item) : QString());
    }
    if (const json::Value* preset = object.find(QStringLiteral("presetConfiguration")); preset && json::asObject(*preset))
        config.presetConfiguration = *json::asObject(*preset);
    return config;
}

json::Object CdpAutomationConfig::toJson() const
{
    json::Object mappings;
    for (const auto& [key, selector] : fieldMappings)
        mappings.set(key, selector ? json::Value(*selector) : json::Value(nullptr));
    json::Array selectors;
    for (const QString& selector : patientNameSelectors)
        selectors.push_back(selector);
    return json::Object{{QStringLiteral("emrUrl"), emrUrl ? json::Value(*emrUrl) : json::Value(nullptr)},
                        {QStringLiteral("fieldMappings"), std::move(mappings)},
                        {QStringLiteral("patientNameSelectors"), std::move(selectors)},
                        {QStringLiteral("patientNameSeparator"), patientNameSeparator},
                        {QStringLiteral("preset"), preset ? json::Value(*preset) : json::Value(nullptr)},
                        {QStringLiteral("presetConfiguration"),
                         presetConfiguration ? json::Value(*presetConfiguration) : json::Value(nullptr)}};
}

std::optional<CdpAutomationConfig> CdpAutomationConfig::fromPreferences(const Preferences& preferences)
{
    const std::optional<QString> url = preferences.getString(QLatin1String(cdp_keys::emrUrl));
    const std::optional<QString> mappings = preferences.getString(QLatin1String(cdp_keys::fieldMappings));
    const std::optional<QString> preset = preferences.getString(QLatin1String(cdp_keys::presetConfiguration));
    if (!url && !mappings && !preset)
        return std::nullopt;
    CdpAutomationConfig config;
    config.emrUrl = url;
    if (const std::optional<json::Object> object = objectFromText(mappings))
        config.fieldMappings = mappingsOf(*object);
    config.presetConfiguration = objectFromText(preset);
    config.patientNameSelectors =
        preferences.getStringList(QLatin1String(cdp_keys::patientNameSelectors)).value_or(QStringList());
    config.patientNameSeparator =
        preferences.getString(QLatin1String(cdp_keys::patientNameSeparator)).value_or(QStringLiteral(" "));
    config.preset = preferences.getString(QLatin1String(cdp_keys::preset));
    return config;
}

}  // namespace nuvra
