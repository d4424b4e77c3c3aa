#pragma once

#include "cdp/browser_emr_config.h"
#include "platform/json_writer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nuvra {

class Preferences;

namespace cdp_keys {
inline constexpr char emrUrl[] = "cdp_emr_url";
inline constexpr char fieldMappings[] = "cdp_field_mappings";
inline constexpr char patientNameSelectors[] = "cdp_patient_name_selectors";
inline constexpr char patientNameSeparator[] = "cdp_patient_name_separator";
inline constexpr char preset[] = "cdp_preset";
inline constexpr char presetConfiguration[] = "cdp_preset_configuration";
inline constexpr char scrapedFields[] = "cdp_scraped_fields";
}  // namespace cdp_keys

namespace providers {
inline constexpr char cdpConfiguration[] = "cdpConfiguration";
}

// The current browser settings, shared by the configuration pages.
class CdpConfigurationService : public QObject {
    Q_OBJECT
public:
    std::optional<QString> emrUrl;
    std::optional<CdpFieldMapping> fieldMappings;
    std::optional<QStringList> patientNameSelectors;
    std::optional<QString> patientNameSeparator;
    std::optional<QList<json::Object>> scrapedFields;

    // The holder in the global container; null without one.
    static CdpConfigurationService* fromContainer();

signals:
    void changed();
};

// `cdp_field_mappings` as stored: a JSON object of text or null, in its stored order.
std::expected<CdpFieldMapping, QString> parseCdpFieldMappings(const QString& text);
QString cdpFieldMappingsText(const CdpFieldMapping& mappings);
// `cdp_scraped_fields` as stored: a JSON list of objects.
std::expected<QList<json::Object>, QString> parseCdpScrapedFields(const QString& text);

// Fills the service from the preferences. What does not read stays unset and its key is named in
// the answer; the stored text itself is left alone.
QStringList loadCdpConfiguration(CdpConfigurationService& service, Preferences& preferences);

// Stores the settings in the service and the preferences. Empty name selectors are left out: a
// blank slot would count as configured and read as nothing.
bool saveCdpSettings(CdpConfigurationService& service, Preferences& preferences, const QString& emrUrl,
                     const CdpFieldMapping& mappings, const QList<std::optional<QString>>& nameSelectors,
                     const QString& separator);
bool saveCdpPreset(Preferences& preferences, const BrowserEmrConfig& config);
bool saveCdpScrapedFields(CdpConfigurationService& service, Preferences& preferences, const QList<json::Object>& fields);

// The stored preset configuration: none when nothing is stored, an error naming the member when it
// does not read.
std::expected<std::optional<BrowserEmrConfig>, QString> loadCdpPresetConfiguration(const Preferences& preferences);

// The store the browser pages and readers use: the given one, else the process-wide one, else one
// that holds nothing and refuses every write, so that a page shown without a store reads nothing
// and says that it cannot save.
Preferences& cdpPreferences(Preferences* given);

// The cloud backup of type "cdp" after a save; without an installed backup scheduler a save is only logged.
void triggerCdpBackup();

// The stored name selectors without empty entries.
QStringList storedPatientNameSelectors(const Preferences& preferences);

}  // namespace nuvra
