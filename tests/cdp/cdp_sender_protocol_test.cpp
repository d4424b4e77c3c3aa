/*
 * Runs CdpBrowserSender::setFieldsWithVerification through a connected CdpClient against a
 * scripted DevTools peer, so that both the results and the requests behind them can be checked.
 * The fixture connects the client to one announced tab. Each test then installs a responder that
 * plays the page, awaits the call and looks at the results per field or at peer.requests(). In
 * these results, success follows the status reported by the write, while verified follows the read
 * after it. A responder has to be in place before the call, because the peer answers from it while
 * the call is awaited.
 */
#include "cdp/cdp_browser_sender.h"
#include "fakes/fake_devtools.h"
#include "support/test_support.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using fakes::DevToolsReply;
using namespace std::chrono_literals;

// The sender's evaluations as the DevTools peer sees them.
class CdpSenderProtocolIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer comes first: its port goes into the client's options, and the tab it announces
        // is the one connectToTab is asked for.
        ASSERT_TRUE(peer.listen());
        peer.setTargets({{QStringLiteral("T"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/")}});
        CdpClientOptions options;
        options.port = peer.port();
        // The limit reappears in the time-out text expected further down, so the two change
        // together. The zero delays keep verifying and retrying from slowing the tests.
        options.evaluationTimeout = 200ms;
        options.verifyDelay = 0ms;
        options.retryDelay = 0ms;
        client = CdpClient::create(options);
        ASSERT_TRUE(test::await(client->connectToTab(QStringLiteral("localhost:8085"))));
    }
    void TearDown() override
    {
        client->disconnect();
        test::endPendingWork();
    }
    static bool isWrite(const QJsonObject& request)
    {
        // Only the script text tells a write from a read: a write contains "const targets". A
        // request without an expression gives an empty string and counts as a read.
        return request.value(QStringLiteral("params")).toObject().value(QStringLiteral("expression")).toString().contains(
            QStringLiteral("const targets"));
    }

    fakes::FakeDevTools peer;
    std::shared_ptr<CdpClient> client;
    const CdpTargets targets = {{QStringLiteral("a"), CdpFieldTarget{QStringLiteral("#a"), QStringLiteral("Text")}},
                                {QStringLiteral("b"), CdpFieldTarget{QStringLiteral("#b"), QStringLiteral("Mehr")}}};
};

TEST_F(CdpSenderProtocolIntegrationTest, OneWriteAndOneReadPerAttemptAndOnlyFailuresAreRetried)
{
    int writes = 0;
    peer.setResponder([&writes](const QJsonObject& request) {
        const qint64 id = request.value(QStringLiteral("id")).toInteger();
        if (isWrite(request)) {
            ++writes;
            // "b" is found only on the second attempt.
            const QJsonObject written = writes == 1 ? QJsonObject{{"a", "Text"}} : QJsonObject{{"b", "Mehr"}};
            return QList<DevToolsReply>{DevToolsReply::value(
                id, QJsonObject{{"statuses", QJsonObject{{"a", "SUCCESS (append)"}, {"b", writes == 1 ? "NOT FOUND" : "SUCCESS (append)"}}},
                                {"written", written}})};
        }
        // The read shows "b" as filled even on the first attempt, yet a second write is expected:
        // the NOT FOUND status of the write decides the retry, not the value read.
        return QList<DevToolsReply>{DevToolsReply::value(id, QJsonObject{{"a", "Text"}, {"b", "Mehr"}})};
    });
    const auto results = test::await(CdpBrowserSender::setFieldsWithVerification(client, targets, CDPWriteMode::append));
    ASSERT_TRUE(results.has_value());
    EXPECT_TRUE(results->value("a").success);
    EXPECT_TRUE(results->value("b").success);
    EXPECT_TRUE(results->value("b").verified);
    const QList<QJsonObject> requests = peer.requests();
    // Two attempts of a write and a read each; connecting adds nothing to the recorded requests.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_TRUE(isWrite(requests[0]));
    EXPECT_FALSE(isWrite(requests[1]));
    EXPECT_TRUE(isWrite(requests[2]));
    // The retry writes the failed field alone: "a" is never appended twice.
    const QString retry = requests[2].value("params").toObject().value("expression").toString();
    EXPECT_FALSE(retry.contains(QStringLiteral("\"#a\"")));
    EXPECT_TRUE(retry.contains(QStringLiteral("\"#b\"")));
}

TEST_F(CdpSenderProtocolIntegrationTest, VerifiesExactlyWhatTheWriteProduced)
{
    // Verification compares with the "written" value, not with the text sent: "a" was sent as
    // "Text", but appending to "Alt" produced "Alt\n\nText". Line endings are evened out first,
    // and containing the text is not enough, as "Mehr und Mehr" shows for "Mehr".
    peer.setResponder([](const QJsonObject& request) {
        const qint64 id = request.value(QStringLiteral("id")).toInteger();
        if (isWrite(request)) {
            return QList<DevToolsReply>{DevToolsReply::value(
                id, QJsonObject{{"statuses", QJsonObject{{"a", "SUCCESS (append)"}, {"b", "SUCCESS (append)"}}},
                                {"written", QJsonObject{{"a", "Alt\n\nText"}, {"b", "Mehr"}}}})};
        }
        // "a" comes back with the browser's CRLF; "b" holds the text and more besides.
        return QList<DevToolsReply>{DevToolsReply::value(id, QJsonObject{{"a", "Alt\r\n\r\nText"}, {"b", "Mehr und Mehr"}})};
    });
    const auto results = test::await(CdpBrowserSender::setFieldsWithVerification(client, targets, CDPWriteMode::append));
    ASSERT_TRUE(results.has_value());
    EXPECT_TRUE(results->value("a").verified);
    EXPECT_FALSE(results->value("b").verified);
    EXPECT_TRUE(results->value("b").success);
    // Both writes succeeded: neither is written again.
    EXPECT_EQ(peer.requests().size(), 2);
}

TEST_F(CdpSenderProtocolIntegrationTest, AFailedAttemptMarksItsFieldsError)
{
    const struct {
        const char* what;
        std::function<QList<DevToolsReply>(qint64)> reply;
        const char* error;
    } cases[] = {
        {"time-out", [](qint64) { return QList<DevToolsReply>{}; }, "Evaluation timeout after 200 milliseconds"},
        {"protocol error", [](qint64 id) { return QList<DevToolsReply>{DevToolsReply::error(id, "Target closed")}; },
         "CDP Error: Target closed"},
        {"not an object", [](qint64 id) { return QList<DevToolsReply>{DevToolsReply::value(id, QJsonValue(3))}; },
         "Unexpected result type from evaluation"},
    };
    // All cases share one connection, so each of them must leave the client usable for the next.
    // Closing the socket ends that and therefore comes last.
    for (const auto& c : cases) {
        peer.setResponder([&c](const QJsonObject& request) { return c.reply(request.value("id").toInteger()); });
        const auto results = test::await(CdpBrowserSender::setFieldsWithVerification(client, targets, CDPWriteMode::append));
        ASSERT_TRUE(results.has_value()) << c.what;
        for (const char* key : {"a", "b"}) {
            EXPECT_EQ(results->value(key).setStatus, QStringLiteral("ERROR")) << c.what;
            EXPECT_FALSE(results->value(key).success) << c.what;
            EXPECT_EQ(results->value(key).error.value_or(QString()), QString::fromUtf8(c.error)) << c.what;
        }
    }
    // The call that loses the socket still returns a result for its fields, each with an error;
    // the next call finds no connection and returns an error in place of results.
    peer.setResponder([](const QJsonObject&) { return QList<DevToolsReply>{DevToolsReply::closeSocket(1001)}; });
    const auto lost = test::await(CdpBrowserSender::setFieldsWithVerification(client, targets, CDPWriteMode::append));
    ASSERT_TRUE(lost.has_value());
    EXPECT_TRUE(lost->value("a").error.value_or(QString()).startsWith(QStringLiteral("WebSocket error: ")));
    EXPECT_EQ(test::await(CdpBrowserSender::setFieldsWithVerification(client, targets, CDPWriteMode::append)).error(),
              QStringLiteral("Not connected to any tab. Connect first."));
}

}  // namespace
}  // namespace nuvra
