#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace nuvra {

enum class FolderEventType { add, modify, remove };
QString folderEventTypeName(FolderEventType type);

struct FolderWatcherOptions {
    // How often the listing is compared; without a native watch (the watch limit, some network
    // shares) this is the only way, which is no error.
    std::chrono::milliseconds pollInterval{2000};
    // For tests and for folders known to be remote.
    bool forcePolling = false;
};

// The plain files of one folder (not recursive) as add, modify and remove events. The system only
// says "the folder changed", so each change compares the listing (name, size, modification time)
// with the one before. A folder that is deleted ends the stream; nothing is reported after it.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QString folder, FolderWatcherOptions options = {}, QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Takes the first listing (reported as nothing) and starts watching; false with error() when
    // the folder cannot be listed.
    bool start();
    void stop();
    bool isPolling() const { return polling_; }
    bool isRunning() const { return running_; }
    QString error() const { return error_; }
    // Compares the listing now, as a change notice would.
    void rescan();

signals:
    void fileEvent(nuvra::FolderEventType type, const QString& path);
    // The folder can no longer be listed, or was deleted (closed); the watcher has stopped.
    void failed(const QString& error);
    void closed();

private:
    struct Entry {
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Entry&) const = default;
    };
    bool listInto(QHash<QString, Entry>& listing);
    void end();

    QString folder_;
    FolderWatcherOptions options_;
    std::unique_ptr<QFileSystemWatcher> native_;
    QTimer poll_;
    QHash<QString, Entry> listing_;
    bool polling_ = false;
    bool running_ = false;
    QString error_;
};

}  // namespace nuvra
