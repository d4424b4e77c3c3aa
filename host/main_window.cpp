#include "main_window.h"

#include "deep_link_forwarder.h"
#include "native/speech_to_cursor_channel.h"
#include "native/tomedo_command_bar_channel.h"
#include "platform/app_end.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "recorder/audiotap_macos_plugin.h"
#include "recorder/qt_audio_input.h"
#include "shell/nuvra_app.h"
#include "shell/startup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

namespace nuvra::host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), exit_(&QCoreApplication::exit)
{
    // The app ends on its own (after an update's hand-over) the way a closed window ends it; once
    // the window is gone, at once.
    setAppEndHandler([self = QPointer<MainWindow>(this)] {
        if (self) {
            self->endThroughShutdown();
        } else {
            QCoreApplication::exit(0);
        }
    });
}

MainWindow::~MainWindow()
{
    closeHeld_ = false;  // a shutdown that ends now closes nothing
    disposeApp();
}

void MainWindow::endThroughShutdown()
{
    endingProcess_ = true;
    if (!isAppDisposed()) {
        connect(this, &MainWindow::appDisposed, this, [this] { exit_(0); }, Qt::SingleShotConnection);
        close();
    }
    if (isAppDisposed()) {
        exit_(0);
    }
}

void MainWindow::awakeFromNib(const QStringList& launchLinks, std::unique_ptr<StartupOptions> options)
{
    // 1. The app's engine: the channel bridge and the container its root goes into.
    bridge_ = std::make_unique<channels::ChannelBridge>();
    rootContainer_ = new QWidget(this);
    rootContainer_->setObjectName(QStringLiteral("AppRoot"));
    launchLinks_ = launchLinks;
    // 2. Title.
    setWindowTitle(QStringLiteral("Nuvra AI"));
    // 3.-5. Keep the origin, take the content, and resize to the fixed size.
    const QPoint origin = geometry().topLeft();
    setCentralWidget(rootContainer_);
    setGeometry(QRect(origin, QSize(1280, 720)));
    // 6. Centre on the screen.
    if (QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), QSize(1280, 720));
        frame.moveCenter(screen->availableGeometry().center());
        setGeometry(frame);
    }
    // 7. Platform plugins: the recorder. The other plugins of the platform are Qt's own facilities here.
    if (!audioInputFactory_) {
        audioInputFactory_ = [] { return std::make_unique<QtAudioInput>(); };
    }
    recorderPlugin_ = AudiotapMacOsPlugin::registerWith(&bridge_->hostMessenger(), audioInputFactory_);
    // 8. Deep links first, so that links of the start reach the app before anything else.
    DeepLinkForwarder::shared().attach(&bridge_->hostMessenger());
    channelOrder_ << QStringLiteral("nuvra/deep_link");
    // 9. Window raising; the handler holds the window weakly.
    auto window = std::make_unique<channels::MethodChannel>(&bridge_->hostMessenger(), QStringLiteral("nuvra/window"));
    QPointer<MainWindow> weak(this);
    window->setMethodCallHandler([weak](const channels::MethodCall& call, channels::MethodResultSink result) {
        if (!weak) {
            result.success(channels::EncodableValue(false));
            return;
        }
        if (call.method != QLatin1String("bringToFront")) {
            result.notImplemented();
            return;
        }
        bool maximize = false;
        if (call.arguments.isMap()) {
            const channels::EncodableValue& flag = call.arguments.value(u"maximize");
            maximize = flag.isBool() && flag.toBool();
        }
        result.success(channels::EncodableValue(weak->bringToFront(maximize)));
    });
    channels_.push_back(std::move(window));
    channelOrder_ << QStringLiteral("nuvra/window");
    // 10. Paste at the cursor and the dictation indicator.
    auto speechToCursor = std::make_unique<channels::MethodChannel>(&bridge_->hostMessenger(),
                                                                    QStringLiteral("nuvra/speech_to_cursor"));
    serveSpeechToCursorChannel(*speechToCursor, this);
    channels_.push_back(std::move(speechToCursor));
    channelOrder_ << QStringLiteral("nuvra/speech_to_cursor");
    // 11. tomedo booking.
    if (!tomedoAccessibility_) tomedoAccessibility_ = std::make_shared<UnavailableAccessibility>();
    if (!tomedoClock_) tomedoClock_ = std::make_shared<SystemWaitClock>();
    auto tomedo = std::make_unique<channels::MethodChannel>(&bridge_->hostMessenger(), QStringLiteral("nuvra/tomedo_command_bar"));
    serveTomedoCommandBarChannel(*tomedo, this, tomedoAccessibility_, tomedoClock_);
    channels_.push_back(std::move(tomedo));
    channelOrder_ << QStringLiteral("nuvra/tomedo_command_bar");
    QTimer::singleShot(0, this, [this, opts = std::shared_ptr<StartupOptions>(std::move(options))]() mutable {
        startApp(opts ? std::make_unique<StartupOptions>(*opts) : nullptr);
    });
}

void MainWindow::startApp(std::unique_ptr<StartupOptions> options)
{
    AppHostContext context;
    context.rootContainer = rootContainer_;
    context.messenger = &bridge_->appMessenger();
    context.launchArguments = launchLinks_;
    startup_ = std::make_unique<Startup>(context, options ? std::move(*options) : StartupOptions{});
    QPointer<MainWindow> self(this);
    [](QPointer<MainWindow> self, Startup* startup) -> QCoro::Task<void> {
        QString failure;
        try {
            co_await startup->runStartup();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            if (ErrorReporter* reporter = ErrorReporter::instance()) {
                reporter->captureException(std::current_exception(), ErrorLevel::fatal);
            }
        } catch (...) {
            failure = QStringLiteral("Startup failed with an unknown error");
            if (ErrorReporter* reporter = ErrorReporter::instance()) {
                reporter->captureException(std::current_exception(), ErrorLevel::fatal);
            }
        }
        if (!self) {
            co_return;
        }
        if (failure.isEmpty()) {
            emit self->startupFinished(true);
        } else {
            self->showStartupFailure(failure);
            emit self->startupFinished(false);
        }
    }(self, startup_.get());
}

void MainWindow::showStartupFailure(const QString& message)
{
    // The app cannot run; say why in the window and on stderr, and end non-zero when closed.
    exitCode_ = 1;
    log(QStringLiteral("Main: ") + message);
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    auto* label = new QLabel(message, rootContainer_);
    label->setObjectName(QStringLiteral("StartupFailure"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(48);
    if (rootContainer_->layout() == nullptr) {
        new QVBoxLayout(rootContainer_);
    }
    rootContainer_->layout()->addWidget(label);
    QApplication::setQuitOnLastWindowClosed(true);
}

bool MainWindow::bringToFront(bool maximize)
{
    if (maximize && !isMaximized()) {
        showMaximized();
    } else if (isMinimized() || !isVisible()) {
        showNormal();
    }
    raise();
    activateWindow();
    // Where the desktop refuses to hand over focus, at least ask for attention.
    if (!isActiveWindow()) {
        QApplication::alert(this);
    }
    return true;
}

void MainWindow::disposeApp()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (startup_) {
        startup_->disposeAppRoot();
    }
    // No microphone stays open past the app.
    if (recorderPlugin_) {
        recorderPlugin_->dispose();
    }
    emit appDisposed();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (disposed_ || !startup_) {
        disposeApp();
        event->accept();
        return;
    }
    // A session's end closes the windows too; the doctor is not there to answer then.
    const Startup::ShutdownCause cause = endingProcess_ || qApp->isSavingSession()
                                             ? Startup::ShutdownCause::processEnd
                                             : Startup::ShutdownCause::windowClosed;
    if (shuttingDown_ && cause == Startup::ShutdownCause::processEnd) {
        startup_->shutdown(cause);  // ends a question to the doctor; the first call goes on
    }
    if (!shuttingDown_) {
        shuttingDown_ = true;
        [](QPointer<MainWindow> self, Startup* startup, Startup::ShutdownCause cause) -> QCoro::Task<void> {
            co_await startup->shutdown(cause);
            if (!self) {
                co_return;
            }
            self->disposeApp();
            if (self->closeHeld_) {
                self->closeHeld_ = false;
                self->close();
            }
        }(QPointer<MainWindow>(this), startup_.get(), cause);
    }
    if (disposed_) {
        event->accept();  // nothing was left to write
        return;
    }
    closeHeld_ = true;
    event->ignore();
}

}  // namespace nuvra::host
