#include "integration/config_restore.h"

#include "integration/api_integration_configuration.h"
#include "integration/automation_mode.h"
#include "integration/cdp_automation_config.h"
#include "integration/config_backup_trigger.h"
#include "integration/file_transfer_config_access.h"
#include "integration/automation_mode_preferences.h"
#include "integration/native_automation_config.h"
#include "integration/user_pvs.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"

#include <QJsonDocument>

namespace nuvra {

namespace {

using Restore = std::expected<void, ConfigRestoreError>;

std::unexpected<ConfigRestoreError> refuse(const QString& message)
{
    return std::unexpected(ConfigRestoreError{message});
}

const json::Object* section(const json::Object& document, const char* key)
{
    const json::Value* value = document.find(QLatin1String(key));
    return value ? json::asObject(*value) : nullptr;
}

QString compactText(const json::Object& object)
{
    return QString::fromUtf8(json::write(object).value_or(QByteArrayLiteral("{}")));
}

// GCC's inliner at -O2 and above takes the optional values below for maybe uninitialised although
// every path sets them; a Release build with warnings as errors stopped here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The browser keys in one write, so that a failure leaves the old settings whole.
Restore writeCdpPreferences(const CdpAutomationConfig& config)
{
    if (!Preferences::hasInstance())
        return refuse(QStringLiteral("The settings cannot be written"));
    json::Object mappings;
    for (const auto& [key, selector] : config.fieldMappings)
        mappings.set(key, selector ? json::Value(*selector) : json::Value(nullptr));
    using Value = Preferences::Value;
    std::vector<std::pair<QString, std::optional<Value>>> changes{
        {QLatin1String(cdp_keys::emrUrl), config.emrUrl ? std::optional<Value>(*config.emrUrl) : std::nullopt},
        {QLatin1String(cdp_keys::fieldMappings), Value(compactText(mappings))},
        {QLatin1String(cdp_keys::patientNameSelectors), Value(config.patientNameSelectors)},
        {QLatin1String(cdp_keys::patientNameSeparator), Value(config.patientNameSeparator)},
        {QLatin1String(cdp_keys::preset), config.preset ? std::optional<Value>(*config.preset) : std::nullopt},
        {QLatin1String(cdp_keys::presetConfiguration),
         config.presetConfiguration ? std::optional<Value>(compactText(*config.presetConfiguration)) : std::nullopt},
        {QLatin1String(cdp_keys::scrapedFields), std::nullopt},
    };
    if (auto written = Preferences::instance().setMany(changes); !written)
        return refuse(QStringLiteral("The browser settings could not be saved: ") + written.error().toString());
    return {};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::optional<QString> automationModeTitleKey(const AppTranslator& translator, const std::optional<QString>& mode)
{
    if (!mode)
        return std::nullopt;
    if (*mode == QLatin1String("native"))
        return translator.translate("automation.modeSelection.native.title");
    if (*mode == QLatin1String("cdp"))
        return translator.translate("automation.modeSelection.browser.title");
    if (*mode == QLatin1String("file_transfer") || *mode == QLatin1String("gdt"))
        return translator.translate("automation.modeSelection.fileTransfer.title");
    if (*mode == QLatin1String("api"))
        return translator.translate("automation.modeSelection.api.title");
    if (*mode == QLatin1String("word_com"))
        return translator.translate("automation.modeSelection.wordCom.title");
    return std::nullopt;
}

QCoro::Task<std::expected<void, ConfigRestoreError>> applyConfigDocument(json::Object document, QString configType,
                                                                         std::optional<QString> automationMode)
{
    static const QStringList types{QStringLiteral("native"), QStringLiteral("file_transfer"),
                                   QStringLiteral("api_integration"), QStringLiteral("cdp")};
    if (!types.contains(configType))
        co_return refuse(QStringLiteral("Unknown config type: ") + configType);
    // Every check before the first write: a refusal must leave the configuration as it was.
    if (automationMode && !isKnownAutomationModeName(*automationMode))
        co_return refuse(QStringLiteral("Unknown automation mode: ") + *automationMode);

    if (configType == QLatin1String("cdp")) {
        const json::Object* body = section(document, "cdpConfig");
        if (!body)
            co_return refuse(QStringLiteral("Selected backup is not a CDP automation config"));
        auto config = CdpAutomationConfig::fromJson(*body);
        if (!config)
            co_return refuse(QStringLiteral("Selected backup is not a readable CDP automation config: ") + config.error());
        if (auto written = writeCdpPreferences(*config); !written)
            co_return written;
    } else if (configType == QLatin1String("api_integration")) {
        const json::Object* body = section(document, "apiIntegrationConfig");
        if (!body)
            co_return refuse(QStringLiteral("Selected backup is not an API integration config"));
        auto config = ApiIntegrationConfiguration::fromJson(*body);
        if (!config)
            co_return refuse(QStringLiteral("Selected backup is not a readable API integration config: ")
                             + config.error());
        if (auto saved = ApiIntegrationConfiguration::save(*config); !saved)
            co_return refuse(QStringLiteral("The API configuration could not be saved: ") + saved.error());
    } else if (configType == QLatin1String("file_transfer")) {
        const json::Object* body = section(document, "fileTransferConfig");
        if (!body)
            co_return refuse(QStringLiteral("Selected backup is not a file transfer config"));
        const FileTransferConfigAccess& access = FileTransferConfigAccess::installed();
        if (!access.restore)
            co_return refuse(QStringLiteral("The file transfer configuration could not be saved: ")
                             + QStringLiteral("no file transfer store"));
        const auto restored = co_await access.restore(*body);
        if (!restored && restored.error().unreadable)
            co_return refuse(QStringLiteral("Selected backup is not a readable file transfer config: ")
                             + restored.error().message);
        if (!restored)
            co_return refuse(QStringLiteral("The file transfer configuration could not be saved: ")
                             + restored.error().message);
    } else {
        for (const char* foreign : {"fileTransferConfig", "apiIntegrationConfig", "cdpConfig"}) {
            if (document.contains(QLatin1String(foreign)))
                co_return refuse(QStringLiteral("Selected backup is not a native automation config"));
        }
        SetupData data;
        try {
            data = SetupData::fromJson(document);
        } catch (const std::exception& error) {
            co_return refuse(QStringLiteral("Selected backup is not a readable native automation config: ")
                             + QString::fromUtf8(error.what()));
        }
        const auto saved = co_await saveNativeAutomationConfig(data);
        if (!saved)
            co_return refuse(QStringLiteral("The automation configuration could not be saved: ") + saved.error());
        if (data.windowTitlePatternSet && Preferences::hasInstance())
            saveWindowTitlePatternSet(Preferences::instance(), *data.windowTitlePatternSet);
    }
    // The native save schedules its own backup.
    if (configType != QLatin1String("native"))
        triggerConfigBackup(configType);
    if (automationMode)
        AutomationModePreferences::save(*automationMode);
    co_return Restore{};
}

}  // namespace nuvra
