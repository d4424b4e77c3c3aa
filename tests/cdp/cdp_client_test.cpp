#include "cdp/cdp_client.h"
#include "fakes/fake_devtools.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using fakes::DevToolsReply;
using fakes::DevToolsTarget;
using fakes::FakeDevTools;
using namespace std::chrono_literals;

TEST(CdpAddressTest, MatchesHostPortAndPathNotSubstrings)
{
    const struct {
        const char* address;
        const char* url;
        bool matches;
    } cases[] = {
        {"localhost:8085", "http://localhost:8085/patients/1", true},
        {"localhost:8085", "http://LOCALHOST:8085/", true},
        {"LocalHost:8085", "https://localhost:8085/x", true},
        {"localhost", "http://localhost:9000/x", true},
        {"localhost:8085", "http://localhost:8086/", false},
        {"localhost:8085", "http://evil.test/?u=localhost:8085", false},
        {"localhost:8085", "http://localhost:8085@evil.test/", false},
        {"localhost:8085", "http://localhost.evil.test:8085/", false},
        {"localhost:8085", "file:///localhost:8085", false},
        {"localhost:8085", "chrome-extension://localhost:8085/", false},
        {"pvs.example/app", "https://pvs.example/app/patient/2", true},
        {"pvs.example/app", "https://pvs.example/application", false},
        {"pvs.example/app", "https://pvs.example/", false},
        {"https://pvs.example", "http://pvs.example/", false},
        {"", "http://localhost/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cdpAddressMatches(QString::fromUtf8(c.address), QString::fromUtf8(c.url)), c.matches)
            << c.address << " vs " << c.url;
    }
}

class CdpClientIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.listen());
        options.port = peer.port();
        options.tabListTimeout = 300ms;
        options.socketOpenTimeout = 300ms;
        options.evaluationTimeout = 300ms;
        peer.setTargets({{QStringLiteral("T1"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/patient/7")}});
        peer.setResponder([](const QJsonObject& request) {
            return QList<DevToolsReply>{DevToolsReply::value(request.value(QStringLiteral("id")).toInteger(), QStringLiteral("ok"))};
        });
    }
    void TearDown() override { test::endPendingWork(); }

    std::shared_ptr<CdpClient> connected()
    {
        auto client = CdpClient::create(options);
        EXPECT_TRUE(test::await(client->connectToTab(QStringLiteral("localhost:8085"))));
        return client;
    }

    FakeDevTools peer;
    CdpClientOptions options;
};

TEST_F(CdpClientIntegrationTest, SendsOneEvaluationFrameWithoutOriginHeader)
{
    auto client = connected();
    ASSERT_TRUE(client->isConnected());
    EXPECT_EQ(client->tabOrigin(), QStringLiteral("http://localhost:8085"));
    CdpClient::setNextRequestId(41);
    const CdpResult result = test::await(client->evaluate(QStringLiteral("say(\"hi\")\n")));
    ASSERT_TRUE(result.has_value()) << result.error().toStdString();
    EXPECT_EQ(json::textOf(*result), QStringLiteral("ok"));
    ASSERT_EQ(peer.frames().size(), 1);
    EXPECT_EQ(peer.frames().at(0),
              QByteArray(R"({"id":41,"method":"Runtime.evaluate","params":{"expression":"say(\"hi\")\n","returnByValue":true}})"));
    ASSERT_EQ(peer.upgrades().size(), 1);
    EXPECT_FALSE(peer.upgrades().at(0).hasHeader("Origin"));
    EXPECT_EQ(peer.upgrades().at(0).path, QStringLiteral("/devtools/page/T1"));
}

TEST_F(CdpClientIntegrationTest, ChoosesTheFirstMatchingPageTab)
{
    peer.setTargets({{QStringLiteral("W"), QStringLiteral("service_worker"), QStringLiteral("http://localhost:8085/sw.js")},
                     {QStringLiteral("F"), QStringLiteral("iframe"), QStringLiteral("http://localhost:8085/frame")},
                     {QStringLiteral("E1"), QStringLiteral("page"), QStringLiteral("http://evil.test/?u=localhost:8085")},
                     {QStringLiteral("E2"), QStringLiteral("page"), QStringLiteral("http://localhost:8085@evil.test/")},
                     {QStringLiteral("P1"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/one")},
                     {QStringLiteral("P2"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/two")}});
    auto client = connected();
    EXPECT_EQ(client->tabAddress().value_or(QString()), QStringLiteral("http://localhost:8085/one"));
    EXPECT_EQ(peer.upgrades().at(0).path, QStringLiteral("/devtools/page/P1"));
}

TEST_F(CdpClientIntegrationTest, ConnectFailsOnBadTabListsAndForeignSockets)
{
    const auto port = QString::number(peer.port());
    struct Case {
        const char* name;
        std::optional<fakes::FakeResponse> tabList;
        std::optional<QString> socket;
    };
    const Case cases[] = {
        {"status 500", fakes::FakeResponse::json(500, QByteArray("[]")), std::nullopt},
        {"not a list", fakes::FakeResponse::json(200, QByteArray(R"({"id":"T1"})")), std::nullopt},
        {"not JSON", fakes::FakeResponse::text(200, QByteArray("<html>")), std::nullopt},
        {"entries lacking members", fakes::FakeResponse::json(200, QByteArray(R"([{"id":"T1"},7,null])")), std::nullopt},
        {"stalled list", fakes::FakeResponse::stalled(), std::nullopt},
        {"no socket address", std::nullopt, QString()},
        {"foreign host", std::nullopt, QStringLiteral("ws://evil.test:") + port + QStringLiteral("/devtools/page/T1")},
        {"other port", std::nullopt, QStringLiteral("ws://127.0.0.1:1/devtools/page/T1")},
        {"secure scheme", std::nullopt, QStringLiteral("wss://127.0.0.1:") + port + QStringLiteral("/devtools/page/T1")},
        {"user info", std::nullopt, QStringLiteral("ws://evil@127.0.0.1:") + port + QStringLiteral("/devtools/page/T1")},
    };
    for (const Case& c : cases) {
        peer.setTabListResponse(c.tabList);
        peer.setTargets({{QStringLiteral("T1"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/"),
                          QStringLiteral("Tab"), c.socket}});
        auto client = CdpClient::create(options);
        LogCapture capture;
        EXPECT_FALSE(test::await(client->connectToTab(QStringLiteral("localhost:8085")))) << c.name;
        EXPECT_FALSE(client->isConnected()) << c.name;
        EXPECT_TRUE(capture.contains(QStringLiteral("[CDP] Failed to connect to tab: "))) << c.name;
    }
    EXPECT_EQ(peer.upgrades().size(), 0);

    peer.setTabListResponse(std::nullopt);
    CdpClientOptions closed = options;
    closed.port = fakes::closedPort();
    EXPECT_FALSE(test::await(CdpClient::create(closed)->connectToTab(QStringLiteral("localhost:8085"))));
}

TEST_F(CdpClientIntegrationTest, RefusedOrStalledSocketAnswersFalse)
{
    for (auto decision : {fakes::UpgradeDecision::refuse, fakes::UpgradeDecision::stall}) {
        peer.setUpgradeDecision(decision);
        auto client = CdpClient::create(options);
        EXPECT_FALSE(test::await(client->connectToTab(QStringLiteral("localhost:8085"))));
        EXPECT_FALSE(client->isConnected());
    }
}

TEST_F(CdpClientIntegrationTest, RepliesMatchByIdWhateverTheirOrder)
{
    QList<qint64> held;
    peer.setResponder([&held](const QJsonObject& request) {
        held.append(request.value(QStringLiteral("id")).toInteger());
        if (held.size() < 2) {
            return QList<DevToolsReply>{};
        }
        // Second request answered first, then the first, then the first again (late duplicate).
        return QList<DevToolsReply>{DevToolsReply::value(held[1], QStringLiteral("second")),
                                    DevToolsReply::raw(QByteArray(R"({"method":"Runtime.consoleAPICalled","params":{}})")),
                                    DevToolsReply::raw(QByteArray("not json")),
                                    DevToolsReply::value(held[0], QStringLiteral("first")),
                                    DevToolsReply::value(held[0], QStringLiteral("again"))};
    });
    auto client = connected();
    std::optional<CdpResult> first;
    std::optional<CdpResult> second;
    auto run = [](std::shared_ptr<CdpClient> c, QString script, std::optional<CdpResult>* out) -> QCoro::Task<void> {
        *out = co_await c->evaluate(script);
    };
    auto a = run(client, QStringLiteral("a"), &first);
    auto b = run(client, QStringLiteral("b"), &second);
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }));
    EXPECT_EQ(json::textOf(first->value()), QStringLiteral("first"));
    EXPECT_EQ(json::textOf(second->value()), QStringLiteral("second"));
}

TEST_F(CdpClientIntegrationTest, TimeoutThenLateReplyChangesNothing)
{
    peer.setResponder([](const QJsonObject& request) {
        return QList<DevToolsReply>{DevToolsReply::value(request.value(QStringLiteral("id")).toInteger(), QStringLiteral("late"), 500ms)};
    });
    auto client = connected();
    const CdpResult result = test::await(client->evaluate(QStringLiteral("slow()")));
    EXPECT_EQ(result.error(), QStringLiteral("Evaluation timeout after 300 milliseconds"));
    test::spinFor(300ms);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(CdpClientIntegrationTest, RequestIdWrapsAfterOneMillion)
{
    auto client = connected();
    CdpClient::setNextRequestId(1000000);
    ASSERT_TRUE(test::await(client->evaluate(QStringLiteral("1"))).has_value());
    ASSERT_TRUE(test::await(client->evaluate(QStringLiteral("2"))).has_value());
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].value(QStringLiteral("id")).toInteger(), 1000000);
    EXPECT_EQ(requests[1].value(QStringLiteral("id")).toInteger(), 1);
}

TEST_F(CdpClientIntegrationTest, ReplyKindsDecode)
{
    const auto answer = [this](std::function<DevToolsReply(qint64)> reply) {
        peer.setResponder([reply](const QJsonObject& request) {
            return QList<DevToolsReply>{reply(request.value(QStringLiteral("id")).toInteger())};
        });
        auto client = connected();
        return test::await(client->evaluate(QStringLiteral("x")));
    };
    EXPECT_EQ(answer([](qint64 id) { return DevToolsReply::error(id, QStringLiteral("Cannot find context")); }).error(),
              QStringLiteral("CDP Error: Cannot find context"));
    EXPECT_EQ(answer([](qint64 id) {
                  return DevToolsReply::exception(id, QStringLiteral("TypeError: x is not a function\n    at <anonymous>:1:1"));
              }).error(),
              QStringLiteral("Script error: TypeError: x is not a function"));
    EXPECT_TRUE(answer([](qint64 id) { return DevToolsReply::undefined(id); }).value().isNull());
    const CdpResult nullValue = answer([](qint64 id) { return DevToolsReply::value(id, QJsonValue::Null); });
    ASSERT_NE(json::asObject(nullValue.value()), nullptr);
    EXPECT_TRUE(json::asObject(nullValue.value())->contains(QStringLiteral("result")));
    const CdpResult list = answer([](qint64 id) { return DevToolsReply::value(id, QJsonArray{1, 2}); });
    EXPECT_EQ(json::write(list.value()).value(), QByteArray("[1,2]"));
}

TEST_F(CdpClientIntegrationTest, CloseWithOpenRequestsFailsThemAndDisconnects)
{
    peer.setResponder([](const QJsonObject&) { return QList<DevToolsReply>{DevToolsReply::closeSocket(1001)}; });
    auto client = connected();
    bool lost = false;
    QObject::connect(client.get(), &CdpClient::connectionLost, [&lost] { lost = true; });
    const CdpResult result = test::await(client->evaluate(QStringLiteral("x")));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().startsWith(QStringLiteral("WebSocket error: "))) << result.error().toStdString();
    EXPECT_TRUE(lost);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(test::await(client->evaluate(QStringLiteral("x"))).error(),
              QStringLiteral("Not connected to any tab. Call connectToTab() first."));
}

TEST_F(CdpClientIntegrationTest, DisconnectFailsOpenRequestsAndIsRepeatable)
{
    peer.setResponder([](const QJsonObject&) { return QList<DevToolsReply>{}; });
    auto client = connected();
    std::optional<CdpResult> outcome;
    auto run = [](std::shared_ptr<CdpClient> c, std::optional<CdpResult>* out) -> QCoro::Task<void> {
        *out = co_await c->evaluate(QStringLiteral("x"));
    };
    auto task = run(client, &outcome);
    ASSERT_TRUE(test::waitUntil([&] { return peer.frames().size() == 1; }));
    LogCapture capture;
    client->disconnect();
    client->disconnect();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->error(), QStringLiteral("Connection closed"));
    EXPECT_EQ(capture.count(QStringLiteral("[CDP] Disconnected")), 2);
    EXPECT_EQ(test::await(client->getFields({})).error(), QStringLiteral("Not connected to any tab. Connect first."));
    EXPECT_EQ(test::await(client->clickElement(QStringLiteral("#a"))).error(),
              QStringLiteral("Not connected to any tab. Connect first."));
}

TEST_F(CdpClientIntegrationTest, NewerConnectSupersedesTheOlder)
{
    peer.setTabListResponse(std::nullopt);
    auto client = CdpClient::create(options);
    std::optional<bool> older;
    std::optional<bool> newer;
    auto run = [](std::shared_ptr<CdpClient> c, std::optional<bool>* out) -> QCoro::Task<void> {
        *out = co_await c->connectToTab(QStringLiteral("localhost:8085"));
    };
    auto a = run(client, &older);
    auto b = run(client, &newer);
    ASSERT_TRUE(test::waitUntil([&] { return older && newer; }));
    EXPECT_FALSE(*older);
    EXPECT_TRUE(*newer);
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(test::waitUntil([&] { return peer.openSockets() == 1; }));
    test::spinFor(50ms);
    EXPECT_EQ(peer.openSockets(), 1);
}

TEST_F(CdpClientIntegrationTest, LogsNoPatientAddressOrTitle)
{
    peer.setTargets({{QStringLiteral("T1"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/patient/Mueller-Anna"),
                      QStringLiteral("Anna Müller – Akte")}});
    LogCapture capture;
    auto client = connected();
    const QString all = capture.lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("Mueller"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Müller")));
}

}  // namespace
}  // namespace nuvra
