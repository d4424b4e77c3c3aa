#pragma once

#include <QString>

#include <expected>

namespace nuvra {

// What an update archive may hold at most; beyond it the archive counts as hostile.
struct UpdateArchiveLimits {
    int maxEntries = 256;
    qint64 maxTotalBytes = qint64(2) << 30;
};

// Unpacks a verified update archive (zip) into an empty folder of ours, entry by entry: relative
// paths without "..", regular files and folders only, no entry twice, within the limits. Exactly
// one "*.AppImage" must stand at the top and be an ELF file. Gives its path, or why the archive
// was refused (for the log; the folder may then hold part of it and is the caller's to remove).
std::expected<QString, QString> unpackUpdateArchive(const QString& archivePath, const QString& destination,
                                                    UpdateArchiveLimits limits = {});

}  // namespace nuvra
