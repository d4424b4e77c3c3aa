#include "shell/startup.h"

#include "content/icd_code_matcher.h"
#include "export/export_pickup_notifier.h"
#include "platform/app_config.h"
#include "platform/channels/application_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/config_paths.h"
#include "platform/error_scrubber.h"
#include "platform/global_provider_container.h"
#include "platform/http_client.h"
#include "platform/limited_wait.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/startup_hooks.h"
#include "platform/supabase/supabase_client.h"
#include "settings/category_configuration_service.h"
#include "shell/app_temp_directory.h"
#include "shell/backend_host_monitor.h"
#include "pvs_api/duria_health_monitor.h"
#include "pvs_api/pvs_deep_link_processor.h"
#include "shell/diagnostic_breadcrumb_logger.h"
#include "shell/env_asset.h"
#include "shell/nuvra_app.h"
#include "shell/nuvra_deep_link_service.h"
#include "ui/language_setting.h"
#include "ui/toast.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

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

// The store of the configuration folder; when it cannot be opened the app still runs, with settings
// kept for this session only.
std::shared_ptr<Preferences> openPreferences()
{
    auto opened = FilePreferences::open(FilePreferences::defaultPath());
    if (opened) {
        Preferences::setInstance(*opened);
        return *opened;
    }
    log(QStringLiteral("Main: WARNING - preferences could not be opened, settings are kept for this session only: ")
        + opened.error().toString());
    auto fallback = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(fallback);
    return fallback;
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

QCoro::Task<void> Startup::runStartup()
{
    QPointer<Startup> self(this);
    // 1. The toolkit must exist before anything draws or listens.
    if (QApplication::instance() == nullptr) {
        throw StartupAborted("Startup aborted: no application object");
    }
    stepsRun_ << QStringLiteral("binding");
    co_await installDeepLinkIntake();
    stepsRun_ << QStringLiteral("deepLinks");
    co_await loadEnvironment();
    stepsRun_ << QStringLiteral("environment");
    co_await initializeHostedClient();
    if (!self) {
        co_return;
    }
    stepsRun_ << QStringLiteral("hostedClient");
    followCrashReportUser();
    stepsRun_ << QStringLiteral("crashReportUser");
    co_await preloadSettings();
    if (!self) {
        co_return;
    }
    stepsRun_ << QStringLiteral("preload");
    co_await resolveBackendHost();
    if (!self) {
        co_return;
    }
    stepsRun_ << QStringLiteral("backendHost");
    // Its first check runs on its own; the first frame does not wait for Duria.
    DuriaHealthMonitor::instance().start();
    stepsRun_ << QStringLiteral("duriaHealthMonitor");
    co_await initializeBreadcrumbLogger();
    if (!self) {
        co_return;
    }
    stepsRun_ << QStringLiteral("breadcrumbLogger");
    co_await prepareTempDirectory();
    stepsRun_ << QStringLiteral("tempDirectory");
    co_await showRoot();
    stepsRun_ << QStringLiteral("root");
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
    links.setProcessor([](const QString& link) { return processPvsDeepLink(link); });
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

QCoro::Task<void> Startup::initializeBreadcrumbLogger()
{
    DiagnosticBreadcrumbLogger& logger = DiagnosticBreadcrumbLogger::instance();
    co_await logger.init();
    logger.log(QStringLiteral("main"), QStringLiteral("startup"), QStringLiteral("Diagnostic breadcrumb logger initialized"));
}

QCoro::Task<void> Startup::preloadSettings()
{
    const auto failed = [](const QString& error) {
        log(QStringLiteral("Main: WARNING - Failed to preload settings: ") + error);
    };
    try {
        log(QStringLiteral("Main: Preloading all settings..."));
        ConfigPaths& paths = ConfigPaths::instance();
        co_await paths.ensureConfigPathsInitialized();
        if (co_await paths.migrateLegacyAutomationConfig()) {
            log(QStringLiteral("Main: Configuration migrated to AppData"));
        }
        if (!options_.preferences) {
            options_.preferences = openPreferences();
        }
        std::shared_ptr<Preferences> preferences = options_.preferences;
        for (const QString& key : kSyncKeys) {
            if (auto removed = preferences->remove(key); !removed) {
                throw std::runtime_error(removed.error().toString().toStdString());
            }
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
        const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(loads), options_.preloadLimit, failed);
        if (outcome.timedOut) {
            log(QStringLiteral("Main: WARNING - Settings preload timed out after %1 seconds")
                    .arg(QString::number(double(options_.preloadLimit.count()) / 1000.0)));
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
    const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(work), options_.hostResolutionLimit, skipped);
    if (outcome.timedOut) {
        skipped(QStringLiteral("no answer within %1 seconds")
                    .arg(QString::number(double(options_.hostResolutionLimit.count()) / 1000.0)));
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
    cleanUpOrphanedPatientLetters();
    co_return;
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
    if (context_.rootContainer != nullptr) {
        if (context_.rootContainer->layout() == nullptr) {
            auto* layout = new QVBoxLayout(context_.rootContainer);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        context_.rootContainer->layout()->addWidget(root_);
    }
    // Notices of services without a page of their own appear over the main window.
    ToastOverlay::install(root_->window());
    root_->show();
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

void Startup::disposeAppRoot()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    if (root_) {
        root_->disposeSessionEndWatcher();
    }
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
