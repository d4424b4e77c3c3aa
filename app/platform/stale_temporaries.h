#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>

namespace nuvra {

// What a process killed during a save leaves behind: temporary files that nothing will finish.
struct StaleTemporaries {
    QString folder;
    // Whole file names that only our own temporaries have.
    QRegularExpression names;
    // Kept while younger, since a writer elsewhere (another workstation on a shared folder) may still
    // be busy with it; zero for a folder that only this process writes.
    std::chrono::seconds minimumAge{0};
};

// Removes the plain files of the folder (not links, not folders, not deeper levels) whose names
// match and that were last changed at least minimumAge before `now`; logs each one with `logPrefix`.
// Never fails: an entry that cannot be removed is logged and left. Returns the names removed.
QStringList removeStaleTemporaries(const StaleTemporaries& what, const QString& logPrefix,
                                   const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace nuvra
