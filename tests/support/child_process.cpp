/*
 * Runs a child process for a test and fails the test when the child prints a sanitizer report.
 * Error output, and standard output when the channels are merged, passes through scan(), which
 * looks for known marks and keeps the start of the report. The check runs when the process
 * finishes and again on destruction, but adds one failure at most.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <cstdio>

namespace nuvra::test {

namespace {

constexpr std::array<const char*, 3> kReportMarks = {"ERROR: LeakSanitizer", "ERROR: AddressSanitizer",
                                                     "runtime error:"};
// Enough of a report to name the fault and its first frames.
constexpr qsizetype kReportKept = 4096;
// Longer than any mark, so that a mark split between two reads is still found.
constexpr qsizetype kTailKept = 64;

}  // namespace

std::optional<QString> sanitizerReport(const QByteArray& output)
{
    // The earliest mark wins, whichever kind it is.
    qsizetype first = -1;
    for (const char* mark : kReportMarks) {
        const qsizetype at = output.indexOf(mark);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    if (first < 0)
        return std::nullopt;
    // Without a newline before the mark lastIndexOf gives -1, so the report starts at 0.
    const qsizetype lineStart = output.lastIndexOf('\n', first) + 1;
    return QString::fromUtf8(output.mid(lineStart, kReportKept));
}

ChildProcess::ChildProcess(QObject* parent) : QProcess(parent)
{
    // Connected before any slot of the test, so that each piece is seen before anyone reads it.
    connect(this, &QProcess::readyReadStandardError, this, [this] { takeError(); });
    connect(this, &QProcess::readyReadStandardOutput, this, [this] {
        if (merged_)
            scan(outputTail_, peek(bytesAvailable()));
    });
    connect(this, &QProcess::finished, this, [this] { checkSanitizerReport(); });
}

ChildProcess::~ChildProcess()
{
    // Output of a killed child still counts, so the check follows the wait.
    if (state() != NotRunning) {
        kill();
        waitForFinished(3000);
    }
    checkSanitizerReport();
}

void ChildProcess::setProcessChannelMode(ProcessChannelMode mode)
{
    echoError_ = mode == ForwardedErrorChannel || mode == ForwardedChannels;
    merged_ = mode == MergedChannels;
    // Error output must pass through takeError() to be scanned, so it is captured here and echoed
    // there instead of being forwarded by QProcess.
    if (mode == ForwardedErrorChannel)
        mode = SeparateChannels;
    else if (mode == ForwardedChannels)
        mode = ForwardedOutputChannel;
    QProcess::setProcessChannelMode(mode);
}

QByteArray ChildProcess::readAllStandardError()
{
    takeError();
    return std::exchange(error_, {});
}

void ChildProcess::takeError()
{
    const QByteArray bytes = QProcess::readAllStandardError();
    if (bytes.isEmpty())
        return;
    scan(errorTail_, bytes);
    if (echoError_) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    } else {
        error_ += bytes;
    }
}

void ChildProcess::scan(QByteArray& tail, const QByteArray& bytes)
{
    if (!report_.isEmpty()) {
        // Grows from error output only: merged output is peeked, so the same bytes can come again.
        if (&tail == &errorTail_ && report_.size() < kReportKept)
            report_ += bytes.left(kReportKept - report_.size());
        return;
    }
    const QByteArray window = tail + bytes;
    if (const auto report = sanitizerReport(window)) {
        report_ = report->toUtf8();
        return;
    }
    tail = window.right(kTailKept);
}

bool ChildProcess::checkSanitizerReport()
{
    takeError();
    if (merged_ && report_.isEmpty())
        scan(outputTail_, peek(bytesAvailable()));
    if (report_.isEmpty())
        return false;
    if (!reported_) {
        reported_ = true;
        ADD_FAILURE() << "a sanitizer report from " << program().toStdString() << ":\n" << report_.toStdString();
    }
    return true;
}

}  // namespace nuvra::test
