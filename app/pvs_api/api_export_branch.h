#pragma once

#include "export/documentation_export_service.h"
#include "integration/api_integration_configuration.h"
#include "pvs_api/duria_casefile_sender.h"
#include "pvs_api/fhir_client.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace nuvra {

struct ApiExportOptions {
    // Empty: the stored "api_integration_configuration".
    std::function<std::optional<ApiIntegrationConfiguration>()> configuration{};
    DuriaCasefileSenderOptions duria{};
    FhirClientOptions fhir{};
    // Empty: the stored FHIR API key.
    std::function<QCoro::Task<std::optional<QString>>()> readApiKey{};
};

// The T2med send of one documentation: the bundle of the patient's fresh context, posted. A refused
// result names why (and is the export status's latest failure); a written one counts its resources.
QCoro::Task<FileExportResult> exportToT2med(PatientFormData form, T2medSettings settings, QString patientId,
                                            ApiExportOptions options);

// Whether the active provider has what a send needs: Duria with a base address, or T2med settings.
bool isApiConfigurationUsable(const std::optional<ApiIntegrationConfiguration>& configuration);

// The sections of a patient whose Duria entries failed, kept until a send of them succeeds: a resend
// sends only those, so that the entries that arrived are not written twice.
class DuriaResendSections {
public:
    static DuriaResendSections& instance();
    std::optional<QStringList> pendingFor(const QString& patientId) const;
    void remember(const QString& patientId, const QStringList& sections);
    void forget(const QString& patientId);
    void clear() { pending_.clear(); }

private:
    std::map<QString, QStringList> pending_;
};

// The API mode's send: Duria case-file entries or the T2med bundle of the active provider. Reports
// every outcome on the page and finishes the send only when everything arrived, and then returns true.
QCoro::Task<bool> exportViaApi(QPointer<ExportPageView> page, PatientFormData form, std::chrono::minutes expiration,
                               FinishAfterSend finish, std::shared_ptr<DocumentationExportService> service,
                               ApiExportOptions options = {});

}  // namespace nuvra
