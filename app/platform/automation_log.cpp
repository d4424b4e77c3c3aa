#include "platform/automation_log.h"

#include "platform/crypto.h"

#include <QDir>
#include <QHash>

#include <cstring>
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
    // A keyed hash with a secret per-process seed: lines of one run can be matched up, and a short
    // text cannot be found again by hashing guesses. Cheap enough for every action of a run.
    static const size_t seed = [] {
        const auto random = crypto::randomBytes(sizeof(size_t));
        const QByteArray bytes = random ? *random : QByteArray(sizeof(size_t), '\x5a');
        size_t value = 0;
        std::memcpy(&value, bytes.constData(), sizeof value);
        return value;
    }();
    const quint32 hash = quint32(qHash(QStringView(text), seed));
    return QStringLiteral("[%1 chars #%2]").arg(text.size()).arg(hash, 8, 16, QLatin1Char('0'));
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
    static const QString resolved = [] {
        const auto path = automationLogFilePath();
        return path ? *path : QString();
    }();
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
