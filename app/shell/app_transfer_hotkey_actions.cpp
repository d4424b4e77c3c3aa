#include "shell/app_transfer_hotkey_actions.h"

#include "cdp/cdp_client.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_patient_validator.h"
#include "integration/automation_config_loader.h"
#include "integration/emr_info.h"
#include "integration/emr_window_picker.h"
#include "integration/patient_validator.h"
#include "platform/config_paths.h"
#include "platform/global_provider_container.h"
#include "platform/limited_wait.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/ui_automation/ui_automation.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/send_dialog_requests.h"
#include "settings/category_configuration_service.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "patients/patient_cache.h"
#include "patients/patient_import_service.h"

#include <QFileInfo>

#include <stdexcept>

namespace nuvra {

namespace {

const QString kPrefix = QStringLiteral("HotkeyService: ");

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

// The name a window shows: its recorded fields first, then its title by the pattern set in force.
QCoro::Task<std::optional<DetectedPatient>> readWindowPatient(FoundWindow window, QString patternSet)
{
    std::optional<QString> name = co_await PatientValidator::extractViaAutomationTargets(window.handle);
    if (!name || name->trimmed().isEmpty())
        name = co_await PatientValidator::extractViaWindowTitleRegex(window.handle, patternSet);
    if (!name || name->trimmed().isEmpty())
        co_return std::nullopt;
    const std::optional<QString> insurance =
        co_await PatientValidator::readInsuranceTypeFromTarget(window.handle);
    DetectedPatient patient;
    patient.name = name->trimmed();
    patient.insuranceType = insurance && !insurance->trimmed().isEmpty() ? patientInsuranceLabel(*insurance)
                                                                         : QStringLiteral("GKV");
    patient.windowHandle = window.handle;
    co_return patient;
}

}  // namespace

AppTransferHotkeyActions::AppTransferHotkeyActions(AppTransferHotkeyActionsOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
}

AppTransferHotkeyActions::~AppTransferHotkeyActions()
{
    dispose();
}

Preferences* AppTransferHotkeyActions::preferences() const
{
    if (options_.preferences != nullptr)
        return options_.preferences;
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

GlobalProviderContainer* AppTransferHotkeyActions::container() const
{
    return options_.container ? options_.container() : globalProviderContainer();
}

PatientImportService* AppTransferHotkeyActions::importer() const
{
    return options_.importer ? options_.importer() : PatientImportService::instance();
}

void AppTransferHotkeyActions::dispose()
{
    if (!browser_)
        return;
    browser_->disconnect();
    if (sharedCdpClient() == browser_)
        setSharedCdpClient(nullptr);
    browser_.reset();
}

QCoro::Task<std::optional<QString>> AppTransferHotkeyActions::loadSettings()
{
    std::vector<Work> loads;
    loads.push_back([]() -> QCoro::Task<void> { co_await AutomationConfigLoader::instance().loadConfig(); });
    loads.push_back([]() -> QCoro::Task<void> { co_await ConfigPaths::instance().loadSetupData(); });
    loads.push_back(
        []() -> QCoro::Task<void> { co_await CategoryConfigurationService::instance().loadCategories(); });
    const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(loads), options_.settingsLimit);
    if (outcome.timedOut)
        co_return QStringLiteral("timed out");
    co_return outcome.error;
}

std::optional<TransferHotkeyActions::Recording> AppTransferHotkeyActions::recording()
{
    GlobalProviderContainer* shared = container();
    if (shared == nullptr)
        return std::nullopt;
    RecordingSessionController* controller = RecordingSessionController::of(*shared);
    if (controller == nullptr)
        return std::nullopt;
    Recording recording;
    recording.state = controller->state().state;
    recording.patientId = controller->state().patientId.value_or(QString());
    const PatientFormNotifier* form = PatientFormNotifier::of(*shared);
    // Only the open patient's documentation counts, never what is left of another one.
    recording.hasContent = form != nullptr && !recording.patientId.isEmpty() &&
                           form->patientId() == recording.patientId && form->state().hasAnyContent();
    return recording;
}

QCoro::Task<void> AppTransferHotkeyActions::stopRecordingAndShowSendDialog()
{
    GlobalProviderContainer* shared = container();
    QPointer<RecordingSessionController> controller =
        shared != nullptr ? RecordingSessionController::of(*shared) : nullptr;
    if (!controller)
        throw std::runtime_error("no recording controller");
    const QString patientId = controller->state().patientId.value_or(QString());
    co_await controller->stopRecordingAndShowSendDialog();
    SendDialogRequests::instance().request(patientId, SendDialogRequests::Reason::recordingStopped);
}

void AppTransferHotkeyActions::requestSendDialog()
{
    GlobalProviderContainer* shared = container();
    RecordingSessionController* controller =
        shared != nullptr ? RecordingSessionController::of(*shared) : nullptr;
    if (controller == nullptr) {
        log(kPrefix + QStringLiteral("No recording controller, send dialog not requested"));
        return;
    }
    controller->setPendingAction(RecordingAction::shouldShowSendDialog);
    SendDialogRequests::instance().request(controller->state().patientId.value_or(QString()),
                                           SendDialogRequests::Reason::openPatient);
}

QCoro::Task<void> AppTransferHotkeyActions::startRecording(QString patientId)
{
    GlobalProviderContainer* shared = container();
    QPointer<RecordingSessionController> controller =
        shared != nullptr ? RecordingSessionController::of(*shared) : nullptr;
    if (!controller)
        throw std::runtime_error("no recording controller");
    co_await controller->startRecording(std::move(patientId));
}

QCoro::Task<void> AppTransferHotkeyActions::importFromWord()
{
    WordImportFlowOptions word = options_.word;
    if (word.importer == nullptr)
        word.importer = importer();
    if (word.container == nullptr)
        word.container = container();
    co_await nuvra::importFromWord(std::move(word));
}

QCoro::Task<std::optional<DetectedPatient>> AppTransferHotkeyActions::extractEmrInfoViaCdp()
{
    QPointer<AppTransferHotkeyActions> self(this);
    Preferences* store = preferences();
    try {
        log(kPrefix + QStringLiteral("Extracting EMR info using CDP mode"));
        if (!browser_) {
            browser_ = sharedCdpClient();
            if (!browser_) {
                browser_ = CdpClient::create(defaultCdpClientOptions());
                setSharedCdpClient(browser_);
            }
        }
        if (store == nullptr || !CdpPatientValidator::isConfigured(store)) {
            log(kPrefix + QStringLiteral("CDP not configured properly"));
            log(kPrefix +
                QStringLiteral("Please configure patient name selectors in CDP Configuration screen"));
            co_return std::nullopt;
        }
        if (store->getString(QLatin1String(cdp_keys::emrUrl)).value_or(QString()).trimmed().isEmpty()) {
            log(kPrefix + QStringLiteral("CDP EMR URL not configured"));
            co_return std::nullopt;
        }
        const std::optional<QString> name = co_await CdpPatientValidator::extractPatientName(store);
        if (!self)
            co_return std::nullopt;
        if (!name || name->trimmed().isEmpty()) {
            log(kPrefix + QStringLiteral("Failed to extract patient name via CDP"));
            co_return std::nullopt;
        }
        log(kPrefix + QStringLiteral("Successfully extracted patient via CDP: ") +
            logSafeHash(name->trimmed()));
        DetectedPatient patient;
        patient.name = name->trimmed();
        if (store->contains(QLatin1String(cdp_keys::presetConfiguration))) {
            const std::optional<QString> email = co_await CdpPatientValidator::extractPatientEmail(store);
            if (!self)
                co_return std::nullopt;
            if (email && !email->isEmpty()) {
                log(kPrefix + QStringLiteral("Extracted patient email via CDP: ") + logSafeHash(*email));
                patient.email = *email;
            }
        }
        co_return patient;
    } catch (...) {
        log(kPrefix + QStringLiteral("Error extracting EMR info via CDP: ") +
            errorText(std::current_exception()));
        co_return std::nullopt;
    }
}

QCoro::Task<std::vector<PvsWindow>> AppTransferHotkeyActions::findPvsWindows()
{
    QPointer<AppTransferHotkeyActions> self(this);
    auto recorded = co_await AutomationConfigLoader::instance().loadEmrWindow();
    if (!self)
        co_return std::vector<PvsWindow>{};
    if (!recorded)
        log(kPrefix + QStringLiteral("Recorded PVS window not readable: ") + recorded.error());
    const bool known = recorded && *recorded && (*recorded)->isValid();
    criterion_ = known ? (*recorded)->searchCriteria : QStringLiteral("praxis");
    recordedTitle_ =
        known && !(*recorded)->windowTitle.isEmpty() ? std::optional((*recorded)->windowTitle) : std::nullopt;
    const QString criterion = criterion_;
    const std::vector<FoundWindow> found = co_await UiAutomation::instance().findWindows(criterion);
    if (!self)
        co_return std::vector<PvsWindow>{};
    Preferences* store = preferences();
    const QString patternSet =
        store != nullptr ? AutomationConfigLoader::migrateWindowTitlePatternSet(*store) : QStringLiteral("C");
    std::vector<PvsWindow> windows;
    for (const FoundWindow& window : found) {
        PvsWindow entry{window.handle, window.title, std::nullopt};
        try {
            entry.patient = co_await readWindowPatient(window, patternSet);
        } catch (...) {
            log(kPrefix + QStringLiteral("Failed to extract patient from window ") +
                logSafeHash(window.title) + QStringLiteral(": ") + errorText(std::current_exception()));
        }
        if (!self)
            co_return std::vector<PvsWindow>{};
        windows.push_back(std::move(entry));
    }
    co_return windows;
}

bool AppTransferHotkeyActions::automationConfigExists()
{
    try {
        return QFileInfo(ConfigPaths::instance().cachedConfigFilePath()).isFile();
    } catch (const std::exception&) {
        return false;
    }
}

QCoro::Task<std::optional<PvsWindow>> AppTransferHotkeyActions::pickWindow(std::vector<PvsWindow> windows)
{
    QWidget* context = nullptr;
    if (options_.pickerContext) {
        context = options_.pickerContext();
    } else if (Navigator* navigator = appNavigator()) {
        context = navigator->currentPage() != nullptr ? navigator->currentPage() : navigator;
    }
    // The PVS is in front when the key is pressed: the choice is offered over this window.
    if (PatientImportService* service = importer())
        service->bringAppToFront();
    std::vector<EmrWindowCandidate> candidates;
    for (const PvsWindow& window : windows) {
        candidates.push_back(
            EmrWindowCandidate{window.handle, window.title, QString(),
                               window.patient ? std::optional(window.patient->name) : std::nullopt});
    }
    const std::optional<EmrWindowCandidate> chosen =
        co_await EmrWindowPickerDialog::pick(context, candidates);
    if (!chosen)
        co_return std::nullopt;
    for (PvsWindow& window : windows) {
        if (window.handle == chosen->windowHandle)
            co_return std::move(window);
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> AppTransferHotkeyActions::patientNameTargetIds()
{
    co_return co_await PatientValidator::loadPatientNameTargetIds();
}

QCoro::Task<void> AppTransferHotkeyActions::importPatient(DetectedPatient patient)
{
    PatientImportService* service = importer();
    if (service == nullptr)
        throw std::runtime_error("patient import not available");
    std::optional<qint64> handle =
        patient.windowHandle != 0 ? std::optional(patient.windowHandle) : std::nullopt;
    std::optional<QString> insurance =
        patient.insuranceType.isEmpty() ? std::nullopt : std::optional(patient.insuranceType);
    co_await service->importPatient(patient.name, handle, insurance);
}

}  // namespace nuvra
