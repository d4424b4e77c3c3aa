#pragma once

#include "integration/api_provider.h"
#include "pvs_api/duria_client.h"
#include "pvs_api/fhir_client.h"
#include "pvs_api/pvs_deep_link_parser.h"
#include "record/patient_import_result.h"
#include "ui/app_translator.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

struct PvsDeepLinkOptions {
    // The patient import of one summary line, which start-up gives; when empty a link opens no patient
    // and says that the import is not ready.
    std::function<QCoro::Task<PatientImportResult>(QString line)> importPatient;
    // The Duria client of the record look-up; DuriaClient::forDeepLinkLookup when empty.
    std::function<std::optional<DuriaClient>()> duriaClient;
    FhirClientOptions fhir;
    std::function<QDateTime()> clock;  // UTC; the system clock when empty
    // Where notices are shown: the root navigator when empty. A notice needs it shown.
    std::function<QObject*()> noticeContext;
    // Asks the practice whether T2med at a loopback address ("localhost:8080") may be trusted; a
    // question over the root navigator when empty, answered no when it is not shown.
    std::function<QCoro::Task<bool>(QString address)> confirmFhirHost;
    // Told every notice (key and provider), shown or not; for tests.
    std::function<void(const QString& key, ApiProvider provider, const QString& detail)> noticeObserver;
};

// Opens the patient of a Duria or T2med link: the processor the deep-link queue hands each link.
class PvsDeepLinkProcessor {
public:
    explicit PvsDeepLinkProcessor(PvsDeepLinkOptions options = {}) : options_(std::move(options)) {}

    static std::expected<ParsedDeepLink, DeepLinkError> parse(const QString& link, const std::optional<QString>& trustedHost,
                                                              const QDateTime& now)
    {
        return PvsDeepLinkParser::parse(link, trustedHost, now);
    }

    QCoro::Task<void> processLink(QString link);
    QCoro::Task<void> openDuriaPatient(DuriaDeepLink link);
    QCoro::Task<void> importT2medPatient(T2medSessionContext context);
    void showError(TextKey key, ApiProvider provider = ApiProvider::t2med, const QString& detail = {}) const;

private:
    QCoro::Task<PatientImportResult> importLine(QString line) const;
    QCoro::Task<bool> confirmFhirHost(QString address) const;
    QDateTime now() const { return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc(); }

    PvsDeepLinkOptions options_;
};

}  // namespace nuvra

namespace nuvra {

// One link with the process-wide services and the given patient import: what start-up hands the
// deep-link queue.
QCoro::Task<void> processPvsDeepLink(QString link, PvsDeepLinkOptions options);

}  // namespace nuvra
