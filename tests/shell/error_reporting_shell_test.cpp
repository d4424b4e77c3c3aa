/*
 * Checks what the app records about its own running: the navigation breadcrumbs gathered by an
 * installed reporter, and the diagnostic log appended to a file. The navigation test installs a
 * reporter as the global instance, drives the app's navigator and reads the messages back. The log
 * tests hand the logger a function that returns its folder, write through log, call flush and then
 * look at the file on disk. Flush has to come before reading, since the file is inspected and not
 * the logger.
 */
#include "platform/error_reporter.h"
#include "shell/diagnostic_breadcrumb_logger.h"
#include "shell/nuvra_app.h"
#include "support/file_modes.h"
#include "support/test_support.h"

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

TEST(ErrorReportNavigationTest, RootNavigatorLeavesRouteNamesButNotArguments)
{
    ErrorReporter reporter(ErrorReporterOptions{});
    ErrorReporter::setInstance(&reporter);
    {
        // The inner block destroys the app while the installed reporter is still alive.
        NuvraApp app;
        Navigator& navigator = app.navigator();
        for (const char* name : {"/test-a", "/test-b", "/test-c"}) {
            navigator.registerRoute(QString::fromUtf8(name), [](const QVariant&) { return new QLabel; });
        }
        // Breadcrumbs left while the app was built are not under test; the loop below starts at
        // this index.
        const int before = int(reporter.breadcrumbs().size());
        navigator.pushNamed(QStringLiteral("/test-a"), QStringLiteral("Müller, Anna"));
        navigator.pushNamed(QStringLiteral("/test-b"));
        navigator.pushReplacementNamed(QStringLiteral("/test-c"));
        navigator.pop();

        QStringList messages;
        const QList<ErrorBreadcrumb> crumbs = reporter.breadcrumbs();
        for (qsizetype i = before; i < crumbs.size(); ++i) {
            EXPECT_EQ(crumbs[i].category, QStringLiteral("navigation"));
            EXPECT_TRUE(crumbs[i].data.isEmpty());
            messages << crumbs[i].message.value_or(QString());
        }
        EXPECT_EQ(messages.size(), 4);
        // What lies beneath the first push is up to the app, so just the end of the message is
        // checked.
        EXPECT_TRUE(messages.value(0).endsWith(QStringLiteral(" -> /test-a")));
        EXPECT_EQ(messages.value(1), QStringLiteral("push: /test-a -> /test-b"));
        EXPECT_EQ(messages.value(2), QStringLiteral("replace: /test-b -> /test-c"));
        EXPECT_TRUE(messages.value(3).startsWith(QStringLiteral("pop: /test-c -> ")));
        EXPECT_FALSE(messages.join(QLatin1Char('\n')).contains(QStringLiteral("Müller")));
    }
    // The global pointer refers to a local object, so it is cleared before that object goes out of
    // scope. The checks above use EXPECT, which does not return early, so this line is also
    // reached after a failed one.
    ErrorReporter::setInstance(nullptr);
}

TEST(DiagnosticBreadcrumbLoggerTest, LineFormat)
{
    // Single digits and 65 ms exercise the padding: month 3 becomes 03 and the milliseconds become
    // .065.
    const QDateTime at(QDate(2025, 3, 4), QTime(9, 8, 7, 65), Qt::LocalTime);
    EXPECT_EQ(DiagnosticBreadcrumbLogger::formatLine(at, 1234, QStringLiteral("stc"), QStringLiteral("ws_open"),
                                                     QStringLiteral("socket ready"), QStringLiteral("s-1")),
              QStringLiteral("[2025-03-04T09:08:07.065][+1234ms][MARK][stc][s-1][ws_open] socket ready"));
    // No session: a hyphen; no message: the line ends with the event's bracket and one blank.
    EXPECT_EQ(DiagnosticBreadcrumbLogger::formatLine(at, 0, QStringLiteral("main"), QStringLiteral("startup"),
                                                     std::nullopt, std::nullopt),
              QStringLiteral("[2025-03-04T09:08:07.065][+0ms][MARK][main][-][startup] "));
}

TEST(DiagnosticBreadcrumbLoggerTest, AppendsWholeLinesInCallOrderBeforeAndAfterInit)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("support"));
    {
        // A line before init resolves the path itself; an existing file is appended to, never truncated.
        QDir().mkpath(folder);
        QFile existing(folder + QStringLiteral("/speech_to_cursor_diagnostic.log"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        // The end of the block closes the file and writes out its buffer before the logger
        // appends.
        existing.write("old line\n");
    }
    DiagnosticBreadcrumbLogger logger([folder] { return folder; });
    logger.log(QStringLiteral("main"), QStringLiteral("early"));
    test::await(logger.init());
    EXPECT_EQ(logger.logFilePath(), folder + QStringLiteral("/speech_to_cursor_diagnostic.log"));
    for (int i = 0; i < 200; ++i) {
        logger.log(QStringLiteral("stc"), QStringLiteral("chunk"), QString::number(i), QStringLiteral("s"));
    }
    logger.flush();

    QFile file(*logger.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 203);  // old line, early, 200 chunks, and the empty text after the last break
    EXPECT_EQ(lines[0], QStringLiteral("old line"));
    static const QRegularExpression form(
        QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}\]\[\+\d+ms\]\[MARK\]\[main\]\[-\]\[early\] $)"));
    EXPECT_TRUE(form.match(lines[1]).hasMatch()) << lines[1].toStdString();
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(lines[2 + i].endsWith(QStringLiteral("[MARK][stc][s][chunk] ") + QString::number(i)));
    }
    EXPECT_TRUE(lines.back().isEmpty());
}

TEST(DiagnosticBreadcrumbLoggerTest, TheLogAndTheFoldersMadeForItAreOwnerOnly)
{
    // A umask of 0 takes no bits away, so the modes found below come from the logger and not from
    // the environment of the test run.
    test::UmaskGuard umask(0);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/Quorvel Labs/Quorvel"));
    DiagnosticBreadcrumbLogger logger([folder] { return folder; });
    logger.log(QStringLiteral("stc"), QStringLiteral("ws_open"), QStringLiteral("Diktat gestartet"));
    logger.flush();
    const QString path = folder + QStringLiteral("/speech_to_cursor_diagnostic.log");
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(test::fileMode(path), mode_t(0600));
    for (const char* level : {"data", "data/Quorvel Labs", "data/Quorvel Labs/Quorvel"}) {
        EXPECT_EQ(test::fileMode(dir.filePath(QString::fromLatin1(level))), mode_t(0700)) << level;
    }

    // A log that an earlier version left readable by everyone is narrowed by the next line.
    ::chmod(QFile::encodeName(path).constData(), 0644);
    logger.log(QStringLiteral("stc"), QStringLiteral("ws_close"));
    logger.flush();
    EXPECT_EQ(test::fileMode(path), mode_t(0600));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Two line breaks, one for each log call: narrowing the mode kept the first line.
    EXPECT_EQ(file.readAll().count('\n'), 2);
}

TEST(DiagnosticBreadcrumbLoggerTest, WithoutSupportFolderInitFailsAndLogIsSilent)
{
    DiagnosticBreadcrumbLogger logger([] { return QString(); });
    logger.log(QStringLiteral("main"), QStringLiteral("lost"));
    logger.flush();
    EXPECT_FALSE(logger.logFilePath().has_value());
    try {
        test::await(logger.init());
        // FAIL records the failure and returns from the test, so the handler below is for the
        // exception that init delivers through await.
        FAIL() << "init succeeded without a folder";
    } catch (const DiagnosticLogPathError& error) {
        EXPECT_STREQ(error.what(), "Unable to get application support directory");
    }
}

}  // namespace
