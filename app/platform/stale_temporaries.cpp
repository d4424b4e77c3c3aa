#include "platform/stale_temporaries.h"

#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nuvra {

QStringList removeStaleTemporaries(const StaleTemporaries& what, const QString& logPrefix, const QDateTime& now)
{
    QStringList removed;
    if (what.folder.isEmpty() || !what.names.isValid()) {
        return removed;
    }
    const QFileInfoList entries =
        QDir(what.folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !what.names.match(entry.fileName()).hasMatch()) {
            continue;
        }
        const QDateTime changed = entry.lastModified();
        if (!changed.isValid() || changed.secsTo(now) < what.minimumAge.count()) {
            continue;
        }
        if (!QFile::remove(entry.absoluteFilePath())) {
            log(logPrefix + QStringLiteral("Could not remove stale temporary file ") + entry.absoluteFilePath());
            continue;
        }
        log(logPrefix + QStringLiteral("Removed stale temporary file ") + entry.absoluteFilePath());
        removed << entry.fileName();
    }
    return removed;
}

}  // namespace nuvra
