// Start-up of the real program until the app root's first frame, against a bare 1280x720 Qt window
// program, the two started alternately in the same run, each timed from its launch until its first
// frame is out: offscreen, and under a private X server when Xvfb is installed. Goal: at most 1.5
// times the bare window in each.
// Then, offscreen, from launch until ready to record: the host's window signed in with a stored
// session against loopback peers, its patient list read and painted (see signed_in_app.h), against
// the bare window's first frame in the same run. Goal: at most 3 times the bare window.
#include "signed_in_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using nuvra::bench::monotonicNs;

// Both programs print the moment their first frame is out on the system-wide monotonic clock, so
// that the time they take to shut down afterwards is not counted as start-up.
class FirstPaintQuit : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, [] {
                std::printf("first-frame %lld\n", monotonicNs());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool done_ = false;
};

int bareWindowProgram(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    FirstPaintQuit quit;
    window.installEventFilter(&quit);
    window.resize(1280, 720);
    window.show();
    return app.exec();
}

double runOnce(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long launched = monotonicNs();
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s did not finish cleanly\n", qPrintable(program));
        std::exit(2);
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("first-frame ")) {
            return double(line.mid(12).toLongLong() - launched) / 1e6;
        }
    }
    std::fprintf(stderr, "%s did not report its first frame\n", qPrintable(program));
    std::exit(2);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare-window") {
        return bareWindowProgram(argc, argv);
    }
    if (argc > 1 && QByteArray(argv[1]) == nuvra::bench::kSignedInAppFlag) {
        return nuvra::bench::signedInAppMain(argc, argv, [](long long readyNs) {
            std::printf("ready %lld\n", readyNs);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString nuvra = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/nuvra");
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NUVRA_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        env.insert(QString::fromLatin1(name), home.path());
    }
    // Local mode, so that no production host is probed during the measurement.
    QDir().mkpath(home.path() + QStringLiteral("/Quorvel Labs/Quorvel"));
    QFile prefs(home.path() + QStringLiteral("/Quorvel Labs/Quorvel/preferences.json"));
    if (prefs.open(QIODevice::WriteOnly)) {
        prefs.write(R"({"server_mode": {"type": "string", "value": "local"}})");
        prefs.close();
    }
    struct Figure {
        const char* where;
        double bareMs;
        double appMs;
    };
    std::vector<Figure> figures;
    constexpr int rounds = 15;
    const auto measure = [&](const char* where, const QProcessEnvironment& runEnv) {
        std::vector<double> bare, app_;
        runOnce(self, {QStringLiteral("--bare-window")}, runEnv);
        runOnce(nuvra, {}, runEnv);
        for (int i = 0; i < rounds; ++i) {
            bare.push_back(runOnce(self, {QStringLiteral("--bare-window")}, runEnv));
            app_.push_back(runOnce(nuvra, {}, runEnv));
        }
        figures.push_back({where, median(bare), median(app_)});
    };
    measure("offscreen", env);

    // A private X server, so that the figure includes a real window system's round trips.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (!xvfb.isEmpty()) {
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -displayfd lets the server pick a free display and say which.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray display;
        while (server.waitForReadyRead(10000)) {
            display += server.readAllStandardOutput();
            if (display.contains('\n')) {
                break;
            }
        }
        display = display.trimmed();
        if (display.isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 2;
        }
        QProcessEnvironment x11 = env;
        x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        x11.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
        x11.remove(QStringLiteral("WAYLAND_DISPLAY"));
        measure("Xvfb", x11);
        server.terminate();
        server.waitForFinished(5000);
    } else {
        std::printf("Xvfb not installed: the X server figure is skipped\n");
    }

    // Ready to record: fewer rounds, each start signs in and reads the patients.
    nuvra::bench::SignedInPeers peers;
    if (!peers.start()) {
        return 2;
    }
    constexpr int readyRounds = 7;
    bool listShown = false;
    const auto readyOnce = [&peers, &listShown] {
        long long launched = 0;
        const QByteArray output = nuvra::bench::runSignedInApp(peers, {}, 90000, &launched);
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("list ") && !listShown) {
                listShown = true;
                std::printf("signed-in app: %s\n", line.constData());
            }
            if (line.startsWith("ready ")) {
                return double(line.mid(6).toLongLong() - launched) / 1e6;
            }
        }
        std::fprintf(stderr, "the signed-in app did not report its painted patient list\n");
        std::exit(2);
    };
    std::vector<double> readyBare, ready;
    readyOnce();
    for (int i = 0; i < readyRounds; ++i) {
        readyBare.push_back(runOnce(self, {QStringLiteral("--bare-window")}, env));
        ready.push_back(readyOnce());
    }

    bool pass = true;
    for (const Figure& figure : figures) {
        const double ratio = figure.appMs / figure.bareMs;
        const bool ok = ratio <= 1.5;
        pass = pass && ok;
        std::printf("%-9s bare window program, first frame: %.1f ms (median of %d)\n", figure.where, figure.bareMs, rounds);
        std::printf("%-9s nuvra, root's first frame:         %.1f ms (median of %d)\n", figure.where, figure.appMs, rounds);
        std::printf("%-9s ratio %.2f (goal <= 1.50): %s\n", figure.where, ratio, ok ? "PASS" : "FAIL");
    }
    const double readyRatio = median(ready) / median(readyBare);
    const bool readyOk = readyRatio <= 3.0;
    pass = pass && readyOk;
    std::printf("offscreen bare window program, first frame: %.1f ms (median of %d)\n", median(readyBare), readyRounds);
    std::printf("offscreen nuvra signed in, patient list painted: %.1f ms (median of %d)\n", median(ready), readyRounds);
    std::printf("offscreen ready to record ratio %.2f (goal <= 3.00): %s\n", readyRatio, readyOk ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
