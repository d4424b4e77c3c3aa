/*
 * Opens conversation pages in a navigator over a fake patient backend and checks what the doctor
 * sees, what the holder keeps and what the stored row ends up with. The tests share one holder per
 * fixture: typing goes from a section card's editor into it, saves go out as PATCH requests, and a
 * page coming back to the top reads its row again. Most cases set up rows and faults first, then
 * open the page, type, cover and uncover it, and wait for the state to settle before comparing.
 * Because saving and reloading run side by side, the order in which a fault is added, text is
 * typed and a page is popped decides which request is hit. One case builds a single section card
 * without a page, to test the ICD register on its own.
 */
#include "conversation/conversation_page.h"

#include "conversation_bench.h"
#include "platform/crypto.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"
#include "content/code_catalogs.h"
#include "content/icd_code_matcher.h"
#include "conversation/section_card.h"
#include "conversation/section_card_entries.h"
#include "conversation/section_card_list.h"
#include "conversation/section_card_read_view.h"
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include "patients/usage_events_service.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// The bench is a base class and the navigator a member, so the navigator is destroyed first and
// its pages go while the holder they point to still exists.
class ConversationPageUiTest : public ::testing::Test, protected test::ConversationBench {
protected:
    ConversationPageUiTest()
    {
        // A plain page to lay over the conversation: pushing and popping it makes the page
        // underneath return to the top, which is what starts a reload.
        navigator.registerRoute(QStringLiteral("/other"),
                                [](const QVariant&) { return new QLabel("other"); });
        test::showHome(navigator, 900, 700);
    }

    QString addRow(const QString& name, QJsonObject columns = {}) { return addPatient(name, 300, std::move(columns)); }
    QJsonObject row(const QString& id) const { return hosted.patientRow(id); }
    // The holder is passed as a function that returns the fixture's one holder, so what one page
    // left in it is seen by the next page unless a test resets it. The short retry waits keep a
    // refused insert well inside the 20 s limits used below, and fixed categories take the user's
    // category table out of play. A test about those categories has to build its page itself.
    ConversationPage* open(ConversationPageArguments arguments)
    {
        auto* page = new ConversationPage(std::move(arguments),
                                          ConversationPageOptions{.holder = [this] { return &holder; },
                                                                  .createRetryFirstWait = 300ms,
                                                                  .createRetryMaxWait = 1s,
                                                                  .categories = &test::everySection});
        return test::pushPage(navigator, page);
    }
    // Keys go in at the cursor, so a caller adding to existing text must move the cursor to the
    // end first.
    void type(QPlainTextEdit* editor, const QString& text)
    {
        editor->setFocus();
        QTest::keyClicks(editor, text);
    }
    // Opens the section's card for editing, as a click on it does.
    static QPlainTextEdit* openEditor(ConversationPage* page, const QString& key)
    {
        SectionCard* card = page->cardFor(key);
        // A fatal gtest assertion needs a function returning void, so this one records the failure
        // and returns null by hand.
        EXPECT_NE(card, nullptr) << key.toStdString();
        if (!card)
            return nullptr;
        card->enterEditMode();
        // Waiting for focus matters because a card ends its edit when focus goes elsewhere; keys
        // sent too early could miss the editor.
        EXPECT_TRUE(test::waitUntil([card] { return card->editor()->hasFocus(); })) << key.toStdString();
        return card->editor();
    }

    Navigator navigator;
};

// Expected texts come from the same translator as the page's, so the comparisons hold in whichever
// language is active.
QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// A missing row or a missing column gives an empty string here, so a comparison fails with a
// readable value and does not crash.
QString findingsOf(const QJsonObject& row)
{
    return row.value(QStringLiteral("findings")).toString();
}

// The identity has four parts split by bars. "Müller | Hans | 05.03.1961 | 4711" must show as
// "Müller, Hans 05.03.1961": the first two parts joined by a comma, then the date, with the last
// part left out.
TEST_F(ConversationPageUiTest, APatientFromAGdtFileIsTitledWithNameAndBirthDateNotItsIdentity)
{
    const QString identity = QString::fromUtf8("Müller | Hans | 05.03.1961 | 4711");
    const QString id = addRow(identity, {});
    // Opened from the list, and taken over from the file with the identity in hand.
    for (const std::optional<QString>& raw : {std::optional<QString>(), std::optional<QString>(identity)}) {
        SCOPED_TRACE(raw ? "from the file" : "from the list");
        // The identity in hand and the fifth argument go together: both are set for the file round
        // and both are absent for the list round, where the name has to come from the stored form.
        ConversationPage* page = open({id, lastStored, raw, std::nullopt, raw.has_value(), std::nullopt});
        auto* title = page->findChild<QLabel*>(QStringLiteral("patientName"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->toolTip(), QString::fromUtf8("Müller, Hans 05.03.1961"));
        EXPECT_FALSE(title->text().contains(u'|')) << title->text().toStdString();
        // The sender still gets the identity, PVS number included.
        EXPECT_EQ(page->patientName(), identity);
        // Taking the page off lets the second round start from the same navigator state as the
        // first.
        navigator.pop();
    }
}

// Column names and card keys differ in places: the value stored under op_indikation has to turn up
// on the card with the key opIndikation. A mapping slip between the two would leave the card
// empty.
TEST_F(ConversationPageUiTest, AListOpenedPageLoadsTheNineteenColumnsAndTheName)
{
    const QString id = addRow(QStringLiteral("Müller, Hans 03.04.1980"),
                              {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")},
                               {QStringLiteral("vorderabschnitt"), QStringLiteral("reizfrei")},
                               {QStringLiteral("op_indikation"), QStringLiteral("keine")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(page->patientName(), QStringLiteral("Müller, Hans 03.04.1980"));
    EXPECT_EQ(page->cardFor(QStringLiteral("history"))->text(),
              QStringLiteral("Seit drei Tagen Husten"));
    EXPECT_EQ(page->cardFor(QStringLiteral("vorderabschnitt"))->text(), QStringLiteral("reizfrei"));
    EXPECT_EQ(page->cardFor(QStringLiteral("opIndikation"))->text(), QStringLiteral("keine"));
    EXPECT_EQ(holder.patientId(), id);
    const auto reads = hosted.fake.requests("GET", QStringLiteral("/rest/v1/patients"));
    // This has to be fatal, since last() on an empty list is undefined.
    ASSERT_FALSE(reads.isEmpty());
    // Spaces are taken out on both sides so that only the columns and their order count, not how
    // the constant is laid out.
    EXPECT_EQ(reads.last().queryValue(QStringLiteral("select")).remove(QLatin1Char(' ')),
              QString::fromLatin1(ConversationPage::kLoadColumns).remove(QLatin1Char(' ')));
    // Rendering the whole navigator runs the paint code of the page and its cards; only the
    // existence of a picture is checked, not its content.
    EXPECT_FALSE(navigator.grab().isNull());
}

// Two rules meet here. A code section is drawn as rows made from its JSON, and a section under
// edit is not overwritten by a server result: the new text waits until the doctor accepts it.
TEST_F(ConversationPageUiTest, CardsShowCodesAsRowsAndKeepAnEditWhileTheAiTextWaits)
{
    const QString id = addRow(QStringLiteral("Karte, Kai"),
                              {{QStringLiteral("history"), QStringLiteral("Halsschmerzen")},
                               {QStringLiteral("icd"), QStringLiteral(R"([{"code":"J03.9","description":"Akute Tonsillitis"}])")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    SectionCard* icd = page->cardFor(QStringLiteral("icd"));
    ASSERT_NE(icd, nullptr);
    EXPECT_TRUE(icd->isCodeMode());
    EXPECT_EQ(icd->entryList()->rowText(0), QStringLiteral("J03.9: Akute Tonsillitis"));
    // Asking relative to the card gives the view's own state, whether or not the window around it
    // is on screen.
    EXPECT_FALSE(icd->readView()->isVisibleTo(icd)) << "a code section never shows its JSON";
    EXPECT_EQ(page->cardList()->cards().size(), PatientFormData::sectionKeys().size() - 1)
        << "the private fees are not shown for a statutory patient";

    QPlainTextEdit* history = openEditor(page, QStringLiteral("history"));
    history->moveCursor(QTextCursor::End);
    type(history, QStringLiteral(", kein Fieber"));
    // The result touches one section under edit and one that is not. History keeps "Halsschmerzen,
    // kein Fieber" and holds the new text back, while findings takes its new text at once.
    holder.applyServerResult(QStringLiteral(R"({"history":"Halsschmerzen seit drei Tagen","findings":"Tonsillen gerötet"})"));
    EXPECT_EQ(history->toPlainText(), QStringLiteral("Halsschmerzen, kein Fieber"));
    EXPECT_EQ(page->cardFor(QStringLiteral("findings"))->text(), QStringLiteral("Tonsillen gerötet"));
    // Moving focus away is what ends the edit. The wait is needed because the card need not leave
    // edit mode within the same call.
    page->recordButton()->setFocus();
    SectionCard* card = page->cardFor(QStringLiteral("history"));
    ASSERT_TRUE(test::waitUntil([&] { return !card->isEditing(); }));
    EXPECT_EQ(holder.state().history, QStringLiteral("Halsschmerzen, kein Fieber"));
    // The offer to accept appears only as long as a server text is waiting; clicking a hidden
    // button would prove nothing, so this is fatal.
    ASSERT_TRUE(card->acceptButton()->isVisibleTo(card));
    // Accepting replaces the typed text with the waiting one, lifts the protection from the
    // section and leads to a save, which the last wait sees in the row.
    card->acceptButton()->click();
    EXPECT_EQ(card->text(), QStringLiteral("Halsschmerzen seit drei Tagen"));
    EXPECT_FALSE(protection.isLocked(QStringLiteral("history")));
    ASSERT_TRUE(test::waitUntil([&] {
        return row(id).value(QStringLiteral("history")).toString() == QStringLiteral("Halsschmerzen seit drei Tagen");
    }));
}

// Without the categories option the page loads the user's own configuration. A failure there must
// show as a message in the card list and must not touch the patient data already held.
TEST_F(ConversationPageUiTest, TheUsersCategoriesGiveTheCardsAndAFailedLoadSaysSo)
{
    const QString id = addRow(QStringLiteral("Liste, Lea"), {{QStringLiteral("findings"), QStringLiteral("Befund")}});
    const auto openWithTheUsersCategories = [&] {
        // The service is a singleton with a cache. Without clearing it the second page could be
        // built from the first page's categories and never run into the fault.
        CategoryConfigurationService::instance().clearCache();
        auto* page = new ConversationPage({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt},
                                          ConversationPageOptions{.holder = [this] { return &holder; }});
        navigator.push(page);
        // This waits for the patient only. The cards come from a separate load, so the callers
        // wait for them on their own.
        EXPECT_TRUE(test::waitUntil([&] { return page->patientReady() && !page->isLoading(); }));
        return page;
    };
    ConversationPage* page = openWithTheUsersCategories();
    ASSERT_TRUE(test::waitUntil([&] { return page->cardFor(QStringLiteral("findings")) != nullptr; }));
    EXPECT_EQ(page->cardFor(QStringLiteral("findings"))->text(), QStringLiteral("Befund"));
    navigator.pop();
    // Work still queued by the popped page gets a chance to run before the fault is set for the
    // next one.
    test::spinFor(20ms);

    // With times at -1 the fault does not wear off, so a repeated request cannot succeed and hide
    // the message.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_report_categories"),
                          .times = -1, .status = 500, .body = R"({"message":"unavailable"})"});
    page = openWithTheUsersCategories();
    ASSERT_TRUE(test::waitUntil([&] { return !page->cardList()->statusText().isEmpty(); }));
    EXPECT_EQ(page->cardList()->statusText(),
              AppTranslator::of().translateWith("error.loadingWithCategory", {{"error", tr("error.loadingDataError")}}));
    // No built-in set of cards steps in when the load fails: the card is missing, although the
    // holder has its text.
    EXPECT_EQ(page->cardFor(QStringLiteral("findings")), nullptr);
    EXPECT_EQ(holder.state().findings, QStringLiteral("Befund")) << "the record is untouched";
    // The cache outlives this fixture, so the state left by the failed load is cleared for the
    // tests that follow.
    CategoryConfigurationService::instance().clearCache();
}

// The lookup has three outcomes: false when no template has a document map, true when at least one
// has, and no value when the request fails. An unknown answer hides the selector just as a false
// one would.
TEST_F(ConversationPageUiTest, AWordTemplateOffersTheGenderSelector)
{
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{QJsonObject{{"id", 1}, {"user_id", me}, {"doc_map", QJsonValue::Null}}});
    EXPECT_EQ(test::await(loadHasWordTemplates()), std::optional<bool>(false));
    // The first row still has a null map, so the answer turns to true only because of the second
    // row.
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{QJsonObject{{"id", 1}, {"user_id", me}, {"doc_map", QJsonValue::Null}},
                                   QJsonObject{{"id", 2}, {"user_id", me}, {"doc_map", QJsonObject{{"a", 1}}}}});
    EXPECT_EQ(test::await(loadHasWordTemplates()), std::optional<bool>(true));
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_schnellvorlagen"),
                          .status = 500, .body = R"({"message":"unavailable"})"});
    const auto failed = test::await(loadHasWordTemplates());
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_FALSE(showGenderSelector(std::nullopt, failed));
    const auto reads = hosted.fake.requests("GET", QStringLiteral("/rest/v1/user_schnellvorlagen"));
    ASSERT_FALSE(reads.isEmpty());
    // The server does the filtering and one row is enough to answer the question, so the number of
    // templates a user owns does not change the size of the reply.
    EXPECT_EQ(reads.first().queryValue(QStringLiteral("doc_map")), QStringLiteral("not.is.null"));
    EXPECT_EQ(reads.first().queryValue(QStringLiteral("limit")), QStringLiteral("1"));
}

// With the strict flag on and a register holding only H91.2, a row with J03.9 gets a hint although
// it is a filled-in row. A code that is typed and found takes the register's spelling and
// description.
TEST_F(ConversationPageUiTest, AStrictRegisterMarksTheIcdRowsItDoesNotHoldAndGivesItsOwnSpelling)
{
    QJsonArray users = hosted.fake.rows(QStringLiteral("users"));
    for (qsizetype i = 0; i < users.size(); ++i) {
        // Qt's JSON values are copies: the changed object has to be put back into the array, and
        // the array back into the fake, or the flag would never reach the matcher.
        QJsonObject user = users[i].toObject();
        if (user.value(QStringLiteral("user_id")).toString() == me) {
            user.insert(QStringLiteral("icd_row_strict"), true);
            users[i] = user;
        }
    }
    hosted.fake.setRows(QStringLiteral("users"), users);
    QJsonArray categories = hosted.fake.rows(QStringLiteral("user_report_categories"));
    for (qsizetype i = 0; i < categories.size(); ++i) {
        QJsonObject category = categories[i].toObject();
        if (category.value(QStringLiteral("category_key")).toString() == QStringLiteral("icd")) {
            // The catalogue rows and the prompt naming $code_catalog are set together on the icd
            // category, so the register has its one entry before the matcher reads it.
            category.insert(QStringLiteral("system_prompt"), QStringLiteral("$code_catalog"));
            category.insert(QStringLiteral("code_catalog"),
                            QJsonArray{QJsonObject{{"code", "H91.2"}, {"description", "Hörsturz"}}});
            categories[i] = category;
        }
    }
    hosted.fake.setRows(QStringLiteral("user_report_categories"), categories);
    QTemporaryDir folder;
    AssetIcdCatalog catalogue;
    ASSERT_TRUE(test::await(catalogue.ensureLoaded()).has_value());
    // The matcher keeps to a temporary folder for its files, so nothing from another run can feed
    // this register.
    IcdCodeMatcher register_(QPointer<SupabaseClient>(hosted.client.get()), folder.path(), &catalogue);
    ASSERT_TRUE(test::await(register_.ensureLoaded()).has_value());
    test::await(register_.refreshVocabulary());
    // If the flag had not arrived the hint checks below would fail for the wrong reason, so the
    // test stops here.
    ASSERT_TRUE(register_.hasRegisterStrict());

    // Declared after the matcher and the catalogue, the window is destroyed before them, and the
    // card inside it goes while the pointers it was given are still good.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* card = new SectionCard(QStringLiteral("icd"), QStringLiteral("ICD"),
                                 QStringLiteral(R"([{"code":"H91.2","description":"Hörsturz"},{"code":"J03.9","description":"Tonsillitis"}])"),
                                 [this](const QString& text) { holder.setSection(QStringLiteral("icd"), text, FieldUpdateSource::doctorTyping); },
                                 &holder, SectionCardOptions{.matchers = {&register_, &catalogue, nullptr, nullptr}}, &window);
    column->addWidget(card);
    window.show();
    // Both the register and the general catalogue are on offer; for the icd section the register
    // has to win, or the strict marks would have no source.
    EXPECT_EQ(SectionCard::codeMatcherFor(QStringLiteral("icd"), {&register_, &catalogue, nullptr, nullptr}), &register_);
    // The hint label carries the code in its object name, so looking up the name also proves which
    // row it belongs to. H91.2 is in the register and has none.
    EXPECT_EQ(card->entryList()->rowWidget(0)->findChild<QLabel*>(QStringLiteral("icd_register_hint_H91.2")), nullptr);
    QLabel* hint = card->entryList()->rowWidget(1)->findChild<QLabel*>(QStringLiteral("icd_register_hint_J03.9"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), tr("icd.notInRegister"));

    // Typed the register's way of its own: the row takes the register's code and description.
    card->enterEditMode();
    // Row 1 is the one with J03.9, so the edit turns a marked row into one the register knows.
    QLineEdit* code = card->codeEditor()->codeField(1);
    code->setFocus();
    code->selectAll();
    // Typed as "h91.2G", the code becomes "H91.2G": the letter case is corrected, the trailing G
    // stays, and H91.2 is still found, which gives the description "Hörsturz".
    QTest::keyClicks(code, QStringLiteral("h91.2G"));
    // Return commits the typed code; the field's text and the description are compared only after
    // that.
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(code->text(), QStringLiteral("H91.2G"));
    EXPECT_EQ(card->codeEditor()->descriptionField(1)->text(), QStringLiteral("Hörsturz"));
    EXPECT_FALSE(card->codeEditor()->registerHint(1)->isVisibleTo(card));
}

// Checks the full round trip of an eye section: editor to holder, holder to row on leaving, and
// row to a freshly opened page.
TEST_F(ConversationPageUiTest, AnEyeSectionEditSurvivesLeavingAndReopening)
{
    const QString id = addRow(QStringLiteral("Auge, Anna"));
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    type(openEditor(page, QStringLiteral("vorderabschnitt")), QStringLiteral("Linse klar"));
    test::await(page->leavePage());
    ASSERT_TRUE(test::waitUntil([&] {
        return row(id).value(QStringLiteral("vorderabschnitt")).toString() == QStringLiteral("Linse klar");
    }));
    // An empty holder forces the second page to get the text from the stored row. Without the
    // reset it could show what was still in memory and the check would pass on nothing.
    holder.reset();
    ConversationPage* again = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(again->cardFor(QStringLiteral("vorderabschnitt"))->text(),
              QStringLiteral("Linse klar"));
}

// What happens to a missing row depends on the identity. With none there is nothing to rebuild
// from and the page shows an error; with one it inserts a new row, whose id then replaces the one
// it was opened with.
TEST_F(ConversationPageUiTest, AMissingRowExplainsItselfOrIsCreatedAgainFromTheIdentifier)
{
    ConversationPage* page =
        open({QStringLiteral("9999"), QString(), std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(page->errorText(), QStringLiteral("Patient nicht gefunden. Bitte erneut importieren."));
    EXPECT_FALSE(page->isLoading());

    ConversationPage* recovered =
        open({QStringLiteral("9998"), QString(), QStringLiteral("Neu, Nina 01.01.2000"), std::nullopt, true,
              std::nullopt});
    // The row gets a new id, so code that goes on using the id it passed in would point at
    // nothing.
    EXPECT_NE(recovered->patientId(), QStringLiteral("9998"));
    const QJsonObject created = row(recovered->patientId());
    ASSERT_FALSE(created.isEmpty());
    EXPECT_EQ(created.value(QStringLiteral("user_id")).toString(), me);
    // The name is stored encrypted, so it is decrypted with the user's hash before the comparison
    // instead of being matched as text.
    EXPECT_EQ(test::await(PatientNameCipher().decrypt(
                  created.value(QStringLiteral("patientnumber")).toString(), hash)),
              QStringLiteral("Neu, Nina 01.01.2000"));
    EXPECT_EQ(holder.patientId(), recovered->patientId());
    // The new patient is announced with its insurance (events go out side by side, so in any order).
    const QList<QByteArray> expected{
        QStringLiteral(R"({"event_type":"patient_created","patient_id":"%1"})").arg(recovered->patientId()).toUtf8(),
        QStringLiteral(R"({"event_type":"patient_type_set","patient_id":"%1","patient_type":"gkv"})")
            .arg(recovered->patientId())
            .toUtf8()};
    // The requests are collected afresh on each call, which lets the wait below see events that
    // arrive while it polls.
    const auto events = [&] {
        QList<QByteArray> bodies;
        for (const auto& request : backend.requests(QStringLiteral("/events")))
            bodies << request.body;
        return bodies;
    };
    // Both pages opened in this test send events, so the wait covers four of them. Waiting for
    // just the two of the new patient could end before those have arrived.
    ASSERT_TRUE(test::waitUntil([&] { return events().size() >= 4; })) << events().size();
    for (const QByteArray& body : expected)
        EXPECT_TRUE(events().contains(body)) << body.toStdString();
    // The page whose row was not found has announced its insurance as well.
    EXPECT_TRUE(events().contains(
        QByteArray(R"({"event_type":"patient_type_set","patient_id":"9999","patient_type":"gkv"})")));
}

// Coming back reads the row while the edit is still only in memory. The row says "alt" at that
// moment, so a reload that simply took it over would wipe out " und neu".
TEST_F(ConversationPageUiTest, ReturningToThePageReloadsWithoutLosingUnsavedEdits)
{
    const QString id =
        addRow(QStringLiteral("Zurück, Zoe"), {{QStringLiteral("findings"), QStringLiteral("alt")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    QPlainTextEdit* findings = openEditor(page, QStringLiteral("findings"));
    findings->moveCursor(QTextCursor::End);
    type(findings, QStringLiteral(" und neu"));
    // A page on top, closed at once: the save has not run yet.
    navigator.pushNamed(QStringLiteral("/other"));
    navigator.pop();
    // Both a running save and one still waiting for its turn have to be over, otherwise the row
    // might be read too early.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !page->isLoading() && !holder.isSaving() && !holder.hasPendingSave(); }));
    // A late reload that put the old text back would show up within this extra time.
    test::spinFor(50ms);
    EXPECT_EQ(page->cardFor(QStringLiteral("findings"))->text(), QStringLiteral("alt und neu"));
    EXPECT_EQ(row(id).value(QStringLiteral("findings")).toString(), QStringLiteral("alt und neu"));
}

// Here the save fails for as long as the fault stands, so the row keeps "alt" while the page is
// reloaded over it. The edit must survive in the editor and in the holder, and the retry button
// must bring it into the row.
TEST_F(ConversationPageUiTest, AReturnAfterAFailedSaveKeepsTheEditShowsTheErrorAndSavesOnceTheTableIsBack)
{
    const QString id =
        addRow(QStringLiteral("Zurück, Zoe"), {{QStringLiteral("findings"), QStringLiteral("alt")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    // Saves caused by opening the page must be finished first, or they would land behind the mark
    // taken below and be judged as if they carried the edit.
    ASSERT_TRUE(test::waitUntil([&] { return !holder.isSaving() && !holder.hasPendingSave(); }));
    hosted.fake.addFault({.method = "PATCH", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .status = 500, .body = R"({"message":"unavailable"})"});
    // Marks the place in the request log before the first key, so the loop at the end looks only
    // at requests sent after it.
    const qsizetype typedAt = hosted.fake.requests().size();
    QPlainTextEdit* findings = openEditor(page, QStringLiteral("findings"));
    findings->moveCursor(QTextCursor::End);
    type(findings, QStringLiteral(" und neu"));
    navigator.pushNamed(QStringLiteral("/other"));
    navigator.pop();
    ASSERT_TRUE(
        test::waitUntil([&] { return !page->isLoading() && holder.lastSaveFailed() && !holder.isSaving(); }));
    test::spinFor(100ms);

    EXPECT_EQ(findings->toPlainText(), QStringLiteral("alt und neu"))
        << "the reload must not bring the old text back";
    EXPECT_EQ(holder.state().findings, QStringLiteral("alt und neu"));
    EXPECT_EQ(page->problemText(), tr("conversation.saveFailed"));
    // The failed save has to be visible with a way to repeat it, since the text exists only in
    // memory at this point.
    EXPECT_TRUE(page->problemRetryButton()->isVisible());
    EXPECT_EQ(page->problemRetryButton()->text(), tr("ui.retry"));
    EXPECT_EQ(findingsOf(row(id)), QStringLiteral("alt"));

    // The fault must go before the click, because it does not wear off and would refuse the
    // repeated save too.
    hosted.fake.clearFaults();
    page->problemRetryButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return findingsOf(row(id)) == QStringLiteral("alt und neu"); }));
    ASSERT_TRUE(test::waitUntil([&] { return page->problemText().isEmpty(); }));
    EXPECT_FALSE(holder.hasUnsavedChanges());
    const auto all = hosted.fake.requests();
    for (qsizetype i = typedAt; i < all.size(); ++i) {
        // Failed attempts are in the log as well, so this covers what was sent and not just what
        // was stored. A PATCH without findings would read as empty and fail here too.
        if (all[i].method == "PATCH") {
            EXPECT_EQ(all[i].json().object().value(QStringLiteral("findings")).toString(),
                      QStringLiteral("alt und neu"))
                << "the server's old text was written over the edit";
        }
    }
}

// Crosses three requests (save, insert of a missing row, reload) with four kinds of fault, which
// makes twelve rounds. Whatever goes wrong, the row must end with the typed text, and the editor
// must not lose a character on the way.
TEST_F(ConversationPageUiTest, EveryFaultOnTheSavePathEndsWithTheRowHoldingWhatWasTyped)
{
    enum class Step { save, createRow, reload };
    struct Target {
        const char* name;
        Step step;
        QByteArray method;
    };
    // Each entry only adds its kind of failure to a fault that already has its method and path, so
    // any kind can be combined with any target.
    struct Fault {
        const char* name;
        std::function<void(fakes::SupabaseFault&)> set;
    };
    const std::vector<Target> targets{{"save", Step::save, "PATCH"},
                                      {"recovery insert", Step::createRow, "POST"},
                                      {"reload", Step::reload, "GET"}};
    const std::vector<Fault> faults{
        {"fails",
         [](fakes::SupabaseFault& f) {
             f.status = 503;
             f.body = R"({"message":"unavailable"})";
             // Two refusals and then success: the request has to be repeated more than once before
             // it gets through.
             f.times = 2;
         }},
        // Ends at the client's 3 s time-out.
        {"stalls", [](fakes::SupabaseFault& f) { f.stall = true; }},
        {"drops",
         [](fakes::SupabaseFault& f) {
             f.cut = true;
             f.times = 2;
         }},
        {"loses its answer", [](fakes::SupabaseFault& f) { f.answerLost = true; }},
    };
    // Covering the page may or may not have closed the editor, so an open one is used as it is and
    // a closed one is opened first. The cursor goes to the end in both cases.
    const auto typeAtEnd = [&](ConversationPage* page, const QString& text) {
        QPlainTextEdit* editor = page->cardFor(QStringLiteral("findings"))->isEditing()
                                     ? page->cardFor(QStringLiteral("findings"))->editor()
                                     : openEditor(page, QStringLiteral("findings"));
        editor->moveCursor(QTextCursor::End);
        type(editor, text);
    };
    int n = 0;
    for (const Target& target : targets) {
        for (const Fault& f : faults) {
            const std::string label = std::string(target.name) + " " + f.name;
            ++n;
            // Clears what the last round left of its fault, so it cannot hit this round's setup
            // requests.
            hosted.fake.clearFaults();
            fakes::SupabaseFault fault{.method = target.method,
                                             .pathPrefix = QStringLiteral("/rest/v1/patients")};
            f.set(fault);
            // Taken before any row of this round is added. Only the insert rounds use it, and
            // there the page's own insert is the single thing that may raise it.
            const int rowsBefore = int(hosted.fake.rows(QStringLiteral("patients")).size());
            // The round number gives each round its own name: round 5 yields "Neu, Nina
            // 05.01.2000". A row made in an earlier round can then not be mistaken for this one's.
            const QString raw = QStringLiteral("Neu, Nina %1.01.2000").arg(n, 2, 10, QLatin1Char('0'));
            QString expected;
            ConversationPage* page = nullptr;
            QStringList seen;
            QMetaObject::Connection watching;
            const auto watch = [&] {
                QPlainTextEdit* editor = page->cardFor(QStringLiteral("findings"))->editor();
                // The list starts with the text present now and grows by one entry per change, so
                // even a wrong text shown for a moment stays on record.
                seen = {editor->toPlainText()};
                watching = QObject::connect(editor, &QPlainTextEdit::textChanged,
                                            [&seen, editor] { seen << editor->toPlainText(); });
            };

            if (target.step == Step::save) {
                const QString id = addRow(QStringLiteral("Speicher, Sven"),
                                          {{QStringLiteral("findings"), QStringLiteral("Befund")}});
                page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
                // A quiet holder is needed before the count below, or a save from opening the page
                // could pass for the one caused by typing.
                ASSERT_TRUE(test::waitUntil([&] { return !holder.isSaving() && !holder.hasPendingSave(); }))
                    << label;
                watch();
                const int patches = hosted.fake.count("PATCH", QStringLiteral("/rest/v1/patients"));
                hosted.fake.addFault(fault);
                typeAtEnd(page, QStringLiteral(" eins"));
                // Once a new PATCH has been received, " zwei" is typed while the faulty save is
                // still being dealt with, so the later text must not be lost when that save ends
                // or is repeated.
                ASSERT_TRUE(test::waitUntil([&] {
                    return hosted.fake.count("PATCH", QStringLiteral("/rest/v1/patients")) > patches;
                })) << label;
                typeAtEnd(page, QStringLiteral(" zwei"));
                // The return starts a reload in the middle of the save trouble, when the row may
                // still hold an older text than the editor.
                navigator.pushNamed(QStringLiteral("/other"));
                navigator.pop();
                typeAtEnd(page, QStringLiteral(" drei"));
                expected = QStringLiteral("Befund eins zwei drei");
            } else if (target.step == Step::createRow) {
                // The row is gone; the page makes it again from the identifier while the doctor types.
                hosted.fake.addFault(fault);
                // The insert rounds are 5 to 8, so the ids asked for are 9905 to 9908, for which
                // this test adds no row.
                const QString missing = QString::number(9900 + n);
                page = open({missing, QString(), raw, std::nullopt, true, std::nullopt});
                watch();
                typeAtEnd(page, QStringLiteral("eins"));
                // The id changes only when the insert has gone through. The long limit leaves room
                // for the client's time-out and the retry waits after it.
                ASSERT_TRUE(test::waitUntil([&] { return page->patientId() != missing; }, 20s)) << label;
                navigator.pushNamed(QStringLiteral("/other"));
                navigator.pop();
                typeAtEnd(page, QStringLiteral(" zwei"));
                expected = QStringLiteral("eins zwei");
            } else {
                const QString id = addRow(QStringLiteral("Lade, Lena"),
                                          {{QStringLiteral("findings"), QStringLiteral("Befund")}});
                page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
                watch();
                typeAtEnd(page, QStringLiteral(" eins"));
                // The first edit has to be stored before the fault is set, so this round is about
                // the reload alone.
                ASSERT_TRUE(test::waitUntil([&] {
                    return findingsOf(row(id)) == QStringLiteral("Befund eins");
                })) << label;
                // Added just before the return, so the GET it catches is the reload and not the
                // first load.
                hosted.fake.addFault(fault);
                navigator.pushNamed(QStringLiteral("/other"));
                navigator.pop();
                typeAtEnd(page, QStringLiteral(" zwei"));
                ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }, 20s)) << label;
                // Back once more with the table well again.
                navigator.pushNamed(QStringLiteral("/other"));
                navigator.pop();
                expected = QStringLiteral("Befund eins zwei");
            }

            // Asked from the page and not taken from the arguments, because the insert rounds end
            // with another id.
            const QString id = page->patientId();
            EXPECT_TRUE(test::waitUntil([&] { return findingsOf(row(id)) == expected; }, 20s))
                << label << ": the row holds " << findingsOf(row(id)).toStdString();
            // A correct row is not enough: the page must also have come to rest, with no unsaved
            // text and no problem message left over.
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    return !page->isLoading() && !holder.isSaving() && !holder.hasUnsavedChanges() &&
                           page->problemText().isEmpty();
                },
                20s))
                << label;
            EXPECT_EQ(page->cardFor(QStringLiteral("findings"))->text(), expected) << label;
            for (qsizetype i = 0; i < seen.size(); ++i) {
                // Two checks on what was shown. A foreign text fails here, as it is no beginning
                // of the expected one. Falling back from "Befund eins" to "Befund" would pass
                // here, as that is a beginning too, and is caught by the length check that
                // follows.
                EXPECT_TRUE(expected.startsWith(seen[i]))
                    << label << ": the page showed " << seen[i].toStdString();
                if (i > 0) {
                    EXPECT_GE(seen[i].size(), seen[i - 1].size())
                        << label << ": the page went back from " << seen[i - 1].toStdString() << " to "
                        << seen[i].toStdString();
                }
            }
            if (target.step == Step::createRow) {
                // One row for the patient, however often the insert was tried.
                EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), rowsBefore + 1) << label;
                EXPECT_EQ(test::await(PatientNameCipher().decrypt(
                              row(id).value(QStringLiteral("patientnumber")).toString(), hash)),
                          raw)
                    << label;
            }
            // The handler writes into a list that lives only for this round, so it is cut off
            // before the page is torn down and the list goes out of scope.
            QObject::disconnect(watching);
            navigator.pop();
            test::spinFor(20ms);
        }
    }
}

TEST_F(ConversationPageUiTest, WithoutItsStoredTextThePageLetsNothingBeWrittenOverIt)
{
    // Typing into empty editors would save the empty sections over the stored ones.
    const fakes::SupabaseFault down{.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                                    .status = 503, .body = R"({"message":"unavailable"})"};
    // Two ways to end up without the text: the very first load fails, or the holder was used for
    // another patient in between and the reload on return fails. In both the page must lock until
    // a load succeeds.
    for (const bool afterAnotherPatient : {false, true}) {
        hosted.fake.clearFaults();
        const QString id = addRow(QStringLiteral("Gesperrt, Gina"),
                                  {{QStringLiteral("findings"), QStringLiteral("gespeichert")},
                                   {QStringLiteral("history"), QStringLiteral("seit Jahren")}});
        ConversationPage* page = nullptr;
        if (afterAnotherPatient) {
            page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
            // Another patient's page lies over it a while; coming back reads the row again.
            navigator.pushNamed(QStringLiteral("/other"));
            // After this the holder no longer belongs to the covered page, so on return its
            // content cannot be kept and the row has to be read again.
            holder.setPatientId(QStringLiteral("other-patient"));
            // The pop starts the read, so the fault has to be in place before it.
            hosted.fake.addFault(down);
            navigator.pop();
        } else {
            hosted.fake.addFault(down);
            page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
        }
        ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->isEditingLocked(); }))
            << afterAnotherPatient;
        EXPECT_TRUE(page->cardFor(QStringLiteral("findings"))->editor()->isReadOnly());
        // Called directly and not through openEditor, which expects the editor to gain focus and
        // would report a failure here.
        page->cardFor(QStringLiteral("findings"))->enterEditMode();
        EXPECT_FALSE(page->cardFor(QStringLiteral("findings"))->isEditing()) << "a locked card opens no editor";
        // A recording would also end in text for this patient, so the lock covers the button as
        // well as the editors.
        EXPECT_FALSE(page->recordButton()->isEnabled());
        EXPECT_EQ(page->problemText(), tr("conversation.loadFailed"));

        hosted.fake.clearFaults();
        // The same button that repeats a failed save repeats the load here; success lifts the lock
        // and fills the cards from the row.
        page->problemRetryButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !page->isEditingLocked() && !page->isLoading(); }))
            << afterAnotherPatient;
        EXPECT_EQ(page->cardFor(QStringLiteral("findings"))->text(), QStringLiteral("gespeichert"));
        EXPECT_EQ(page->cardFor(QStringLiteral("history"))->text(), QStringLiteral("seit Jahren"));
        EXPECT_FALSE(page->cardFor(QStringLiteral("findings"))->editor()->isReadOnly());
        EXPECT_TRUE(page->problemText().isEmpty());
        // The row kept its text through the locked time: nothing empty was saved over it.
        EXPECT_EQ(findingsOf(row(id)), QStringLiteral("gespeichert"));
        navigator.pop();
        test::spinFor(20ms);
    }
}

// With no id and a name that cannot be encrypted, the page has no row to save into. It shows the
// cause and stays locked, since typed text would have nowhere to go.
TEST_F(ConversationPageUiTest, APatientThatCannotBeCreatedTakesNoTyping)
{
    // Without the key material the name cannot be stored: there is no row for what would be typed.
    test::await(hosted.store->remove(QStringLiteral("user_password")));
    ConversationPage* page =
        open({QString(), QString(), QStringLiteral("Neu, Otto"), std::nullopt, true, std::nullopt});
    EXPECT_EQ(page->errorText(),
              AppTranslator::of().translateWith(
                  "error.patientInitialization",
                  {{"error", QStringLiteral("Password not found for encrypting patient name.")}}));
    EXPECT_TRUE(page->isEditingLocked());
    EXPECT_TRUE(page->cardFor(QStringLiteral("findings"))->editor()->isReadOnly());
    // The failure comes before any insert is sent, so no nameless row is left behind.
    EXPECT_EQ(hosted.fake.count("POST", QStringLiteral("/rest/v1/patients")), 0);
}

// The reply holds the text as it was before the edit. Applying it late would put "vom Server" over
// "vom Arzt", so an edit made during the read has to win.
TEST_F(ConversationPageUiTest, ARowThatArrivesAfterAnEditIsDropped)
{
    const QString id =
        addRow(QStringLiteral("Spät, Sam"), {{QStringLiteral("therapy"), QStringLiteral("vom Server")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    // The delay keeps the answer away long enough for the edit below to come first.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .delayMs = 150});
    // The load is kept without waiting for it, so the next line changes the section while the
    // answer is still outstanding.
    auto reload = page->loadInitialData();
    holder.setSection(QStringLiteral("therapy"), QStringLiteral("vom Arzt"), FieldUpdateSource::doctorTyping);
    test::await(std::move(reload));
    EXPECT_EQ(holder.state().therapy, QStringLiteral("vom Arzt"));
    EXPECT_EQ(page->cardFor(QStringLiteral("therapy"))->text(), QStringLiteral("vom Arzt"));
}

// A stored name that cannot be decrypted must not stop the page: it shows the stored form as the
// name, together with a notice.
TEST_F(ConversationPageUiTest, ANameThatDoesNotDecryptShowsItsStoredFormWithANotice)
{
    ConversationPage* page = open({QStringLiteral("77"), QStringLiteral("AAAA:BBBB:CCCC"), std::nullopt,
                                   std::nullopt, false, std::nullopt});
    EXPECT_EQ(page->patientName(), QStringLiteral("AAAA:BBBB:CCCC"));
    EXPECT_FALSE(page->patientNameNotice().isEmpty());
    // The undecrypted form must not get into the shared cache, where other users of it would take
    // it for a real name.
    EXPECT_EQ(PatientCache::instance().size(), 0);
}

}  // namespace
}  // namespace nuvra
