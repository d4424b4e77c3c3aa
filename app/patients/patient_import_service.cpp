/*
 * Opens the conversation page for a patient named from outside, as an existing patient when the
 * name is known and as a new one otherwise. importPatient drives the steps: findOrWarmCache asks
 * the cache and, on a miss, has fetchAndDecryptAll read and decrypt the user's stored names; then
 * the user is told, the window is raised and switchToPatient stops a recording and navigates. A
 * search that could not be done is kept apart from one that found nothing, and only the latter
 * leads to a new patient. The signed-in user is compared again after the search and after the
 * recording stop, since either wait can span a change of user.
 */
#include "patients/patient_import_service.h"

#include "accounts/secure_value_store.h"
#include "platform/auth_session.h"
#include "platform/channels/method_channel.h"
#include "platform/global_provider_container.h"
#include "platform/limited_wait.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/startup_hooks.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/record_stamp.h"
#include "recording/recording_link.h"
#include "recording/voice_mode_notifier.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/toast.h"
#include "patients/conversation_page_arguments.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"
#include "patients/patient_tables.h"

#include <QVariant>

#include <exception>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

const QString kPrefix = QStringLiteral("PatientImportService: ");

// As a function-local static the pointer exists from the first call on, whatever the order in
// which other static objects are set up. It is null until setInstance has run.
std::shared_ptr<PatientImportService>& slot()
{
    static std::shared_ptr<PatientImportService> service;
    return service;
}

// Must build the same key as the patient cache does. If the two drifted apart, a name could be
// found among the decrypted rows and still miss in the cache, or the other way round.
QString comparisonKey(const QString& name)
{
    return normalizePatientNameKey(name).toLower();
}

// A coroutine function with the link as a parameter, because parameters are copied into the
// coroutine's frame. The captures of a coroutine lambda would be gone once the lambda object is
// destroyed, even with the stop still under way.
QCoro::Task<void> stopRecordingNow(RecordingLink* link)
{
    co_await link->stopRecording(true);
}

// Start-up creates the process-wide instance once the root navigator exists.
const bool registered = [] {
    // Only the hook is stored during static initialisation; the service itself is made when the
    // hook runs. The messenger it receives is what bringAppToFront later needs to reach the host.
    StartupHooks::addRootShownHook(
        QStringLiteral("patient import service"), [](channels::BinaryMessenger* messenger) {
            PatientImportService::setInstance(
                std::make_shared<PatientImportService>(PatientImportServiceOptions{.messenger = messenger}));
        });
    return true;
}();

}  // namespace

PatientImportService::PatientImportService(PatientImportServiceOptions options)
    : options_(std::make_shared<PatientImportServiceOptions>(std::move(options)))
{
}

PatientImportService::~PatientImportService() = default;

// Gives a plain pointer that stays valid only while the slot or another owner holds the service;
// setInstance can end that, so it should not be kept across a wait.
PatientImportService* PatientImportService::instance()
{
    return slot().get();
}

void PatientImportService::setInstance(std::shared_ptr<PatientImportService> service)
{
    slot() = std::move(service);
}

// Read afresh at each use rather than stored, so the steps of an import notice when the navigator
// is gone.
Navigator* PatientImportService::navigator() const
{
    return options_->navigator ? options_->navigator() : appNavigator();
}

QCoro::Task<PatientImportResult> PatientImportService::importPatient(QString patientName,
                                                                     std::optional<qint64> windowHandle,
                                                                     std::optional<QString> insuranceType)
{
    log(kPrefix + QStringLiteral("Starting cache-first patient import"));
    // Declared outside the try block so that the handler can still report the id if a step after
    // the search throws.
    std::optional<QString> patientId;
    // The patient is looked up among this user's patients: opened for another user it is not theirs.
    const QString userId = signedInUserId();
    try {
        const auto found = co_await findOrWarmCache(patientName);
        // Tested before the search result: a change of user can itself make the search fail, and
        // the retry notice with the earlier user's patient name must not then appear for the next
        // one.
        if (signedInUserId() != userId) {
            log(kPrefix + QStringLiteral("The user changed during the import - nothing opened"));
            co_return PatientImportResult::failed(QStringLiteral("The user changed during the import"));
        }
        if (!found) {
            // Treating the patient as new could split one patient's documentation over two rows.
            log(kPrefix + QStringLiteral("Existing patients could not be checked - nothing opened: ") +
                found.error());
            showPatientCheckFailed(patientName, windowHandle, insuranceType);
            co_return PatientImportResult::failed(QStringLiteral("Existing patients could not be checked"));
        }
        // Three outcomes are told apart: an error has left above, an empty optional means that the
        // search ran and found nobody, and a value is the existing patient's id. The empty
        // optional travels on as the sign for a new patient.
        patientId = *found;
        showPatientDetectedToast(patientName, patientId.has_value());
        // Raised before the switch, because the switch may first wait for a recording to stop and
        // the user would meanwhile look at another program.
        bringAppToFront();
        const bool opened = co_await switchToPatient(windowHandle, insuranceType, patientId, patientName);
        // switchToPatient answers false for a missing navigator and for a changed user alike, so
        // both end here with this text; the log tells them apart.
        if (!opened)
            co_return PatientImportResult::failed(QStringLiteral("Navigation context not available"),
                                                  patientId);
        co_return PatientImportResult::succeeded(patientId);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        log(kPrefix + QStringLiteral("Error in patient import: ") + text);
        showImportErrorToast(text);
        co_return PatientImportResult::failed(text, patientId);
    }
}

// An error means that the names could not be checked, an empty optional that they were checked
// without a match. Callers must keep the two apart, because the second one leads to a new patient.
QCoro::Task<std::expected<std::optional<QString>, QString>>
PatientImportService::findOrWarmCache(QString patientName)
{
    using Found = std::expected<std::optional<QString>, QString>;
    PatientCache& cache = PatientCache::instance();
    // A name read for a user who has signed out since must not reach the next user's cache.
    const quint64 cacheGeneration = cache.generation();
    // A hit costs neither a query nor a decryption, and the password hash is not read either.
    if (std::optional<QString> cached = cache.lookup(patientName)) {
        log(kPrefix + QStringLiteral("CACHE HIT - Patient found in cache: ") + *cached);
        co_return Found(cached);
    }
    log(kPrefix + QStringLiteral("CACHE MISS - fetching and decrypting all patients..."));
    const auto fetched = co_await fetchAndDecryptAll();
    if (!fetched)
        co_return std::unexpected(fetched.error());
    const std::map<QString, QString>& known = *fetched;
    if (known.empty()) {
        log(kPrefix + QStringLiteral("No existing patients to compare against"));
        co_return Found(std::nullopt);
    }
    // The map is keyed by comparisonKey, so the name from outside must pass through it as well;
    // searching with the raw text would miss a stored name that differs in case alone.
    const auto hit = known.find(comparisonKey(patientName));
    if (hit == known.end()) {
        log(kPrefix + QStringLiteral("DECRYPT-MATCH MISS - New patient will be created"));
        co_return Found(std::nullopt);
    }
    const QString id = hit->second;
    log(kPrefix + QStringLiteral("DECRYPT-MATCH HIT - Found existing patient: ") + id);
    // Warm the cache, so the next import of this patient needs no query at all.
    PatientTables* tables = PatientTables::instance();
    // The map of decrypted names holds ids but not the encrypted texts, which the cache needs as
    // its first key, so this one column is read again for the match.
    const auto row = co_await tables->selectPatient(id, QStringLiteral("patientnumber"));
    if (row) {
        // The name is cached as it was written outside, not as it was stored; both have the same
        // key, so lookups find either. If a sign-out cleared the cache since the generation was
        // read, the entry is dropped.
        cache.addFrom(cacheGeneration, id, row->value(QStringLiteral("patientnumber")).toString(), patientName);
        log(kPrefix + QStringLiteral("Cache warmed for patient ") + id);
    } else {
        log(kPrefix + QStringLiteral("Failed to warm cache: ") + row.error().toString());
    }
    // The id is returned even when warming failed: the patient has been found, and the next import
    // merely repeats the search.
    co_return Found(id);
}

// Gives a map from comparison key to patient id. An empty map is returned only when the query gave
// no rows; a missing user, missing key material, a failed query or rows of which none can be read
// give an error, so that the caller does not mistake an unfinished check for a new patient.
QCoro::Task<std::expected<std::map<QString, QString>, QString>> PatientImportService::fetchAndDecryptAll()
{
    std::map<QString, QString> byKey;
    // Taken before the first wait: the service may be replaced while this runs.
    const std::shared_ptr<PatientImportServiceOptions> options = options_;
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->userId.isEmpty()) {
        log(QStringLiteral("[PATIENT_IMPORT] Cannot fetch patients without user ID"));
        co_return std::unexpected(QStringLiteral("no signed-in user"));
    }
    const auto hash = co_await readUserPasswordHash();
    // Three layers are tested from the outside in: the read may fail, may find nothing, or may
    // find an empty text. Only after that may both wrappers be taken off below.
    if (!hash || !hash->has_value() || (*hash)->isEmpty()) {
        log(QStringLiteral("[PATIENT_IMPORT] Cannot decrypt without password"));
        co_return std::unexpected(QStringLiteral("no key material to decrypt the stored names"));
    }
    const QString hashedPassword = **hash;
    const auto rows = co_await PatientTables::instance()->selectPatients(
        session->userId, QStringLiteral("id, patientnumber"), false, options->queryLimit);
    if (!rows) {
        if (rows.error().kind == AppErrorKind::timeout) {
            log(QStringLiteral("[PATIENT_IMPORT] Supabase query timed out after 5s"));
            co_return std::unexpected(QStringLiteral("the patients table did not answer in time"));
        }
        log(QStringLiteral("[PATIENT_IMPORT] Error fetching/decrypting patients: ") +
            rows.error().toString());
        co_return std::unexpected(QStringLiteral("the patients table failed: ") + rows.error().toString());
    }
    if (rows->isEmpty()) {
        log(QStringLiteral("[PATIENT_IMPORT] No existing patients found"));
        co_return byKey;
    }
    // One after the other: the first pays for the key derivation, the rest reuse it.
    const PatientNameCipher cipher(options->keys);
    for (const QJsonValue& value : *rows) {
        const QJsonObject row = value.toObject();
        const QJsonValue idValue = row.value(QStringLiteral("id"));
        // The id may come as a JSON number or as text. toString on a number would give an empty
        // string, so a number is printed as a whole number first.
        const QString id = idValue.isDouble() ? QString::number(idValue.toInteger()) : idValue.toString();
        const QString name = co_await cipher.decryptWithKeyRebuild(
            row.value(QStringLiteral("patientnumber")).toString(), hashedPassword);
        // The cipher reports some failures as a text in place of the name, so a result that is not
        // empty still has to be tested. An unreadable row is skipped and the others still count.
        if (name.isEmpty() || isDecryptionResultText(name)) {
            log(QStringLiteral("[PATIENT_IMPORT] Failed to decrypt patient ") + id + QStringLiteral(": ") +
                (name.isEmpty() ? QStringLiteral("empty name") : name));
            continue;
        }
        // Rows with the same key share one entry and the last one read wins: ids 12 and 15 under
        // one key leave 15. The count logged below is therefore one of distinct names.
        byKey[comparisonKey(name)] = id;
    }
    log(QStringLiteral("[PATIENT_IMPORT] Successfully decrypted %1 patient names").arg(byKey.size()));
    // The query did give rows at this point, since an empty result has returned above. With 10
    // rows and no readable name the caller gets an error; with one readable name it gets a map of
    // one.
    if (byKey.empty()) {
        // Not one stored name could be read (the key material is wrong or gone): nothing was checked.
        co_return std::unexpected(
            QStringLiteral("none of the %1 stored names could be decrypted").arg(rows->size()));
    }
    co_return byKey;
}

QCoro::Task<bool> PatientImportService::switchToPatient(std::optional<qint64> windowHandle,
                                                        std::optional<QString> insuranceType,
                                                        std::optional<QString> patientId, QString patientName)
{
    // A QPointer, because the navigator may be destroyed while the recording stops; it turns null
    // then and is tested again after the wait.
    QPointer<Navigator> root = navigator();
    if (!root) {
        log(kPrefix + QStringLiteral("Navigation failed - context not available"));
        co_return false;
    }
    const QString userId = signedInUserId();
    RecordingLink* recording = RecordingLink::instance();
    // Comes before the stop below, so that importing the patient who is already open does not end
    // that patient's recording. A new patient has no id and never matches, which also makes
    // reading *patientId here valid.
    if (recording && isSameNonEmptyId(patientId, recording->patientId())) {
        log(kPrefix + QStringLiteral("Patient ") + *patientId +
            QStringLiteral(" already open - skipping navigation, keeping page and any active recording"));
        co_return true;
    }
    if (recording && recording->state() != RecordingState::idle) {
        log(kPrefix + QStringLiteral("Stopping active recording before patient switch"));
        std::vector<Work> stop;
        stop.push_back([recording] { return stopRecordingNow(recording); });
        // Stopping is waited for at most up to the limit. A timeout or an error is logged and the
        // switch goes on, so a recording that will not stop cannot keep the user from the next
        // patient.
        const LimitedWaitOutcome stopped = co_await waitAllWithLimit(std::move(stop), options_->stopLimit);
        if (stopped.timedOut)
            log(kPrefix + QStringLiteral("stopRecording timed out - proceeding with switch"));
        else if (stopped.error)
            log(kPrefix + QStringLiteral("Could not reset provider state: ") + *stopped.error);
    }
    if (!root) {
        log(kPrefix + QStringLiteral("Navigation failed - context not available"));
        co_return false;
    }
    // Nothing has been changed for the new patient yet: the holder and the pages are touched only
    // after this test, so another user's session stays as it was.
    if (signedInUserId() != userId) {
        log(kPrefix + QStringLiteral("The user changed while the recording stopped - nothing opened"));
        co_return false;
    }
    // A holder given in the options comes first, then the one of the process-wide container. With
    // neither the navigation still takes place, as the page gets the id through its arguments.
    PatientFormNotifier* holder = options_->holder ? options_->holder()
                                  : globalProviderContainer()
                                      ? PatientFormNotifier::of(*globalProviderContainer())
                                      : nullptr;
    const QString targetId = patientId.value_or(QString());
    if (holder) {
        // Set before the push, so the holder no longer carries the previous patient's id when the
        // new page starts. For a new patient the id is empty.
        holder->setPatientId(targetId);
        log(kPrefix + QStringLiteral("Safety net - reset patientFormProvider to \"") + targetId +
            QStringLiteral("\" before navigation"));
    } else {
        log(kPrefix + QStringLiteral("Could not reset provider state: no documentation holder"));
    }
    log(kPrefix + (patientId ? QStringLiteral("Fast path complete for an existing patient")
                             : QStringLiteral("Slow path required for a new patient")));
    ConversationPageArguments arguments;
    arguments.initialPatientId = targetId;
    // The identifier goes on as it arrived, without normalising, so the page still has its
    // original spelling and any date in it.
    arguments.initialRawPatientIdentifier = patientName;
    arguments.windowHandle = windowHandle;
    arguments.triggeredByHotkey = true;
    arguments.insuranceType = insuranceType;
    // An earlier import's page goes; a page opened from the list (no route name) stays beneath.
    root->pushNamedAndRemoveUntil(
        kConversationRoute, [](const RouteInfo& route) { return route.name != kConversationRoute; },
        QVariant::fromValue(arguments));
    co_return true;
}

void PatientImportService::bringAppToFront()
{
    // Maximising is the default: it applies when there are no preferences and when the setting was
    // never stored, and only a stored false turns it off.
    bool maximize = true;
    if (Preferences* preferences = options_->preferences        ? options_->preferences
                                   : Preferences::hasInstance() ? &Preferences::instance()
                                                                : nullptr)
        maximize = preferences->getBool(QStringLiteral("maximize_nuvra_enabled")).value_or(true);
    // A failure to raise the window is logged and nothing more; the import goes on and opens the
    // page behind the other windows.
    if (!options_->messenger) {
        log(kPrefix + QStringLiteral("Error bringing app to front: no channel to the host"));
        return;
    }
    const channels::MethodChannel window(options_->messenger, QStringLiteral("nuvra/window"));
    window.invokeMethod(QStringLiteral("bringToFront"),
                        channels::EncodableValue(channels::EncodableMap{
                            {channels::EncodableValue("maximize"), channels::EncodableValue(maximize)}}),
                        [](const channels::MethodResult& result) {
                            // The answer arrives on its own time and the import does not wait for
                            // it. The callback captures nothing, so it may run after the service
                            // is gone.
                            if (!result.isSuccess())
                                log(kPrefix + QStringLiteral("Error bringing app to front: ") +
                                    result.toString());
                        });
}

void PatientImportService::showPatientDetectedToast(const QString& patientName, bool existing)
{
    Navigator* root = navigator();
    if (!root)
        return;
    const AppTranslator tr = AppTranslator::of(root);
    Toast toast;
    toast.kind = ToastKind::success;
    toast.title = tr.translate("hotkey.toast.patientDetected.title");
    toast.description = (existing ? tr.translate("hotkey.toast.patientDetected.openExisting")
                                  : tr.translate("hotkey.toast.patientDetected.openNew")) +
                        patientName;
    toast.duration = 2s;
    toast.entrance = ToastEntrance::fromTop;
    // Shown on the navigator and not on the current page, because the switch that follows may
    // remove that page.
    showToast(root, toast);
}

// Takes its arguments by value since they are kept in the retry action, which can be pressed long
// after the failed import has returned.
void PatientImportService::showPatientCheckFailed(QString patientName, std::optional<qint64> windowHandle,
                                                  std::optional<QString> insuranceType)
{
    Navigator* root = navigator();
    if (!root)
        return;
    QWidget* page = root->currentPage() ? root->currentPage() : static_cast<QWidget*>(root);
    const AppTranslator tr = AppTranslator::of(root);
    SnackBar notice;
    notice.title = tr.translate("hotkey.toast.patientCheckFailed.title");
    notice.message = tr.translate("hotkey.toast.patientCheckFailed.description");
    notice.colour = SnackBarColour::red;
    notice.errorIcon = true;
    notice.duration = 8s;
    notice.fromTop = true;
    // The notice can outlive the service, for example when setInstance replaces it. The weak
    // pointer then no longer locks and the button does nothing, instead of calling through a
    // dangling this.
    std::weak_ptr<bool> alive = alive_;
    notice.action =
        SnackBarAction{tr.translate("ui.retry"), [this, alive, patientName, windowHandle, insuranceType] {
                           // Retrying runs the whole import again with the same window handle and
                           // insurance type, starting at the cache. The first caller has already
                           // had its failed result; the outcome of the retry shows in the notices
                           // and the log.
                           if (alive.lock())
                               importPatient(patientName, windowHandle, insuranceType);
                       }};
    showTitledNotice(page, std::move(notice));
}

// Called from an exception handler, where C++ allows no co_await, so it has to stay an ordinary
// function. The exception's text follows the translated sentence unchanged.
void PatientImportService::showImportErrorToast(const QString& error)
{
    Navigator* root = navigator();
    if (!root)
        return;
    const AppTranslator tr = AppTranslator::of(root);
    Toast toast;
    toast.kind = ToastKind::error;
    toast.title = tr.translate("hotkey.toast.quickAccessError.title");
    toast.description = tr.translate("hotkey.toast.quickAccessError.description") + error;
    toast.duration = 5s;
    toast.entrance = ToastEntrance::fromTop;
    showToast(root, toast);
}

}  // namespace nuvra
