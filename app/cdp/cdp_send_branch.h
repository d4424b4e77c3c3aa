#pragma once

#include "cdp/browser_emr_config.h"
#include "cdp/cdp_browser_sender.h"
#include "cdp/cdp_client.h"
#include "settings/category_configuration_service.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace nuvra {

class Preferences;

// What the send confirmation learned from the browser, handed on to the send action.
struct CdpDetection {
    std::shared_ptr<CdpClient> client;
    std::optional<CdpFieldMapping> fieldMappings;
    bool connected = false;
    std::optional<QString> patientName;
};

// The confirmation's check of the browser mode: an address and stored mappings.
bool cdpConfigurationComplete(const Preferences& preferences);

// The stored mappings, narrowed to the user's categories when they are cached.
std::expected<CdpFieldMapping, QString> cdpMappingsForCategories(const Preferences& preferences,
                                                                 const std::optional<QList<CategoryConfiguration>>& categories);

// The confirmation's browser detection: connects a new client to the practice tab, makes it the
// shared one and reads the patient's name. A failure leaves no client and no name.
QCoro::Task<CdpDetection> detectCdpPatient(Preferences* preferences, std::optional<QList<CategoryConfiguration>> categories,
                                           CdpClientOptions options = {});

// The send action's browser branch: sends and disconnects. An error (shown by the dispatch as
// "error.automationError") when the confirmation left no connection or no mappings.
QCoro::Task<std::expected<void, QString>> runCdpSendBranch(QPointer<ExportPageView> page, PatientFormData form,
                                                           CdpDetection detection, std::chrono::minutes expiration,
                                                           CdpSendContext context);

}  // namespace nuvra
