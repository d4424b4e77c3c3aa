/*
 * Runs real `sh` children through test::ChildProcess and checks that sanitizer output printed by a
 * child turns into a test failure in the parent. runChild starts the child with a chosen channel
 * mode and can hand back what it printed; the failing cases wrap that call in
 * EXPECT_NONFATAL_FAILURE, which demands exactly one non-fatal failure carrying the given text.
 * The last test covers the opposite case and the matcher sanitizerReport by itself.
 */
#include "support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace nuvra {
namespace {

// A child that writes the given text to standard error and "out" to standard output.
void runChild(QProcess::ProcessChannelMode mode, const QString& errorText, QByteArray* output = nullptr)
{
    test::ChildProcess child;
    child.setProcessChannelMode(mode);
    // With `sh -c`, the argument after the script becomes $0, so the text needs no shell quoting,
    // and printf '%s' keeps a percent sign in it from being read as a format.
    child.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf out; printf '%s' \"$0\" >&2"), errorText});
    ASSERT_TRUE(child.waitForFinished(10000));
    if (output)
        *output = child.readAllStandardOutput() + child.readAllStandardError();
}

TEST(ChildProcessTest, ASanitizerReportOnTheChildsOutputFailsTheTest)
{
    const QString reports[] = {
        QStringLiteral("==42==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 16 byte(s)\n"),
        QStringLiteral("==42==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n"),
        QStringLiteral("fake.cpp:12:5: runtime error: signed integer overflow\n"),
    };
    const QProcess::ProcessChannelMode modes[] = {QProcess::SeparateChannels, QProcess::ForwardedErrorChannel,
                                                  QProcess::MergedChannels, QProcess::ForwardedChannels};
    for (const QString& report : reports) {
        for (const QProcess::ProcessChannelMode mode : modes) {
            SCOPED_TRACE(report.toStdString() + " mode " + std::to_string(int(mode)));
            EXPECT_NONFATAL_FAILURE(runChild(mode, QStringLiteral("some log line\n") + report),
                                    "a sanitizer report from sh");
        }
    }
}

TEST(ChildProcessTest, AReportedChildStillHandsItsOutputToTheTest)
{
    QByteArray separate;
    EXPECT_NONFATAL_FAILURE(runChild(QProcess::SeparateChannels, QStringLiteral("x runtime error: y\n"), &separate),
                            "runtime error: y");
    EXPECT_EQ(separate, QByteArray("outx runtime error: y\n"));
    // In merged mode standard output carries both texts and the standard error read adds nothing,
    // so the same concatenation gives the same bytes.
    QByteArray merged;
    EXPECT_NONFATAL_FAILURE(runChild(QProcess::MergedChannels, QStringLiteral("x runtime error: y\n"), &merged),
                            "runtime error: y");
    EXPECT_EQ(merged, QByteArray("outx runtime error: y\n"));
}

TEST(ChildProcessTest, ACleanChildPassesWithItsOutput)
{
    QByteArray output;
    runChild(QProcess::SeparateChannels, QStringLiteral("LeakSanitizer is mentioned, not reporting\n"), &output);
    EXPECT_EQ(output, QByteArray("outLeakSanitizer is mentioned, not reporting\n"));
    // A marker split by a line break does not count. In the next check the result starts at the
    // matching line, dropping "first", and runs on to the end.
    EXPECT_FALSE(test::sanitizerReport("ERROR: Leak\nSanitizer"));
    EXPECT_EQ(test::sanitizerReport("first\n==7==ERROR: AddressSanitizer: SEGV\nframes"),
              QStringLiteral("==7==ERROR: AddressSanitizer: SEGV\nframes"));
}

}  // namespace
}  // namespace nuvra
