#pragma once

#include "export/file_transfer_configuration.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

namespace nuvra {

class Preferences;

// What the exchange-file page finds stored. An unreadable configuration is told from an absent
// one, so that a save never overwrites the practice's settings without keeping a copy.
struct StoredFileTransferSettings {
    enum class Kind { absent, configuration, legacy, unreadable };
    Kind kind = Kind::absent;
    std::optional<FileTransferConfiguration> configuration;
    std::optional<GDTConfiguration> legacy;
    QString unreadableText;  // the stored text as it stands
};

StoredFileTransferSettings readStoredFileTransferSettings(Preferences& preferences);

// Copies the text to "file_transfer_configuration.unreadable-<UTC time>.json" (owner-only, never
// replacing a file) in the folder; gives its path.
std::expected<QString, QString> backUpUnreadableFileTransferText(const QString& text, const QString& folder,
                                                                const QDateTime& now);

// The page's save: an unreadable stored text is copied aside first (no copy, no save), then the
// configuration is stored in one write. Gives the copy's path when one was made.
QCoro::Task<std::expected<std::optional<QString>, QString>> saveFileTransferSettings(
    FileTransferConfiguration configuration, Preferences& preferences, StoredFileTransferSettings stored,
    QString folder, QDateTime now);

}  // namespace nuvra
