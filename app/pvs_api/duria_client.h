#pragma once

#include "integration/api_integration_configuration.h"
#include "platform/json_writer.h"
#include "integration/duria_text_encoding.h"
#include "pvs_api/pvs_http_transport.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

struct DuriaClientError {
    QString message;  // shown to the user; passwords and tokens of the request are masked
    std::optional<int> status;
    std::optional<QString> operation;
    std::optional<QString> endpoint;
    // The failure kind of a request that got no answer ("timeout", "connection_refused", ...).
    std::optional<QString> failureKind;
    // The request had left when the answer failed to come: the server may have acted on it.
    bool mayHaveArrived = false;

    QString toString() const { return message; }
    bool operator==(const DuriaClientError&) const = default;
};

template <typename T> using DuriaResult = std::expected<T, DuriaClientError>;

struct DuriaSocketFailure {
    QString kind;
    QString description;
    QString hint;
    bool operator==(const DuriaSocketFailure&) const = default;
};

struct DuriaCredentials {
    QString username;
    QString password;
};

// The four Duria entries of the secure key store. Read failures count as absent (logged by kind).
class DuriaCredentialStore {
public:
    static QStringList keys();
    static QCoro::Task<bool> saveUsername(QString value);
    static QCoro::Task<bool> savePassword(QString value);
    static QCoro::Task<bool> saveAccessToken(QString value);
    static QCoro::Task<bool> saveRefreshToken(QString value);
    static QCoro::Task<std::optional<QString>> readUsername();
    static QCoro::Task<std::optional<QString>> readPassword();
    static QCoro::Task<std::optional<QString>> readAccessToken();
    static QCoro::Task<std::optional<QString>> readRefreshToken();
    // Both present, or nothing.
    static QCoro::Task<std::optional<DuriaCredentials>> readCredentials();
};

struct DuriaMedicalRecord {
    QString firstName;
    QString lastName;
    QString birthDate;
    bool operator==(const DuriaMedicalRecord&) const = default;
};

struct DuriaPractitioner {
    QString id;
    QString displayName;
    bool operator==(const DuriaPractitioner&) const = default;
};

struct DuriaTopic {
    QString id;
    QString name;
    bool operator==(const DuriaTopic&) const = default;
};

struct DuriaClientOptions {
    QString baseUrl;
    QString applicationId;
    QString praxis = QStringLiteral("PRAX1");
    bool allowInsecureTransport = false;
    DuriaTextEncoding textEncoding = DuriaTextEncoding::utf8AsLatin1;
    std::chrono::milliseconds requestTimeout{15000};
    std::chrono::milliseconds tokenLifetime = std::chrono::hours(2);
    std::function<QDateTime()> clock;  // UTC; the system clock when empty

    static DuriaClientOptions fromSettings(const DuriaConnectionSettings& settings,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(15));
};

using DuriaQuery = std::vector<std::pair<QString, QString>>;

// The REST client of Duria. A handle: copies share one client, and a request in flight keeps the
// client alive, so a page may go while its request runs.
class DuriaClient {
public:
    explicit DuriaClient(DuriaClientOptions options);

    static constexpr std::chrono::seconds kSavedConfigurationTimeout{10};
    static constexpr std::chrono::seconds kPageTimeout{15};

    // Only in API mode with Duria active and a base URL.
    static std::optional<DuriaClient> fromSavedConfiguration();
    // From the saved Duria settings alone.
    static std::optional<DuriaClient> forDeepLinkLookup();

    const DuriaClientOptions& options() const;

    QCoro::Task<DuriaResult<void>> login(QString username, QString password);
    QCoro::Task<DuriaResult<void>> refresh();
    QCoro::Task<bool> reauthenticate();
    // One running re-authentication shared by every caller.
    QCoro::Task<bool> ensureLoggedIn();
    QCoro::Task<void> ensureValidToken();
    std::optional<DuriaClientError> lastAuthError() const;

    QCoro::Task<DuriaResult<PvsHttpResponse>> send(QByteArray method, QString path, DuriaQuery query = {},
                                                   std::optional<json::Object> body = std::nullopt);
    QCoro::Task<DuriaResult<void>> checkDiagnostic();

    QCoro::Task<DuriaResult<std::optional<DuriaMedicalRecord>>> fetchMedicalRecord(QString patientId);
    QCoro::Task<DuriaResult<std::vector<DuriaPractitioner>>> fetchPractitioners();
    QCoro::Task<DuriaResult<std::vector<DuriaTopic>>> fetchPossibleTopics();
    QCoro::Task<DuriaResult<std::vector<json::Object>>> searchPatients(DuriaQuery query);

    // The transport under everything: every status is returned.
    QCoro::Task<DuriaResult<PvsHttpResponse>> request(QByteArray method, QString operation, QUrl url,
                                                      HttpHeaders headers, std::optional<QString> textBody,
                                                      std::optional<QByteArray> byteBody);

    DuriaResult<QUrl> joinPath(const QString& path) const;
    HttpHeaders headers() const;

    static QString authorityOf(const QUrl& url);
    static bool isTrustedEndpoint(const QUrl& url, bool allowInsecureTransport);
    static QByteArray encodeBody(DuriaTextEncoding encoding, const json::Object& body);
    static QString operationForPath(const QString& path);
    static std::optional<QString> responseSummary(const QString& body);
    static DuriaSocketFailure classifySocketFailure(std::optional<int> osErrorCode);
    // `secrets` are masked out of the message.
    static DuriaClientError errorFromResponse(const QString& prefix, const PvsHttpResponse& response, bool report = true,
                                              const QStringList& secrets = {});
    static DuriaResult<json::Object> decodeJsonObject(const QString& body, const QString& operation);
    static DuriaClientError wrapError(const QString& error, const QString& operation);
    // Letters, digits and - _ . ! ~ * ' ( ) stay; everything else is percent-encoded UTF-8.
    static QByteArray encodeUriComponent(const QString& text);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// A handled-error report in the area "duria"; never holds a body or a secret.
void reportDuriaIssue(const QString& message, const std::optional<QString>& operation = std::nullopt,
                      std::optional<int> status = std::nullopt, const std::optional<QString>& failureKind = std::nullopt);

// Under utf8AsLatin1 the characters whose codes are the text's UTF-8 bytes; else the text unchanged.
QString encodeDuriaText(DuriaTextEncoding encoding, const QString& text);

}  // namespace nuvra
