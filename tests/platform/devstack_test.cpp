/*
 * Runs the built nuvra_devstack program as a child process and talks to it over loopback with the
 * app's own HTTP, WebSocket and hosted-service clients, checking what it prints, answers and
 * leaves behind. The fixture picks three ports, start() hands them over on the command line, and
 * outputUntil() reads the console up to the line about hosted auth, which the tests take as the
 * sign that the program is ready. A test that restarts the program ends the old one first, because
 * the ports stay the same for the whole test. Two plain tests need no child process: one runs the
 * fake hosted service in the test itself, the other scans the app's sources for column names.
 */
#include "platform/error_reporter.h"
#include "content/icd_code_matcher.h"
#include "platform/http_client.h"
#include "platform/crypto.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "platform/websocket_connector.h"

#include "settings/update_prompt_dialog.h"
#include "settings/update_service.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "patients/home_background_checks.h"

#include "fakes/demo_practices.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_supabase.h"
#include "fakes/totp_code.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include "support/child_process.h"
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

// The path is put together at compile time from the NUVRA_BINARY_DIR macro, so the tests run the
// program of their own build folder and not one found through PATH.
QString devstackProgram()
{
    return QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra_devstack");
}

// A client's options for the devstack's hosted service on that port under that key.
nuvra::SupabaseOptions hostedOptions(quint16 port, const QString& anonKey)
{
    nuvra::SupabaseOptions options;
    options.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    options.anonKey = anonKey;
    // With this off, the tests renew a session themselves through refresh(), as the revocation and
    // restart tests do, and can tell which step changed it.
    options.autoRefresh = false;
    options.requestTimeout = 5s;
    return options;
}

// GoogleTest makes a new fixture object for each test, so ports and child processes are not shared
// between tests; within one test they are, which is what the restarts build on.
class DevstackIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, but TearDown() still runs; it finds
        // both processes not running and does nothing.
        if (!QFileInfo(devstackProgram()).isExecutable()) {
            GTEST_SKIP() << "nuvra_devstack is not built: " << devstackProgram().toStdString();
        }
        // Closed ports are asked for instead of fixed numbers, so that tests running side by side
        // do not meet on one port. The size check guards the three reads by index below: a shorter
        // list would be read past its end.
        const QList<quint16> ports = nuvra::fakes::closedPorts(3);
        ASSERT_EQ(ports.size(), 3);
        port = ports[0];
        errorsPort = ports[1];
        hostedPort = ports[2];
    }

    // A failed ASSERT leaves the test body early with the child still running, so the processes
    // are ended here and not at the end of each test. kill() gives the program no chance to shut
    // down in order; tests that depend on an orderly end send SIGTERM themselves. The wait lets
    // the process be gone before the fixture's members are destroyed.
    void TearDown() override
    {
        for (nuvra::test::ChildProcess* process : {&devstack, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // True means that the process has started, not that it listens yet; callers wait for the ready
    // line with outputUntil() before they connect. Any process given here gets the same three
    // ports, which the taken-port test uses to make two of them collide. The extra arguments
    // follow the port arguments.
    bool start(nuvra::test::ChildProcess& process, const QStringList& extra = {})
    {
        process.start(devstackProgram(), QStringList{QStringLiteral("--port"), QString::number(port),
                                                     QStringLiteral("--errors-port"), QString::number(errorsPort),
                                                     QStringLiteral("--hosted-port"), QString::number(hostedPort)} +
                                             extra);
        return process.waitForStarted(5000);
    }

    // Everything the program printed up to and including the line that holds `marker`. The limit is
    // generous: a debug build starting beside a full parallel test run can take seconds.
    QByteArray outputUntil(nuvra::test::ChildProcess& process, const QByteArray& marker)
    {
        // Reading takes the bytes out of the process's buffer, so the pieces are gathered here and
        // the caller gets the sole copy. A test that waits for later lines appends new reads to
        // the returned text, as the error-report and TOTP tests do.
        QByteArray output;
        const bool seen = waitUntil(
            [&] {
                output += process.readAllStandardOutput();
                const qsizetype at = output.indexOf(marker);
                // The marker alone is not enough, because a read can end in the middle of a line.
                // With "hosted auth and tables on http" read so far, the marker is there but no
                // line break after it, so the wait goes on until the port and the token lifetime
                // have come too.
                return at >= 0 && output.indexOf('\n', at) >= 0;
            },
            std::chrono::seconds(40));
        // The failure recorded here is not fatal: the function still returns what it has read and
        // the test goes on. Tests that must not continue without a running devstack therefore
        // assert on the returned text as well.
        if (!seen) {
            ADD_FAILURE() << "no \"" << marker.toStdString() << "\"; running: "
                          << (process.state() == QProcess::Running) << ", exit code " << process.exitCode()
                          << "\nstdout: " << output.toStdString()
                          << "\nstderr: " << process.readAllStandardError().toStdString();
        }
        return output;
    }

    // A session of the devstack's socket at that path, under any token.
    auto openSocket(nuvra::WebSocketConnector& connector, const QString& path)
    {
        // The result holds either the open connection or the error of the handshake, and callers
        // look at has_value() before they use it. The port is filled in before the path is
        // appended, so a percent sign in a path or query is not taken for a placeholder.
        nuvra::WebSocketConnectRequest request;
        request.url = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port) + path);
        request.headers = {{"Authorization", "Bearer any-token"}};
        request.connectTimeout = 5s;
        return await(connector.connect(request));
    }

    // These are zero until SetUp() fills them and do not change afterwards. A restarted devstack
    // thus comes back at the same addresses, and a client made before the restart can go on using
    // them.
    quint16 port = 0;
    quint16 errorsPort = 0;
    quint16 hostedPort = 0;
    nuvra::test::ChildProcess devstack;
    // A rival for the same ports; the taken-port test alone starts it.
    nuvra::test::ChildProcess second;
};

// Checks the console text first and then uses the announced addresses: a plain POST, a WebSocket
// handshake and an error report each have to get through. The text is compared at its start and
// end, which leaves room between them for the lines about the update and the practices.
TEST_F(DevstackIntegrationTest, ServesTheBackendAndAnnouncesIt)
{
    ASSERT_TRUE(start(devstack));
    QByteArray output = outputUntil(devstack, "devstack: hosted auth and tables on");
    // This one string is compared with the console line and later handed to the ErrorReporter, so
    // the announced address is also shown to work.
    const QByteArray errorsDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                                 QByteArray::number(errorsPort) + "/4242";
    EXPECT_TRUE(output.startsWith("devstack: backend on http://127.0.0.1:" + QByteArray::number(port) +
                                  "\ndevstack: error service on " + errorsDsn + "\n"))
        << output.toStdString();
    // endsWith() makes this the last line of the start-up output: text printed right behind it
    // would land in the same read and fail the comparison.
    EXPECT_TRUE(output.endsWith("devstack: hosted auth and tables on http://127.0.0.1:" +
                                QByteArray::number(hostedPort) + " (tokens last 120s)\n"))
        << output.toStdString();

    nuvra::HttpClient client;
    const auto report =
        await(client.postJson(QUrl(QStringLiteral("http://127.0.0.1:%1/health/host-fallback").arg(port)), {},
                              nuvra::json::Object{}, 5s));
    ASSERT_TRUE(report.has_value()) << nuvra::toString(report.error()).toStdString();
    EXPECT_EQ(report->status, 202);

    // The request is built by hand here because openSocket() adds an Authorization header; the
    // health socket has to accept a client that sends none.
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
    // Two processes are involved, so either sign can come first: the devstack prints the report,
    // and the reporter counts it once it is delivered. The wait ends when both hold.
    ASSERT_TRUE(waitUntil([&] {
        output += devstack.readAllStandardOutput();
        return output.contains("devstack: error report ") && reporter.deliveredCount() == 1;
    }));
    EXPECT_TRUE(output.contains(R"("formatted":"devstack check")"));
}

// Follows an update as a client would: key from the console, manifest, download, digest,
// signature. Then the devstack is started twice more, first with a seeded account to run the
// signed-in check, then without extra arguments to compare the key.
TEST_F(DevstackIntegrationTest, OffersASignedLinuxUpdateAndANewsItem)
{
    ASSERT_TRUE(start(devstack));
    const QByteArray output = outputUntil(devstack, "devstack: hosted auth and tables on");
    // The key stands on the console as a ready-made -D option, and \S+ takes it up to the next
    // space. The dot does not match a line break here, so the key has to be on the same line as
    // the offer.
    const QRegularExpression keyLine(QStringLiteral("devstack: update 1\\.4\\.0\\+29 offered.*-DNUVRA_UPDATE_PUBLIC_KEY=(\\S+) "));
    const QRegularExpressionMatch match = keyLine.match(QString::fromUtf8(output));
    ASSERT_TRUE(match.hasMatch()) << output.toStdString();
    const QByteArray publicKey = QByteArray::fromBase64(match.captured(1).toLatin1());
    // The size is checked on the decoded bytes. A captured text that is not a whole key stops the
    // test here, before it could show up as a puzzling signature failure further down.
    ASSERT_EQ(publicKey.size(), nuvra::crypto::ed25519KeySize);

    nuvra::HttpClient client;
    const QUrl project(QStringLiteral("http://127.0.0.1:%1").arg(hostedPort));
    const auto update = await(nuvra::UpdateService::fetchPublicManifest(&client, project));
    ASSERT_TRUE(update.has_value());
    // The console line calls this build 1.4.0+29 while the version name reads 1.4.29. Both texts
    // stand for the one offered build, so a change of its version has to be made in the pattern
    // above, here and in the home page test.
    EXPECT_EQ(update->versionName, QStringLiteral("1.4.29"));
    // The download address is resolved against the project's address, and what comes out is an
    // address or an error text.
    const auto address = nuvra::resolveInstallerUrl(update->downloadUrl, project);
    ASSERT_TRUE(address.has_value()) << address.error().toStdString();
    nuvra::HttpRequest request;
    request.url = *address;
    const auto archive = await(client.send(request));
    ASSERT_TRUE(archive.has_value());
    ASSERT_EQ(archive->status, 200);
    // hash() returns the 32 raw bytes, not hex text, so the manifest's digest has to be held as
    // raw bytes too. The signature below is verified over these 32 bytes and not over the archive
    // itself.
    const QByteArray digest = QCryptographicHash::hash(archive->body, QCryptographicHash::Sha256);
    EXPECT_EQ(digest, update->sha256);
    EXPECT_TRUE(nuvra::crypto::ed25519Verify(publicKey, digest, update->signature));

    // A seeded account's first check already finds it: the accounts have run this build before.
    const QString password = QStringLiteral("Praxis-0a1b2c");
    // The old process has to be gone before the next start: it holds the three ports, and a
    // QProcess that is still running cannot be started again.
    devstack.kill();
    devstack.waitForFinished(5000);
    ASSERT_TRUE(start(devstack, {QStringLiteral("--seed-email"), QStringLiteral("praxis@devstack.local"),
                                 QStringLiteral("--seed-password"), password, QStringLiteral("--anon-key"),
                                 QStringLiteral("run-key")}));
    outputUntil(devstack, "devstack: hosted auth and tables on");
    nuvra::InMemorySecureStore store;
    nuvra::SupabaseOptions options;
    options.url = project;
    options.anonKey = QStringLiteral("run-key");
    options.autoRefresh = false;
    options.requestTimeout = 5s;
    nuvra::SupabaseClient hosted(client, store, options);
    ASSERT_TRUE(await(hosted.auth().signInWithPassword(QStringLiteral("praxis@devstack.local"), password)).has_value());
    // Unlike fetchPublicManifest() above, which needs just the project's address, this check goes
    // through the signed-in client, so the sign-in has to come first.
    const auto offered = await(nuvra::UpdateService::checkForUpdate(&hosted, &client));
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->versionName, QStringLiteral("1.4.29"));

    // The same build folder keeps its key across starts.
    devstack.kill();
    devstack.waitForFinished(5000);
    ASSERT_TRUE(start(devstack));
    const QByteArray again = outputUntil(devstack, "devstack: hosted auth and tables on");
    // The trailing space belongs to the comparison: without it, a longer key that merely begins
    // with the old one would pass.
    EXPECT_TRUE(again.contains("-DNUVRA_UPDATE_PUBLIC_KEY=" + match.captured(1).toLatin1() + " ")) << again.toStdString();
}

// What a doctor sees on the devstack: two seconds after the home page opens, the signed build is
// offered; Install, from a program that is no AppImage, says so and installs nothing.
TEST_F(DevstackIntegrationTest, TheHomePageOffersTheSignedBuildAfterTwoSecondsAndInstallNamesTheMissingAppImage)
{
    const QString password = QStringLiteral("Praxis-3c4d5e");
    ASSERT_TRUE(start(devstack, {QStringLiteral("--seed-email"), QStringLiteral("praxis@devstack.local"),
                                 QStringLiteral("--seed-password"), password, QStringLiteral("--anon-key"),
                                 QStringLiteral("run-key")}));
    outputUntil(devstack, "devstack: hosted auth and tables on");
    nuvra::HttpClient client;
    nuvra::InMemorySecureStore store;
    nuvra::SupabaseOptions options = hostedOptions(hostedPort, QStringLiteral("run-key"));
    nuvra::SupabaseClient hosted(client, store, options);
    ASSERT_TRUE(await(hosted.auth().signInWithPassword(QStringLiteral("praxis@devstack.local"), password)).has_value());
    // The AppImage runtime sets these two variables for the program it starts. Were the tests run
    // from inside an AppImage, they would be inherited and the refusal expected below could fail
    // to come.
    qunsetenv("APPIMAGE");
    qunsetenv("APPDIR");

    // Declared after the HTTP client, the store and the hosted client, and so destroyed before
    // them. The update check further down captures those clients by reference and may be held as
    // long as the page lives.
    nuvra::Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    auto* home = new QLabel(QStringLiteral("home"));
    navigator.push(home);
    nuvra::HomeCheckOptions checks;  // the app's update delay
    // The later checks are not this test's; they stay asleep until the page goes.
    checks.announcementDelay = checks.referralDelay = checks.legalDelay = std::chrono::hours(1);
    checks.updateCheck = [&hosted, &client] { return nuvra::UpdateService::checkForUpdate(&hosted, &client); };
    checks.http = &client;
    checks.client = &hosted;
    // Started before the checks are, so that the measured time covers the whole delay; started
    // afterwards, it could come out too short.
    QElapsedTimer opened;
    opened.start();
    (new nuvra::HomeBackgroundChecks(home, std::move(checks)))->startBackgroundChecks();

    nuvra::UpdatePromptDialog* prompt = nullptr;
    // The prompt is a window of its own and nothing hands out a pointer to it, so it is looked for
    // among the top-level widgets. Visibility is asked for as well, because a dialog can exist
    // before it is shown. The limit has to cover the two seconds of delay and the requests of the
    // check.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<nuvra::UpdatePromptDialog*>(top); dialog && dialog->isVisible())
                prompt = dialog;
        }
        return prompt != nullptr;
    }, 20s));
    // Two seconds on a coarse timer, which may fire up to 5 % early.
    EXPECT_GE(opened.elapsed(), 1900);
    // The expected texts come from the same translator that the page uses, so the test does not
    // depend on the language it runs in.
    const nuvra::AppTranslator& tr = nuvra::AppTranslator::of(home);
    EXPECT_EQ(prompt->contentText(),
              tr.translateWith("update.versionAvailable", {{QStringLiteral("version"), QStringLiteral("1.4.29")}}));
    QTest::mouseClick(prompt->installButton(), Qt::LeftButton);
    // Gives an empty text both when no messenger is found and when it shows nothing, so the wait
    // below can poll it without a null check. The comparison afterwards asks again, hence the
    // message must still be showing then.
    const auto snack = [home] {
        nuvra::SnackBarMessenger* messenger = nuvra::SnackBarMessenger::of(home);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !snack().isEmpty(); }, 10s));
    EXPECT_EQ(snack(), tr.translate("update.linuxNotAppImage"));
}

TEST_F(DevstackIntegrationTest, TakenPortEndsWithAMessage)
{
    // The first devstack has to be listening before the second starts. Without the wait for its
    // ready line, the second could win the port and the wrong process would end.
    ASSERT_TRUE(start(devstack));
    ASSERT_TRUE(outputUntil(devstack, "devstack: hosted auth and tables on").contains("hosted"));

    // This start succeeds, since the program does run; it fails a moment later when it tries to
    // listen. The refusal therefore shows in the exit code and on standard error, not in the value
    // returned here.
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(second.waitForFinished(10000));
    // A crash would also end the process without success. NormalExit together with a code other
    // than zero tells a deliberate end from that.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("devstack: cannot listen on 127.0.0.1:" +
                                                       QByteArray::number(port)));
}

TEST_F(DevstackIntegrationTest, StopsCleanlyOnTerminateAndInterrupt)
{
    // Both signals go through the same QProcess object, one full start and stop each. The second
    // pass can start only if the first gave its ports back.
    for (const int signal : {SIGTERM, SIGINT}) {
        ASSERT_TRUE(start(devstack));
        // The signal must not be sent before the ready line. A program that has not yet set up its
        // handling is ended by the signal's default action, which QProcess reports as a crash.
        ASSERT_TRUE(outputUntil(devstack, "devstack: hosted auth and tables on").contains("hosted"));
        // QProcess offers terminate() for SIGTERM but nothing for SIGINT, so the system call is
        // used for both. The leading :: picks the global function.
        ASSERT_EQ(::kill(pid_t(devstack.processId()), signal), 0);
        ASSERT_TRUE(devstack.waitForFinished(10000)) << signal;
        EXPECT_EQ(devstack.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(devstack.exitCode(), 0) << signal;
        // The port is free again.
        nuvra::fakes::FakeBackend successor;
        EXPECT_TRUE(successor.listen(port)) << successor.errorString().toStdString();
        // Both successors live until the end of the loop body, which frees the ports again for the
        // next pass.
        nuvra::fakes::FakeBackend hostedSuccessor;
        EXPECT_TRUE(hostedSuccessor.listen(hostedPort)) << hostedSuccessor.errorString().toStdString();
    }
}

TEST_F(DevstackIntegrationTest, PlaysTheConsultationAndTakesOutageOrders)
{
    ASSERT_TRUE(start(devstack));
    ASSERT_TRUE(outputUntil(devstack, "devstack: hosted auth and tables on").contains("hosted"));
    const QString base = QStringLiteral("127.0.0.1:%1").arg(port);
    nuvra::HttpClient http;
    // Posts an empty JSON object to one of the devstack's control routes and returns the HTTP
    // status, or -1 if no answer came. As -1 is no HTTP status, a lost connection cannot be
    // mistaken for a refused order.
    const auto order = [&](const QString& path) {
        const auto answer = await(http.postJson(QUrl(QStringLiteral("http://") + base + path), {}, nuvra::json::Object{}, 5s));
        return answer.has_value() ? answer->status : -1;
    };
    nuvra::WebSocketConnector connector;
    const auto open = [&](const QString& query = QString()) {
        return openSocket(connector, QStringLiteral("/stream-ambient/7") + query);
    };

    // A whole consultation: 17 s of audio, then the stop; with a translation language the translation's
    // state and turns come too, without one none of them.
    const auto consult = [&](const QString& query) {
        // An ASSERT may be used only in a function that returns void, and this lambda returns
        // text. The failure is therefore recorded with EXPECT, and the lambda leaves with an empty
        // text, so that the session is not touched when there is none.
        auto session = open(query);
        EXPECT_TRUE(session.has_value()) << nuvra::toString(session.error()).toStdString();
        if (!session.has_value())
            return QString();
        QStringList received;
        // Connected before the first audio goes out, so that no answer to it is missed.
        QObject::connect(session->get(), &nuvra::WebSocketConnection::textMessageReceived, session->get(),
                         [&](const QString& text) { received.append(text); });
        // 170 frames of 3,200 bytes are 544,000 bytes; spread over 17 seconds that is 32,000 bytes
        // per second, or a tenth of a second per frame. The frames are sent without a pause, so
        // the test does not take 17 seconds.
        for (int i = 0; i < 17 * 10; ++i) {
            (*session)->sendBinary(QByteArray(3200, char(i)));
        }
        (*session)->sendBinary(QByteArray(R"({"type":"recording_stopped"})"));
        // last() must not be called on an empty list, hence the check in front of it. Completion
        // has to be the newest message, so all the messages before it are already in the list when
        // the text is returned.
        EXPECT_TRUE(waitUntil([&] { return !received.isEmpty() && received.last().contains("transcription_complete"); }));
        (*session)->close();
        return received.join(QLatin1Char('\n'));
    };
    const QString all = consult(QStringLiteral("?translate=tr"));
    // The kinds are looked for with their quotation marks, so that a longer name or running text
    // does not count as a hit. The last entry asks for an opened object inside the list: an empty
    // "turns":[] would not match.
    for (const char* kind : {"\"translation_state\"", "\"temporarytranscript\"", "\"transcription\"", "\"voice_mode\"",
                             "\"no_audio_warning\"", "\"category\"", "\"translation_update\"", "\"session_phase\"",
                             "\"icd_provenance\"", "\"billing_messages\"", "\"recording_stopped_acknowledged\"",
                             "\"turns\":[{"}) {
        EXPECT_TRUE(all.contains(QLatin1String(kind))) << kind;
    }
    const QString plain = consult(QString());
    EXPECT_TRUE(plain.contains(QLatin1String("\"transcription\""))) << plain.toStdString();
    // The bare prefix covers translation_state and translation_update at once, and any other name
    // that begins this way.
    EXPECT_FALSE(plain.contains(QLatin1String("translation_"))) << plain.toStdString();

    // Orders: refuse the next handshake, then resume; drop a running session.
    EXPECT_EQ(order(QStringLiteral("/devstack/speech/refuse?count=1")), 200);
    // The order was for one refusal, and this attempt uses it up. The next open() has to succeed
    // without a further order to resume.
    auto refused = open();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, nuvra::WebSocketFailureKind::upgradeRefused);
    auto again = open();
    ASSERT_TRUE(again.has_value());
    bool closed = false;
    int code = 0;
    // The two variables start with values that the drop cannot leave behind: after it, closed is
    // true and the code is no longer 0.
    QObject::connect(again->get(), &nuvra::WebSocketConnection::closed, again->get(), [&](int c, const QString&) {
        closed = true;
        code = c;
    });
    EXPECT_EQ(order(QStringLiteral("/devstack/speech/drop")), 200);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The WebSocket standard reserves 1006 for a connection that ended without a close frame. It
    // is never sent by the other side but set locally, so it shows that the connection was cut and
    // not closed in order.
    EXPECT_EQ(code, 1006) << "dropped without a close frame";
    // A count that is not a number has to be turned down with 400, not taken for some default.
    EXPECT_EQ(order(QStringLiteral("/devstack/speech/stall?count=zero")), 400);
}


// A section dictated again against the devstack: acknowledged, transcribed while it streams, answered
// after the stop, and seen on the status page.
TEST_F(DevstackIntegrationTest, AnswersARedictatedSection)
{
    ASSERT_TRUE(start(devstack));
    ASSERT_TRUE(outputUntil(devstack, "devstack: hosted auth and tables on").contains("hosted"));
    nuvra::WebSocketConnector connector;
    auto session = openSocket(connector, QStringLiteral("/correct-field/7"));
    ASSERT_TRUE(session.has_value()) << nuvra::toString(session.error()).toStdString();
    QStringList received;
    QObject::connect(session->get(), &nuvra::WebSocketConnection::textMessageReceived, session->get(),
                     [&](const QString& text) { received.append(text); });
    (*session)->sendText(QStringLiteral(R"({"type":"init","request_id":"1-7-findings","field_name":"findings","current_text":"alt"})"));
    // The acknowledgement has to be there before any audio is sent. From here on the list is not
    // empty, which is why the later wait may call last() without checking.
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(QJsonDocument::fromJson(received.first().toUtf8()).object().value("status"), QStringLiteral("init_acknowledged"));
    // Ten frames of 3,200 bytes make 32,000 bytes, the figure that the status page is asked for at
    // the end.
    for (int i = 0; i < 10; ++i) {
        (*session)->sendBinary(QByteArray(3200, char(i)));
    }
    (*session)->sendText(QStringLiteral(R"({"type":"recording_stopped","request_id":"1-7-findings"})"));
    // Polls the newest message until it is the success answer. Live transcripts come in before
    // that, so the search for one further down can look through the whole list without waiting
    // again.
    ASSERT_TRUE(waitUntil([&] { return received.last().contains("\"success\""); })) << received.join('\n').toStdString();
    const QJsonObject success = QJsonDocument::fromJson(received.last().toUtf8()).object();
    // Request and field have to come back as they were sent in the init message, since they tie
    // the answer to the section it is for.
    EXPECT_EQ(success.value("request_id"), QStringLiteral("1-7-findings"));
    EXPECT_EQ(success.value("field_name"), QStringLiteral("findings"));
    EXPECT_FALSE(success.value("corrected_text").toString().isEmpty());
    EXPECT_TRUE(received.join('\n').contains("\"live_transcript\""));
    (*session)->close(1000, QStringLiteral("Field recording complete"));

    nuvra::HttpClient http;
    QJsonObject first;
    // The devstack learns of the close a little after close() was called here, so the status is
    // fetched again until the connection is listed as closed. An empty list is no problem: first()
    // then gives an undefined value, "open" is undefined as well, and that does not equal false.
    ASSERT_TRUE(waitUntil([&] {
        const auto answer = await(http.getJson(
            QUrl(QStringLiteral("http://127.0.0.1:%1/devstack/correct-field/status").arg(port)), {}, 5s));
        if (!answer)
            return false;
        first = QJsonDocument::fromJson(answer->body).object().value("connections").toArray().first().toObject();
        return first.value("open") == false;
    }));
    // The 7 comes from the socket's path, not from a message, and is reported as text.
    EXPECT_EQ(first.value("patient_id"), QStringLiteral("7"));
    EXPECT_EQ(first.value("audio_bytes").toInteger(), 32000);
    EXPECT_EQ(first.value("stopped"), true);
    EXPECT_EQ(first.value("close_code").toInt(), 1000);
}

// After the consultation the devstack's end of the session may already be gone when the app closes
// its own; the end must still come after close() returns, so that the closer's wait sees it.
TEST_F(DevstackIntegrationTest, ClosingAFinishedSessionReportsTheEndAfterCloseReturns)
{
    ASSERT_TRUE(start(devstack));
    ASSERT_TRUE(outputUntil(devstack, "devstack: hosted auth and tables on").contains("hosted"));
    nuvra::WebSocketConnector connector;
    auto session = openSocket(connector, QStringLiteral("/stream-ambient/7"));
    ASSERT_TRUE(session.has_value()) << nuvra::toString(session.error()).toStdString();
    QStringList received;
    // Counted and not just flagged, so that two ends arriving together are noticed: the wait at
    // the bottom asks for exactly one.
    int ends = 0;
    QObject::connect(session->get(), &nuvra::WebSocketConnection::textMessageReceived, session->get(),
                     [&](const QString& text) { received.append(text); });
    QObject::connect(session->get(), &nuvra::WebSocketConnection::closed, session->get(),
                     [&](int, const QString&) { ++ends; });
    for (int i = 0; i < 17 * 10; ++i) {
        (*session)->sendBinary(QByteArray(3200, char(i)));
    }
    (*session)->sendBinary(QByteArray(R"({"type":"recording_stopped"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty() && received.last().contains("transcription_complete"); }));
    nuvra::test::spinFor(50ms);  // the devstack's end of the finished session goes meanwhile

    (*session)->close(1000);
    // No events are processed between close() and this line, so a count other than 0 means that
    // the end was reported inside close() or already during the short wait before it. Someone who
    // starts waiting for the end after close() would miss it in both cases.
    EXPECT_EQ(ends, 0) << "the end came inside close()";
    ASSERT_TRUE(waitUntil([&] { return ends == 1; }, 2s));
}

// One matcher serves both accounts in turn, so the second pass also shows that nothing of the
// loose register stays behind when the strict one is loaded.
TEST_F(DevstackIntegrationTest, TheDemoPracticesBringALooseAndARowStrictRegister)
{
    ASSERT_TRUE(start(devstack));
    const QByteArray output = outputUntil(devstack, "devstack: hosted auth and tables on");
    ASSERT_TRUE(output.contains("hno-register@devstack.local (loose register)")) << output.toStdString();
    ASSERT_TRUE(output.contains("hno-streng@devstack.local (row-strict register)")) << output.toStdString();

    nuvra::HttpClient http;
    nuvra::InMemorySecureStore store;
    // Started without --anon-key, the devstack uses this key, which HostedClient has as its
    // default too.
    nuvra::SupabaseOptions options = hostedOptions(hostedPort, QStringLiteral("devstack-anon-key"));
    nuvra::SupabaseClient client(http, store, options);
    QTemporaryDir folder;
    nuvra::IcdCodeMatcher matcher(&client, folder.path());

    for (const bool rowStrict : {false, true}) {
        const QString email = rowStrict ? QStringLiteral("hno-streng@devstack.local")
                                        : QStringLiteral("hno-register@devstack.local");
        const auto signedIn = await(client.auth().signInWithPassword(email, QStringLiteral("Devstack-Praxis-2026")));
        ASSERT_TRUE(signedIn.has_value()) << signedIn.error().toString().toStdString();
        // The codes are loaded first, then the signed-in account's vocabulary. The result of the
        // refresh is not looked at here; the register flags below show whether it took effect.
        ASSERT_TRUE(await(matcher.ensureLoaded()).has_value());
        await(matcher.refreshVocabulary());
        // The two flags have to be opposites. For the strict account rowStrict is true, so strict
        // is expected to be true and loose false; for the other account it is the other way round.
        EXPECT_EQ(matcher.hasRegisterStrict(), rowStrict) << email.toStdString();
        EXPECT_EQ(matcher.hasRegisterLoose(), !rowStrict) << email.toStdString();
        const QList<nuvra::CodeEntry> found = matcher.search(QStringLiteral("hörsturz"));
        ASSERT_FALSE(found.isEmpty()) << email.toStdString();
        EXPECT_EQ(found.first().code, QStringLiteral("H91.2G+R"));
        // Only the loose register tops up from the catalogue.
        EXPECT_EQ(matcher.lookup(QStringLiteral("H81.1")).has_value(), !rowStrict) << email.toStdString();
        // Ends this account's session, so that the next pass starts signed out.
        ASSERT_TRUE(await(client.auth().signOut()).has_value());
    }
}


TEST_F(DevstackIntegrationTest, TheSeededAccountSignsInWithShortTokensAndItsFactorsCodesArePrinted)
{
    const QString password = QStringLiteral("Praxis-0a1b2c");
    ASSERT_TRUE(start(devstack, {QStringLiteral("--seed-email"), QStringLiteral("praxis@devstack.local"),
                                 QStringLiteral("--seed-password"), password, QStringLiteral("--anon-key"),
                                 QStringLiteral("run-key"), QStringLiteral("--jwt-secret"), QStringLiteral("run-secret")}));
    QByteArray output = outputUntil(devstack, "devstack: hosted auth and tables on");
    // The seeded address is that of a built-in demo practice, so the practice keeps its
    // description and just takes the given password. An unknown address is announced as an extra
    // account instead, as the restart test shows.
    EXPECT_TRUE(output.contains("devstack: demo practice praxis@devstack.local (ENT practice, catalogue only), password " +
                                password.toUtf8()))
        << output.toStdString();

    nuvra::HttpClient http;
    nuvra::InMemorySecureStore store;
    nuvra::SupabaseOptions options = hostedOptions(hostedPort, QStringLiteral("run-key"));
    nuvra::SupabaseClient client(http, store, options);
    ASSERT_TRUE(await(client.auth().signInWithPassword(QStringLiteral("praxis@devstack.local"), password)).has_value());
    const auto claims = nuvra::decodeJwtClaims(client.auth().session()->accessToken);
    ASSERT_TRUE(claims.has_value());
    // The lifetime is read from the token itself, as expiry minus time of issue in seconds. It has
    // to agree with the "tokens last 120s" that the devstack prints when it starts.
    EXPECT_EQ(claims->value(QLatin1String("exp")).toInteger() - claims->value(QLatin1String("iat")).toInteger(), 120);

    // A new factor's current code is printed, so that the set-up can be finished by hand.
    const auto enrolled = await(client.auth().enrollTotp(QStringLiteral("Handy")));
    ASSERT_TRUE(enrolled.has_value());
    // The factor's name and state are part of the line, so the code found is the one for the
    // factor just enrolled, while it is still unverified.
    const QByteArray marker = "devstack: TOTP code for praxis@devstack.local (Handy, unverified): ";
    ASSERT_TRUE(waitUntil([&] {
        output += devstack.readAllStandardOutput();
        return output.contains(marker);
    }, 5s));
    // Cuts out the six characters that follow the marker, the length of the code.
    const QByteArray printed = output.mid(output.indexOf(marker) + marker.size(), 6);
    // A code holds for a step of 30 seconds, and a new step may begin between the printing and
    // this line. Printed at second 59 and checked at 61, the code belongs to the step before,
    // which 61 - 30 = 31 falls into; hence the second comparison.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    EXPECT_TRUE(printed == nuvra::fakes::totp::codeAt(enrolled->totp->secret, now).toUtf8() ||
                printed == nuvra::fakes::totp::codeAt(enrolled->totp->secret, now - 30).toUtf8())
        << printed.toStdString();

    // The legal endpoints answer with the demo document for a signed-in caller.
    const auto pending = await(http.getJson(QUrl(QStringLiteral("http://127.0.0.1:%1/legal/pending").arg(port)),
                                            {{"Authorization", "Bearer " + client.auth().session()->accessToken.toUtf8()}},
                                            5s));
    // The bearer token was issued by the hosted service and is presented here to the backend,
    // which listens on another port.
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->status, 200);
    EXPECT_TRUE(pending->body.contains("avv-devstack-1"));

    // A revocation through the control route ends the session at the next refresh.
    const auto revoked = await(http.postJson(
        QUrl(QStringLiteral("http://127.0.0.1:%1/devstack/auth/revoke?email=praxis@devstack.local").arg(port)), {},
        nuvra::json::Object{}, 5s));
    ASSERT_TRUE(revoked.has_value());
    EXPECT_EQ(revoked->status, 200);
    // The access token has not run out yet, so it is the revocation and not its age that makes the
    // refresh fail. The client must then drop its session too, or the app would go on as if signed
    // in.
    EXPECT_FALSE(await(client.auth().refresh()).has_value());
    EXPECT_FALSE(client.auth().session().has_value());
}


// A client of the devstack's hosted service, signed in as nobody yet.
struct HostedClient {
    // The default key fits a devstack started without --anon-key; for a server with a key of its
    // own, the key has to be passed in.
    explicit HostedClient(quint16 port, const QString& key = QStringLiteral("devstack-anon-key"))
        : client(http, store, hostedOptions(port, key))
    {
    }
    // The order of the members matters: the HTTP client and the store are handed to the hosted
    // client's constructor, so they have to be built before it, and are destroyed after it.
    nuvra::HttpClient http;
    nuvra::InMemorySecureStore store;
    nuvra::SupabaseClient client;
};

// Reads the seeded rows the way the app does, through a signed-in client, one practice after the
// other. At the end the devstack itself is asked whether any read missed a column.
TEST_F(DevstackIntegrationTest, EveryDemoPracticeHoldsEveryColumnTheAppReads)
{
    ASSERT_TRUE(start(devstack));
    const QByteArray output = outputUntil(devstack, "devstack: hosted auth and tables on");
    HostedClient hosted(hostedPort);
    for (const nuvra::fakes::DemoPractice& practice : nuvra::fakes::demoPractices()) {
        SCOPED_TRACE(practice.email.toStdString());
        EXPECT_TRUE(output.contains("devstack: demo practice " + practice.email.toUtf8() + " (")) << output.toStdString();
        // Without --seed-password the demo practices share this one password, so the loop needs
        // just the address of each.
        const auto signedIn =
            await(hosted.client.auth().signInWithPassword(practice.email, QStringLiteral("Devstack-Praxis-2026")));
        ASSERT_TRUE(signedIn.has_value()) << signedIn.error().toString().toStdString();
        // single() asks for exactly one row, so an account without its row fails here and not in
        // the column checks.
        const auto row = await(hosted.client.from(QStringLiteral("users"))
                                   .select(nuvra::fakes::userColumns().join(QLatin1Char(',')))
                                   .eq(QStringLiteral("user_id"), signedIn->user->id)
                                   .single());
        ASSERT_TRUE(row.has_value()) << row.error().toString().toStdString();
        for (const QString& column : nuvra::fakes::userColumns()) {
            // Null means that the column is there but holds nothing, undefined that the answer
            // lacks it. Both count as not seeded.
            EXPECT_FALSE(row->value(column).isNull() || row->value(column).isUndefined()) << column.toStdString();
        }
        EXPECT_EQ(row->value(QStringLiteral("specialty")).toString(), QStringLiteral("hno_praxis"));
        EXPECT_GE(row->value(QStringLiteral("api_key")).toString().size(), 32);
        ASSERT_TRUE(await(hosted.client.auth().signOut()).has_value());
    }
    // The report is fetched after the loop, so that it covers the reads of all the practices. The
    // whole body is compared, and one recorded column is enough to fail.
    const auto missing = await(hosted.http.getJson(
        QUrl(QStringLiteral("http://127.0.0.1:%1/devstack/hosted/missing-columns").arg(port)), {}, 5s));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->body, QByteArray(R"({"missing":[]})"));
}

// Runs the fake service inside the test, where its rows can be replaced and its list of missing
// columns read directly. That list must grow for a seeded table and stay as it is for a table the
// app fills itself.
TEST(FakeSupabaseColumnsTest, AReadOfASeededTableThatFindsAColumnMissingIsRecorded)
{
    nuvra::fakes::FakeSupabase fake;
    ASSERT_TRUE(fake.listen());
    // The seeding returns the user ids by e-mail address. An address that was not seeded gives an
    // empty text, which the check below catches before it is used as an id.
    const QString id = nuvra::fakes::seedDemoPractices(fake, QStringLiteral("pw-123456"))
                           .value(QStringLiteral("praxis@devstack.local"));
    ASSERT_FALSE(id.isEmpty());
    // The row as the devstack had it before: only the register flag.
    fake.setRows(QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("user_id"), id},
                                                                 {QStringLiteral("icd_row_strict"), false}}});
    HostedClient hosted(fake.port(), fake.anonKey());
    ASSERT_TRUE(await(hosted.client.auth().signInWithPassword(QStringLiteral("praxis@devstack.local"),
                                                              QStringLiteral("pw-123456")))
                    .has_value());
    // The control case: the one column that the row does hold is read, and nothing may be recorded
    // for it.
    ASSERT_TRUE(await(hosted.client.from(QStringLiteral("users"))
                          .select(QStringLiteral("icd_row_strict"))
                          .eq(QStringLiteral("user_id"), id)
                          .single())
                    .has_value());
    EXPECT_TRUE(fake.missingColumns().isEmpty());
    // The read still succeeds although both columns are missing, so a caller would notice nothing.
    // The recorded list is the sign to look for.
    ASSERT_TRUE(await(hosted.client.from(QStringLiteral("users"))
                          .select(QStringLiteral("specialty,api_key"))
                          .eq(QStringLiteral("user_id"), id)
                          .single())
                    .has_value());
    // Entries have the form table.column and stand in the order in which the select named them.
    EXPECT_EQ(fake.missingColumns(), (QStringList{QStringLiteral("users.specialty"), QStringLiteral("users.api_key")}));
    // Rows the app writes itself (patients) are not held to it.
    ASSERT_TRUE(await(hosted.client.from(QStringLiteral("patients"))
                          .insert(QJsonObject{{QStringLiteral("user_id"), id}, {QStringLiteral("patientnumber"), "x"}})
                          .execute())
                    .has_value());
    // The row just inserted has no history value, yet the read must succeed and the count below
    // must stay at two.
    ASSERT_TRUE(await(hosted.client.from(QStringLiteral("patients")).select(QStringLiteral("id,history")).execute())
                    .has_value());
    EXPECT_EQ(fake.missingColumns().size(), 2);
}

// Goes through four stages with one state file: fill it, restart on it, restart with another
// password, and restart on broken contents. Each stage builds on the file that the one before
// left, so their order cannot be changed.
TEST_F(DevstackIntegrationTest, AccountsFactorsSessionsAndRowsSurviveARestartAndACorruptStateStartsEmpty)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("devstack-state.json"));
    const QStringList withState{QStringLiteral("--state-file"), stateFile};
    const QString email = QStringLiteral("praxis@devstack.local");
    const QString password = QStringLiteral("Devstack-Praxis-2026");
    // Ends the devstack with SIGTERM and waits for it, so that the file and the ports are free for
    // the next step. An ASSERT that fails in here leaves just the lambda, not the test.
    const auto stop = [&] {
        ASSERT_EQ(::kill(pid_t(devstack.processId()), SIGTERM), 0);
        ASSERT_TRUE(devstack.waitForFinished(10000));
        ASSERT_EQ(devstack.exitCode(), 0);
    };

    ASSERT_TRUE(start(devstack, withState));
    outputUntil(devstack, "devstack: hosted auth and tables on");
    HostedClient hosted(hostedPort);
    const auto signedIn = await(hosted.client.auth().signInWithPassword(email, password));
    ASSERT_TRUE(signedIn.has_value());
    const auto enrolled = await(hosted.client.auth().enrollTotp(QStringLiteral("Handy")));
    ASSERT_TRUE(enrolled.has_value());
    // A factor counts as verified only after this whole sequence: enrolment yields the secret, the
    // challenge an attempt, and the code computed from the secret confirms it. The restart is then
    // checked against the verified state.
    const auto challenge = await(hosted.client.auth().challenge(enrolled->id));
    ASSERT_TRUE(challenge.has_value());
    const QString code = nuvra::fakes::totp::codeAt(enrolled->totp->secret, QDateTime::currentSecsSinceEpoch());
    ASSERT_TRUE(await(hosted.client.auth().verify(enrolled->id, *challenge, code)).has_value());
    const QString userId = signedIn->user->id;
    ASSERT_TRUE(await(hosted.client.from(QStringLiteral("patients"))
                          .insert(QJsonObject{{QStringLiteral("user_id"), userId},
                                              {QStringLiteral("patientnumber"), QStringLiteral("v2:sealed")}})
                          .execute())
                    .has_value());
    stop();
    // Keeps just the three named bits and expects none of them set: the state file must not be
    // readable by the group or by others, nor writable by others.
    EXPECT_EQ(QFileInfo(stateFile).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFileDevice::Permissions());
    QFile saved(stateFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Searches the raw bytes, so the password would be found in whatever field it stood.
    EXPECT_FALSE(saved.readAll().contains(password.toUtf8())) << "passwords are kept as digests only";
    saved.close();

    // Restarted: the session refreshes, the factor is still verified, the patient is there.
    ASSERT_TRUE(start(devstack, withState));
    EXPECT_TRUE(outputUntil(devstack, "devstack: hosted auth and tables on").contains("devstack: restored"));
    // This is the client from before the restart, still holding its old tokens. The refresh can
    // succeed only if the devstack has brought the session back from the file.
    const auto refreshed = await(hosted.client.auth().refresh());
    ASSERT_TRUE(refreshed.has_value()) << refreshed.error().toString().toStdString();
    const auto factors = hosted.client.auth().listFactors();
    ASSERT_TRUE(factors.has_value());
    ASSERT_EQ(factors->size(), 1);
    EXPECT_EQ(factors->first().status, QStringLiteral("verified"));
    const auto rows = await(hosted.client.from(QStringLiteral("patients")).select(QStringLiteral("patientnumber")).execute());
    ASSERT_TRUE(rows.has_value());
    // The seeded demo patient and the row written before the restart.
    ASSERT_EQ(rows->size(), 2);
    // The row written by the test is expected last, behind the seeded one, so the order of the
    // rows has to survive the restart too.
    EXPECT_EQ(rows->last().toObject().value(QStringLiteral("patientnumber")).toString(), QStringLiteral("v2:sealed"));
    // A new client carries no tokens over, so the sign-in rests on the restored password alone.
    // The attempt with a wrong one shows that the check did not become lax.
    HostedClient other(hostedPort);
    EXPECT_TRUE(await(other.client.auth().signInWithPassword(email, password)).has_value());
    EXPECT_FALSE(await(other.client.auth().signInWithPassword(email, QStringLiteral("wrong"))).has_value());
    stop();

    // Started with another password, the kept accounts keep theirs and the console says so.
    ASSERT_TRUE(start(devstack, withState + QStringList{QStringLiteral("--seed-password"), QStringLiteral("Neu-123456"),
                                                        QStringLiteral("--seed-email"), QStringLiteral("neu@devstack.local")}));
    const QByteArray changed = outputUntil(devstack, "devstack: hosted auth and tables on");
    EXPECT_TRUE(changed.contains("devstack: demo practice praxis@devstack.local (ENT practice, catalogue only) keeps the "
                                 "password of its first start"))
        << changed.toStdString();
    // This address is neither in the file nor among the demo practices, so it is created as an
    // extra account and takes the new password, while the kept accounts do not.
    EXPECT_TRUE(changed.contains("devstack: demo practice neu@devstack.local (extra account), password Neu-123456"))
        << changed.toStdString();
    stop();

    // A corrupt file: the devstack says so and starts with the demo practices alone.
    for (const QByteArray& corrupt : {QByteArray("{\"format\": 1, \"users\": [tru"), QByteArray("[]"),
                                      QByteArray("{\"format\": 1, \"counter\": 3, \"users\": [{}], \"tables\": {}}")}) {
        // The three cases break at different depths: text cut off in the middle of a value, valid
        // JSON that is a list instead of an object, and an object of the right outline whose one
        // user is empty.
        SCOPED_TRACE(corrupt.toStdString());
        QFile broken(stateFile);
        // The devstack is stopped at this point, so nothing else writes the file. Truncate removes
        // what the run before left in it.
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write(corrupt);
        broken.close();
        ASSERT_TRUE(start(devstack, withState));
        const QByteArray output = outputUntil(devstack, "devstack: hosted auth and tables on");
        EXPECT_TRUE(output.contains("is unreadable; starting empty")) << output.toStdString();
        HostedClient fresh(hostedPort);
        const auto again = await(fresh.client.auth().signInWithPassword(email, password));
        ASSERT_TRUE(again.has_value());
        // The account had a verified factor in the old state. That it has none now shows that the
        // devstack really began anew and did not keep part of the old data.
        EXPECT_TRUE(again->user->factors.isEmpty());
        stop();
    }
}

// The seeding's column lists follow the app: every column that a query of the app's sources names
// for a seeded table is one the demo practices hold.
TEST(DemoPracticeColumnsTest, EveryColumnTheAppSelectsFromASeededTableIsSeeded)
{
    // The tables whose rows the demo seeding provides, with the columns it fills. Categories and
    // their templates share one list. Queries on other tables are passed over by the scan.
    const QHash<QString, QStringList> seeded{
        {QStringLiteral("users"), nuvra::fakes::userColumns()},
        {QStringLiteral("user_report_categories"), nuvra::fakes::categoryColumns()},
        {QStringLiteral("report_category_templates"), nuvra::fakes::categoryColumns()},
    };
    // A table query: from("table") with its select("columns") before the statement ends.
    static const QRegularExpression tableQuery(
        QStringLiteral(R"re(from\(QStringLiteral\("(\w+)"\)\)[^;]*?\.select\(QStringLiteral\("([^"]*)"\))re"));
    // The users row by id, with its columns.
    static const QRegularExpression userRow(QStringLiteral(R"re(selectUser\([^;]*?QStringLiteral\("([^"]*)"\)\))re"));
    // The text-module switches: one column of the users row each, named where the switch is loaded.
    static const QRegularExpression userSwitch(QStringLiteral(R"re(loadSwitch\(QStringLiteral\("([^"]*)"\)\))re"));
    // Misses are gathered over all files and reported together at the end, so one run shows the
    // whole list.
    QStringList unseeded;
    // Counts the matched calls, not their columns, and feeds the lower bound checked at the end.
    int queries = 0;
    // Goes through the .cpp files of the app folder and its subfolders; queries written in headers
    // are not seen.
    QDirIterator files(QStringLiteral(NUVRA_SOURCE_DIR "/app"), {QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        // Splits a select list such as "specialty, api_key" at the commas, trims each name and
        // looks it up in the table's seeded columns. A miss is noted with its table and file name,
        // in the form users.specialty (file.cpp).
        const auto check = [&](const QString& table, const QString& columns) {
            ++queries;
            for (const QString& column : columns.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString name = column.trimmed();
                // A star names no column, so there is nothing to look up for it.
                if (name != QLatin1String("*") && !seeded.value(table).contains(name)) {
                    unseeded << table + QLatin1Char('.') + name + QStringLiteral(" (") + QFileInfo(path).fileName() + QLatin1Char(')');
                }
            }
        };
        // The pattern yields the table and the column list of one statement. It cannot run past a
        // semicolon, so a from() without a select() is not paired with the select() of a later
        // statement.
        for (auto it = tableQuery.globalMatch(source); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (seeded.contains(match.captured(1))) {
                check(match.captured(1), match.captured(2));
            }
        }
        // These calls do not name their table in the matched text; it is the users table for them
        // and for the switches below.
        for (auto it = userRow.globalMatch(source); it.hasNext();) {
            check(QStringLiteral("users"), it.next().captured(1));
        }
        for (auto it = userSwitch.globalMatch(source); it.hasNext();) {
            check(QStringLiteral("users"), it.next().captured(1));
        }
    }
    // If the folder or the way the queries are written changed, the patterns would match nothing
    // and the list of misses would be empty, which looks like success. The lower bound turns that
    // into a failure.
    EXPECT_GE(queries, 9) << "the scan found the app's queries and the text-module switches";
    EXPECT_TRUE(unseeded.isEmpty()) << unseeded.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
