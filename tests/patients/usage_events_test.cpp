/*
 * Checks the sending of usage events and the reading of month figures against a local fake HTTP
 * backend, and at the end the limits on a stored number of minutes. The fixture builds one set of
 * options with the backend's address and HTTP client; the process-wide events service and the
 * services made in the tests share it. The signed-in user comes from a settable session that tests
 * switch or empty. Events posted to the backend are what it counts, so the month test sends first
 * and then fetches.
 */
#include "patients/usage_events_service.h"

#include "fakes/fake_backend.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "support/test_support.h"
#include "workspace_fakes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <limits>

namespace nuvra {
namespace {

using fakes::FakeResponse;

class BackendServicesIntegrationTest : public ::testing::Test {
protected:
    BackendServicesIntegrationTest()
    {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(backend.listen());
        session->signIn(QStringLiteral("user-1"), QStringLiteral("tok-123"));
        AuthSessionSource::setInstance(session);
        // The options point into the fixture: baseUrl captures this and http is a member's
        // address. A service built from them must not be used once the fixture is gone. The
        // address is asked for on each call of the function, not fixed here.
        options =
            BackendServiceOptions{.baseUrl = [this] { return backend.httpBase().toString(); }, .http = &http};
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(options));
    }
    ~BackendServicesIntegrationTest() override
    {
        // Lets go of the process-wide service before the members it points to are destroyed.
        UsageEventsService::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
    }

    fakes::FakeBackend backend;
    HttpClient http;
    // Shared with AuthSessionSource, so signing in another user or resetting it here changes what
    // the services see on their next call.
    std::shared_ptr<test::SettableAuthSession> session = std::make_shared<test::SettableAuthSession>();
    BackendServiceOptions options;
};

TEST_F(BackendServicesIntegrationTest, UsageEventsArePostedWithTheBearerTokenInFieldOrder)
{
    logPatientCreated(QStringLiteral("42"));
    // The logging call gives nothing to await, so the test polls until the request has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/events")) == 1; }));
    const auto request = backend.requests(QStringLiteral("/events")).front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Compared as raw text, so field order and spacing count, not just the parsed content.
    EXPECT_EQ(request.body, R"({"event_type":"patient_created","patient_id":"42"})");
}

TEST_F(BackendServicesIntegrationTest, EventsWithoutASignInOrWithAnEmptyPatientAreNotSent)
{
    UsageEventsService service(options);
    // A skipped event also returns success, so the result says nothing about delivery; the request
    // count at the end of the test does.
    EXPECT_TRUE(test::await(service.send({{QStringLiteral("event_type"), QStringLiteral("copy_field")},
                                          {QStringLiteral("patient_id"), QString()}}))
                    .has_value());
    EXPECT_TRUE(test::await(service.send({{QStringLiteral("event_type"), QStringLiteral("copy_field")},
                                          {QStringLiteral("patient_id"), nullptr}}))
                    .has_value());
    // Without the key it is sent.
    EXPECT_TRUE(test::await(service.send({{QStringLiteral("event_type"), QStringLiteral("help_opened")},
                                          {QStringLiteral("mode"), QStringLiteral("patient_list")}}))
                    .has_value());
    session->session.reset();
    EXPECT_TRUE(test::await(service.send({{QStringLiteral("event_type"), QStringLiteral("help_opened")}}))
                    .has_value());
    // Of four sends only one arrives: the empty and the null patient_id are dropped, help_opened
    // without that key goes out, and the same event without a session does not.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/events")), 1);
}

TEST_F(BackendServicesIntegrationTest, RefusedAndUndeliveredEventsAreOnlyLogged)
{
    LogCapture logs;
    // The refusal must not reach the caller: send still gives a value, and only the log names the
    // event and the status.
    backend.setUsageEventResponse(FakeResponse::json(500, QByteArray("{}")));
    UsageEventsService service(options);
    EXPECT_TRUE(
        test::await(service.send({{QStringLiteral("event_type"), QStringLiteral("patient_type_set")}}))
            .has_value());
    EXPECT_TRUE(logs.contains(QStringLiteral("[UsageEventsService] patient_type_set -> HTTP 500")));

    // Nobody listens: the fire-and-forget path logs the drop.
    QTcpServer closed;
    // Listening briefly makes the system pick a free port; after the close, a connection to it
    // finds no listener.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // The port is captured by value because the address function is called later, when the request
    // is made.
    UsageEventsService::setInstance(std::make_shared<UsageEventsService>(BackendServiceOptions{
        .baseUrl = [port] { return QStringLiteral("http://127.0.0.1:%1").arg(port); }, .http = &http}));
    logDocumentationSent(QStringLiteral("7"), QStringLiteral("gdt"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return logs.contains(QStringLiteral("[UsageEventsService] dropped documentation_sent: ")); }));
}

// The backend counts the month it is in, from the sends it was told of: the card shows what the
// practice did, not a fixed month.
TEST_F(BackendServicesIntegrationTest, TheBackendsMonthStatsCountThePatientsDocumentedInTheCurrentMonth)
{
    // Ten minutes before the end of the year, so the later step into January changes month and
    // year together.
    QDateTime now(QDate(2026, 12, 31), QTime(23, 50), QTimeZone::utc());
    // The clock reads this variable by reference, so assigning to it later moves the backend's
    // time.
    backend.setClock([&now] { return now; });
    UsageEventsService events(options);
    PatientMonthStatsService stats(options);
    // An ASSERT inside a lambda leaves only the lambda: a failed send is reported, but the test
    // goes on.
    const auto send = [&](json::Object event) { ASSERT_TRUE(test::await(events.send(std::move(event))).has_value()); };
    EXPECT_EQ(test::await(stats.fetch()), (PatientMonthStats{QStringLiteral("2026-12"), 0, 0, 0}));
    send({{"event_type", "patient_created"}, {"patient_id", "1"}});
    send({{"event_type", "patient_type_set"}, {"patient_id", "1"}, {"patient_type", "privat"}});
    send({{"event_type", "documentation_sent"}, {"patient_id", "1"}, {"mode", "file_transfer"}});
    send({{"event_type", "documentation_sent"}, {"patient_id", "1"}, {"mode", "file_transfer"}});
    send({{"event_type", "documentation_sent"}, {"patient_id", "2"}, {"mode", "cdp"}});
    send({{"event_type", "copy_field"}, {"patient_id", "3"}, {"category", "history"}, {"char_count", 4}});
    // After the month come created, gkv and privat. Patients 1 and 2 had documentation sent, which
    // gives 2; the second send for patient 1 adds nothing. Patient 1 was set to privat, and
    // patient 2, with no type set, counts as gkv. Patient 3 only had a field copied and is not
    // counted.
    EXPECT_EQ(test::await(stats.fetch()), (PatientMonthStats{QStringLiteral("2026-12"), 2, 1, 1}));

    // Another practice's sends are its own.
    session->signIn(QStringLiteral("user-2"), QStringLiteral("tok-456"));
    EXPECT_EQ(test::await(stats.fetch()), (PatientMonthStats{QStringLiteral("2026-12"), 0, 0, 0}));
    session->signIn(QStringLiteral("user-1"), QStringLiteral("tok-123"));

    // A refused event is not counted.
    backend.setUsageEventResponse(FakeResponse::json(500, QByteArray("{}")));
    send({{"event_type", "documentation_sent"}, {"patient_id", "4"}, {"mode", "cdp"}});
    // Lets the backend accept events again, which the January send below needs in order to be
    // counted.
    backend.setUsageEventResponse(FakeResponse{.status = 204});
    EXPECT_EQ(test::await(stats.fetch()), (PatientMonthStats{QStringLiteral("2026-12"), 2, 1, 1}));

    now = QDateTime(QDate(2027, 1, 1), QTime(0, 10), QTimeZone::utc());
    EXPECT_EQ(test::await(stats.fetch()), (PatientMonthStats{QStringLiteral("2027-01"), 0, 0, 0}));
    send({{"event_type", "documentation_sent"}, {"patient_id", "1"}, {"mode", "file_transfer"}});
    // Patient 1 counts again in the new month, and the type set in December still holds: no new
    // patient_type_set was sent, yet the one patient counts as privat.
    EXPECT_EQ(test::await(stats.fetch()), (PatientMonthStats{QStringLiteral("2027-01"), 1, 0, 1}));
}

TEST_F(BackendServicesIntegrationTest, MonthStatsGiveARecordOnlyForAWellTypedObject)
{
    PatientMonthStatsService service(options);
    struct Case {
        FakeResponse response;
        std::optional<PatientMonthStats> expected;
    };
    // Fractions are cut off, so 12.9 gives 12 and 2147483647.5 still fits as 2147483647. A numeric
    // month becomes text, and missing counts are 0. A count of the wrong type, such as "9" in
    // quotes, spoils the whole record, as do a list instead of an object, unreadable JSON, an
    // error status and a count outside int's range, such as -3e9.
    const std::vector<Case> cases = {
        {FakeResponse::json(200, QByteArray(R"({"month":"2024-06","created":12.9,"gkv":9,"privat":3})")),
         PatientMonthStats{QStringLiteral("2024-06"), 12, 9, 3}},
        {FakeResponse::json(200, QByteArray(R"({"month":202406,"created":1})")),
         PatientMonthStats{QStringLiteral("202406"), 1, 0, 0}},
        {FakeResponse::json(500, QByteArray(R"({"detail":"boom"})")), std::nullopt},
        {FakeResponse::json(200, QByteArray(R"([{"month":"2024-06"}])")), std::nullopt},
        {FakeResponse::json(200, QByteArray(R"({"month":"2024-06","gkv":"9"})")), std::nullopt},
        {FakeResponse::json(200, QByteArray("{not json")), std::nullopt},
        // Counts beyond the range of a count are a broken answer, not a clipped or undefined number.
        {FakeResponse::json(200, QByteArray(R"({"month":"2024-06","created":4.66667e+89})")), std::nullopt},
        {FakeResponse::json(200, QByteArray(R"({"month":"2024-06","gkv":-3e9})")), std::nullopt},
        {FakeResponse::json(200, QByteArray(R"({"month":"2024-06","privat":2147483647.5})")),
         PatientMonthStats{QStringLiteral("2024-06"), 0, 0, 2147483647}},
    };
    LogCapture logs;
    for (const Case& c : cases) {
        backend.setMonthStatsResponse(c.response);
        EXPECT_EQ(test::await(service.fetch()), c.expected) << c.response.body.constData();
    }
    // The raw answer body goes into the log along with the status, since the caller only gets an
    // empty result.
    EXPECT_TRUE(logs.contains(QStringLiteral("[PatientMonthStatsService] HTTP 500: {\"detail\":\"boom\"}")));
    const auto request = backend.requests(QStringLiteral("/events/month-stats")).front();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");

    session->session.reset();
    // The cases above have already raised the count, so what matters is that it stays the same:
    // without a session no request is made at all.
    const int before = backend.requestCount(QStringLiteral("/events/month-stats"));
    EXPECT_EQ(test::await(service.fetch()), std::nullopt);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/events/month-stats")), before);
}

// Read straight from a row, a count beyond int's range is held at its nearest end (the cast alone is
// undefined behaviour).
TEST(PatientMonthStatsTest, CountsBeyondTheRangeOfIntAreHeldAtItsEnds)
{
    // Unlike the service's fetch, which gives no record for such counts, fromJson clamps them:
    // 1e300 becomes the largest int and -1e300 the smallest. 5.7 is in range and is cut to 5.
    const PatientMonthStats stats = PatientMonthStats::fromJson(
        QJsonDocument::fromJson(R"({"month":"2024-06","created":1e300,"gkv":-1e300,"privat":5.7})").object());
    EXPECT_EQ(stats, (PatientMonthStats{QStringLiteral("2024-06"), std::numeric_limits<int>::max(),
                                        std::numeric_limits<int>::min(), 5}));
}

}  // namespace
}  // namespace nuvra

#include "platform/preferences.h"
#include "settings/post_send_expiration.h"

namespace nuvra {
namespace {

// An absent value, one of the wrong type, and zero or less all give the default of 720 minutes,
// which is 12 hours; -5 is not raised to 1. Positive numbers are kept up to 3 * 7 * 24 * 60 =
// 30240, so 50000 becomes 30240. The text "60" is not parsed and also gives 720.
TEST(PostSendExpirationTest, MinutesAreKeptWithinOneMinuteAndThreeWeeks)
{
    struct Case {
        std::optional<Preferences::Value> stored;
        int minutes;
    };
    for (const Case& c :
         {Case{std::nullopt, 720}, Case{qint64(0), 720}, Case{qint64(-5), 720}, Case{qint64(1), 1},
          Case{qint64(50000), 30240}, Case{qint64(30240), 30240}, Case{QStringLiteral("60"), 720}}) {
        Preferences::Values values;
        // Without a stored value the key is left out entirely, which tests the absent setting and
        // not an empty one.
        if (c.stored)
            values[QStringLiteral("post_send_expiration_minutes")] = *c.stored;
        InMemoryPreferences preferences(values);
        EXPECT_EQ(loadPostSendExpirationMinutes(preferences), c.minutes);
    }
}

}  // namespace
}  // namespace nuvra
