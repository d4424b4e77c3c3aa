#include "cdp/cdp_send_branch.h"

#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_patient_validator.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace nuvra {

bool cdpConfigurationComplete(const Preferences& preferences)
{
    const QString url = preferences.getString(QLatin1String(cdp_keys::emrUrl)).value_or(QString());
    if (url.isEmpty() || !preferences.getString(QLatin1String(cdp_keys::fieldMappings))) {
        log(QStringLiteral("[SEND_CONFIRMATION] CDP configuration incomplete"));
        return false;
    }
    log(QStringLiteral("[SEND_CONFIRMATION] CDP configuration validated: URL and field mappings present"));
    return true;
}

std::expected<CdpFieldMapping, QString> cdpMappingsForCategories(const Preferences& preferences,
                                                                 const std::optional<QList<CategoryConfiguration>>& categories)
{
    const std::optional<QString> text = preferences.getString(QLatin1String(cdp_keys::fieldMappings));
    if (!text) {
        return std::unexpected(QStringLiteral("CDP configuration incomplete"));
    }
    auto stored = parseCdpFieldMappings(*text);
    if (!stored) {
        return std::unexpected(QStringLiteral("Stored field mappings do not read: ") + stored.error());
    }
    if (!categories || categories->isEmpty()) {
        return *stored;
    }
    const auto selectorOf = [&](const QString& key) -> std::optional<QString> {
        for (const auto& [name, selector] : *stored) {
            if (name == key) {
                return selector;
            }
        }
        return std::nullopt;
    };
    CdpFieldMapping narrowed;
    for (const QString& key : {QStringLiteral("transcript"), QStringLiteral("temporaryTranscript")}) {
        narrowed.append({key, selectorOf(key)});
    }
    for (const CategoryConfiguration& category : *categories) {
        narrowed.append({category.key, selectorOf(category.key)});
    }
    log(QStringLiteral("[CDP] Validated %1 field mappings against user categories").arg(narrowed.size()));
    return narrowed;
}

QCoro::Task<CdpDetection> detectCdpPatient(Preferences* preferences, std::optional<QList<CategoryConfiguration>> categories,
                                           CdpClientOptions options)
{
    Preferences& prefs = cdpPreferences(preferences);
    log(QStringLiteral("📤 [SEND_CONFIRMATION] Using CDP patient extraction"));
    CdpDetection detection;
    detection.client = CdpClient::create(options);
    std::optional<QString> failure;
    auto mappings = cdpMappingsForCategories(prefs, categories);
    const QString url = prefs.getString(QLatin1String(cdp_keys::emrUrl)).value_or(QString());
    if (!mappings) {
        failure = mappings.error();
    } else {
        detection.fieldMappings = *mappings;
        if (url.isEmpty()) {
            failure = QStringLiteral("CDP configuration incomplete");
        }
    }
    if (!failure) {
        const bool connected = co_await detection.client->connectToTab(url);
        if (!connected) {
            failure = QStringLiteral("Failed to connect to browser tab");
        } else {
            detection.connected = true;
            setSharedCdpClient(detection.client);
            detection.patientName = co_await CdpPatientValidator::extractPatientName(&prefs);
            log(QStringLiteral("📤 [SEND_CONFIRMATION] CDP extraction result: ") +
                (detection.patientName ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED")));
        }
    }
    if (failure) {
        log(QStringLiteral("📤 [SEND_CONFIRMATION] Error with CDP connection: ") + *failure);
        detection.client->disconnect();
        detection.client.reset();
        detection.patientName.reset();
    }
    co_return detection;
}

QCoro::Task<std::expected<void, QString>> runCdpSendBranch(QPointer<ExportPageView> page, PatientFormData form,
                                                           CdpDetection detection, std::chrono::minutes expiration,
                                                           CdpSendContext context)
{
    log(QStringLiteral("📤 [CDP] Entering CDP mode block - will send and return"));
    if (!detection.client || !detection.fieldMappings) {
        co_return std::unexpected(QStringLiteral("CDP connection or field mappings not available"));
    }
    // The name the doctor confirmed; the sender refuses a tab that shows another patient by now.
    if (!context.checkedPatientName) {
        context.checkedPatientName = detection.patientName;
    }
    std::shared_ptr<CdpClient> client = detection.client;
    const bool sent = co_await CdpBrowserSender::send(page, form, client, *detection.fieldMappings, expiration, context);
    client->disconnect();
    // A refusal or a field left unwritten was already told to the doctor; the log must not call it a success.
    log(sent ? QStringLiteral("📤 [CDP] CDP send completed successfully - returning early")
             : QStringLiteral("📤 [CDP] CDP send did not complete - returning early"));
    co_return std::expected<void, QString>{};
}

}  // namespace nuvra
