#include "platform/error_reporter.h"
#include "platform/http_client.h"
#include "platform/websocket_connector.h"

#include "fakes/fake_backend.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

QString devstackProgram()
{
    return QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra_devstack");
}

class DevstackIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(devstackProgram()).isExecutable()) {
            GTEST_SKIP() << "nuvra_devstack is not built: " << devstackProgram().toStdString();
        }
        port = nuvra::fakes::closedPort();
        errorsPort = nuvra::fakes::closedPort();
        ASSERT_NE(port, 0);
        ASSERT_NE(errorsPort, 0);
    }

    void TearDown() override
    {
        for (QProcess* process : {&devstack, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    bool start(QProcess& process)
    {
        process.start(devstackProgram(), {QStringLiteral("--port"), QString::number(port),
                                          QStringLiteral("--errors-port"), QString::number(errorsPort)});
        return process.waitForStarted(5000);
    }

    quint16 port = 0;
    quint16 errorsPort = 0;
    QProcess devstack;
    QProcess second;
};

TEST_F(DevstackIntegrationTest, ServesTheBackendAndAnnouncesIt)
{
    ASSERT_TRUE(start(devstack));
    QByteArray output;
    ASSERT_TRUE(waitUntil([&] {
        output += devstack.readAllStandardOutput();
        return output.count('\n') >= 2;
    }));
    const QByteArray errorsDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                                 QByteArray::number(errorsPort) + "/4242";
    EXPECT_EQ(output, "devstack: backend on http://127.0.0.1:" + QByteArray::number(port) +
                          "\ndevstack: error service on " + errorsDsn + "\n");

    nuvra::HttpClient client;
    const auto report =
        await(client.postJson(QUrl(QStringLiteral("http://127.0.0.1:%1/health/host-fallback").arg(port)), {},
                              nuvra::json::Object{}, 5s));
    ASSERT_TRUE(report.has_value()) << nuvra::toString(report.error()).toStdString();
    EXPECT_EQ(report->status, 202);

    nuvra::WebSocketConnector connector;
    nuvra::WebSocketConnectRequest probe;
    probe.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/health/ws").arg(port));
    probe.connectTimeout = 5s;
    auto connection = await(connector.connect(probe));
    ASSERT_TRUE(connection.has_value()) << nuvra::toString(connection.error()).toStdString();
    (*connection)->close();

    // The run build's reports land at the error service, which prints each one.
    nuvra::ErrorReporterOptions options;
    options.dsn = QString::fromLatin1(errorsDsn);
    nuvra::ErrorReporter reporter(options);
    reporter.captureMessage(QStringLiteral("devstack check"));
    ASSERT_TRUE(waitUntil([&] {
        output += devstack.readAllStandardOutput();
        return output.contains("devstack: error report ") && reporter.deliveredCount() == 1;
    }));
    EXPECT_TRUE(output.contains(R"("formatted":"devstack check")"));
}

TEST_F(DevstackIntegrationTest, TakenPortEndsWithAMessage)
{
    ASSERT_TRUE(start(devstack));
    ASSERT_TRUE(waitUntil([&] { return devstack.canReadLine(); }));

    ASSERT_TRUE(start(second));
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("devstack: cannot listen on 127.0.0.1:" +
                                                       QByteArray::number(port)));
}

TEST_F(DevstackIntegrationTest, StopsCleanlyOnTerminateAndInterrupt)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        ASSERT_TRUE(start(devstack));
        ASSERT_TRUE(waitUntil([&] { return devstack.canReadLine(); }));
        ASSERT_EQ(::kill(pid_t(devstack.processId()), signal), 0);
        ASSERT_TRUE(devstack.waitForFinished(10000)) << signal;
        EXPECT_EQ(devstack.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(devstack.exitCode(), 0) << signal;
        // The port is free again.
        nuvra::fakes::FakeBackend successor;
        EXPECT_TRUE(successor.listen(port)) << successor.errorString().toStdString();
    }
}

TEST_F(DevstackIntegrationTest, PlaysTheConsultationAndTakesOutageOrders)
{
    ASSERT_TRUE(start(devstack));
    ASSERT_TRUE(waitUntil([&] { return devstack.canReadLine(); }));
    const QString base = QStringLiteral("127.0.0.1:%1").arg(port);
    nuvra::HttpClient http;
    const auto order = [&](const QString& path) {
        const auto answer = await(http.postJson(QUrl(QStringLiteral("http://") + base + path), {}, nuvra::json::Object{}, 5s));
        return answer.has_value() ? answer->status : -1;
    };
    nuvra::WebSocketConnector connector;
    const auto open = [&] {
        nuvra::WebSocketConnectRequest request;
        request.url = QUrl(QStringLiteral("ws://") + base + QStringLiteral("/stream-ambient/7"));
        request.headers = {{"Authorization", "Bearer any-token"}};
        request.connectTimeout = 5s;
        return await(connector.connect(request));
    };

    // A whole consultation: 17 s of audio, then the stop.
    auto session = open();
    ASSERT_TRUE(session.has_value()) << nuvra::toString(session.error()).toStdString();
    QStringList received;
    QObject::connect(session->get(), &nuvra::WebSocketConnection::textMessageReceived, session->get(),
                     [&](const QString& text) { received.append(text); });
    for (int i = 0; i < 17 * 10; ++i) {
        (*session)->sendBinary(QByteArray(3200, char(i)));
    }
    (*session)->sendBinary(QByteArray(R"({"type":"recording_stopped"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty() && received.last().contains("transcription_complete"); }));
    const QString all = received.join(QLatin1Char('\n'));
    for (const char* kind : {"\"translation_state\"", "\"temporarytranscript\"", "\"transcription\"", "\"voice_mode\"",
                             "\"no_audio_warning\"", "\"category\"", "\"translation_update\"", "\"session_phase\"",
                             "\"icd_provenance\"", "\"billing_messages\"", "\"recording_stopped_acknowledged\""}) {
        EXPECT_TRUE(all.contains(QLatin1String(kind))) << kind;
    }
    (*session)->close();

    // Orders: refuse the next handshake, then resume; drop a running session.
    EXPECT_EQ(order(QStringLiteral("/devstack/speech/refuse?count=1")), 200);
    auto refused = open();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, nuvra::WebSocketFailureKind::upgradeRefused);
    auto again = open();
    ASSERT_TRUE(again.has_value());
    bool closed = false;
    int code = 0;
    QObject::connect(again->get(), &nuvra::WebSocketConnection::closed, again->get(), [&](int c, const QString&) {
        closed = true;
        code = c;
    });
    EXPECT_EQ(order(QStringLiteral("/devstack/speech/drop")), 200);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(code, 1006) << "dropped without a close frame";
    EXPECT_EQ(order(QStringLiteral("/devstack/speech/stall?count=zero")), 400);
}

}  // namespace
