#include "pvs_api/pvs_deep_link_processor.h"

#include "fakes/fake_t2med.h"
#include "pvs_api/duria_test_fixture.h"
#include "pvs_api/t2med_context_store.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// Passed to the parser as the current time, so the receive time of a context can be compared
// exactly.
const QDateTime kNow = QDateTime(QDate(2026, 1, 7), QTime(9, 0), QTimeZone::utc());

std::expected<ParsedDeepLink, DeepLinkError> parse(const QString& link, std::optional<QString> trusted = std::nullopt)
{
    return PvsDeepLinkProcessor::parse(link, trusted, kNow);
}

QString errorOf(const QString& link, std::optional<QString> trusted = std::nullopt)
{
    const auto parsed = parse(link, trusted);
    // Folds success and failure into one string, which lets the tables below hold a single
    // expected text per link.
    return parsed ? QStringLiteral("ok") : parsed.error().message;
}

TEST(PvsDeepLinkProcessorTest, ParsesDuriaLinks)
{
    // Parameter names match in any case here, values are percent-decoded and the id is trimmed
    // from " 7 " to "7". The extra versicherungsstatus leaves no trace in the result.
    auto parsed = parse(QStringLiteral("nuvra://duria?PATIENT_ID=%207%20&Vorname=J%C3%BCrgen&nachname=M%C3%BCller&geburtsdatum=1985-03-12&versicherungsstatus=1"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->provider, ApiProvider::duria);
    EXPECT_EQ(std::get<DuriaDeepLink>(parsed->link),
              (DuriaDeepLink{QStringLiteral("Jürgen"), QStringLiteral("Müller"), QStringLiteral("1985-03-12"), QStringLiteral("7")}));
    // Any host with provider=duria; the first of a repeated parameter counts.
    parsed = parse(QStringLiteral("nuvra://open?provider=Duria&patient_id=1&patient_id=2"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<DuriaDeepLink>(parsed->link).patientId, QStringLiteral("1"));
    // An impossible birth date counts as absent, so the record is looked up.
    parsed = parse(QStringLiteral("nuvra://duria?patient_id=7&vorname=A&nachname=B&geburtsdatum=1985-13-45"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<DuriaDeepLink>(parsed->link).birthDate, QString());

    struct Case {
        const char* link;
        const char* error;
    };
    // An id of blanks counts as missing, while a malformed one makes the whole link invalid. %7C
    // decodes to a vertical bar, which separates the fields of the import line: a name such as
    // "Müller | Erika | 01.01.1970 | 99" would otherwise bring its own first name, birth date and
    // id. Line breaks, null characters and the path segments "." and ".." are refused too.
    const Case cases[] = {
        {"nuvra://duria?vorname=A", "Missing Duria patient_id."},
        {"nuvra://duria?patient_id=%20", "Missing Duria patient_id."},
        {"nuvra://duria?patient_id=..", "Invalid Nuvra deep link."},
        {"nuvra://duria?patient_id=.", "Invalid Nuvra deep link."},
        {"nuvra://duria?patient_id=7%7C8", "Invalid Nuvra deep link."},
        {"nuvra://duria?patient_id=7&nachname=M%C3%BCller%20%7C%20Erika%20%7C%2001.01.1970%20%7C%2099", "Invalid Nuvra deep link."},
        {"nuvra://duria?patient_id=7&vorname=A%0AB", "Invalid Nuvra deep link."},
        {"nuvra://duria?patient_id=7%00", "Invalid Nuvra deep link."},
        {"https://duria?patient_id=7", "Invalid Nuvra deep link."},
        {"not a link", "Invalid Nuvra deep link."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(QString::fromLatin1(c.link)), QLatin1String(c.error)) << c.link;
    // Length is limited as well: an id of 300 digits fails, and so does a link whose unrelated
    // parameter x holds 100 * 1024 = 102400 characters.
    EXPECT_EQ(errorOf(QStringLiteral("nuvra://duria?patient_id=") + QString(300, u'1')), QStringLiteral("Invalid Nuvra deep link."));
    EXPECT_EQ(errorOf(QStringLiteral("nuvra://duria?patient_id=7&x=") + QString(100 * 1024, u'a')),
              QStringLiteral("Invalid Nuvra deep link."));
}

TEST(PvsDeepLinkProcessorTest, ParsesT2medLinksAndTrustsOnlyKnownHosts)
{
    // Decoding has to come after splitting at "&": %2C and %26 belong to the context id, giving
    // "K,1&x". In the token, %2B must stay a plus sign and not turn into a space.
    auto parsed = parse(QStringLiteral("nuvra://t2med?kontextId=K%2C1%26x&fhirBasisUrl=http%3A%2F%2Flocalhost%3A16567%2Ffhir&oAuthToken=ab%2Bc%3D"),
                        QStringLiteral("localhost:16567"));
    ASSERT_TRUE(parsed);
    const auto& context = std::get<T2medSessionContext>(parsed->link);
    EXPECT_EQ(context.kontextId, QStringLiteral("K,1&x"));
    EXPECT_EQ(context.fhirBaseUrl, QStringLiteral("http://localhost:16567/fhir"));
    EXPECT_EQ(context.oAuthToken, QStringLiteral("ab+c="));
    EXPECT_EQ(context.receivedAt, kNow);

    struct Case {
        const char* link;
        const char* trusted;  // nullptr: none set
        const char* result;
    };
    // The rows pin down an order of checks as well as the host rule. Missing parameters and a bar
    // in the context id are reported before the untrusted host. User info, a query or a fragment
    // in the base URL makes it invalid even if the host matches. Unlike the Duria names, kontextId
    // must be spelled exactly, and a link without any host is still read as T2med. For a remote
    // host, https is required, and a trusted entry without a port accepts other ports, such as
    // 9443. A local host needs its port in the entry, where the scheme supplies the default, 80 or
    // 443.
    const Case cases[] = {
        {"nuvra://t2med?kontextid=K&fhirBasisUrl=http://localhost/fhir", nullptr, "Missing kontextId."},
        {"nuvra://t2med?kontextId=K", nullptr, "Missing fhirBasisUrl."},
        // A local T2med counts only as the confirmed host with its port.
        {"nuvra://?kontextId=K&fhirBasisUrl=http://127.0.0.1/fhir", nullptr, "Untrusted fhirBasisUrl host."},
        {"nuvra://?kontextId=K&fhirBasisUrl=http://127.0.0.1/fhir", "127.0.0.1:80", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=http://127.0.0.1:19677/fhir", "127.0.0.1:16567", "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=http://localhost:19677/fhir", "localhost", "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=http://localhost:19677/fhir", "t2med.praxis.de", "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://LOCALHOST:19677/fhir", " localhost:19677 ", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://localhost/fhir", "localhost:443", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=http://[::1]:8080/fhir", "[::1]:8080", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=fhir", nullptr, "Invalid fhirBasisUrl."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https%3A%2F%2Fu%3Ap%40t2med.praxis.de%2Ffhir", "t2med.praxis.de", "Invalid fhirBasisUrl."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https%3A%2F%2Ft2med.praxis.de%2Ffhir%3Fx%3D1", "t2med.praxis.de", "Invalid fhirBasisUrl."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https%3A%2F%2Ft2med.praxis.de%2Ffhir%23x", "t2med.praxis.de", "Invalid fhirBasisUrl."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://t2med.praxis.de/fhir", nullptr, "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://t2med.praxis.de/fhir", " T2MED.praxis.de ", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://t2med.praxis.de:9443/fhir", "t2med.praxis.de", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://t2med.praxis.de:9443/fhir", "t2med.praxis.de:8443", "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://t2med.praxis.de:8443/fhir", "t2med.praxis.de:8443", "ok"},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=http://t2med.praxis.de/fhir", "t2med.praxis.de", "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K&fhirBasisUrl=https://127.0.0.2/fhir", nullptr, "Untrusted fhirBasisUrl host."},
        {"nuvra://t2med?kontextId=K%7CL&fhirBasisUrl=http://localhost/fhir", nullptr, "Invalid Nuvra deep link."},
    };
    for (const Case& c : cases) {
        // Keeps "no trusted host set" apart from an empty text, since a null pointer turned into a
        // QString would count as a value.
        const std::optional<QString> trusted = c.trusted ? std::optional<QString>(QString::fromLatin1(c.trusted)) : std::nullopt;
        EXPECT_EQ(errorOf(QString::fromLatin1(c.link), trusted), QLatin1String(c.result)) << c.link;
    }

    // Only a loopback address with no trusted host set may be offered for confirmation.
    const QString local = QStringLiteral("nuvra://t2med?kontextId=abc&fhirBasisUrl=http://127.0.0.1:19677/fhir&oAuthToken=tok");
    // The address offered for confirmation always names the port. Once a trusted host is set, a
    // different local port is refused without an offer, and a remote host is not offered either.
    EXPECT_EQ(parse(local).error().unconfirmedAddress, QStringLiteral("127.0.0.1:19677"));
    EXPECT_EQ(parse(local, QStringLiteral("127.0.0.1:16567")).error().unconfirmedAddress, std::nullopt);
    EXPECT_EQ(parse(QStringLiteral("nuvra://t2med?kontextId=K&fhirBasisUrl=https://t2med.praxis.de/fhir")).error().unconfirmedAddress,
              std::nullopt);
    // The link gives no port, so https supplies 443; the IPv6 address keeps its brackets to
    // separate it from the port.
    EXPECT_EQ(parse(QStringLiteral("nuvra://t2med?kontextId=K&fhirBasisUrl=https://[::1]/fhir")).error().unconfirmedAddress,
              QStringLiteral("[::1]:443"));
}

// ---------------------------------------------------------------------------------------------

struct Notice {
    QString key;
    ApiProvider provider;
    QString detail;
};

// Adds a fake T2med and recording hooks to the Duria fixture. The same person exists in both
// fakes, as patient 7 in Duria and as p-42 behind context K-100 in T2med, so the id in an import
// line shows which path produced it.
class PvsDeepLinkProcessorIntegrationTest : public DuriaFixture {
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so this class's own steps run while the
        // base's set-up is in place.
        DuriaFixture::SetUp();
        T2medContextStore::instance().clear();
        ASSERT_TRUE(t2med.listen());
        t2med.addPatient(QStringLiteral("K-100"),
                         QJsonObject{{"resourceType", "Patient"},
                                     {"id", "p-42"},
                                     {"name", QJsonArray{QJsonObject{{"family", "Muster"}, {"given", QJsonArray{"Erika"}}}}},
                                     {"birthDate", "1985-03-12"}});
        duria.addPatient(QStringLiteral("7"), QJsonObject{{"first_name", "Erika"}, {"last_name", "Muster"}, {"birth_date", "1985-03-12"}});
    }
    void TearDown() override
    {
        T2medContextStore::instance().clear();
        DuriaFixture::TearDown();
    }

    // Builds a processor whose hooks point back into the fixture, so their answers follow the
    // fixture's switches at the time of the call, even if a test flips them between two links. The
    // tests call it as a temporary inside await(...), which keeps the processor alive until the
    // coroutine has finished; a task held over several statements needs a named processor.
    PvsDeepLinkProcessor processor(bool duriaConfigured = true)
    {
        PvsDeepLinkOptions o;
        // Takes the line by value because a coroutine may go on after the caller's argument is
        // gone.
        o.importPatient = [this](QString line) -> QCoro::Task<PatientImportResult> {
            imported.append(line);
            co_return importSucceeds ? PatientImportResult::succeeded(QStringLiteral("row-1"))
                                     : PatientImportResult::failed(QStringLiteral("no"));
        };
        // An empty optional stands for a Duria that is not configured, which must end in a notice
        // and not in a request.
        o.duriaClient = [this, duriaConfigured]() -> std::optional<DuriaClient> {
            if (!duriaConfigured)
                return std::nullopt;
            return DuriaClient(options());
        };
        o.clock = [] { return kNow; };
        // Offers no widget to show notices on; the tests read them from the observer below.
        o.noticeContext = [] { return nullptr; };
        o.noticeObserver = [this](const QString& key, ApiProvider provider, const QString& detail) {
            notices.push_back(Notice{key, provider, detail});
        };
        // Notes each question before answering, so a test can tell a refusal by the practice from
        // one made without asking.
        o.confirmFhirHost = [this](QString address) -> QCoro::Task<bool> {
            askedAddresses.append(address);
            co_return trustsLocalT2med;
        };
        return PvsDeepLinkProcessor(o);
    }

    QString t2medLink(const QString& kontextId = QStringLiteral("K-100")) const
    {
        // Both values go into a single arg call on purpose of correctness: they contain sequences
        // such as %2F, and a second chained call would take the %2 in the first value for a
        // placeholder.
        return QStringLiteral("nuvra://t2med?kontextId=%1&fhirBasisUrl=%2&oAuthToken=tok-9f8e7d")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(kontextId)),
                 QString::fromLatin1(QUrl::toPercentEncoding(t2med.fhirBase().toString())));
    }

    fakes::FakeT2med t2med;
    QStringList imported;
    bool importSucceeds = true;
    std::vector<Notice> notices;
    QStringList askedAddresses;
    bool trustsLocalT2med = true;
};

TEST_F(PvsDeepLinkProcessorIntegrationTest, DuriaLinkLooksUpWhatItLacks)
{
    // Without stored credentials the look-up could not be made; the complete link further down
    // would not show the difference.
    storeCredentials();
    await(processor().processLink(QStringLiteral("nuvra://duria?patient_id=7")));
    // The import line is family name, given name, birth date and id. The record's 1985-03-12 is
    // rewritten as 12.03.1985.
    EXPECT_EQ(imported, QStringList{QStringLiteral("Muster | Erika | 12.03.1985 | 7")});
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(duria.requests(QStringLiteral("get-medical-record")).size(), 1);

    // A complete link needs no look-up, and its values win.
    imported.clear();
    // The names differ from the record's Erika Muster, so the result shows whose values were used.
    // The birth date is also accepted as eight digits, day first: 12031985 becomes 12.03.1985. The
    // request count stays at 1.
    await(processor().processLink(QStringLiteral("nuvra://duria?patient_id=7&vorname=Eri&nachname=Mu&geburtsdatum=12031985")));
    EXPECT_EQ(imported, QStringList{QStringLiteral("Mu | Eri | 12.03.1985 | 7")});
    EXPECT_EQ(duria.requests(QStringLiteral("get-medical-record")).size(), 1);
}

TEST_F(PvsDeepLinkProcessorIntegrationTest, DuriaFailuresEndInTheirNotices)
{
    // The notice carries the reason and the patient id, so the practice can tell which link
    // failed.
    await(processor(false).processLink(QStringLiteral("nuvra://duria?patient_id=7")));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("duria.error.lookupFailed"));
    EXPECT_EQ(notices[0].provider, ApiProvider::duria);
    EXPECT_EQ(notices[0].detail, QStringLiteral("Duria not configured (base URL missing). (patient_id=7)"));

    notices.clear();
    storeCredentials();
    // Now the look-up works and the import itself fails, which has its own notice key.
    importSucceeds = false;
    await(processor().processLink(QStringLiteral("nuvra://duria?patient_id=7")));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("duria.error.importFailed"));

    notices.clear();
    imported.clear();
    // Refused while parsing, before any look-up. The notice key is the general one for invalid
    // links, with the fhir prefix even for a Duria link.
    await(processor().processLink(QStringLiteral("nuvra://duria?patient_id=..")));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("fhir.error.deepLinkInvalid"));
    EXPECT_TRUE(imported.isEmpty());
    EXPECT_EQ(duria.requests(QStringLiteral("get-medical-record")).size(), 1);  // only the earlier one
}

TEST_F(PvsDeepLinkProcessorIntegrationTest, T2medLinkImportsAndKeepsTheContext)
{
    // Blanks around the stored key must not stop the import. No trusted host is stored, so the
    // local address goes through the confirmation hook, which agrees by default.
    await(secure->write(QStringLiteral("fhir_api_key"), QStringLiteral(" t2med-test-key-5c1e ")));
    await(processor().processLink(t2medLink()));
    EXPECT_TRUE(notices.empty()) << (notices.empty() ? "" : notices[0].key.toStdString());
    // The last field is the id of the FHIR patient, p-42, not the context id K-100 from the link.
    EXPECT_EQ(imported, QStringList{QStringLiteral("Muster | Erika | 12.03.1985 | p-42")});
    // The context is kept under the same patient id that was imported, so a later export for this
    // patient can find it. It holds both ids.
    const std::optional<QJsonObject> stored = T2medContextStore::instance().contextFor(QStringLiteral("p-42"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("patientId"), QJsonValue("p-42"));
    EXPECT_EQ(stored->value("kontextId"), QJsonValue("K-100"));
    EXPECT_EQ(t2med.searches().last().header("Authorization"), QByteArray("Bearer tok-9f8e7d"));
    // Neither the link's token nor the patient's family name may appear in a captured log line.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("tok-9f8e7d"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Muster"))) << line.toStdString();
    }
}

// Another user of the machine may listen on a local port: the API key and the link's token go only
// to the local address the practice confirmed.
TEST_F(PvsDeepLinkProcessorIntegrationTest, ALocalT2medIsConfirmedOnceAndNothingReachesAnUnconfirmedPort)
{
    await(secure->write(QStringLiteral("fhir_api_key"), QStringLiteral("t2med-test-key-5c1e")));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(t2med.fhirBase().port());
    // A second server that also knows K-100, so a refusal below comes from the address check and
    // not from a missing patient.
    fakes::FakeT2med other;
    ASSERT_TRUE(other.listen());
    other.addPatient(QStringLiteral("K-100"), QJsonObject{{"resourceType", "Patient"}, {"id", "p-9"}});
    const QString otherLink = QStringLiteral("nuvra://t2med?kontextId=K-100&fhirBasisUrl=%1&oAuthToken=tok-9f8e7d")
                                  .arg(QString::fromLatin1(QUrl::toPercentEncoding(other.fhirBase().toString())));
    // The outer value() takes the result of the read; the optional inside tells whether a host is
    // stored at all.
    const auto trustedHost = [this] { return await(secure->read(QStringLiteral("fhir_trusted_host"))).value(); };

    // Declined: refused, nothing sent, nothing stored; the next link asks again.
    trustsLocalT2med = false;
    await(processor().processLink(t2medLink()));
    EXPECT_EQ(askedAddresses, QStringList{address});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("fhir.error.deepLinkInvalid"));
    EXPECT_TRUE(t2med.searches().isEmpty());
    EXPECT_FALSE(trustedHost().has_value());

    // Confirmed: stored as the trusted host, and the import goes on.
    trustsLocalT2med = true;
    notices.clear();
    await(processor().processLink(t2medLink()));
    // Two questions for the same address, because a refusal is not remembered while a confirmation
    // is.
    EXPECT_EQ(askedAddresses, (QStringList{address, address}));
    EXPECT_TRUE(notices.empty());
    // Stored with its port. That is what makes the other local server fail the comparison later,
    // although both run on 127.0.0.1.
    EXPECT_EQ(trustedHost(), address);
    ASSERT_EQ(t2med.searches().size(), 1);
    EXPECT_EQ(t2med.searches().first().header("X-API-Key"), QByteArray("t2med-test-key-5c1e"));
    EXPECT_EQ(imported.size(), 1);

    // Later links to that address are not asked about; one to another local port is refused unasked.
    await(processor().processLink(t2medLink()));
    EXPECT_EQ(t2med.searches().size(), 2);
    await(processor().processLink(otherLink));
    // Still the two earlier questions: the link to the other port was turned down without a third.
    EXPECT_EQ(askedAddresses.size(), 2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("fhir.error.deepLinkInvalid"));
    EXPECT_TRUE(other.searches().isEmpty()) << "no X-API-Key reaches the unconfirmed port";
    EXPECT_EQ(imported.size(), 2);
}

// Without a hook the practice is asked over the shown page, naming host and port.
TEST_F(PvsDeepLinkProcessorIntegrationTest, TheQuestionNamesTheLocalAddressAndItsAnswerDecides)
{
    await(secure->write(QStringLiteral("fhir_api_key"), QStringLiteral("t2med-test-key-5c1e")));
    QWidget window;
    window.resize(800, 600);
    window.show();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(t2med.fhirBase().port());
    // The refusal has to come first. A confirmation is stored, so in the opposite order the second
    // pass would find the host trusted, no dialog would open and the wait would fail.
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        // confirmFhirHost is left unset, which makes the processor open its own dialog over the
        // widget from noticeContext.
        PvsDeepLinkOptions o;
        o.importPatient = [this](QString line) -> QCoro::Task<PatientImportResult> {
            imported.append(line);
            co_return PatientImportResult::succeeded(QStringLiteral("row-1"));
        };
        o.noticeContext = [&window] { return &window; };
        PvsDeepLinkProcessor asking(o);
        // Held and not awaited yet: the coroutine waits for an answer that is given further down,
        // so awaiting here would block the test. The named processor and the window must stay
        // alive until then.
        auto processing = asking.processLink(t2medLink());
        QDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Searched anew on each round because the dialog is created while the event loop runs;
            // it must also be visible before its button is clicked.
            dialog = window.findChild<QDialog*>(QStringLiteral("fhirTrustHostQuestion"));
            return dialog != nullptr && dialog->isVisible();
        }));
        QStringList texts;
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(QStringLiteral("T2med unter %1 vertrauen?").arg(address))) << texts.join(" / ").toStdString();
        EXPECT_TRUE(t2med.searches().isEmpty()) << "nothing is sent while the question is open";
        dialog->findChild<QPushButton*>(confirmed ? QStringLiteral("confirm") : QStringLiteral("cancel"))->click();
        // The task can only be moved into await. Once it returns, the answer has been acted on and
        // the checks below see the final state.
        await(std::move(processing));
        // The counters run on over both passes: 0 after the refusal, 1 after the confirmation.
        EXPECT_EQ(t2med.searches().size(), confirmed ? 1 : 0);
        EXPECT_EQ(imported.size(), confirmed ? 1 : 0);
        EXPECT_EQ(await(secure->read(QStringLiteral("fhir_trusted_host")))->has_value(), confirmed);
    }
}

TEST_F(PvsDeepLinkProcessorIntegrationTest, T2medFailuresEndInTheirNotices)
{
    // The address is confirmed by the default hook, but no API key is stored, so the search must
    // not be sent.
    await(processor().processLink(t2medLink()));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("fhir.error.apiKeyMissing"));
    EXPECT_TRUE(t2med.searches().isEmpty());

    await(secure->write(QStringLiteral("fhir_api_key"), QStringLiteral("t2med-test-key-5c1e")));
    struct Case {
        QString kontextId;
        QJsonObject patient;  // empty: none served
        const char* key;
    };
    const auto patient = [](const char* id, const char* family) {
        return QJsonObject{{"resourceType", "Patient"},
                           {"id", id},
                           {"name", QJsonArray{QJsonObject{{"family", family}, {"given", QJsonArray{"Erika"}}}}},
                           {"birthDate", "1985-03-12"}};
    };
    // Four ways a search can answer without a usable patient. An unknown context has its own key;
    // the other three share patientInvalid: an id with characters that FHIR ids do not allow, a
    // family name whose bars would add fields to the import line, and a patient without name or
    // birth date.
    const Case cases[] = {
        {QStringLiteral("K-none"), {}, "fhir.error.contextInvalid"},
        {QStringLiteral("K-badid"), patient("../p 1", "Muster"), "fhir.error.patientInvalid"},
        {QStringLiteral("K-bar"), patient("p-43", "Muster | Eva | 01.01.1970 | p-1"), "fhir.error.patientInvalid"},
        {QStringLiteral("K-nobirth"), QJsonObject{{"resourceType", "Patient"}, {"id", "p-44"}}, "fhir.error.patientInvalid"},
    };
    for (const Case& c : cases) {
        // Notices pile up in the fixture, so the check for exactly one needs an empty list for
        // each case.
        notices.clear();
        if (!c.patient.isEmpty())
            t2med.addPatient(c.kontextId, c.patient);
        await(processor().processLink(t2medLink(c.kontextId)));
        ASSERT_EQ(notices.size(), 1u) << c.key;
        EXPECT_EQ(notices[0].key, QLatin1String(c.key));
    }
    notices.clear();
    // K-100 is a valid patient, so the failure comes from the status alone. The practice sees the
    // general notice, while the status code goes to the log.
    t2med.setSearchStatus(503);
    await(processor().processLink(t2medLink()));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].key, QStringLiteral("fhir.error.deepLinkInvalid"));
    EXPECT_TRUE(logs.contains(QStringLiteral("NuvraDeepLinkService: Failed to process deep link: FHIR request failed (503)")));
    // Covers all the failures above at once: none of them may leave an import or a stored context
    // behind.
    EXPECT_TRUE(imported.isEmpty());
    EXPECT_EQ(T2medContextStore::instance().size(), 0);
}

}  // namespace
