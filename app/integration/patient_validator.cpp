/*
 * Finds the configured window and reads a patient's name and insurance type for it. extractEMRInfo
 * leads the way: findTargetWindow supplies the window, then the installed browser reader, the
 * configured targets and the window title are tried in that order until one gives a name that is
 * not blank. The search criterion and the last window handle live in one process-wide cache shared
 * by these calls. After the configuration changes, reloadPatientValidatorWindowCache must run, or
 * searches go on with the old criterion. The two readers are installed from outside, and without
 * them their sources yield nothing.
 */
#include "integration/patient_validator.h"

#include "integration/automation_config_loader.h"
#include "platform/log.h"

#include <QStringList>

#include <exception>

namespace nuvra {

namespace {

// The handle was found with whatever criterion held at the time. loadWindowSearchCriteria replaces
// only the criterion, so a change of window needs clearWindowCache as well, which empties both.
struct WindowCache {
    std::optional<QString> searchCriteria;
    std::optional<qint64> handle;
};

WindowCache& windowCache()
{
    static WindowCache cache;
    return cache;
}

// Lists the keys without their values, so the log shows the shape of the configuration and not its
// content: two keys give [a, b], an empty object gives [].
QString keysOf(const json::Object& object)
{
    QStringList keys;
    for (const auto& field : object.fields())
        keys << field.first;
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// Returns the patientNameConfig section, or none if the configuration, or a usable section in it,
// is missing. The targets are looked at too, mostly to log what a set-up problem would need.
QCoro::Task<std::optional<json::Object>> PatientValidator::loadPatientNameConfig()
{
    std::optional<json::Object> config = co_await AutomationConfigLoader::instance().loadConfig();
    if (!config) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No automation config found"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Config keys: ") + keysOf(*config));
    // Missing or null targets are accepted here, but any other value that is not a map ends the
    // load, even when patientNameConfig itself is fine.
    if (const json::Value* targets = config->find(QStringLiteral("targets")); targets && !targets->isNull()) {
        const json::Object* map = json::asObject(*targets);
        if (!map) {
            log(QStringLiteral("[PATIENT_VALIDATOR] Error loading patient name config: \"targets\" is not a map"));
            co_return std::nullopt;
        }
        log(QStringLiteral("[PATIENT_VALIDATOR] Available targets: ") + keysOf(*map));
        if (map->contains(QStringLiteral("patient_name")))
            log(QStringLiteral("[PATIENT_VALIDATOR] patient_name target exists in targets section"));
    }
    const json::Value* section = config->find(QStringLiteral("patientNameConfig"));
    // A section of another type is treated like a missing one, so callers have a single case to
    // handle.
    const json::Object* object = section ? json::asObject(*section) : nullptr;
    if (!object) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No patientNameConfig section in automation_config.json"));
        log(QStringLiteral(
            R"([PATIENT_VALIDATOR] Expected format: {"patientNameConfig":{"targetIds":["patient_name"],"concatenationString":" "}})"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Found patientNameConfig: ")
        + QString::fromUtf8(json::write(*object).value_or(QByteArray())));
    // The pointer leads into config, which dies with this coroutine, so the section is returned as
    // a copy.
    co_return *object;
}

// Keeps the configured order and skips entries that are not texts: ["a", 5, "b"] gives a and b. A
// missing section or a targetIds that is no array gives an empty list, not an error.
QCoro::Task<QStringList> PatientValidator::loadPatientNameTargetIds()
{
    const std::optional<json::Object> config = co_await loadPatientNameConfig();
    QStringList ids;
    if (!config)
        co_return ids;
    const json::Value* value = config->find(QStringLiteral("targetIds"));
    const json::Array* list = value ? json::asArray(*value) : nullptr;
    if (!list)
        co_return ids;
    for (const json::Value& item : *list) {
        if (const QString* id = json::asString(item))
            ids << *id;
    }
    co_return ids;
}

// Tells only that at least one id is configured; whether a target with that id exists shows up
// later, in extractViaAutomationTargets.
QCoro::Task<bool> PatientValidator::hasPatientNameTargets()
{
    const QStringList ids = co_await loadPatientNameTargetIds();
    co_return !ids.isEmpty();
}

// Sets the criterion from the recorded window and clears it in both other cases, a failed load and
// no valid window, so an outdated criterion never survives a call.
QCoro::Task<void> PatientValidator::loadWindowSearchCriteria()
{
    auto window = co_await AutomationConfigLoader::instance().loadEmrWindow();
    if (!window) {
        windowCache().searchCriteria.reset();
        log(QStringLiteral("[PATIENT_VALIDATOR] Error loading window search criteria from automation_config.json: ")
            + window.error());
        co_return;
    }
    // Two layers are checked: the load succeeded above, but it may still hold no window, or one
    // that is not valid.
    if (*window && (*window)->isValid()) {
        windowCache().searchCriteria = (*window)->searchCriteria;
        log(QStringLiteral("[PATIENT_VALIDATOR] Window search criteria loaded from automation_config.json: ")
            + (*window)->searchCriteria);
        co_return;
    }
    windowCache().searchCriteria.reset();
    log(QStringLiteral("[PATIENT_VALIDATOR] No valid EMR window configuration found in automation_config.json. "
                       "Window configuration must be set through Setup screen."));
}

// Emptying the handle along with the criterion makes the next findTargetWindow load the
// configuration and search afresh.
void PatientValidator::clearWindowCache()
{
    windowCache() = WindowCache{};
    log(QStringLiteral("[PATIENT_VALIDATOR] Window cache cleared"));
}

std::optional<QString> PatientValidator::windowSearchCriteria()
{
    return windowCache().searchCriteria;
}

std::optional<qint64> PatientValidator::lastWindowHandle()
{
    return windowCache().handle;
}

// The handle is stored unchecked; findTargetWindow asks the backend whether it is still valid
// before using it. Passing none forces a new search.
void PatientValidator::setLastWindowHandle(std::optional<qint64> handle)
{
    windowCache().handle = handle;
}

// Clearing comes first because loading leaves the handle alone, and a handle found with the old
// criterion would otherwise be used again as long as its window stays open.
QCoro::Task<void> reloadPatientValidatorWindowCache()
{
    PatientValidator::clearWindowCache();
    co_await PatientValidator::loadWindowSearchCriteria();
}

}  // namespace nuvra

// Detection ------------------------------------------------------------------------------------------

#include "integration/window_title_patterns.h"
#include "platform/preferences.h"
#include "record/patient_import_result.h"

#include <QElapsedTimer>

namespace nuvra {

namespace {

// Empty until setBrowserPatientNameReader is called; extractEMRInfo then skips this source and
// goes on to the targets.
PatientValidator::BrowserPatientNameReader& browserReaderSlot()
{
    static PatientValidator::BrowserPatientNameReader reader;
    return reader;
}

PatientValidator::TargetTextReader& targetTextReaderSlot()
{
    static PatientValidator::TargetTextReader reader;
    return reader;
}

QCoro::Task<std::optional<QString>> readTargetText(TargetInfo target, WindowHandle window)
{
    // The copy lives in the coroutine frame, so installing another reader while this read is
    // suspended does not destroy the function being run.
    const PatientValidator::TargetTextReader reader = targetTextReaderSlot();
    if (!reader)
        co_return std::nullopt;
    co_return co_await reader(std::move(target), window);
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

constexpr const char* kNoStack = "(no stack trace in this build)";

// Picks the pattern set for the title fallback. Without preferences it is "C"; otherwise the
// loader decides from them.
QString windowTitlePatternSet()
{
    if (!Preferences::hasInstance())
        return QStringLiteral("C");
    return AutomationConfigLoader::migrateWindowTitlePatternSet(Preferences::instance());
}

}  // namespace

void PatientValidator::setBrowserPatientNameReader(BrowserPatientNameReader reader)
{
    browserReaderSlot() = std::move(reader);
}

// Replaces the reader for both the name targets and the insurance target. An empty function turns
// both off, as readTargetText then answers none.
void PatientValidator::setTargetTextReader(TargetTextReader reader)
{
    targetTextReaderSlot() = std::move(reader);
}

// Returns the window to read from, by preference the one found last time. With refresh set, the
// held handle is passed over and the search always runs.
QCoro::Task<std::optional<WindowHandle>> PatientValidator::findTargetWindow(bool refresh)
{
    // Loaded on first need. After a load that found nothing the criterion stays unset, so the next
    // call tries again.
    if (!windowCache().searchCriteria)
        co_await loadWindowSearchCriteria();
    // Copied because the cache may be cleared or reloaded while the awaits below are suspended.
    const std::optional<QString> criterion = windowCache().searchCriteria;
    if (!criterion || criterion->isEmpty()) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No window search criteria configured"));
        co_return std::nullopt;
    }
    UiAutomation& backend = UiAutomation::instance();
    if (!refresh && windowCache().handle) {
        const WindowHandle held = *windowCache().handle;
        // Only the window's validity is asked for; the handle is not matched against the criterion
        // again, which is why a changed criterion has to clear it.
        const bool stillThere = co_await backend.isWindowValid(held);
        if (stillThere)
            co_return held;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Searching for window: ") + *criterion);
    const std::optional<FoundWindow> found = co_await backend.findWindow(*criterion);
    if (!found) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No window found matching: ") + *criterion);
        // Forgets the old handle, so that later calls do not return a window that this search
        // could not find.
        windowCache().handle.reset();
        co_return std::nullopt;
    }
    windowCache().handle = found->handle;
    co_return found->handle;
}

// Joins the texts of the configured targets into one name, in the order of their ids. With the
// separator ", " the texts " A ", blank and "B" give "A, B": each text is trimmed, and blank ones
// add no separator. A target that is missing or blank is skipped, and the result is none only when
// no text is left.
QCoro::Task<std::optional<QString>> PatientValidator::extractViaAutomationTargets(WindowHandle window)
{
    log(QStringLiteral("[PATIENT_VALIDATOR] Starting _extractViaAutomationTargets"));
    const std::optional<json::Object> config = co_await loadPatientNameConfig();
    if (!config) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No patient name configuration found in automation_config.json"));
        log(QStringLiteral("[PATIENT_VALIDATOR] Patient name configuration must be set up in the Setup Screen"));
        log(QStringLiteral(
            R"([PATIENT_VALIDATOR] Expected format: {"patientNameConfig":{"targetIds":["target_id"],"concatenationString":" "}})"));
        logEmrWarning(QStringLiteral("Patient name configuration required - please configure in Setup Screen"));
        co_return std::nullopt;
    }
    QStringList ids;
    if (const json::Value* value = config->find(QStringLiteral("targetIds"))) {
        if (const json::Array* list = json::asArray(*value)) {
            for (const json::Value& item : *list) {
                if (const QString* id = json::asString(item))
                    ids << *id;
            }
        }
    }
    // The single space holds when concatenationString is missing or not a text. An empty text is a
    // valid setting and joins the parts directly.
    QString separator = QStringLiteral(" ");
    if (const json::Value* value = config->find(QStringLiteral("concatenationString"))) {
        if (const QString* text = json::asString(*value))
            separator = *text;
    }
    if (ids.isEmpty()) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No patient name target IDs configured in automation_config.json"));
        logEmrWarning(QStringLiteral("No patient name target IDs configured in automation_config.json"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Configured target IDs: [") + ids.join(QStringLiteral(", ")) + QLatin1Char(']'));
    log(QStringLiteral("[PATIENT_VALIDATOR] Concatenation string: ") + quoted(separator));
    QStringList parts;
    for (const QString& id : ids) {
        log(QStringLiteral("[PATIENT_VALIDATOR] Processing target: ") + id);
        const std::optional<AutomationTargetData> target = co_await AutomationConfigLoader::instance().getValidTarget(id);
        if (!target) {
            // Loaded just to list the known ids in the log, so a failure here only leaves that
            // list empty.
            auto loaded = co_await AutomationConfigLoader::instance().loadTargets();
            QStringList known;
            if (loaded) {
                for (const AutomationTargetData& t : *loaded)
                    known << t.id;
            }
            log(QStringLiteral("[PATIENT_VALIDATOR] Target not found in automation_config.json: ") + id);
            log(QStringLiteral("[PATIENT_VALIDATOR] Available targets: [") + known.join(QStringLiteral(", "))
                + QLatin1Char(']'));
            continue;
        }
        const TargetInfo record = targetInfoFromTarget(*target);
        const std::optional<QString> text = co_await readTargetText(record, window);
        // No text and blank text are treated alike from here on.
        const QString trimmed = text.value_or(QString()).trimmed();
        if (trimmed.isEmpty()) {
            log(QStringLiteral("[PATIENT_VALIDATOR] Target ") + id + QStringLiteral(" returned empty/null text"));
            continue;
        }
        parts << trimmed;
    }
    if (parts.isEmpty()) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No valid text found from any automation target"));
        logEmrWarning(QStringLiteral("No valid text found from any automation target"));
        co_return std::nullopt;
    }
    const QString name = parts.join(separator);
    // The log receives logSafeHash of the name in place of the name itself.
    log(QStringLiteral("[PATIENT_VALIDATOR] Final concatenated patient name from automation targets: ")
        + quoted(logSafeHash(name)));
    logEmrInfo(QStringLiteral("Final concatenated patient name: ") + quoted(logSafeHash(name)));
    co_return name;
}

// Uses the fixed target id insurance_type. None means either that no valid target exists or that
// the reader gave nothing, and the text comes back untrimmed.
QCoro::Task<std::optional<QString>> PatientValidator::readInsuranceTypeFromTarget(WindowHandle window)
{
    log(QStringLiteral("[PATIENT_VALIDATOR] Starting _readInsuranceTypeFromTarget"));
    const std::optional<AutomationTargetData> target =
        co_await AutomationConfigLoader::instance().getValidTarget(QStringLiteral("insurance_type"));
    if (!target) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No insurance_type target configured"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Found valid insurance_type target"));
    const TargetInfo record = targetInfoFromTarget(*target);
    const std::optional<QString> text = co_await readTargetText(record, window);
    log(QStringLiteral("[PATIENT_VALIDATOR] Insurance type raw text: ") + quoted(text.value_or(QString())));
    co_return text;
}

// Last source for the name, working from the window title alone. The set name is taken by value so
// that it stays alive in the coroutine while the title is fetched.
QCoro::Task<std::optional<QString>> PatientValidator::extractViaWindowTitleRegex(WindowHandle window, QString setName)
{
    log(QStringLiteral("[PATIENT_VALIDATOR] Starting _extractViaWindowTitleRegex with pattern set: ") + setName);
    logEmrInfo(QStringLiteral("Starting window title regex extraction with pattern set: ") + setName);
    const std::optional<QString> title = co_await UiAutomation::instance().windowTitle(window);
    if (!title || title->isEmpty()) {
        log(QStringLiteral("[PATIENT_VALIDATOR] Window has no title"));
        logEmrWarning(QStringLiteral("Window has no title"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Window title: ") + quoted(logSafeHash(*title)));
    // The match gives two results, and the structured binding has to name both although only the
    // name is needed here; Q_UNUSED keeps the compiler quiet about the other.
    const auto [dateStripped, name] = matchPatientInWindowTitle(*title, setName);
    Q_UNUSED(dateStripped);
    if (!name || name->isEmpty()) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No regex match found in window title"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Regex extracted patient name: ") + quoted(logSafeHash(*name)));
    co_return name;
}

// Runs the whole extraction and reports failure through an invalid EMRInfo. A missing window or
// name ends it early, while a missing insurance type only leads to the default.
QCoro::Task<EMRInfo> PatientValidator::extractEMRInfo(bool refresh)
{
    log(QStringLiteral("[PATIENT_VALIDATOR] Starting extractEMRInfo()"));
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Each return below passes through this, so the elapsed time and result are logged for
    // failures as well as successes. A new exit should use it too.
    const auto answer = [&stopwatch](EMRInfo info) {
        logEmrExtractionResult(stopwatch.elapsed(), info);
        return info;
    };
    try {
        const std::optional<WindowHandle> window = co_await findTargetWindow(refresh);
        if (!window) {
            log(QStringLiteral("[PATIENT_VALIDATOR] No valid target window found"));
            logEmrError(QStringLiteral("No valid target window found"));
            co_return answer(EMRInfo::invalid(QLatin1String(kEmrWindowNotFound)));
        }
        // Set before any source is tried, so the backend already points at this window when the
        // readers run.
        UiAutomation::instance().setTargetWindow(*window);
        log(QStringLiteral("[PATIENT_VALIDATOR] Target window set: %1").arg(*window));

        log(QStringLiteral("[PATIENT_VALIDATOR] Attempting primary extraction via CDP"));
        logEmrInfo(QStringLiteral("Attempting primary extraction via CDP"));
        QString method = QStringLiteral("cdp");
        std::optional<QString> name;
        // Copied for the same reason as in readTargetText: the slot may change while the call is
        // suspended.
        const BrowserPatientNameReader browser = browserReaderSlot();
        if (browser) {
            name = co_await browser();
        }
        // A name of nothing but spaces counts as a failure, so the next source still gets its
        // turn.
        if (name && !name->trimmed().isEmpty()) {
            log(QStringLiteral("[PATIENT_VALIDATOR] CDP extraction succeeded: ") + logSafeHash(name->trimmed()));
            logEmrInfo(QStringLiteral("CDP extraction succeeded: ") + quoted(logSafeHash(name->trimmed())));
        } else {
            log(QStringLiteral("[PATIENT_VALIDATOR] CDP extraction failed, attempting automation targets fallback"));
            logEmrWarning(QStringLiteral("CDP extraction failed, attempting automation targets fallback"));
            // Set before the attempt and changed again if the title has to serve; the value is
            // used only in the log line after the fallbacks.
            method = QStringLiteral("automation_targets");
            name = co_await extractViaAutomationTargets(*window);
            if (name && !name->trimmed().isEmpty()) {
                log(QStringLiteral("[PATIENT_VALIDATOR] Automation targets extraction succeeded: ")
                    + logSafeHash(name->trimmed()));
                logEmrInfo(QStringLiteral("Automation targets extraction succeeded: ")
                           + quoted(logSafeHash(name->trimmed())));
            } else {
                log(QStringLiteral("[PATIENT_VALIDATOR] Primary automation targets extraction failed, attempting "
                                   "window title regex fallback"));
                logEmrWarning(QStringLiteral(
                    "Primary automation targets extraction failed, attempting window title regex fallback"));
                const QString setName = windowTitlePatternSet();
                name = co_await extractViaWindowTitleRegex(*window, setName);
                // With the last source exhausted there is no name, so the call ends here and the
                // insurance type is not read.
                if (!name || name->trimmed().isEmpty()) {
                    log(QStringLiteral("[PATIENT_VALIDATOR] All extraction methods failed - CDP, automation targets "
                                       "and window title regex"));
                    logEmrError(QStringLiteral(
                        "All extraction methods failed - CDP, automation targets and window title regex"));
                    co_return answer(EMRInfo::invalid(QLatin1String(kEmrNameNotExtracted)));
                }
                method = QStringLiteral("window_title_regex");
                log(QStringLiteral("[PATIENT_VALIDATOR] Window title regex fallback succeeded: ")
                    + logSafeHash(name->trimmed()));
                logEmrInfo(QStringLiteral("Window title regex fallback succeeded: ")
                           + quoted(logSafeHash(name->trimmed())));
            }
        }
        log(QStringLiteral("[PATIENT_VALIDATOR] Final extraction method used: ") + method);

        log(QStringLiteral("[PATIENT_VALIDATOR] Attempting to read insurance type from target"));
        const std::optional<QString> raw = co_await readInsuranceTypeFromTarget(*window);
        // Stays in place when the target is missing or its text is empty; otherwise
        // patientInsuranceLabel turns the raw text into the label.
        QString insurance = QStringLiteral("GKV");
        if (raw && !raw->isEmpty()) {
            insurance = patientInsuranceLabel(*raw);
            log(QStringLiteral("[PATIENT_VALIDATOR] Insurance type from target: ") + quoted(*raw)
                + QStringLiteral(" -> ") + insurance);
        } else {
            log(QStringLiteral("[PATIENT_VALIDATOR] No insurance type target configured, defaulting to GKV"));
        }
        log(QStringLiteral("[PATIENT_VALIDATOR] Final insurance type: ") + insurance);
        // Dereferencing the name is valid here, because each path to this line has checked that it
        // is present and not blank. The checks leave the text untrimmed, so it is trimmed now.
        EMRInfo info{name->trimmed(), std::nullopt, insurance, *window, true, std::nullopt};
        log(QStringLiteral("[PATIENT_VALIDATOR] EMR extraction successful: ") + info.toString());
        co_return answer(std::move(info));
    } catch (const std::exception& error) {
        // A standard exception from any step above becomes an invalid result carrying its text
        // after the fixed prefix, so the caller has one kind of failure to handle.
        const QString what = QString::fromUtf8(error.what());
        log(QStringLiteral("[PATIENT_VALIDATOR] Error in extractEMRInfo: ") + what);
        log(QStringLiteral("[PATIENT_VALIDATOR] Stack trace: ") + QLatin1String(kNoStack));
        logEmrError(QStringLiteral("Error in extractEMRInfo: ") + what, QString::fromLatin1(kNoStack));
        co_return answer(EMRInfo::invalid(QLatin1String(kEmrExtractionFailedPrefix) + what));
    }
}

}  // namespace nuvra
