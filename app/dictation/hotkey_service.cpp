#include "dictation/hotkey_service.h"

#include "dictation/hotkey_preferences.h"
#include "dictation/idle_hotkey_action.h"
#include "integration/automation_mode.h"
#include "integration/automation_mode_preferences.h"
#include "integration/emr_window_picker.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "record/patient_import_result.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>

namespace nuvra {

namespace {

HotkeyService* g_instance = nullptr;

// Patient names and window titles reach the log only as this.
QString shortHash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

template <typename T>
struct LimitState {
    PendingWork::Wait wait;
    QTimer timer;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    void finish()
    {
        if (done)
            return;
        done = true;
        wait.wake(true);
    }
};

template <typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<LimitState<T>> state)
{
    try {
        T value = co_await task;
        if (!state->done)
            state->value = std::move(value);
    } catch (...) {
        if (!state->done)
            state->error = std::current_exception();
    }
    state->finish();
}

QCoro::Task<bool> asFlag(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

// The task's result, or none when the limit came first; the task itself runs on.
template <typename T>
QCoro::Task<std::optional<T>> withLimit(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<LimitState<T>>();
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, &state->wait, [raw = state.get()] { raw->finish(); });
    PendingWork::onCancel(&state->wait, [raw = state.get()] { raw->finish(); });
    state->timer.start(limit);
    runInto<T>(std::move(task), state);
    if (!state->value && !state->error) {
        const bool woken = co_await state->wait.ended();
        Q_UNUSED(woken);
    }
    if (state->error)
        std::rethrow_exception(state->error);
    co_return state->value;
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

GlobalHotkeyCombination combinationFor(const HotkeyDefinition& hotkey)
{
    return GlobalHotkeyCombination{hotkey.key.xKeycode(), hotkey.control, hotkey.alt, hotkey.shift, hotkey.meta};
}

}  // namespace

bool isCdpModeActive(const Preferences* preferences)
{
    return preferences != nullptr && preferences->getString(QLatin1String(kAutomationModeKey)) == u"cdp";
}

IdleHotkeyAction idleHotkeyActionForMode(const QString& modeName)
{
    switch (automationModeFromName(modeName)) {
    case AutomationMode::wordCom: return IdleHotkeyAction::importFromWord;
    case AutomationMode::gdtLegacy:
    case AutomationMode::fileTransfer: return IdleHotkeyAction::recordOpenPatient;
    case AutomationMode::api: return IdleHotkeyAction::sendOpenPatient;
    case AutomationMode::native:
    case AutomationMode::cdp: break;
    }
    return IdleHotkeyAction::findPatientInEmr;
}

HotkeyService::HotkeyService(HotkeyServiceOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    if (options_.hotkeys != nullptr) {
        connect(options_.hotkeys, &GlobalHotkeys::pressed, this, [this](GlobalHotkeys::Id id) {
            if (registration_ == id)
                handleHotkeyPress();
        });
    }
}

HotkeyService::~HotkeyService()
{
    if (g_instance == this)
        g_instance = nullptr;
    dispose();
}

HotkeyService* HotkeyService::instance()
{
    return g_instance;
}

void HotkeyService::setInstance(HotkeyService* service)
{
    g_instance = service;
}

QString HotkeyService::text(TextKey key) const
{
    return AppTranslator::of(this).translate(key);
}

void HotkeyService::showToast(ToastKind kind, TextKey title, TextKey description, std::chrono::milliseconds duration)
{
    Toast toast;
    toast.kind = kind;
    toast.title = text(title);
    toast.description = text(description);
    toast.duration = duration;
    toast.entrance = ToastEntrance::fromTop;
    toast.texts = [title, description] {
        const AppTranslator tr = AppTranslator::of();
        return std::pair(tr.translate(title), tr.translate(description));
    };
    if (options_.toast)
        options_.toast(toast);
    else if (!nuvra::showToast(nullptr, toast))
        log(QStringLiteral("HotkeyService: Navigator context not available for toast."));
}

void HotkeyService::showToast(ToastKind kind, const QString& title, const QString& description,
                              std::chrono::milliseconds duration)
{
    Toast toast;
    toast.kind = kind;
    toast.title = title;
    toast.description = description;
    toast.duration = duration;
    toast.entrance = ToastEntrance::fromTop;
    if (options_.toast)
        options_.toast(toast);
    else if (!nuvra::showToast(nullptr, toast))
        log(QStringLiteral("HotkeyService: Navigator context not available for toast."));
}

std::expected<void, QString> HotkeyService::registerDefinition()
{
    if (options_.hotkeys == nullptr || !options_.hotkeys->isAvailable())
        return std::unexpected(toString(GlobalHotkeyError::unavailable));
    const auto registered = options_.hotkeys->registerHotkey(combinationFor(*definition_));
    if (!registered)
        return std::unexpected(toString(registered.error()));
    registration_ = *registered;
    return {};
}

QCoro::Task<bool> HotkeyService::checkPatientValidatorConfigured()
{
    QStringList ids;
    try {
        if (options_.actions != nullptr) {
            // Named, not a temporary inside the co_await (GCC 12).
            QCoro::Task<QStringList> reading = options_.actions->patientNameTargetIds();
            QStringList read = co_await reading;
            ids = std::move(read);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("HotkeyService: Error checking PatientValidator configuration: ")
            + QString::fromUtf8(error.what()));
        co_return false;
    }
    if (!ids.isEmpty()) {
        log(QStringLiteral("HotkeyService: PatientValidator configured with targets: ") + ids.join(QStringLiteral(", ")));
        co_return true;
    }
    log(QStringLiteral("HotkeyService: PatientValidator not configured. Patient extraction will not work."));
    log(QStringLiteral("HotkeyService: Please configure patient name targets using the setup screen."));
    co_return false;
}

void HotkeyService::loadAndRegister()
{
    definition_ = options_.preferences != nullptr ? HotkeyPreferences::loadCustomHotkey(*options_.preferences)
                                                  : HotkeyDefinition::defaultCustom();
    // The key is registered without waiting for this: the result only goes to the log.
    fireAndForget([](QPointer<HotkeyService> self) -> QCoro::Task<void> {
        if (self)
            co_await self->checkPatientValidatorConfigured();
    }(QPointer<HotkeyService>(this)));
    settingsLoaded_ = true;
    log(QStringLiteral("HotkeyService: Settings loaded successfully"));
    const auto registered = registerDefinition();
    if (!registered) {
        log(QStringLiteral("HotkeyService: Failed to register custom hotkey - ") + registered.error());
        // Where no program can hold keys (Wayland) there is nothing the user could change.
        if (options_.hotkeys != nullptr && options_.hotkeys->isAvailable())
            showToast(ToastKind::error, TextKey("hotkey.toast.error.title"),
                      TextKey("hotkey.toast.error.registrationFailed"), std::chrono::seconds(5));
        return;
    }
    log(QStringLiteral("HotkeyService: Custom hotkey registered successfully - ") + formatHotkeyLabel(*definition_));
}

std::expected<void, QString> HotkeyService::updateHotkey(const HotkeyDefinition& hotkey)
{
    const std::optional<HotkeyDefinition> previous = definition_;
    if (registration_ && options_.hotkeys != nullptr)
        options_.hotkeys->unregisterHotkey(*registration_);
    registration_.reset();
    definition_ = hotkey;
    const auto registered = registerDefinition();
    if (!registered && options_.hotkeys != nullptr && options_.hotkeys->isAvailable()) {
        log(QStringLiteral("HotkeyService: Failed to update hotkey - ") + registered.error());
        // Neither the new key nor none at all: the old one goes back in place and stays stored.
        definition_ = previous;
        if (definition_)
            [[maybe_unused]] const auto restored = registerDefinition();
        return registered;
    }
    if (options_.preferences != nullptr)
        HotkeyPreferences::saveCustomHotkey(*options_.preferences, hotkey);
    log(QStringLiteral("HotkeyService: Hotkey updated to ") + formatHotkeyLabel(hotkey));
    return {};
}

void HotkeyService::dispose()
{
    if (registration_ && options_.hotkeys != nullptr) {
        options_.hotkeys->unregisterHotkey(*registration_);
        log(QStringLiteral("HotkeyService: Custom hotkey unregistered via dispose."));
    }
    registration_.reset();
}

void HotkeyService::clearAlternateHandler()
{
    alternateHandler_ = {};
    log(QStringLiteral("HotkeyService: Alternate handler cleared, normal behavior restored"));
}

QCoro::Task<void> HotkeyService::handleHotkeyPress()
{
    QPointer<HotkeyService> self(this);
    if (alternateHandler_) {
        std::function<void()> handler = alternateHandler_;
        handler();
        co_return;
    }
    if (options_.actions == nullptr) {
        log(QStringLiteral("HotkeyService: Error accessing GlobalProviderContainer: no actions"));
        co_return;
    }
    if (!settingsLoaded_) {
        log(QStringLiteral("HotkeyService: Settings not loaded yet, attempting to load..."));
        std::optional<std::optional<QString>> loaded;
        QString failure;
        try {
            loaded = co_await withLimit(options_.actions->loadSettings(), options_.settingsLimit);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (!self)
            co_return;
        if (failure.isEmpty() && !loaded)
            failure = QStringLiteral("timed out");
        else if (failure.isEmpty() && *loaded)
            failure = **loaded;
        if (!failure.isEmpty()) {
            log(QStringLiteral("HotkeyService: Failed to load settings on demand: ") + failure);
            showToast(ToastKind::warning, text("hotkey.toast.settingsLoading.title"),
                      text("hotkey.toast.settingsLoading.description"));
            co_return;
        }
        settingsLoaded_ = true;
        log(QStringLiteral("HotkeyService: Settings loaded on demand"));
    }
    if (processing_) {
        log(QStringLiteral("HotkeyService: Hotkey press ignored, already processing."));
        showToast(ToastKind::warning, text("hotkey.toast.processing.title"), text("hotkey.toast.processing.description"));
        co_return;
    }
    processing_ = true;
    co_await dispatch();
    if (!self)
        co_return;
    processing_ = false;
    log(QStringLiteral("HotkeyService: Flag reset in finally block"));
}

QCoro::Task<void> HotkeyService::dispatch()
{
    QPointer<HotkeyService> self(this);
    const std::optional<TransferHotkeyActions::Recording> recording = options_.actions->recording();
    if (!recording) {
        log(QStringLiteral("HotkeyService: Error accessing GlobalProviderContainer: not initialised"));
        co_return;
    }
    if (recording->state == RecordingState::recording) {
        log(QStringLiteral("HotkeyService: Currently recording, stopping and showing send dialog..."));
        log(QStringLiteral("HotkeyService: Current patient ID: ") + recording->patientId);
        QString failure;
        try {
            co_await options_.actions->stopRecordingAndShowSendDialog();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        if (!self)
            co_return;
        if (!failure.isEmpty()) {
            log(QStringLiteral("HotkeyService: Error stopping recording and showing dialog: ") + failure);
            co_return;
        }
        log(QStringLiteral("HotkeyService: Stop hotkey processed - recording stopped and send dialog requested"));
        log(QStringLiteral("HotkeyService: Stop and send dialog completed"));
        showToast(ToastKind::information, text("hotkey.toast.recordingStopped.title"),
                  text("hotkey.toast.recordingStopped.description"), std::chrono::seconds(2));
        co_return;
    }
    const QString modeName = options_.preferences != nullptr ? AutomationModePreferences::load(*options_.preferences)
                                                             : QStringLiteral("native");
    const IdleHotkeyAction action = idleHotkeyActionForMode(modeName);
    QString failure;
    try {
        switch (action) {
        case IdleHotkeyAction::sendOpenPatient:
            handleSendOpenPatient(*recording);
            break;
        case IdleHotkeyAction::recordOpenPatient:
            if (recording->patientId.isEmpty()) {
                log(QStringLiteral("HotkeyService: No patient loaded, showing notification"));
                showOpenPatientFirstToast("hotkey.toast.openPatientFirst.description");
            } else {
                log(QStringLiteral("HotkeyService: Starting recording for the active patient"));
                co_await options_.actions->startRecording(recording->patientId);
            }
            break;
        case IdleHotkeyAction::importFromWord:
            co_await options_.actions->importFromWord();
            break;
        case IdleHotkeyAction::findPatientInEmr:
            co_await findPatientInEmr();
            break;
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty() && self)
        log(QStringLiteral("HotkeyService: Error dispatching idle hotkey press: ") + failure);
}

void HotkeyService::showOpenPatientFirstToast(TextKey description)
{
    showToast(ToastKind::information, text("hotkey.toast.openPatientFirst.title"), text(description));
}

void HotkeyService::handleSendOpenPatient(const TransferHotkeyActions::Recording& recording)
{
    if (recording.patientId.isEmpty()) {
        log(QStringLiteral("HotkeyService: No patient open, nothing to send"));
        showOpenPatientFirstToast("hotkey.toast.openPatientFirst.sendDescription");
        return;
    }
    if (recording.state != RecordingState::idle) {
        log(QStringLiteral("HotkeyService: Send skipped, recording state is ") + toString(recording.state));
        showToast(ToastKind::warning, text("hotkey.toast.processing.title"), text("hotkey.toast.processing.description"));
        return;
    }
    if (!recording.hasContent) {
        log(QStringLiteral("HotkeyService: Open patient has no documentation, not sending"));
        showToast(ToastKind::information, text("hotkey.toast.nothingToSend.title"),
                  text("hotkey.toast.nothingToSend.description"));
        return;
    }
    log(QStringLiteral("HotkeyService: Sending documentation of the open patient"));
    options_.actions->requestSendDialog();
}

std::optional<qsizetype> HotkeyService::samePatientByTitle(const std::vector<PvsWindow>& named)
{
    if (named.empty())
        return std::nullopt;
    const auto key = [](const PvsWindow& window) {
        return normalizePatientNameKey(window.patient->name.trimmed()).toLower().trimmed();
    };
    const QString first = key(named.front());
    QStringList titles;
    for (const PvsWindow& window : named) {
        if (key(window) != first)
            return std::nullopt;
        titles << window.title;
    }
    return patientNameSimilarity(titles, options_.actions->recordedWindowTitle());
}

QCoro::Task<void> HotkeyService::findPatientInEmr()
{
    QPointer<HotkeyService> self(this);
    log(QStringLiteral("HotkeyService: Hotkey pressed, processing optimized window detection and patient retrieval..."));
    const bool cdp = isCdpModeActive(options_.preferences);
    QString failure;
    QString shown;
    try {
        std::optional<DetectedPatient> patient;
        if (cdp) {
            std::optional<std::optional<DetectedPatient>> found =
                co_await withLimit(options_.actions->extractEmrInfoViaCdp(), options_.detectionLimit);
            if (!self)
                co_return;
            if (!found)
                log(QStringLiteral("HotkeyService: CDP EMR extraction timed out after 3s"));
            if (!found || !*found) {
                if (options_.actions->automationConfigExists())
                    showToast(ToastKind::warning, text("hotkey.toast.emrWindowNotFound.title"),
                              text("hotkey.toast.emrWindowNotFound.description"));
                else
                    showToast(ToastKind::warning, text("hotkey.toast.setupRequired.title"),
                              text("hotkey.toast.setupRequired.description"));
                co_return;
            }
            patient = **found;
        } else {
            std::optional<std::vector<PvsWindow>> listed =
                co_await withLimit(options_.actions->findPvsWindows(), options_.detectionLimit);
            if (!self)
                co_return;
            if (!listed)
                log(QStringLiteral("HotkeyService: Window enumeration timed out after 3s"));
            const std::vector<PvsWindow> windows = listed.value_or(std::vector<PvsWindow>{});
            log(QStringLiteral("HotkeyService: Found %1 windows matching \"%2\"")
                    .arg(windows.size())
                    .arg(options_.actions->pvsSearchCriterion()));
            if (windows.empty()) {
                showToast(ToastKind::warning, text("windowSelection.noWindowFound"),
                          text("hotkey.toast.emrWindowNotFound.description"));
                co_return;
            }
            std::vector<PvsWindow> named;
            for (const PvsWindow& window : windows) {
                if (window.patient && !window.patient->name.trimmed().isEmpty())
                    named.push_back(window);
            }
            if (windows.size() > 1) {
                log(QStringLiteral("HotkeyService: Multiple windows found, extracting patient names..."));
                log(QStringLiteral("HotkeyService: Found %1 windows with valid patient names").arg(named.size()));
            }
            std::optional<PvsWindow> chosen;
            if (windows.size() == 1 && named.size() == 1) {
                log(QStringLiteral("HotkeyService: Single window found, using directly: ") + shortHash(windows[0].title));
                chosen = named[0];
            } else if (named.empty()) {
                showToast(ToastKind::error, QStringLiteral("Kein Patient erkannt"),
                          QStringLiteral("Patient konnte in keinem Fenster erkannt werden"));
                co_return;
            } else if (named.size() == 1) {
                log(QStringLiteral("HotkeyService: Auto-selected window with patient: ") + shortHash(named[0].patient->name));
                chosen = named[0];
            } else if (const std::optional<qsizetype> similar = samePatientByTitle(named)) {
                chosen = named[*similar];
                log(QStringLiteral("HotkeyService: Same patient in all windows, auto-selected by title similarity: ")
                    + shortHash(chosen->title));
            } else {
                log(QStringLiteral("HotkeyService: Multiple windows with patients, showing selection dialog"));
                chosen = co_await options_.actions->pickWindow(named);
                if (!self)
                    co_return;
                if (!chosen) {
                    log(QStringLiteral("HotkeyService: User cancelled window selection"));
                    co_return;
                }
                log(QStringLiteral("HotkeyService: User selected window with patient: ") +
                    shortHash(chosen->patient ? chosen->patient->name : QString()));
            }
            patient = chosen->patient;
            if (patient && patient->windowHandle == 0)
                patient->windowHandle = chosen->handle;
        }
        if (!patient)
            co_return;
        if (patient->insuranceType.isEmpty())
            patient->insuranceType = QStringLiteral("GKV");
        std::optional<bool> imported =
            co_await withLimit(asFlag(options_.actions->importPatient(*patient)), options_.importLimit);
        if (!self)
            co_return;
        if (!imported) {
            log(QStringLiteral("HotkeyService: Import/navigate timed out after 5s"));
            showToast(ToastKind::warning, QStringLiteral("Operation Timed Out"),
                      QStringLiteral("Patient import took too long. Please try again."));
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        shown = errorMessageFor(this, error);
    } catch (...) {
        failure = QStringLiteral("unknown error");
        shown = errorMessageFor(this, std::runtime_error("unknown error"));
    }
    if (!failure.isEmpty() && self) {
        log(QStringLiteral("HotkeyService: Error handling hotkey press: ") + failure);
        showToast(ToastKind::error, text("hotkey.toast.quickAccessError.title"),
                  text("hotkey.toast.quickAccessError.description") + u' ' + shown, std::chrono::seconds(5));
    }
}

}  // namespace nuvra
