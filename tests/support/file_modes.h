#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace nuvra::test {

// Sets the process umask while it lives; the permission tests open it up so that a file created
// without an explicit mode shows.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// The permission bits, or (mode_t)-1 when the path does not exist.
inline mode_t fileMode(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

}  // namespace nuvra::test
