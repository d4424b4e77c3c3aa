/*
 * Finds the AppImage this program runs from, tests whether its folder can be written to, and
 * starts a detached shell script that replaces the file after the app has ended. The path returned
 * by locate is the one to pass to probeWritable and handOver. The first two report a refusal as a
 * translation key, while handOver logs its failure and returns false.
 */
#include "settings/install_target.h"

#include "platform/log.h"
#include "platform/system_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace nuvra {
namespace {

const QString kNotAppImage = QStringLiteral("update.linuxNotAppImage");

bool liesUnder(const QString& path, const QString& folder)
{
    // Canonical paths have symbolic links resolved and are empty for something that does not
    // exist, so a missing path never counts as inside. The added slash keeps "/tmp/app2/bin" from
    // matching the folder "/tmp/app".
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalFolder.isEmpty() && !canonicalPath.isEmpty() &&
           canonicalPath.startsWith(canonicalFolder + QLatin1Char('/'));
}

}  // namespace

// The defaults are read from QCoreApplication, so the application object must exist before a
// target is built without them.
AppImageInstallTarget::AppImageInstallTarget(AppImageTargetOptions options) : options_(std::move(options))
{
    if (options_.executable.isEmpty()) {
        options_.executable = QCoreApplication::applicationFilePath();
    }
    if (options_.pid == 0) {
        options_.pid = QCoreApplication::applicationPid();
    }
}

std::expected<QString, QString> AppImageInstallTarget::locate() const
{
    const QString appImage = options_.environment.value(QStringLiteral("APPIMAGE"));
    const QString appDir = options_.environment.value(QStringLiteral("APPDIR"));
    const QFileInfo info(appImage);
    if (appImage.isEmpty() || !QDir::isAbsolutePath(appImage) || info.isSymLink() || !info.isFile()) {
        return std::unexpected(kNotAppImage);
    }
    // A child process inherits APPIMAGE from an AppImage that started it. Requiring the executable
    // to lie under APPDIR keeps such a program from taking its parent's file for its own.
    if (appDir.isEmpty() || !QDir::isAbsolutePath(appDir) || !liesUnder(options_.executable, appDir)) {
        return std::unexpected(kNotAppImage);
    }
    return info.absoluteFilePath();
}

std::expected<void, QString> AppImageInstallTarget::probeWritable(const QString& installed) const
{
    const QString probe = QFileInfo(installed).absolutePath() + QStringLiteral("/.nuvra_update_probe_") +
                          QString::number(options_.pid);
    // O_EXCL makes the call fail if the name exists, so no existing file is opened or then
    // deleted. Any failure to create the probe counts as not writable.
    const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        return std::unexpected(QStringLiteral("update.linuxNotWritable"));
    }
    ::close(fd);
    ::unlink(QFile::encodeName(probe).constData());
    return {};
}

bool AppImageInstallTarget::handOver(const QString& newFile, const QString& installed, const QString& stagingFolder)
{
    QFile resource(QStringLiteral(":/assets/update/relaunch.sh"));
    if (!resource.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("UpdateService: the hand-over script is missing from the build"));
        return false;
    }
    const QString script = QString::fromUtf8(resource.readAll());
    // QString::number ignores the locale, so 100 ms is "0.100" with a point everywhere. With the
    // default 600 polls that makes about 60 seconds of waiting.
    const QString interval = QString::number(double(options_.pollInterval.count()) / 1000.0, 'f', 3);
    // "sh -c SCRIPT NAME ARGS...": the script is our fixed text, every value an argument of its own.
    const std::optional<qint64> pid = SystemCommand::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), script, QStringLiteral("nuvra-update"), QString::number(options_.pid), newFile,
         installed, stagingFolder, QString::number(options_.polls), interval},
        QStringLiteral("/"));
    if (!pid) {
        log(QStringLiteral("UpdateService: the hand-over could not be started"));
        return false;
    }
    log(QStringLiteral("UpdateService: handing over to the relaunch script, replacing ") + installed);
    // True means that the shell was started, not that the file has been replaced.
    return true;
}

}  // namespace nuvra
