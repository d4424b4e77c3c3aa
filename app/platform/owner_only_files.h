#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace nuvra {

// Logs and data files of ours hold patient and practice data, so nobody else may read them, even
// where the user's umask would allow it.

// Creates every missing level of `folder` with mode 0700; folders that already exist keep theirs.
std::expected<void, QString> makeOwnerOnlyFolder(const QString& folder);

// Appends `bytes` to `path`, creating the file with mode 0600 (and its missing folders with 0700).
// A file that others may read, left by an earlier version, is narrowed to 0600 first.
std::expected<void, QString> appendToOwnerOnlyFile(const QString& path, const QByteArray& bytes);

}  // namespace nuvra
