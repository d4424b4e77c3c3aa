#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace nuvra::fakes {

// A self-signed identity for localhost, 127.0.0.1 and 127.0.0.2, made fresh by OpenSSL so that no
// key is committed.
TlsIdentity makeLoopbackTlsIdentity();

// T2med's FHIR R4 interface over TLS on loopback: the Patient search by kontext identifier, the
// API-key check and transaction bundles, every bundle recorded as it arrived.
class FakeT2med : public QObject {
    Q_OBJECT
public:
    enum class SearchShape { match, outcomeFirst, empty, notABundle };
    enum class BundleAnswer { transactionResponse, noBody, failedEntry, status, stall };

    explicit FakeT2med(QObject* parent = nullptr);

    // On 127.0.0.1 unless another loopback address is given.
    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                bool tls = true);
    QUrl fhirBase() const;  // https://<address>:<port>/fhir
    FakeBackend& server() { return server_; }
    const TlsIdentity& identity() const { return identity_; }

    void setApiKey(const QString& key) { apiKey_ = key; }
    // The Patient served for a kontext id.
    void addPatient(const QString& kontextId, QJsonObject patient) { patients_.insert(kontextId, std::move(patient)); }
    void setSearchShape(SearchShape shape) { searchShape_ = shape; }
    // BundleAnswer::status answers this status with an OperationOutcome of five issues.
    void setBundleAnswer(BundleAnswer answer, int status = 422) { bundleAnswer_ = answer; bundleStatus_ = status; }
    void setSearchStatus(std::optional<int> status, QJsonObject outcome = {})
    {
        searchStatus_ = status;
        searchOutcome_ = std::move(outcome);
    }

    QList<RecordedRequest> searches() const { return server_.requests(QStringLiteral("/fhir/Patient")); }
    QList<RecordedRequest> bundlePosts() const { return server_.requests(QStringLiteral("/fhir")); }
    // The kontext ids the searches asked for, decoded and unescaped as a FHIR server reads them.
    QStringList searchedKontextIds() const;

    static QJsonObject fiveIssueOutcome();

private:
    void install();

    TlsIdentity identity_;
    FakeBackend server_;
    QString apiKey_ = QStringLiteral("t2med-test-key-5c1e");
    QHash<QString, QJsonObject> patients_;
    SearchShape searchShape_ = SearchShape::match;
    BundleAnswer bundleAnswer_ = BundleAnswer::transactionResponse;
    int bundleStatus_ = 422;
    std::optional<int> searchStatus_;
    QJsonObject searchOutcome_;
};

}  // namespace nuvra::fakes
