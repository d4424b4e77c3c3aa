#include "fakes/fake_t2med.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nuvra::fakes {

namespace {

QByteArray readBio(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

FakeResponse fhirJson(int status, const QJsonObject& body)
{
    FakeResponse response = FakeResponse::json(status, QJsonDocument(body));
    for (auto& [name, value] : response.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            value = "application/fhir+json";
    }
    return response;
}

QJsonObject outcome(const QString& severity, const QString& code, const QString& text)
{
    return QJsonObject{{"resourceType", "OperationOutcome"},
                       {"issue", QJsonArray{QJsonObject{{"severity", severity}, {"code", code}, {"details", QJsonObject{{"text", text}}}}}}};
}

// How a FHIR server reads a token value: unescape "\x" to "x" and take what follows the first
// unescaped "|".
QString codeOfToken(const QString& token)
{
    QString code;
    bool afterBar = false;
    for (int i = 0; i < token.size(); ++i) {
        const QChar c = token[i];
        if (c == u'\\' && i + 1 < token.size()) {
            if (afterBar)
                code.append(token[i + 1]);
            ++i;
            continue;
        }
        if (c == u'|' && !afterBar) {
            afterBar = true;
            continue;
        }
        if (afterBar)
            code.append(c);
    }
    return code;
}

}  // namespace

TlsIdentity makeLoopbackTlsIdentity()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), long(QDateTime::currentMSecsSinceEpoch() % 1000000000));
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                              "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2");
    X509_add_ext(certificate, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(certificate, key, EVP_sha256());

    BIO* certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, certificate);
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    TlsIdentity identity{QSslCertificate(readBio(certBio)), QSslKey(readBio(keyBio), QSsl::Ec)};
    BIO_free(certBio);
    BIO_free(keyBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return identity;
}

FakeT2med::FakeT2med(QObject* parent) : QObject(parent), identity_(makeLoopbackTlsIdentity())
{
    install();
}

bool FakeT2med::listen(quint16 port, const QHostAddress& address, bool tls)
{
    return server_.listen(port, tls ? std::optional<TlsIdentity>(identity_) : std::nullopt, address);
}

QUrl FakeT2med::fhirBase() const
{
    return QUrl(server_.httpBase().toString() + QStringLiteral("/fhir"));
}

QStringList FakeT2med::searchedKontextIds() const
{
    QStringList out;
    for (const RecordedRequest& request : searches()) {
        const QUrlQuery query(QString::fromLatin1(request.query));
        out.append(codeOfToken(query.queryItemValue(QStringLiteral("identifier"), QUrl::FullyDecoded)));
    }
    return out;
}

QJsonObject FakeT2med::fiveIssueOutcome()
{
    QJsonArray issues;
    const char* codes[] = {"required", "value", "invariant", "structure", "processing"};
    for (int i = 0; i < 5; ++i)
        issues.append(QJsonObject{{"severity", i == 0 ? "error" : "warning"}, {"code", codes[i]}});
    return QJsonObject{{"resourceType", "OperationOutcome"}, {"issue", issues}};
}

void FakeT2med::install()
{
    server_.addRoute("GET", QStringLiteral("/fhir/Patient"), [this](const RecordedRequest& request) {
        if (QString::fromUtf8(request.header("X-API-Key")) != apiKey_)
            return fhirJson(403, outcome(QStringLiteral("error"), QStringLiteral("security"), QStringLiteral("API key invalid")));
        if (searchStatus_)
            return fhirJson(*searchStatus_, searchOutcome_);
        const QUrlQuery query(QString::fromLatin1(request.query));
        const QString kontextId = codeOfToken(query.queryItemValue(QStringLiteral("identifier"), QUrl::FullyDecoded));
        QJsonArray entries;
        if (searchShape_ == SearchShape::notABundle)
            return fhirJson(200, outcome(QStringLiteral("information"), QStringLiteral("informational"), QStringLiteral("ok")));
        if (searchShape_ == SearchShape::outcomeFirst)
            entries.append(QJsonObject{{"resource", outcome(QStringLiteral("information"), QStringLiteral("informational"), QStringLiteral("search"))}});
        if (searchShape_ != SearchShape::empty && patients_.contains(kontextId))
            entries.append(QJsonObject{{"fullUrl", "Patient/" + patients_.value(kontextId).value("id").toString()},
                                       {"resource", patients_.value(kontextId)}});
        QJsonObject bundle{{"resourceType", "Bundle"}, {"type", "searchset"}, {"total", entries.size()}};
        if (!entries.isEmpty())
            bundle.insert("entry", entries);
        return fhirJson(200, bundle);
    });
    server_.addRoute("POST", QStringLiteral("/fhir"), [this](const RecordedRequest& request) {
        if (QString::fromUtf8(request.header("X-API-Key")) != apiKey_)
            return fhirJson(403, outcome(QStringLiteral("error"), QStringLiteral("security"), QStringLiteral("API key invalid")));
        const QJsonObject bundle = request.jsonBody().object();
        if (bundle.value("resourceType").toString() != QLatin1String("Bundle"))
            return fhirJson(400, outcome(QStringLiteral("error"), QStringLiteral("structure"), QStringLiteral("not a bundle")));
        switch (bundleAnswer_) {
        case BundleAnswer::stall:
            return FakeResponse::stalled();
        case BundleAnswer::status:
            return fhirJson(bundleStatus_, fiveIssueOutcome());
        case BundleAnswer::noBody: {
            FakeResponse response;
            response.status = 200;
            return response;
        }
        case BundleAnswer::transactionResponse:
        case BundleAnswer::failedEntry: {
            QJsonArray entries;
            int index = 0;
            for (const QJsonValue& entry : bundle.value("entry").toArray()) {
                const QString type = entry.toObject().value("resource").toObject().value("resourceType").toString();
                const bool fail = bundleAnswer_ == BundleAnswer::failedEntry && index == 1;
                QJsonObject response{{"status", fail ? "422 Unprocessable Entity" : "201 Created"}};
                if (fail)
                    response.insert("outcome", outcome(QStringLiteral("error"), QStringLiteral("processing"), QStringLiteral("rejected")));
                else
                    response.insert("location", QStringLiteral("%1/%2/_history/1").arg(type).arg(++index + 100));
                if (fail)
                    ++index;
                entries.append(QJsonObject{{"response", response}});
            }
            return fhirJson(200, QJsonObject{{"resourceType", "Bundle"}, {"type", "transaction-response"}, {"entry", entries}});
        }
        }
        return FakeResponse::text(500, "unreachable");
    });
}

}  // namespace nuvra::fakes
