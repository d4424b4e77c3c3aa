#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvra::test {

// A practice system that takes exchange files in: it watches the export folder from its own thread
// (inotify), reads each file the moment a final name appears, records the bytes and deletes it.
// Names ending in ".tmp" are left alone, as a real import filter would.
class FakePvsPeer {
public:
    struct Received {
        QString name;
        QByteArray bytes;
    };

    explicit FakePvsPeer(QString folder);
    ~FakePvsPeer();
    FakePvsPeer(const FakePvsPeer&) = delete;
    FakePvsPeer& operator=(const FakePvsPeer&) = delete;

    bool isWatching() const { return fd_ >= 0; }
    std::vector<Received> received() const;

private:
    void run();
    void take(const QString& name);

    QString folder_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

}  // namespace nuvra::test
