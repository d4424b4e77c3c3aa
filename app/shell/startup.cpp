#include "shell/startup.h"

#include "automation/automation_startup.h"
#include "content/icd_code_matcher.h"
#include "dictation/dictation_startup.h"
#include "export/documentation_export_service.h"
#include "export/export_pickup_notifier.h"
#include "export/file_transfer_configuration.h"
#include "integration/automation_config_loader.h"
#include "platform/app_config.h"
#include "platform/channels/application_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/config_paths.h"
#include "platform/error_scrubber.h"
#include "platform/global_hotkeys.h"
#include "platform/global_provider_container.h"
#include "platform/http_client.h"
#include "platform/limited_wait.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/startup_hooks.h"
#include "platform/stale_temporaries.h"
#include "platform/supabase/supabase_client.h"
#include "platform/pending_work.h"
#include "settings/category_configuration_service.h"
#include "settings/update_service.h"
#include "platform/app_temp_directory.h"
#include "shell/app_transfer_hotkey_actions.h"
#include "shell/backend_host_monitor.h"
#include "pvs_api/duria_health_monitor.h"
#include "pvs_api/pvs_deep_link_processor.h"
#include "shell/diagnostic_breadcrumb_logger.h"
#include "shell/env_asset.h"
#include "shell/nuvra_app.h"
#include "shell/nuvra_deep_link_service.h"
#include "ui/app_translator.h"
#include "ui/language_setting.h"
#include "ui/question_dialog.h"
#include "ui/toast.h"
#include "patients/patient_cache.h"
#include "patients/patient_import_service.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>

namespace nuvra {
namespace {

const QStringList kSyncKeys = {QStringLiteral("pending_config_sync"), QStringLiteral("local_action_count"),
                               QStringLiteral("supabase_action_count")};

// Optional keys of the environment asset that name the backend hosts of this build.
void applyBackendEndpoints()
{
    BackendEndpoints endpoints = AppConfig::endpoints();
    const auto apply = [](const char* key, QUrl& target) {
        if (const auto value = EnvAsset::value(QLatin1String(key))) {
            const QUrl url(*value);
            if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))) {
                target = url;
            } else {
                log(QStringLiteral("Main: WARNING - ignoring invalid ") + QLatin1String(key));
            }
        }
    };
    apply("BACKEND_PRODUCTION_URL", endpoints.production);
    apply("BACKEND_LEGACY_URL", endpoints.legacy);
    apply("BACKEND_STAGING_URL", endpoints.staging);
    apply("BACKEND_DEV_URL", endpoints.dev);
    apply("BACKEND_LOCAL_URL", endpoints.local);
    AppConfig::setEndpoints(endpoints);
}

// Long enough to read a path; the card also has its close button.
constexpr std::chrono::milliseconds kSettingsNoticeDuration{20000};
// After this, work that waits for the first frame runs without it.
constexpr std::chrono::milliseconds kFirstFrameFallback{2000};

// The store of the configuration folder; when it cannot be opened the app still runs, with settings
// kept for this session only. Either way the user learns of it.
std::shared_ptr<Preferences> openPreferences(std::optional<Startup::SettingsFileNotice>& notice)
{
    const QString path = FilePreferences::defaultPath();
    auto opened = FilePreferences::open(path);
    if (opened) {
        Preferences::setInstance(*opened);
        if (const auto aside = (*opened)->movedAsideTo()) {
            notice = Startup::SettingsFileNotice{Startup::SettingsFileNotice::Kind::reset, *aside};
        }
        return *opened;
    }
    log(QStringLiteral("Main: WARNING - preferences could not be opened, settings are kept for this session only: ")
        + opened.error().toString());
    notice = Startup::SettingsFileNotice{Startup::SettingsFileNotice::Kind::notSaved, path};
    auto fallback = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(fallback);
    return fallback;
}

// A save killed midway leaves "<file>.XXXXXX" beside the files we keep in the configuration folder.
// Only this process writes there (one instance per profile), so nothing younger needs sparing.
void removeStaleConfigTemporaries(ConfigPaths& paths)
{
    static const QRegularExpression ours(QStringLiteral(
        R"(^(preferences\.json|automation_config\.json|icd_register_vocabulary_.+\.json)\.[A-Za-z0-9]{6}$)"));
    QStringList folders{QFileInfo(FilePreferences::defaultPath()).absolutePath()};
    try {
        folders << paths.configDirectory();
    } catch (const ConfigPathError&) {
        // Without HOME there is no such folder; the preload says so itself.
    }
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        removeStaleTemporaries(StaleTemporaries{folder, ours, std::chrono::seconds(0)}, QStringLiteral("Main: "));
    }
}

void showSettingsFileNotice(QWidget* root, const Startup::SettingsFileNotice& notice)
{
    const AppTranslator translator = AppTranslator::of(root);
    Toast toast;
    toast.kind = ToastKind::warning;
    toast.duration = kSettingsNoticeDuration;
    if (notice.kind == Startup::SettingsFileNotice::Kind::reset) {
        toast.title = translator.translate("settings.fileReset.title");
        toast.description = translator.translateWith("settings.fileReset.message", {{u"path", notice.path}});
    } else {
        toast.title = translator.translate("settings.fileNotSaved.title");
        toast.description = translator.translateWith("settings.fileNotSaved.message", {{u"path", notice.path}});
    }
    showToast(root, toast);
}

// A deep link's patient opens through the import service that start-up creates on the root navigator.
QCoro::Task<PatientImportResult> importDeepLinkPatient(QString line)
{
    PatientImportService* service = PatientImportService::instance();
    if (service == nullptr)
        co_return PatientImportResult::failed(QStringLiteral("patient import not ready"));
    co_return co_await service->importPatient(line);
}

}  // namespace

Startup::Startup(AppHostContext context, StartupOptions options, QObject* parent)
    : QObject(parent), context_(std::move(context)), options_(std::move(options))
{
}

Startup::~Startup()
{
    disposeAppRoot();
}

void Startup::stepDone(const QString& step)
{
    stepsRun_ << step;
    if (!traceSteps_) {
        return;
    }
    const qint64 now = traceClock_.nsecsElapsed();
    const QString line = QStringLiteral("[STARTUP] %1 done at %2 ms (%3 ms)")
                             .arg(step)
                             .arg(double(now) / 1e6, 0, 'f', 2)
                             .arg(double(now - lastStepAt_) / 1e6, 0, 'f', 2);
    lastStepAt_ = now;
    log(line);
#ifndef NUVRA_DEV_LOG
    // A release build has no dev log; the trace is asked for explicitly, so it still shows.
    std::fprintf(stderr, "%s\n", qPrintable(line));
#endif
}

QCoro::Task<void> Startup::runStartup()
{
    QPointer<Startup> self(this);
    traceSteps_ = qEnvironmentVariableIntValue("NUVRA_STARTUP_TRACE") == 1;
    traceClock_.start();
    lastStepAt_ = 0;
    // 1. The toolkit must exist before anything draws or listens.
    if (QApplication::instance() == nullptr) {
        throw StartupAborted("Startup aborted: no application object");
    }
    stepDone(QStringLiteral("binding"));
    co_await installDeepLinkIntake();
    stepDone(QStringLiteral("deepLinks"));
    co_await loadEnvironment();
    stepDone(QStringLiteral("environment"));
    co_await initializeHostedClient();
    if (!self || disposed_) {
        co_return;  // closed while starting: nothing more is built
    }
    stepDone(QStringLiteral("hostedClient"));
    followCrashReportUser();
    stepDone(QStringLiteral("crashReportUser"));
    co_await preloadSettings();
    if (!self || disposed_) {
        co_return;
    }
    stepDone(QStringLiteral("preload"));
    co_await resolveBackendHost();
    if (!self || disposed_) {
        co_return;
    }
    stepDone(QStringLiteral("backendHost"));
    // Its first check runs on its own; the first frame does not wait for Duria.
    DuriaHealthMonitor::instance().start();
    stepDone(QStringLiteral("duriaHealthMonitor"));
    co_await initializeBreadcrumbLogger();
    if (!self || disposed_) {
        co_return;
    }
    stepDone(QStringLiteral("breadcrumbLogger"));
    startTransferHotkey();
    stepDone(QStringLiteral("hotkeyService"));
    startDictation();
    stepDone(QStringLiteral("speechToCursor"));
    // Where the hotkey service starts; it also starts the automation backend.
    co_await startAutomationBackend(options_.commandLine.value_or(QCoreApplication::arguments()));
    if (!self || disposed_) {
        co_return;
    }
    co_await prepareTempDirectory();
    if (!self || disposed_) {
        co_return;
    }
    stepDone(QStringLiteral("tempDirectory"));
    co_await showRoot();
    stepDone(QStringLiteral("root"));
}

QCoro::Task<void> Startup::installDeepLinkIntake()
{
    NuvraDeepLinkService& links = NuvraDeepLinkService::instance();
    // Services that talk to the host (the recorder, the window) reach the channels through it.
    channels::setApplicationMessenger(context_.messenger);
    if (context_.messenger != nullptr) {
        deepLinkChannel_ =
            std::make_unique<channels::MethodChannel>(context_.messenger, QStringLiteral("nuvra/deep_link"));
        deepLinkChannel_->setMethodCallHandler(
            [](const channels::MethodCall& call, channels::MethodResultSink result) {
                if (call.method == QLatin1String("onDeepLink") && call.arguments.isString()) {
                    NuvraDeepLinkService::instance().enqueueLink(call.arguments.toString());
                }
                result.success(channels::EncodableValue());
            });
    }
    // Duria and T2med links open their patient once the list is shown.
    links.setProcessor([](const QString& link) {
        PvsDeepLinkOptions options;
        options.importPatient = importDeepLinkPatient;
        return processPvsDeepLink(link, std::move(options));
    });
    for (const QString& argument : context_.launchArguments) {
        links.enqueueLink(argument);
    }
    co_return;
}

QCoro::Task<void> Startup::loadEnvironment()
{
    auto loaded = EnvAsset::load(options_.envAssetPath);
    if (!loaded) {
        throw StartupAborted(("Startup aborted: bundled .env asset could not be read (" + loaded.error()
                              + "). The installation is likely broken or quarantined - reinstalling the app is "
                                "the fix.")
                                 .toStdString());
    }
    EnvAsset::setLoaded(std::move(*loaded));
    for (const char* key : {"SUPABASE_URL", "SUPABASE_ANON_KEY"}) {
        if (!EnvAsset::value(QLatin1String(key))) {
            throw StartupAborted(std::string("Startup aborted: bundled .env is missing ") + key
                                 + " - broken or tampered installation.");
        }
    }
    applyBackendEndpoints();
    co_return;
}

QCoro::Task<void> Startup::initializeHostedClient()
{
    if (HttpClient::instance() == nullptr) {
        httpClient_ = std::make_unique<HttpClient>();
        HttpClient::setInstance(httpClient_.get());
    }
    if (SupabaseClient::instance() != nullptr) {
        // A client set up before start-up (a test's) is used as it is.
        co_return;
    }
    secureStore_ = options_.secureStore ? options_.secureStore : std::make_shared<KeychainSecureStore>();
    SecureStore::setInstance(secureStore_);
    SupabaseOptions hosted = options_.supabaseOptions.value_or(SupabaseOptions{});
    hosted.url = QUrl(EnvAsset::value(QStringLiteral("SUPABASE_URL")).value_or(QString()));
    hosted.anonKey = EnvAsset::value(QStringLiteral("SUPABASE_ANON_KEY")).value_or(QString());
    supabase_ = std::make_unique<SupabaseClient>(*HttpClient::instance(), *secureStore_, std::move(hosted));
    SupabaseClient::setInstance(supabase_.get());
    AuthSessionSource::setInstance(
        std::shared_ptr<AuthSessionSource>(&supabase_->auth(), [](AuthSessionSource*) {}));
    co_await supabase_->auth().initialize();
}

void Startup::followCrashReportUser()
{
    SupabaseClient* hosted = SupabaseClient::instance();
    const auto user = hosted->auth().currentUser();
    setCrashReportUserId(user ? std::optional(user->id) : std::nullopt);
    connect(&hosted->auth(), &SupabaseAuth::authStateChanged, this, [](const AuthStateEvent& event) {
        setCrashReportUserId(event.session ? std::optional(event.session->user.id) : std::nullopt);
    });
}

void Startup::startTransferHotkey()
{
    AppTransferHotkeyActionsOptions actions;
    actions.preferences = options_.preferences.get();
    transferActions_ = std::make_unique<AppTransferHotkeyActions>(std::move(actions));
    HotkeyStartupOptions hotkey;
    hotkey.actions = transferActions_.get();
    hotkey.preferences = options_.preferences.get();
    if (options_.globalHotkeys)
        hotkey.hotkeys = options_.globalHotkeys();
    hotkey.afterFirstFrame = [this](std::function<void()> work) { runAfterFirstFrame(std::move(work)); };
    startHotkeyService(std::move(hotkey));
}

void Startup::startDictation()
{
    DictationStartupOptions dictation;
    dictation.messenger = context_.messenger;
    dictation.inAppPaste = [] { return pasteIntoFocusedTextField(); };
    dictation.breadcrumb = [](const QString& area, const QString& event, std::optional<int> session,
                              const QString& message) {
        BreadcrumbLogger::instance().log(
            area, event, message.isEmpty() ? std::nullopt : std::optional<QString>(message),
            session ? std::optional<QString>(QString::number(*session)) : std::nullopt);
    };
    dictation.afterFirstFrame = [this](std::function<void()> work) { runAfterFirstFrame(std::move(work)); };
    startDictationServices(std::move(dictation));
}

void Startup::runAfterFirstFrame(std::function<void()> work)
{
    if (!firstFrameOut_) {
        afterFirstFrame_.push_back(std::move(work));
        return;
    }
    QTimer::singleShot(0, this, std::move(work));
}

void Startup::firstFrameOut()
{
    if (firstFrameOut_ || disposed_)
        return;
    firstFrameOut_ = true;
    std::vector<std::function<void()>> waiting = std::move(afterFirstFrame_);
    afterFirstFrame_.clear();
    for (auto& work : waiting)
        work();
}

QCoro::Task<void> Startup::initializeBreadcrumbLogger()
{
    DiagnosticBreadcrumbLogger& logger = DiagnosticBreadcrumbLogger::instance();
    co_await logger.init();
    logger.log(QStringLiteral("main"), QStringLiteral("startup"), QStringLiteral("Diagnostic breadcrumb logger initialized"));
}

QCoro::Task<void> Startup::preloadSettings()
{
    QPointer<Startup> self(this);
    const auto failed = [](const QString& error) {
        log(QStringLiteral("Main: WARNING - Failed to preload settings: ") + error);
    };
    try {
        log(QStringLiteral("Main: Preloading all settings..."));
        ConfigPaths& paths = ConfigPaths::instance();
        co_await paths.ensureConfigPathsInitialized();
        removeStaleConfigTemporaries(paths);
        if (co_await paths.migrateLegacyAutomationConfig()) {
            log(QStringLiteral("Main: Configuration migrated to AppData"));
        }
        if (!self) {
            co_return;
        }
        if (!options_.preferences) {
            options_.preferences = openPreferences(settingsNotice_);
        }
        std::shared_ptr<Preferences> preferences = options_.preferences;
        for (const QString& key : kSyncKeys) {
            if (auto removed = preferences->remove(key); !removed) {
                throw std::runtime_error(removed.error().toString().toStdString());
            }
        }
        // Creating the loader migrates the legacy file; its first read is a local file, read here
        // before the limited loads so that it never outlives them.
        co_await AutomationConfigLoader::instance().loadConfig();
        if (!self) {
            co_return;
        }
        std::vector<Work> loads;
        loads.push_back([preferences]() -> QCoro::Task<void> { co_await AppConfig::loadServerMode(*preferences); });
        loads.push_back([]() -> QCoro::Task<void> { co_await ConfigPaths::instance().loadSetupData(); });
        loads.push_back([]() -> QCoro::Task<void> {
            co_await CategoryConfigurationService::instance().loadCategories(true);
        });
        for (const auto& extra : options_.extraPreloads) {
            loads.push_back(extra);
        }
        const std::chrono::milliseconds limit = options_.preloadLimit;
        const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(loads), limit, failed);
        if (outcome.timedOut) {
            log(QStringLiteral("Main: WARNING - Settings preload timed out after %1 seconds")
                    .arg(QString::number(double(limit.count()) / 1000.0)));
        }
        log(QStringLiteral("Main: All settings preloaded successfully"));
        const auto categories = CategoryConfigurationService::instance().cachedCategories();
        log(QStringLiteral("Main: Categories loaded: %1").arg(categories ? categories->size() : 0));
        if (outcome.error) {
            failed(*outcome.error);
        }
    } catch (const std::exception& error) {
        failed(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> Startup::resolveBackendHost()
{
    Work resolve = options_.resolveBackendHost ? options_.resolveBackendHost
                                               : Work([] { return BackendHostMonitor::resolve(); });
    const auto skipped = [](const QString& error) {
        log(QStringLiteral("Main: WARNING - backend host resolution skipped: ") + error);
    };
    std::vector<Work> work;
    work.push_back(std::move(resolve));
    const std::chrono::milliseconds limit = options_.hostResolutionLimit;
    const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(work), limit, skipped);
    if (outcome.timedOut) {
        skipped(QStringLiteral("no answer within %1 seconds").arg(QString::number(double(limit.count()) / 1000.0)));
    } else if (outcome.error) {
        skipped(*outcome.error);
    }
}

QCoro::Task<void> Startup::prepareTempDirectory()
{
    auto folder = appTempDirectory();
    if (!folder) {
        throw std::runtime_error(folder.error().toStdString());
    }
    setProcessTempDirectory(*folder);
    UpdateService::setStagingRoot(*folder);
    cleanUpOrphanedPatientLetters();
    if (options_.preferences) {
        if (const auto exchange = co_await FileTransferConfiguration::load(*options_.preferences)) {
            DocumentationExportService::removeStaleTemporaries(*exchange);
        }
    }
}

namespace {

// The development flag "--open-route NAME": the route opens over the patient list once the
// sign-in has led there.
class OpenRouteOnce final : public QObject, public NavigatorObserver {
public:
    OpenRouteOnce(Navigator* navigator, QString route)
        : QObject(navigator), navigator_(navigator), guard_(navigator), route_(std::move(route))
    {
        navigator_->addObserver(this);
    }
    ~OpenRouteOnce() override
    {
        // Deleted with the navigator's children, after its own part has gone: nothing to leave then.
        if (auto* navigator = qobject_cast<Navigator*>(static_cast<QObject*>(guard_.data())))
            navigator->removeObserver(this);
    }
    void didPush(const RouteInfo& route, const std::optional<RouteInfo>&) override { arrived(route); }
    void didReplace(const RouteInfo& route, const RouteInfo&) override { arrived(route); }
    void didRemove(const RouteInfo&, const std::optional<RouteInfo>&) override {}
    void didPop(const RouteInfo&, const std::optional<RouteInfo>&) override {}

private:
    void arrived(const RouteInfo& route)
    {
        if (done_ || route.name != routes::kHome)
            return;
        done_ = true;
        QTimer::singleShot(0, this, [this] {
            if (navigator_ && navigator_->hasRoute(route_))
                navigator_->pushNamed(route_);
        });
    }

    QPointer<Navigator> navigator_;
    QPointer<QObject> guard_;
    QString route_;
    bool done_ = false;
};

}  // namespace

std::optional<QString> openRouteArgument(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--open-route") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(QLatin1String("--open-route=")))
            return arguments[i].mid(13);
    }
    return std::nullopt;
}

void openRouteAfterHome(Navigator& navigator, const QString& route)
{
    new OpenRouteOnce(&navigator, route);
}

QCoro::Task<void> Startup::showRoot()
{
    auto container = std::make_unique<GlobalProviderContainer>();
    std::shared_ptr<Preferences> languageStore = options_.preferences;
    container->registerFactory(QString::fromLatin1(LanguageSetting::kContainerKey),
                               [languageStore](GlobalProviderContainer&) -> std::unique_ptr<QObject> {
                                   LanguageSetting::Options languageOptions;
                                   languageOptions.preferences = languageStore;
                                   auto holder = std::make_unique<LanguageSetting>(std::move(languageOptions));
                                   holder->loadLanguagePreference();
                                   return holder;
                               });
    // The language and the toolkit's translations are in place before the first page is built.
    LanguageSetting::of(*container);
    // Created now so that its restore settles the watches an earlier run left behind.
    ExportPickupNotifier::registerIn(*container, languageStore);
    ExportPickupNotifier::of(*container);
    setGlobalProviderContainer(std::move(container));
    createCodeMatcher();
    root_ = new NuvraApp(context_.rootContainer);
    connect(root_, &NuvraApp::firstFramePainted, this, &Startup::firstFrameOut);
    // A window that is never drawn (started minimised, no display) starts that work all the same.
    QTimer::singleShot(kFirstFrameFallback, this, &Startup::firstFrameOut);
    if (context_.rootContainer != nullptr) {
        if (context_.rootContainer->layout() == nullptr) {
            auto* layout = new QVBoxLayout(context_.rootContainer);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        context_.rootContainer->layout()->addWidget(root_);
    }
    if (const std::optional<QString> route = openRouteArgument(options_.commandLine.value_or(QCoreApplication::arguments())))
        openRouteAfterHome(root_->navigator(), *route);
    // Notices of services without a page of their own appear over the main window.
    ToastOverlay::install(root_->window());
    root_->show();
    if (settingsNotice_) {
        QTimer::singleShot(0, root_.data(), [root = root_.data(), notice = *settingsNotice_] {
            showSettingsFileNotice(root, notice);
        });
    }
    StartupHooks::setCommandLine(options_.commandLine.value_or(QCoreApplication::arguments()));
    for (const auto& [name, hook] : StartupHooks::rootShownHooks()) {
        try {
            hook(context_.messenger);
        } catch (const std::exception& error) {
            log(QStringLiteral("Main: start of ") + name + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
        }
    }
    emit rootShown();
    co_return;
}

// The ICD register of the signed-in user, over the process-wide hosted client (whenever it is
// set), cached beside automation_config.json; it follows sign-ins and sign-outs itself.
void Startup::createCodeMatcher()
{
    QString folder;
    try {
        folder = ConfigPaths::instance().configDirectory();
    } catch (const ConfigPathError& error) {
        log(QStringLiteral("Main: WARNING - no configuration folder, the ICD register is kept in memory only: ")
            + QString::fromUtf8(error.what()));
    }
    codeMatcher_ = std::make_unique<IcdCodeMatcher>(QPointer<SupabaseClient>(), folder);
    IcdCodeMatcher::setInstance(codeMatcher_.get());
}

namespace {

// The patients whose documentation is still not written, as the doctor knows them.
QString unsavedPatientNames(const QStringList& ids, const AppTranslator& tr)
{
    QStringList names;
    for (const QString& id : ids) {
        const std::optional<QString> name = PatientCache::instance().nameOf(id);
        names << (name ? *name : tr.translateWith("shutdown.unnamedPatient", {{"id", id}}));
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

QCoro::Task<void> Startup::shutdown(ShutdownCause cause)
{
    QPointer<Startup> self(this);
    if (disposed_) {
        co_return;
    }
    if (shuttingDown_) {
        if (cause == ShutdownCause::processEnd) {
            askingStopped_ = true;
            if (auto* question = qobject_cast<QDialog*>(unsavedQuestion_.data())) {
                question->accept();
            }
        }
        co_await PendingWork::nextSignal(this, &Startup::disposed);
        co_return;
    }
    shuttingDown_ = true;
    const std::chrono::milliseconds limit = options_.shutdownSaveLimit;
    for (;;) {
        std::vector<Work> finishing;
        for (const auto& [name, hook] : StartupHooks::rootShutdownHooks()) {
            if (hook.finish) {
                finishing.push_back([finish = hook.finish, limit] { return finish(limit); });
            }
        }
        const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(finishing), limit, [](const QString& error) {
            log(QStringLiteral("Main: shutdown: a late save failed: ") + error);
        });
        if (!self || disposed_) {
            co_return;
        }
        if (outcome.error) {
            log(QStringLiteral("Main: shutdown: a save failed: ") + *outcome.error);
        }
        QStringList patients;
        for (const auto& [name, hook] : StartupHooks::rootShutdownHooks()) {
            if (hook.unsavedPatients) {
                patients += hook.unsavedPatients();
            }
        }
        if (patients.isEmpty() || cause != ShutdownCause::windowClosed || askingStopped_ || !root_) {
            break;
        }
        const AppTranslator tr = AppTranslator::of(root_);
        const QString objectName = QStringLiteral("unsavedAtClose");
        QCoro::Task<bool> asked = askQuestion(
            root_, objectName, tr.translate("logout.unsavedTitle"),
            tr.translateWith("shutdown.unsavedMessage", {{"patients", unsavedPatientNames(patients, tr)}}),
            tr.translate("shutdown.waitLonger"), tr.translate("shutdown.closeWithoutSaving"), true);
        unsavedQuestion_ = root_->window()->findChild<QDialog*>(objectName);
        const bool giveUp = co_await std::move(asked);
        if (!self || disposed_) {
            co_return;
        }
        if (giveUp || askingStopped_) {
            break;
        }
        log(QStringLiteral("Main: shutdown: waiting longer for the unsaved documentation"));
    }
    // Counts only: the unsaved texts are patient data. The hooks try until their limit, so whatever
    // is left has had all of it.
    for (const auto& [name, hook] : StartupHooks::rootShutdownHooks()) {
        const int unsaved = hook.unsaved ? hook.unsaved() : 0;
        if (unsaved > 0) {
            log(QStringLiteral("Main: shutdown: %1 not saved within %2 ms: %3").arg(name).arg(limit.count()).arg(unsaved));
        }
    }
    disposeAppRoot();
}

void Startup::disposeAppRoot()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (root_) {
        root_->disposeSessionEndWatcher();
    }
    disposeHotkeyService();
    if (transferActions_)
        transferActions_->dispose();
    disposeDictationServices();
    for (const auto& [name, hook] : StartupHooks::rootDisposeHooks()) {
        try {
            hook();
        } catch (const std::exception& error) {
            log(QStringLiteral("Main: dispose of ") + name + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
        }
    }
    if (auto container = takeGlobalProviderContainer()) {
        container->dispose();
    }
    if (deepLinkChannel_) {
        deepLinkChannel_->setMethodCallHandler({});
    }
    delete root_.data();
    if (supabase_ && SupabaseClient::instance() == supabase_.get()) {
        AuthSessionSource::setInstance(nullptr);
        SupabaseClient::setInstance(nullptr);
    }
    if (httpClient_ && HttpClient::instance() == httpClient_.get()) {
        HttpClient::setInstance(nullptr);
    }
    if (IcdCodeMatcher::instance() == codeMatcher_.get()) {
        IcdCodeMatcher::setInstance(nullptr);
    }
    codeMatcher_.reset();
    transferActions_.reset();
    // What is still waiting for an answer only reads or may be sent again: it ends now, cancelled,
    // instead of staying suspended past the end of the process.
    PendingWork::cancelAll();
    emit disposed();
}

bool pasteIntoFocusedTextField()
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || QApplication::activeWindow() == nullptr || focus->window() != QApplication::activeWindow()) {
        return false;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focus); line != nullptr && !line->isReadOnly()) {
        line->paste();
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(focus); text != nullptr && !text->isReadOnly()) {
        text->paste();
        return true;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus); plain != nullptr && !plain->isReadOnly()) {
        plain->paste();
        return true;
    }
    return false;
}

}  // namespace nuvra
