/*
 * Checks how sections of a patient record become casefile entries in Duria, from the pure helpers
 * up to full sends over HTTP to a fake server. In a send, categoryTopicMap gives a section key its
 * topic, the record gives the text, and a pair that has both becomes one write-casefile request.
 * Tests set the fake's answers per topic before sending, then compare the outcome with the
 * requests the fake recorded. Entries succeed or fail on their own, so the outcome holds written
 * topics and failed sections side by side.
 */
#include "pvs_api/duria_casefile_sender.h"

#include "pvs_api/duria_test_fixture.h"

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// An entry counts as written only if the body is the JSON value true, bare or under "output". The
// string "true", the number 1, an empty body and an HTML page are all refused, so a proxy's page
// cannot pass for a successful write.
TEST(DuriaCasefileSenderTest, AcceptsOnlyTheJsonValueTrue)
{
    struct Case {
        const char* body;
        bool accepted;
    };
    const Case cases[] = {{"true", true},          {R"({"output":true})", true}, {R"({"output":"true"})", false},
                          {"false", false},        {R"({"output":false})", false}, {R"({"ok":true})", false},
                          {"1", false},            {"", false},                 {"<html>ok</html>", false},
                          {R"("true")", false}};
    for (const Case& c : cases)
        EXPECT_EQ(DuriaCasefileSender::isAccepted(QByteArray(c.body)), c.accepted) << c.body;
}

TEST(DuriaCasefileSenderTest, BirthDatesAndSummaryLine)
{
    EXPECT_EQ(normalizeBirthDate(QStringLiteral(" 1985-03-12 ")), QStringLiteral("12.03.1985"));
    EXPECT_EQ(normalizeBirthDate(QStringLiteral("12031985")), QStringLiteral("12.03.1985"));
    EXPECT_EQ(normalizeBirthDate(QStringLiteral("12.03.1985")), QStringLiteral("12.03.1985"));
    // Only the padded ISO form and the eight-digit form are rewritten. Anything else, here a month
    // with one digit, is passed on as it came and not guessed at.
    EXPECT_EQ(normalizeBirthDate(QStringLiteral("1985-3-12")), QStringLiteral("1985-3-12"));
    EXPECT_EQ(normalizeBirthDate(QString()), QString());
    EXPECT_EQ(formatPatientSummaryLine(QStringLiteral("Erika"), QStringLiteral("Muster"), QStringLiteral("1985-03-12"),
                                       QStringLiteral("7")),
              QStringLiteral("Muster | Erika | 12.03.1985 | 7"));
    // A missing birth date empties the whole line instead of leaving a gap between the separators.
    EXPECT_EQ(formatPatientSummaryLine(QStringLiteral("Erika"), QStringLiteral("Muster"), QString(), QStringLiteral("7")),
              QString());
}

TEST(DuriaCasefileSenderTest, SectionTextsByKey)
{
    PatientFormData record;
    record.transcript = QStringLiteral("T");
    record.opIndikation = QStringLiteral("OP");
    record.errorMessage = QStringLiteral("E");
    record.customFields.insert(QStringLiteral("reason"), QStringLiteral("R"));
    EXPECT_EQ(sectionTextByKey(record, QStringLiteral("transcript")), QStringLiteral("T"));
    EXPECT_EQ(sectionTextByKey(record, QStringLiteral("opIndikation")), QStringLiteral("OP"));
    // errorMessage is a field of the record but not a section, and custom fields are not searched
    // either. Both give an empty text, so a mapping to such a key sends nothing.
    EXPECT_EQ(sectionTextByKey(record, QStringLiteral("errorMessage")), QString());
    EXPECT_EQ(sectionTextByKey(record, QStringLiteral("reason")), QString());
}

// status comes before delay, so a caller that only wants a delay still has to pass a status, as
// the ANA entry below does with 0.
fakes::FakeDuria::WriteBehaviour writeAnswer(fakes::FakeDuria::WriteAnswer answer, int status = 500,
                                             std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    fakes::FakeDuria::WriteBehaviour behaviour;
    behaviour.answer = answer;
    behaviour.status = status;
    behaviour.delay = delay;
    return behaviour;
}

class DuriaCasefileSenderIntegrationTest : public DuriaFixture {
protected:
    void SetUp() override
    {
        // An override replaces the base version, so the fixture's own set-up must be called here,
        // before its fake server is used.
        DuriaFixture::SetUp();
        storeCredentials();
        settings.baseUrl = duria.baseUrl().toString();
        settings.applicationId = QStringLiteral("NUVRA-TEST-APP");
        // The outer spaces show that texts are trimmed before sending, and the "ö" in the findings
        // makes the two text encodings differ on the wire.
        record.history = QStringLiteral("  Seit 3 Tagen Ohrenschmerzen  ");
        record.findings = QStringLiteral("Trommelfell gerötet");
        record.diagnosis = QStringLiteral("Otitis media");
        record.transcript = QStringLiteral("Arzt: Guten Tag.");
    }

    // Sends the record for patient 4711 with the date fixed to 2026-01-07, so that bodies can be
    // compared byte for byte. Without a value in only, all mapped sections are sent; with one,
    // just the section keys it lists. If the call as a whole fails, the test is marked failed and
    // gets a default outcome, so no error is dereferenced.
    DuriaCasefileOutcome send(std::optional<QStringList> only = std::nullopt)
    {
        DuriaCasefileSenderOptions options;
        options.today = [] { return QDate(2026, 1, 7); };
        DuriaCasefileSender sender(options);
        auto outcome = await(sender.sendTopics(record, QStringLiteral("4711"), settings, only));
        EXPECT_TRUE(outcome);
        return outcome ? *outcome : DuriaCasefileOutcome{};
    }

    QList<QJsonObject> writtenBodies() const
    {
        QList<QJsonObject> out;
        for (const auto& request : duria.requests(QStringLiteral("write-casefile")))
            out.append(request.jsonBody().object());
        return out;
    }

    DuriaConnectionSettings settings;
    PatientFormData record;
};

TEST_F(DuriaCasefileSenderIntegrationTest, NothingMappedSendsNothing)
{
    // A blank topic counts as unmapped, and therapy has a topic but no text in the record. Nothing
    // is left to send, so there is not even a sign-in request, and a send of zero entries is not a
    // full success.
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("  ")}, {QStringLiteral("therapy"), QStringLiteral("THE")}};
    const DuriaCasefileOutcome outcome = send();
    EXPECT_EQ(outcome.attempted, 0);
    EXPECT_FALSE(outcome.isFullSuccess());
    EXPECT_TRUE(duria.allRequests().isEmpty());
}

TEST_F(DuriaCasefileSenderIntegrationTest, WritesOneEntryPerMappedSectionByteExact)
{
    settings.textEncoding = QStringLiteral("utf8_as_latin1");
    settings.practicionerId = QStringLiteral(" 11 ");
    // Five mappings give four entries, as therapy has no text. " BEF " is trimmed, and findings
    // and diagnosis share that topic without being merged, so BEF is written twice.
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")},
                                 {QStringLiteral("findings"), QStringLiteral(" BEF ")},
                                 {QStringLiteral("diagnosis"), QStringLiteral("BEF")},
                                 {QStringLiteral("transcript"), QStringLiteral("TRA")},
                                 {QStringLiteral("therapy"), QStringLiteral("THE")}};
    const DuriaCasefileOutcome outcome = send();
    EXPECT_EQ(outcome.attempted, 4);
    EXPECT_TRUE(outcome.isFullSuccess());
    EXPECT_EQ(outcome.written.size(), 4);
    EXPECT_EQ(outcome.written.count(QStringLiteral("BEF")), 2);

    const auto requests = duria.requests(QStringLiteral("write-casefile"));
    ASSERT_EQ(requests.size(), 4);
    QList<QByteArray> bodies;
    for (const auto& request : requests) {
        bodies.append(request.body);
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_TRUE(request.header("Authorization").startsWith("Bearer "));
    }
    EXPECT_TRUE(bodies.contains(QByteArray(
        R"({"patient_id":"4711","topic":"BEF","text":"Trommelfell ger\u00c3\u00b6tet","on_date":"2026-01-07","practicioner_id":"11"})")));
    EXPECT_TRUE(bodies.contains(QByteArray(
        R"({"patient_id":"4711","topic":"ANA","text":"Seit 3 Tagen Ohrenschmerzen","on_date":"2026-01-07","practicioner_id":"11"})")));
    EXPECT_TRUE(bodies.contains(QByteArray(
        R"({"patient_id":"4711","topic":"TRA","text":"Arzt: Guten Tag.","on_date":"2026-01-07","practicioner_id":"11"})")));
    // A new client with stored credentials signs in once for all four.
    EXPECT_EQ(duria.loginCount(), 1);
}

TEST_F(DuriaCasefileSenderIntegrationTest, Latin1BodiesWithoutPractitioner)
{
    settings.textEncoding = QStringLiteral("latin1");
    settings.categoryTopicMap = {{QStringLiteral("findings"), QStringLiteral("BEF")}};
    ASSERT_TRUE(send().isFullSuccess());
    const auto requests = duria.requests(QStringLiteral("write-casefile"));
    ASSERT_EQ(requests.size(), 1);
    // Here "ö" is the single byte F6, and the charset has to be named in the Content-Type. With no
    // practitioner set, the practicioner_id key is left out instead of being sent empty. The hex
    // escape ends before "t", which is not a hex digit.
    EXPECT_EQ(requests[0].body, QByteArray("{\"patient_id\":\"4711\",\"topic\":\"BEF\",\"text\":\"Trommelfell ger\xF6tet\","
                                           "\"on_date\":\"2026-01-07\"}"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json; charset=ISO-8859-1"));
}

TEST_F(DuriaCasefileSenderIntegrationTest, CompletionOrderAndFailuresPerEntry)
{
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")},
                                 {QStringLiteral("findings"), QStringLiteral("BEF")},
                                 {QStringLiteral("diagnosis"), QStringLiteral("DIA")},
                                 {QStringLiteral("transcript"), QStringLiteral("TRA")}};
    using W = fakes::FakeDuria::WriteAnswer;
    // ANA is held back for 150 ms while the others answer at once, so written must list it last
    // although history is mapped to it first. The list follows completion, not the map.
    duria.setWriteBehaviour(QStringLiteral("ANA"), writeAnswer(W::outputTrue, 0, std::chrono::milliseconds(150)));
    // This answer carries the text "true" instead of the value, so the request gets through but
    // the entry is refused; DIA fails by its HTTP status instead.
    duria.setWriteBehaviour(QStringLiteral("BEF"), writeAnswer(W::outputTextTrue));
    duria.setWriteBehaviour(QStringLiteral("DIA"), writeAnswer(W::status, 503));
    const DuriaCasefileOutcome outcome = send();
    EXPECT_EQ(outcome.attempted, 4);
    EXPECT_TRUE(outcome.isPartial());
    EXPECT_FALSE(outcome.isFullSuccess());
    ASSERT_EQ(outcome.written.size(), 2);
    EXPECT_EQ(outcome.written.last(), QStringLiteral("ANA"));  // the slow one completes last
    ASSERT_EQ(outcome.failures.size(), 2u);
    QStringList failedTopics;
    for (const auto& [error, topic] : outcome.failures)
        failedTopics.append(topic);
    // Failures are also collected in completion order, so the names are sorted before comparing.
    // failures holds topics, while failedSections() holds section keys.
    failedTopics.sort();
    EXPECT_EQ(failedTopics, (QStringList{QStringLiteral("BEF"), QStringLiteral("DIA")}));
    QStringList failedSections = outcome.failedSections();
    failedSections.sort();
    EXPECT_EQ(failedSections, (QStringList{QStringLiteral("diagnosis"), QStringLiteral("findings")}));
    for (const auto& entry : outcome.entries) {
        if (entry.topic == QLatin1String("BEF")) {
            EXPECT_EQ(entry.error->message, QStringLiteral("Duria write-casefile rejected the entry (output != true)."));
        }
        if (entry.topic == QLatin1String("DIA")) {
            EXPECT_TRUE(entry.error->message.startsWith(QStringLiteral("Duria write-casefile failed (503): Service Unavailable")));
        }
    }
    // Only the failures go again.
    duria.server().clearRequests();
    // The recorded requests were cleared just before, so the count at the end covers only the
    // second send.
    duria.setWriteBehaviour(QStringLiteral("BEF"), writeAnswer(W::jsonTrue));
    duria.setWriteBehaviour(QStringLiteral("DIA"), writeAnswer(W::jsonTrue));
    // The argument takes section keys, here diagnosis and findings, which is what failedSections()
    // returns. ANA and TRA are already written and would appear twice in the casefile if they went
    // again.
    const DuriaCasefileOutcome resent = send(outcome.failedSections());
    EXPECT_TRUE(resent.isFullSuccess());
    QStringList topics = resent.written;
    topics.sort();
    EXPECT_EQ(topics, (QStringList{QStringLiteral("BEF"), QStringLiteral("DIA")}));
    EXPECT_EQ(duria.requests(QStringLiteral("write-casefile")).size(), 2);
}

TEST_F(DuriaCasefileSenderIntegrationTest, LostAnswerMayHaveArrived)
{
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")},
                                 {QStringLiteral("findings"), QStringLiteral("BEF")}};
    // The fake receives the request but gives no answer, so the sender cannot tell whether the
    // entry was stored.
    duria.setWriteBehaviour(QStringLiteral("ANA"), writeAnswer(fakes::FakeDuria::WriteAnswer::drop));
    const DuriaCasefileOutcome outcome = send();
    EXPECT_TRUE(outcome.isPartial());
    // Such an entry is kept apart from a refused one: sending it again might write it twice. Only
    // history is listed, since the findings got their answer.
    EXPECT_EQ(outcome.possiblyArrivedSections(), QStringList{QStringLiteral("history")});
    // The log names topic, status and kind, never the entry's text.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("Ohrenschmerzen"))) << line.toStdString();
    // No response came back, so there is no HTTP status to log and the line says "none".
    EXPECT_TRUE(logs.contains(QStringLiteral("DuriaCasefileSender: topic ANA failed: status=none kind=http_protocol")));
}

TEST_F(DuriaCasefileSenderIntegrationTest, InvalidBaseUrlFailsTheWholeSend)
{
    settings.baseUrl = QStringLiteral("not a url");
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")}};
    // The sender is called directly because send() above expects the call to succeed. A bad base
    // URL is an error of the whole call, with no outcome per entry.
    DuriaCasefileSender sender;
    const auto outcome = await(sender.sendTopics(record, QStringLiteral("4711"), settings));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, QStringLiteral("Duria base URL is invalid."));
}

}  // namespace
