// The program left alone: started offscreen in local mode with a fresh profile, so that it waits on the
// sign-in page, then watched for 60 s (or the seconds given as the first argument). Prints the CPU time
// it used and its wake-ups per second (context switches of all its threads) over that time, after the
// first 5 s of start-up. Goal: under 0.1 % of one CPU.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>

#include <unistd.h>

namespace {

struct Usage {
    double cpuSeconds = 0;
    std::map<QString, double> switches;  // by thread id
};

// The context switches from `before` to `after`, thread by thread; a thread that ended in between
// takes its count with it, so this errs low by what such a thread did.
double switchesBetween(const Usage& before, const Usage& after)
{
    double total = 0;
    for (const auto& [thread, count] : after.switches) {
        const auto earlier = before.switches.find(thread);
        total += count - (earlier != before.switches.end() ? earlier->second : 0);
    }
    return total;
}

// User and system time of the whole process, and the context switches of each of its threads.
Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The fields after the command name, which may hold blanks, start after its closing bracket.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            usage.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
        }
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        double& count = usage.switches[task];
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (row.startsWith("voluntary_ctxt_switches:") || row.startsWith("nonvoluntary_ctxt_switches:")) {
                count += row.mid(row.indexOf(':') + 1).trimmed().toDouble();
            }
        }
    }
    return usage;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: idle_bench [seconds]\n");
        return 2;
    }
    const QString nuvra = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/nuvra");
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        env.insert(QString::fromLatin1(name), home.path());
    }
    // Local mode, so that no production host is probed.
    QDir().mkpath(home.path() + QStringLiteral("/Quorvel Labs/Quorvel"));
    QFile prefs(home.path() + QStringLiteral("/Quorvel Labs/Quorvel/preferences.json"));
    if (prefs.open(QIODevice::WriteOnly)) {
        prefs.write(R"({"server_mode": {"type": "string", "value": "local"}})");
        prefs.close();
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(nuvra, {});
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "nuvra did not start\n");
        return 2;
    }
    const qint64 pid = process.processId();
    QThread::sleep(5);
    if (process.state() != QProcess::Running) {
        std::fprintf(stderr, "nuvra ended during start-up\n");
        return 2;
    }
    const Usage before = usageOf(pid);
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(seconds);
    const Usage after = usageOf(pid);
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    const bool stillRunning = process.state() == QProcess::Running;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!stillRunning) {
        std::fprintf(stderr, "nuvra ended while idle\n");
        return 2;
    }
    const double cpuShare = 100.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed;
    const double wakeups = switchesBetween(before, after) / elapsed;
    std::printf("idle on the sign-in page for %.1f s: %.3f s CPU (%.3f %% of one CPU), %.1f wake-ups per second, "
                "%d threads\n",
                elapsed, after.cpuSeconds - before.cpuSeconds, cpuShare, wakeups, int(after.switches.size()));
    const bool pass = cpuShare < 0.1;
    std::printf("idle CPU %.3f %% (goal < 0.1 %%): %s\n", cpuShare, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
