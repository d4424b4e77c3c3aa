#pragma once

#include "platform/ordered_json.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

class Preferences;

// The browser PVS settings as one record: the "cdpConfig" section of a backup.
struct CdpAutomationConfig {
    std::optional<QString> emrUrl;
    // Mapping key to CSS selector, in stored order.
    std::vector<std::pair<QString, std::optional<QString>>> fieldMappings;
    QStringList patientNameSelectors;
    QString patientNameSeparator = QStringLiteral(" ");
    std::optional<QString> preset;
    std::optional<json::Object> presetConfiguration;

    // A value of the wrong type under "emrUrl", "patientNameSeparator" or "preset" fails the read.
    static std::expected<CdpAutomationConfig, QString> fromJson(const json::Object& object);
    json::Object toJson() const;
    // None when none of the address, the mappings and the preset configuration is stored.
    static std::optional<CdpAutomationConfig> fromPreferences(const Preferences& preferences);
    bool operator==(const CdpAutomationConfig&) const = default;
};

namespace cdp_keys {
inline constexpr const char* emrUrl = "cdp_emr_url";
inline constexpr const char* fieldMappings = "cdp_field_mappings";
inline constexpr const char* patientNameSelectors = "cdp_patient_name_selectors";
inline constexpr const char* patientNameSeparator = "cdp_patient_name_separator";
inline constexpr const char* preset = "cdp_preset";
inline constexpr const char* presetConfiguration = "cdp_preset_configuration";
inline constexpr const char* scrapedFields = "cdp_scraped_fields";
}  // namespace cdp_keys

}  // namespace nuvra
