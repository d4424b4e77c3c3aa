/*
 * Checks how text modules are read from rows, stored through the backend, and listed, searched and
 * edited on their page. Row parsing is tested directly and the store by comparing its requests
 * with the fake backend's records. The page tests show a real widget, work its fields and buttons,
 * and then compare what the page holds with what the fake's tables contain. Changing a table does
 * not change the page until it loads again, and several tests use that gap to set up stale or
 * missing data. The page, the preferences and the confirmed names are shared through the fixture,
 * which also takes them down in a fixed order.
 */
#include "content/text_modules.h"
#include "content/text_modules_page.h"

#include "accounts/hosted_fixture.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/record_conformance.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;
using test::waitUntil;

// Expected texts go through the same translator as the page, so the checks do not depend on the
// wording or the language.
QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// Completes at once with the given answer, which lets a test delete a module without a dialog
// waiting for a click.
QCoro::Task<bool> answer(bool yes)
{
    co_return yes;
}

TEST(TextModuleTest, RowsReadWithTheirDefaults)
{
    const auto full = TextModule::fromRow(QJsonObject{{"id", 7}, {"name", "Audio"}, {"synonyms", QJsonArray{"Hörtest"}},
                                                      {"body", "Normalbefund"}, {"enabled", false}});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->synonyms, QStringList{"Hörtest"});
    EXPECT_FALSE(full->enabled);
    // Null and missing values fall back to defaults: empty name, empty body, no synonyms, and
    // enabled on.
    const auto sparse = TextModule::fromRow(
        QJsonObject{{"id", 8}, {"name", QJsonValue()}, {"body", QJsonValue()}, {"enabled", QJsonValue()}});
    ASSERT_TRUE(sparse.has_value());
    EXPECT_EQ(sparse->name, "");
    EXPECT_EQ(sparse->body, "");
    EXPECT_TRUE(sparse->enabled);
    EXPECT_TRUE(sparse->synonyms.isEmpty());
    // The id has no default, so text, a missing id and the fraction 1.5 are all refused. Null and
    // a wrong type differ for enabled: null reads as on, but the text "ja" fails the row.
    for (const QJsonObject& bad : {QJsonObject{{"id", "8"}}, QJsonObject{{"name", "x"}}, QJsonObject{{"id", 1.5}},
                                   QJsonObject{{"id", 1}, {"enabled", "ja"}}}) {
        EXPECT_FALSE(TextModule::fromRow(bad).has_value());
    }
    test::expectRecordConforms(*full, *sparse,
                               {.className = "TextModule", .fields = {"id", "name"}, .hidden = {"Normalbefund"}});
}

class TextModulesIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(QStringLiteral("hno@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userId);
        // Set before any page is built, because the page reads its hotkey setting from this shared
        // instance when it loads.
        Preferences::setInstance(preferences);
    }
    void TearDown() override
    {
        // The order matters: the page goes first, then pending work is ended while the preferences
        // and the fake backend still exist, and only then are those taken away.
        delete page;
        page = nullptr;
        test::endPendingWork();
        Preferences::setInstance(nullptr);
        HostedFixture::TearDown();
    }
    QJsonObject module(qint64 id, const QString& name, const QString& body, QJsonArray synonyms = {})
    {
        return QJsonObject{{"id", id}, {"user_id", userId}, {"name", name}, {"synonyms", synonyms},
                           {"body", body}, {"enabled", true}};
    }
    // Replaces the whole table, so seed(3) after seed(2) leaves three rows and not five. Names
    // sort as text, so the highest number comes first in the page's descending order only up to
    // nine modules; "Modul 10" would sort below "Modul 2".
    void seed(int count)
    {
        QJsonArray rows;
        for (int i = 1; i <= count; ++i)
            rows.append(module(i, QStringLiteral("Modul %1").arg(i), QStringLiteral("Text %1\nZeile 2").arg(i)));
        fake.setRows(QStringLiteral("user_snippets"), rows);
    }
    // Shows the page and returns once its first load has ended, whether it succeeded or failed.
    // Call it once per test: TearDown deletes the page held in the member, which a second call
    // would overwrite.
    TextModulesPage* open(TextModulesPageOptions options = {})
    {
        // A confirmation passed in by the test is kept. Otherwise deletion is confirmed straight
        // away and the module's name is noted in asked, so a test can check what the user would
        // have been asked about.
        if (!options.confirmDelete)
            options.confirmDelete = [this](QWidget*, QString name) {
                asked << name;
                return answer(true);
            };
        page = new TextModulesPage(options);
        page->resize(1000, 800);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // Gives an empty string when there is no messenger or no message on show, so a comparison
    // fails cleanly instead of dereferencing null.
    QString lastMessage()
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }
    // Used before provoking a failure, so that a message still on show from an earlier step is not
    // mistaken for the new one.
    void clearMessages()
    {
        if (SnackBarMessenger* messenger = SnackBarMessenger::of(page))
            messenger->clear();
    }

    QString userId;
    // Held here as well as in the global instance, so a test can change a setting while the page
    // is open.
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    TextModulesPage* page = nullptr;
    QStringList asked;
};

TEST_F(TextModulesIntegrationTest, TheStoreSpeaksTheTablesAsSpecifiedAndRefusesSignedOut)
{
    // A fixed clock makes the update's timestamp predictable: 05:06:07 and 89 milliseconds must
    // appear as 05:06:07.089Z, padded to three digits and in UTC.
    TextModuleStore store(nullptr, [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC); });
    // The blanks and the line break around the body must reach the server unchanged; the store
    // does not trim.
    ASSERT_TRUE(await(store.insertTextModule(QStringLiteral("Aufklärung"), QStringLiteral("  Text\n"), true)));
    EXPECT_EQ(fake.requests("POST", QStringLiteral("/rest/v1/user_snippets")).last().body,
              QByteArray("{\"body\":\"  Text\\n\",\"enabled\":true,\"name\":\"Aufklärung\",\"synonyms\":[],\"user_id\":\"")
                  + userId.toUtf8() + "\"}");
    // The insert does not send an id, so the one given by the backend is taken from its table.
    const qint64 id = fake.rows(QStringLiteral("user_snippets"))[0].toObject()["id"].toInteger();
    ASSERT_TRUE(await(store.updateTextModule(id, QStringLiteral("A"), {QStringLiteral("s")}, QStringLiteral("B"), false)));
    const auto patch = fake.requests("PATCH", QStringLiteral("/rest/v1/user_snippets")).last();
    EXPECT_EQ(patch.query, QByteArray("id=eq.") + QByteArray::number(id));
    EXPECT_EQ(patch.body, QByteArray(R"({"body":"B","enabled":false,"name":"A","synonyms":["s"],"updated_at":"2026-03-04T05:06:07.089Z"})"));
    const auto listed = await(store.fetchTextModules());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(fake.requests("GET", QStringLiteral("/rest/v1/user_snippets")).last().query,
              QByteArray("select=*&order=name.desc.nullslast"));

    // The switches: a missing row reads as on; a stored value is kept.
    EXPECT_EQ(await(store.loadNormalFindingsAsTextModules()), true);
    // One switch is stored as false and the other as null, which shows that null counts as on,
    // just like a missing row.
    fake.setRows(QStringLiteral("users"), QJsonArray{QJsonObject{{"user_id", userId},
                                                                  {"use_normalbefund_textbausteine", false},
                                                                  {"use_schnellvorlagen_textbausteine", QJsonValue()}}});
    EXPECT_EQ(await(store.loadNormalFindingsAsTextModules()), false);
    EXPECT_EQ(await(store.loadQuickTemplatesAsTextModules()), true);
    ASSERT_TRUE(await(store.saveQuickTemplatesAsTextModules(false)));
    EXPECT_EQ(fake.rows(QStringLiteral("users"))[0].toObject()["use_schnellvorlagen_textbausteine"], QJsonValue(false));

    // An unreadable row fails the whole load: never half a list.
    QJsonArray rows = fake.rows(QStringLiteral("user_snippets"));
    rows.append(QJsonObject{{"id", "x"}, {"user_id", userId}, {"name", "kaputt"}});
    fake.setRows(QStringLiteral("user_snippets"), rows);
    EXPECT_FALSE(await(store.fetchTextModules()).has_value());

    await(client->auth().signOut());
    fake.clearRequests();
    // Signed out, the switches behave differently from the modules: loading gives the default and
    // saving reports success, while insert and delete return errors. None of them sends a request.
    EXPECT_EQ(await(store.loadQuickTemplatesAsTextModules()), true);
    EXPECT_TRUE(await(store.saveQuickTemplatesAsTextModules(true)).has_value());
    EXPECT_FALSE(await(store.insertTextModule(QStringLiteral("x"), QStringLiteral("y"), true)).has_value());
    EXPECT_FALSE(await(store.deleteTextModule(1)).has_value());
    EXPECT_EQ(fake.count("", QStringLiteral("/rest/v1")), 0);
}

TEST_F(TextModulesIntegrationTest, SearchAppearsFromSixModulesAndAStaleQueryGoesWithIt)
{
    seed(5);
    open();
    EXPECT_TRUE(page->searchField()->isHidden());
    EXPECT_EQ(page->tiles().size(), 5);
    // Loaded order: by name, descending.
    EXPECT_EQ(page->modules().first().name, "Modul 5");
    // Rendering into a pixmap makes the page actually paint itself.
    EXPECT_FALSE(page->grab().isNull());

    seed(6);
    QJsonArray rows = fake.rows(QStringLiteral("user_snippets"));
    QJsonObject withSynonym = rows[0].toObject();
    withSynonym["synonyms"] = QJsonArray{"Geheimwort"};
    rows[0] = withSynonym;
    fake.setRows(QStringLiteral("user_snippets"), rows);
    await(page->load());
    ASSERT_FALSE(page->searchField()->isHidden());
    // Case is ignored, and only module 3 has "Text 3" in its body; the names all read "Modul" and
    // a number, so the match cannot come from a name.
    page->searchField()->setText(QStringLiteral("TEXT 3"));
    ASSERT_EQ(page->filteredModules().size(), 1);
    EXPECT_EQ(page->filteredModules()[0].name, "Modul 3");  // found by its body
    page->searchField()->setText(QStringLiteral("geheimwort"));
    EXPECT_TRUE(page->filteredModules().isEmpty());  // synonyms are not searched
    EXPECT_FALSE(page->emptyLabel()->isHidden());
    EXPECT_EQ(page->emptyLabel()->text(), tr("textbausteine.empty"));

    // Down to five: the field goes, and so does its query.
    page->searchField()->setText(QStringLiteral("Modul 6"));
    page->select(page->filteredModules()[0]);
    ASSERT_TRUE(waitUntil([&] { return page->selectedId().has_value(); }));
    await(page->deleteSelected());
    EXPECT_EQ(asked, QStringList{"Modul 6"});
    EXPECT_EQ(page->modules().size(), 5);
    EXPECT_TRUE(page->searchField()->isHidden());
    EXPECT_EQ(page->searchQuery(), "");
    EXPECT_EQ(page->tiles().size(), 5);
}

TEST_F(TextModulesIntegrationTest, SavingTrimsTheNameKeepsTheBodyAndSavesOnce)
{
    fake.setRows(QStringLiteral("user_snippets"),
                 QJsonArray{module(3, "Zebra", "alt", QJsonArray{"z1"}), module(4, "Doppelt", "eins")});
    open();
    EXPECT_EQ(page->howItWorks()->isVisible(), true);
    page->startNew();
    EXPECT_TRUE(page->editor()->isVisible());
    page->nameField()->setText(QStringLiteral("  Doppelt "));
    // A name alone is not enough: a body made of blanks keeps the button disabled. Once there is
    // real text, the line breaks around it are stored as typed.
    page->bodyField()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(page->saveButton()->isEnabled());
    page->bodyField()->setPlainText(QStringLiteral("\nZweiter Text\n\n"));
    ASSERT_TRUE(page->saveButton()->isEnabled());
    // A double click stores one module.
    page->saveButton()->click();
    page->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !page->isSaving(); }));
    EXPECT_EQ(fake.requests("POST", QStringLiteral("/rest/v1/user_snippets")).size(), 1);
    const QJsonObject stored = fake.rows(QStringLiteral("user_snippets")).last().toObject();
    EXPECT_EQ(stored["name"].toString(), "Doppelt");
    EXPECT_EQ(stored["body"].toString(), "\nZweiter Text\n\n");
    // Two named alike: the first in list order is selected.
    ASSERT_TRUE(page->selectedId().has_value());
    // The list is sorted by name descending, so Zebra is at 0 and the two modules called "Doppelt"
    // follow. The selection is found by name, so it lands on the first of the two, which need not
    // be the one just saved.
    EXPECT_EQ(*page->selectedId(), page->modules()[1].id);

    // Editing keeps the synonyms; a module gone meanwhile gets none.
    const TextModule zebra = page->modules()[0];
    page->select(zebra);
    page->bodyField()->setPlainText(QStringLiteral("neu"));
    await(page->save());
    EXPECT_EQ(fake.requests("PATCH", QStringLiteral("/rest/v1/user_snippets")).last().json().object()["synonyms"],
              QJsonValue(QJsonArray{"z1"}));
    page->select(zebra);
    fake.setRows(QStringLiteral("user_snippets"), QJsonArray{module(3, "Zebra", "alt", QJsonArray{"z1"})});
    await(page->load());
    // Emptying the table and loading removes module 3 from the page's list while the editor still
    // has it open. The row is then put back in the table alone, with its synonym, so the update
    // has a target. That the request still carries an empty list shows that synonyms come from the
    // page's current list, not from the table or from the copy that was selected.
    QJsonArray gone;
    fake.setRows(QStringLiteral("user_snippets"), gone);
    await(page->load());
    fake.setRows(QStringLiteral("user_snippets"), QJsonArray{module(3, "Zebra", "alt", QJsonArray{"z1"})});
    page->bodyField()->setPlainText(QStringLiteral("wieder"));
    await(page->save());
    EXPECT_EQ(fake.requests("PATCH", QStringLiteral("/rest/v1/user_snippets")).last().json().object()["synonyms"],
              QJsonValue(QJsonArray{}));
}

TEST_F(TextModulesIntegrationTest, FailuresAreShownAndSwitchesTurnBack)
{
    seed(2);
    // The fault uses itself up on the first matching request, which is why the later load in this
    // test succeeds.
    fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_snippets"), .status = 500,
                   .body = "{\"message\":\"down\"}"});
    open();
    EXPECT_TRUE(page->modules().isEmpty());
    EXPECT_EQ(lastMessage(), tr("error.load"));
    EXPECT_EQ(page->hotkeyLabel(), "...");

    preferences->setString(QStringLiteral("stc_trigger_mode"), QStringLiteral("press_to_toggle"));
    await(page->load());
    EXPECT_EQ(page->modules().size(), 2);
    EXPECT_EQ(page->hotkeyLabel(), QStringLiteral("Strg+Alt+D"));

    clearMessages();
    fake.addFault({.method = "PATCH", .pathPrefix = QStringLiteral("/rest/v1/user_snippets"), .status = 500,
                   .body = "{\"message\":\"down\"}"});
    LogCapture logs;
    // With two modules in descending order, the first tile belongs to "Modul 2".
    QCheckBox* toggle = page->tiles()[0]->findChild<QCheckBox*>(QStringLiteral("enabled"));
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return lastMessage() == tr("textbausteine.saveError"); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Textbausteine] Enable toggle failed: ")));
    // The checkbox is looked up again instead of using the earlier pointer, as the page may have
    // built new tiles in the meantime.
    EXPECT_TRUE(page->tiles()[0]->findChild<QCheckBox*>(QStringLiteral("enabled"))->isChecked());

    fake.addFault({.method = "PATCH", .pathPrefix = QStringLiteral("/rest/v1/users"), .status = 500,
                   .body = "{\"message\":\"down\"}"});
    await(page->toggleQuickTemplates(false));
    // Both the page's value and the visible switch have to return to on; checking one alone would
    // miss the two drifting apart.
    EXPECT_TRUE(page->useQuickTemplates());
    EXPECT_TRUE(page->quickTemplatesSwitch()->isChecked());
    EXPECT_TRUE(logs.contains(QStringLiteral("[Textbausteine] Schnellvorlagen toggle save failed: ")));
}

TEST_F(TextModulesIntegrationTest, OnlyTheNewestLoadCounts)
{
    seed(2);
    open();
    // The next list answer is kept back and then brings an older state of the table.
    fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_snippets"), .status = 200,
                   .body = R"([{"id":9,"name":"Veraltet","synonyms":[],"body":"x","enabled":true}])", .hold = true});
    auto first = page->load();
    // Waiting until the answer is held makes sure the first load has taken the fault. Otherwise
    // the second load could run into it and the two would swap roles.
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
    seed(3);
    await(page->load());
    ASSERT_EQ(page->modules().size(), 3);
    fake.releaseHeld();
    // The old load has to finish before the checks, or they would pass simply because its answer
    // had not arrived. If it were applied, the page would show the single module "Veraltet"
    // instead of three.
    await(std::move(first));
    ASSERT_EQ(page->modules().size(), 3);
    EXPECT_EQ(page->modules().first().name, "Modul 3");
    EXPECT_EQ(page->tiles().size(), 3);
}

TEST_F(TextModulesIntegrationTest, PanelsStandSideBySideFrom760)
{
    open();
    page->resize(1000, 800);
    // Lets the resize reach the page's layout before the arrangement is read. The widths tried,
    // 1000 and 700, lie on either side of the limit and do not test the limit itself.
    QApplication::processEvents();
    EXPECT_TRUE(page->panelsSideBySide());
    page->resize(700, 800);
    QApplication::processEvents();
    EXPECT_FALSE(page->panelsSideBySide());
}

}  // namespace
}  // namespace nuvra
