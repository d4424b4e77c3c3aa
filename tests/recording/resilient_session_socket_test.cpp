#include "record/session_protocol.h"
#include "recording/resilient_session_socket.h"

#include "fakes/fake_speech_backend.h"
#include "platform/in_memory_websocket_connector.h"
#include "platform/log.h"
#include "platform/websocket_connector.h"
#include "recording_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::fakes::FakeBackend;
using nuvra::fakes::FakeSpeechBackend;
using nuvra::fakes::SpeechStep;
using nuvra::test::await;
using nuvra::test::numberedChunk;
using nuvra::test::waitUntil;
using Trigger = SpeechStep::Trigger;

namespace {

QCoro::Task<std::optional<QString>> fixedToken(QString token)
{
    co_return token;
}

class ResilientSessionSocketIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen()) << backend.errorString().toStdString();
        speech.setExpectedToken(QStringLiteral("token-1"));
    }

    std::unique_ptr<ResilientSessionSocket> make(ResilientSessionSocketOptions options)
    {
        options.connector = &connector;
        auto socket = std::make_unique<ResilientSessionSocket>(
            session_protocol::sessionUrl(backend.wsBase().toString(), QStringLiteral("p 1/2")),
            [this]() { return fixedToken(token); },
            [this](const ResilientSessionSocket::Frame& frame) { received.append(frame); },
            [this](ConnectionState state) { states.append(state); },
            [this](const QString& reason) { failures.append(reason); }, std::move(options));
        return socket;
    }

    std::unique_ptr<ResilientSessionSocket> connected(ResilientSessionSocketOptions options)
    {
        auto socket = make(std::move(options));
        const auto result = await(socket->connect());
        EXPECT_TRUE(result.has_value()) << result.error().toStdString();
        EXPECT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 1; }));
        return socket;
    }

    // Sends chunks from..to-1 and returns their bytes.
    QByteArray sendChunks(ResilientSessionSocket& socket, int from, int to, int size = 640)
    {
        QByteArray all;
        for (int i = from; i < to; ++i) {
            const QByteArray chunk = numberedChunk(i, size);
            socket.sendAudio(chunk);
            all += chunk;
        }
        return all;
    }

    test::ScaledClock clock{50};
    FakeBackend backend;
    FakeSpeechBackend speech{backend};
    WebSocketConnector connector;
    QString token = QStringLiteral("token-1");
    QList<ResilientSessionSocket::Frame> received;
    QList<ConnectionState> states;
    QStringList failures;
    LogCapture logs;
};

TEST_F(ResilientSessionSocketIntegrationTest, ConnectsWithTheBearerTokenAndKeepsFrameOrder)
{
    speech.addStep(SpeechStep::text(Trigger::connected, R"({"status":"hello"})"));
    auto socket = connected(test::scaledSocketOptions(clock));
    EXPECT_EQ(states, QList<ConnectionState>{ConnectionState::connected});

    ASSERT_TRUE(socket->sendText(session_protocol::defaultAudioConfig()));
    const QByteArray audio = sendChunks(*socket, 0, 5);
    bool delivered = false;
    ASSERT_TRUE(socket->sendControlFrame(session_protocol::recordingStoppedFrame(), [&] { delivered = true; }));
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(waitUntil([&] { return speech.connection(1).recordingStopped; }));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));

    const auto connection = speech.connection(1);
    EXPECT_EQ(connection.path, QStringLiteral("/stream-ambient/p 1/2"));
    EXPECT_EQ(connection.target, QByteArray("/stream-ambient/p%201%2F2"));
    EXPECT_EQ(connection.header("Authorization"), QByteArray("Bearer token-1"));
    ASSERT_EQ(connection.frames.size(), 7);
    EXPECT_FALSE(connection.frames[0].binary);
    EXPECT_EQ(connection.audio(), audio);
    EXPECT_TRUE(connection.frames.last().binary);
    EXPECT_EQ(connection.frames.last().data, session_protocol::recordingStoppedFrame());
    EXPECT_EQ(std::get<QString>(received.first()), QStringLiteral(R"({"status":"hello"})"));
    // The token goes only into the header.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("token-1"))) << line.toStdString();
    }
}

TEST_F(ResilientSessionSocketIntegrationTest, FirstConnectFailuresAreReportedAndNotRetried)
{
    {
        token.clear();
        auto socket = make(test::scaledSocketOptions(clock));
        const auto result = await(socket->connect());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), QStringLiteral("No valid auth token"));
    }
    token = QStringLiteral("token-1");
    speech.refuseHandshakes(1);
    {
        auto socket = make(test::scaledSocketOptions(clock));
        const auto result = await(socket->connect());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), QStringLiteral("Connection handshake failed"));
        EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Connection handshake failed: ")));
    }
    speech.stallHandshakes(1);
    {
        auto socket = make(test::scaledSocketOptions(clock));
        const auto result = await(socket->connect());
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Connection error: timeout after")));
    }
    test::spinFor(100ms);
    EXPECT_EQ(speech.connectionCount(), 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ResilientSessionSocketIntegrationTest, PolicyClosesEndTheSessionWithTheirReason)
{
    struct Case {
        std::optional<QString> expectedToken;
        std::optional<std::pair<int, QString>> scriptedClose;
        QString reason;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("another-token"), std::nullopt, QStringLiteral("AUTH_EXPIRED")},
        {std::nullopt, std::pair{1008, QStringLiteral("No token provided")}, QStringLiteral("AUTH_EXPIRED")},
        {std::nullopt, std::pair{1008, QStringLiteral("Too many sessions")}, QStringLiteral("POLICY_VIOLATION")},
        {std::nullopt, std::pair{1008, QString()}, QStringLiteral("POLICY_VIOLATION")},
    };
    for (const Case& c : cases) {
        FakeBackend server;
        ASSERT_TRUE(server.listen());
        FakeSpeechBackend fake(server);
        fake.setExpectedToken(c.expectedToken);
        if (c.scriptedClose) {
            fake.addStep(SpeechStep::closeWith(Trigger::connected, c.scriptedClose->first, c.scriptedClose->second));
        }
        failures.clear();
        auto options = test::scaledSocketOptions(clock);
        options.connector = &connector;
        ResilientSessionSocket socket(
            session_protocol::sessionUrl(server.wsBase().toString(), QStringLiteral("1")),
            [this]() { return fixedToken(token); }, {}, {}, [this](const QString& reason) { failures.append(reason); },
            options);
        ASSERT_TRUE(await(socket.connect()).has_value());
        ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); })) << c.reason.toStdString();
        EXPECT_EQ(failures, QStringList{c.reason});
        EXPECT_EQ(socket.state(), ConnectionState::disconnected);
        test::spinFor(150ms);
        EXPECT_EQ(fake.connectionCount(), 1) << "no reconnect after a policy close";
    }
}

TEST_F(ResilientSessionSocketIntegrationTest, DropBuffersAudioAndFlushesItInOrderAfterTheReconnect)
{
    auto socket = connected(test::scaledSocketOptions(clock));
    QByteArray expected = sendChunks(*socket, 0, 10);
    ASSERT_TRUE(waitUntil([&] { return speech.connection(1).audioBytes == expected.size(); }));

    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    expected += sendChunks(*socket, 10, 60);
    bool delivered = false;
    EXPECT_FALSE(socket->sendControlFrame(session_protocol::recordingStoppedFrame(), [&] { delivered = true; }));
    EXPECT_FALSE(delivered) << "the stop is only buffered while the connection is down";
    EXPECT_GT(socket->undeliveredAudioBytes(), 0);

    ASSERT_TRUE(waitUntil([&] { return speech.connection(2).recordingStopped; }));
    EXPECT_TRUE(delivered);
    EXPECT_EQ(speech.allAudio(), expected);
    const auto second = speech.connection(2);
    EXPECT_EQ(second.frames.last().data, session_protocol::recordingStoppedFrame());
    EXPECT_EQ(second.header("Authorization"), QByteArray("Bearer token-1"));
    EXPECT_EQ(states, (QList<ConnectionState>{ConnectionState::connected, ConnectionState::reconnecting,
                                              ConnectionState::connected}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Reconnect attempt 1/3 in ")));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ResilientSessionSocketIntegrationTest, LiveAudioDuringTheFlushQueuesBehindTheBuffer)
{
    auto options = test::scaledSocketOptions(clock);
    options.flushPause = 20ms;  // the flush takes several slices
    auto socket = connected(options);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    // 100 chunks of 20 ms: 2 s of audio, five slices of 400 ms.
    QByteArray expected = sendChunks(*socket, 0, 100);
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::connected; }));
    // Live audio while the flush is still running: it must not overtake.
    ASSERT_GT(socket->bufferedChunks(), 0);
    EXPECT_FALSE(socket->sendAudio(numberedChunk(100)));
    expected += numberedChunk(100);
    for (int i = 101; i < 130; ++i) {
        const QByteArray chunk = numberedChunk(i);
        socket->sendAudio(chunk);
        expected += chunk;
        test::spinFor(2ms);
    }
    ASSERT_TRUE(waitUntil([&] { return speech.totalAudioBytes() == expected.size(); }));
    EXPECT_EQ(speech.allAudio(), expected);
    // Each chunk kept its own frame.
    EXPECT_EQ(speech.connection(2).frames.size(), 130);
    EXPECT_EQ(socket->bufferedChunks(), 0);
    // Once the buffer is empty, audio goes straight out again.
    EXPECT_TRUE(socket->sendAudio(numberedChunk(130)));
}

TEST_F(ResilientSessionSocketIntegrationTest, StalledHandshakesTimeOutAndALaterAttemptSucceeds)
{
    auto socket = connected(test::scaledSocketOptions(clock));
    speech.stallHandshakes(2);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    const QByteArray expected = sendChunks(*socket, 0, 20);
    ASSERT_TRUE(waitUntil([&] { return speech.connectionCount() == 2 && speech.totalAudioBytes() == expected.size(); }));
    EXPECT_EQ(speech.stalledHandshakes(), 2);
    EXPECT_EQ(speech.allAudio(), expected);
    EXPECT_EQ(logs.count(QStringLiteral("[RESILIENCE] Connection error: timeout after")), 2);
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Reconnect attempt 3/3 in ")));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ResilientSessionSocketIntegrationTest, ThreeRefusedAttemptsReportTheSecondsSpent)
{
    auto socket = connected(test::scaledSocketOptions(clock));
    speech.refuseHandshakes(3);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    ASSERT_EQ(failures.size(), 1);
    bool ok = false;
    const int seconds = failures.first().toInt(&ok);
    ASSERT_TRUE(ok) << failures.first().toStdString();
    // 2 + 4 + 8 s of waiting, plus three quick refusals.
    EXPECT_GE(seconds, 14);
    EXPECT_LE(seconds, 20);
    EXPECT_EQ(speech.refusedHandshakes(), 3);
    EXPECT_EQ(socket->state(), ConnectionState::disconnected);
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Reconnection failed after 3 attempts")));
    // Audio sent after the failure is kept for the owner to count, not sent anywhere.
    socket->sendAudio(numberedChunk(1));
    EXPECT_EQ(socket->undeliveredAudioBytes(), 640);
    test::spinFor(100ms);
    EXPECT_EQ(speech.connectionCount(), 1);
}

TEST_F(ResilientSessionSocketIntegrationTest, FiveRapidCyclesGiveUpAndALongConnectionResetsTheCount)
{
    // Every connection is closed as soon as it opens.
    for (int n = 1; n <= 12; ++n) {
        if (n != 4) {
            speech.addStep(SpeechStep::closeWith(Trigger::connected, 1000, QString(), 0, n));
        }
    }
    auto socket = make(test::scaledSocketOptions(clock));
    ASSERT_TRUE(await(socket->connect()).has_value());
    // Connection 4 stays open for 6 (scaled) seconds, then the server closes it.
    ASSERT_TRUE(waitUntil([&] { return speech.connectionCount() == 4 && speech.openConnectionCount() == 1; }));
    clock.advance(6000ms);
    speech.closeAll(1000, QString());
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, 20s));
    EXPECT_EQ(failures, QStringList{QStringLiteral("POLICY_VIOLATION")});
    // 3 rapid cycles, the reset, then 5 more.
    EXPECT_EQ(speech.connectionCount(), 9);
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] 5 consecutive rapid connect->close cycles - giving up")));
}

TEST_F(ResilientSessionSocketIntegrationTest, DisposeDuringTheCountdownCancelsQuietly)
{
    auto socket = connected(test::scaledSocketOptions(clock, 5));  // 2 s wait takes 400 ms
    sendChunks(*socket, 0, 3);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    sendChunks(*socket, 3, 8);
    await(socket->dispose());
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Discarding 3200 buffered bytes in 5 chunks (0.1 s of audio)")));
    test::spinFor(700ms);
    EXPECT_TRUE(logs.contains(QStringLiteral("[RESILIENCE] Reconnection cancelled during countdown")));
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(speech.connectionCount(), 1);
    EXPECT_FALSE(socket->sendAudio(numberedChunk(9)));
    EXPECT_FALSE(socket->sendText(QStringLiteral("{}")));
    EXPECT_EQ(socket->bufferedBytes(), 0);
}

TEST_F(ResilientSessionSocketIntegrationTest, TextIsNeverBuffered)
{
    auto socket = connected(test::scaledSocketOptions(clock));
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    EXPECT_FALSE(socket->sendText(QStringLiteral(R"({"type":"field_edited","field":"history"})")));
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::connected; }));
    test::spinFor(50ms);
    EXPECT_TRUE(speech.connection(2).frames.isEmpty());
}

TEST_F(ResilientSessionSocketIntegrationTest, TheBufferHoldsTheLongestOutageAndDropsOnlyPastItsLimit)
{
    // 44 s of 16 kHz mono PCM16 (the longest outage) fits the default limit whole.
    {
        auto socket = connected(test::scaledSocketOptions(clock));
        speech.stallHandshakes(1000);
        speech.dropAll();
        ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
        for (int i = 0; i < 1100; ++i) {
            socket->sendAudio(numberedChunk(i, 1280));  // 40 ms each: 44 s
        }
        EXPECT_EQ(socket->bufferedChunks(), 1100);
        EXPECT_EQ(socket->droppedBytes(), 0);
        EXPECT_FALSE(logs.contains(QStringLiteral("Buffer overflow")));
        await(socket->dispose());
    }
    speech.resume();
    // Past the limit the oldest audio goes, counted, and the owner hears of it once per outage.
    auto options = test::scaledSocketOptions(clock);
    options.bufferLimitBytes = 10 * 1000;
    auto socket = make(options);
    QList<std::pair<qint64, double>> drops;
    socket->setDropCallback([&](qint64 bytes, double seconds) { drops.append({bytes, seconds}); });
    ASSERT_TRUE(await(socket->connect()).has_value());
    ASSERT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 1; }));
    const int first = speech.connectionCount();
    speech.stallHandshakes(1);
    speech.dropAll();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    for (int i = 0; i < 14; ++i) {
        socket->sendAudio(numberedChunk(i, 1000));
    }
    socket->sendControlFrame(session_protocol::recordingStoppedFrame());
    // Four chunks made room for chunks 10 to 13, chunk 4 for the stop message.
    EXPECT_EQ(socket->droppedBytes(), 5000);
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0].first, 1000);
    EXPECT_DOUBLE_EQ(drops[0].second, 1000.0 / 32000.0);
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[RESILIENCE] Buffer overflow: dropped 1 oldest chunks (1000 bytes, 0.0 s of audio; 5000 bytes, 0.2 s lost")));
    // The stop message is never what is dropped.
    ASSERT_TRUE(waitUntil([&] { return speech.connection(first + 1).recordingStopped; }));
    QByteArray expected;
    for (int i = 5; i < 14; ++i) {
        expected += numberedChunk(i, 1000);
    }
    EXPECT_EQ(speech.connection(first + 1).audio(), expected);
}

}  // namespace

namespace {

// The same socket over a connection that stays in the process: every frame is seen as it is sent.
class ResilientSessionSocketInMemoryTest : public ::testing::Test {
protected:
    std::unique_ptr<ResilientSessionSocket> make()
    {
        auto options = test::scaledSocketOptions(clock);
        options.connector = &connector;
        return std::make_unique<ResilientSessionSocket>(
            session_protocol::sessionUrl(QStringLiteral("ws://127.0.0.1:8000"), QStringLiteral("p1")),
            [this]() { return fixedToken(QStringLiteral("token-%1").arg(++tokens)); },
            [this](const ResilientSessionSocket::Frame& frame) { received.append(frame); },
            [this](ConnectionState state) { states.append(state); },
            [this](const QString& reason) { failures.append(reason); }, std::move(options));
    }

    QByteArray audioSent() const
    {
        QByteArray all;
        for (const auto& frame : sent) {
            if (const auto* bytes = std::get_if<QByteArray>(&frame)) {
                all += *bytes;
            }
        }
        return all;
    }

    test::ScaledClock clock{50};
    QList<InMemoryWebSocketConnection::Frame> sent;
    QList<QByteArray> authorizations;
    bool refuse = false;
    InMemoryWebSocketConnector connector{[this](const WebSocketConnectRequest& request)
                                             -> std::expected<InMemoryWebSocketConnection::FrameSink, WebSocketFailure> {
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization") {
                authorizations.append(value);
            }
        }
        if (refuse) {
            return std::unexpected(WebSocketFailure{WebSocketFailureKind::socket, QStringLiteral("refused"), {}, {}});
        }
        return [this](const InMemoryWebSocketConnection::Frame& frame) { sent.append(frame); };
    }};
    int tokens = 0;
    QList<ResilientSessionSocket::Frame> received;
    QList<ConnectionState> states;
    QStringList failures;
    LogCapture logs;
};

}  // namespace

TEST_F(ResilientSessionSocketInMemoryTest, FramesGoOutAtOnceAndTheOutageIsBridged)
{
    auto socket = make();
    ASSERT_TRUE(await(socket->connect()).has_value());
    EXPECT_EQ(authorizations, QList<QByteArray>{"Bearer token-1"});
    QByteArray expected;
    for (int i = 0; i < 5; ++i) {
        expected += numberedChunk(i);
        EXPECT_TRUE(socket->sendAudio(numberedChunk(i))) << "sent on an open connection: " << i;
    }
    EXPECT_EQ(audioSent(), expected) << "nothing waits for the event loop";
    connector.lastConnection()->peerSendText(QStringLiteral("{\"type\":\"x\"}"));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(std::get<QString>(received.first()), QStringLiteral("{\"type\":\"x\"}"));

    connector.lastConnection()->peerDrop();
    ASSERT_TRUE(waitUntil([&] { return socket->state() == ConnectionState::reconnecting; }));
    for (int i = 5; i < 20; ++i) {
        expected += numberedChunk(i);
        EXPECT_FALSE(socket->sendAudio(numberedChunk(i)));
    }
    bool delivered = false;
    socket->sendControlFrame(session_protocol::recordingStoppedFrame(), [&] { delivered = true; });
    ASSERT_TRUE(waitUntil([&] { return delivered; }));
    EXPECT_EQ(audioSent(), expected + session_protocol::recordingStoppedFrame());
    EXPECT_EQ(authorizations, (QList<QByteArray>{"Bearer token-1", "Bearer token-2"})) << "a fresh token";
    EXPECT_EQ(connector.connectCount(), 2);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ResilientSessionSocketInMemoryTest, PeerClosesAndRefusalsEndTheSessionAsOverTheNetwork)
{
    {
        auto socket = make();
        ASSERT_TRUE(await(socket->connect()).has_value());
        connector.lastConnection()->peerClose(1008, QStringLiteral("Authentication failed"));
        ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures, QStringList{QStringLiteral("AUTH_EXPIRED")});
        EXPECT_EQ(connector.connectCount(), 1) << "a policy close is not retried";
    }
    failures.clear();
    refuse = true;
    auto refused = make();
    const auto result = await(refused->connect());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), QStringLiteral("Connection handshake failed"));
    EXPECT_FALSE(refused->sendText(QStringLiteral("x")));
}

TEST_F(ResilientSessionSocketInMemoryTest, DisposeClosesTheConnectionWithANormalClose)
{
    auto socket = make();
    ASSERT_TRUE(await(socket->connect()).has_value());
    QPointer<InMemoryWebSocketConnection> connection = connector.lastConnection();
    bool closed = false;
    int code = 0;
    QObject::connect(connection.data(), &WebSocketConnection::closed, [&](int closeCode, const QString&) {
        closed = true;
        code = closeCode;
    });
    await(socket->dispose());
    EXPECT_TRUE(closed);
    EXPECT_EQ(code, 1000);
    EXPECT_FALSE(socket->sendAudio(numberedChunk(1)));
    EXPECT_TRUE(waitUntil([&] { return connection.isNull(); })) << "the connection is released";
}
