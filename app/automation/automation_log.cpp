#include "automation/automation_log.h"

#include <QDir>
#include <QStandardPaths>

namespace nuvra {

std::expected<QString, QString> automationLogFilePath()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) {
        return std::unexpected(QStringLiteral("Unable to get application support directory"));
    }
    return QDir::cleanPath(dataHome + QStringLiteral("/Quorvel Labs/Quorvel")) + QStringLiteral("/automation_execution.log");
}

}  // namespace nuvra
