/*
 * Checks how quick templates are read from JSON rows, arranged into featured and remaining ones,
 * and stored for a signed-in user. The plain tests call the parser and the arranging function
 * directly with rows built in memory. The fixture tests sign a user in against a fake backend,
 * await the store's calls, and then compare the recorded HTTP requests or the templates loaded
 * back. Reading is strict about the template's own data but lenient about its document map: a
 * wrong type in the data rejects the row, while an unreadable map leaves a usable template without
 * one. The load order, newest first, matters beyond the store, because the arrangement fills free
 * places in the order it is given.
 */
#include "content/quick_template.h"

#include "accounts/hosted_fixture.h"
#include "platform/log.h"
#include "support/record_conformance.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;

// Baseline for the map tests. Each broken variant changes one entry of a copy, so a rejection can
// be put down to that entry. UpdateDropsTheDocumentMapAndRemoveDeletes also relies on it being
// readable.
QJsonObject validMap()
{
    return QJsonObject{{"doc_map_version", 2},
                       {"source_template_fingerprint", "fp-1"},
                       {"sections", QJsonObject{{"history", "Anamnese"}}},
                       {"gaps", QJsonArray{QJsonObject{{"category", "history"},
                                                       {"gap_ordinal", 1},
                                                       {"word_ordinal", 14},
                                                       {"original_text", "..."},
                                                       {"kind", "paragraph"}}}}};
}

// Builds a template in memory without a creation date; in the arrangement cases the position in
// the list stands for age, newest first. The id is repeated in the history text, so two templates
// with the same name still differ in content.
QuickTemplate named(const QString& id, const QString& name, bool withMap = false)
{
    QuickTemplate t;
    t.id = id;
    t.name = name;
    t.data.history = QStringLiteral("Text ") + id;
    if (withMap)
        t.docMap = validMap();
    return t;
}

// Comparing id lists checks order, omissions and duplicates in one step, even where two templates
// share a name.
QStringList idsOf(const QList<QuickTemplate>& list)
{
    QStringList ids;
    for (const auto& t : list)
        ids << t.id;
    return ids;
}

TEST(QuickTemplateTest, RowsReadAsTheDoctorStoredThem)
{
    // One row mixes the shapes a stored section can have: plain text, null, a missing key
    // (diagnosis), a list written as JSON text, an empty list as text, and free text in a code
    // section.
    QJsonObject data{{"history", "Schnupfen"},
                     {"findings", QJsonValue()},
                     {"op_indikation", "NNH"},
                     {"vorderabschnitt", "reizfrei"},
                     {"icd", "[ {\"code\": \"J32.9\", \"description\": \"Sinusitis\"} ]"},
                     {"ebmleistung", "[]"},
                     {"privatleistung", "frei getippt"},
                     {"custom_fields", QJsonValue()},
                     {"transcript", "alt"}};
    const auto parsed = QuickTemplate::fromJson(
        QJsonObject{{"id", "tpl-1"}, {"name", "NNH-OP"}, {"data", data}, {"doc_map", QJsonValue()}});
    // Has to be an ASSERT: the lines below dereference the result, which holds no template when
    // parsing failed.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().toStdString();
    EXPECT_EQ(parsed->data.history, "Schnupfen");
    EXPECT_EQ(parsed->data.findings, "");
    EXPECT_EQ(parsed->data.diagnosis, "");  // missing
    EXPECT_EQ(parsed->data.opIndikation, "NNH");
    EXPECT_EQ(parsed->data.vorderabschnitt, "reizfrei");
    // Code sections are normalised on reading. The blanks inside the stored icd text disappear
    // because it is written out again compactly, "[]" becomes an empty string, and text that is
    // not JSON, such as "frei getippt", is kept word for word.
    EXPECT_EQ(parsed->data.icd, "[{\"code\":\"J32.9\",\"description\":\"Sinusitis\"}]");
    EXPECT_EQ(parsed->data.ebmleistung, "");
    EXPECT_EQ(parsed->data.privatleistung, "frei getippt");
    EXPECT_TRUE(parsed->data.customFields.isEmpty());
    EXPECT_EQ(parsed->data.transcript, "alt");
    EXPECT_FALSE(parsed->hasDocMap());

    test::expectRecordConforms(*parsed, named("tpl-2", "Andere"),
                               {.className = "QuickTemplate", .fields = {"id", "name"}, .hidden = {"Schnupfen"}});
}

TEST(QuickTemplateTest, AMapIsReadWholeOrNotAtAll)
{
    QJsonObject noGaps = validMap();
    noGaps.remove("gaps");
    QJsonObject textVersion = validMap();
    textVersion["doc_map_version"] = "2";
    QJsonObject gapWithoutKind = validMap();
    // toArray and toObject return copies, so removing the kind here changes nothing in the map
    // until the gap is wrapped in a new array and written back.
    QJsonObject gap = gapWithoutKind["gaps"].toArray()[0].toObject();
    gap.remove("kind");
    gapWithoutKind["gaps"] = QJsonArray{gap};
    QJsonObject badSection = validMap();
    badSection["sections"] = QJsonObject{{"history", 3}};
    QJsonObject badSignature = validMap();
    badSignature["autorecognition"] = 7;  // counts as absent, the map stays
    struct Case {
        const char* name;
        QJsonValue map;
        bool readable;
    };
    // One faulty gap or section discards the complete map, not just that entry: a missing kind in
    // the single gap gives hasDocMap() false. The signature is the exception, since a number there
    // loses the signature but keeps the map.
    const QList<Case> cases = {{"valid", validMap(), true},        {"without gaps", noGaps, false},
                               {"version as text", textVersion, false}, {"gap without kind", gapWithoutKind, false},
                               {"section not text", badSection, false}, {"unreadable signature", badSignature, true},
                               {"not an object", QJsonArray{}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = QuickTemplate::fromJson(
            QJsonObject{{"id", "t"}, {"name", "n"}, {"data", QJsonObject{}}, {"doc_map", c.map}});
        ASSERT_TRUE(parsed.has_value());  // the row loads either way
        EXPECT_EQ(parsed->hasDocMap(), c.readable);
    }
}

TEST(QuickTemplateTest, AValueOfTheWrongKindFailsTheRow)
{
    // Smallest row that is accepted. It has no doc_map key at all, so a missing map is as
    // acceptable as a null one.
    const QJsonObject good{{"id", "t"}, {"name", "n"}, {"data", QJsonObject{}}};
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value;
    };
    // The same mistake weighs differently by place: a history of 3 inside the data fails the row
    // here, while a history of 3 inside the map's sections merely costs the template its map. An
    // icd list must arrive as text, so even an empty real array is refused.
    const QList<Case> cases = {
        {"integer id", "id", 5},
        {"missing name", "name", QJsonValue::Undefined},
        {"data as text", "data", "{}"},
        {"section not text", "data", QJsonObject{{"history", 3}}},
        {"code section as list", "data", QJsonObject{{"icd", QJsonArray{}}}},
        {"custom fields as list", "data", QJsonObject{{"custom_fields", QJsonArray{}}}},
    };
    // Control check: if the unchanged row failed too, every rejection below would pass for the
    // wrong reason.
    EXPECT_TRUE(QuickTemplate::fromJson(good).has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject row = good;
        // Undefined marks a key that is absent. Null would be a different input, so the key is
        // taken out instead of being given a value.
        if (c.value.isUndefined())
            row.remove(c.key);
        else
            row[c.key] = c.value;
        EXPECT_FALSE(QuickTemplate::fromJson(row).has_value());
    }
}

TEST(QuickTemplateTest, ArrangementPinsThenFillsWithTheNewestWithoutMap)
{
    struct Case {
        const char* name;
        QList<QuickTemplate> templates;
        QStringList featured;
        QStringList rest;
    };
    // Pinned names come first in a fixed order, whatever their position in the input. In the
    // second case the input a, b, c, d becomes d (NNH-OP), c (Allgemein), a (Tympanoplastik), and
    // b takes the free fourth place. In the last case w is the newest but has a map and no pinned
    // name, so it goes to the rest even though places are still free, while p is featured despite
    // its map.
    const QList<Case> cases = {
        {"empty", {}, {}, {}},
        {"pinned in pinned order, case and blanks ignored",
         {named("a", "Tympanoplastik"), named("b", "Neu"), named("c", " allgemein "), named("d", "NNH-OP")},
         {"d", "c", "a", "b"},
         {}},
        {"two Allgemein: the newer is pinned, the older may still fill",
         {named("new", "Allgemein"), named("old", "Allgemein")},
         {"new", "old"},
         {}},
        {"six plain: the four newest",
         {named("1", "a"), named("2", "b"), named("3", "c"), named("4", "d"), named("5", "e"), named("6", "f")},
         {"1", "2", "3", "4"},
         {"5", "6"}},
        {"word templates only by pinned name",
         {named("w", "Brief", true), named("p", "Panendoskopie", true), named("x", "x")},
         {"p", "x"},
         {"w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto arranged = arrangeQuickTemplates(c.templates);
        // Checking both lists shows that a template is neither lost between them nor listed twice.
        EXPECT_EQ(idsOf(arranged.featured), c.featured);
        EXPECT_EQ(idsOf(arranged.rest), c.rest);
    }
}

// Adds a signed-in user to the hosted fixture, since the store's calls fail without a session.
class QuickTemplateStoreIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        // The base class has to run first, because the fake backend used on the next lines belongs
        // to it. The user is then created before the session, which needs the id.
        HostedFixture::SetUp();
        userId = fake.addUser(QStringLiteral("hno@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userId);
    }
    // The id is a JSON value and not a string, so that a test can store a numeric one. No doc_map
    // is set; a test that needs a map adds it to the stored row.
    QJsonObject row(const QJsonValue& id, const QString& name, const QString& createdAt, const QJsonValue& data)
    {
        return QJsonObject{{"id", id}, {"user_id", userId}, {"name", name}, {"created_at", createdAt}, {"data", data}};
    }
    QString userId;
};

TEST_F(QuickTemplateStoreIntegrationTest, CreateStoresNoTranscriptAndReadsBackNewestFirst)
{
    QuickTemplateStore store;
    PatientFormData form;
    // Filled on purpose, quotes included, so that the missing transcript in the request body below
    // is the store's doing and not the result of an empty form.
    form.transcript = QStringLiteral("Patient klagt über \"Druck\"");
    form.history = QStringLiteral("Druck über den Nebenhöhlen");
    form.icd = QStringLiteral("[{\"code\":\"J32.9\",\"description\":\"Chronische Sinusitis\"}]");
    form.augenhintergrund = QStringLiteral("unauffällig");
    ASSERT_TRUE(await(store.create(QStringLiteral("NNH-OP"), form)).has_value());
    // The request body carries no creation time, so the backend's clock decides the order. Moving
    // it forward makes Allgemein clearly the newer of the two.
    fake.advance(5);
    ASSERT_TRUE(await(store.create(QStringLiteral("Allgemein"), PatientFormData{})).has_value());

    const auto inserts = fake.requests("POST", QStringLiteral("/rest/v1/user_schnellvorlagen"));
    ASSERT_EQ(inserts.size(), 2);
    EXPECT_EQ(inserts[0].query, QByteArray());
    EXPECT_EQ(inserts[0].header("Prefer"), QByteArray("return=minimal"));
    // Bytes can be compared because QJsonObject writes its keys in sorted order. Empty sections
    // are sent as empty strings and not left out, and the icd codes are JSON text inside a JSON
    // string, hence the doubled escaping.
    const QByteArray expected =
        "{\"data\":{\"allergies\":\"\",\"augenhintergrund\":\"unauffällig\",\"custom_fields\":{},\"diagnosis\":\"\","
        "\"ebmleistung\":\"\",\"findings\":\"\",\"history\":\"Druck über den Nebenhöhlen\","
        "\"icd\":\"[{\\\"code\\\":\\\"J32.9\\\",\\\"description\\\":\\\"Chronische Sinusitis\\\"}]\","
        "\"op_indikation\":\"\",\"privatleistung\":\"\",\"procedures\":\"\",\"recommendation\":\"\",\"rezept\":\"\","
        "\"roentgen\":\"\",\"therapy\":\"\",\"ultrasound\":\"\",\"vorderabschnitt\":\"\"},"
        "\"name\":\"NNH-OP\",\"user_id\":\""
        + userId.toUtf8() + "\"}";
    EXPECT_EQ(inserts[0].body, expected);

    const auto loaded = await(loadUserQuickTemplates());
    EXPECT_EQ(fake.requests("GET", QStringLiteral("/rest/v1/user_schnellvorlagen")).last().query,
              QByteArray("select=*&order=created_at.desc.nullslast"));
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].name, "Allgemein");
    EXPECT_EQ(loaded[1].name, "NNH-OP");
    EXPECT_FALSE(loaded[1].id.isEmpty());
    EXPECT_EQ(loaded[1].data.transcript, "");
    EXPECT_EQ(loaded[1].data.history, form.history);
    EXPECT_EQ(loaded[1].data.icd, form.icd);
    EXPECT_EQ(loaded[1].data.augenhintergrund, "unauffällig");  // the eye sections are kept
}

TEST_F(QuickTemplateStoreIntegrationTest, UpdateDropsTheDocumentMapAndRemoveDeletes)
{
    fake.setRows(QStringLiteral("user_schnellvorlagen"),
                 QJsonArray{row("w1", "Brief", "2026-01-01T10:00:00Z", QJsonObject{{"history", "alt"}})});
    // Since row() gives no map, it is added by reading the stored row, changing the copy and
    // setting the table again.
    QJsonArray rows = fake.rows(QStringLiteral("user_schnellvorlagen"));
    QJsonObject word = rows[0].toObject();
    word["doc_map"] = validMap();
    fake.setRows(QStringLiteral("user_schnellvorlagen"), QJsonArray{word});
    // Shows that the map is readable before the update; otherwise its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(await(loadUserQuickTemplates()).first().hasDocMap());

    QuickTemplateStore store;
    PatientFormData form;
    form.history = QStringLiteral("neu");
    ASSERT_TRUE(await(store.update(QStringLiteral("w1"), QStringLiteral("Brief 2"), form)).has_value());
    const auto patch = fake.requests("PATCH", QStringLiteral("/rest/v1/user_schnellvorlagen")).last();
    // select=id asks for the changed row's id in the answer, which lets an update that matched no
    // row be told apart from one that did.
    EXPECT_EQ(patch.query, QByteArray("select=id&id=eq.w1"));
    const QJsonObject body = patch.json().object();
    EXPECT_EQ(body.keys(), (QStringList{"data", "doc_map", "name"}));
    // The null must be sent explicitly. A PATCH leaves columns it does not mention as they are, so
    // omitting the key would keep a map made for the old text.
    EXPECT_TRUE(body["doc_map"].isNull());
    EXPECT_FALSE(body["data"].toObject().contains("transcript"));
    const auto after = await(loadUserQuickTemplates());
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].name, "Brief 2");
    EXPECT_FALSE(after[0].hasDocMap());

    ASSERT_TRUE(await(store.remove(QStringLiteral("w1"))).has_value());
    EXPECT_EQ(fake.requests("DELETE", QStringLiteral("/rest/v1/user_schnellvorlagen")).last().query,
              QByteArray("id=eq.w1"));
    EXPECT_TRUE(await(loadUserQuickTemplates()).isEmpty());
    // A template deleted elsewhere is not reported as saved.
    const auto gone = await(store.update(QStringLiteral("w1"), QStringLiteral("x"), form));
    ASSERT_FALSE(gone.has_value());
    // PostgREST's code for a request that expected a single row and did not get one; w1 was
    // removed above, so the update matches nothing.
    EXPECT_EQ(gone.error().code, "PGRST116");
}

TEST_F(QuickTemplateStoreIntegrationTest, ABadRowIsSkippedAndLoggedWithoutHidingOlderOnes)
{
    // The two bad rows lie between two good ones by date, so finding "old" in the result shows
    // that loading carries on after a failure. One fails through a section holding a number, the
    // other through a numeric id.
    fake.setRows(QStringLiteral("user_schnellvorlagen"),
                 QJsonArray{row("new", "Neu", "2026-03-01T00:00:00Z", QJsonObject{}),
                            row("broken", "Kaputt", "2026-02-01T00:00:00Z", QJsonObject{{"history", 12}}),
                            row(17, "Zahl", "2026-01-15T00:00:00Z", QJsonObject{}),
                            row("old", "Alt", "2026-01-01T00:00:00Z", QJsonObject{})});
    // Must exist before the load, as the messages are written while it runs.
    LogCapture logs;
    const auto loaded = await(loadUserQuickTemplates());
    EXPECT_EQ(idsOf(loaded), (QStringList{"new", "old"}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] Skipped unreadable quick template broken")));
    // The id is logged even when its type is the reason for skipping the row. The template's name
    // stays out of the log, as the next check shows for "Kaputt".
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] Skipped unreadable quick template 17")));
    EXPECT_FALSE(logs.contains(QStringLiteral("Kaputt")));
}

TEST_F(QuickTemplateStoreIntegrationTest, FailuresGiveAnEmptyListAndSignedOutSendsNothing)
{
    // A server error and an empty table look the same to the caller: both give an empty list.
    fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_schnellvorlagen"), .status = 500,
                   .body = "{\"message\":\"boom\"}"});
    EXPECT_TRUE(await(loadUserQuickTemplates()).isEmpty());

    await(client->auth().signOut());
    // Cleared after signing out and not before, so that requests made by the sign-out itself are
    // not counted at the end.
    fake.clearRequests();
    QuickTemplateStore store;
    EXPECT_TRUE(await(loadUserQuickTemplates()).isEmpty());
    const auto created = await(store.create(QStringLiteral("x"), PatientFormData{}));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind, AppErrorKind::authentication);
    EXPECT_FALSE(await(store.update(QStringLiteral("a"), QStringLiteral("x"), PatientFormData{})).has_value());
    EXPECT_FALSE(await(store.remove(QStringLiteral("a"))).has_value());
    EXPECT_EQ(fake.count("", QStringLiteral("/rest/v1")), 0);
}

}  // namespace
}  // namespace nuvra

#include "fakes/demo_content.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_billing_linkages.h"

namespace nuvra {
namespace {

TEST_F(QuickTemplateStoreIntegrationTest, TheDemoPracticeStartsWithReadableContent)
{
    fakes::FakeBackend backend;
    // Built on top of the backend, so it is declared after it and destroyed before it.
    fakes::FakeBillingLinkages billing(backend);
    fakes::seedDemoContent(fake, billing, userId);
    fakes::seedDemoContent(fake, billing, userId);  // a second start adds nothing
    const auto loaded = await(loadUserQuickTemplates());
    ASSERT_EQ(loaded.size(), 6);
    const auto arranged = arrangeQuickTemplates(loaded);
    QStringList featured;
    for (const auto& t : arranged.featured)
        featured << t.name;
    // The demo names use mixed spellings on purpose: "nnh-op" and "PANENDOSKOPIE" still match
    // their pinned names and keep their own spelling. All four places are taken by pinned names,
    // so the other two of the six templates are left to the rest.
    EXPECT_EQ(featured, (QStringList{"nnh-op", "PANENDOSKOPIE", "Allgemein", "tympanoplastik"}));
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [](const QuickTemplate& t) { return t.hasDocMap(); }));
    EXPECT_EQ(fake.rows(QStringLiteral("user_snippets")).size(), 6);
}

}  // namespace
}  // namespace nuvra
