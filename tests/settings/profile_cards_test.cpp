/*
 * Checks the writing style and the findings templates of the profile page, first through their
 * holders alone and then through the page's widgets. The holders read and write a fake hosted
 * backend as the signed-in user, and tests compare what they hold with the requests the fake
 * recorded. Failures are injected as faults, and changes of user by seeding another session. In
 * the page tests the holders come from a process-wide container, which has to exist before the
 * page is opened and to outlive it.
 */
#include "settings/findings_categories_screen.h"
#include "settings/findings_templates.h"
#include "settings/output_mode.h"
#include "settings/writing_style_section.h"

#include "accounts/hosted_fixture.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/toast.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;

// Serves both as the table name for seeding rows and as the end of the request path in writes()
// and fault().
const QString kTemplates = QStringLiteral("findings_categories_templates");

// The label defaults to JSON null, a row without a label, while passing QString() stores an empty
// string. Ids are numbers here, but the list and the page take them as strings, so row 2 is
// addressed as "2".
QJsonObject templateRow(int id, const QString& user, const QString& category, const QString& text,
                        const QJsonValue& label = QJsonValue())
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("user_id"), user},
            {QStringLiteral("category"), category},
            {QStringLiteral("template"), text},
            {QStringLiteral("display_label"), label}};
}

// The signed-in doctor with a users row, and a second one to switch to.
class ProfileHoldersFixture : public test::HostedFixture {
protected:
    // The second account exists but is not signed in; a test switches to it with
    // seedSession(userB).
    void SetUp() override
    {
        HostedFixture::SetUp();
        userA = fake.addUser(QStringLiteral("a@example.org"), QStringLiteral("Sprechstunde-2024!"));
        userB = fake.addUser(QStringLiteral("b@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userA);
    }
    void setUsers(const QJsonArray& rows) { fake.setRows(QStringLiteral("users"), rows); }
    // Gives the recorded requests of one method on one table, so a test can count them or read a
    // body; an empty list shows that nothing was sent.
    QList<fakes::SupabaseRequest> writes(const QByteArray& method, const QString& table) const
    {
        return fake.requests(method, QStringLiteral("/rest/v1/") + table);
    }
    // Only builds the fault. The caller passes it to addFault and may change it first, as the test
    // that holds a reply does. Tests count on a fault being spent by one matching request, so that
    // a second try goes through.
    fakes::SupabaseFault fault(const QByteArray& method, const QString& table, int status, const QByteArray& body)
    {
        fakes::SupabaseFault out;
        out.method = method;
        out.pathPrefix = QStringLiteral("/rest/v1/") + table;
        out.status = status;
        out.body = body;
        return out;
    }
    QString userA;
    QString userB;
};

TEST(OutputModeValuesTest, ModesNormaliseAndSectionsSelectTheirField)
{
    // Matching is exact, so "Prosaic" with a capital is unknown and becomes short. A null string
    // and an absent value are separate inputs with the same result.
    const struct {
        std::optional<QString> in;
        QString normal;
        bool known;
    } rows[] = {{QStringLiteral("prosaic"), QStringLiteral("prosaic"), true},
                {QStringLiteral("short"), QStringLiteral("short"), true},
                {QStringLiteral("Prosaic"), QStringLiteral("short"), false},
                {QString(), QStringLiteral("short"), false},
                {std::nullopt, QStringLiteral("short"), false}};
    for (const auto& row : rows) {
        EXPECT_EQ(normalizeOutputMode(row.in), row.normal) << row.in.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(isKnownOutputMode(row.in), row.known);
    }
    const OutputModeSettings start;
    EXPECT_EQ(start, (OutputModeSettings{QStringLiteral("short"), QStringLiteral("short"), false, false}));
    // withSection returns a changed value and leaves start as it was; the Empfehlung section maps
    // to outputModeRecommendation, the Anamnese section to outputMode.
    const OutputModeSettings changed = start.withSection(OutputModeSection::empfehlung, QStringLiteral("prosaic"));
    EXPECT_EQ(changed.outputModeRecommendation, QStringLiteral("prosaic"));
    EXPECT_EQ(changed.outputMode, QStringLiteral("short"));
    // An unknown mode does not get into the field, which reads short afterwards.
    EXPECT_EQ(changed.withSection(OutputModeSection::anamnese, QStringLiteral("odd")).outputMode, QStringLiteral("short"));
}

using OutputModeIntegrationTest = ProfileHoldersFixture;

TEST_F(OutputModeIntegrationTest, StoredValuesLoadAsTheRulesSay)
{
    // A missing or unknown recommendation follows the main mode: prosaic with "lang" gives prosaic
    // twice. The two are judged separately otherwise, so "weird" falls back to short while its
    // valid recommendation stays prosaic.
    const struct {
        QJsonValue mode;
        QJsonValue recommendation;
        QString expectMode;
        QString expectRecommendation;
    } rows[] = {{QStringLiteral("prosaic"), QJsonValue(), QStringLiteral("prosaic"), QStringLiteral("prosaic")},
                {QStringLiteral("prosaic"), QStringLiteral("lang"), QStringLiteral("prosaic"), QStringLiteral("prosaic")},
                {QStringLiteral("weird"), QStringLiteral("prosaic"), QStringLiteral("short"), QStringLiteral("prosaic")},
                {QJsonValue(), QStringLiteral("short"), QStringLiteral("short"), QStringLiteral("short")}};
    for (const auto& row : rows) {
        setUsers({QJsonObject{{QStringLiteral("user_id"), userA},
                              {QStringLiteral("output_mode"), row.mode},
                              {QStringLiteral("output_mode_recommendation"), row.recommendation}}});
        const auto modes = await(OutputModeService().load());
        EXPECT_EQ(modes.first, row.expectMode);
        EXPECT_EQ(modes.second, row.expectRecommendation);
    }
    // Without a users row the load still yields a usable pair, short for both, rather than an
    // error.
    setUsers({});
    EXPECT_EQ(await(OutputModeService().load()), (std::pair{QStringLiteral("short"), QStringLiteral("short")}));
}

TEST_F(OutputModeIntegrationTest, ASaveWritesOneColumnOnceAndAFailurePutsTheOldValueBack)
{
    setUsers({QJsonObject{{QStringLiteral("user_id"), userA}, {QStringLiteral("output_mode"), QStringLiteral("short")}}});
    OutputModeNotifier notifier;
    notifier.loadIfIdle();
    // The second call finds the first load still running and must not start another, hence one GET
    // below. The third call, made once the values are loaded, adds none either.
    notifier.loadIfIdle();
    ASSERT_TRUE(test::waitUntil([&] { return notifier.isLoaded(); }));
    EXPECT_EQ(fake.requests("GET", QStringLiteral("/rest/v1/users")).size(), 1);
    notifier.loadIfIdle();
    EXPECT_EQ(fake.requests("GET", QStringLiteral("/rest/v1/users")).size(), 1);

    ASSERT_TRUE(await(notifier.setMode(OutputModeSection::empfehlung, QStringLiteral("prosaic"))));
    ASSERT_EQ(writes("PATCH", QStringLiteral("users")).size(), 1);
    // The whole body is compared, so a save that also sent the unchanged output_mode would fail
    // here.
    EXPECT_EQ(QJsonDocument::fromJson(writes("PATCH", QStringLiteral("users")).front().body).object(),
              (QJsonObject{{QStringLiteral("output_mode_recommendation"), QStringLiteral("prosaic")}}));
    // Setting the value already in force reports success without a request; the count of PATCH
    // requests stays at one.
    ASSERT_TRUE(await(notifier.setMode(OutputModeSection::empfehlung, QStringLiteral("prosaic"))));
    EXPECT_EQ(writes("PATCH", QStringLiteral("users")).size(), 1);

    fake.addFault(fault("PATCH", QStringLiteral("users"), 500, R"({"message":"down"})"));
    const auto failed = await(notifier.setMode(OutputModeSection::anamnese, QStringLiteral("prosaic")));
    EXPECT_FALSE(failed);
    // Anamnese is back at short after the failed save, while the prosaic saved earlier for
    // Empfehlung is untouched. The last two flags are false again, so no save is left marked as
    // running or pending.
    EXPECT_EQ(notifier.settings(), (OutputModeSettings{QStringLiteral("short"), QStringLiteral("prosaic"), false, false}));
}

TEST_F(OutputModeIntegrationTest, AnotherUserNeverSeesTheLastOnesStyle)
{
    setUsers({QJsonObject{{QStringLiteral("user_id"), userA}, {QStringLiteral("output_mode"), QStringLiteral("prosaic")}},
              QJsonObject{{QStringLiteral("user_id"), userB}, {QStringLiteral("output_mode"), QStringLiteral("short")}}});
    OutputModeNotifier notifier;
    notifier.loadIfIdle();
    ASSERT_TRUE(test::waitUntil([&] { return notifier.isLoaded(); }));
    EXPECT_EQ(notifier.settings().outputMode, QStringLiteral("prosaic"));

    seedSession(userB);
    // Holds as soon as the session changes, with no wait: values loaded for one user do not count
    // as loaded for the next.
    EXPECT_FALSE(notifier.isLoaded());
    notifier.loadIfIdle();
    // Read before the reply for the second user can have been handled. It must be the default
    // short and not the first user's prosaic.
    EXPECT_EQ(notifier.settings().outputMode, QStringLiteral("short"));
    ASSERT_TRUE(test::waitUntil([&] { return notifier.isLoaded(); }));
    EXPECT_EQ(notifier.settings().outputMode, QStringLiteral("short"));

    await(client->auth().signOut());
    const auto refused = await(notifier.setMode(OutputModeSection::anamnese, QStringLiteral("prosaic")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, QStringLiteral("Cannot save output mode without an authenticated user."));
    // Signing out also clears the values: the refused save leaves plain defaults, not the last
    // user's settings.
    EXPECT_EQ(notifier.settings(), OutputModeSettings{});
}

using FindingsTemplateListIntegrationTest = ProfileHoldersFixture;

TEST_F(FindingsTemplateListIntegrationTest, TheListSortsByLetterAndTheStoreKeepsBlankLabelsAbsent)
{
    // The names mix upper and lower case on purpose: sorting by character code would give Mund,
    // Ohren, nase, because capitals come before small letters. Row 3 has an empty label instead of
    // null, and row 4 belongs to the other user and must not appear.
    fake.setRows(kTemplates, {templateRow(1, userA, QStringLiteral("Ohren"), QStringLiteral("reizlos")),
                              templateRow(2, userA, QStringLiteral("nase"), QStringLiteral("frei"), QStringLiteral("N")),
                              templateRow(3, userA, QStringLiteral("Mund"), QStringLiteral("o.B."), QString()),
                              templateRow(4, userB, QStringLiteral("Auge"), QStringLiteral("fremd"))});
    FindingsTemplateList list;
    // Before a load current() gives an error instead of an empty list, so "not loaded yet" can be
    // told from "no templates".
    EXPECT_EQ(list.current().error().message, QStringLiteral("Findings category templates are still loading"));
    await(list.load());
    ASSERT_EQ(list.state(), FindingsTemplateList::State::data);
    QStringList order;
    for (const auto& item : list.items()) {
        order << item.category;
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("Mund"), QStringLiteral("nase"), QStringLiteral("Ohren")}));
    // This is Mund, whose stored label is an empty string; it reads as absent, just like null.
    EXPECT_EQ(list.items()[0].displayLabel, std::nullopt);
    EXPECT_EQ(list.items()[1].displayLabel, QStringLiteral("N"));
    EXPECT_EQ(list.items()[1].toString(), QStringLiteral("FindingsCategoryTemplate(id: 2, category: nase)"));

    ASSERT_TRUE(await(list.add(QStringLiteral("Hals"), QStringLiteral("   "), QStringLiteral("unauffällig"))));
    const QJsonObject sent = QJsonDocument::fromJson(writes("POST", kTemplates).front().body).object();
    // A label of blanks is sent as null, so the table gets no label that looks empty.
    EXPECT_TRUE(sent.value(QLatin1String("display_label")).isNull());
    EXPECT_EQ(sent.value(QLatin1String("user_id")).toString(), userA);
    // The new row is put in its sorted place, ahead of Mund, without the test loading the list
    // again.
    EXPECT_EQ(list.items()[0].category, QStringLiteral("Hals"));

    // A row gone on the server: the service's own code reaches the caller, the list stays.
    const QList<FindingsCategoryTemplate> before = list.items();
    // Empties the table behind the list's back. The update then matches no row, which PostgREST
    // reports as PGRST116 when a single row was asked for.
    fake.setRows(kTemplates, {});
    const auto replaced = await(list.update(QStringLiteral("2"), QStringLiteral("Nase"), {}, QStringLiteral("frei")));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, QStringLiteral("PGRST116"));
    EXPECT_EQ(list.items(), before);
}

TEST_F(FindingsTemplateListIntegrationTest, OneFailedSaveNeverTakesBackAnotherRowsSavedChange)
{
    fake.setRows(kTemplates, {templateRow(1, userA, QStringLiteral("Nase"), QStringLiteral("frei")),
                              templateRow(2, userA, QStringLiteral("Ohren"), QStringLiteral("reizlos"))});
    FindingsTemplateList list;
    await(list.load());
    auto failing = fault("PATCH", kTemplates, 500, R"({"message":"down"})");
    // The reply is kept back until releaseHeld, which leaves room for a second save while the
    // first is still open.
    failing.hold = true;
    fake.addFault(failing);
    test::detail::AwaitState<SupabaseResult<void>> first;
    // Started without awaiting it, since its reply cannot come before releaseHeld below; the
    // outcome is collected in first.
    auto firstRun = test::detail::runToEnd(list.update(QStringLiteral("1"), QStringLiteral("Nase"), {}, QStringLiteral("verlegt")), &first);
    // The second save may start only when the first request has been caught; otherwise the fault
    // could hit the wrong row.
    ASSERT_TRUE(test::waitUntil([&] { return fake.heldCount() == 1; }));
    ASSERT_TRUE(await(list.update(QStringLiteral("2"), QStringLiteral("Ohren"), {}, QStringLiteral("Trommelfell intakt"))));
    fake.releaseHeld();
    ASSERT_TRUE(test::waitUntil([&] { return first.done; }));
    EXPECT_FALSE(*first.result);
    ASSERT_EQ(list.items().size(), 2);
    // Row 1 goes back to its old text while row 2 keeps the saved one. Restoring a copy of the
    // whole list from before the first save would bring back "reizlos" and fail on the next line.
    EXPECT_EQ(list.items()[0].templateText, QStringLiteral("frei"));
    EXPECT_EQ(list.items()[1].templateText, QStringLiteral("Trommelfell intakt"));
}

TEST_F(FindingsTemplateListIntegrationTest, ASignOutOrAnotherUserDropsTheList)
{
    fake.setRows(kTemplates, {templateRow(1, userA, QStringLiteral("Nase"), QStringLiteral("frei")),
                              templateRow(2, userB, QStringLiteral("Auge"), QStringLiteral("reizfrei"))});
    FindingsTemplateList list;
    list.ensureLoaded();
    ASSERT_TRUE(test::waitUntil([&] { return list.state() == FindingsTemplateList::State::data; }));
    ASSERT_EQ(list.items().size(), 1);

    seedSession(userB);
    list.ensureLoaded();
    // Checked before the new reply is handled: the first user's rows are gone at once and not
    // merely replaced when the new ones arrive.
    EXPECT_TRUE(list.items().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return list.state() == FindingsTemplateList::State::data; }));
    ASSERT_EQ(list.items().size(), 1);
    EXPECT_EQ(list.items()[0].category, QStringLiteral("Auge"));

    // With nobody signed in the removal is refused on the client, so no DELETE is recorded, and
    // the list is emptied as well.
    await(client->auth().signOut());
    const auto refused = await(list.remove(QStringLiteral("2")));
    EXPECT_FALSE(refused);
    EXPECT_TRUE(list.items().isEmpty());
    EXPECT_EQ(writes("DELETE", kTemplates).size(), 0);
}

// The page as the app shows it: holders from the process-wide container.
class ProfileCardsUiTest : public ProfileHoldersFixture {
protected:
    // The container is created and the rows are seeded before any page exists, because opening the
    // page makes the holders load them.
    void SetUp() override
    {
        ProfileHoldersFixture::SetUp();
        setGlobalProviderContainer(std::make_unique<GlobalProviderContainer>());
        setUsers({QJsonObject{{QStringLiteral("user_id"), userA},
                              {QStringLiteral("username"), QStringLiteral("Dr. Berger")},
                              {QStringLiteral("specialty"), QStringLiteral("hno")}}});
        fake.setRows(kTemplates, {templateRow(1, userA, QStringLiteral("Nase"), QStringLiteral("frei")),
                                  templateRow(2, userA, QStringLiteral("Ohren"), QStringLiteral("reizlos"), QStringLiteral("O"))});
    }
    // The order matters: the page uses holders that live in the container, so it goes first, then
    // the container is disposed of, and the hosted client and its fake are taken down last.
    void TearDown() override
    {
        page.reset();
        if (auto container = takeGlobalProviderContainer()) {
            container->dispose();
        }
        ProfileHoldersFixture::TearDown();
    }
    // Returns once the user, the templates and the writing style are all loaded, three separate
    // loads that can end in any order. The toast overlay is installed first, so toastTitles()
    // finds one. A failed ASSERT leaves just this helper, not the test that called it.
    void openPage()
    {
        page = std::make_unique<FindingsCategoriesScreen>(client.get());
        page->resize(1000, 900);
        ToastOverlay::install(page.get());
        page->show();
        ASSERT_TRUE(test::waitUntil([&] {
            return !page->isLoadingUser() && templates().state() == FindingsTemplateList::State::data
                   && OutputModeNotifier::of(*globalProviderContainer()).isLoaded();
        }));
        test::spinFor(std::chrono::milliseconds(5));
    }
    FindingsTemplateList& templates() { return FindingsTemplateList::of(*globalProviderContainer()); }
    // Finds a widget by type and object name inside the row of one template. The result is null
    // when the row is missing or has no such widget, for instance an edit field in a row that is
    // only displayed. Fetch it again after the table may have been rebuilt instead of keeping the
    // pointer.
    template <typename T>
    T* inRow(const QString& id, const QString& name)
    {
        QWidget* row = page->categoriesBody()->findChild<QWidget*>(QStringLiteral("category-row-") + id);
        return row != nullptr ? row->findChild<T*>(name) : nullptr;
    }
    // For widgets that belong to no template row, such as the fields of the add row.
    template <typename T>
    T* inBody(const QString& name)
    {
        return page->categoriesBody()->findChild<T*>(name);
    }
    QStringList toastTitles()
    {
        QStringList out;
        for (ToastCard* card : ToastOverlay::on(page.get())->cards()) {
            out << card->titleText();
        }
        return out;
    }
    QString tr(TextKey key) const { return AppTranslator::of(page.get()).translate(key); }
    std::unique_ptr<FindingsCategoriesScreen> page;
};

TEST_F(ProfileCardsUiTest, AddingNeedsBothFieldsAndAnAddedRowJoinsTheTable)
{
    openPage();
    EXPECT_FALSE(page->grab().isNull());
    EXPECT_NE(inRow<QLabel>(QStringLiteral("2"), QStringLiteral("category-display")), nullptr);
    QLabel* noLabel = inRow<QLabel>(QStringLiteral("1"), QStringLiteral("category-display"));
    ASSERT_NE(noLabel, nullptr);
    EXPECT_EQ(noLabel->text(), QStringLiteral("Nase"));
    EXPECT_TRUE(noLabel->font().italic());

    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("category-new")), Qt::LeftButton);
    ASSERT_TRUE(page->isAddRowOpen());
    QTest::keyClicks(inBody<QLineEdit>(QStringLiteral("add-category")), QStringLiteral("  Hals "));
    QTest::mouseClick(inBody<QPushButton>(QStringLiteral("add-confirm")), Qt::LeftButton);
    // Lets the event loop deliver what the click set off, so that the missing request below means
    // it was refused and not just late.
    test::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(toastTitles(), QStringList{QStringLiteral("Unvollständig")});
    EXPECT_EQ(writes("POST", kTemplates).size(), 0);
    EXPECT_TRUE(page->isAddRowOpen());

    // The category typed before is still in its field, so filling in the template alone is enough
    // for the second click to succeed.
    inBody<QPlainTextEdit>(QStringLiteral("add-template"))->setPlainText(QStringLiteral(" unauffällig "));
    QTest::mouseClick(inBody<QPushButton>(QStringLiteral("add-confirm")), Qt::LeftButton);
    // The add row closes when the save has gone through, so this doubles as the wait for the
    // request.
    ASSERT_TRUE(test::waitUntil([&] { return !page->isAddRowOpen(); }));
    ASSERT_EQ(templates().items().size(), 3);
    EXPECT_EQ(templates().items()[0].category, QStringLiteral("Hals"));
    // Category and text are both stored without the blanks typed around them.
    EXPECT_EQ(templates().items()[0].templateText, QStringLiteral("unauffällig"));
    EXPECT_TRUE(page->addDraft().category.isEmpty());
}

TEST_F(ProfileCardsUiTest, SavingAReplacedRowEndsEveryEditAndReadsTheListAgain)
{
    openPage();
    // The list is sorted, so index 0 is Nase with id 1 and index 1 is Ohren with id 2. Both can be
    // in editing at the same time.
    page->startEdit(templates().items()[0]);
    page->startEdit(templates().items()[1]);
    QLineEdit* field = inRow<QLineEdit>(QStringLiteral("1"), QStringLiteral("edit-category"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("Nasenhaupthöhle"));
    // A rebuild of the table keeps what was typed.
    page->openAddRow();
    // The field is looked up again, as the rebuild may have replaced the widget that field points
    // to.
    EXPECT_EQ(inRow<QLineEdit>(QStringLiteral("1"), QStringLiteral("edit-category"))->text(), QStringLiteral("Nasenhaupthöhle"));

    // The server now has just row 7, so saving row 1 finds nothing to update. That is treated as a
    // replaced list, which is why the edit of row 2 ends too although it was not being saved.
    fake.setRows(kTemplates, {templateRow(7, userA, QStringLiteral("Nase"), QStringLiteral("neu angelegt"))});
    const int reads = int(fake.requests("GET", QStringLiteral("/rest/v1/") + kTemplates).size());
    await(page->saveCategory(QStringLiteral("1")));
    EXPECT_TRUE(toastTitles().contains(tr("error.categoryReplaced.title")));
    EXPECT_FALSE(page->isEditing(QStringLiteral("1")));
    EXPECT_FALSE(page->isEditing(QStringLiteral("2")));
    // The fresh read is awaited here, since the list still has to shrink from two rows to the
    // single one on the server.
    ASSERT_TRUE(test::waitUntil([&] { return templates().items().size() == 1; }));
    EXPECT_GT(fake.requests("GET", QStringLiteral("/rest/v1/") + kTemplates).size(), reads);

    // Another failure keeps the row in editing with what was typed.
    page->startEdit(templates().items()[0]);
    inRow<QPlainTextEdit>(QStringLiteral("7"), QStringLiteral("edit-template"))->setPlainText(QStringLiteral("behindert"));
    fake.addFault(fault("PATCH", kTemplates, 500, R"({"message":"down"})"));
    await(page->saveCategory(QStringLiteral("7")));
    EXPECT_TRUE(page->isEditing(QStringLiteral("7")));
    // The saving mark has to be cleared after a failure too, or the row would stay blocked for a
    // second try.
    EXPECT_FALSE(page->isSavingRow(QStringLiteral("7")));
    EXPECT_EQ(page->draftOf(QStringLiteral("7"))->templateText, QStringLiteral("behindert"));
    EXPECT_TRUE(toastTitles().contains(tr("error.savingWithCategory")));
}

TEST_F(ProfileCardsUiTest, DeletingAsksFirstAndOnlyAYesRemovesTheRow)
{
    openPage();
    const auto answer = [&](const QString& button) {
        // Waits for a dialog that exists and is visible, so a click is not sent to one that is not
        // on screen.
        ASSERT_TRUE(test::waitUntil([&] { return page->findChild<QDialog*>(QStringLiteral("delete-category-dialog")) != nullptr
                                                 && page->findChild<QDialog*>(QStringLiteral("delete-category-dialog"))->isVisible(); }));
        auto* dialog = page->findChild<QDialog*>(QStringLiteral("delete-category-dialog"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    };
    test::detail::AwaitState<void> cancelled;
    // Run in the background: awaiting it here would block on the dialog, which the test itself has
    // to answer.
    auto cancelRun = test::detail::runToEnd(page->deleteCategory(QStringLiteral("2"), QStringLiteral("Ohren")), &cancelled);
    answer(QStringLiteral("delete-cancel"));
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.done; }));
    // Cancelling ends the coroutine normally but sends no request, so the row can be deleted by
    // the second run.
    EXPECT_EQ(writes("DELETE", kTemplates).size(), 0);

    test::detail::AwaitState<void> confirmed;
    auto confirmRun = test::detail::runToEnd(page->deleteCategory(QStringLiteral("2"), QStringLiteral("Ohren")), &confirmed);
    answer(QStringLiteral("delete-confirm"));
    ASSERT_TRUE(test::waitUntil([&] { return confirmed.done; }));
    EXPECT_EQ(writes("DELETE", kTemplates).size(), 1);
    ASSERT_EQ(templates().items().size(), 1);
    EXPECT_TRUE(toastTitles().contains(QStringLiteral("Gelöscht")));
}

TEST_F(ProfileCardsUiTest, ASpecialtyChangeReloadsTheListAndANameChangeKeepsItsEdits)
{
    openPage();
    page->startEdit(templates().items()[0]);
    // Taken once the page is loaded and used for both halves of the test: the name save must leave
    // the count as it is, the specialty save must raise it.
    const int reads = int(fake.requests("GET", QStringLiteral("/rest/v1/") + kTemplates).size());
    page->nameField()->setText(QStringLiteral("Dr. Berger-Lang"));
    await(page->saveUserInfo());
    // A name has no bearing on the templates, so the open edit survives the save and the list is
    // not read again.
    EXPECT_TRUE(page->isEditing(QStringLiteral("1")));
    EXPECT_EQ(fake.requests("GET", QStringLiteral("/rest/v1/") + kTemplates).size(), reads);

    page->specialtyChoice()->setCurrentIndex(0);
    // Emitted by hand because setCurrentIndex alone does not count as a choice made by the user.
    emit page->specialtyChoice()->activated(0);
    await(page->saveUserInfo());
    EXPECT_FALSE(page->isEditing(QStringLiteral("1")));
    // Polled, because the reload may still be on its way when the save returns.
    ASSERT_TRUE(test::waitUntil([&] { return fake.requests("GET", QStringLiteral("/rest/v1/") + kTemplates).size() > reads; }));
}

TEST_F(ProfileCardsUiTest, AFailedStyleSaveSaysSoAndTheChoiceShowsTheValueInForce)
{
    openPage();
    WritingStyleSection* style = page->writingStyle();
    QRadioButton* prosaic = style->choice(OutputModeSection::anamnese, QStringLiteral("prosaic"));
    QRadioButton* shortChoice = style->choice(OutputModeSection::anamnese, QStringLiteral("short"));
    ASSERT_TRUE(shortChoice->isChecked());
    // Meets the first click's save only. The second click below sends the same change and is
    // expected to succeed.
    fake.addFault(fault("PATCH", QStringLiteral("users"), 500, R"({"message":"down"})"));
    QTest::mouseClick(prosaic, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page.get());
        return messenger != nullptr && messenger->current() != nullptr;
    }));
    EXPECT_EQ(SnackBarMessenger::of(page.get())->current()->messageText(), tr("outputMode.saveError"));
    // The click itself had checked prosaic, so the failure must actively set the buttons back to
    // the stored value.
    EXPECT_TRUE(shortChoice->isChecked());
    EXPECT_FALSE(prosaic->isChecked());

    QTest::mouseClick(prosaic, Qt::LeftButton);
    // Asks for checked and enabled together, so the wait does not end on a button that is merely
    // checked by the click.
    ASSERT_TRUE(test::waitUntil([&] { return prosaic->isChecked() && prosaic->isEnabled(); }));
    EXPECT_EQ(OutputModeNotifier::of(*globalProviderContainer()).settings().outputMode, QStringLiteral("prosaic"));
}

}  // namespace
}  // namespace nuvra
