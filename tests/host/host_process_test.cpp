/*
 * Starts the built nuvra program as real child processes and judges it by its error output and
 * exit codes. Launches within one test share a home directory, so a later one finds the running
 * instance, hands over its links and ends with code 0. The log is both evidence and signal: tests
 * wait for a known line before they send the next launch, file or signal. The last test starts no
 * nuvra process and checks the desktop entry that registers the link scheme.
 */
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include "support/child_process.h"
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

const QString kProgram = QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra");

// Google Test builds a new fixture for each test, so the home is shared by the launches of one
// test but not by two tests.
struct HostProcessFixture : ::testing::Test {
    test::IsolatedHome home;

    // Every call writes the same preferences again, so a launch finds them whether it is the first
    // or a later one. The offscreen platform lets the program run without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Local mode keeps the start-up away from unresolvable production hosts.
        const QString prefs = home.configHome() + "/Quorvel Labs/Quorvel";
        QDir().mkpath(prefs);
        QFile file(prefs + "/preferences.json");
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"server_mode": {"type": "string", "value": "local"}})");
        }
        return env;
    }

    // The start is checked with EXPECT because Google Test's fatal checks work only in functions
    // that return nothing.
    std::unique_ptr<test::ChildProcess> start(const QStringList& arguments)
    {
        auto process = std::make_unique<test::ChildProcess>();
        process->setProcessEnvironment(environment());
        process->setWorkingDirectory(home.path());
        process->start(kProgram, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Reading empties the process's buffer, so the output is added to collected and the whole text
    // is searched. A line that arrives in two pieces is still found.
    static QString readErr(test::ChildProcess& process, QString& collected)
    {
        collected += QString::fromUtf8(process.readAllStandardError());
        return collected;
    }
};

using HostProcessIntegrationTest = HostProcessFixture;

TEST_F(HostProcessIntegrationTest, LinksOfBothLaunchesArriveInOrderWithoutTheirText)
{
    auto first = start({"nuvra://open?patient=Erika%20Mustermann"});
    QString log;
    ASSERT_TRUE(test::waitUntil(
        [&] { return readErr(*first, log).contains("AppConfig: Server mode = local - using http://127.0.0.1:8000"); },
        20s))
        << log.toStdString();
    // There is no wait of its own here: the link must have been queued by the time the server mode
    // is logged. The length 39 counts the link as passed, with %20 as three characters.
    EXPECT_TRUE(log.contains("queued link (length 39), 1 pending"));

    test::ChildProcess second;
    second.setProcessEnvironment(environment());
    // As a desktop may hand it over, with blanks around it.
    second.start(kProgram, {" nuvra://x "});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    // The argument has 11 characters and the log reports 9, so the blanks were removed before
    // queuing. The count of 2 shows that the first link is still waiting ahead of it.
    ASSERT_TRUE(test::waitUntil([&] { return readErr(*first, log).contains("queued link (length 9), 2 pending"); }, 10s))
        << log.toStdString();
    // The log may give the length of a link but not its text, since a link can carry a patient's
    // name.
    EXPECT_FALSE(log.contains("Mustermann"));
    EXPECT_FALSE(log.contains("nuvra://x"));

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(10000));
    // A process that a signal simply ends is reported as crashed. A normal exit shows that the
    // program handled the signal and shut down by itself.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(readErr(*first, log).contains("Main: termination requested"));
}

TEST_F(HostProcessIntegrationTest, CrashedInstanceLeavesNoObstacle)
{
    auto first = start({});
    QString log;
    ASSERT_TRUE(test::waitUntil([&] { return readErr(*first, log).contains("AppConfig: Server mode = local"); }, 20s))
        << log.toStdString();
    // On Unix this sends SIGKILL, which a program cannot handle, so nothing is tidied up. The wait
    // makes sure the process is gone before the next start.
    first->kill();
    first->waitForFinished(5000);

    // The stale lock and socket are taken over by the next start.
    auto next = start({"nuvra://after-crash"});
    QString nextLog;
    ASSERT_TRUE(test::waitUntil([&] { return readErr(*next, nextLog).contains("queued link (length 19), 1 pending"); }, 20s))
        << nextLog.toStdString();
    // A launch without links also ends with code 0 while the other instance keeps running.
    test::ChildProcess raise;
    raise.setProcessEnvironment(environment());
    raise.start(kProgram, {});
    ASSERT_TRUE(raise.waitForFinished(10000));
    EXPECT_EQ(raise.exitCode(), 0);
    ::kill(pid_t(next->processId()), SIGINT);
    ASSERT_TRUE(next->waitForFinished(10000));
    EXPECT_EQ(next->exitCode(), 0);
}

TEST_F(HostProcessIntegrationTest, SimulatedTomedoTakesExchangeFilesInAndOpensTheRecord)
{
    // A script that cannot be read ends the program with code 2 and a message instead of a start
    // without the simulation.
    test::ChildProcess broken;
    broken.setProcessEnvironment(environment());
    broken.start(kProgram, {"--simulated-tomedo", home.path() + "/missing.json"});
    ASSERT_TRUE(broken.waitForFinished(10000));
    EXPECT_EQ(broken.exitCode(), 2);
    EXPECT_TRUE(broken.readAllStandardError().contains("--simulated-tomedo: cannot read"));

    const QString folder = home.path() + "/tomedo-import";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile script(home.path() + "/tomedo.json");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The record starts closed, so the log line about opening it can only come from the exchange
    // file.
    script.write(QStringLiteral(R"({"importFolder": "%1", "patients": [{"nr": "4711", "open": false}]})").arg(folder).toUtf8());
    // Closing writes out the buffered text; the program started next has to read the complete
    // script.
    script.close();
    auto running = start({"--simulated-tomedo", script.fileName()});
    QString log;
    ASSERT_TRUE(test::waitUntil([&] { return readErr(*running, log).contains("AppConfig: Server mode = local"); }, 20s))
        << log.toStdString();
    QFile exchange(folder + "/nuv2pvs.001");
    ASSERT_TRUE(exchange.open(QIODevice::WriteOnly));
    exchange.write("01380006310\r\n0123000" "4711\r\n");
    exchange.close();
    ASSERT_TRUE(test::waitUntil([&] { return readErr(*running, log).contains("opened the record of patient number 4711"); }, 10s))
        << log.toStdString();
    // The file is removed once it has been taken in.
    EXPECT_FALSE(QFile::exists(exchange.fileName()));
    ::kill(pid_t(running->processId()), SIGTERM);
    ASSERT_TRUE(running->waitForFinished(10000));
    EXPECT_EQ(running->exitCode(), 0);
}

TEST(DesktopEntryIntegrationTest, ValidatesAndHandlesTheScheme)
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    // A missing validator fails the test instead of skipping it, so the entry cannot go unchecked
    // unnoticed.
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is installed by scripts/setup";
    const QString entry = QStringLiteral(NUVRA_SOURCE_DIR "/host/de.quorvel.Nuvra.desktop");
    test::ChildProcess process;
    process.start(validator, {entry});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The line end is part of both searches, so anything added after the expected value fails. %u
    // stands for a single address, so each launch receives at most one link from the desktop.
    EXPECT_TRUE(text.contains("Exec=nuvra %u\n"));
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/nuvra;\n"));
}

}  // namespace
