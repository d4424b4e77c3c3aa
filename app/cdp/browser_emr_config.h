#pragma once

#include "cdp/cdp_preset.h"
#include "cdp/cdp_write_mode.h"
#include "platform/json_writer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <utility>

namespace nuvra {

// Mapping key to CSS selector, in the stored order; a selector may be none.
using CdpFieldMapping = QList<std::pair<QString, std::optional<QString>>>;

// One click made in the page before any field is written.
struct CdpPreSendAction {
    QString type;
    QString selector;
    int waitMs = 500;

    static std::expected<CdpPreSendAction, QString> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const CdpPreSendAction&) const = default;
};

// A further tab of the practice system whose fields are filled after the first tab.
struct CdpTabStep {
    QString tabName;
    QString tabClickSelector;
    int waitAfterClickMs = 500;
    QStringList fieldKeys;

    static std::expected<CdpTabStep, QString> fromJson(const json::Value& value);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const CdpTabStep&) const = default;
};

// The preset configuration of a browser practice system.
struct BrowserEmrConfig {
    CDPPreset preset = CDPPreset::custom;
    QString defaultEmrUrl;
    CDPWriteMode writeMode = CDPWriteMode::append;
    bool fillDuplicateFields = true;
    QList<CdpPreSendAction> preSendActions;
    std::optional<QList<CdpTabStep>> additionalTabSteps;
    QList<std::pair<QString, QString>> fieldMappings;
    QStringList patientNameSelectors;
    QString patientNameSeparator = QStringLiteral(" ");
    std::optional<QString> emailSelector;
    std::optional<QString> emailTabClickSelector;
    std::optional<QString> returnTabClickSelector;

    // The error names the member that broke the typing ("fieldMappings.reason: not a text").
    static std::expected<BrowserEmrConfig, QString> fromJson(const json::Value& value);
    // The stored text of `cdp_preset_configuration`.
    static std::expected<BrowserEmrConfig, QString> fromStoredText(const QString& text);
    // All twelve keys in their order, nulls included.
    json::Object toJson() const;
    QString toStoredText() const;
    QString toString() const;
    bool operator==(const BrowserEmrConfig&) const = default;
};

BrowserEmrConfig createBrowserEmrConfig(const BrowserEmrConfig& config, CDPWriteMode writeMode, bool fillAllTabs);

// The built-in LibreOsteo preset.
BrowserEmrConfig libreOsteoPreset();

}  // namespace nuvra
