#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "platform/supabase/supabase_auth.h"
#include "shell/nuvra_app.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace nuvra {

namespace channels {
class BinaryMessenger;
class MethodChannel;
}  // namespace channels

class AppTransferHotkeyActions;
class GlobalHotkeys;
class IcdCodeMatcher;
class HttpClient;
class NuvraApp;
class Preferences;
class SecureStore;
class SupabaseClient;

// The development flag "--open-route NAME" (or "--open-route=NAME") among the arguments.
std::optional<QString> openRouteArgument(const QStringList& arguments);
// Opens the route over the patient list once, when the sign-in has led there.
void openRouteAfterHome(Navigator& navigator, const QString& route);

// Start-up stopped for good; the message is shown to the user as it stands.
class StartupAborted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StartupOptions {
    QString envAssetPath = QStringLiteral(":/assets/.env");
    std::chrono::milliseconds preloadLimit{5000};
    std::chrono::milliseconds hostResolutionLimit{10000};
    // Preferences store; the file store in the configuration folder when empty.
    std::shared_ptr<Preferences> preferences;
    // Host resolution; the backend host monitor when empty.
    std::function<QCoro::Task<void>()> resolveBackendHost;
    // Further loads of the settings preload, run beside the built-in ones.
    std::vector<std::function<QCoro::Task<void>()>> extraPreloads;
    // The key store of the session and the key material; the system keychain when empty.
    std::shared_ptr<SecureStore> secureStore;
    // Limits and clock of the hosted client; its address and key always come from the environment.
    std::optional<SupabaseOptions> supabaseOptions;
    // How long the end waits for the doctor's unsaved documentation to be written.
    std::chrono::milliseconds shutdownSaveLimit{5000};
    // The system-wide hotkey facility of both hotkeys; the session's (X11 grabs under xcb) when empty.
    std::function<std::unique_ptr<GlobalHotkeys>()> globalHotkeys;
    // The command line whose development options (--automation-desktop, --open-route) apply; the
    // process's own when empty.
    std::optional<QStringList> commandLine;
};

// What the host hands to the app when it loads it.
struct AppHostContext {
    QWidget* rootContainer = nullptr;              // the root page goes in here
    channels::BinaryMessenger* messenger = nullptr;  // the app's end of the channels
    QStringList launchArguments;
};

// The application's start-up sequence, step by step, and its end.
class Startup : public QObject {
    Q_OBJECT
public:
    explicit Startup(AppHostContext context, StartupOptions options = {}, QObject* parent = nullptr);
    ~Startup() override;

    // Completes once the root runs; throws StartupAborted when the environment asset is unusable.
    QCoro::Task<void> runStartup();

    // Who ends the app: the doctor closing the window is asked before documentation that could not
    // be written is given up; the end of the process (a signal, the session's end, an update's
    // hand-over) is not asked about.
    enum class ShutdownCause { windowClosed, processEnd };
    // The end of the app when it is asked to close: waits until the unsaved documentation is
    // written or the save limit has passed, then (for a closed window) asks the doctor whether to
    // wait longer, logs what could not be saved, and disposes the root. Safe to call more than
    // once; a later call waits for the first, and one for the end of the process closes the
    // question as given up.
    QCoro::Task<void> shutdown(ShutdownCause cause = ShutdownCause::processEnd);
    // Disposal of the root, in the fixed order; safe to call more than once. Pending reads and
    // waits of the process are cancelled at its end.
    void disposeAppRoot();
    bool isDisposed() const { return disposed_; }

    // The settings file could not be used as it was: moved aside (`path` is where it went now),
    // or not openable at all, so that changes last only until the app ends.
    struct SettingsFileNotice {
        enum class Kind { reset, notSaved };
        Kind kind = Kind::reset;
        QString path;
    };

    NuvraApp* root() const { return root_; }
    QStringList stepsRun() const { return stepsRun_; }

signals:
    void rootShown();
    void disposed();

private:
    // Records a finished step; with NUVRA_STARTUP_TRACE=1 also logs when it ended and how long it took.
    void stepDone(const QString& step);
    QCoro::Task<void> installDeepLinkIntake();
    QCoro::Task<void> loadEnvironment();
    QCoro::Task<void> initializeHostedClient();
    void followCrashReportUser();
    QCoro::Task<void> preloadSettings();
    QCoro::Task<void> initializeBreadcrumbLogger();
    void startTransferHotkey();
    void startDictation();
    QCoro::Task<void> resolveBackendHost();
    QCoro::Task<void> prepareTempDirectory();
    QCoro::Task<void> showRoot();
    void runAfterFirstFrame(std::function<void()> work);
    void firstFrameOut();
    void createCodeMatcher();

    AppHostContext context_;
    StartupOptions options_;
    std::unique_ptr<channels::MethodChannel> deepLinkChannel_;
    QPointer<NuvraApp> root_;
    std::unique_ptr<IcdCodeMatcher> codeMatcher_;
    std::unique_ptr<AppTransferHotkeyActions> transferActions_;
    std::unique_ptr<HttpClient> httpClient_;
    std::shared_ptr<SecureStore> secureStore_;
    std::unique_ptr<SupabaseClient> supabase_;
    QStringList stepsRun_;
    bool traceSteps_ = false;
    QElapsedTimer traceClock_;
    qint64 lastStepAt_ = 0;
    // Told once, after the root's first frame.
    std::optional<SettingsFileNotice> settingsNotice_;
    // Work of services started before the root, run once its first frame is out.
    std::vector<std::function<void()>> afterFirstFrame_;
    bool firstFrameOut_ = false;
    bool disposed_ = false;
    bool shuttingDown_ = false;
    // The end of the process came while the doctor was being asked: no further question.
    bool askingStopped_ = false;
    QPointer<QWidget> unsavedQuestion_;
};

// True when a text field of this application's active window had focus and pasted.
bool pasteIntoFocusedTextField();

}  // namespace nuvra
