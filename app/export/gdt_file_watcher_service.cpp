#include "export/gdt_file_watcher_service.h"

#include "export/gdt_parser.h"
#include "integration/automation_mode_preferences.h"
#include "platform/log.h"
#include "platform/text_codec.h"
#include "ui/app_translator.h"
#include "ui/route_table.h"
#include "ui/toast.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <tuple>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nuvra {
namespace {

constexpr int kReadAttempts = 3;
constexpr int kMoveAttempts = 3;
constexpr qsizetype kRawContentLimit = 2000;

void logLine(const QString& text)
{
    log(QStringLiteral("GDTFileWatcherService: ") + text);
}

QString normalizedPath(const QString& path)
{
    return QDir::cleanPath(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

GdtFileWatcherOptions::Importer& defaultImporter()
{
    static GdtFileWatcherOptions::Importer importer;
    return importer;
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

}  // namespace

GDTFileWatcherService::GDTFileWatcherService(GdtFileWatcherOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), retryDelay_(options_.firstRetryDelay)
{
    scanTimer_.setInterval(options_.scanInterval);
    restartTimer_.setSingleShot(true);
    retryTimer_.setSingleShot(true);
    connect(&scanTimer_, &QTimer::timeout, this, [this] {
        if (disposed_ || scanRunning_) {
            return;
        }
        [](GDTFileWatcherService* self) -> QCoro::Task<void> {
            QPointer<GDTFileWatcherService> alive(self);
            self->scanRunning_ = true;
            co_await self->scanExistingFiles(false);
            if (alive) {
                alive->scanRunning_ = false;
            }
        }(this);
    });
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        [](GDTFileWatcherService* self) -> QCoro::Task<void> {
            QPointer<GDTFileWatcherService> alive(self);
            if (!self->disposed_) {
                logLine(QStringLiteral("Restarting watcher after ") + self->restartReason_);
                self->stopWatching();
                co_await self->reload();
            }
            if (alive) {
                alive->restartScheduled_ = false;
            }
        }(this);
    });
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (disposed_) {
            return;
        }
        retryDelay_ = std::clamp(retryDelay_ * 2, options_.firstRetryDelay, options_.longestRetryDelay);
        reload();
    });
}

GDTFileWatcherService::~GDTFileWatcherService() = default;

GDTFileWatcherService& GDTFileWatcherService::instance()
{
    static auto* service = new GDTFileWatcherService();
    return *service;
}

void GDTFileWatcherService::setDefaultImporter(GdtFileWatcherOptions::Importer importer)
{
    defaultImporter() = std::move(importer);
}

QDateTime GDTFileWatcherService::now() const
{
    return options_.now ? options_.now() : QDateTime::currentDateTime();
}

QString GDTFileWatcherService::encoding() const
{
    return configuration_ ? configuration_->encoding : QStringLiteral("utf-8");
}

bool GDTFileWatcherService::isFileWatchingMode() const
{
    const QString mode = options_.automationMode ? options_.automationMode() : AutomationModePreferences::load();
    return mode == u"file_transfer" || mode == u"gdt";
}

QCoro::Task<void> GDTFileWatcherService::initialize()
{
    disposed_ = false;
    if (active_) {
        logLine(QStringLiteral("Already initialized"));
        co_return;
    }
    const QString mode = options_.automationMode ? options_.automationMode() : AutomationModePreferences::load();
    logLine(QStringLiteral("Initializing... (mode ") + mode + u')');
    // Created only here: reload() never makes the folder, so a folder deleted later is noticed.
    if (isFileWatchingMode()) {
        std::optional<FileTransferConfiguration> loaded;
        if (options_.loadConfiguration) {
            loaded = co_await options_.loadConfiguration();
        } else {
            loaded = co_await FileTransferConfiguration::load();
        }
        if (loaded && !loaded->importFolder.isEmpty() && !QDir(loaded->importFolder).exists() &&
            !QDir().mkpath(loaded->importFolder)) {
            logLine(QStringLiteral("Could not auto-create import folder: ") + loaded->importFolder);
        }
    }
    co_await reload();
}

QCoro::Task<void> GDTFileWatcherService::reload()
{
    if (reloading_) {
        logLine(QStringLiteral("Reload already in progress"));
        co_await reloadDone_.next();
        co_return;
    }
    QPointer<GDTFileWatcherService> self(this);
    reloading_ = true;
    co_await reloadBody();
    if (!self) {
        co_return;
    }
    reloading_ = false;
    reloadDone_.wakeAll();
}

QCoro::Task<void> GDTFileWatcherService::reloadBody()
{
    QPointer<GDTFileWatcherService> self(this);
    logLine(QStringLiteral("Reloading configuration..."));
    retryTimer_.stop();
    stopWatching();
    if (!isFileWatchingMode()) {
        logLine(QStringLiteral("Automation mode is not file-watching; watcher disabled"));
        resetReloadRetry();
        active_ = false;
        co_return;
    }
    filesInProcess_.clear();
    payloadsInFlight_.clear();
    recentImports_.clear();
    std::optional<FileTransferConfiguration> loaded;
    if (options_.loadConfiguration) {
        loaded = co_await options_.loadConfiguration();
    } else {
        loaded = co_await FileTransferConfiguration::load();
    }
    if (!self || disposed_) {
        co_return;
    }
    configuration_ = loaded;
    if (!configuration_) {
        logLine(QStringLiteral("No configuration found after reload"));
        active_ = false;
        scheduleReloadRetry(QStringLiteral("No configuration found after reload"));
        co_return;
    }
    logLine(QStringLiteral("Format is ") + storedName(configuration_->format) + QStringLiteral(", import uses GDT parsing"));
    if (configuration_->importFolder.isEmpty()) {
        logLine(QStringLiteral("Import folder not configured after reload"));
        active_ = false;
        scheduleReloadRetry(QStringLiteral("Import folder not configured after reload"));
        co_return;
    }
    if (!QDir(configuration_->importFolder).exists()) {
        logLine(QStringLiteral("Import folder does not exist after reload: ") + configuration_->importFolder);
        active_ = false;
        scheduleReloadRetry(QStringLiteral("Import folder missing after reload"));
        co_return;
    }
    // Watching first: a file dropped while the existing ones are read is seen by the watch.
    startWatching();
    active_ = true;
    resetReloadRetry();
    co_await scanExistingFiles(true);
    if (!self) {
        co_return;
    }
    logLine(QStringLiteral("Configuration reloaded successfully"));
}

QCoro::Task<void> GDTFileWatcherService::dispose()
{
    QPointer<GDTFileWatcherService> self(this);
    logLine(QStringLiteral("Disposing..."));
    disposed_ = true;
    restartTimer_.stop();
    retryTimer_.stop();
    restartScheduled_ = false;
    stopWatching();
    for (int waited = 0; scanRunning_ && waited < 200; ++waited) {
        const bool slept = co_await PendingWork::sleep(this, std::chrono::milliseconds(25));
        if (!slept || !self) {
            break;
        }
    }
    if (!self) {
        co_return;
    }
    filesInProcess_.clear();
    payloadsInFlight_.clear();
    recentImports_.clear();
    leftInPlace_.clear();
    active_ = false;
    logLine(QStringLiteral("Disposed"));
}

void GDTFileWatcherService::startWatching()
{
    if (!configuration_ || configuration_->importFolder.isEmpty()) {
        return;
    }
    watcher_ = std::make_unique<FolderWatcher>(configuration_->importFolder, options_.folder);
    connect(watcher_.get(), &FolderWatcher::fileEvent, this, &GDTFileWatcherService::onFolderEvent);
    connect(watcher_.get(), &FolderWatcher::failed, this, [this](const QString& error) {
        logLine(QStringLiteral("Watcher stream error: ") + error);
        scheduleRestart(QStringLiteral("watcher stream error"));
    });
    connect(watcher_.get(), &FolderWatcher::closed, this, [this] {
        logLine(QStringLiteral("Watcher stream closed"));
        scheduleRestart(QStringLiteral("watcher stream closed"));
    });
    if (!watcher_->start()) {
        logLine(QStringLiteral("Error starting watcher: ") + watcher_->error());
        watcher_.reset();
        scheduleRestart(QStringLiteral("watcher start failed"));
        return;
    }
    scanTimer_.start();
    logLine(QStringLiteral("Started watching ") + configuration_->importFolder +
            (watcher_->isPolling() ? QStringLiteral(" (polling)") : QString()));
}

void GDTFileWatcherService::stopWatching()
{
    scanTimer_.stop();
    if (watcher_) {
        watcher_->stop();
        watcher_.release()->deleteLater();  // it may be emitting the signal that led here
    }
}

void GDTFileWatcherService::scheduleRestart(const QString& reason)
{
    if (disposed_ || restartScheduled_) {
        return;
    }
    restartScheduled_ = true;
    restartReason_ = reason;
    logLine(QStringLiteral("Scheduling watcher restart in %1s (%2)")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(options_.restartDelay).count())
                .arg(reason));
    restartTimer_.start(options_.restartDelay);
}

void GDTFileWatcherService::scheduleReloadRetry(const QString& reason)
{
    if (disposed_ || retryTimer_.isActive()) {
        return;
    }
    logLine(QStringLiteral("Scheduling reload retry in %1s (%2)")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(retryDelay_).count())
                .arg(reason));
    retryTimer_.start(retryDelay_);
}

void GDTFileWatcherService::resetReloadRetry()
{
    retryTimer_.stop();
    retryDelay_ = options_.firstRetryDelay;
}

bool GDTFileWatcherService::nameMatches(const QString& fileName, const QString& prefix, const QString& extension)
{
    const QString name = fileName.toLower();
    const QString lowerPrefix = prefix.toLower();
    const QString lowerExtension = extension.toLower();
    if (!name.startsWith(lowerPrefix)) {
        return false;
    }
    if (!lowerExtension.isEmpty()) {
        return name.endsWith(lowerExtension);
    }
    return !name.mid(lowerPrefix.size()).contains(u'.');
}

void GDTFileWatcherService::onFolderEvent(FolderEventType type, const QString& path)
{
    logLine(QStringLiteral("Event: ") + folderEventTypeName(type) + QStringLiteral(" - ") + QFileInfo(path).fileName());
    if (type == FolderEventType::remove) {
        return;
    }
    const QString name = QFileInfo(path).fileName();
    const QString prefix = configuration_ ? configuration_->filePrefix : QStringLiteral("GDT");
    const QString extension = configuration_ ? configuration_->importExtension : QStringLiteral(".gdt");
    if (!nameMatches(name, prefix, extension)) {
        logLine(QStringLiteral("Ignoring file (name does not match prefix=%1 importExtension=%2): %3")
                    .arg(quoted(prefix), quoted(extension.isEmpty() ? QStringLiteral("(none)") : extension), quoted(name)));
        return;
    }
    processFile(path);
}

QCoro::Task<void> GDTFileWatcherService::scanExistingFiles(bool logCount)
{
    QPointer<GDTFileWatcherService> self(this);
    if (!configuration_ || configuration_->importFolder.isEmpty()) {
        co_return;
    }
    QStringList matching;
    const QFileInfoList entries =
        QDir(configuration_->importFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (nameMatches(info.fileName(), configuration_->filePrefix, configuration_->importExtension)) {
            matching << info.absoluteFilePath();
        }
    }
    if (disposed_) {
        co_return;
    }
    if (!matching.isEmpty() || logCount) {
        logLine(QStringLiteral("Found %1 existing GDT files to process").arg(matching.size()));
    }
    for (const QString& path : std::as_const(matching)) {
        co_await processFile(path);
        if (!self || disposed_) {
            co_return;
        }
    }
}

QCoro::Task<bool> GDTFileWatcherService::waitUntilSettled(QString path)
{
    QPointer<GDTFileWatcherService> self(this);
    // Plain values: a QFileInfo asked later would stat the file again and always agree.
    const auto look = [](const QString& file) {
        const QFileInfo info(file);
        return std::make_tuple(info.exists(), info.size(), info.lastModified());
    };
    auto before = look(path);
    while (true) {
        if (!std::get<0>(before)) {
            co_return false;
        }
        const bool slept = co_await PendingWork::sleep(this, options_.settleInterval);
        if (!slept || !self || disposed_) {
            co_return false;
        }
        const auto after = look(path);
        if (!std::get<0>(after)) {
            co_return false;
        }
        if (after == before) {
            co_return true;
        }
        before = after;
    }
}

QCoro::Task<void> GDTFileWatcherService::processFile(QString path)
{
    QPointer<GDTFileWatcherService> self(this);
    if (disposed_) {
        co_return;
    }
    const QString name = QFileInfo(path).fileName();
    const QString key = normalizedPath(path);
    if (filesInProcess_.contains(key)) {
        logLine(QStringLiteral("File already being processed: ") + name);
        co_return;
    }
    filesInProcess_.insert(key);
    QString addedPayload;
    const auto release = [this, key](const QString& payload) {
        if (!payload.isEmpty()) {
            payloadsInFlight_.remove(payload);
        }
        QTimer::singleShot(options_.holdAfterProcessing, this, [this, key] { filesInProcess_.remove(key); });
    };

    // A link could make the import read or move a file outside the folder.
    if (QFileInfo(path).isSymLink()) {
        logLine(QStringLiteral("Skipping symbolic link: ") + name);
        release(addedPayload);
        co_return;
    }
    // Without an archive folder an imported file stays; it opens its patient again only once the
    // PVS has written it anew, not at every scan after the duplicate window.
    if (const auto kept = leftInPlace_.constFind(key); kept != leftInPlace_.cend()) {
        const QFileInfo info(path);
        if (kept->first == info.size() && kept->second == info.lastModified()) {
            release(addedPayload);
            co_return;
        }
        leftInPlace_.remove(key);
    }
    const bool settled = co_await waitUntilSettled(path);
    if (!self) {
        co_return;
    }
    if (!settled) {
        release(addedPayload);
        co_return;
    }
    // The file may have been swapped for a link while it settled.
    if (QFileInfo(path).isSymLink()) {
        logLine(QStringLiteral("Skipping symbolic link: ") + name);
        release(addedPayload);
        co_return;
    }

    logLine(QStringLiteral("Processing file: ") + name);
    const ReadResult read = co_await readAndParse(path);
    if (!self) {
        co_return;
    }
    if (!read.record) {
        logLine(QStringLiteral("Failed to parse file: ") + name);
        const bool report = shouldReportError(key);
        if (report) {
            writeErrorLog(read.error.value_or(QStringLiteral("Unknown parse error")), path, read.text);
        }
        co_await quarantineFile(path);
        if (!self) {
            co_return;
        }
        if (report) {
            showImportError(QStringLiteral("Failed to parse GDT file: ") + name);
        }
        release(addedPayload);
        co_return;
    }
    const QString identity = patientIdentity(*read.record);
    if (identity.isEmpty()) {
        logLine(QStringLiteral("Missing patient identity fields in: ") + name);
        const bool report = shouldReportError(key);
        if (report) {
            writeErrorLog(QStringLiteral("Missing required patient identity fields (3000, 3101, 3102, or 3103)"), path,
                          read.text);
        }
        co_await quarantineFile(path);
        if (!self) {
            co_return;
        }
        if (report) {
            showImportError(QStringLiteral("Missing patient data in GDT file"));
        }
        release(addedPayload);
        co_return;
    }
    const QString payload = payloadKey(identity, read.text.value_or(QString()));
    if (payloadsInFlight_.contains(payload)) {
        logLine(QStringLiteral("Payload already being processed, skipping duplicate: ") + name);
        release(addedPayload);
        co_return;
    }
    if (isRecentDuplicate(payload)) {
        logLine(QStringLiteral("Duplicate payload detected, skipping import for: ") + name);
        co_await archiveFile(path);
        if (self) {
            release(addedPayload);
        }
        co_return;
    }
    payloadsInFlight_.insert(payload);
    addedPayload = payload;
    const std::optional<QString> kind = read.record->valueOf(QStringLiteral("8609"));
    const QString insurance = insuranceTypeFrom8609(kind);
    logLine(QStringLiteral("Field 8609 = %1 -> insuranceType: %2").arg(quoted(kind.value_or(QString())), insurance));

    GdtImportResult result;
    const GdtFileWatcherOptions::Importer importer = options_.importer ? options_.importer : defaultImporter();
    if (importer) {
        result = co_await importer(identity, insurance);
    } else {
        result.message = QStringLiteral("no patient import available");
    }
    if (!self) {
        co_return;
    }
    if (result.success) {
        recordRecentImport(payload);
        co_await archiveFile(path);
        if (!self) {
            co_return;
        }
        logLine(QStringLiteral("Successfully processed: ") + name);
    } else {
        logLine(QStringLiteral("Navigation failed, keeping file: ") + name + QStringLiteral(" [") + result.message + u']');
    }
    release(addedPayload);
}

namespace {

enum class OpenOutcome { Opened, Link, Failed };

// Opens the file itself, never what a link swapped in at the last moment points to.
OpenOutcome openWithoutFollowingLinks(QFile& file, const QString& path)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ? OpenOutcome::Opened
                                                                               : (::close(fd), OpenOutcome::Failed);
    }
    if (errno == ELOOP) {
        return OpenOutcome::Link;
    }
    // Opened again only for Qt's description of the failure.
    file.open(QIODevice::ReadOnly);
    return OpenOutcome::Failed;
#else
    return file.open(QIODevice::ReadOnly) ? OpenOutcome::Opened : OpenOutcome::Failed;
#endif
}

}  // namespace

QCoro::Task<GDTFileWatcherService::ReadResult> GDTFileWatcherService::readAndParse(QString path)
{
    QPointer<GDTFileWatcherService> self(this);
    const QString charset = encoding();
    const qint64 size = QFileInfo(path).size();
    // Never read whole: a file this large is no patient hand-over.
    if (size > GdtParser::kMaxFileBytes) {
        co_return ReadResult{QStringLiteral("File too large: %1 bytes (at most %2)").arg(size).arg(GdtParser::kMaxFileBytes),
                             std::nullopt, std::nullopt};
    }
    QByteArray bytes;
    for (int attempt = 1;; ++attempt) {
        QFile file(path);
        const OpenOutcome opened = openWithoutFollowingLinks(file, path);
        if (opened == OpenOutcome::Opened) {
            bytes = file.read(GdtParser::kMaxFileBytes + 1);
            break;
        }
        if (opened == OpenOutcome::Link) {
            co_return ReadResult{QStringLiteral("Symbolic link not read"), std::nullopt, std::nullopt};
        }
        const QString error = file.errorString();
        logLine(QStringLiteral("File lock attempt %1/%2: %3").arg(attempt).arg(kReadAttempts).arg(error));
        if (attempt == kReadAttempts) {
            logLine(QStringLiteral("Failed to read file after %1 attempts").arg(kReadAttempts));
            co_return ReadResult{QStringLiteral("File lock error after %1 attempts: %2").arg(kReadAttempts).arg(error),
                                 std::nullopt, std::nullopt};
        }
        const bool slept = co_await PendingWork::sleep(this, options_.readRetryWait * attempt);
        if (!slept || !self) {
            co_return ReadResult{QStringLiteral("Import stopped"), std::nullopt, std::nullopt};
        }
    }
    const auto decoded = GdtParser::decoderFor(charset).decode(bytes);
    auto record = GdtParser::parseBytes(bytes, charset);
    if (!record) {
        if (!decoded) {
            co_return ReadResult{QStringLiteral("Decode error: %1 bytes are not valid %2 (%3). Check the encoding configured for this PVS.")
                                     .arg(bytes.size())
                                     .arg(charset, decoded.error()),
                                 std::nullopt, std::nullopt};
        }
        logLine(QStringLiteral("Error reading/parsing file: ") + GdtParser::withoutContent(record.error().toString()));
        co_return ReadResult{record.error().toString(), *decoded, std::nullopt};
    }
    // The file may name its own charset; the key and the error log only need a stable text.
    const QString text = decoded ? *decoded : QString::fromLatin1(bytes);
    co_return ReadResult{std::nullopt, text, std::move(*record)};
}

QString GDTFileWatcherService::patientIdentity(const GDTRecord& record)
{
    const QString last = record.valueOf(QStringLiteral("3101")).value_or(QString());
    const QString first = record.valueOf(QStringLiteral("3102")).value_or(QString());
    const QString birth = record.valueOf(QStringLiteral("3103")).value_or(QString());
    const QString number = record.valueOf(QStringLiteral("3000")).value_or(QString());
    if (last.isEmpty() || first.isEmpty() || birth.isEmpty() || number.isEmpty()) {
        return {};
    }
    return last + QStringLiteral(" | ") + first + QStringLiteral(" | ") + GDTDateFormatter::format(birth) +
           QStringLiteral(" | ") + number;
}

QString GDTFileWatcherService::payloadKey(const QString& identity, const QString& text)
{
    return identity.toLower() + u'|' +
           QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString GDTFileWatcherService::insuranceTypeFrom8609(const std::optional<QString>& value)
{
    const QString kind = value.value_or(QString()).trimmed().toUpper();
    return kind == u"P" || kind == u"X" ? QStringLiteral("Privat") : QStringLiteral("GKV");
}

bool GDTFileWatcherService::isRecentDuplicate(const QString& key)
{
    const QDateTime current = now();
    const qint64 window = options_.duplicateWindow.count();
    recentImports_.removeIf([&](const auto& entry) { return entry.value().msecsTo(current) > window; });
    const auto it = recentImports_.constFind(key);
    return it != recentImports_.cend() && it.value().msecsTo(current) <= window;
}

void GDTFileWatcherService::recordRecentImport(const QString& key)
{
    const QDateTime current = now();
    recentImports_.insert(key, current);
    const qint64 window = options_.duplicateWindow.count();
    recentImports_.removeIf([&](const auto& entry) { return entry.value().msecsTo(current) > window; });
}

bool GDTFileWatcherService::shouldReportError(const QString& normalized)
{
    const QDateTime current = now();
    const qint64 window = options_.errorReportWindow.count();
    errorReports_.removeIf([&](const auto& entry) { return entry.value().msecsTo(current) > window; });
    if (errorReports_.contains(normalized)) {
        return false;
    }
    errorReports_.insert(normalized, current);
    return true;
}

QCoro::Task<bool> GDTFileWatcherService::moveFile(QString path, QString targetFolder)
{
    QPointer<GDTFileWatcherService> self(this);
    const QFileInfo source(path);
    const QString name = source.fileName();
    if (!QDir().mkpath(targetFolder)) {
        logLine(QStringLiteral("Error moving file: cannot create ") + targetFolder);
        co_return false;
    }
    if (!source.exists()) {
        logLine(QStringLiteral("Source file already missing, move skipped: ") + name);
        co_return true;
    }
    const QString stem = source.completeBaseName() + u'_' +
                         now().toString(Qt::ISODateWithMs).replace(QLatin1Char(':'), QLatin1Char('-'));
    const QString suffix = source.suffix().isEmpty() ? QString() : u'.' + source.suffix();
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        // Never over a file that is already there: the archive keeps every file it was given.
        QString target = QDir(targetFolder).filePath(stem + suffix);
        for (int n = 1; QFileInfo::exists(target); ++n) {
            target = QDir(targetFolder).filePath(stem + QStringLiteral(" (%1)").arg(n) + suffix);
        }
        if (QFile::rename(path, target)) {
            logLine(QStringLiteral("Moved file to: ") + target);
            co_return true;
        }
        logLine(QStringLiteral("Rename move attempt %1/%2 failed for %3").arg(attempt).arg(kMoveAttempts).arg(name));
        if (QFile::copy(path, target)) {
            if (QFile::remove(path)) {
                logLine(QStringLiteral("Moved file via copy/delete to: ") + target);
                co_return true;
            }
            // The copy is ours; the source stays for the next attempt.
            QFile::remove(target);
        }
        logLine(QStringLiteral("Copy/delete move attempt %1/%2 failed for %3").arg(attempt).arg(kMoveAttempts).arg(name));
        if (attempt < kMoveAttempts) {
            const bool slept = co_await PendingWork::sleep(this, options_.moveRetryWait * attempt);
            if (!slept || !self) {
                co_return false;
            }
        }
    }
    logLine(QStringLiteral("Failed to move after %1 attempts: %2").arg(kMoveAttempts).arg(name));
    co_return false;
}

QCoro::Task<void> GDTFileWatcherService::archiveFile(QString path)
{
    if (!configuration_ || configuration_->archiveFolder.isEmpty()) {
        logLine(QStringLiteral("Archive folder not configured, skipping archiving"));
        const QFileInfo info(path);
        if (info.exists()) {
            leftInPlace_.insert(normalizedPath(path), {info.size(), info.lastModified()});
        }
        co_return;
    }
    co_await moveFile(path, configuration_->archiveFolder);
}

QCoro::Task<bool> GDTFileWatcherService::quarantineFile(QString path)
{
    if (!configuration_ || configuration_->archiveFolder.isEmpty()) {
        logLine(QStringLiteral("Archive folder not configured, cannot quarantine"));
        co_return false;
    }
    const QString folder = QDir(configuration_->archiveFolder).filePath(QStringLiteral("errors"));
    const bool moved = co_await moveFile(path, folder);
    if (!moved) {
        logLine(QStringLiteral("Quarantine failed, file stays in import folder: ") + QFileInfo(path).fileName());
    }
    co_return moved;
}

void GDTFileWatcherService::writeErrorLog(const QString& message, const QString& path, const std::optional<QString>& text)
{
    if (!configuration_ || configuration_->archiveFolder.isEmpty()) {
        logLine(QStringLiteral("Archive folder not configured, skipping error log"));
        return;
    }
    QDir().mkpath(configuration_->archiveFolder);
    const QString logPath = QDir(configuration_->archiveFolder).filePath(QStringLiteral("error_log.txt"));
    QString block;
    const QString rule(60, u'=');
    block += rule + u'\n';
    block += QStringLiteral("Timestamp: ") + now().toString(Qt::ISODateWithMs) + u'\n';
    block += QStringLiteral("File: ") + QFileInfo(path).fileName() + u'\n';
    block += QStringLiteral("Path: ") + path + u'\n';
    block += QStringLiteral("Encoding: ") + encoding() + u'\n';
    block += QStringLiteral("Error: ") + message + u'\n';
    if (text) {
        block += u'\n';
        if (text->size() < kRawContentLimit) {
            block += QStringLiteral("Raw Content:\n") + *text + u'\n';
        } else {
            block += QStringLiteral("Raw Content (truncated to first 2000 chars):\n") + text->left(kRawContentLimit) + u'\n';
        }
    }
    block += rule + u'\n';
    block += u'\n';
    QFile file(logPath);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        logLine(QStringLiteral("Failed to write error log: ") + file.errorString());
        return;
    }
    // The block carries the raw patient record; the archive folder may be a shared one.
    if (!existed) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(block.toUtf8()) < 0) {
        logLine(QStringLiteral("Failed to write error log: ") + file.errorString());
        return;
    }
    logLine(QStringLiteral("Error logged to ") + logPath);
}

void GDTFileWatcherService::showImportError(const QString& message)
{
    if (options_.showError) {
        options_.showError(message);
        return;
    }
    QObject* context = appNavigator();
    if (context == nullptr) {
        return;
    }
    Toast toast;
    toast.kind = ToastKind::error;
    toast.title = AppTranslator::of(context).translate("gdt.toast.error.title");
    toast.description = message;
    toast.duration = options_.errorDuration;
    showToast(context, toast);
}

}  // namespace nuvra
