#pragma once

#include "dictation/hotkey_definition.h"
#include "dictation/idle_hotkey_action.h"
#include "platform/global_hotkeys.h"
#include "recording/recording_state.h"
#include "ui/app_translator.h"
#include "ui/toast.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class Preferences;

// A patient found in the practice system.
struct DetectedPatient {
    QString name;
    QString email;
    QString insuranceType;  // "GKV" or "Privat"; empty when not known
    qint64 windowHandle = 0;
    bool operator==(const DetectedPatient&) const = default;
};

// One window of the practice system and the patient its title or fields name, if any.
struct PvsWindow {
    qint64 handle = 0;
    QString title;
    std::optional<DetectedPatient> patient;
};

// The stored integration mode is the browser one.
bool isCdpModeActive(const Preferences* preferences);
// What a press does while nothing records: native and cdp find the patient in the PVS, Word
// imports the letter, GDT and file transfer record the open patient, api sends it. An unknown
// name counts as native.
IdleHotkeyAction idleHotkeyActionForMode(const QString& modeName);

// What a transfer press acts on. The application's recording, send dialog, Word import and
// patient detection implement it; tests give a recorded stand-in.
class TransferHotkeyActions {
public:
    struct Recording {
        RecordingState state = RecordingState::idle;
        QString patientId;  // empty: no patient open
        bool hasContent = false;
    };

    virtual ~TransferHotkeyActions() = default;
    // The automation configuration, the setup data and the report categories; an error text on failure.
    virtual QCoro::Task<std::optional<QString>> loadSettings() = 0;
    // None when the state container does not exist.
    virtual std::optional<Recording> recording() = 0;
    virtual QCoro::Task<void> stopRecordingAndShowSendDialog() = 0;
    virtual void requestSendDialog() = 0;
    virtual QCoro::Task<void> startRecording(QString patientId) = 0;
    virtual QCoro::Task<void> importFromWord() = 0;
    virtual QCoro::Task<std::optional<DetectedPatient>> extractEmrInfoViaCdp() = 0;
    // The recorded window's search text ("praxis" when none) and the windows that match it.
    virtual QCoro::Task<std::vector<PvsWindow>> findPvsWindows() = 0;
    virtual QString pvsSearchCriterion() = 0;
    // The title of the recorded PVS window, to choose among windows of one patient; none when unknown.
    virtual std::optional<QString> recordedWindowTitle() = 0;
    virtual bool automationConfigExists() = 0;
    // Several windows show a patient: the user chooses; none when cancelled.
    virtual QCoro::Task<std::optional<PvsWindow>> pickWindow(std::vector<PvsWindow> windows) = 0;
    virtual QCoro::Task<void> importPatient(DetectedPatient patient) = 0;
    // The ids of the recorded patient-name targets; throws when the configuration cannot be read.
    virtual QCoro::Task<QStringList> patientNameTargetIds() { co_return QStringList{}; }
};

struct HotkeyServiceOptions {
    Preferences* preferences = nullptr;
    GlobalHotkeys* hotkeys = nullptr;
    TransferHotkeyActions* actions = nullptr;
    // showToast on the root's context when empty.
    std::function<void(const Toast&)> toast{};
    std::chrono::milliseconds settingsLimit{3000};
    std::chrono::milliseconds detectionLimit{3000};
    std::chrono::milliseconds importLimit{5000};
};

// The transfer hotkey: one press stops a recording and asks for the send dialog, or acts on the
// patient open in the practice system as the integration mode says.
class HotkeyService : public QObject {
    Q_OBJECT
public:
    explicit HotkeyService(HotkeyServiceOptions options, QObject* parent = nullptr);
    ~HotkeyService() override;

    static HotkeyService* instance();
    static void setInstance(HotkeyService* service);
    static HotkeyDefinition defaultCustomHotkey() { return HotkeyDefinition::defaultCustom(); }

    void loadAndRegister();
    // For the log only: whether patient detection has recorded name targets to read.
    QCoro::Task<bool> checkPatientValidatorConfigured();
    // A refused key keeps the old one registered and stored, and the error is passed on.
    std::expected<void, QString> updateHotkey(const HotkeyDefinition& hotkey);
    void dispose();

    QCoro::Task<void> handleHotkeyPress();
    // The automation setup page records targets with the key: while set it gets every press alone.
    void setAlternateHandler(std::function<void()> handler) { alternateHandler_ = std::move(handler); }
    void clearAlternateHandler();

    std::optional<HotkeyDefinition> hotkey() const { return definition_; }
    bool isProcessing() const { return processing_; }
    bool settingsLoaded() const { return settingsLoaded_; }

private:
    void showToast(ToastKind kind, const QString& title, const QString& description,
                   std::chrono::milliseconds duration = kToastDefaultDuration);
    // Texts of the table only: translated again when the toast is shown.
    void showToast(ToastKind kind, TextKey title, TextKey description,
                   std::chrono::milliseconds duration = kToastDefaultDuration);
    QString text(TextKey key) const;
    QCoro::Task<void> dispatch();
    QCoro::Task<void> findPatientInEmr();
    // Windows that all show one patient: the one most like the recorded window, when that is clear.
    std::optional<qsizetype> samePatientByTitle(const std::vector<PvsWindow>& named);
    void handleSendOpenPatient(const TransferHotkeyActions::Recording& recording);
    void showOpenPatientFirstToast(TextKey description);
    std::expected<void, QString> registerDefinition();

    HotkeyServiceOptions options_;
    std::optional<HotkeyDefinition> definition_;
    std::optional<GlobalHotkeys::Id> registration_;
    bool processing_ = false;
    bool settingsLoaded_ = false;
    std::function<void()> alternateHandler_;
};

}  // namespace nuvra
