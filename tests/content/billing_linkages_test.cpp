/*
 * Tests billing linkages from the JSON of a single rule up to the page and its editor dialog. The
 * plain tests check parsing, path building, texts and filtering with no server, while the fixture
 * tests start a fake backend seeded with three global rule sets and send real HTTP requests to it.
 * The page fixture builds on the API fixture and replaces the editor dialog with a queue of
 * prepared results, so a test queues the user's choice before it opens an editor. Scripted answers
 * work in the same order: each is set just before the request it is meant for.
 */
#include "content/billing_linkages.h"
#include "content/billing_linkages_page.h"

#include "content/code_catalogs.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_billing_linkages.h"
#include "platform/http_client.h"
#include "support/record_conformance.h"
#include "support/test_support.h"
#include "ui/app_translator.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QGlyphRun>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;
using test::await;
using test::waitUntil;

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// The token is taken by value because a coroutine copies such a parameter into its own frame, so
// it stays valid however late the task is awaited.
QCoro::Task<std::optional<QString>> tokenOf(std::optional<QString> token)
{
    co_return token;
}

// Builds a rule as the backend stores it. Values left out are written as explicit nulls, not
// dropped, because a stored rule is later compared with this object and an absent key would not
// equal a null one.
QJsonObject rule(QJsonArray prefixes, const QJsonValue& icd, const QJsonValue& description = QJsonValue(),
                 bool enabled = true)
{
    return QJsonObject{{"satisfying_prefixes", prefixes}, {"default_icd", icd}, {"default_description", description},
                       {"context_pattern", QJsonValue()}, {"enabled", enabled}};
}

// The order of the members matters: `billing` holds on to `backend`, so the backend has to be
// constructed before it and destroyed after it.
class BillingLinkagesIntegrationTest : public ::testing::Test {
protected:
    BillingLinkagesIntegrationTest()
    {
        // Fatal assertions cannot be used in a constructor, so a failure to listen is only
        // recorded here and the test body still runs.
        EXPECT_TRUE(backend.listen());
        // The page tests count on these three sets: they expect three cards and take the one at
        // index 1 to be 09320. The sets also differ on purpose: several prefixes, no prefix at
        // all, and no description.
        billing.setGlobalRules("01100", QJsonArray{rule({"J06", "J20"}, "J06.9", "Akute Infektion")});
        billing.setGlobalRules("09320", QJsonArray{rule({}, "H90.3", "Schwerhörigkeit")});
        billing.setGlobalRules("09360", QJsonArray{rule({"J32"}, "J32.9")});
    }
    // Passing nullopt gives a signed-out client. The result points into this fixture, through
    // `this` and `&http`, so nothing built from it may outlive the test.
    BillingLinkagesApiOptions options(std::optional<QString> token = QStringLiteral("tok-a"))
    {
        BillingLinkagesApiOptions o;
        o.timeout = 2s;
        // Asked for through a function, so the address is read from the running backend at the
        // time of the call.
        o.baseUrl = [this] { return backend.httpBase().toString(); };
        o.token = [token] { return tokenOf(token); };
        o.http = &http;
        return o;
    }

    fakes::FakeBackend backend;
    fakes::FakeBillingLinkages billing{backend};
    HttpClient http;
};

TEST(BillingLinkagesTest, RulesAreReadAndWrittenWithTheirFiveKeys)
{
    BillingLinkageRule sparse;
    sparse.satisfyingPrefixes = {"J06"};
    sparse.defaultIcd = "J06.9";
    // The comparison is byte for byte, so the order of the keys and the written nulls count too. A
    // plain QJsonObject would sort its keys and put context_pattern first.
    EXPECT_EQ(json::write(sparse.toOrderedJson()).value(),
              QByteArray(R"({"satisfying_prefixes":["J06"],"default_icd":"J06.9","default_description":null,"context_pattern":null,"enabled":true})"));
    // Only the code is given, so the checks below show the defaults of a rule: no prefixes, no
    // description, and enabled.
    const auto read = BillingLinkageRule::fromJson(QJsonObject{{"default_icd", "H90.3"}});
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->satisfyingPrefixes.isEmpty());
    EXPECT_TRUE(read->enabled);
    EXPECT_FALSE(read->defaultDescription.has_value());
    test::expectRecordConforms(sparse, *read, {.className = "BillingLinkageRule", .fields = {"defaultIcd"}, .hidden = {}});
    // A linkage that names no source counts as a global one.
    const auto linkage = BillingLinkage::fromJson(QJsonObject{{"trigger_code", "01100"}});
    ASSERT_TRUE(linkage.has_value());
    EXPECT_EQ(linkage->source, "global");
}

TEST(BillingLinkagesTest, ATriggerCodeIsOneEncodedPathSegment)
{
    struct Case {
        QString code;
        std::optional<QByteArray> path;
    };
    // The slash in "03/1" becomes %2F, otherwise the code would be split into two segments. The
    // percent sign in "%41" is encoded as well, giving %2541, so that decoding once returns "%41"
    // and not "A". Dot segments have a meaning of their own in a URL and an empty code names no
    // linkage, so these have no path.
    const QList<Case> cases = {{"01100A", "/billing/linkages/01100A"}, {"03/1", "/billing/linkages/03%2F1"},
                               {"..", std::nullopt},                   {".", std::nullopt},
                               {"", std::nullopt},                     {"%41", "/billing/linkages/%2541"},
                               {"a b", "/billing/linkages/a%20b"},     {"x?y#z", "/billing/linkages/x%3Fy%23z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(BillingLinkagesApi::linkagePath(c.code), c.path);
    }
}

TEST(BillingLinkagesTest, IcdCheckConditionTextAndFilter)
{
    // A dot with nothing after it is accepted, and so is one closing letter such as G, but not X
    // and not two letters. Lower case is refused rather than converted, and "J3" is a digit short.
    for (const auto& [code, valid] : QList<std::pair<QString, bool>>{
             {"J32.9", true}, {"J32.", true}, {"J32.9G", true}, {"H90", true}, {"j32.9", false}, {"J3", false},
             {"J32.9X", false}, {"J32.9GG", false}}) {
        EXPECT_EQ(isValidIcdRuleCode(code), valid) << code.toStdString();
    }
    EXPECT_EQ(billingRuleConditionText(nullptr, {}), tr("billingLinkages.ruleConditionAlways"));
    // The joining word comes from the translations, so the test holds whatever the wording. It
    // stands only before the last prefix, the earlier ones being parted by commas: "J06, J20
    // <word> J32".
    const QString join = tr("billingLinkages.prefixJoin");
    EXPECT_EQ(billingRuleConditionText(nullptr, {"J06", "J20", "J32"}),
              AppTranslator::of().translateWith("billingLinkages.ruleCondition",
                                                {{QStringLiteral("prefixes"), "J06, J20 " + join + " J32"}}));

    BillingLinkage linkage;
    linkage.triggerCode = "01100";
    linkage.source = "user";
    BillingLinkageRule r;
    r.defaultIcd = "J06.9";
    r.defaultDescription = "Akute Infektion";
    r.satisfyingPrefixes = {"J20"};
    linkage.effectiveRules = {r};
    const std::optional<QString> name = QStringLiteral("Unvorhergesehene Inanspruchnahme I");
    // The query is trimmed and compared without regard to case, so "  AKUTE " finds the
    // description "Akute Infektion".
    EXPECT_TRUE(billingLinkageMatches(linkage, BillingLinkageFilter::all, "  AKUTE ", std::nullopt));
    // A source of "user" passes the customized filter, and the query may match a prefix as well as
    // a description.
    EXPECT_TRUE(billingLinkageMatches(linkage, BillingLinkageFilter::customized, "j20", std::nullopt));
    // The filter and the query must both match: an empty query does not bring back a linkage that
    // the filter excludes.
    EXPECT_FALSE(billingLinkageMatches(linkage, BillingLinkageFilter::disabled, "", std::nullopt));
    // A linkage does not carry its catalogue name. The same query fails without the name and
    // succeeds in the next check, where the caller passes it in.
    EXPECT_FALSE(billingLinkageMatches(linkage, BillingLinkageFilter::all, "inanspruchnahme", std::nullopt));
    EXPECT_TRUE(billingLinkageMatches(linkage, BillingLinkageFilter::all, "inanspruchnahme", name));
}

TEST_F(BillingLinkagesIntegrationTest, SavingRevertingAndListingOverTheWire)
{
    BillingLinkagesApi api(options());
    BillingLinkageRule mine;
    mine.satisfyingPrefixes = {"H65"};
    mine.defaultIcd = "H65.9";
    // The slash in the code takes the encoding through a whole request: the target carries %2F,
    // and the fake still files the rules under "03/1".
    ASSERT_TRUE(await(api.saveRules("03/1", {mine})).has_value());
    const auto put = backend.requests().last();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/billing/linkages/03%2F1");
    EXPECT_EQ(put.header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    EXPECT_EQ(put.body, QByteArray(R"({"rules":[{"satisfying_prefixes":["H65"],"default_icd":"H65.9","default_description":null,"context_pattern":null,"enabled":true}]})"));
    EXPECT_TRUE(billing.userRules("tok-a", "03/1").has_value());

    // A single rule that is switched off and has no code is how a linkage is disabled for a user.
    // The list then reports its source as "disabled".
    BillingLinkageRule off;
    off.enabled = false;
    ASSERT_TRUE(await(api.saveRules("09320", {off})).has_value());
    auto listed = await(api.fetchLinkages());
    ASSERT_TRUE(listed.has_value());
    // Collected by code so the checks do not depend on the order of the list. A code that is
    // absent gives an empty string and fails its comparison.
    QMap<QString, QString> sources;
    for (const BillingLinkage& linkage : *listed)
        sources[linkage.triggerCode] = linkage.source;
    EXPECT_EQ(sources.value("01100"), "global");
    EXPECT_EQ(sources.value("09320"), "disabled");
    EXPECT_EQ(sources.value("03/1"), "user");

    // Deleting the user's own rules uncovers the global set seeded in the constructor, so the
    // source goes back to "global".
    ASSERT_TRUE(await(api.revertLinkage("09320")).has_value());
    EXPECT_EQ(backend.requests().last().method, "DELETE");
    listed = await(api.fetchLinkages());
    for (const BillingLinkage& linkage : *listed) {
        if (linkage.triggerCode == "09320") {
            EXPECT_EQ(linkage.source, "global");
        }
    }
    // "." and ".." never reach the backend.
    const int sent = int(backend.requests().size());
    EXPECT_FALSE(await(api.revertLinkage("..")).has_value());
    EXPECT_EQ(backend.requests().size(), sent);
}

TEST_F(BillingLinkagesIntegrationTest, ErrorsSayWhyAndSignedOutSendsNothing)
{
    BillingLinkagesApi api(options());
    struct Case {
        const char* name;
        FakeResponse response;
        QString message;
    };
    // The server's "detail" is shown to the user only when it is plain text. A list of details or
    // an HTML page gives the general message with the status code instead.
    const QList<Case> cases = {
        {"text detail", FakeResponse::json(422, QByteArray(R"({"detail":"Regel ungültig"})")), "Regel ungültig"},
        {"list detail", FakeResponse::json(422, QByteArray(R"({"detail":[{"msg":"x"}]})")), "Speichern fehlgeschlagen (422)"},
        {"html", FakeResponse::text(500, "<html>Bad Gateway</html>", "text/html"), "Speichern fehlgeschlagen (500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted anew in each round, since one scripted answer serves one request.
        billing.scriptNext(c.response);
        const auto saved = await(api.saveRules("01100", {}));
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, c.message);
    }
    billing.scriptNext(FakeResponse::text(503, "nope"));
    const auto fetched = await(api.fetchLinkages());
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().message, "Verknüpfungen nicht abrufbar (503)");

    BillingLinkagesApiOptions quick = options();
    // The stalled answer never completes, so the usual 2 s limit is cut to 150 ms to keep the test
    // quick. The cause then has to say that it was a timeout.
    quick.timeout = 150ms;
    BillingLinkagesApi slow(quick);
    billing.scriptNext(FakeResponse::stalled());
    const auto stalled = await(slow.fetchLinkages());
    ASSERT_FALSE(stalled.has_value());
    ASSERT_TRUE(stalled.error().cause.has_value());
    EXPECT_EQ(stalled.error().cause->kind, AppErrorKind::timeout);

    BillingLinkagesApi signedOut(options(std::nullopt));
    // Cleared after the earlier requests, so that an empty list at the end proves that neither
    // signed-out call reached the backend.
    backend.clearRequests();
    EXPECT_EQ(await(signedOut.fetchLinkages()).error().message, "Nicht angemeldet");
    EXPECT_EQ(await(signedOut.revertLinkage("01100")).error().message, "Nicht angemeldet");
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST(BillingLinkagesTest, AListIsReadWholeOrNotAtAll)
{
    // One fault anywhere refuses the whole list, even deep inside a rule. The byte 0xFC is added
    // outside the raw literal because it must stand alone: as a single byte it is not valid UTF-8.
    const QList<std::pair<const char*, QByteArray>> bad = {
        {"linkages not a list", R"({"linkages":{}})"},
        {"code not text", R"({"linkages":[{"trigger_code":5}]})"},
        {"mistyped rule", R"({"linkages":[{"trigger_code":"1","effective_rules":[{"enabled":"ja"}]}]})"},
        {"rules not a list", R"({"linkages":[{"trigger_code":"1","global_rules":"x"}]})"},
        {"not utf-8", QByteArray(R"({"linkages":[{"trigger_code":"0)") + char(0xFC) + "\"}]}"},
        {"garbage", "<html>"},
    };
    for (const auto& [name, body] : bad) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_TRUE(BillingLinkagesApi::parseLinkages(body, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    // A null source is allowed, unlike a mistyped one. The error text staying empty is what tells
    // a good list from a refused one, as both could have no entries.
    QString error;
    EXPECT_EQ(BillingLinkagesApi::parseLinkages(R"({"linkages":[{"trigger_code":"1","source":null}]})", &error).size(), 1);
    EXPECT_TRUE(error.isEmpty());
}

// `page` is declared after `ebm`, so it is destroyed first and never holds a pointer to a
// catalogue that is gone.
class BillingLinkagesPageUiTest : public BillingLinkagesIntegrationTest {
protected:
    BillingLinkagesPage* open()
    {
        BillingLinkagesPageOptions o;
        o.api = options();
        o.ebm = &ebm;
        // Stands in for the dialog: it notes which linkage was to be edited and answers with the
        // next prepared result.
        o.edit = [this](QWidget*, BillingLinkage linkage, QString) {
            edited << linkage.triggerCode;
            return nextResult();
        };
        page = std::make_unique<BillingLinkagesPage>(o);
        page->resize(900, 800);
        page->show();
        // Waits for the catalogue as well as the list, because the headings and the search use the
        // names found there.
        EXPECT_TRUE(waitUntil([&] { return page->linkages().has_value() && ebm.isLoaded(); }));
        return page.get();
    }
    // Results are handed out in the order they were queued, one for each opened editor. With none
    // left, the editor gives no result.
    QCoro::Task<std::optional<BillingLinkageEditorResult>> nextResult()
    {
        co_return results.isEmpty() ? std::nullopt : std::optional(results.takeFirst());
    }
    // A card without a badge gives an empty string, which is what the tests expect of a global
    // linkage.
    QString badgeOf(QWidget* card)
    {
        auto* badge = card->findChild<QLabel*>(QStringLiteral("badge"));
        return badge ? badge->text() : QString();
    }

    BillingCodeCatalog ebm{QString::fromLatin1(kEbmCatalogPath)};
    std::unique_ptr<BillingLinkagesPage> page;
    QStringList edited;
    QList<BillingLinkageEditorResult> results;
};

TEST_F(BillingLinkagesPageUiTest, SearchShowsAndHidesTheCardsThatStand)
{
    open();
    ASSERT_EQ(page->cards().size(), 3);
    EXPECT_EQ(page->headingFor("01100"), "Unvorhergesehene Inanspruchnahme I (01100)");
    // The widgets are kept to prove that a search only shows or hides them. Were the cards
    // rebuilt, the pointers would differ.
    const QList<QWidget*> before = page->cards();
    // No rule of 01100 holds this word, so the hit can only come from the catalogue name in the
    // heading.
    page->searchField()->setText(QStringLiteral("inanspruchnahme"));
    EXPECT_EQ(page->cards(), before);  // nothing rebuilt
    ASSERT_EQ(page->shownCards().size(), 1);
    EXPECT_EQ(page->shownCards()[0], before[0]);
    page->searchField()->setText(QStringLiteral("kein treffer"));
    EXPECT_TRUE(page->shownCards().isEmpty());
    EXPECT_FALSE(page->noResults()->isHidden());
    page->searchField()->clear();
    EXPECT_EQ(page->shownCards().size(), 3);
    EXPECT_FALSE(page->grab().isNull());
}

// A narrow page with a long catalogue name: the card still shows its code whole, and the explanation's
// heading draws every character it holds (its icon is a picture, not a font's glyph).
TEST_F(BillingLinkagesPageUiTest, ALongNameNeverHidesTheCodeAndTheHeadingHasNoMissingGlyph)
{
    // Seeded before the page opens, since the page fetches its list then.
    billing.setGlobalRules("09335", QJsonArray{rule({"H65"}, "H65.3", "Chronische muköse Otitis media")});
    open();
    page->resize(420, 800);
    // Lets the layout settle at the new width, otherwise the labels would be measured at their old
    // size.
    QApplication::processEvents();
    ASSERT_EQ(page->cards().size(), 4);
    for (QWidget* card : page->cards()) {
        // The card's property leads back to its linkage, so the code that is looked for does not
        // come from the text under test.
        const QString code = page->linkages()->at(card->property("linkageIndex").toInt()).triggerCode;
        SCOPED_TRACE(code.toStdString());
        bool whole = false;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            // A label shows its text whole when its inner width is at least the width the font
            // needs for it. One such label with the code in it is enough for each card.
            if (label->isVisibleTo(page.get()) && label->text().contains(code)
                && label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text())) {
                whole = true;
            }
        }
        EXPECT_TRUE(whole) << "no label shows " << code.toStdString() << " whole";
    }
    const QString howItWorks = tr("billingLinkages.howItWorksTitle");
    int headings = 0;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->text().contains(howItWorks)) {
            continue;
        }
        ++headings;
        // The heading is laid out again as a single line to get at its glyphs. Lines can only be
        // created between beginLayout and endLayout.
        QTextLayout layout(label->text(), label->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            // Glyph 0 is the one a font draws for a character it lacks.
            EXPECT_FALSE(run.glyphIndexes().contains(0)) << label->text().toStdString();
        }
        // Converted to UCS-4 so that a character beyond 16 bits is tested once as a whole and not
        // as two surrogates.
        for (const char32_t c : label->text().toUcs4()) {
            EXPECT_TRUE(QChar::isSpace(c) || QFontMetrics(label->font()).inFontUcs4(c)) << "U+" << std::hex << quint32(c);
        }
    }
    // Also keeps the loop above from passing merely because no heading was found.
    EXPECT_EQ(headings, 1);
}

TEST_F(BillingLinkagesPageUiTest, DisableAndRevertChangeTheBadge)
{
    open();
    BillingLinkageEditorResult disable;
    disable.kind = BillingLinkageEditorResult::Kind::disable;
    // Queued before the editor opens, because the edit hook takes the result at that moment.
    results << disable;
    await(page->openEditor(page->linkages()->at(1)));
    // The cards are read again only once the page is idle and has a list.
    ASSERT_TRUE(waitUntil([&] { return page->linkages().has_value() && !page->isBusy(); }));
    EXPECT_EQ(badgeOf(page->cards()[1]), tr("billingLinkages.sourceDisabled"));
    const QJsonArray stored = *billing.userRules("tok-a", "09320");
    // Disabling stores one rule with no prefixes and no code, switched off, in place of the global
    // set.
    EXPECT_EQ(stored, QJsonArray{rule({}, QJsonValue(), QJsonValue(), false)});
    // The filter is not reset afterwards, so the second half reads cards() and not shownCards().
    page->setFilter(BillingLinkageFilter::disabled);
    EXPECT_EQ(page->shownCards().size(), 1);

    BillingLinkageEditorResult revert;
    revert.kind = BillingLinkageEditorResult::Kind::revert;
    results << revert;
    await(page->openEditor(page->linkages()->at(1)));
    ASSERT_TRUE(waitUntil([&] { return page->linkages().has_value() && !page->isBusy(); }));
    EXPECT_EQ(badgeOf(page->cards()[1]), QString());
    EXPECT_EQ(edited, (QStringList{"09320", "09320"}));
}

TEST_F(BillingLinkagesPageUiTest, ABrokenListShowsTheErrorWithRetry)
{
    // The first entry is sound, but the number in the second spoils the whole list, so no card may
    // appear.
    billing.scriptNext(FakeResponse::json(200, QByteArray(R"({"linkages":[{"trigger_code":"1"},{"trigger_code":2}]})")));
    BillingLinkagesPageOptions o;
    o.api = options();
    o.ebm = &ebm;
    // Built here and not with open(), which waits for a list that this answer never gives.
    page = std::make_unique<BillingLinkagesPage>(o);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->errorText().has_value(); }));
    EXPECT_FALSE(page->errorView()->isHidden());
    EXPECT_TRUE(page->cards().isEmpty());
    // The scripted answer is used up by now, so the retry gets the fake's usual three linkages.
    page->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->linkages().has_value(); }));
    EXPECT_EQ(page->cards().size(), 3);
    // Waits for the catalogue too, so the test does not end with its load still running.
    EXPECT_TRUE(waitUntil([&] { return ebm.isLoaded(); }));
}

TEST(BillingLinkageEditorUiTest, OpeningAndSavingFollowTheRules)
{
    BillingLinkage linkage;
    linkage.triggerCode = "01100";
    BillingLinkageRule globalOn;
    globalOn.defaultIcd = "J06.9";
    globalOn.satisfyingPrefixes = {"J06", "J20"};
    BillingLinkageRule globalOff = globalOn;
    globalOff.enabled = false;
    linkage.globalRules = {globalOn, globalOff};
    BillingLinkageEditorDialog dialog(linkage, "Heading");
    ASSERT_EQ(dialog.editors().size(), 1);  // no effective rules: the enabled global ones
    EXPECT_EQ(dialog.editors()[0].prefixes->text(), "J06, J20");
    EXPECT_TRUE(dialog.revertButton()->isHidden());  // "global" has nothing to revert

    // The field is not put into upper case for the user. The message quotes the text as typed, and
    // no result is set.
    dialog.editors()[0].icd->setText(QStringLiteral("j06.9"));
    dialog.save();
    EXPECT_EQ(dialog.errorText(), AppTranslator::of().translateWith("billingLinkages.editorInvalidIcd",
                                                                    {{QStringLiteral("icd"), QStringLiteral("j06.9")}}));
    EXPECT_FALSE(dialog.result().has_value());
    // The prefixes stay in the field, yet the rule now counts as empty: without a code there is
    // nothing to save.
    dialog.editors()[0].icd->clear();
    dialog.save();
    EXPECT_EQ(dialog.errorText(), tr("billingLinkages.editorNeedsRule"));

    dialog.addRule();
    // Blanks around the code are trimmed. The prefixes are split at the commas and the blank parts
    // dropped, which leaves only "a".
    dialog.editors()[1].icd->setText(QStringLiteral(" J32.9G "));
    dialog.editors()[1].prefixes->setText(QStringLiteral(", ,a ,"));
    dialog.save();
    ASSERT_TRUE(dialog.result().has_value());
    ASSERT_EQ(dialog.result()->rules.size(), 1);  // the empty first rule is left out
    EXPECT_EQ(dialog.result()->rules[0].satisfyingPrefixes, QStringList{"a"});
    EXPECT_EQ(dialog.result()->rules[0].defaultIcd, QStringLiteral("J32.9G"));
    EXPECT_FALSE(dialog.result()->rules[0].defaultDescription.has_value());

    // A disabled linkage with no rules at all still opens with one empty editor. It can be
    // reverted, since its source is not "global".
    BillingLinkage none;
    none.triggerCode = "2";
    none.source = "disabled";
    BillingLinkageEditorDialog empty(none, "2");
    ASSERT_EQ(empty.editors().size(), 1);
    EXPECT_FALSE(empty.enabledSwitch()->isChecked());
    EXPECT_FALSE(empty.revertButton()->isHidden());
    empty.removeRule(0);
    EXPECT_EQ(empty.editors().size(), 1);  // an empty rule takes the last one's place
    // With the switch off, no code is needed: the same empty rule that was refused above now saves
    // as a request to disable.
    empty.save();
    ASSERT_TRUE(empty.result().has_value());
    EXPECT_EQ(empty.result()->kind, BillingLinkageEditorResult::Kind::disable);
}

TEST(BillingLinkageEditorUiTest, TheRuleViewShowsContextConditionAndCode)
{
    BillingLinkageRule r;
    // Markup in the pattern and the ampersand in the description have to come back exactly as
    // written. The rule has no prefixes, so its line begins with the "always" text.
    r.contextPattern = "<b>OP</b>";
    r.defaultIcd = "J32.9";
    r.defaultDescription = "Sinusitis & mehr";
    BillingLinkageRuleView view(r);
    EXPECT_EQ(view.contextText(), AppTranslator::of().translateWith("billingLinkages.ruleContext",
                                                                    {{QStringLiteral("pattern"), QStringLiteral("<b>OP</b>")}}));
    EXPECT_EQ(view.lineText(), tr("billingLinkages.ruleConditionAlways") + "  →  J32.9  Sinusitis & mehr");
}

}  // namespace
}  // namespace nuvra
