/*
 * Runs a ConversationPage in a shown Navigator against a hosted workspace and a loopback backend,
 * and compares what the editors show with what the patients table holds. A test seeds a row or
 * names a missing one, pushes the page and waits until the patient is ready. Typed text goes from
 * the editor into a shared form notifier and, after a short debounce, into the row. Because that
 * notifier outlives a single page, a test that wants to prove a reload from the table must reset
 * it first.
 */
#include "workspace/conversation_page.h"

#include "fakes/fake_backend.h"
#include "hosted_workspace.h"
#include "platform/crypto.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/navigator.h"
#include "workspace/patient_cache.h"
#include "workspace/patient_key_derivation.h"
#include "workspace/patient_name_cipher.h"
#include "workspace/usage_events_service.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// The form notifier takes the addresses of protection, icd and voice, so these have to be declared
// before it.
class ConversationPageUiTest : public ::testing::Test {
protected:
    ConversationPageUiTest()
    {
        EXPECT_TRUE(backend.listen());
        // Usage events go to the loopback backend, never to the configured host.
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(BackendServiceOptions{
            .baseUrl = [this] { return backend.httpBase().toString(); }, .http = &hosted.http}));
        // The sign-in uses the same hash that addRow passes on and that the recovery test decrypts
        // with; with another hash the stored names would not open.
        me = hosted.signInForPatients(hash);
        navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
        navigator.registerRoute(QStringLiteral("/other"),
                                [](const QVariant&) { return new QLabel("other"); });
        navigator.pushNamed(QStringLiteral("/home"));
        navigator.resize(900, 700);
        // The window is shown so that setFocus in type() takes effect at once; a hidden widget
        // gets the focus only when it appears.
        navigator.show();
    }
    ~ConversationPageUiTest() override
    {
        // These instances are process-wide and outlive the fixture. The usage service holds a
        // lambda over this object and a pointer to its HTTP client, so it has to go before the
        // members do.
        UsageEventsService::setInstance(nullptr);
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
    }

    // Leaves the stored form of the name in lastStored, which the tests hand to open(). A second
    // call overwrites it, so open a row before adding the next.
    QString addRow(const QString& name, QJsonObject columns = {})
    {
        return hosted.addPatientRow(name, hash, 300, std::move(columns), &lastStored);
    }
    QJsonObject row(const QString& id) const { return hosted.patientRow(id); }
    // The wait is an EXPECT, so after a timeout the page is still returned and the test goes on
    // with one that is not ready. The holder option gives each page opened here the same notifier.
    ConversationPage* open(ConversationPageArguments arguments)
    {
        auto* page = new ConversationPage(std::move(arguments),
                                          ConversationPageOptions{.holder = [this] { return &holder; }});
        navigator.push(page);
        EXPECT_TRUE(test::waitUntil([&] { return page->patientReady(); }));
        return page;
    }
    // Keys go in at the cursor, which stands at the start of a freshly loaded editor. A test that
    // wants to append has to move it first.
    void type(QPlainTextEdit* editor, const QString& text)
    {
        editor->setFocus();
        QTest::keyClicks(editor, text);
    }

    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    fakes::FakeBackend backend;
    test::HostedWorkspace hosted;
    QString me;
    QString lastStored;
    Navigator navigator;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // The 30 ms debounce lets an edit reach the row within an ordinary wait, so no test has to
    // force a save. updateRow stays empty and the edits still land in the hosted row.
    PatientFormNotifier holder{
        &protection, &icd, &voice,
        PatientFormNotifierOptions{.saveDebounce = 30ms, .maxSaveWait = 2s, .updateRow = {}}};
};

TEST_F(ConversationPageUiTest, AListOpenedPageLoadsTheNineteenColumnsAndTheName)
{
    const QString id = addRow(QStringLiteral("Müller, Hans 03.04.1980"),
                              {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")},
                               {QStringLiteral("vorderabschnitt"), QStringLiteral("reizfrei")},
                               {QStringLiteral("op_indikation"), QStringLiteral("keine")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(page->patientName(), QStringLiteral("Müller, Hans 03.04.1980"));
    EXPECT_EQ(page->editorFor(QStringLiteral("history"))->toPlainText(),
              QStringLiteral("Seit drei Tagen Husten"));
    EXPECT_EQ(page->editorFor(QStringLiteral("vorderabschnitt"))->toPlainText(), QStringLiteral("reizfrei"));
    // The column is op_indikation but the editor's key is opIndikation, so this line covers the
    // mapping between the two spellings.
    EXPECT_EQ(page->editorFor(QStringLiteral("opIndikation"))->toPlainText(), QStringLiteral("keine"));
    EXPECT_EQ(holder.patientId(), id);
    const auto reads = hosted.fake.requests("GET", QStringLiteral("/rest/v1/patients"));
    ASSERT_FALSE(reads.isEmpty());
    // Spaces are dropped on both sides: the layout of the column list may change, its names and
    // their order may not.
    EXPECT_EQ(reads.last().queryValue(QStringLiteral("select")).remove(QLatin1Char(' ')),
              QString::fromLatin1(ConversationPage::kLoadColumns).remove(QLatin1Char(' ')));
    EXPECT_FALSE(navigator.grab().isNull());
}

TEST_F(ConversationPageUiTest, AnEyeSectionEditSurvivesLeavingAndReopening)
{
    const QString id = addRow(QStringLiteral("Auge, Anna"));
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    type(page->editorFor(QStringLiteral("vorderabschnitt")), QStringLiteral("Linse klar"));
    test::await(page->leavePage());
    // The row is polled even though leavePage has finished, so the test does not depend on the
    // save being part of leaving.
    ASSERT_TRUE(test::waitUntil([&] {
        return row(id).value(QStringLiteral("vorderabschnitt")).toString() == QStringLiteral("Linse klar");
    }));
    // Without the reset the second page could show the text still held in memory, and the check
    // would pass even if nothing had been stored.
    holder.reset();
    ConversationPage* again = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(again->editorFor(QStringLiteral("vorderabschnitt"))->toPlainText(),
              QStringLiteral("Linse klar"));
}

TEST_F(ConversationPageUiTest, AMissingRowExplainsItselfOrIsCreatedAgainFromTheIdentifier)
{
    // No identifier is given here, so there is nothing to create a row from and the page ends with
    // an error text instead of loading on.
    ConversationPage* page =
        open({QStringLiteral("9999"), QString(), std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(page->errorText(), QStringLiteral("Patient nicht gefunden. Bitte erneut importieren."));
    EXPECT_FALSE(page->isLoading());

    // Again the row is missing, but now an identifier comes along and the fifth argument is true:
    // the page creates a row under a new id.
    ConversationPage* recovered =
        open({QStringLiteral("9998"), QString(), QStringLiteral("Neu, Nina 01.01.2000"), std::nullopt, true,
              std::nullopt});
    EXPECT_NE(recovered->patientId(), QStringLiteral("9998"));
    const QJsonObject created = row(recovered->patientId());
    ASSERT_FALSE(created.isEmpty());
    EXPECT_EQ(created.value(QStringLiteral("user_id")).toString(), me);
    EXPECT_EQ(test::await(PatientNameCipher().decrypt(
                  created.value(QStringLiteral("patientnumber")).toString(), hash)),
              QStringLiteral("Neu, Nina 01.01.2000"));
    EXPECT_EQ(holder.patientId(), recovered->patientId());
    // The event arrives independently of the page being ready, hence the wait. A first event with
    // the new id also shows that the page with the error sent none before it.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/events")) == 1; }));
    EXPECT_EQ(backend.requests(QStringLiteral("/events")).front().body,
              QStringLiteral(R"({"event_type":"patient_created","patient_id":"%1"})")
                  .arg(recovered->patientId())
                  .toUtf8());
}

TEST_F(ConversationPageUiTest, ReturningToThePageReloadsWithoutLosingUnsavedEdits)
{
    const QString id =
        addRow(QStringLiteral("Zurück, Zoe"), {{QStringLiteral("findings"), QStringLiteral("alt")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    QPlainTextEdit* findings = page->editorFor(QStringLiteral("findings"));
    // Without this the typed text would land in front of "alt" and give " und neualt".
    findings->moveCursor(QTextCursor::End);
    type(findings, QStringLiteral(" und neu"));
    // A page on top, closed at once: the save has not run yet.
    navigator.pushNamed(QStringLiteral("/other"));
    navigator.pop();
    ASSERT_TRUE(test::waitUntil(
        [&] { return !page->isLoading() && !holder.isSaving() && !holder.hasPendingSave(); }));
    // Longer than the 30 ms debounce, so a late save or reload that would undo the edit has time
    // to show itself.
    test::spinFor(50ms);
    EXPECT_EQ(page->editorFor(QStringLiteral("findings"))->toPlainText(), QStringLiteral("alt und neu"));
    EXPECT_EQ(row(id).value(QStringLiteral("findings")).toString(), QStringLiteral("alt und neu"));
}

TEST_F(ConversationPageUiTest, ARowThatArrivesAfterAnEditIsDropped)
{
    const QString id =
        addRow(QStringLiteral("Spät, Sam"), {{QStringLiteral("therapy"), QStringLiteral("vom Server")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    fakes::SupabaseFault slow;
    slow.method = "GET";
    slow.pathPrefix = QStringLiteral("/rest/v1/patients");
    slow.delayMs = 150;
    hosted.fake.addFault(slow);
    // The reload is started but not awaited. Its answer takes 150 ms, so the edit below falls
    // between request and answer, and the older "vom Server" must not replace it.
    auto reload = page->loadInitialData();
    holder.setSection(QStringLiteral("therapy"), QStringLiteral("vom Arzt"), FieldUpdateSource::doctorTyping);
    test::await(std::move(reload));
    EXPECT_EQ(holder.state().therapy, QStringLiteral("vom Arzt"));
    EXPECT_EQ(page->editorFor(QStringLiteral("therapy"))->toPlainText(), QStringLiteral("vom Arzt"));
}

TEST_F(ConversationPageUiTest, ANameThatDoesNotDecryptShowsItsStoredFormWithANotice)
{
    // No row 77 is seeded; the second argument stands in as the stored name, and it cannot be
    // decrypted.
    ConversationPage* page = open({QStringLiteral("77"), QStringLiteral("AAAA:BBBB:CCCC"), std::nullopt,
                                   std::nullopt, false, std::nullopt});
    EXPECT_EQ(page->patientName(), QStringLiteral("AAAA:BBBB:CCCC"));
    EXPECT_FALSE(page->patientNameNotice().isEmpty());
    // A failed decryption must not be cached, or the stored form would later be taken for the
    // patient's real name.
    EXPECT_EQ(PatientCache::instance().size(), 0);
}

}  // namespace
}  // namespace nuvra
