#include "platform/folder_watcher.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace nuvra {

QString folderEventTypeName(FolderEventType type)
{
    switch (type) {
    case FolderEventType::add:
        return QStringLiteral("add");
    case FolderEventType::modify:
        return QStringLiteral("modify");
    case FolderEventType::remove:
        return QStringLiteral("remove");
    }
    return {};
}

FolderWatcher::FolderWatcher(QString folder, FolderWatcherOptions options, QObject* parent)
    : QObject(parent), folder_(QDir::cleanPath(std::move(folder))), options_(options)
{
    poll_.setInterval(options_.pollInterval);
    connect(&poll_, &QTimer::timeout, this, &FolderWatcher::rescan);
}

FolderWatcher::~FolderWatcher() = default;

bool FolderWatcher::start()
{
    stop();
    error_.clear();
    QHash<QString, Entry> first;
    if (!listInto(first)) {
        return false;
    }
    listing_ = std::move(first);
    running_ = true;
    polling_ = options_.forcePolling;
    if (!polling_) {
        native_ = std::make_unique<QFileSystemWatcher>();
        // False when the system refuses the watch, most often at its limit of watches.
        polling_ = !native_->addPath(folder_);
        if (polling_) {
            native_.reset();
        } else {
            connect(native_.get(), &QFileSystemWatcher::directoryChanged, this, &FolderWatcher::rescan);
        }
    }
    // Also with a native watch: a file rewritten in place changes no entry of the folder, and so
    // may never be reported by the system.
    poll_.start();
    return true;
}

void FolderWatcher::stop()
{
    running_ = false;
    poll_.stop();
    native_.reset();
}

bool FolderWatcher::listInto(QHash<QString, Entry>& listing)
{
    const QDir dir(folder_);
    if (!dir.exists()) {
        error_ = QStringLiteral("Folder does not exist: ") + folder_;
        return false;
    }
    if (!dir.isReadable()) {
        error_ = QStringLiteral("Folder cannot be read: ") + folder_;
        return false;
    }
    // Links are listed too; whoever reads the files decides about them.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : entries) {
        listing.insert(info.absoluteFilePath(), Entry{info.size(), info.lastModified()});
    }
    return true;
}

void FolderWatcher::rescan()
{
    if (!running_) {
        return;
    }
    QHash<QString, Entry> now;
    if (!listInto(now)) {
        end();
        return;
    }
    QPointer<FolderWatcher> self(this);
    const QHash<QString, Entry> before = std::exchange(listing_, now);
    QStringList added;
    QStringList modified;
    QStringList removed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend()) {
            added << it.key();
        } else if (!(old.value() == it.value())) {
            modified << it.key();
        }
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!now.contains(it.key())) {
            removed << it.key();
        }
    }
    // In name order, so that a burst of files is handed on as the PVS numbered it.
    added.sort();
    modified.sort();
    removed.sort();
    for (const QString& path : std::as_const(added)) {
        emit fileEvent(FolderEventType::add, path);
        if (!self || !running_) return;
    }
    for (const QString& path : std::as_const(modified)) {
        emit fileEvent(FolderEventType::modify, path);
        if (!self || !running_) return;
    }
    for (const QString& path : std::as_const(removed)) {
        emit fileEvent(FolderEventType::remove, path);
        if (!self || !running_) return;
    }
    // A native watch is dropped when the folder goes and does not come back with a new folder of
    // the same name, so it is set again whenever the system forgot it.
    if (native_ && !native_->directories().contains(folder_) && !native_->addPath(folder_)) {
        native_.reset();
        polling_ = true;
    }
}

void FolderWatcher::end()
{
    stop();
    if (QDir(folder_).exists()) {
        emit failed(error_);
    } else {
        emit closed();
    }
}

}  // namespace nuvra
