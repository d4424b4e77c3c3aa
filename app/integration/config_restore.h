#pragma once

#include "platform/ordered_json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

namespace nuvra {

// Why a document could not be applied; nothing was written.
struct ConfigRestoreError {
    QString message;
    QString toString() const { return message; }
};

// Writes one configuration type back into local storage and, with a mode, switches the automation
// mode. The type, the document's section, the record inside it and the mode are all checked before
// anything is written, so that a refusal leaves the configuration as it was.
QCoro::Task<std::expected<void, ConfigRestoreError>> applyConfigDocument(json::Object document, QString configType,
                                                                         std::optional<QString> automationMode = {});

class AppTranslator;

// A mode's translated title for "{mode}", none for an unknown text or none. The configuration
// proposal and the PVS template confirmation both name the mode with it.
std::optional<QString> automationModeTitleKey(const AppTranslator& translator, const std::optional<QString>& mode);

}  // namespace nuvra
