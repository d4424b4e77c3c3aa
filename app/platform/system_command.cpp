/*
 * Runs external programs, either awaited with captured output and a time limit or detached with
 * only the pid handed back. The awaited path starts the process, suspends until it finishes or
 * PendingWork cancels the wait, and then reads the output and settles the failure kind.
 */
#include "platform/system_command.h"

#include "platform/pending_work.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>


namespace nuvra {

namespace {

constexpr qsizetype kMaxOutput = 1024 * 1024;

}  // namespace

QCoro::Task<SystemCommandResult> SystemCommand::run(QString program, QStringList arguments,
                                                    std::chrono::milliseconds timeout)
{
    SystemCommandResult result;
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->start(QIODevice::ReadOnly);
    // Blocks the thread for at most 5 seconds, or for the timeout if that is shorter.
    if (!process->waitForStarted(int(std::min<qint64>(timeout.count(), 5000)))) {
        result.failure = SystemCommandResult::Failure::notStarted;
        result.standardError = process->errorString().toUtf8();
        process->deleteLater();
        co_return result;
    }
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // Only kills: the finished signal that follows wakes the coroutine.
    QObject::connect(&timer, &QTimer::timeout, process, [process, &timedOut] {
        timedOut = true;
        process->kill();
    });
    timer.start(timeout);
    bool cancelled = false;
    // A short program may have ended during waitForStarted; its finished signal is then past and
    // waiting for it would not end.
    if (process->state() != QProcess::NotRunning) {
        auto wait = std::make_unique<PendingWork::Wait>();
        PendingWork::Wait* raw = wait.get();
        QObject::connect(process, &QProcess::finished, raw, [raw] { raw->wake(true); }, Qt::QueuedConnection);
        cancelled = !co_await raw->ended();
    }
    if (cancelled) {
        process->kill();
        process->waitForFinished(1000);
    }
    timer.stop();
    result.standardOutput = process->readAllStandardOutput().left(kMaxOutput);
    result.standardError = process->readAllStandardError().left(kMaxOutput);
    // The order matters: a killed process also reports CrashExit, so cancellation and timeout are
    // tested first.
    if (cancelled)
        result.failure = SystemCommandResult::Failure::cancelled;
    else if (timedOut)
        result.failure = SystemCommandResult::Failure::timedOut;
    else if (process->exitStatus() == QProcess::CrashExit)
        result.failure = SystemCommandResult::Failure::crashed;
    result.exitCode = process->exitCode();
    process->deleteLater();
    co_return result;
}

std::optional<qint64> SystemCommand::startDetached(const QString& program, const QStringList& arguments,
                                                   const QString& workingDirectory)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    // The detached program reads end-of-file instead of sharing this process's input.
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace nuvra
