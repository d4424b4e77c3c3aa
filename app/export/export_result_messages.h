#pragma once

#include "record/patient_type.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace nuvra {

class AppTranslator;

// The result of one export attempt.
struct FileExportResult {
    bool success = false;
    // The written file; for tomedo every written file, one a line.
    QString pathText;
    // A plain reason, for the log and as fallback text.
    QString message;
    QString messageKey;
    QMap<QString, QString> messageArgs;

    static FileExportResult written(QString pathText) { return {true, std::move(pathText), {}, {}, {}}; }
    static FileExportResult refused(QString message, QString messageKey = {}, QMap<QString, QString> args = {})
    {
        return {false, {}, std::move(message), std::move(messageKey), std::move(args)};
    }
    QString toString() const;
    bool operator==(const FileExportResult&) const = default;
};

enum class ExportMessageKind { success, notice, warning, error };

// A titled message of the export road, as the page shows it.
struct ExportMessage {
    ExportMessageKind kind = ExportMessageKind::error;
    QString titleKey;
    QString title;  // translated
    QString text;
    std::chrono::milliseconds duration{4000};
    bool fromTop = false;

    bool operator==(const ExportMessage&) const = default;
};

// The part of the documentation page that the export reads and reports to. A QObject, so that the
// export can tell when the page has gone while it waited.
class ExportPageView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isShown() const = 0;
    virtual QString encryptedPatientIdentifier() const = 0;
    virtual QString patientId() const = 0;
    // None when the page does not know.
    virtual std::optional<PatientType> patientType() const = 0;
    // "m", "f" or empty.
    virtual QString gender() const = 0;
    virtual void showMessage(const ExportMessage& message) = 0;
};

// The part after the last "/" or "\"; an empty text stays empty.
QString fileBaseName(const QString& path);

// The text a refused result shows: its key translated (with its arguments), else its message, else
// its path text; none when it has nothing.
std::optional<QString> exportRefusalMessage(const AppTranslator& translator, const FileExportResult& result);

// Success toast with the written file's name (of the last file, for several), 3 seconds from the top.
void showFileExportedToast(ExportPageView& page, const FileExportResult& result);

}  // namespace nuvra
