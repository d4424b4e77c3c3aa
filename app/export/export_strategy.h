#pragma once

#include "export/file_transfer_format.h"
#include "export/gdt_multiline_mode.h"
#include "platform/app_error.h"
#include "platform/json_writer.h"
#include "record/patient_form_data.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

// One exchange file before encoding. The tomedo writer names its category in `namePart`.
struct ExportFileContent {
    QString content;
    QString namePart;

    QString toString() const { return QStringLiteral("ExportFileContent(%1 chars, %2)").arg(content.size()).arg(namePart); }
    bool operator==(const ExportFileContent&) const = default;
};

// The writer of one format. `settings` is the configuration's format settings with the patient's
// "lastname", "firstname", "dateOfBirth" and, for tomedo, "nativeBillingActive" added. Writers hold
// no state; bad input is refused with a message that names the problem.
class ExportStrategy {
public:
    virtual ~ExportStrategy() = default;

    virtual std::expected<QString, AppError> buildContent(const QString& encoding, const json::Object& settings,
                                                          const PatientFormData& form, const QString& patientId) const;
    // One file with the content of buildContent; an empty list means there is nothing to export.
    virtual std::expected<QList<ExportFileContent>, AppError> buildFiles(const QString& encoding, const json::Object& settings,
                                                                         const PatientFormData& form,
                                                                         const QString& patientId) const;
};

// Where the writers that date their file read today.
using ExportClock = std::function<QDate()>;

// "Custom format not yet implemented" for `custom`.
std::expected<std::unique_ptr<ExportStrategy>, AppError> createExportStrategy(FileTransferFormat format,
                                                                              ExportClock today = {});

// Shared pieces of the GDT-family writers.
namespace gdt_export {

// "utf-8", "iso-8859-1" and "ibm850"; cp1252 is for tomedo only.
std::expected<void, AppError> checkEncoding(const QString& encoding);

// "display" (holds a "."), "gdt10", "gdt8" (all digits) or "unknown".
QString classifyBirthDate(const QString& value);
// DD.MM.YYYY to DDMMYYYY; a day the month lacks is accepted.
std::expected<QString, AppError> formatGdtBirthDate(const QString& value);
// The 3103 content for a "dateOfBirth" value, by its class.
std::expected<QString, AppError> birthDateField(const QString& value);

// "," to blank, white-space runs collapsed, trimmed.
QString normalizedDescription(const QString& description);
// The section text as one item when it holds no entries, unless it is an empty JSON list or object.
std::optional<QString> rawFallback(const QString& text);

// The text split at line breaks, lines trimmed, blank ones dropped; in joinWithDoubleSpace one line.
QStringList multilineContents(const QString& text, GdtMultilineMode mode);
GdtMultilineMode multilineModeOf(const QString& stored);

// Pieces of at most `maxLength` UTF-16 units, cut at the last blank when there is one after the first
// character, else hard (never between the two units of a surrogate pair).
QStringList wrapLineAtWords(const QString& line, qsizetype maxLength);

// The patient's "lastname", "firstname" and "dateOfBirth" from the settings; absent gives "".
struct PatientHeader {
    QString lastName;
    QString firstName;
    QString dateOfBirth;
};
std::expected<PatientHeader, AppError> patientHeader(const json::Object& settings);

}  // namespace gdt_export

}  // namespace nuvra
