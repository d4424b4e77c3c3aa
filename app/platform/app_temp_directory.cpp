#include "platform/app_temp_directory.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace nuvra {
namespace {

std::optional<QString>& tempSlot()
{
    static std::optional<QString> slot;
    return slot;
}

constexpr qint64 kLetterMaxAgeSeconds = 24 * 60 * 60;

}  // namespace

std::expected<QString, QString> appTempDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        ? runtime + QStringLiteral("/Quorvel")
        : QDir::tempPath() + QStringLiteral("/Quorvel-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(QStringLiteral("could not create temporary folder ") + folder + QStringLiteral(": ")
                               + QString::fromLocal8Bit(strerror(errno)));
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        return std::unexpected(QStringLiteral("temporary folder vanished: ") + folder);
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(QStringLiteral("temporary folder is not a plain folder: ") + folder);
    }
    if (info.st_uid != ::getuid()) {
        return std::unexpected(QStringLiteral("temporary folder belongs to another user: ") + folder);
    }
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return std::unexpected(QStringLiteral("could not restrict temporary folder: ") + folder);
    }
    return folder;
}

std::optional<QString> processTempDirectory()
{
    return tempSlot();
}

void setProcessTempDirectory(std::optional<QString> folder)
{
    tempSlot() = std::move(folder);
}

void cleanUpOrphanedPatientLetters(const std::function<QDateTime()>& now)
{
    const auto folder = processTempDirectory();
    if (!folder) {
        return;
    }
    try {
        const QDateTime current = now ? now() : QDateTime::currentDateTimeUtc();
        const QFileInfoList entries =
            QDir(*folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !entry.isFile() || !entry.fileName().startsWith(QLatin1String("Patientenbrief_"))) {
                continue;
            }
            const QDateTime changed = entry.lastModified();
            if (!changed.isValid()) {
                throw std::runtime_error("no modification time for " + entry.fileName().toStdString());
            }
            if (changed.secsTo(current) > kLetterMaxAgeSeconds) {
                if (!QFile::remove(entry.absoluteFilePath())) {
                    throw std::runtime_error("could not delete " + entry.fileName().toStdString());
                }
                log(QStringLiteral("Cleaned up orphaned file: ") + entry.absoluteFilePath());
            }
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("Error cleaning up orphaned files: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace nuvra
