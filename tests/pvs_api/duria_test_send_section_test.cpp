/*
 * Tests the section that sends a trial entry to Duria for a chosen patient. The first test covers
 * the helpers that read search hits, build the mock record and list mapped categories. The widget
 * tests then follow the whole path: search, pick a hit, tick topics, send, and compare the
 * message, the outcome and the requests the fake received. SetUp() saves credentials and a mapping
 * beforehand, since the section works from stored settings.
 */
#include "pvs_api/duria_test_send_section.h"

#include "platform/ordered_json.h"
#include "pvs_api/duria_test_fixture.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// Dereferences both results unchecked, so the text must be a valid JSON object.
json::Object object(const char* text)
{
    return *json::asObject(*json::parse(QByteArray(text)));
}

TEST(DuriaTestSendSectionTest, HitsMockRecordsAndMappedCategories)
{
    // The numeric id becomes text, names are trimmed, and the blank outer last_name does not hide
    // "Muster" in the nested patient object. The missing birth date stays empty.
    EXPECT_EQ(DuriaPatientHit::fromSearchResult(object(R"({"patient_id":7,"patient":{"first_name":" Erika ","last_name":"Muster"},"last_name":" "})")),
              (DuriaPatientHit{QStringLiteral("7"), QStringLiteral("Erika"), QStringLiteral("Muster"), QString()}));
    // A patient that is a string and not an object is ignored, leaving no name to show.
    EXPECT_EQ(DuriaPatientHit::fromSearchResult(object(R"({"patient":"x"})")).displayName(), QStringLiteral("(unnamed)"));
    // A single name is shown without a stray separator.
    EXPECT_EQ((DuriaPatientHit{{}, QStringLiteral("Eva"), {}, {}}).displayName(), QStringLiteral("Eva"));

    // "icd" and "transcript" are built-in fields and receive the text. "reason" is not, and it is
    // left out instead of being added to the custom fields; "history" was not asked for.
    const PatientFormData record =
        buildDuriaMockRecord({QStringLiteral("icd"), QStringLiteral("transcript"), QStringLiteral("reason")}, QStringLiteral("T"));
    EXPECT_EQ(record.icd, QStringLiteral("T"));
    EXPECT_EQ(record.transcript, QStringLiteral("T"));
    EXPECT_TRUE(record.customFields.isEmpty());
    EXPECT_EQ(record.history, QString());

    DuriaConnectionSettings settings;
    // "diagnosis" maps to a blank topic and therefore counts as unmapped, which leaves two of
    // three.
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("A")}, {QStringLiteral("diagnosis"), QStringLiteral(" ")},
                                 {QStringLiteral("findings"), QStringLiteral("B")}};
    const auto mapped = mappedCategories(settings);
    ASSERT_EQ(mapped.size(), 2u);
    // "findings" comes first although "history" is entered first above.
    EXPECT_EQ(mapped[0].first, QStringLiteral("findings"));
}

class DuriaTestSendSectionUiTest : public DuriaFixture {
protected:
    void SetUp() override
    {
        DuriaFixture::SetUp();
        // Sending has to sign in, and the credentials come from the secure store.
        storeCredentials();
        DuriaConnectionSettings settings;
        settings.baseUrl = duria.baseUrl().toString();
        settings.applicationId = QStringLiteral("NUVRA-TEST-APP");
        // Two built-in categories and the custom "reason", which can be ticked but yields no text.
        settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")}, {QStringLiteral("findings"), QStringLiteral("BEF")},
                                     {QStringLiteral("reason"), QStringLiteral("GRU")}};
        ASSERT_TRUE(ApiIntegrationConfiguration::save(ApiIntegrationConfiguration{ApiProvider::duria, std::nullopt, settings}));
    }

    std::unique_ptr<DuriaTestSendSection> open()
    {
        DuriaTestSendOptions options;
        // Pins the date that appears as on_date in the written entry.
        options.sender.today = [] { return QDate(2026, 1, 7); };
        options.sender.timeout = std::chrono::seconds(5);
        auto section = std::make_unique<DuriaTestSendSection>(options);
        section->resize(640, 900);
        section->show();
        return section;
    }
};

TEST_F(DuriaTestSendSectionUiTest, SearchPicksAPatientAndSendsTheTickedTopics)
{
    duria.setSearchResult(QJsonArray{QJsonObject{{"patient_id", "7"}, {"first_name", "Erika"}, {"last_name", "Muster"}, {"birth_date", "1985-03-12"}}});
    auto section = open();
    // Mapped categories start out ticked.
    EXPECT_EQ(section->ticked().size(), 3);
    EXPECT_EQ(section->toggleAllButton()->text(), QStringLiteral("Clear all"));
    section->toggleCategory(QStringLiteral("findings"), false);
    // One unticked category is enough for the button to offer selecting again.
    EXPECT_EQ(section->toggleAllButton()->text(), QStringLiteral("Select all"));

    section->lastNameField()->setText(QStringLiteral(" Muster "));
    await(section->search());
    ASSERT_EQ(section->results().size(), 1u);
    // The name is trimmed, and the empty first name is left out of the query altogether.
    EXPECT_EQ(duria.requests(QStringLiteral("structured-search-patients")).last().query, QByteArray("last_name=Muster"));
    section->pickHit(0);
    EXPECT_EQ(section->patientIdField()->text(), QStringLiteral("7"));
    EXPECT_FALSE(section->grab().isNull());

    await(section->testSend());
    ASSERT_TRUE(section->lastOutcome());
    // "reason" is a custom category: the mock record carries no text for it.
    EXPECT_EQ(section->lastOutcome()->attempted, 1);
    // Of three mapped topics, BEF was unticked and GRU has no text, so ANA alone is written.
    EXPECT_EQ(section->lastOutcome()->written, QStringList{QStringLiteral("ANA")});
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Sent 1/1 topic(s) to patient 7."));
    EXPECT_EQ(section->lastMessageColour(), SnackBarColour::neutral);
    const auto writes = duria.requests(QStringLiteral("write-casefile"));
    ASSERT_EQ(writes.size(), 1);
    // The body is compared byte for byte, so the key order matters. The dash appears as three
    // escapes because its UTF-8 bytes e2 80 94 are each sent as one Latin-1 character.
    EXPECT_EQ(writes[0].body, QByteArray(R"({"patient_id":"7","topic":"ANA","text":"Nuvra Testeintrag \u00e2\u0080\u0094 bitte ignorieren.","on_date":"2026-01-07"})"));
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(DuriaTestSendSectionUiTest, PartialSendIsOrangeAndNamesTheFailure)
{
    // BEF is answered with a JSON false, which must count as a failed write, while ANA keeps the
    // fake's normal answer.
    duria.setWriteBehaviour(QStringLiteral("BEF"), fakes::FakeDuria::WriteBehaviour{fakes::FakeDuria::WriteAnswer::jsonFalse, 500, {}});
    auto section = open();
    // The spaces around the id are removed, as the message below shows.
    section->patientIdField()->setText(QStringLiteral("  7 "));
    await(section->testSend());
    ASSERT_TRUE(section->lastOutcome());
    EXPECT_EQ(section->lastOutcome()->attempted, 2);
    EXPECT_TRUE(section->lastOutcome()->isPartial());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Sent 1/2 topic(s) to patient 7."));
    // Orange sets a partial send apart from the neutral colour of a complete one.
    EXPECT_EQ(section->lastMessageColour(), SnackBarColour::orange);
    EXPECT_TRUE(section->outcomeHeadline()->text().contains(QStringLiteral("1/2 topic(s) written")));
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(DuriaTestSendSectionUiTest, RefusalsSendNothing)
{
    auto section = open();
    // Both name fields are still empty, so the search is refused locally.
    await(section->search());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Enter a last and/or first name to search."));
    // From here each step repairs the previous refusal to reach the next check: patient id, then
    // text, then topics. Spaces count as empty in the first two.
    section->patientIdField()->setText(QStringLiteral("   "));
    await(section->testSend());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Enter (or search + select) a patient_id first."));
    section->patientIdField()->setText(QStringLiteral("7"));
    section->testTextField()->setPlainText(QStringLiteral("  "));
    await(section->testSend());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Enter some test text to send."));
    section->testTextField()->setPlainText(QStringLiteral("x"));
    section->toggleAll();  // clear all
    await(section->testSend());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Check off at least one topic to send."));
    // None of the refusals so far contacted the server, not even to sign in.
    EXPECT_TRUE(duria.allRequests().isEmpty());

    // Only custom categories ticked: nothing to send.
    section->toggleCategory(QStringLiteral("reason"), true);
    // A tick is present, so the topic check passes; the refusal now comes from the sender, which
    // finds no text for "reason". Unlike the earlier ones it also sets the outcome headline.
    await(section->testSend());
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Nothing to send (no mapped, non-empty category)."));
    EXPECT_EQ(section->lastMessageColour(), SnackBarColour::orange);
    EXPECT_TRUE(section->outcomeHeadline()->text().contains(QStringLiteral("Nothing to send")));
}

}  // namespace
