#pragma once

#include "dictation/hotkey_service.h"
#include "conversation/word_import_flow.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class CdpClient;
class GlobalProviderContainer;
class PatientImportService;
class Preferences;

struct AppTransferHotkeyActionsOptions {
    // Null: the process-wide store, when there is one.
    Preferences* preferences = nullptr;
    // Empty: the process-wide container (none before the root exists).
    std::function<GlobalProviderContainer*()> container{};
    // Empty: the process-wide import service.
    std::function<PatientImportService*()> importer{};
    // What the window picker opens over; empty: the root navigator's page.
    std::function<QWidget*()> pickerContext{};
    // Passed on to the Word import as they are; its importer and container follow the two above.
    WordImportFlowOptions word{};
    // The three settings loads of a press before the start-up loaded them.
    std::chrono::milliseconds settingsLimit{3000};
};

// What a transfer press acts on in the running app: the container's recording controller, the
// Word import, the browser and window detection of the PVS patient, the window picker and the
// patient import. The send confirmation is asked for through SendDialogRequests.
class AppTransferHotkeyActions final : public QObject, public TransferHotkeyActions {
    Q_OBJECT
public:
    explicit AppTransferHotkeyActions(AppTransferHotkeyActionsOptions options = {},
                                      QObject* parent = nullptr);
    ~AppTransferHotkeyActions() override;

    QCoro::Task<std::optional<QString>> loadSettings() override;
    std::optional<Recording> recording() override;
    QCoro::Task<void> stopRecordingAndShowSendDialog() override;
    void requestSendDialog() override;
    QCoro::Task<void> startRecording(QString patientId) override;
    QCoro::Task<void> importFromWord() override;
    QCoro::Task<std::optional<DetectedPatient>> extractEmrInfoViaCdp() override;
    QCoro::Task<std::vector<PvsWindow>> findPvsWindows() override;
    QString pvsSearchCriterion() override { return criterion_; }
    std::optional<QString> recordedWindowTitle() override { return recordedTitle_; }
    bool automationConfigExists() override;
    QCoro::Task<std::optional<PvsWindow>> pickWindow(std::vector<PvsWindow> windows) override;
    QCoro::Task<void> importPatient(DetectedPatient patient) override;
    QCoro::Task<QStringList> patientNameTargetIds() override;

    // Disconnects and forgets the browser client this made.
    void dispose();

private:
    Preferences* preferences() const;
    GlobalProviderContainer* container() const;
    PatientImportService* importer() const;

    AppTransferHotkeyActionsOptions options_;
    QString criterion_ = QStringLiteral("praxis");
    std::optional<QString> recordedTitle_;
    std::shared_ptr<CdpClient> browser_;
};

}  // namespace nuvra
