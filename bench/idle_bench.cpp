// The app left alone, signed in on the patient list (a stored session against loopback peers, see
// signed_in_app.h), watched for 60 s (or the seconds given as the first argument, or NUVRA_IDLE_SECONDS)
// after 5 s of settling. Prints the CPU time it used, its wake-ups per second (context switches of all
// its threads) and every timer that fired on its main thread in that time, with how often.
// Goals: under 0.1 % of one CPU; no timer firing more often than every 2 s, the fastest poll that any
// idle behaviour asks for (an export's pick-up watch, the import-folder scan); the session watch follows
// the auth events and the host monitor probes every 15 minutes.
#include "signed_in_app.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimerEvent>

#include <cstdio>
#include <algorithm>
#include <map>
#include <vector>

#include <sys/resource.h>

namespace {

using nuvra::bench::monotonicNs;

constexpr double kFastestAllowedSeconds = 2.0;
constexpr int kSettleMs = 5000;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches by thread; a thread that ended in between takes its count with it, so the
// difference errs low by what such a thread did.
std::map<QString, double> switchesByThread()
{
    std::map<QString, double> switches;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        double& count = switches[task];
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (row.startsWith("voluntary_ctxt_switches:") || row.startsWith("nonvoluntary_ctxt_switches:")) {
                count += row.mid(row.indexOf(':') + 1).trimmed().toDouble();
            }
        }
    }
    return switches;
}

// Who a timer belongs to: the receiver's class and name and those of two owners above it.
QString describe(QObject* receiver)
{
    QString text;
    int depth = 0;
    for (QObject* object = receiver; object != nullptr && depth < 3; object = object->parent(), ++depth) {
        if (depth > 0) {
            text += QStringLiteral(" in ");
        }
        text += QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty()) {
            text += QStringLiteral(" \"%1\"").arg(object->objectName());
        }
        if (auto* timer = qobject_cast<QTimer*>(object); timer != nullptr && depth == 0) {
            text += QStringLiteral(" (%1 ms)").arg(timer->interval());
        }
    }
    return text;
}

// Counts the timer events of every object on the main thread: by object and timer, except one-shot
// timers made afresh each time, which are counted together by what they belong to.
class TimerCounter : public QObject {
public:
    struct Source {
        QString what;
        int fired = 0;
    };

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && receiver->objectName() != QLatin1String("idle_bench end")) {
            const int id = static_cast<QTimerEvent*>(event)->timerId();
            const QString what = describe(receiver);
            const bool fresh = QByteArray(receiver->metaObject()->className()) == "QSingleShotTimer";
            const QString key = fresh ? what : QStringLiteral("%1/%2").arg(quintptr(receiver)).arg(id);
            Source& source = sources_[key];
            source.what = what;
            ++source.fired;
        }
        return false;
    }

    const std::map<QString, Source>& sources() const { return sources_; }

private:
    std::map<QString, Source> sources_;
};

// In the child: settles, measures, prints one "idle …" line per figure and a "timer …" line per source.
void measureIdle(int seconds)
{
    QTimer::singleShot(kSettleMs, qApp, [seconds] {
        auto* counter = new TimerCounter;
        const double cpuBefore = processCpuSeconds();
        const auto switchesBefore = switchesByThread();
        const long long started = monotonicNs();
        qApp->installEventFilter(counter);
        // Named, so that the counter leaves the measurement's own end out.
        auto* end = new QTimer(qApp);
        end->setObjectName(QStringLiteral("idle_bench end"));
        end->setSingleShot(true);
        end->start(seconds * 1000);
        QObject::connect(end, &QTimer::timeout, qApp, [=] {
            qApp->removeEventFilter(counter);
            const double elapsed = double(monotonicNs() - started) / 1e9;
            const double cpu = processCpuSeconds() - cpuBefore;
            const auto switchesAfter = switchesByThread();
            double switches = 0;
            for (const auto& [thread, count] : switchesAfter) {
                const auto earlier = switchesBefore.find(thread);
                switches += count - (earlier != switchesBefore.end() ? earlier->second : 0);
            }
            std::printf("idle-seconds %.3f\nidle-cpu %.6f\nidle-switches %.0f\nidle-threads %d\n", elapsed, cpu, switches,
                        int(switchesAfter.size()));
            for (const auto& [key, source] : counter->sources()) {
                std::printf("timer %d %s\n", source.fired, qPrintable(source.what));
            }
            std::fflush(stdout);
            delete counter;
            QCoreApplication::quit();
        });
    });
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 60;
    if (qEnvironmentVariableIsSet("NUVRA_IDLE_SECONDS")) {
        seconds = qEnvironmentVariableIntValue("NUVRA_IDLE_SECONDS");
    }
    if (argc > 1 && QByteArray(argv[1]) == nuvra::bench::kSignedInAppFlag) {
        seconds = argc > 3 ? QByteArray(argv[3]).toInt() : seconds;
        return nuvra::bench::signedInAppMain(argc, argv, [seconds](long long) { measureIdle(seconds); });
    }
    if (argc > 1) {
        seconds = QByteArray(argv[1]).toInt();
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: idle_bench [seconds]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    nuvra::bench::SignedInPeers peers;
    if (!peers.start()) {
        return 2;
    }
    const QByteArray output =
        nuvra::bench::runSignedInApp(peers, {QString::number(seconds)}, (seconds + 90) * 1000);
    std::map<QByteArray, double> figures;
    struct Fired {
        int count;
        QByteArray what;
    };
    std::vector<Fired> timers;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("list ")) {
            std::printf("signed-in app: %s\n", line.constData());
        } else if (line.startsWith("idle-")) {
            const QList<QByteArray> parts = line.split(' ');
            figures[parts.value(0)] = parts.value(1).toDouble();
        } else if (line.startsWith("timer ")) {
            const qsizetype space = line.indexOf(' ', 6);
            timers.push_back({line.mid(6, space - 6).toInt(), line.mid(space + 1)});
        }
    }
    if (!figures.contains("idle-seconds") || figures["idle-seconds"] <= 0) {
        std::fprintf(stderr, "the signed-in app reported no idle figures\n");
        return 2;
    }
    const double elapsed = figures["idle-seconds"];
    const double cpuShare = 100.0 * figures["idle-cpu"] / elapsed;
    std::printf("idle on the patient list, signed in, for %.1f s: %.3f s CPU (%.3f %% of one CPU), %.1f wake-ups per "
                "second, %d threads\n",
                elapsed, figures["idle-cpu"], cpuShare, figures["idle-switches"] / elapsed, int(figures["idle-threads"]));
    std::sort(timers.begin(), timers.end(), [](const Fired& a, const Fired& b) { return a.count > b.count; });
    double fastest = 0;
    QByteArray fastestWhat;
    std::printf("timers on the main thread (fired, every):\n");
    for (const Fired& timer : timers) {
        const double every = elapsed / timer.count;
        std::printf("  %5d  %8.2f s  %s\n", timer.count, every, timer.what.constData());
        // A timer that fired once may have been armed long before; only a repeat shows its pace.
        if (timer.count >= 2 && (fastest == 0 || every < fastest)) {
            fastest = every;
            fastestWhat = timer.what;
        }
    }
    if (timers.empty()) {
        std::printf("  none\n");
    }
    const bool cpuPass = cpuShare < 0.1;
    const bool timerPass = fastest == 0 || fastest >= kFastestAllowedSeconds;
    std::printf("idle CPU %.3f %% (goal < 0.1 %%): %s\n", cpuShare, cpuPass ? "PASS" : "FAIL");
    if (fastest == 0) {
        std::printf("fastest repeating timer: none (goal: none faster than every %.0f s): PASS\n", kFastestAllowedSeconds);
    } else {
        std::printf("fastest repeating timer: every %.2f s, %s (goal: none faster than every %.0f s): %s\n", fastest,
                    fastestWhat.constData(), kFastestAllowedSeconds, timerPass ? "PASS" : "FAIL");
    }
    return cpuPass && timerPass ? 0 : 1;
}
