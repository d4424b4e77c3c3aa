#include "platform/system_command.h"

#include <QProcess>

namespace nuvra {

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
