/*
 * Unpacks a zip with libarchive in one pass over its entries and picks out the single AppImage at
 * the top. For each entry the name is checked first, then its type, then whether it came before,
 * and only after that is anything written to disk. Entry count and unpacked bytes are running
 * totals, held against the caller's limits as they grow. The first failure ends the pass with an
 * error text, and the ELF check comes last, on the file as it lies on disk.
 */
#include "settings/update_archive.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace nuvra {
namespace {

// unique_ptr calls this only for a non-null pointer, so a failed archive_read_new does not reach
// the free.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Closes the descriptor at the end of each entry and on the early error returns; a negative value
// means the open failed.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The entry's components, or nothing when the name could leave the destination.
std::optional<QStringList> safeComponents(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)) ||
        name.contains(QLatin1Char('\\'))) {
        return std::nullopt;
    }
    QStringList components;
    // Empty and "." parts are dropped, so "a//./b/" becomes {a, b}. A ".." fails the whole name,
    // even where it would stay inside, as in "a/../b".
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            return std::nullopt;
        }
        components << part;
    }
    // A name such as "./" has no parts left and would mean the destination itself.
    if (components.isEmpty()) {
        return std::nullopt;
    }
    return components;
}

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left; a call broken off by a signal is simply repeated.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

QString libraryError(archive* a)
{
    const char* text = archive_error_string(a);
    return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

}  // namespace

std::expected<QString, QString> unpackUpdateArchive(const QString& archivePath, const QString& destination,
                                                    UpdateArchiveLimits limits)
{
    const std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader) {
        return std::unexpected(QStringLiteral("archive reader could not be created"));
    }
    // The seekable reader trusts the central directory alone, as unzip does; a truncated file fails.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 1 << 16) !=
        ARCHIVE_OK) {
        return std::unexpected(QStringLiteral("archive could not be opened: ") + libraryError(reader.get()));
    }
    const QDir root(destination);
    QSet<QString> seen;
    QStringList appImages;
    qint64 totalBytes = 0;
    int entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // libarchive's warnings are refused here too, not only its errors.
        if (status != ARCHIVE_OK) {
            return std::unexpected(QStringLiteral("archive is damaged: ") + libraryError(reader.get()));
        }
        // Folders count as well: with a limit of 256, the 257th entry fails before its name is
        // looked at.
        if (++entries > limits.maxEntries) {
            return std::unexpected(QStringLiteral("archive has more than %1 entries").arg(limits.maxEntries));
        }
        const char* rawName = archive_entry_pathname(entry);
        const QString name = rawName != nullptr ? QString::fromUtf8(rawName) : QString();
        const std::optional<QStringList> components = safeComponents(name);
        if (!components) {
            return std::unexpected(QStringLiteral("archive entry with an unsafe path: \"%1\"").arg(name.left(200)));
        }
        const QString relative = components->join(QLatin1Char('/'));
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
            (type != AE_IFREG && type != AE_IFDIR)) {
            return std::unexpected(QStringLiteral("archive entry is neither file nor folder: \"%1\"").arg(relative));
        }
        // The cleaned name is compared, so "a/b" and "a//b" count as the same entry.
        if (seen.contains(relative)) {
            return std::unexpected(QStringLiteral("archive holds \"%1\" twice").arg(relative));
        }
        seen.insert(relative);
        // Every folder on the way is made by us, and no entry can be a link: nothing leads outside.
        const QString parent = components->size() > 1 ? components->mid(0, components->size() - 1).join(QLatin1Char('/'))
                                                      : QString();
        if (!parent.isEmpty() && !root.mkpath(parent)) {
            return std::unexpected(QStringLiteral("folder could not be created: \"%1\"").arg(parent));
        }
        const QString target = root.filePath(relative);
        // mkpath also succeeds when the folder exists, as it does when a file inside it came
        // earlier in the archive.
        if (type == AE_IFDIR) {
            if (!root.mkpath(relative)) {
                return std::unexpected(QStringLiteral("folder could not be created: \"%1\"").arg(relative));
            }
            continue;
        }
        // O_EXCL fails if the name is already taken, rather than writing into what is there. Mode
        // 0600 sets no execute bit, so the AppImage cannot be started as unpacked here.
        Fd file{::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600)};
        if (file.fd < 0) {
            return std::unexpected(QStringLiteral("file could not be created: \"%1\"").arg(relative));
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF) {
                break;
            }
            if (read != ARCHIVE_OK) {
                return std::unexpected(QStringLiteral("archive is damaged: ") + libraryError(reader.get()));
            }
            // Counts the bytes that really come out, across all entries, and stops before the
            // block over the limit is written; a size declared in the archive plays no part.
            totalBytes += qint64(size);
            if (totalBytes > limits.maxTotalBytes) {
                return std::unexpected(QStringLiteral("archive unpacks to more than %1 bytes").arg(limits.maxTotalBytes));
            }
            // Sparse data: the offset says where the block goes.
            if (::lseek(file.fd, off_t(offset), SEEK_SET) < 0 ||
                !writeAll(file.fd, static_cast<const char*>(block), size)) {
                return std::unexpected(QStringLiteral("file could not be written: \"%1\"").arg(relative));
            }
        }
        // Brings late write errors, such as a full disk, to light while the entry can still be
        // refused.
        if (::fsync(file.fd) != 0) {
            return std::unexpected(QStringLiteral("file could not be written: \"%1\"").arg(relative));
        }
        // Only names of one part count: "tools/x.AppImage" is unpacked but not a candidate.
        if (components->size() == 1 && relative.endsWith(QLatin1String(".AppImage"))) {
            appImages << target;
        }
    }
    if (appImages.size() != 1) {
        return std::unexpected(appImages.isEmpty() ? QStringLiteral("archive holds no AppImage")
                                                   : QStringLiteral("archive holds more than one AppImage"));
    }
    QFile appImage(appImages.front());
    // The literal is in two pieces because "\x7fE" would take the E as a further hex digit. A file
    // shorter than four bytes fails the comparison as well.
    if (!appImage.open(QIODevice::ReadOnly) || appImage.read(4) != QByteArray("\x7f" "ELF", 4)) {
        return std::unexpected(QStringLiteral("the AppImage is not an ELF program"));
    }
    return appImages.front();
}

}  // namespace nuvra
