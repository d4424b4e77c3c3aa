#pragma once

#include "export/file_transfer_configuration.h"
#include "export/gdt_record.h"
#include "platform/folder_watcher.h"
#include "platform/pending_work.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

struct GdtImportResult {
    bool success = false;
    QString message;
};

struct GdtFileWatcherOptions {
    using Importer = std::function<QCoro::Task<GdtImportResult>(QString identity, QString insuranceType)>;

    std::chrono::milliseconds scanInterval{2000};
    std::chrono::milliseconds restartDelay{2000};
    std::chrono::milliseconds firstRetryDelay{30000};
    std::chrono::milliseconds longestRetryDelay{300000};
    // A file is read only once its size and time held still this long: no system says when the
    // PVS has finished writing it.
    std::chrono::milliseconds settleInterval{500};
    std::chrono::milliseconds holdAfterProcessing{5000};
    std::chrono::milliseconds duplicateWindow{30000};
    std::chrono::milliseconds errorReportWindow{300000};
    std::chrono::milliseconds readRetryWait{100};
    std::chrono::milliseconds moveRetryWait{150};
    std::chrono::milliseconds errorDuration{5000};
    FolderWatcherOptions folder{};
    // The windows of duplicates and error reports are measured on this clock (local time).
    std::function<QDateTime()> now;
    std::function<QCoro::Task<std::optional<FileTransferConfiguration>>()> loadConfiguration;
    std::function<QString()> automationMode;
    // Opens the patient; the workspace's import service unless told otherwise.
    Importer importer;
    // Shown for a file that could not be used; a toast over the root window unless told otherwise.
    std::function<void(const QString& message)> showError;
};

// The one watcher of the GDT import folder in the file-exchange modes: every file whose name fits
// the configured prefix and extension opens its patient once and is then archived; a file that
// cannot be used goes to "errors" below the archive folder, described in "error_log.txt". Folder
// events and a periodic scan both find files; a file in process or imported moments ago is not
// imported again.
class GDTFileWatcherService : public QObject {
    Q_OBJECT
public:
    explicit GDTFileWatcherService(GdtFileWatcherOptions options = {}, QObject* parent = nullptr);
    ~GDTFileWatcherService() override;

    static GDTFileWatcherService& instance();
    // Start-up's defaults for the process-wide instance: the workspace hands its import in.
    static void setDefaultImporter(GdtFileWatcherOptions::Importer importer);

    // After the first frame, in every mode: the watcher keeps the navigator and starts watching
    // when the mode is a file-exchange one, so that a later switch of mode only needs reload().
    QCoro::Task<void> initialize();
    // After the exchange settings or the mode changed; callers during a reload share it.
    QCoro::Task<void> reload();
    QCoro::Task<void> dispose();

    bool isActive() const { return active_; }
    bool isPolling() const { return watcher_ && watcher_->isPolling(); }
    std::chrono::milliseconds retryDelay() const { return retryDelay_; }
    bool retryPending() const { return retryTimer_.isActive(); }

    // The name test of the import folder (prefix and extension, compared in lower case).
    static bool nameMatches(const QString& fileName, const QString& prefix, const QString& extension);
    static QString patientIdentity(const GDTRecord& record);
    static QString payloadKey(const QString& identity, const QString& text);
    static QString insuranceTypeFrom8609(const std::optional<QString>& value);

    QCoro::Task<void> processFile(QString path);
    QCoro::Task<void> scanExistingFiles(bool logCount = true);

private:
    struct ReadResult {
        std::optional<QString> error;
        std::optional<QString> text;
        std::optional<GDTRecord> record;
    };

    QCoro::Task<void> reloadBody();
    QCoro::Task<ReadResult> readAndParse(QString path);
    QCoro::Task<bool> waitUntilSettled(QString path);
    QCoro::Task<bool> moveFile(QString path, QString targetFolder);
    QCoro::Task<void> archiveFile(QString path);
    QCoro::Task<bool> quarantineFile(QString path);
    void writeErrorLog(const QString& message, const QString& path, const std::optional<QString>& text);
    void showImportError(const QString& message);
    bool isRecentDuplicate(const QString& key);
    void recordRecentImport(const QString& key);
    bool shouldReportError(const QString& normalizedPath);
    bool isFileWatchingMode() const;
    void startWatching();
    void stopWatching();
    void onFolderEvent(FolderEventType type, const QString& path);
    void scheduleRestart(const QString& reason);
    void scheduleReloadRetry(const QString& reason);
    void resetReloadRetry();
    QDateTime now() const;
    QString encoding() const;

    GdtFileWatcherOptions options_;
    std::optional<FileTransferConfiguration> configuration_;
    std::unique_ptr<FolderWatcher> watcher_;
    QTimer scanTimer_;
    QTimer restartTimer_;
    QTimer retryTimer_;
    std::chrono::milliseconds retryDelay_;
    bool active_ = false;
    bool disposed_ = false;
    bool scanRunning_ = false;
    bool restartScheduled_ = false;
    bool reloading_ = false;
    Wakeup reloadDone_;
    QSet<QString> filesInProcess_;
    QSet<QString> payloadsInFlight_;
    QHash<QString, QDateTime> recentImports_;
    QHash<QString, QDateTime> errorReports_;
    // Imported files that stay in the import folder (no archive folder): size and time at import.
    QHash<QString, std::pair<qint64, QDateTime>> leftInPlace_;
    QString restartReason_;
};

}  // namespace nuvra
