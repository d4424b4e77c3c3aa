#pragma once

#include "export/file_transfer_format.h"
#include "platform/app_error.h"
#include "platform/json_writer.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

namespace nuvra {

class Preferences;

// "isynet_kelmon", "gdt", ... the text a format is stored as.
QString storedName(FileTransferFormat format);
// The stored texts, case-sensitive, and "intermedinet" for interarzt.
std::expected<FileTransferFormat, AppError> parseFileTransferFormat(const QString& text);

// How files are exchanged with the practice system. A plain value; the JSON form is the stored one.
struct FileTransferConfiguration {
    static constexpr auto kPreferenceKey = "file_transfer_configuration";
    static constexpr auto kLegacyPreferenceKey = "gdt_configuration";

    QString importFolder;
    QString exportFolder;
    QString archiveFolder;
    QString filePrefix = QStringLiteral("GDT");
    QString exportPrefix = QStringLiteral("NUVRA");
    QString importExtension = QStringLiteral(".gdt");
    QString exportExtension = QStringLiteral(".gdt");
    QString encoding = QStringLiteral("utf-8");
    FileTransferFormat format = FileTransferFormat::gdt;
    // Kept in stored order: writers walk some of its maps in that order.
    json::Object formatSettings;

    static const QStringList& allowedEncodings();

    // Absent or null keys take their defaults; a value of another type, or an unknown format, fails.
    // An unknown encoding is logged and read as "utf-8".
    static std::expected<FileTransferConfiguration, AppError> fromJson(const json::Object& object);
    // The ten keys in declaration order, the settings as held.
    json::Object toJson() const;
    bool isComplete() const;
    // The folders a send needs that are empty, by their keys, in the page's order.
    QStringList emptyFolders() const;
    QString toString() const;
    // Settings compare by content, whatever the key order.
    bool operator==(const FileTransferConfiguration& other) const;

    // The stored configuration, else the migrated legacy one, else nothing. A broken stored text
    // gives nothing and never falls back to the legacy one.
    static QCoro::Task<std::optional<FileTransferConfiguration>> load();
    static QCoro::Task<std::optional<FileTransferConfiguration>> load(Preferences& preferences);
    static QCoro::Task<std::expected<void, AppError>> save(FileTransferConfiguration configuration);
    static QCoro::Task<std::expected<void, AppError>> save(FileTransferConfiguration configuration,
                                                         Preferences& preferences);
};

bool isTomedoNativeBillingActive(const FileTransferConfiguration& configuration);

// The settings of an earlier release, kept under "gdt_configuration"; only ever read.
struct GDTConfiguration {
    QString importFolder;
    QString exportFolder;
    QString archiveFolder;
    QString filePrefix = QStringLiteral("GDT");
    QString exportPrefix = QStringLiteral("NUVRA");
    QString importExtension = QStringLiteral(".gdt");
    QString exportExtension = QStringLiteral(".gdt");
    QString receiverGdtId = QStringLiteral("8315");
    QString senderGdtId = QStringLiteral("8316");

    // The three folders are required; a missing "importExtension" takes the export extension.
    static std::expected<GDTConfiguration, AppError> fromJson(const json::Object& object);
    json::Object toJson() const;
    QString toString() const;
    bool operator==(const GDTConfiguration&) const = default;
};

}  // namespace nuvra
