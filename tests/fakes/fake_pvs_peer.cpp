#include "fakes/fake_pvs_peer.h"

#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace nuvra::test {

FakePvsPeer::FakePvsPeer(QString folder) : folder_(std::move(folder))
{
    if (::pipe(stopPipe_) != 0) return;
    fd_ = ::inotify_init1(IN_CLOEXEC);
    if (fd_ < 0) return;
    if (::inotify_add_watch(fd_, QFile::encodeName(folder_).constData(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

FakePvsPeer::~FakePvsPeer()
{
    if (thread_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const auto n = ::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    for (int end : stopPipe_)
        if (end >= 0) ::close(end);
}

std::vector<FakePvsPeer::Received> FakePvsPeer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void FakePvsPeer::run()
{
    alignas(inotify_event) char buffer[16384];
    while (true) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, 5000) < 0) return;
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->len == 0) continue;
            const QString name = QFile::decodeName(event->name);
            // The moment a final name shows up, whatever the writer is still doing.
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !name.endsWith(QStringLiteral(".tmp"))) take(name);
        }
    }
}

void FakePvsPeer::take(const QString& name)
{
    QFile file(folder_ + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) return;
    Received received{name, file.readAll()};
    file.close();
    QFile::remove(file.fileName());
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(received));
}

}  // namespace nuvra::test
