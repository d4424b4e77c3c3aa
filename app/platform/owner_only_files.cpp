#include "platform/owner_only_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvra {
namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

std::expected<void, QString> makeOwnerOnlyFolder(const QString& folder)
{
    QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    for (const QString& level : missing) {
        const QByteArray native = QFile::encodeName(level);
        // mkdir applies the umask, which may only take bits away from 0700.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(QStringLiteral("could not create the folder ") + level + QStringLiteral(": ") +
                                   systemError());
        }
    }
    if (!QFileInfo(folder).isDir()) {
        return std::unexpected(folder + QStringLiteral(" is not a folder"));
    }
    return {};
}

std::expected<void, QString> appendToOwnerOnlyFile(const QString& path, const QByteArray& bytes)
{
    if (auto folder = makeOwnerOnlyFolder(QFileInfo(path).absolutePath()); !folder) {
        return folder;
    }
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(QStringLiteral("could not open ") + path + QStringLiteral(": ") + systemError());
    }
    const auto fail = [fd, &path](const char* what) -> std::expected<void, QString> {
        const QString reason = systemError();
        ::close(fd);
        return std::unexpected(QString::fromLatin1(what) + path + QStringLiteral(": ") + reason);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail("could not inspect ");
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0) {
        return fail("could not restrict ");
    }
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return fail("could not write ");
        }
        done += written;
    }
    if (::close(fd) != 0) {
        return std::unexpected(QStringLiteral("could not write ") + path + QStringLiteral(": ") + systemError());
    }
    return {};
}

}  // namespace nuvra
