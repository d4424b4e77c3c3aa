#include "fakes/fake_backend.h"
#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/log.h"
#include "platform/websocket_connector.h"
#include "shell/backend_host_monitor.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::fakes;
using namespace std::chrono_literals;

namespace {

class FixedSession : public AuthSessionSource {
public:
    std::optional<AuthSession> session;
    std::optional<AuthSession> currentSession() const override { return session; }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override
    {
        co_return std::unexpected(QStringLiteral("not needed"));
    }
};

struct MonitorFixture : ::testing::Test {
    FakeBackend primary;
    FakeBackend legacy;
    std::shared_ptr<FixedSession> session = std::make_shared<FixedSession>();

    void SetUp() override
    {
        ASSERT_TRUE(primary.listen());
        ASSERT_TRUE(legacy.listen());
        BackendEndpoints endpoints;
        endpoints.production = primary.httpBase();
        endpoints.legacy = legacy.httpBase();
        endpoints.staging = QUrl("http://127.0.0.1:" + QString::number(closedPort()));
        AppConfig::setEndpoints(endpoints);
        AppConfig::resetForTesting();
        AuthSessionSource::setInstance(session);
    }
    void TearDown() override
    {
        AppConfig::resetForTesting();
        AppConfig::setEndpoints({});
        AuthSessionSource::setInstance(nullptr);
        BackendHostMonitor::resetInstanceForTesting();
    }

    static BackendHostOptions quick()
    {
        BackendHostOptions options;
        options.probeTimeout = 500ms;
        options.reportTimeout = 300ms;
        options.recheckInterval = 60ms;
        return options;
    }

    void signIn() { session->session = AuthSession{"access-token-1", "refresh", "user-1", std::nullopt}; }
    int reports() const { return legacy.requestCount("/health/host-fallback"); }
};

using BackendHostMonitorIntegrationTest = MonitorFixture;

TEST_F(BackendHostMonitorIntegrationTest, PrimaryUpStaysOnPrimaryWithoutAskingLegacy)
{
    BackendHostMonitor monitor(quick());
    LogCapture logs;
    test::await(monitor.checkHosts());
    EXPECT_FALSE(AppConfig::useLegacyHost());
    EXPECT_EQ(primary.requestCount("/health/ws"), 1);
    EXPECT_EQ(legacy.requestCount("/health/ws"), 0);
    EXPECT_TRUE(logs.lines().filter("[BackendHost]").isEmpty());
}

TEST_F(BackendHostMonitorIntegrationTest, FallbackIsReportedOnceWithTheExactBody)
{
    primary.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::refuse);
    BackendHostMonitor monitor(quick());
    LogCapture logs;

    // Without a session the switch happens and the report waits.
    test::await(monitor.checkHosts());
    EXPECT_TRUE(AppConfig::useLegacyHost());
    EXPECT_EQ(backendBaseUrl(), legacy.httpBase().toString());
    EXPECT_EQ(logs.count("[BackendHost] primary unreachable (upgrade refused: "), 1) << logs.lines().join("\n").toStdString();
    EXPECT_TRUE(logs.contains("[BackendHost] fallback not reported yet: no session"));
    EXPECT_EQ(reports(), 0);

    signIn();
    test::await(monitor.checkHosts());
    ASSERT_EQ(reports(), 1);
    const RecordedRequest report = legacy.requests("/health/host-fallback").first();
    EXPECT_EQ(report.method, "POST");
    EXPECT_EQ(report.header("Authorization"), "Bearer access-token-1");
    EXPECT_EQ(report.header("Content-Type"), "application/json");
    const QString prefix = "[BackendHost] primary unreachable (";
    const QString suffix = "); using legacy host";
    QString reason = logs.lines().filter(prefix).first();
    ASSERT_TRUE(reason.endsWith(suffix));
    reason = reason.mid(prefix.size()).chopped(suffix.size());
    const QByteArray expected = "{\"reason\":\"" + reason.toUtf8() + "\",\"primary_host\":\""
        + primary.wsBase().toString().toUtf8() + "\",\"fallback_host\":\"" + legacy.wsBase().toString().toUtf8() + "\"}";
    EXPECT_EQ(report.body, expected);
    EXPECT_TRUE(monitor.fallbackReported());
    EXPECT_EQ(logs.count("primary unreachable"), 1) << "the switch is logged once";

    test::await(monitor.checkHosts());
    EXPECT_EQ(reports(), 1) << "one report per outage";
    EXPECT_FALSE(logs.lines().join("\n").contains("access-token-1"));
}

TEST_F(BackendHostMonitorIntegrationTest, NonAcceptedReportsAreRepeated)
{
    struct Case {
        FallbackReportBehaviour behaviour;
        QString logFragment;
    };
    const Case cases[] = {{FallbackReportBehaviour::ok200, "[BackendHost] fallback report -> HTTP 200"},
                          {FallbackReportBehaviour::error500, "[BackendHost] fallback report -> HTTP 500"},
                          {FallbackReportBehaviour::stall, "[BackendHost] fallback report failed: "}};
    for (const Case& c : cases) {
        legacy.clearRequests();
        AppConfig::resetForTesting();
        primary.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::refuse);
        legacy.setFallbackReportBehaviour(c.behaviour);
        signIn();
        BackendHostMonitor monitor(quick());
        LogCapture logs;
        test::await(monitor.checkHosts());
        EXPECT_TRUE(logs.contains(c.logFragment)) << c.logFragment.toStdString();
        EXPECT_FALSE(monitor.fallbackReported());
        test::await(monitor.checkHosts());
        EXPECT_EQ(reports(), 2) << c.logFragment.toStdString();
    }
}

TEST_F(BackendHostMonitorIntegrationTest, BothDownKeepsTheCurrentHostAndPrimaryReturns)
{
    primary.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::refuse);
    signIn();
    BackendHostMonitor monitor(quick());
    test::await(monitor.checkHosts());
    ASSERT_TRUE(AppConfig::useLegacyHost());

    legacy.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::stall);
    LogCapture logs;
    test::await(monitor.checkHosts());
    EXPECT_TRUE(AppConfig::useLegacyHost()) << "stays where it was";
    const QString line = logs.lines().filter("both hosts unreachable").value(0);
    EXPECT_TRUE(line.startsWith("[BackendHost] both hosts unreachable (primary: upgrade refused: ")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("; legacy: timeout after 500ms); staying on primary")) << line.toStdString();

    primary.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::accept);
    test::await(monitor.checkHosts());
    EXPECT_FALSE(AppConfig::useLegacyHost());
    EXPECT_FALSE(monitor.fallbackReported());
    EXPECT_TRUE(logs.contains("[BackendHost] primary reachable again; back on primary"));
}

TEST_F(BackendHostMonitorIntegrationTest, ReportGoesToTheLegacyHostWhateverTheMode)
{
    primary.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::refuse);
    BackendHostMonitor monitor(quick());
    test::await(monitor.checkHosts());
    ASSERT_TRUE(AppConfig::useLegacyHost());
    // The user switched to staging meanwhile; the token must still only reach the legacy host.
    AppConfig::setServerModeInMemory(ServerMode::staging);
    signIn();
    test::await(monitor.checkHosts());
    EXPECT_EQ(reports(), 1);
    EXPECT_TRUE(monitor.fallbackReported());
}

TEST_F(BackendHostMonitorIntegrationTest, ResolveOnlyInProductionAndThenRechecks)
{
    AppConfig::setServerModeInMemory(ServerMode::local);
    BackendHostMonitor::resetInstanceForTesting(std::make_unique<BackendHostMonitor>(quick()));
    test::await(BackendHostMonitor::resolve());
    EXPECT_EQ(primary.requestCount("/health/ws"), 0);
    EXPECT_FALSE(BackendHostMonitor::instance().hasRecheckTimer());

    AppConfig::setServerModeInMemory(ServerMode::production);
    test::await(BackendHostMonitor::resolve());
    EXPECT_EQ(primary.requestCount("/health/ws"), 1);
    EXPECT_TRUE(BackendHostMonitor::instance().hasRecheckTimer());
    ASSERT_TRUE(test::waitUntil([&] { return primary.requestCount("/health/ws") >= 3; }, 5s));
    // A second resolve does not add a second timer.
    test::await(BackendHostMonitor::resolve());
    EXPECT_TRUE(BackendHostMonitor::instance().hasRecheckTimer());
}

TEST(ProbeBackendHostIntegrationTest, ConnectsAndCloses)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    WebSocketConnector connector;
    EXPECT_EQ(test::await(probeBackendHost(connector, backend.wsBase().toString(), 1s)), std::nullopt);
    const auto refused =
        test::await(probeBackendHost(connector, "ws://127.0.0.1:" + QString::number(closedPort()), 1s));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "socket: Connection refused");
}

}  // namespace
