#pragma once

#include "automation/patient_form_data_adapter.h"
#include "export/export_result_messages.h"
#include "export/export_strategy.h"
#include "export/file_transfer_configuration.h"
#include "export/tomedo_booked_codes.h"
#include "export/tomedo_code_batch.h"
#include "export/tomedo_native_bridge.h"
#include "platform/app_error.h"
#include "record/patient_form_data.h"
#include "record/patient_name_decryption.h"
#include "ui/app_translator.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class ExportPickupNotifier;
class Preferences;
class TextCodec;

// The patient of the page as the encrypted identifier holds it; every part trimmed and non-empty.
struct ExportPatientIdentity {
    QString lastName;
    QString firstName;
    QString dateOfBirth;
    QString patientId;

    QString toString() const { return QStringLiteral("ExportPatientIdentity(patientId: ") + patientId + QLatin1Char(')'); }
    bool operator==(const ExportPatientIdentity&) const = default;
};

// The send dispatch's ending after a successful send: it runs the success hook among its steps.
using FinishAfterSend =
    std::function<QCoro::Task<void>(std::chrono::minutes expiration, QString modeText, std::function<void()> onSuccess)>;

// Runs after the first of two or more written files.
using AfterFirstFileHook = std::function<QCoro::Task<void>(QString firstPath)>;

// The waits around a tomedo booking and how the pick-up of a written file is seen.
struct TomedoWaits {
    // The first booking gives the record window only this long, so that a closed one shows quickly.
    std::chrono::milliseconds firstRecordWait{500};
    std::chrono::milliseconds recordWait{10000};
    std::chrono::milliseconds consumption{6000};
    std::chrono::milliseconds consumptionPoll{100};
    std::chrono::milliseconds afterConsumption{800};
    // Whether tomedo has not yet taken the file in; none asks the file system.
    std::function<bool(const QString& path)> fileExists;
};

// Turns the finished documentation of the open patient into the exchange file(s) of the configured
// format in the export folder. Files appear under their final name only when complete, and never
// replace a file that is already there.
class DocumentationExportService {
public:
    struct Options {
        std::shared_ptr<Preferences> preferences;
        PatientNameDecryption decryption;
        // The pick-up watch; none leaves exports unwatched.
        ExportPickupNotifier* pickup = nullptr;
        // The ICD provenance of the live session.
        std::function<IcdProvenanceMap()> provenance;
        ExportClock today;
        // The host's tomedo booking; none takes the process's host.
        std::shared_ptr<TomedoNativeBridge> tomedo;
        TomedoWaits tomedoWaits;
    };

    explicit DocumentationExportService(Options options);

    // Reports every outcome on the page itself; `finish` runs only after a written export. True when
    // the export was written.
    QCoro::Task<bool> exportViaFileTransfer(QPointer<ExportPageView> page, PatientFormData form, std::chrono::minutes expiration,
                                            FinishAfterSend finish);

    PatientFormData prepareFormForExport(const ExportPageView& page, const PatientFormData& form) const;
    // None after it showed why; an error for a failed decryption.
    QCoro::Task<std::expected<std::optional<ExportPatientIdentity>, AppError>> parsePatientIdentifier(QPointer<ExportPageView> page);
    QCoro::Task<std::expected<QString, AppError>> decryptWithStoredPassword(QString encrypted);

    // An error for a broken setup or a failed write; a refused result when there is nothing to write.
    using WriteResult = std::expected<FileExportResult, AppError>;
    QCoro::Task<WriteResult> writeExportFile(PatientFormData form, FileTransferConfiguration configuration, QString dateOfBirth,
                                             QString firstName, QString insurance, QString lastName, QString patientId);

    // Told what the host did with each batch, as soon as it answered.
    using TomedoBatchBooked = std::function<void(const TomedoCodeBatch& batch, const TomedoBookingResult& booked)>;
    // Books the batches one after the other through tomedo's command bar; stops after a batch the
    // host could not book at all.
    QCoro::Task<TomedoBookingResult> bookTomedoCodes(QList<TomedoCodeBatch> batches, QString patientId, TomedoNativeTiming timing,
                                                     std::chrono::milliseconds recordWait, TomedoBatchBooked onBatch = {});
    // Writes the tomedo files given the callback that runs after the first of several.
    using TomedoFileWriter = std::function<QCoro::Task<std::expected<QStringList, AppError>>(AfterFirstFileHook afterFirst)>;
    // Books and writes; with the patient's record closed, the files go first (tomedo opens the
    // record when it takes the first one in) and the booking is tried again. When the files fail
    // after codes were booked, the result is refused naming them ("export.tomedo.filesNotWritten"),
    // and the next send of the patient leaves them out.
    QCoro::Task<WriteResult> exportToTomedoNative(QList<TomedoCodeBatch> batches, QString patientId, TomedoNativeTiming timing,
                                                  TomedoFileWriter writer);
    // Until tomedo has taken every file in, at most the consumption wait; a time-out is no error.
    QCoro::Task<void> waitForTomedoConsumption(QStringList paths);
    // Written files count as sent, whatever the booking did; only a send that wrote and booked
    // nothing is refused. Codes left unbooked are named.
    static FileExportResult tomedoResultMessage(const QStringList& allCodes, const TomedoBookingResult& result, const QStringList& written);

    // The first free name: prefix + extension, then prefix + "(n)" + extension.
    static std::expected<QString, AppError> uniqueExportFileName(const QString& extension, const QString& folder,
                                                                 const QString& prefix);
    // Writes to an exclusively created "<name>.tmp" beside it, flushed to disk, then renames it to
    // the first free name; the content is never seen half-written under the final name.
    // `beforeRename` lets a test take the name in between.
    static std::expected<QString, AppError> writeExportBytes(const QByteArray& bytes, const QString& extension,
                                                             const QString& folder, const QString& prefix,
                                                             const std::function<void(const QString&)>& beforeRename = {});

    // The files as prefix.001, prefix.002, ... in order, each on the next free number. The callback
    // runs after the first of two or more files.
    using AfterFirstFile = AfterFirstFileHook;
    QCoro::Task<std::expected<QStringList, AppError>> writeTomedoFiles(const TextCodec& codec,
                                                                       FileTransferConfiguration configuration,
                                                                       QList<ExportFileContent> files, AfterFirstFile afterFirst = {});

    // A prefix and extension that make a plain file name inside the folder, or why not.
    static std::expected<void, AppError> checkFileNameParts(const QString& prefix, const QString& extension);

    // The temporary names an export with this configuration writes: "<name>.tmp" and "<name>.<n>.tmp"
    // for every final name it may choose.
    static QRegularExpression temporaryFileNames(const FileTransferConfiguration& configuration);
    // Removes the temporaries a killed export left in the export folder (they hold patient data).
    // Only those older than kStaleTemporaryAge: another workstation may be writing to a shared folder.
    static QStringList removeStaleTemporaries(const FileTransferConfiguration& configuration,
                                              const QDateTime& now = QDateTime::currentDateTimeUtc());
    static constexpr std::chrono::seconds kStaleTemporaryAge{60};

private:
    std::shared_ptr<TomedoNativeBridge> tomedoBridge();

    void show(ExportPageView* page, ExportMessageKind kind, TextKey titleKey, const QString& text,
              std::chrono::milliseconds duration) const;

    Options options_;
    // Lives as long as the page that sends: its resend must not bill twice.
    TomedoBookedCodes tomedoBooked_;
};

}  // namespace nuvra
