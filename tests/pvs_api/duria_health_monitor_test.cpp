/*
 * Checks how the health monitor turns diagnostic replies into a state, a status and the time that
 * state began. The first tests feed setState() directly; the integration tests let real checks run
 * against the fake Duria. A check asks the client factory for a client, sends the request, records
 * the result and then arms the timer for the next check, whose delay depends on the outcome. Time
 * comes from a clock variable that the tests move, so no test waits out an interval.
 */
#include "pvs_api/duria_health_monitor.h"

#include "pvs_api/duria_test_fixture.h"

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;
using namespace std::chrono_literals;

namespace {

const QDateTime kT0 = QDateTime(QDate(2026, 1, 7), QTime(9, 0), QTimeZone::utc());

TEST(DuriaHealthMonitorTest, TransitionsKeepTheOutagesBeginning)
{
    QDateTime clock = kT0;
    DuriaHealthMonitorOptions options;
    // Captured by reference, so moving the local variable moves the monitor's time.
    options.clock = [&] { return clock; };
    DuriaHealthMonitor monitor(options);
    using S = DuriaHealthState;
    struct Step {
        S state;
        std::optional<int> status;
        int sinceMinute;  // -1: absent
    };
    // Each step happens a minute after the one before.
    const Step steps[] = {
        {S::ok, std::nullopt, 1},         // unknown -> ok: now
        {S::ok, std::nullopt, 1},         // ok -> ok: unchanged
        {S::unavailable, 503, 3},         // ok -> unavailable: now
        {S::unavailable, 500, 3},         // new status: kept
        {S::unreachable, std::nullopt, 3},  // kind changes: kept
        {S::unavailable, 502, 3},         // and back: kept
        {S::ok, std::nullopt, 7},         // recovery: now
        {S::unreachable, std::nullopt, 8},
        {S::unknown, std::nullopt, -1},   // unconfigured: no since
        {S::unavailable, 503, 10},
    };
    int minute = 0;
    for (const Step& step : steps) {
        // The minute is raised before use, so the first row runs at minute 1. The fifth row runs
        // at minute 5 but expects 3, since the outage began with the third row and a change of
        // kind does not restart it.
        clock = kT0.addSecs(60 * ++minute);
        monitor.setState(step.state, step.status);
        const DuriaHealthResult result = monitor.result();
        EXPECT_EQ(result.state, step.state) << minute;
        EXPECT_EQ(result.status, step.status) << minute;
        // Minus one stands for an absent time; other values are turned into minutes after kT0.
        EXPECT_EQ(result.since, step.sinceMinute < 0 ? std::nullopt : std::optional(kT0.addSecs(60 * step.sinceMinute)))
            << minute;
    }
}

TEST(DuriaHealthMonitorTest, NotifiesOnlyOnChange)
{
    DuriaHealthMonitor monitor;
    int notified = 0;
    QObject::connect(&monitor, &DuriaHealthMonitor::changed, [&] { ++notified; });
    monitor.setState(DuriaHealthState::unavailable, 503);
    // Same state and same status, so no second signal is sent.
    monitor.setState(DuriaHealthState::unavailable, 503);
    EXPECT_EQ(notified, 1);
}

// Takes pointers because the coroutine may outlive the statement that starts it; monitor and
// counter must exist until it has finished.
QCoro::Task<void> awaitCheck(DuriaHealthMonitor* monitor, int* done)
{
    co_await monitor->initialCheck();
    ++*done;
}

class DuriaHealthMonitorIntegrationTest : public DuriaFixture {
protected:
    DuriaHealthMonitorOptions monitorOptions()
    {
        DuriaHealthMonitorOptions o;
        o.clock = [this] { return clock; };
        // Reads the fixture's members at the moment of the call, so a test can change the address
        // or remove the configuration between two checks of one monitor.
        o.clientFactory = [this]() -> std::optional<DuriaClient> {
            if (!configured)
                return std::nullopt;
            DuriaClientOptions c = options();
            // An empty baseUrl means the fake server.
            c.baseUrl = baseUrl.isEmpty() ? duria.baseUrl().toString() : baseUrl;
            c.requestTimeout = 2s;
            return DuriaClient(c);
        };
        return o;
    }

    QDateTime clock = kT0;
    bool configured = true;
    QString baseUrl;
};

TEST_F(DuriaHealthMonitorIntegrationTest, OutageShortensTheIntervalAndRecoveryRestoresIt)
{
    DuriaHealthMonitor monitor(monitorOptions());
    monitor.start();
    monitor.start();  // once
    // A pending delay exists once the first check has finished and armed the timer, so it serves
    // as the sign of completion.
    ASSERT_TRUE(waitUntil([&] { return monitor.pendingCheckDelay().has_value(); }));
    EXPECT_EQ(monitor.result().state, DuriaHealthState::ok);
    EXPECT_EQ(monitor.pendingCheckDelay(), 300s);
    // A second start() that was not ignored would show up here as a second request.
    EXPECT_EQ(duria.requests(QStringLiteral("service/diagnostic")).size(), 1);
    // Unauthenticated: no token travels.
    EXPECT_FALSE(duria.requests(QStringLiteral("service/diagnostic"))[0].hasHeader("Authorization"));

    duria.setDiagnosticResponse(fakes::FakeResponse::text(503, "<html><title>Service Unavailable</title></html>", "text/html"));
    // Only the injected clock jumps. The check itself is started by initialCheck(), which can be
    // called again later despite its name.
    clock = kT0.addSecs(300);
    await(monitor.initialCheck());
    EXPECT_EQ(monitor.result(), (DuriaHealthResult{DuriaHealthState::unavailable, 503, kT0.addSecs(300)}));
    EXPECT_EQ(monitor.pendingCheckDelay(), 60s);

    // A closed port gives no HTTP reply, hence unreachable without a status. The outage still
    // dates from second 300, although this check runs at 360.
    baseUrl = QStringLiteral("http://127.0.0.1:%1/api/duria").arg(fakes::closedPort());
    clock = kT0.addSecs(360);
    await(monitor.initialCheck());
    EXPECT_EQ(monitor.result(), (DuriaHealthResult{DuriaHealthState::unreachable, std::nullopt, kT0.addSecs(300)}));
    EXPECT_EQ(monitor.pendingCheckDelay(), 60s);

    // Back to the fake, which now answers 200: the start time becomes 420 and the delay returns
    // from 60 to 300 seconds.
    baseUrl.clear();
    duria.setDiagnosticResponse(fakes::FakeResponse::json(200, QByteArray("{}")));
    clock = kT0.addSecs(420);
    await(monitor.initialCheck());
    EXPECT_EQ(monitor.result(), (DuriaHealthResult{DuriaHealthState::ok, std::nullopt, kT0.addSecs(420)}));
    EXPECT_EQ(monitor.pendingCheckDelay(), 300s);
    EXPECT_TRUE(logs.contains(QStringLiteral("DuriaHealthMonitor: Duria is reachable again")));
}

TEST_F(DuriaHealthMonitorIntegrationTest, UnconfiguredStaysUnknownAtTheLongInterval)
{
    configured = false;
    DuriaHealthMonitor monitor(monitorOptions());
    monitor.start();
    ASSERT_TRUE(waitUntil([&] { return monitor.pendingCheckDelay().has_value(); }));
    // Without a client the result equals a default one: unknown, with neither status nor time.
    EXPECT_EQ(monitor.result(), DuriaHealthResult{});
    EXPECT_EQ(monitor.pendingCheckDelay(), 300s);
    EXPECT_TRUE(duria.allRequests().isEmpty());
}

TEST_F(DuriaHealthMonitorIntegrationTest, ConcurrentRequestsShareOneCheckAndOneTimer)
{
    duria.server().addRoute("GET", QStringLiteral("/api/duria/service/diagnostic"), [](const fakes::RecordedRequest&) {
        fakes::FakeResponse response = fakes::FakeResponse::json(200, QByteArray("{}"));
        // The delay keeps the first check in flight long enough for the three callers below to
        // join it.
        response.delay = 100ms;
        return response;
    });
    DuriaHealthMonitor monitor(monitorOptions());
    monitor.start();
    int done = 0;
    // The returned tasks are dropped on purpose: a QCoro task starts at once and runs on without
    // its handle, and the counter reports completion.
    for (int i = 0; i < 3; ++i)
        awaitCheck(&monitor, &done);
    ASSERT_TRUE(waitUntil([&] { return done == 3; }));
    // start() and three waiting callers add up to four requests for a check, served by one.
    EXPECT_EQ(monitor.checksStarted(), 1);
    EXPECT_EQ(duria.requests(QStringLiteral("service/diagnostic")).size(), 1);
    EXPECT_EQ(monitor.pendingCheckDelay(), 300s);
}

TEST_F(DuriaHealthMonitorIntegrationTest, SavedConfigurationDecidesWhetherToCheck)
{
    // Without "api" mode and Duria active the default factory builds no client.
    DuriaHealthMonitorOptions options;
    // clientFactory is left unset here, so the default one, which reads the saved configuration,
    // is under test.
    options.clock = [this] { return clock; };
    DuriaHealthMonitor monitor(options);
    ApiIntegrationConfiguration configuration;
    configuration.activeProvider = ApiProvider::duria;
    DuriaConnectionSettings settings;
    settings.baseUrl = duria.baseUrl().toString();
    settings.applicationId = QStringLiteral("NUVRA-TEST-APP");
    configuration.duria = settings;
    ASSERT_TRUE(ApiIntegrationConfiguration::save(configuration));
    await(monitor.initialCheck());
    EXPECT_EQ(monitor.result().state, DuriaHealthState::unknown);
    EXPECT_TRUE(duria.allRequests().isEmpty());

    // The same monitor reacts to the changed mode, so the decision is made anew at each check and
    // not once at construction.
    ASSERT_TRUE(preferences->setString(QStringLiteral("automation_mode"), QStringLiteral("api")));
    await(monitor.initialCheck());
    EXPECT_EQ(monitor.result().state, DuriaHealthState::ok);
    EXPECT_EQ(duria.requests(QStringLiteral("service/diagnostic")).size(), 1);
}

}  // namespace
