#pragma once

#include "export/file_transfer_configuration.h"
#include "export/file_transfer_format.h"
#include "export/gdt_multiline_mode.h"
#include "export/medisoftware_multiline_mode.h"
#include "export/pegamed_multiline_mode.h"
#include "export/tomedo_export_settings.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

struct FileTransferMappingRow {
    QString key;
    QString fieldId;
    bool enabled = true;
    bool operator==(const FileTransferMappingRow&) const = default;
};

// What the exchange-file configuration page edits, apart from its busy flags and messages: the
// values a fresh page starts with, the format presets, and the two mappings between these items
// and a stored configuration. Texts are held as typed.
struct FileTransferPageState {
    FileTransferFormat format = FileTransferFormat::gdt;
    QString importFolder;
    QString exportFolder;
    QString archiveFolder;
    QString filePrefix = QStringLiteral("GDT");
    QString exportPrefix = QStringLiteral("NUVRA");
    QString importExtension = QStringLiteral(".gdt");
    QString exportExtension = QStringLiteral(".gdt");
    QString encoding = QStringLiteral("utf-8");
    QString receiverId = QStringLiteral("8315");
    QString senderId = QStringLiteral("8316");
    std::vector<FileTransferMappingRow> gdtMappings = defaultGdtMappings();
    GdtMultilineMode gdtMultilineMode = GdtMultilineMode::separateFields;
    QString icdExportMode = QStringLiteral("simple_split");
    QString codeSeparator = QStringLiteral(",");
    // "diagnosetexteField", "bdtBaseCodeField", "bdtCertaintyField", "bdtLateralityField",
    // "bdtDescriptionField", in this order.
    std::vector<std::pair<QString, QString>> icdFieldIds = defaultIcdFieldIds();
    QString satzart = QStringLiteral("6310");
    bool includeNuvraIdentifier = true;
    std::vector<FileTransferMappingRow> bdtMappings = defaultBdtMappings();
    json::Object extraFieldMappings;
    // history, findings, recommendation, icd, ebmleistung, privatleistung.
    std::vector<std::pair<QString, QString>> sparten = defaultSparten();
    PegamedMultilineMode pegamedMultilineMode = PegamedMultilineMode::separateLines;
    MedisoftwareMultilineMode medisoftwareMultilineMode = MedisoftwareMultilineMode::doubleSpace;
    TomedoExportSettings tomedoSettings;
    int tomedoSettingsRevision = 0;
    QString testPatientId = QStringLiteral("5052");
    QString testLastname = QStringLiteral("Mustermann");
    QString testFirstname = QStringLiteral("Max");
    QString testDateOfBirth = QStringLiteral("01.01.1980");

    static std::vector<FileTransferMappingRow> defaultGdtMappings();
    static std::vector<FileTransferMappingRow> defaultBdtMappings();
    static std::vector<std::pair<QString, QString>> defaultIcdFieldIds();
    static std::vector<std::pair<QString, QString>> defaultSparten();

    // Sets the format and the values its preset names; everything else stays. `home` is the
    // HOME folder the tomedo preset's folders lie under.
    void selectFormat(FileTransferFormat chosen, const QString& home);
    // Fills the items from a stored configuration. A settings value of the wrong type leaves its
    // item as it was; its key is returned, so that the page can say which settings did not read.
    QStringList applyLoadedConfiguration(const FileTransferConfiguration& configuration);
    void applyLegacyConfiguration(const GDTConfiguration& legacy);
    // The configuration the save stores: the common items as typed, and settings built for the
    // chosen format alone.
    FileTransferConfiguration collectConfiguration() const;
    json::Object tomedoSettingsJson() const;

    QString* mappingField(std::vector<FileTransferMappingRow>& rows, const QString& key);
    bool operator==(const FileTransferPageState&) const = default;
};

// Whether a writer of the format would take the configuration's charset and export file name; the
// reason starts with the label of the control to correct. Empty fields pass: they are stored and the
// senders judge completeness.
std::expected<void, QString> checkConfigurationForSave(const FileTransferConfiguration& configuration);

// The description shown under the format choice.
QString fileTransferFormatDescription(FileTransferFormat format);
// HOME + "/GDT/" + name.
QString defaultGdtFolder(const QString& home, const QString& name);
FileTransferConfiguration tomedoPresetConfiguration(const QString& home);
QString stripDots(QString text);

}  // namespace nuvra
