// Runs the practice-system flows, failures included, and reads every log line and error report they
// produced: no password, token, API key, patient name or documentation text may be in them.
#include "fakes/fake_t2med.h"
#include "pvs_api/duria_casefile_sender.h"
#include "pvs_api/duria_test_fixture.h"
#include "pvs_api/fhir_bundle_builder.h"
#include "pvs_api/fhir_client.h"
#include "pvs_api/pvs_deep_link_processor.h"
#include "pvs_api/t2med_context_store.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// The fake Duria server, the secure storage and the captured logs and reports come from the
// fixture, so both practice systems leave their traces in the same two places.
class PvsLogScanIntegrationTest : public DuriaFixture {};

// Runs in two halves: the flows first, then one scan over everything they left behind. A new flow
// has to go before the scan, or its output is not read.
TEST_F(PvsLogScanIntegrationTest, NoSecretNameOrTextReachesALogLineOrAReport)
{
    // The scan is a case-sensitive substring search, so these values have to be distinctive; a
    // common word would also match harmless lines.
    const QString password = QStringLiteral("Pr4xis-Geheim!");
    const QString apiKey = QStringLiteral("t2med-key-9d8c7b6a");
    const QString oauth = QStringLiteral("oauth-5e4d3c2b1a");
    const QString entryText = QStringLiteral("Verdacht auf Cholesteatom links");
    // First and last names are separate entries, so a line that holds just one half of a name is
    // caught too.
    const QStringList names = {QStringLiteral("Müller-Lüdenscheidt"), QStringLiteral("Hans-Jürgen"), QStringLiteral("Öztürk"),
                               QStringLiteral("Ayşe")};
    duria.setCredentials(QStringLiteral("praxis"), password);
    duria.addPatient(QStringLiteral("7"), QJsonObject{{"first_name", "Hans-Jürgen"}, {"last_name", "Müller-Lüdenscheidt"},
                                                      {"birth_date", "1980-04-03"}});
    // The fake T2med server and postBundle get this same value further down, so one search string
    // covers each use of the key.
    await(secure->write(QStringLiteral("fhir_api_key"), apiKey));

    // A server that echoes what it was sent, with a sign-in that fails first.
    DuriaClient client(options());
    // The answer repeats the request body, so a client that logs or reports the text of a failed
    // answer would put the refresh token it sent into the output.
    duria.server().addRoute("POST", QStringLiteral("/api/duria/refresh"), [&](const fakes::RecordedRequest& request) {
        return fakes::FakeResponse::text(500, "refresh failed for " + request.body);
    });
    // The wrong password ends in the right one, so the search for the right one finds a logged
    // wrong one as well.
    EXPECT_FALSE(await(client.login(QStringLiteral("praxis"), QStringLiteral("falsch-") + password)));
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), password)));
    // From here the refresh route answers 500, yet the fetch is expected to succeed: the client
    // has to recover without a refreshed token.
    duria.expireTokens();
    EXPECT_TRUE(await(client.fetchMedicalRecord(QStringLiteral("7"))));

    // A send with one rejected and one dropped entry.
    DuriaConnectionSettings settings;
    settings.baseUrl = duria.baseUrl().toString();
    settings.applicationId = QStringLiteral("NUVRA-TEST-APP");
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")}, {QStringLiteral("findings"), QStringLiteral("BEF")}};
    // The map above sends history to ANA and findings to BEF, so both entries fail, one with a 502
    // answer and one with a cut connection.
    duria.setWriteBehaviour(QStringLiteral("ANA"), fakes::FakeDuria::WriteBehaviour{fakes::FakeDuria::WriteAnswer::status, 502, {}});
    duria.setWriteBehaviour(QStringLiteral("BEF"), fakes::FakeDuria::WriteBehaviour{fakes::FakeDuria::WriteAnswer::drop, 0, {}});
    PatientFormData record;
    record.history = entryText;
    record.findings = entryText + QStringLiteral(" (Hans-Jürgen Müller-Lüdenscheidt)");
    // The result is expected to hold although neither entry gets through: the failure of single
    // entries is not a failure of the whole call.
    EXPECT_TRUE(await(DuriaCasefileSender().sendTopics(record, QStringLiteral("7"), settings)));

    // Links with names, a token and a refused one.
    PvsDeepLinkOptions linkOptions;
    linkOptions.importPatient = [](QString) -> QCoro::Task<PatientImportResult> { co_return PatientImportResult::succeeded(QStringLiteral("r")); };
    linkOptions.duriaClient = [this]() -> std::optional<DuriaClient> { return DuriaClient(options()); };
    linkOptions.noticeContext = [] { return nullptr; };
    // Agrees to any host without asking, so that the T2med link can go on to the fake's address,
    // which is known only at run time.
    linkOptions.confirmFhirHost = [](QString) -> QCoro::Task<bool> { co_return true; };
    PvsDeepLinkProcessor processor(linkOptions);
    await(processor.processLink(QStringLiteral("nuvra://duria?patient_id=7")));
    // Decodes to the first name Ayşe and the last name Öztürk|1. This test adds patient 7 but not
    // patient 8.
    await(processor.processLink(QStringLiteral("nuvra://duria?patient_id=8&vorname=Ay%C5%9Fe&nachname=%C3%96zt%C3%BCrk%7C1")));
    fakes::FakeT2med t2med;
    ASSERT_TRUE(t2med.listen());
    t2med.setApiKey(apiKey);
    t2med.addPatient(QStringLiteral("K-1"), QJsonObject{{"resourceType", "Patient"}, {"id", "p-1"},
                                                        {"name", QJsonArray{QJsonObject{{"family", "Öztürk"}, {"given", QJsonArray{"Ayşe"}}}}},
                                                        {"birthDate", "1961-12-12"}});
    // Both values go into one arg() call, which fills the places in a single pass. Chained calls
    // would break the link: the encoded address contains %2F, and the second call would take its
    // %2 for a place marker.
    const QString link = QStringLiteral("nuvra://t2med?kontextId=K-1&fhirBasisUrl=%1&oAuthToken=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(t2med.fhirBase().toString())), oauth);
    await(processor.processLink(link));
    // Stops here if nothing was stored, because lastStored() is dereferenced below.
    ASSERT_EQ(T2medContextStore::instance().size(), 1);

    // A bundle whose second entry fails.
    t2med.setBundleAnswer(fakes::FakeT2med::BundleAnswer::failedEntry);
    FhirBundleInput input;
    input.kontextId = QStringLiteral("K-1");
    input.patientId = QStringLiteral("p-1");
    input.record = record;
    const auto context = T2medSessionContext::fromJson(*T2medContextStore::instance().lastStored());
    ASSERT_TRUE(context);
    EXPECT_FALSE(await(FhirClient().postBundle(apiKey, FhirBundleBuilder().build(input).bundle, *context, true)));
    // The store is one instance for the whole process, so a context left in it would still be
    // there for the next test.
    T2medContextStore::instance().clear();

    // Collected after the flows, since the last issued tokens are known only now. The Base64 entry
    // is the user name and password as HTTP Basic sign-in would carry them.
    QStringList secrets = names;
    secrets << password << apiKey << oauth << entryText << duria.lastIssuedAccessToken() << duria.lastIssuedRefreshToken()
            << QString::fromLatin1(("praxis:" + password).toUtf8().toBase64());
    // Without these two checks the loops would pass on empty lists and prove nothing.
    ASSERT_GT(logs.lines().size(), 20);
    ASSERT_FALSE(reports.empty());
    for (const QString& line : logs.lines()) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    for (const HandledErrorReport& report : reports) {
        for (const QString& secret : secrets) {
            EXPECT_FALSE(report.message.contains(secret)) << report.message.toStdString();
            for (const QString& tag : report.tags)
                EXPECT_FALSE(tag.contains(secret)) << tag.toStdString();
        }
    }
}

}  // namespace
