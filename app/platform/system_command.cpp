#include "platform/system_command.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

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
    if (!process->waitForStarted(int(std::min<qint64>(timeout.count(), 5000)))) {
        result.failure = SystemCommandResult::Failure::notStarted;
        result.standardError = process->errorString().toUtf8();
        process->deleteLater();
        co_return result;
    }
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, process, [process, &timedOut] {
        timedOut = true;
        process->kill();
    });
    timer.start(timeout);
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process, &QProcess::finished);
    timer.stop();
    result.standardOutput = process->readAllStandardOutput().left(kMaxOutput);
    result.standardError = process->readAllStandardError().left(kMaxOutput);
    if (timedOut)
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
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace nuvra
