// Leaves a request open on a client that is then destroyed, ends the application without another
// turn of the event loop (as the end of a process does), and reports whether a network thread is
// still running afterwards. Exit code 0: none; 1: one still runs; 2: the set-up failed.

#include "platform/http_client.h"

#include "fakes/raw_listener.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Threads of this process named after Qt's network thread (the name is cut to 15 bytes).
int networkThreads()
{
    int count = 0;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccess")) {
            ++count;
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication app(argc, argv);
        nuvra::fakes::RawListener peer(nuvra::fakes::RawListenerOptions{});
        if (!peer.listen()) {
            std::fprintf(stderr, "no listener: %s\n", qPrintable(peer.errorString()));
            return 2;
        }
        {
            auto client = std::make_unique<nuvra::HttpClient>();
            nuvra::HttpRequest request;
            request.url = peer.url(QStringLiteral("http"), QStringLiteral("/open"));
            request.timeout = 60s;
            client->send(request);  // never awaited: it stays open
            const QDeadlineTimer limit(10s);
            while (peer.received().isEmpty() && !limit.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            if (peer.received().isEmpty() || networkThreads() == 0) {
                std::fprintf(stderr, "the request did not reach the peer\n");
                return 2;
            }
        }
    }
    // A stopped thread can take a moment to leave the task list; a running one never does.
    const QDeadlineTimer limit(5s);
    int left = networkThreads();
    while (left != 0 && !limit.hasExpired()) {
        QThread::msleep(5);
        left = networkThreads();
    }
    if (left != 0) {
        std::fprintf(stderr, "%d network thread(s) still running\n", left);
        return 1;
    }
    return 0;
}
