/*
 * Turns a patient form into files in the practice system's export folder and reports the result on
 * the page. exportViaFileTransfer drives the path: prepare the form, load the configuration,
 * decrypt the patient's identity, write the files, then call finish. Content goes to a temporary
 * name first and is renamed to a free final name once it is complete on disk, so a reader of the
 * folder meets no half-written file under a final name. Waits lie between the steps, so the page
 * is held by a QPointer that may turn null at each of them.
 */
#include "export/documentation_export_service.h"

#include "automation/automation_text.h"
#include "export/export_pickup_notifier.h"
#include "export/tomedo_export_strategy.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/stale_temporaries.h"
#include "platform/text_codec.h"
#include "record/code_section.h"
#include "record/icd_provenance_notifier.h"
#include "record/record_providers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace nuvra {
namespace {

// Number 0 is the plain name, so one prefix and extension allow 10000 names.
constexpr int kMaxNumberedName = 9999;
// The number is the file's three-digit extension; a fourth digit would no longer match
// temporaryFileNames.
constexpr int kMaxTomedoNumber = 999;

const QString kTooManyFiles = QStringLiteral("Too many export files exist. Please clean up export folder.");

// Takes the extension with or without its dot: "txt" and ".txt" both give ".txt". An empty one
// stays empty, and the file name is then the bare prefix.
QString normalizedExtension(const QString& extension)
{
    if (extension.isEmpty() || extension.startsWith(QLatin1Char('.'))) return extension;
    return QLatin1Char('.') + extension;
}

// prefix + ext, then prefix + "(n)" + ext. Joined piece by piece: the prefix is the practice's own
// text and may hold "%1" or any other sign.
QString numberedName(const QString& prefix, int n, const QString& ext)
{
    // With prefix "out" and ".txt", n = 0 gives "out.txt" and n = 2 gives "out(2).txt".
    if (n == 0) return prefix + ext;
    return prefix + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + ext;
}

// A message for the log without the patient's name or birth date; the page still shows all of it.
QString withheld(QString message, const QStringList& values)
{
    // Everything after the first colon goes, because the replacement below finds a birth date only
    // when it is written exactly as in values.
    if (message.contains(QStringLiteral("DOB"))) {
        const qsizetype colon = message.indexOf(QLatin1Char(':'));
        if (colon >= 0) message = message.left(colon) + QStringLiteral(": <withheld>");
    }
    // The length test also keeps out empty values: replacing an empty string would put the marker
    // between all characters.
    for (const QString& value : values)
        if (value.size() >= 2) message.replace(value, QStringLiteral("<withheld>"));
    return message;
}

// Code lists hold their texts inside JSON, where escapes ("\u03bc") hide characters from the
// cleaning of the section text: the entries get the same folding, and lose control characters, which
// no practice system takes in a code. The list is written anew only when an entry changed.
QString cleanedCodeList(const QString& text, qsizetype& dropped)
{
    QList<CodeEntry> entries = parseCodeEntries(text);
    bool changed = false;
    for (CodeEntry& entry : entries) {
        for (QString* part : {&entry.code, &entry.description}) {
            qsizetype lost = 0;
            // A text that leaves the folding as tab, "A", line feed, "B" ends as "A B": the tab is
            // cut from the front, the line feed becomes a blank.
            QString cleaned = foldToLatin1(*part, &lost);
            // At the ends a control character goes; between two words it leaves a blank.
            const auto isControl = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; };
            while (!cleaned.isEmpty() && isControl(cleaned.front())) cleaned.remove(0, 1);
            while (!cleaned.isEmpty() && isControl(cleaned.back())) cleaned.chop(1);
            for (QChar& c : cleaned)
                if (isControl(c)) c = QLatin1Char(' ');
            // Compared with the original part, so an entry that only lost control characters
            // counts as changed too, though it adds nothing to the number of dropped characters.
            if (cleaned == *part) continue;
            *part = cleaned;
            dropped += lost;
            changed = true;
        }
    }
    // Handing back the original text keeps its exact layout, and also keeps a text from which no
    // entries could be read.
    return changed ? formatCodeEntries(entries) : text;
}

// Creates `path` exclusively and writes `bytes` to it, flushed to disk. Removes it on failure.
std::expected<void, AppError> writeNewFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // NewOnly makes the open fail when the path exists, so another writer's file is not
    // overwritten. Nothing is removed in this branch, as the file there would not be ours.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return std::unexpected(AppError::exception(QStringLiteral("Could not create %1: %2").arg(path, file.errorString())));
    }
    // The order matters: write may only fill QFile's buffer, flush passes it to the system, and
    // fsync waits until the system has stored it. A short write counts as a failure and stops the
    // chain.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Saved before close(), which can reset the error text.
    const QString error = file.errorString();
    file.close();
    // The second test catches an error that only shows up in close() itself.
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(path);
        return std::unexpected(AppError::exception(QStringLiteral("Could not write %1: %2").arg(path, error)));
    }
    return {};
}

// A temporary name beside the final ones that nothing else holds.
std::expected<QString, AppError> createTemporary(const QString& finalPath, const QByteArray& bytes)
{
    // Attempt 0 tries "name.tmp", the others "name.1.tmp" to "name.99.tmp". temporaryFileNames
    // expects at most two digits here, so the two must change together.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = attempt == 0 ? finalPath + QStringLiteral(".tmp")
                                          : finalPath + QStringLiteral(".%1.tmp").arg(attempt);
        if (QFileInfo::exists(path)) continue;
        auto written = writeNewFile(path, bytes);
        if (written) return path;
        if (QFileInfo::exists(path)) continue;  // taken between the test and the create
        // The path is still free, so the failure was no clash of names and another name would not
        // help.
        return std::unexpected(written.error());
    }
    return std::unexpected(AppError::exception(QStringLiteral("Could not find a free temporary name for ") + finalPath));
}

// Renames without replacing: the first of `candidates` that is free gets the file.
std::expected<QString, AppError> renameToFree(const QString& temporary, const std::function<std::optional<QString>(int)>& candidate)
{
    // The loop has no bound of its own: candidate must return nullopt at some n. It is asked from
    // 0 upwards, and both failing exits remove the temporary file.
    for (int n = 0;; ++n) {
        const std::optional<QString> target = candidate(n);
        if (!target) {
            QFile::remove(temporary);
            return std::unexpected(AppError::exception(kTooManyFiles));
        }
        if (QFileInfo::exists(*target)) continue;
        // QFile::rename returns false rather than replace an existing file. A false with the
        // target now present therefore means that another writer was faster, and the next name is
        // tried; with the target absent it is a real error.
        if (QFile::rename(temporary, *target)) return *target;
        if (QFileInfo::exists(*target)) continue;  // taken just now
        QFile::remove(temporary);
        return std::unexpected(AppError::exception(QStringLiteral("Could not move the export file to ") + *target));
    }
}

// Without a registered key source no name can be read; the export then reports the missing key.
QCoro::Task<std::optional<QString>> noPasswordHash()
{
    co_return std::nullopt;
}

}  // namespace

DocumentationExportService::DocumentationExportService(Options options) : options_(std::move(options))
{
    // Only functions the caller left unset are filled in, so given ones win. The standard set may
    // itself lack a hash reader; noPasswordHash then stands in, and decryptWithStoredPassword
    // reports the missing password. A missing cipher stays empty and is handled there as well.
    const PatientNameDecryption standard = PatientNameDecryption::standard();
    if (!options_.decryption.readUserPasswordHash) options_.decryption.readUserPasswordHash = standard.readUserPasswordHash;
    if (!options_.decryption.readUserPasswordHash) options_.decryption.readUserPasswordHash = &noPasswordHash;
    if (!options_.decryption.decryptWithKeyRebuild) options_.decryption.decryptWithKeyRebuild = standard.decryptWithKeyRebuild;
    if (!options_.provenance) {
        // Looked up anew on each prepared form, not once at construction. A container that is
        // absent, disposed or throwing gives an empty map, so the export goes on without
        // provenance.
        options_.provenance = [] {
            GlobalProviderContainer* container = globalProviderContainer();
            if (container == nullptr || container->isDisposed()) return IcdProvenanceMap{};
            try {
                if (auto* notifier = container->read<IcdProvenanceNotifier>(providers::icdProvenance)) return notifier->entries();
            } catch (const std::exception&) {
            }
            return IcdProvenanceMap{};
        };
    }
}

void DocumentationExportService::show(ExportPageView* page, ExportMessageKind kind, TextKey titleKey, const QString& text,
                                      std::chrono::milliseconds duration) const
{
    if (page == nullptr || !page->isShown()) return;
    const AppTranslator translator = AppTranslator::of(page);
    page->showMessage(ExportMessage{kind, titleKey.toString(), translator.translate(titleKey), text, duration, false});
}

// Returns a cleaned copy and leaves the caller's form as it is. It reads the page directly, so
// callers must run it while the page exists.
PatientFormData DocumentationExportService::prepareFormForExport(const ExportPageView& page, const PatientFormData& form) const
{
    const QString gender = page.gender();
    // The patient type is applied first, so whatever the adapter changes in the texts passes
    // through the cleaning below as well.
    PatientFormData out = PatientFormDataAdapter::applyPatientType(form, page.patientType(), options_.provenance());
    qsizetype dropped = 0;
    for (QString* field : {&out.transcript, &out.temporaryTranscript, &out.history, &out.findings, &out.procedures,
                           &out.recommendation, &out.diagnosis, &out.rezept, &out.icd, &out.ebmleistung, &out.privatleistung,
                           &out.therapy, &out.ultrasound, &out.opIndikation, &out.roentgen, &out.allergies,
                           &out.vorderabschnitt, &out.augenhintergrund}) {
        // A counter per field, added up afterwards, so the total does not depend on whether the
        // call sets or increases it.
        qsizetype fieldDropped = 0;
        *field = normalizeAutomationText(*field, gender, false, &fieldDropped);
        dropped += fieldDropped;
    }
    // Runs after the text pass, on the three fields that hold code lists, and adds its losses to
    // the same total.
    for (QString* field : {&out.icd, &out.ebmleistung, &out.privatleistung}) *field = cleanedCodeList(*field, dropped);
    // The count only: the characters belong to the documentation.
    if (dropped > 0)
        log(QStringLiteral("📤 [FILE_TRANSFER] Cleaning dropped %1 character(s) that have no Latin-1 form").arg(dropped));
    return out;
}

// True means that the export itself succeeded, whether or not finish was given. On false the
// reason has been shown, unless the page was gone or hidden.
QCoro::Task<bool> DocumentationExportService::exportViaFileTransfer(QPointer<ExportPageView> page, PatientFormData form,
                                                                    std::chrono::minutes expiration, FinishAfterSend finish)
{
    log(QStringLiteral("[FILE_TRANSFER] Starting file transfer export..."));
    if (!page) co_return false;
    // Done before the first wait, because it reads the gender and patient type from a page that
    // may be closed later.
    const PatientFormData prepared = prepareFormForExport(*page, form);
    // Writes its text to the log in full, so it serves only the identity errors, whose texts are
    // fixed. Errors from writing go through withheld() instead. The captured reference is to the
    // coroutine's own QPointer, so a page closed meanwhile is seen as null.
    const auto failWith = [this, &page](const QString& text) {
        log(QStringLiteral("📤 [FILE_TRANSFER] Error during export: ") + text);
        show(page.data(), ExportMessageKind::error, "export.failed",
             AppTranslator::of(page.data()).translate("common.error") + QStringLiteral(": ") + text, std::chrono::milliseconds(4000));
    };

    std::optional<FileTransferConfiguration> configuration;
    // Preferences given in the options take the place of the default source.
    if (options_.preferences) {
        configuration = co_await FileTransferConfiguration::load(*options_.preferences);
    } else {
        configuration = co_await FileTransferConfiguration::load();
    }
    if (!configuration || !configuration->isComplete()) {
        log(QStringLiteral("📤 [FILE_TRANSFER] Configuration missing or invalid"));
        show(page.data(), ExportMessageKind::error, "export.configMissing",
             AppTranslator::of(page.data()).translate("export.configureSettings"), std::chrono::milliseconds(4000));
        co_return false;
    }
    log(QStringLiteral("📤 [FILE_TRANSFER] Format: ") + storedName(configuration->format) + QStringLiteral(", encoding: ") +
        configuration->encoding);
    if (!page) co_return false;
    auto parsing = parsePatientIdentifier(page);
    auto identity = co_await std::move(parsing);
    if (!identity) {
        failWith(identity.error().message);
        co_return false;
    }
    if (!*identity) co_return false;
    const ExportPatientIdentity patient = **identity;
    const QString insurance = page && page->patientType() == PatientType::privat ? QStringLiteral("Privat") : QStringLiteral("GKV");
    const QString pagePatientId = page ? page->patientId() : QString();

    auto writing = writeExportFile(prepared, *configuration, patient.dateOfBirth, patient.firstName, insurance, patient.lastName,
                                   patient.patientId);
    auto result = co_await std::move(writing);
    if (!result) {
        const QString message = result.error().message;
        log(QStringLiteral("📤 [FILE_TRANSFER] Error during export: ") +
            withheld(message, {patient.lastName, patient.firstName, patient.dateOfBirth}));
        show(page.data(), ExportMessageKind::error, "export.failed",
             AppTranslator::of(page.data()).translate("common.error") + QStringLiteral(": ") + message, std::chrono::milliseconds(4000));
        co_return false;
    }
    // A refusal is not an error value: the writer ran and declined, for instance because nothing
    // was left to export. Its text comes from the message key, with the general error text when
    // there is none.
    if (!result->success) {
        log(QStringLiteral("📤 [FILE_TRANSFER] Export refused: ") + result->message);
        const AppTranslator translator = AppTranslator::of(page.data());
        show(page.data(), ExportMessageKind::error, "export.failed",
             exportRefusalMessage(translator, *result).value_or(translator.translate("common.error")), std::chrono::milliseconds(5000));
        co_return false;
    }
    log(QStringLiteral("📤 [FILE_TRANSFER] Export completed (") + storedName(configuration->format) + QStringLiteral("): ") +
        result->pathText);
    // Without a path there is no file to wait for. Several tomedo files arrive here as one string,
    // one path per line.
    if (!result->pathText.isEmpty() && options_.pickup != nullptr) options_.pickup->track(result->pathText, pagePatientId);
    if (!finish) co_return true;
    const FileExportResult written = *result;
    const QString mode = QStringLiteral("file_transfer");
    // Captures copies, so the hook refers to nothing in this coroutine's frame and finish may keep
    // it. The page is tested again when the hook runs.
    const std::function<void()> onSuccess = [page, written] {
        if (!page || !page->isShown()) return;
        if (written.messageKey.isEmpty()) {
            showFileExportedToast(*page, written);
            return;
        }
        const AppTranslator translator = AppTranslator::of(page.data());
        // Any other key falls through to the warning below, so a further key that stands for plain
        // success needs its own case here.
        if (written.messageKey == u"export.tomedo.codesBooked") {
            page->showMessage(ExportMessage{ExportMessageKind::success, QStringLiteral("export.success"),
                                            translator.translate("export.success"),
                                            exportRefusalMessage(translator, written).value_or(QString()),
                                            std::chrono::milliseconds(4000), true});
            return;
        }
        // Written, with codes left to book by hand.
        page->showMessage(ExportMessage{ExportMessageKind::warning, QStringLiteral("export.success"),
                                        translator.translate("export.success"),
                                        exportRefusalMessage(translator, written).value_or(QString()),
                                        std::chrono::milliseconds(8000), false});
    };
    auto finishing = finish(expiration, mode, onSuccess);
    co_await std::move(finishing);
    co_return true;
}

// Three outcomes: an identity; an error, which the caller has to show; or a successful nullopt,
// for which the message was already shown here or the page is gone, so the caller just stops.
QCoro::Task<std::expected<std::optional<ExportPatientIdentity>, AppError>> DocumentationExportService::parsePatientIdentifier(
    QPointer<ExportPageView> page)
{
    using Result = std::expected<std::optional<ExportPatientIdentity>, AppError>;
    if (!page) co_return Result(std::nullopt);
    // Read before the wait, since the page may not outlast the decryption.
    const QString encrypted = page->encryptedPatientIdentifier();
    auto decrypting = decryptWithStoredPassword(encrypted);
    auto decrypted = co_await std::move(decrypting);
    if (!decrypted) co_return std::unexpected(decrypted.error());
    QStringList parts = decrypted->split(QLatin1Char('|'));
    if (parts.size() < 4) {
        // Logs the number of parts only, as the parts themselves are patient data.
        log(QStringLiteral("[EXPORT] ERROR: Invalid patient identifier format - expected at least 4 pipe-separated parts, got %1")
                .arg(parts.size()));
        show(page.data(), ExportMessageKind::error, "export.failed", AppTranslator::of(page.data()).translate("export.invalidPatient"),
             std::chrono::milliseconds(4000));
        co_return Result(std::nullopt);
    }
    for (QString& part : parts) part = part.trimmed();
    ExportPatientIdentity identity;
    // The parts are taken from the end, and this order is the format: id, birth date, first name.
    // What remains is the last name, even with a pipe in it: "A|B|Eva|dob|7" gives id "7", first
    // name "Eva" and last name "A | B". The size test above guarantees at least one part for it.
    identity.patientId = parts.takeLast();
    identity.dateOfBirth = parts.takeLast();
    identity.firstName = parts.takeLast();
    identity.lastName = parts.join(QStringLiteral(" | "));
    // The parts were trimmed before, so one made of blanks counts as empty.
    if (identity.patientId.isEmpty() || identity.dateOfBirth.isEmpty() || identity.firstName.isEmpty() || identity.lastName.isEmpty()) {
        log(QStringLiteral("[EXPORT] ERROR: Parsed identifier contains empty components"));
        show(page.data(), ExportMessageKind::error, "export.failed", AppTranslator::of(page.data()).translate("export.incompleteData"),
             std::chrono::milliseconds(4000));
        co_return Result(std::nullopt);
    }
    co_return Result(identity);
}

QCoro::Task<std::expected<QString, AppError>> DocumentationExportService::decryptWithStoredPassword(QString encrypted)
{
    std::optional<QString> hash;
    // A copy: nothing of the service is read after a wait.
    const auto decryption = options_.decryption;
    // A reader that throws is treated like one that finds nothing: both end in the
    // missing-password error below.
    if (decryption.readUserPasswordHash) {
        try {
            auto reading = decryption.readUserPasswordHash();
            hash = co_await std::move(reading);
        } catch (const std::exception&) {
            hash.reset();
        }
    }
    if (!hash || hash->isEmpty()) {
        log(QStringLiteral("Error decrypting name: Could not retrieve password."));
        co_return std::unexpected(AppError::exception(QStringLiteral("Could not retrieve password for decryption.")));
    }
    if (!decryption.decryptWithKeyRebuild) {
        log(QStringLiteral("Error during decryption process: no patient-name cipher"));
        co_return std::unexpected(AppError::exception(QStringLiteral("Decryption failed.")));
    }
    // An exception from the cipher becomes an error value with a fixed text; its own words go to
    // the log only, so the page shows nothing of them.
    try {
        const QString passwordHash = *hash;
        auto decrypting = decryption.decryptWithKeyRebuild(encrypted, passwordHash);
        QString clear = co_await std::move(decrypting);
        co_return clear;
    } catch (const std::exception& error) {
        log(QStringLiteral("Error during decryption process: ") + QString::fromUtf8(error.what()));
    }
    co_return std::unexpected(AppError::exception(QStringLiteral("Decryption failed.")));
}

// Both parts become a name inside the export folder, so a separator in either would point
// elsewhere. They are checked one by one so that the message names the setting to correct.
std::expected<void, AppError> DocumentationExportService::checkFileNameParts(const QString& prefix, const QString& extension)
{
    const auto plain = [](const QString& part) {
        for (QChar c : part)
            if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
        return true;
    };
    const QString name = prefix + normalizedExtension(extension);
    if (!plain(prefix) || prefix == u"." || prefix == u"..") {
        return std::unexpected(AppError::exception(
            QStringLiteral("The export file name prefix \"%1\" is not a plain file name; please correct it in the file transfer settings").arg(prefix)));
    }
    // The joined name is tested too: an empty prefix with the extension "." passes the checks on
    // its parts but gives the name ".", which is a folder.
    if (!plain(extension) || name == u"." || name == u"..") {
        return std::unexpected(AppError::exception(
            QStringLiteral("The export file extension \"%1\" is not a plain file name; please correct it in the file transfer settings").arg(extension)));
    }
    if (name.isEmpty()) {
        return std::unexpected(AppError::exception(
            QStringLiteral("The export file name is empty; please set a prefix or an extension in the file transfer settings")));
    }
    return {};
}

QRegularExpression DocumentationExportService::temporaryFileNames(const FileTransferConfiguration& configuration)
{
    // The final names of writeExportBytes and writeTomedoFiles, then the suffixes of createTemporary.
    const QString finalName = configuration.format == FileTransferFormat::tomedo
        ? QRegularExpression::escape(configuration.exportPrefix) + QStringLiteral("\\.\\d{3}")
        : QRegularExpression::escape(configuration.exportPrefix) + QStringLiteral("(\\(\\d+\\))?") +
              QRegularExpression::escape(normalizedExtension(configuration.exportExtension));
    // With prefix "out" and extension "txt" this matches "out(2).txt.tmp" and "out.txt.17.tmp",
    // but not the finished "out.txt". Escaping makes signs in the prefix match literally, and the
    // anchors keep out files that only contain such a name.
    return QRegularExpression(QStringLiteral("^") + finalName + QStringLiteral("(\\.\\d{1,2})?\\.tmp$"));
}

QStringList DocumentationExportService::removeStaleTemporaries(const FileTransferConfiguration& configuration,
                                                               const QDateTime& now)
{
    const bool tomedo = configuration.format == FileTransferFormat::tomedo;
    // tomedo names do not use the extension setting, so an empty one is checked and a bad value
    // there does not stop the tidying. Without a folder or a plain name nothing is removed.
    if (configuration.exportFolder.isEmpty() ||
        !checkFileNameParts(configuration.exportPrefix, tomedo ? QString() : configuration.exportExtension)) {
        return {};
    }
    // Qualified, because the bare name would find this member function.
    return nuvra::removeStaleTemporaries(
        StaleTemporaries{configuration.exportFolder, temporaryFileNames(configuration), kStaleTemporaryAge},
        QStringLiteral("[FILE_TRANSFER] "), now);
}

// The name is free only at the moment of the test. A caller that writes must be ready to find it
// taken, as writeExportBytes is.
std::expected<QString, AppError> DocumentationExportService::uniqueExportFileName(const QString& extension, const QString& folder,
                                                                                  const QString& prefix)
{
    const QString ext = normalizedExtension(extension);
    const QDir dir(folder);
    for (int n = 0; n <= kMaxNumberedName; ++n) {
        const QString name = numberedName(prefix, n, ext);
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path)) return path;
    }
    return std::unexpected(AppError::exception(kTooManyFiles));
}

std::expected<QString, AppError> DocumentationExportService::writeExportBytes(const QByteArray& bytes, const QString& extension,
                                                                              const QString& folder, const QString& prefix,
                                                                              const std::function<void(const QString&)>& beforeRename)
{
    // Serves as the base of the temporary name and as an early test: when all names are taken,
    // this fails before anything is written.
    auto first = uniqueExportFileName(extension, folder, prefix);
    if (!first) return first;
    auto temporary = createTemporary(*first, bytes);
    if (!temporary) return std::unexpected(temporary.error());
    // Runs when the temporary file is complete and before a final name is chosen.
    if (beforeRename) beforeRename(*temporary);
    const QString ext = normalizedExtension(extension);
    const QDir dir(folder);
    // Counts from 0 again instead of from the number found above, so a name taken or freed in the
    // meantime is noticed.
    return renameToFree(*temporary, [&](int n) -> std::optional<QString> {
        if (n > kMaxNumberedName) return std::nullopt;
        return dir.filePath(numberedName(prefix, n, ext));
    });
}

// The codec is a reference used again after the wait, so the caller must keep it alive until the
// task ends; the other arguments are copies in the frame.
QCoro::Task<std::expected<QStringList, AppError>> DocumentationExportService::writeTomedoFiles(const TextCodec& codec,
                                                                                               FileTransferConfiguration configuration,
                                                                                               QList<ExportFileContent> files,
                                                                                               AfterFirstFile afterFirst)
{
    QStringList written;
    const QDir dir(configuration.exportFolder);
    const QString prefix = configuration.exportPrefix;
    int number = 1;
    // Number 7 gives ".007". arg() works on the literal alone, before the prefix is joined, so a
    // "%1" in the prefix stays as it is.
    const auto numbered = [&](int n) { return dir.filePath(prefix + QStringLiteral(".%1").arg(n, 3, 10, QLatin1Char('0'))); };
    for (qsizetype i = 0; i < files.size(); ++i) {
        while (number <= kMaxTomedoNumber && QFileInfo::exists(numbered(number))) ++number;
        if (number > kMaxTomedoNumber) co_return std::unexpected(AppError::exception(kTooManyFiles));
        auto temporary = createTemporary(numbered(number), codec.encode(files[i].content));
        if (!temporary) co_return std::unexpected(temporary.error());
        // step starts at 0, so the first candidate is the name the temporary file was made for.
        auto path = renameToFree(*temporary, [&](int step) -> std::optional<QString> {
            if (number + step > kMaxTomedoNumber) return std::nullopt;
            return numbered(number + step);
        });
        if (!path) co_return std::unexpected(path.error());
        // The rename may have moved on to a later number, so counting resumes from the actual
        // name: "x.007" gives 7 and the next search starts at 8. The files keep rising numbers in
        // list order, even if a lower one becomes free during the wait.
        number = QFileInfo(*path).suffix().toInt() + 1;
        written << *path;
        log(QStringLiteral("tomedo export: wrote %1 -> %2 (%3/%4)").arg(files[i].namePart, *path, QString::number(i + 1), QString::number(files.size())));
        // The hook sits between the first file and the second, so a single file does not call it.
        // The remaining files are written only after its task has finished.
        if (i == 0 && files.size() >= 2 && afterFirst) {
            const QString firstPath = *path;
            auto waiting = afterFirst(firstPath);
            co_await std::move(waiting);
        }
    }
    co_return written;
}

QCoro::Task<DocumentationExportService::WriteResult> DocumentationExportService::writeExportFile(
    PatientFormData form, FileTransferConfiguration configuration, QString dateOfBirth, QString firstName, QString insurance,
    QString lastName, QString patientId)
{
    // Starts from the format settings and lays the patient's values over them; an empty value
    // leaves a setting of the same name in place.
    json::Object patientMap = configuration.formatSettings;
    if (!lastName.isEmpty()) patientMap.set(QStringLiteral("lastname"), lastName);
    if (!firstName.isEmpty()) patientMap.set(QStringLiteral("firstname"), firstName);
    if (!dateOfBirth.isEmpty()) patientMap.set(QStringLiteral("dateOfBirth"), dateOfBirth);
    const bool nativeBilling = isTomedoNativeBillingActive(configuration);
    const QList<TomedoCodeBatch> batches = nativeBilling ? buildTomedoCodeBatches(form, insurance) : QList<TomedoCodeBatch>{};
    if (nativeBilling) patientMap.set(QStringLiteral("nativeBillingActive"), true);

    auto strategy = createExportStrategy(configuration.format, options_.today);
    if (!strategy) co_return std::unexpected(strategy.error());
    auto files = (*strategy)->buildFiles(configuration.encoding, patientMap, form, patientId);
    if (!files) co_return std::unexpected(files.error());
    // Both must be empty: with native billing, codes alone are reason enough to go on. This is a
    // refusal and not an error, so the caller shows it through the message key.
    if (files->isEmpty() && batches.isEmpty())
        co_return FileExportResult::refused(QStringLiteral("Nothing to export: every category is empty or disabled"));
    // Checked before the folder is created, so a bad name leaves no new folder behind.
    if (auto names = checkFileNameParts(configuration.exportPrefix,
                                        configuration.format == FileTransferFormat::tomedo ? QString() : configuration.exportExtension);
        !names) {
        co_return std::unexpected(names.error());
    }
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(configuration.exportFolder) || !QFileInfo(configuration.exportFolder).isDir()) {
        co_return std::unexpected(
            AppError::exception(QStringLiteral("Could not create the export folder ") + configuration.exportFolder));
    }
    // writeTomedoFiles uses this reference across its waits, so the codec must outlive them.
    const TextCodec& codec = textCodecForEncoding(configuration.encoding);

    if (configuration.format == FileTransferFormat::tomedo) {
        const QList<ExportFileContent> contents = *files;
        if (batches.isEmpty()) {
            auto writing = writeTomedoFiles(codec, configuration, contents, AfterFirstFile());
            auto written = co_await std::move(writing);
            if (!written) co_return std::unexpected(written.error());
            co_return FileExportResult::written(written->join(QLatin1Char('\n')));
        }
        auto settings = TomedoExportSettings::fromJson(configuration.formatSettings);
        // Settings that cannot be read fall back to the default timing and do not stop the export.
        const TomedoNativeTiming timing = settings ? settings->nativeTiming : TomedoNativeTiming{};
        // exportToTomedoNative decides when the files are written and supplies the hook that runs
        // after the first. The lambda is a plain function whose arguments are copied into the
        // frame of writeTomedoFiles, so only the codec has to outlive the task it returns. The
        // writer itself is a local of this coroutine and lasts through the wait below.
        const TomedoFileWriter writer = [this, &codec, configuration, contents](AfterFirstFileHook afterFirst) {
            return writeTomedoFiles(codec, configuration, contents, std::move(afterFirst));
        };
        auto exporting = exportToTomedoNative(batches, patientId, timing, writer);
        co_return co_await std::move(exporting);
    }
    // Writes the first file only. front() needs a non-empty list, which follows from the earlier
    // test as long as code batches exist for tomedo alone.
    auto path = writeExportBytes(codec.encode(files->front().content), configuration.exportExtension, configuration.exportFolder,
                                 configuration.exportPrefix);
    if (!path) co_return std::unexpected(path.error());
    co_return FileExportResult::written(*path);
}

}  // namespace nuvra
