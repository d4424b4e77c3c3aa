#pragma once

#include "platform/json_writer.h"
#include "pvs_api/pvs_http_transport.h"
#include "pvs_api/t2med_fhir_uris.h"
#include "pvs_api/t2med_session_context.h"

#include <QJsonObject>
#include <QMap>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>

namespace nuvra {

struct FhirClientError {
    QString message;
    std::optional<int> status;
    QString toString() const { return message; }
    bool operator==(const FhirClientError&) const = default;
};

template <typename T> using FhirResult = std::expected<T, FhirClientError>;

struct FhirBundlePostResult {
    int status = 0;
    int resourceCount = 0;
    bool operator==(const FhirBundlePostResult&) const = default;
};

// The practice's API key and the host that links may name; read trimmed, empty counting as absent.
class FhirSecureSettings {
public:
    static constexpr const char* kApiKeyKey = "fhir_api_key";
    static constexpr const char* kTrustedHostKey = "fhir_trusted_host";
    static QStringList keys() { return {QString::fromLatin1(kApiKeyKey), QString::fromLatin1(kTrustedHostKey)}; }
    static QCoro::Task<std::optional<QString>> readApiKey();
    static QCoro::Task<std::optional<QString>> readTrustedHost();
};

struct FhirClientOptions {
    std::chrono::milliseconds timeout{15000};
    T2medFhirUris uris = T2medFhirUris::current();
};

// The T2med FHIR R4 client. Holds no state between requests; each has its own connection.
class FhirClient {
public:
    explicit FhirClient(FhirClientOptions options = {}) : options_(std::move(options)) {}

    static FhirResult<QUrl> checkBaseUrl(const QString& url);
    static bool isLocalHttpHost(const QString& host);
    HttpHeaders headers(const QString& apiKey, const T2medSessionContext& context, bool treatWarningAsError = true,
                        bool patientProfile = false) const;
    // Whether certificate errors of a connection to host:port are ignored for the FHIR base: only
    // for the base's own loopback host and port, and only errors that say nobody vouches for it.
    static bool acceptsLocalCertificate(const QUrl& base, const QString& host, int port, const QList<QSslError>& errors);

    QCoro::Task<FhirResult<std::optional<QJsonObject>>> searchPatientByContext(QString apiKey,
                                                                               T2medSessionContext context);
    QCoro::Task<FhirResult<FhirBundlePostResult>> postBundle(QString apiKey, json::Object bundle,
                                                             T2medSessionContext context, bool treatWarningAsError);

    static FhirClientError errorFromResponse(const PvsHttpResponse& response);
    static QString messageForStatus(int status, const QJsonObject& outcome);
    static QString issueSummary(const QJsonObject& outcome);
    static QMap<QString, int> countResourcesByType(const QJsonObject& bundle);
    // A transaction-response whose entries did not all succeed; none for success or no body.
    static std::optional<FhirClientError> failedEntry(const QByteArray& body);
    static QString patientSummaryLine(const QJsonObject& patient);
    static QString formatBirthDate(const QString& birthDate);
    // The kontext id as a FHIR search token: "\", "|", "," and "$" escaped with "\".
    static QString escapeSearchValue(const QString& value);

private:
    QCoro::Task<PvsHttpResult> exchange(QByteArray method, QUrl url, QUrl base, HttpHeaders headers,
                                        std::optional<QByteArray> body) const;

    FhirClientOptions options_;
};

}  // namespace nuvra
