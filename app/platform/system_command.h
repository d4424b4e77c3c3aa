#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace nuvra {

struct SystemCommandResult {
    enum class Failure { none, notStarted, timedOut, crashed, cancelled };

    Failure failure = Failure::none;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return failure == Failure::none && exitCode == 0; }
};

// Runs a program found on PATH with an argument list, never through a shell, so that no argument
// can become a command of its own. Output is bounded; the time limit ends the program, and so does
// PendingWork::cancelAll(), so that no caller stays suspended on it at exit.
class SystemCommand {
public:
    static QCoro::Task<SystemCommandResult> run(QString program, QStringList arguments,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Starts the program detached from this process (it outlives the app); its pid, or nothing when
    // it could not be started.
    static std::optional<qint64> startDetached(const QString& program, const QStringList& arguments,
                                               const QString& workingDirectory = {});
};

}  // namespace nuvra
