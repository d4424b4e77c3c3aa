#include "app_delegate.h"
#include "audio_input_option.h"
#include "main_window.h"
#include "native/simulated_tomedo.h"
#include "platform/app_version.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "single_instance.h"
#include "patients/home_background_checks.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <ctime>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

class FirstFrameExit : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QTimer::singleShot(0, [] {
                // The moment the frame is out, on the system-wide clock the benchmark also reads; the
                // shut-down that follows is not part of the start.
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("first-frame %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool done_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Folder names only; no display name, which Linux desktops would append to the window title.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvel"));
    // The desktop matches the window to its entry, and the portals to the registered id, by this.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(nuvra::kDesktopAppId));
    nuvra::installDefaultLogSink();

    // Started before anything else and ended last, so that every later failure can reach it.
    nuvra::ErrorReporterOptions reporterOptions;
    reporterOptions.dsn = QStringLiteral(NUVRA_ERROR_DSN);
    reporterOptions.release = QStringLiteral(NUVRA_RELEASE_PROJECT "@") + nuvra::appVersionText();
    reporterOptions.outboxFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/error_reports");
    nuvra::ErrorReporter reporter(reporterOptions);
    nuvra::ErrorReporter::setInstance(&reporter);
    nuvra::ErrorReporter::installTerminateHandler();

    const QStringList links = nuvra::host::AppDelegate::deepLinksIn(app.arguments().mid(1));
    auto audioInput = nuvra::host::audioInputFactoryFromArguments(app.arguments().mid(1));
    if (!audioInput) {
        std::fprintf(stderr, "Nuvra AI: %s\n", audioInput.error().toUtf8().constData());
        return 2;
    }

    nuvra::host::SingleInstanceOptions instanceOptions;
    instanceOptions.configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    nuvra::host::SingleInstance instance(instanceOptions);
    if (instance.claim() == nuvra::host::SingleInstance::Role::secondary) {
        if (auto sent = instance.send(links); !sent) {
            std::fprintf(stderr, "%s\n", sent.error().message().toUtf8().constData());
            return 2;
        }
        return 0;
    }
    instance.listen();

    // Every home page of the running app offers the update, news, milestone and contract checks.
    nuvra::HomeBackgroundChecks::setAppOptions(nuvra::HomeCheckOptions{});
    nuvra::host::MainWindow window;
    window.setAudioInputFactory(std::move(*audioInput));
    // For development: a tomedo in memory, driven by a script, in place of the real one.
    if (const qsizetype option = app.arguments().indexOf(QStringLiteral("--simulated-tomedo")); option >= 0) {
        auto clock = std::make_shared<nuvra::host::SystemWaitClock>();
        auto simulated = nuvra::host::SimulatedTomedo::fromFile(app.arguments().value(option + 1), clock);
        if (!simulated) {
            std::fprintf(stderr, "Nuvra AI: --simulated-tomedo: %s\n", simulated.error().toUtf8().constData());
            return 2;
        }
        std::shared_ptr<nuvra::host::SimulatedTomedo> tomedo(std::move(*simulated));
        tomedo->startWatchingImports();
        window.setTomedoAccessibility(tomedo, clock);
    }
    QObject::connect(&instance, &nuvra::host::SingleInstance::linksReceived, &window,
                     [&window](const QStringList& received) {
                         if (received.isEmpty()) {
                             window.bringToFront(false);
                         } else {
                             nuvra::host::AppDelegate::applicationOpenUrls(received);
                         }
                     });

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[1], &byte, 1);
            notifier->setEnabled(false);
            nuvra::log(QStringLiteral("Main: termination requested"));
            // The close is held until the unsaved documentation is written; the end follows it.
            window.endThroughShutdown();
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    // For the start-up benchmark: end as soon as the app's root has drawn its first frame.
    FirstFrameExit firstFrame;
    if (qEnvironmentVariableIsSet("NUVRA_EXIT_AFTER_FIRST_FRAME")) {
        QObject::connect(&window, &nuvra::host::MainWindow::startupFinished, &window, [&window, &firstFrame](bool) {
            if (auto* root = window.startup() != nullptr ? window.startup()->root() : nullptr) {
                root->installEventFilter(&firstFrame);
            } else {
                QCoreApplication::exit(1);
            }
        });
    }
    window.awakeFromNib(links);
    window.show();
    const int result = app.exec();
    window.disposeApp();
    return result != 0 ? result : window.exitCode();
}
