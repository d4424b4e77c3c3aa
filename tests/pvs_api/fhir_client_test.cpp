#include "pvs_api/fhir_client.h"

#include "pvs_api/fhir_bundle_builder.h"
#include "pvs_api/fhir_bundle_sink.h"

#include "fakes/fake_t2med.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

T2medSessionContext contextFor(const QUrl& base, const QString& kontextId = QStringLiteral("K-100"), const QString& token = {})
{
    return T2medSessionContext{kontextId, base.toString(), token, QDateTime::currentDateTimeUtc()};
}

QJsonObject erika()
{
    return QJsonObject{{"resourceType", "Patient"},
                       {"id", "p-42"},
                       {"name", QJsonArray{QJsonObject{{"family", "Muster"}, {"given", QJsonArray{"Erika", "Maria"}}}}},
                       {"birthDate", "1985-3-7"}};
}

QJsonObject smallBundle()
{
    return QJsonObject{{"resourceType", "Bundle"},
                       {"type", "transaction"},
                       {"entry", QJsonArray{QJsonObject{{"resource", QJsonObject{{"resourceType", "Composition"}}}},
                                            QJsonObject{{"resource", QJsonObject{{"resourceType", "Condition"}}}},
                                            QJsonObject{{"resource", QJsonObject{{"resourceType", "Condition"}}}},
                                            QJsonObject{{"resource", QJsonObject{{"resourceType", ""}}}},
                                            QJsonValue("not an entry")}}};
}

// A valid bundle as the builder makes it: what the client really posts.
json::Object postedBundle()
{
    FhirBundleInput input;
    input.kontextId = QStringLiteral("K-100");
    input.patientId = QStringLiteral("p-42");
    input.record.findings = QStringLiteral("Trommelfell gerötet");
    input.record.diagnosis = QStringLiteral("Otitis media");
    input.record.therapy = QStringLiteral("Amoxicillin");
    const auto clock = [] { return QDateTime(QDate(2026, 1, 7), QTime(9, 30), Qt::OffsetFromUTC, 3600); };
    return FhirBundleBuilder(clock, T2medFhirUris::builtIn()).build(input).bundle;
}

TEST(FhirClientTest, BaseUrlsAcceptHttpsAndLocalHttpOnly)
{
    struct Case {
        const char* url;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"https://t2med.praxis.de/fhir", nullptr},
        {"http://localhost:16567/fhir", nullptr},
        {"http://127.0.0.1/fhir", nullptr},
        {"http://[::1]/fhir", nullptr},
        {"http://t2med.local/fhir", nullptr},
        {"http://192.168.1.20/fhir", "Plain HTTP is only allowed for localhost FHIR URLs."},
        {"ftp://localhost/fhir", "Plain HTTP is only allowed for localhost FHIR URLs."},
        {"/fhir", "FHIR base URL is invalid."},
        {"https://user:key@t2med.praxis.de/fhir", "FHIR base URL is invalid."},
    };
    for (const Case& c : cases) {
        const auto checked = FhirClient::checkBaseUrl(QString::fromLatin1(c.url));
        if (c.error == nullptr) {
            EXPECT_TRUE(checked) << c.url;
        } else {
            ASSERT_FALSE(checked) << c.url;
            EXPECT_EQ(checked.error().message, QLatin1String(c.error)) << c.url;
        }
    }
}

TEST(FhirClientTest, HeadersInOrder)
{
    FhirClient client;
    const HttpHeaders headers = client.headers(QStringLiteral("key"), contextFor(QUrl("https://h/fhir"), "K", " tok "), false, true);
    QList<QByteArray> names;
    for (const auto& [name, value] : headers)
        names.append(name);
    EXPECT_EQ(names, (QList<QByteArray>{"X-API-Key", "Prefer", "Accept", "Content-Type", "X-TreatWarningAsError",
                                        "X-FHIR-Profile", "Authorization"}));
    EXPECT_EQ(headers[4].second, QByteArray("false"));
    EXPECT_TRUE(headers[5].second.endsWith("/FhirApiPatient|1.0.0"));
    EXPECT_EQ(headers[6].second, QByteArray("Bearer tok"));
    EXPECT_EQ(client.headers(QStringLiteral("key"), contextFor(QUrl("https://h/fhir"))).size(), 5);
}

TEST(FhirClientTest, LocalCertificateOnlyForTheBasesLoopbackHostAndPort)
{
    const QList<QSslError> selfSigned{QSslError(QSslError::SelfSignedCertificate)};
    const QList<QSslError> expired{QSslError(QSslError::CertificateExpired)};
    const QUrl base(QStringLiteral("https://127.0.0.1:8443/fhir"));
    EXPECT_TRUE(FhirClient::acceptsLocalCertificate(base, QStringLiteral("127.0.0.1"), 8443, selfSigned));
    EXPECT_FALSE(FhirClient::acceptsLocalCertificate(base, QStringLiteral("127.0.0.1"), 9443, selfSigned));
    EXPECT_FALSE(FhirClient::acceptsLocalCertificate(base, QStringLiteral("127.0.0.1"), 8443, expired));
    EXPECT_FALSE(FhirClient::acceptsLocalCertificate(QUrl(QStringLiteral("https://127.0.0.2:8443/fhir")),
                                                     QStringLiteral("127.0.0.2"), 8443, selfSigned));
    EXPECT_TRUE(FhirClient::acceptsLocalCertificate(QUrl(QStringLiteral("https://LOCALHOST/fhir")),
                                                    QStringLiteral("localhost"), 443, selfSigned));
    EXPECT_FALSE(FhirClient::acceptsLocalCertificate(QUrl(QStringLiteral("https://t2med.local/fhir")),
                                                     QStringLiteral("t2med.local"), 443, selfSigned));
}

TEST(FhirClientTest, ErrorsFromResponses)
{
    const auto error = [](int status, const QJsonObject& outcome) {
        return FhirClient::errorFromResponse(PvsHttpResponse{status, {}, QJsonDocument(outcome).toJson()}).message;
    };
    const QJsonObject kontext{{"issue", QJsonArray{QJsonObject{{"severity", "error"}, {"code", "processing"},
                                                               {"details", QJsonObject{{"text", "Kontext abgelaufen"}}}}}}};
    EXPECT_EQ(error(400, kontext), QStringLiteral("FHIR request failed (400): T2Med context invalid. Re-open the patient from T2Med. (error: processing)"));
    EXPECT_EQ(error(422, fakes::FakeT2med::fiveIssueOutcome()),
              QStringLiteral("FHIR request failed (422): FHIR processing failed. (error: required, warning: value, warning: invariant)"));
    struct Case {
        int status;
        const char* message;
    };
    const Case cases[] = {{400, "FHIR resource is formally invalid."}, {403, "FHIR API key missing or invalid."},
                          {404, "FHIR resource was not found."},      {409, "FHIR version conflict."},
                          {501, "FHIR profile is not supported."},    {503, "FHIR API is not enabled in T2Med."},
                          {401, "Unexpected T2Med FHIR response."},   {502, "Unexpected T2Med FHIR response."}};
    for (const Case& c : cases) {
        EXPECT_EQ(FhirClient::errorFromResponse(PvsHttpResponse{c.status, {}, "<html>not json</html>"}).message,
                  QStringLiteral("FHIR request failed (%1): ").arg(c.status) + QLatin1String(c.message));
    }
}

TEST(FhirClientTest, SummaryLinesAndSearchEscapes)
{
    EXPECT_EQ(FhirClient::patientSummaryLine(erika()), QStringLiteral("Muster | Erika Maria | 07.03.1985 | p-42"));
    QJsonObject yearOnly = erika();
    yearOnly.insert("birthDate", "1985");
    EXPECT_EQ(FhirClient::patientSummaryLine(yearOnly), QString());
    EXPECT_EQ(FhirClient::escapeSearchValue(QStringLiteral("a,b|c$d\\e")), QStringLiteral("a\\,b\\|c\\$d\\\\e"));
    const QMap<QString, int> counts = FhirClient::countResourcesByType(smallBundle());
    EXPECT_EQ(counts, (QMap<QString, int>{{"Composition", 1}, {"Condition", 2}}));
}

// ---------------------------------------------------------------------------------------------

class FhirClientIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::setInstance(std::make_shared<InMemoryPreferences>());
        ASSERT_TRUE(t2med.listen());
        t2med.addPatient(QStringLiteral("K-100"), erika());
    }
    void TearDown() override { Preferences::setInstance(nullptr); }

    FhirClientOptions shortOptions() const
    {
        FhirClientOptions options;
        options.timeout = std::chrono::milliseconds(400);
        return options;
    }

    fakes::FakeT2med t2med;
    QString key = QStringLiteral("t2med-test-key-5c1e");
    LogCapture logs;
};

TEST_F(FhirClientIntegrationTest, FindsThePatientOverTheLocalCertificate)
{
    FhirClient client;
    const auto found = await(client.searchPatientByContext(key, contextFor(t2med.fhirBase())));
    ASSERT_TRUE(found) << found.error().message.toStdString();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((**found).value("id").toString(), QStringLiteral("p-42"));
    EXPECT_TRUE(logs.contains(QStringLiteral("FhirClient: Accepting local T2Med certificate for 127.0.0.1:%1").arg(t2med.server().port())));
    EXPECT_TRUE(logs.contains(QStringLiteral("FhirClient: Patient search status=200 host=127.0.0.1")));
    const fakes::RecordedRequest search = t2med.searches().last();
    EXPECT_EQ(search.header("X-TreatWarningAsError"), QByteArray("true"));
    EXPECT_TRUE(search.hasHeader("X-FHIR-Profile"));

    t2med.setSearchShape(fakes::FakeT2med::SearchShape::outcomeFirst);
    EXPECT_EQ(await(client.searchPatientByContext(key, contextFor(t2med.fhirBase())))->value().value("id"), QJsonValue("p-42"));
    t2med.setSearchShape(fakes::FakeT2med::SearchShape::empty);
    EXPECT_EQ(await(client.searchPatientByContext(key, contextFor(t2med.fhirBase()))).value(), std::nullopt);
    t2med.setSearchShape(fakes::FakeT2med::SearchShape::notABundle);
    EXPECT_EQ(await(client.searchPatientByContext(key, contextFor(t2med.fhirBase()))).error().message,
              QStringLiteral("FHIR Patient search returned an unexpected response."));
    EXPECT_EQ(await(client.searchPatientByContext(QStringLiteral("wrong"), contextFor(t2med.fhirBase()))).error().status, 403);
}

TEST_F(FhirClientIntegrationTest, KontextIdsTravelExactly)
{
    FhirClient client;
    const QStringList ids = {QStringLiteral("a&b=c"), QStringLiteral("1+2"), QStringLiteral("x#y"), QStringLiteral("50%"),
                             QStringLiteral("a,b"), QStringLiteral("p|q"), QStringLiteral("d$e\\f")};
    for (const QString& id : ids)
        ASSERT_TRUE(await(client.searchPatientByContext(key, contextFor(t2med.fhirBase(), id))));
    EXPECT_EQ(t2med.searchedKontextIds(), ids);
    for (const auto& search : t2med.searches())
        EXPECT_FALSE(search.query.contains('+')) << search.query.toStdString();
}

TEST_F(FhirClientIntegrationTest, OtherLoopbackAddressIsNotTrusted)
{
    fakes::FakeT2med second;
    ASSERT_TRUE(second.listen(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    const auto found = await(FhirClient().searchPatientByContext(key, contextFor(second.fhirBase())));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, QStringLiteral("FHIR connection failed. Check T2Med before retrying."));
    EXPECT_TRUE(second.searches().isEmpty());
}

TEST_F(FhirClientIntegrationTest, PostsTheBundleAndReadsTheTransactionResponse)
{
    FhirClient client;
    auto posted = await(client.postBundle(key, postedBundle(), contextFor(t2med.fhirBase()), true));
    ASSERT_TRUE(posted) << posted.error().message.toStdString();
    EXPECT_EQ(*posted, (FhirBundlePostResult{200, 3}));
    ASSERT_EQ(t2med.bundlePosts().size(), 1);
    EXPECT_EQ(t2med.bundlePosts()[0].body, json::write(postedBundle()).value());
    EXPECT_FALSE(t2med.bundlePosts()[0].hasHeader("X-FHIR-Profile"));
    EXPECT_TRUE(logs.contains(QStringLiteral("FhirClient: POST bundle host=127.0.0.1 resources={Observation:2, Procedure:1} bytes=")));

    t2med.setBundleAnswer(fakes::FakeT2med::BundleAnswer::noBody);
    EXPECT_TRUE(await(client.postBundle(key, postedBundle(), contextFor(t2med.fhirBase()), true)));

    // A 2xx whose second entry failed is a failure, with that entry's issues.
    t2med.setBundleAnswer(fakes::FakeT2med::BundleAnswer::failedEntry);
    posted = await(client.postBundle(key, postedBundle(), contextFor(t2med.fhirBase()), true));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().message, QStringLiteral("FHIR request failed (422): FHIR processing failed. (error: processing)"));

    t2med.setBundleAnswer(fakes::FakeT2med::BundleAnswer::status, 422);
    posted = await(client.postBundle(key, postedBundle(), contextFor(t2med.fhirBase()), true));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().status, 422);
    EXPECT_EQ(t2med.bundlePosts().size(), 4);  // never a second POST of one bundle
    int index = 0;
    for (const auto& recorded : t2med.bundlePosts())
        keepBundleForValidation(QStringLiteral("fake_t2med_recorded_%1").arg(++index), recorded.body);
}

TEST_F(FhirClientIntegrationTest, TimeOutIsNotRetried)
{
    t2med.setBundleAnswer(fakes::FakeT2med::BundleAnswer::stall);
    const auto posted = await(FhirClient(shortOptions()).postBundle(key, postedBundle(), contextFor(t2med.fhirBase()), true));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().message, QStringLiteral("FHIR send timed out. Check T2Med before sending again."));
    EXPECT_EQ(t2med.bundlePosts().size(), 1);
}

TEST_F(FhirClientIntegrationTest, RefusedConnectionIsRetriedOnce)
{
    const quint16 port = fakes::closedPort();
    fakes::FakeT2med late;
    late.addPatient(QStringLiteral("K-100"), erika());
    // The server comes up the moment the client says it retries.
    const LogSink previous = setLogSink([&](const QString& line) {
        if (line == QLatin1String("FhirClient: Pre-send connection failure, retrying once."))
            late.listen(port);
    });
    const QUrl base(QStringLiteral("https://127.0.0.1:%1/fhir").arg(port));
    const auto posted = await(FhirClient().postBundle(key, postedBundle(), contextFor(base), true));
    setLogSink(previous);
    ASSERT_TRUE(posted) << posted.error().message.toStdString();
    EXPECT_EQ(late.bundlePosts().size(), 1);
    EXPECT_EQ(logs.count(QStringLiteral("Pre-send connection failure, retrying once.")), 0);  // went to our sink

    const auto refused = await(FhirClient().postBundle(key, postedBundle(), contextFor(QUrl(QStringLiteral("https://127.0.0.1:%1/fhir").arg(fakes::closedPort()))), true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, QStringLiteral("FHIR connection failed: connection_refused"));
    EXPECT_EQ(logs.count(QStringLiteral("FhirClient: Pre-send connection failure, retrying once.")), 1);
}

TEST_F(FhirClientIntegrationTest, RedirectIsNotFollowed)
{
    fakes::FakeT2med elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    t2med.server().addRoute("POST", QStringLiteral("/fhir"), [&](const fakes::RecordedRequest&) {
        fakes::FakeResponse response;
        response.status = 307;
        response.headers.append({"Location", elsewhere.fhirBase().toEncoded()});
        return response;
    });
    const auto posted = await(FhirClient().postBundle(key, postedBundle(), contextFor(t2med.fhirBase()), true));
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().status, 307);
    EXPECT_TRUE(elsewhere.bundlePosts().isEmpty());
}

}  // namespace
