#include "integration/config_backup_scheduler.h"

#include "integration/api_integration_configuration.h"
#include "integration/automation_config_loader.h"
#include "integration/cdp_automation_config.h"
#include "integration/config_backup_trigger.h"
#include "integration/config_privacy_sanitizer.h"
#include "integration/device_identity.h"
#include "integration/file_transfer_config_access.h"
#include "integration/native_automation_config.h"
#include "integration/supabase_config_store.h"
#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "platform/startup_hooks.h"
#include "platform/supabase/supabase_client.h"

#include <QPointer>
#include <QTimer>

namespace nuvra {

namespace {

std::unique_ptr<ConfigBackupScheduler>& schedulerSlot()
{
    static std::unique_ptr<ConfigBackupScheduler> slot;
    return slot;
}

// Saves trigger backups from the first page on; the scheduler goes with the root.
[[maybe_unused]] const bool registered = [] {
    StartupHooks::addRootShownHook(QStringLiteral("configBackupScheduler"),
                                   [](channels::BinaryMessenger*) { ConfigBackupScheduler::instance(); });
    StartupHooks::addRootDisposeHook(QStringLiteral("configBackupScheduler"),
                                     [] { ConfigBackupScheduler::setInstance(nullptr); });
    return true;
}();

QString localIso(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

json::Object exportDocument(const QDateTime& now, const char* section, json::Object body)
{
    json::Object document;
    document.append(QStringLiteral("version"), QStringLiteral("2.0"));
    document.append(QStringLiteral("lastModified"), localIso(now));
    document.append(QLatin1String(section), std::move(body));
    return document;
}

}  // namespace

QCoro::Task<std::optional<json::Object>> exportAutomationConfigDocument(QString configType,
                                                                        std::function<QDateTime()> now)
{
    if (!now)
        now = [] { return QDateTime::currentDateTime(); };
    if (configType == QLatin1String("native")) {
        std::optional<SetupData> data = co_await ConfigPaths::instance().loadSetupData();
        if (!data)
            co_return std::nullopt;
        if (Preferences::hasInstance())
            data->windowTitlePatternSet = AutomationConfigLoader::migrateWindowTitlePatternSet(Preferences::instance());
        co_return ConfigPrivacySanitizer::sanitizeNativeDocument(AutomationConfigDocument::toJson(*data, now()));
    }
    if (configType == QLatin1String("file_transfer")) {
        const FileTransferConfigAccess& access = FileTransferConfigAccess::installed();
        std::optional<json::Object> body;
        if (access.load)
            body = co_await access.load();
        if (!body)
            co_return std::nullopt;
        co_return exportDocument(now(), "fileTransferConfig", std::move(*body));
    }
    if (configType == QLatin1String("api_integration")) {
        const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
        if (!configuration)
            co_return std::nullopt;
        co_return exportDocument(now(), "apiIntegrationConfig", configuration->toJson());
    }
    if (configType == QLatin1String("cdp")) {
        if (!Preferences::hasInstance())
            co_return std::nullopt;
        const std::optional<CdpAutomationConfig> configuration =
            CdpAutomationConfig::fromPreferences(Preferences::instance());
        if (!configuration)
            co_return std::nullopt;
        co_return ConfigPrivacySanitizer::sanitizeCdpDocument(exportDocument(now(), "cdpConfig", configuration->toJson()));
    }
    co_return std::nullopt;
}

ConfigBackupScheduler::ConfigBackupScheduler(ConfigBackupOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
}

ConfigBackupScheduler::~ConfigBackupScheduler() = default;

ConfigBackupScheduler& ConfigBackupScheduler::instance()
{
    if (!schedulerSlot())
        setInstance(std::make_unique<ConfigBackupScheduler>());
    return *schedulerSlot();
}

void ConfigBackupScheduler::setInstance(std::unique_ptr<ConfigBackupScheduler> scheduler)
{
    schedulerSlot() = std::move(scheduler);
    if (schedulerSlot()) {
        setConfigBackupTrigger([](const QString& type) { ConfigBackupScheduler::instance().schedule(type); });
    } else {
        setConfigBackupTrigger(nullptr);
    }
}

bool ConfigBackupScheduler::hasInstance()
{
    return schedulerSlot() != nullptr;
}

SupabaseClient* ConfigBackupScheduler::client() const
{
    return options_.client ? options_.client : SupabaseClient::instance();
}

bool ConfigBackupScheduler::isPending(const QString& configType) const
{
    const auto found = timers_.find(configType);
    return found != timers_.end() && found->second->isActive();
}

void ConfigBackupScheduler::schedule(const QString& configType)
{
    QTimer*& timer = timers_[configType];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, configType] {
            [](QPointer<ConfigBackupScheduler> self, QString type) -> QCoro::Task<void> {
                if (self)
                    co_await self->runChained(type);
            }(QPointer<ConfigBackupScheduler>(this), configType);
        });
    }
    timer->start(options_.debounce);
}

QCoro::Task<void> ConfigBackupScheduler::runChained(QString configType)
{
    QPointer<ConfigBackupScheduler> self(this);
    const quint64 ticket = ++chains_[configType].issued;
    while (self && chains_[configType].finished + 1 < ticket) {
        const bool woke = co_await PendingWork::nextSignal(this, &ConfigBackupScheduler::runFinished);
        if (!woke)
            co_return;
    }
    if (!self)
        co_return;
    co_await runBackup(configType);
    if (!self)
        co_return;
    ++chains_[configType].finished;
    emit runFinished(configType);
}

QCoro::Task<void> ConfigBackupScheduler::runBackup(QString configType)
{
    QPointer<ConfigBackupScheduler> self(this);
    SupabaseClient* hosted = client();
    if (!hosted || !hosted->auth().currentUser())
        co_return;
    try {
        const std::optional<json::Object> document = co_await exportAutomationConfigDocument(configType, options_.now);
        if (!self)
            co_return;
        if (!document) {
            log(QStringLiteral("[AUTO_BACKUP] No local %1 config, skipping").arg(configType));
            co_return;
        }
        const QString hash = configFingerprint(*document);
        const QString deviceId = DeviceIdentity::instance().deviceId();
        const std::optional<QString> latest = co_await SupabaseConfigStore::latestHash(configType, deviceId, hosted);
        if (!self)
            co_return;
        if (latest == hash) {
            log(QStringLiteral("[AUTO_BACKUP] %1 unchanged (hash %2), skipping").arg(configType, hash));
            co_return;
        }
        const auto inserted = co_await SupabaseConfigStore::insertBackup(*document, configType, options_.now(), hosted);
        if (!self)
            co_return;
        if (!inserted) {
            log(QStringLiteral("[AUTO_BACKUP] Backup of %1 failed: %2").arg(configType, inserted.error()));
            co_return;
        }
        log(QStringLiteral("[AUTO_BACKUP] Backed up %1 config").arg(configType));
    } catch (const std::exception& error) {
        log(QStringLiteral("[AUTO_BACKUP] Backup of %1 failed: %2").arg(configType, QString::fromUtf8(error.what())));
    }
}

QCoro::Task<void> ConfigBackupScheduler::backupAllAtStartup()
{
    if (startupStarted_)
        co_return;
    startupStarted_ = true;
    SupabaseClient* hosted = client();
    if (!hosted || !hosted->auth().currentUser()) {
        log(QStringLiteral("[AUTO_BACKUP] Not authenticated, skipping startup backup"));
        co_return;
    }
    const bool waited = co_await PendingWork::sleep(this, options_.startupDelay);
    if (!waited)
        co_return;
    QPointer<ConfigBackupScheduler> self(this);
    for (const char* type : kConfigTypes) {
        if (!self)
            co_return;
        co_await runChained(QLatin1String(type));
    }
}

}  // namespace nuvra
