#include "automation/automation_log.h"

#include "platform/crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString redactedText(const QString& text)
{
    static const QByteArray key = crypto::randomBytes(32).value_or(QByteArray(32, '\x5a'));
    const QByteArray mac = crypto::hmacSha256(key, text.toUtf8());
    return QStringLiteral("[%1 chars #%2]").arg(text.size()).arg(QString::fromLatin1(mac.left(4).toHex()));
}

bool appendExecutionLogLine(const QString& path, const QString& text, const QDateTime& now)
{
    if (path.isEmpty()) return false;
    QFile file(path);
    const bool existed = file.exists();
    if (!existed) QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    if (!existed) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray line = (QLatin1Char('[') + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                             + QStringLiteral("] ") + text + QLatin1Char('\n'))
                                .toUtf8();
    return file.write(line) == line.size();
}

namespace {

struct LogOverrides {
    std::optional<QString> path;
    std::function<QDateTime()> clock;
};

LogOverrides& overrides()
{
    static LogOverrides value;
    return value;
}

}  // namespace

QString cachedLogFilePath()
{
    if (overrides().path) return *overrides().path;
    static const QString resolved = automationLogFilePath().value_or(QString());
    return resolved;
}

QDateTime executionLogNow()
{
    return overrides().clock ? overrides().clock() : QDateTime::currentDateTime();
}

void setExecutionLogOverrides(std::optional<QString> path, std::function<QDateTime()> clock)
{
    overrides() = {std::move(path), std::move(clock)};
}

bool appendExecutionLog(const QString& text)
{
    return appendExecutionLogLine(cachedLogFilePath(), text, executionLogNow());
}

}  // namespace nuvra
