#include "automation/automation_service.h"

#include "integration/patient_validator.h"
#include "platform/automation_log.h"
#include "platform/log.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

#include <set>

namespace nuvra {
namespace {

// Patient detection reads its recorded targets through this service.
const bool targetTextReaderInstalled = [] {
    PatientValidator::setTargetTextReader(&AutomationService::getTargetText);
    return true;
}();

bool& initialized()
{
    static bool value = false;
    return value;
}

bool& warmingInProgress()
{
    static bool value = false;
    return value;
}

std::optional<qint64>& lastWarmUp()
{
    static std::optional<qint64> value;
    return value;
}

QString nameKey(const QString& name)
{
    const QString text = name.trimmed();
    QString key;
    static const QRegularExpression withDate(QStringLiteral("^([^|,]+),\\s*([^|,]+?)\\s+(\\d{1,2}\\.\\d{1,2}\\.\\d{4})$"));
    if (text.contains(QLatin1Char('|')) && !text.contains(QStringLiteral(", "))) {
        key = text;
    } else if (const auto match = withDate.match(text); match.hasMatch()) {
        key = match.captured(1).trimmed() + QStringLiteral(" | ") + match.captured(2).trimmed() + QStringLiteral(" | ")
              + match.captured(3);
    } else {
        key = QString(text).replace(QStringLiteral(", "), QStringLiteral("|"));
    }
    return key.toLower().trimmed();
}

}  // namespace

QString statusMessageFor(int status, const SequenceAction& action)
{
    if (action.type == u"verifySimple" && status == AutomationStatus::targetNotFound)
        return QStringLiteral("Text verification failed for action: ") + action.type;
    QString text;
    switch (status) {
    case AutomationStatus::success: text = QStringLiteral("Success"); break;
    case AutomationStatus::targetNotFound: text = QStringLiteral("Target not found"); break;
    case AutomationStatus::invalidParameter: text = QStringLiteral("Invalid parameter"); break;
    case AutomationStatus::systemError: text = QStringLiteral("System error"); break;
    case AutomationStatus::cancelledByUser: text = QStringLiteral("Cancelled by user"); break;
    case AutomationStatus::clipboardHeld: text = QStringLiteral("Clipboard held by another program"); break;
    case AutomationStatus::clipboardEmpty: text = QStringLiteral("Clipboard empty after write"); break;
    case AutomationStatus::clipboardChanged: text = QStringLiteral("Clipboard content changed after write"); break;
    default: text = QStringLiteral("Unknown error (code: %1)").arg(status); break;
    }
    return text + QStringLiteral(" for action: ") + action.type;
}

EmrWindowSource::~EmrWindowSource() = default;

QCoro::Task<EmrWindowInfo> PatientValidatorWindowSource::extractEmrInfo(bool refresh)
{
    const EMRInfo info = co_await PatientValidator::extractEMRInfo(refresh);
    co_return EmrWindowInfo{info.isValid, info.windowHandle, info.patientName, info.errorMessage.value_or(QString())};
}

bool allNamesEquivalent(const QStringList& names)
{
    if (names.isEmpty()) return false;
    const QString first = nameKey(names.first());
    for (const QString& name : names)
        if (nameKey(name) != first) return false;
    return true;
}

QCoro::Task<bool> AutomationService::initialize()
{
    if (initialized()) co_return true;
    initialized() = co_await backend().initialize();
    co_return initialized();
}

std::optional<QString> AutomationService::lastError()
{
    return backend().lastError();
}

QCoro::Task<int> AutomationService::initializeAutomation()
{
    nuvra::log(QStringLiteral("AutomationService.initializeAutomation: Starting COM initialization"));
    // Awaited on its own line: the compiler leaks a frame awaited inside a condition.
    const bool ready = co_await initialize();
    if (ready) co_return AutomationStatus::success;
    nuvra::log(QStringLiteral("AutomationService.initializeAutomation: Failed - DLL not loaded"));
    nuvra::log(QStringLiteral("AutomationService.initializeAutomation: Error: ")
               + lastError().value_or(QStringLiteral("Failed to load DLL and function pointers.")));
    co_return AutomationStatus::systemError;
}

void AutomationService::log(const QString& line)
{
    backend().log(line);
}

QCoro::Task<std::optional<QString>> AutomationService::getTargetText(TargetInfo target, WindowHandle window)
{
    nuvra::log(QStringLiteral("[AUTOMATION_SERVICE] getTargetText called"));
    nuvra::log(QStringLiteral("[AUTOMATION_SERVICE] target: %1, window: %2").arg(target.automationIdText()).arg(window));
    const bool ready = co_await initialize();
    if (!ready) {
        nuvra::log(QStringLiteral("[AUTOMATION_SERVICE] ERROR: Not initialized and failed to initialize"));
        co_return std::nullopt;
    }
    co_return co_await backend().getTargetText(target, window);
}

void AutomationService::setBackend(std::shared_ptr<UiAutomation> backend)
{
    UiAutomation::setInstance(std::move(backend));
    initialized() = false;
}

TargetInfoCache& targetInfoCache()
{
    static TargetInfoCache cache;
    return cache;
}

void releaseTargetInfoCache()
{
    for (const auto& entry : targetInfoCache()) log(QStringLiteral("[CACHE] Freeing cached TargetInfo for ") + entry.first);
    targetInfoCache().clear();
}

QCoro::Task<void> clearAutomationElementCache()
{
    log(QStringLiteral("[CACHE_SERVICE] Clearing automation element cache"));
    cachedLogFilePath();
    co_await AutomationService::backend().clearElementCache();
    AutomationService::log(QStringLiteral("CACHE: Element cache cleared"));
    log(QStringLiteral("[CACHE_SERVICE] Cache cleared successfully"));
}

std::optional<qint64> lastWarmUpDurationMs()
{
    return lastWarmUp();
}

QCoro::Task<std::expected<AutomationTargets, QString>> loadValidWarmTargets(const WarmUpOptions& options)
{
    std::expected<AutomationTargets, QString> loaded;
    if (options.loadTargets) {
        loaded = co_await options.loadTargets();
    } else {
        loaded = co_await AutomationConfigLoader::instance().loadTargets();
    }
    if (!loaded) co_return loaded;
    static const std::set<QString> excluded = {QStringLiteral("patient_name"), QStringLiteral("insurance_type")};
    AutomationTargets valid;
    for (AutomationTargetData& target : *loaded)
        if (target.isValid() && !excluded.contains(target.id)) valid.push_back(std::move(target));
    log(QStringLiteral("AutomationConfigLoader: Found %1 valid targets (excluded %2 targets)").arg(valid.size()).arg(excluded.size()));
    co_return valid;
}

QCoro::Task<void> warmAutomationElementCache(WarmUpOptions options)
{
    cachedLogFilePath();
    AutomationService::log(QStringLiteral("CACHE: Warm-up requested"));
    AutomationService::log(QStringLiteral("CACHE: Log path resolved"));
    if (warmingInProgress()) {
        log(QStringLiteral("[CACHE_SERVICE] Cache warming already in progress, skipping"));
        AutomationService::log(QStringLiteral("CACHE: Warm-up skipped, another one is running"));
        co_return;
    }
    warmingInProgress() = true;
    struct ClearFlag {
        ~ClearFlag() { warmingInProgress() = false; }
    } clearFlag;
    QElapsedTimer timer;
    timer.start();
    log(QStringLiteral("[CACHE_SERVICE] Starting cache warming operation"));
    if (!options.windows) options.windows = std::make_shared<PatientValidatorWindowSource>();
    const auto loaded = co_await loadValidWarmTargets(options);
    if (!loaded) {
        log(QStringLiteral("[CACHE_SERVICE] Error during cache warming: ") + loaded.error());
        AutomationService::log(QStringLiteral("CACHE: Error during cache warming: ") + loaded.error());
        co_return;
    }
    const AutomationTargets& targets = *loaded;
    if (targets.empty()) {
        log(QStringLiteral("[CACHE_SERVICE] No valid targets found in configuration"));
        AutomationService::log(QStringLiteral("CACHE: No valid targets to warm"));
        co_return;
    }
    log(QStringLiteral("[CACHE_SERVICE] Found %1 valid targets to warm").arg(targets.size()));
    AutomationService::log(QStringLiteral("CACHE: Found %1 valid targets to warm").arg(targets.size()));

    log(QStringLiteral("[CACHE_SERVICE] Getting fresh EMR window handle via extractEMRInfo"));
    const EmrWindowInfo emr = co_await options.windows->extractEmrInfo(true);
    WindowHandle window = 0;
    if (emr.valid) {
        window = emr.windowHandle;
        const bool valid = co_await AutomationService::backend().isWindowValid(window);
        if (!valid) {
            log(QStringLiteral("[CACHE_SERVICE] Error: Window handle is invalid (window may be closed)"));
            AutomationService::log(QStringLiteral("CACHE: Window handle invalid, warm-up ended"));
            co_return;
        }
    } else {
        log(QStringLiteral("[CACHE_SERVICE] Warning: extractEMRInfo failed - ") + emr.errorMessage);
        log(QStringLiteral("[CACHE_SERVICE] Warming without window context - elements may take longer to cache"));
        AutomationService::log(QStringLiteral("CACHE: EMR window not available - %1 (warming without window context)")
                                   .arg(emr.errorMessage.isEmpty() ? QStringLiteral("unknown error") : emr.errorMessage));
    }
    int successes = 0;
    int errors = 0;
    for (const AutomationTargetData& target : targets) {
        log(QStringLiteral("[CACHE_SERVICE] Warming target: %1 (%2)").arg(target.id, target.friendlyName));
        const TargetInfo info = targetInfoFromTarget(target);
        const int status = co_await AutomationService::backend().warmTarget(info, window);
        if (status == AutomationStatus::success) {
            ++successes;
        } else {
            ++errors;
            log(QStringLiteral("[CACHE_SERVICE] Failed to warm target: %1 (error: %2)").arg(target.id).arg(status));
        }
    }
    lastWarmUp() = timer.elapsed();
    log(QStringLiteral("[CACHE_SERVICE] Cache warming completed: %1 successful, %2 errors, duration: %3ms")
            .arg(successes)
            .arg(errors)
            .arg(*lastWarmUp()));
    AutomationService::log(QStringLiteral("CACHE: Completed cache warming - success=%1, errors=%2, durationMs=%3")
                               .arg(successes)
                               .arg(errors)
                               .arg(*lastWarmUp()));
}

}  // namespace nuvra
