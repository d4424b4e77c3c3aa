#include "platform/websocket_connector.h"

#include "fakes/fake_backend.h"
#include "fakes/raw_listener.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

#include <QElapsedTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;
using nuvra::WebSocketConnection;
using nuvra::WebSocketConnector;
using nuvra::WebSocketConnectRequest;
using nuvra::WebSocketConnectResult;
using nuvra::WebSocketFailure;
using nuvra::WebSocketFailureKind;
using nuvra::fakes::FakeBackend;
using nuvra::fakes::HealthWebSocketBehaviour;
using nuvra::fakes::RawListener;
using nuvra::fakes::RawListenerMode;
using nuvra::fakes::RawListenerOptions;
using nuvra::fakes::RecordedRequest;
using nuvra::fakes::WebSocketFrame;
using nuvra::test::await;
using nuvra::test::tlsFixtureIdentity;
using nuvra::test::waitUntil;

namespace {

WebSocketConnectRequest to(const QUrl& url, std::chrono::milliseconds limit = 5s)
{
    WebSocketConnectRequest request;
    request.url = url;
    request.connectTimeout = limit;
    return request;
}

QUrl at(const QUrl& base, const QString& path)
{
    return QUrl(base.toString() + path);
}

// What one connection delivered, in order.
struct Received {
    QStringList texts;
    QList<QByteArray> binaries;
    std::optional<std::pair<int, QString>> closed;

    explicit Received(WebSocketConnection& connection)
    {
        QObject::connect(&connection, &WebSocketConnection::textMessageReceived, &connection,
                         [this](const QString& text) { texts.append(text); });
        QObject::connect(&connection, &WebSocketConnection::binaryMessageReceived, &connection,
                         [this](const QByteArray& data) { binaries.append(data); });
        QObject::connect(&connection, &WebSocketConnection::closed, &connection,
                         [this](int code, const QString& reason) {
                             closed = std::pair{code, reason};
                         });
    }
};

class WebSocketConnectorIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // Echoes text upper-cased and binary reversed; "close:<code>:<reason>" closes, "drop" aborts.
        backend.addWebSocketRoute(QStringLiteral("/echo"), [](QWebSocket* socket, const RecordedRequest&) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString& text) {
                if (text.startsWith(QLatin1String("close:"))) {
                    socket->close(QWebSocketProtocol::CloseCode(text.section(':', 1, 1).toInt()),
                                  text.section(':', 2));
                } else if (text == QLatin1String("drop")) {
                    socket->abort();
                } else {
                    socket->sendTextMessage(text.toUpper());
                }
            });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [socket](const QByteArray& data) {
                                 QByteArray reversed(data);
                                 std::reverse(reversed.begin(), reversed.end());
                                 socket->sendBinaryMessage(reversed);
                             });
        });
        // Speaks first, at once after the upgrade, and then closes.
        backend.addWebSocketRoute(QStringLiteral("/eager"), [](QWebSocket* socket, const RecordedRequest&) {
            socket->sendTextMessage(QStringLiteral("hello"));
            socket->sendBinaryMessage(QByteArray("\x00\x01", 2));
            socket->close(QWebSocketProtocol::CloseCode(4000), QStringLiteral("done already"));
        });
    }

    std::unique_ptr<WebSocketConnection> open(const QString& path,
                                              QList<std::pair<QByteArray, QByteArray>> headers = {})
    {
        WebSocketConnectRequest request = to(at(backend.wsBase(), path));
        request.headers = std::move(headers);
        WebSocketConnectResult result = await(connector.connect(request));
        EXPECT_TRUE(result.has_value()) << (result ? "" : nuvra::toString(result.error()).toStdString());
        return result ? std::move(*result) : nullptr;
    }

    WebSocketFailure failureOf(const WebSocketConnectRequest& request)
    {
        WebSocketConnectResult result = await(connector.connect(request));
        EXPECT_FALSE(result.has_value());
        return result ? WebSocketFailure{} : result.error();
    }

    FakeBackend backend;
    WebSocketConnector connector;
};

TEST_F(WebSocketConnectorIntegrationTest, UpgradeRequestCarriesTheHeaders)
{
    auto connection = open(QStringLiteral("/echo/patient-7?lang=de"),
                           {{"Authorization", "Bearer token-1"}, {"X-Client-Version", "1.4.0"}});
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->isOpen());
    const RecordedRequest upgrade = backend.requests().value(0);
    EXPECT_TRUE(upgrade.webSocket);
    EXPECT_EQ(upgrade.path, "/echo/patient-7");
    EXPECT_EQ(upgrade.query, "lang=de");
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(upgrade.header("X-Client-Version"), "1.4.0");
    EXPECT_EQ(upgrade.header("Upgrade").toLower(), "websocket");
}

TEST_F(WebSocketConnectorIntegrationTest, TextAndBinaryFramesTravelBothWays)
{
    auto connection = open(QStringLiteral("/echo"));
    ASSERT_TRUE(connection);
    Received received(*connection);
    const QByteArray pcm("\x01\x00\xff\x7f\x00", 5);
    EXPECT_TRUE(connection->sendText(QStringLiteral("{\"type\":\"start\",\"text\":\"äö\"}")));
    EXPECT_TRUE(connection->sendBinary(pcm));

    ASSERT_TRUE(waitUntil([&] { return received.texts.size() == 1 && received.binaries.size() == 1; }));
    EXPECT_EQ(received.texts[0], "{\"TYPE\":\"START\",\"TEXT\":\"ÄÖ\"}");
    EXPECT_EQ(received.binaries[0], QByteArray("\x00\x7f\xff\x00\x01", 5));
    const QList<WebSocketFrame> frames = backend.requests().value(0).frames;
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0],
              (WebSocketFrame{false, QStringLiteral("{\"type\":\"start\",\"text\":\"äö\"}").toUtf8()}));
    EXPECT_EQ(frames[1], (WebSocketFrame{true, pcm}));
}

TEST_F(WebSocketConnectorIntegrationTest, FramesSentRightAfterTheUpgradeAreNotLost)
{
    auto connection = open(QStringLiteral("/eager"));
    ASSERT_TRUE(connection);
    Received received(*connection);  // connected only now, after the server has already spoken
    ASSERT_TRUE(waitUntil([&] { return received.closed.has_value(); }));
    EXPECT_EQ(received.texts, QStringList{QStringLiteral("hello")});
    EXPECT_EQ(received.binaries, QList<QByteArray>{QByteArray("\x00\x01", 2)});
    EXPECT_EQ(received.closed->first, 4000);
    EXPECT_EQ(received.closed->second, "done already");
}

TEST_F(WebSocketConnectorIntegrationTest, CloseCodeAndReasonAreSeenOnBothSides)
{
    {
        auto connection = open(QStringLiteral("/echo"));
        ASSERT_TRUE(connection);
        Received received(*connection);
        connection->sendText(QStringLiteral("close:4001:server says bye"));
        ASSERT_TRUE(waitUntil([&] { return received.closed.has_value(); }));
        EXPECT_EQ(*received.closed, (std::pair<int, QString>{4001, QStringLiteral("server says bye")}));
        EXPECT_EQ(connection->closeCode(), 4001);
        EXPECT_EQ(connection->closeReason(), "server says bye");
        EXPECT_FALSE(connection->isOpen());
        EXPECT_FALSE(connection->sendText(QStringLiteral("late")));
    }
    backend.clearRequests();
    {
        auto connection = open(QStringLiteral("/echo"));
        ASSERT_TRUE(connection);
        Received received(*connection);
        connection->close(4002, QStringLiteral("client done"));
        ASSERT_TRUE(waitUntil([&] { return received.closed.has_value(); }));
        EXPECT_EQ(received.closed->first, 4002);
        ASSERT_TRUE(waitUntil([&] { return backend.requests().value(0).clientCloseCode.has_value(); }));
        EXPECT_EQ(backend.requests().value(0).clientCloseCode, 4002);
        EXPECT_EQ(backend.requests().value(0).clientCloseReason, "client done");
    }
}

TEST_F(WebSocketConnectorIntegrationTest, DroppedConnectionIsAnAbnormalClose)
{
    auto connection = open(QStringLiteral("/echo"));
    ASSERT_TRUE(connection);
    Received received(*connection);
    connection->sendText(QStringLiteral("drop"));
    ASSERT_TRUE(waitUntil([&] { return received.closed.has_value(); }));
    EXPECT_EQ(received.closed->first, 1006);
    EXPECT_FALSE(connection->isOpen());
}

TEST_F(WebSocketConnectorIntegrationTest, HangUpWithoutClosingHandshakeIsAnAbnormalClose)
{
    RawListener peer({.mode = RawListenerMode::upgradeThenHangUp, .trickleInterval = 50ms});
    ASSERT_TRUE(peer.listen());
    WebSocketConnectResult result =
        await(connector.connect(to(peer.url(QStringLiteral("ws"), QStringLiteral("/s")))));
    ASSERT_TRUE(result.has_value()) << nuvra::toString(result.error()).toStdString();
    Received received(**result);
    ASSERT_TRUE(waitUntil([&] { return received.closed.has_value(); }));
    EXPECT_EQ(received.closed->first, 1006);
    EXPECT_EQ((*result)->closeCode(), 1006);
}

TEST_F(WebSocketConnectorIntegrationTest, ConnectTimeoutEndsAStalledHandshakeAndClosesTheSocket)
{
    RawListener stall({.mode = RawListenerMode::stall});
    ASSERT_TRUE(stall.listen());
    QElapsedTimer elapsed;
    elapsed.start();
    const WebSocketFailure failure =
        failureOf(to(stall.url(QStringLiteral("ws"), QStringLiteral("/health/ws")), 300ms));
    EXPECT_EQ(failure.kind, WebSocketFailureKind::timeout);
    EXPECT_GE(elapsed.elapsed(), 250);
    EXPECT_LT(elapsed.elapsed(), 2000);
    EXPECT_TRUE(stall.received().startsWith("GET /health/ws HTTP/1.1\r\n"));
    EXPECT_EQ(nuvra::probeFailureReason(failure, 300ms), "timeout after 300ms");
    EXPECT_TRUE(waitUntil([&] { return stall.openConnectionCount() == 0; }))
        << "the abandoned socket is still open";
}

// Each way a health probe fails, with the reason the host monitor logs.
TEST_F(WebSocketConnectorIntegrationTest, ProbeReasonsForEveryFailure)
{
    const QString refusedText = QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
    const quint16 closed = nuvra::fakes::closedPort();
    const WebSocketFailure refused =
        failureOf(to(QUrl(QStringLiteral("ws://127.0.0.1:%1/health/ws").arg(closed))));
    EXPECT_EQ(refused.kind, WebSocketFailureKind::socket);
    EXPECT_EQ(refused.osMessage, refusedText);
    EXPECT_EQ(nuvra::probeFailureReason(refused, 4s), "socket: " + refusedText);
    EXPECT_EQ(nuvra::probeFailureReason(refused, 4s), "socket: Connection refused");

    RawListener forbidding({.mode = RawListenerMode::refuseUpgrade});
    ASSERT_TRUE(forbidding.listen());
    const WebSocketFailure forbidden =
        failureOf(to(forbidding.url(QStringLiteral("ws"), QStringLiteral("/health/ws"))));
    EXPECT_EQ(forbidden.kind, WebSocketFailureKind::upgradeRefused)
        << nuvra::toString(forbidden).toStdString();
    EXPECT_TRUE(nuvra::probeFailureReason(forbidden, 4s).startsWith("upgrade refused: "));
    EXPECT_TRUE(forbidden.message.contains(QLatin1String("403"))) << forbidden.message.toStdString();

    RawListener closing({.mode = RawListenerMode::closeImmediately});
    ASSERT_TRUE(closing.listen());
    const WebSocketFailure hungUp =
        failureOf(to(closing.url(QStringLiteral("ws"), QStringLiteral("/health/ws"))));
    EXPECT_EQ(hungUp.kind, WebSocketFailureKind::upgradeRefused) << nuvra::toString(hungUp).toStdString();

    RawListener tls({.mode = RawListenerMode::tls, .tls = tlsFixtureIdentity(QStringLiteral("localhost"))});
    ASSERT_TRUE(tls.listen());
    const WebSocketFailure untrusted =
        failureOf(to(tls.url(QStringLiteral("wss"), QStringLiteral("/health/ws"))));
    EXPECT_EQ(untrusted.kind, WebSocketFailureKind::tls) << nuvra::toString(untrusted).toStdString();
    EXPECT_TRUE(nuvra::probeFailureReason(untrusted, 4s).startsWith("tls: "));
    EXPECT_GT(nuvra::probeFailureReason(untrusted, 4s).size(), 5);

    const WebSocketFailure wrongScheme = failureOf(to(at(backend.httpBase(), QStringLiteral("/health/ws"))));
    EXPECT_EQ(wrongScheme.kind, WebSocketFailureKind::other);
    EXPECT_EQ(nuvra::probeFailureReason(wrongScheme, 4s),
              wrongScheme.errorName + QStringLiteral(": ") + wrongScheme.message);
    EXPECT_FALSE(wrongScheme.errorName.isEmpty());
}

// A refused upgrade carries the status the peer answered, so that callers can tell a refused
// sign-in from a broken server; failures without an answer carry none.
TEST_F(WebSocketConnectorIntegrationTest, ARefusedUpgradeCarriesItsHttpStatus)
{
    struct Case {
        const char* name;
        RawListenerOptions options;
        WebSocketFailureKind kind;
        int status;
    };
    const auto answering = [](const QByteArray& head) {
        return RawListenerOptions{.mode = RawListenerMode::trickle,
                                  .trickleInterval = 1ms,
                                  .response = head + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                                  .closeAfterResponse = true};
    };
    const Case cases[] = {
        {"403", {.mode = RawListenerMode::refuseUpgrade}, WebSocketFailureKind::upgradeRefused, 403},
        {"401", answering("HTTP/1.1 401 Unauthorized"), WebSocketFailureKind::upgradeRefused, 401},
        {"500", answering("HTTP/1.1 500 Internal Server Error"), WebSocketFailureKind::upgradeRefused, 500},
        {"closed mid-handshake", {.mode = RawListenerMode::closeImmediately}, WebSocketFailureKind::upgradeRefused, 0},
        {"silent", {.mode = RawListenerMode::stall}, WebSocketFailureKind::timeout, 0},
    };
    for (const Case& c : cases) {
        RawListener peer(c.options);
        ASSERT_TRUE(peer.listen()) << c.name;
        const WebSocketFailure failure =
            failureOf(to(peer.url(QStringLiteral("ws"), QStringLiteral("/correct-field/7")), 500ms));
        EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << nuvra::toString(failure).toStdString();
        EXPECT_EQ(failure.httpStatus, c.status) << c.name << ": " << nuvra::toString(failure).toStdString();
    }
    const WebSocketFailure refused =
        failureOf(to(QUrl(QStringLiteral("ws://127.0.0.1:%1/x").arg(nuvra::fakes::closedPort()))));
    EXPECT_EQ(refused.kind, WebSocketFailureKind::socket);
    EXPECT_EQ(refused.httpStatus, 0);
}

TEST_F(WebSocketConnectorIntegrationTest, HealthEndpointFollowsItsConfiguredBehaviour)
{
    const WebSocketConnectRequest health = to(at(backend.wsBase(), QStringLiteral("/health/ws")), 300ms);
    WebSocketConnectResult accepted = await(connector.connect(health));
    ASSERT_TRUE(accepted.has_value());
    (*accepted)->close();

    backend.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::refuse);
    EXPECT_EQ(failureOf(health).kind, WebSocketFailureKind::upgradeRefused);
    backend.setHealthWebSocketBehaviour(HealthWebSocketBehaviour::stall);
    EXPECT_EQ(failureOf(health).kind, WebSocketFailureKind::timeout);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/health/ws")), 3);

    // Paths without a route are refused as well.
    EXPECT_EQ(failureOf(to(at(backend.wsBase(), QStringLiteral("/nowhere")))).kind,
              WebSocketFailureKind::upgradeRefused);
}

TEST(WebSocketTlsIntegrationTest, TrustedCertificateOpensWssForItsHostOnly)
{
    FakeBackend secure;
    ASSERT_TRUE(secure.listen(0, tlsFixtureIdentity(QStringLiteral("localhost"))));
    secure.addWebSocketRoute(QStringLiteral("/echo"), [](QWebSocket* socket, const RecordedRequest&) {
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString& text) {
            socket->sendTextMessage(text + QStringLiteral("!"));
        });
    });
    const QUrl url = at(secure.wsBase(), QStringLiteral("/echo"));

    WebSocketConnector untrusting;
    WebSocketConnectResult refused = await(untrusting.connect(to(url)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, WebSocketFailureKind::tls);

    WebSocketConnector trusting;
    trusting.trustCertificate(QStringLiteral("127.0.0.1"),
                              tlsFixtureIdentity(QStringLiteral("localhost")).certificate);
    WebSocketConnectResult opened = await(trusting.connect(to(url)));
    ASSERT_TRUE(opened.has_value()) << nuvra::toString(opened.error()).toStdString();
    Received received(**opened);
    (*opened)->sendText(QStringLiteral("hi"));
    ASSERT_TRUE(waitUntil([&] { return received.texts.size() == 1; }));
    EXPECT_EQ(received.texts[0], "hi!");

    WebSocketConnector trustingOther;
    trustingOther.trustCertificate(QStringLiteral("127.0.0.1"),
                                   tlsFixtureIdentity(QStringLiteral("other")).certificate);
    WebSocketConnectResult wrong = await(trustingOther.connect(to(url)));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, WebSocketFailureKind::tls);
}

TEST(WebSocketProbeReasonTest, ReasonTexts)
{
    struct Case {
        WebSocketFailure failure;
        std::chrono::milliseconds limit;
        QString reason;
    };
    const Case cases[] = {
        {{WebSocketFailureKind::timeout, QStringLiteral("x"), {}, {}},
         4000ms,
         QStringLiteral("timeout after 4s")},
        {{WebSocketFailureKind::timeout, {}, {}, {}}, 15s, QStringLiteral("timeout after 15s")},
        {{WebSocketFailureKind::tls, QStringLiteral("The certificate is self-signed, and untrusted"), {}, {}},
         4s,
         QStringLiteral("tls: The certificate is self-signed, and untrusted")},
        {{WebSocketFailureKind::socket, QStringLiteral("Qt text"), QStringLiteral("Connection refused"), {}},
         4s,
         QStringLiteral("socket: Connection refused")},
        {{WebSocketFailureKind::socket, QStringLiteral("Host not found"), {}, {}},
         4s,
         QStringLiteral("socket: Host not found")},
        {{WebSocketFailureKind::upgradeRefused,
          QStringLiteral("Unhandled http status code: 403 (Forbidden)."),
          {},
          {}},
         4s,
         QStringLiteral("upgrade refused: Unhandled http status code: 403 (Forbidden).")},
        {{WebSocketFailureKind::other,
          QStringLiteral("Unsupported WebSocket scheme: http"),
          {},
          QStringLiteral("UnsupportedSocketOperationError")},
         4s,
         QStringLiteral("UnsupportedSocketOperationError: Unsupported WebSocket scheme: http")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nuvra::probeFailureReason(c.failure, c.limit), c.reason);
    }
}

}  // namespace
