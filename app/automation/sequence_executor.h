#pragma once

#include "automation/automation_service.h"
#include "automation/group_execution_config.h"
#include "automation/placeholder_values.h"
#include "automation/sequence_action.h"
#include "platform/config_paths.h"
#include "record/patient_form_data.h"
#include "record/patient_type.h"
#include "record/session_protocol.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nuvra {

struct ExecutionResult {
    bool success = false;
    std::optional<QString> errorMessage;
    std::optional<int> failedStepIndex;
    QString logFilePath;

    static ExecutionResult succeeded(const QString& logFilePath) { return {true, std::nullopt, std::nullopt, logFilePath}; }
    static ExecutionResult failure(const QString& message, std::optional<int> index, const QString& logFilePath)
    {
        return {false, message, index, logFilePath};
    }
    bool operator==(const ExecutionResult&) const = default;
    QString toString() const;
};

// What reading the stored sequence found: no configuration, an unreadable one (with the failing
// element and the reason), an empty one, or the actions. An unreadable sequence is never treated as
// empty, so that nothing saves over it and no run reports success on it.
struct AutomationSequenceLoad {
    enum class Status { noConfiguration, unreadable, empty, loaded };
    Status status = Status::noConfiguration;
    std::vector<SequenceAction> actions;
    std::optional<int> failedIndex;
    QString reason;

    QString failureMessage() const;
};

QCoro::Task<AutomationSequenceLoad> loadAutomationSequence();

// The native send's chain over the stored configuration: the sequence (an unreadable one fails with
// its reason, none or an empty one with "No actions to execute"), the record adjusted to the
// insurance, the group settings, the run.
struct StoredSequenceRun {
    PatientFormData form{};
    std::optional<PatientType> patientType{};
    IcdProvenanceMap provenance{};
    WindowHandle window = 0;
    bool clearCoordinateCache = true;
    std::optional<QString> confirmedPatient{};
};
QCoro::Task<ExecutionResult> executeStoredSequence(StoredSequenceRun run);
QString describeAction(const SequenceAction& action);
void appendConversationDebugLog(const QString& message);

bool isChainDelimiter(const SequenceAction& action);
std::vector<std::vector<SequenceAction>> splitIntoGroups(const std::vector<SequenceAction>& actions);

// One iteration of a multi-send group: a text piece, or a key with its value.
struct MultiSendItem {
    QString value;
    std::optional<QString> pairValue;
    bool operator==(const MultiSendItem&) const = default;
};
std::expected<std::vector<MultiSendItem>, QString> splitForMultiSend(const QString& content, const MultiSendConfig& config);
std::expected<QStringList, QString> splitLongText(const QString& text, qint64 maximum);
std::expected<std::vector<std::pair<QString, QString>>, QString> splitJsonKeys(const QString& content, bool albisIcdFormat,
                                                                               bool extractIcdCodesOnly,
                                                                               bool removePlusSigns);
QString formatJsonKeyEntry(const QString& key, const QString& value, const SendEachJsonKeyConfig& config);
QString normalizeAlbisIcdCode(const QString& code);
std::optional<SequenceAction> findPlaceholderAction(const std::vector<SequenceAction>& group);
QString placeholderNameOf(const SequenceAction& action);

struct SequenceExecutorOptions {
    std::shared_ptr<UiAutomation> backend{};  // none: the installed backend
    std::optional<QString> logFilePath{};     // none: the process's execution log
    std::function<QDateTime()> clock{};       // none: local time
    std::chrono::milliseconds retryWait{100};
    std::shared_ptr<EmrWindowSource> windows{};  // none: patient detection, refreshing the window
    std::function<QCoro::Task<std::optional<SetupData>>()> loadSetup{};
};

// Runs a stored sequence against the practice system's window. One run at a time per process.
class SequenceExecutor {
public:
    explicit SequenceExecutor(SequenceExecutorOptions options = {});

    static SequenceExecutor& instance();
    static void setInstance(std::unique_ptr<SequenceExecutor> executor);

    // Set by Escape while a send or a run is in progress; the caller clears it when it enters its
    // running state, and every way out of a run clears it.
    static inline bool cancelRequested = false;

    QCoro::Task<ExecutionResult> executeSequence(std::vector<SequenceAction> actions, WindowHandle window,
                                                 bool clearCoordinateCache, PatientFormData form,
                                                 std::optional<GroupExecutionConfig> groups,
                                                 std::optional<PatientType> patientType,
                                                 std::optional<QString> confirmedPatient = std::nullopt);

    bool isRunning() const { return running_; }
    QString logFilePath() const { return logPath(); }
    int totalActions() const { return total_; }
    int executedActions() const { return executed_; }
    int skippedActions() const { return skipped_; }

    struct ActionOutcome {
        int status = 0;
        std::optional<WindowHandle> newWindow;
    };
    // The setup data must outlive the awaited call.
    QCoro::Task<std::expected<ActionOutcome, QString>> executeAction(SequenceAction action, WindowHandle window,
                                                                     const std::optional<SetupData>& setup);
    QCoro::Task<std::optional<WindowHandle>> refreshWindowHandle();
    SequenceAction applyTransformations(const SequenceAction& action, int index);

private:
    using TargetOperation = std::function<QCoro::Task<int>(WindowHandle, TargetInfo)>;

    UiAutomation& backend() const;
    QString logPath() const;
    void writeLine(const QString& text) const;
    void trace(const QString& line) const;
    void writeSummary() const;
    QCoro::Task<ExecutionResult> run(std::vector<SequenceAction> actions, WindowHandle window,
                                     std::optional<GroupExecutionConfig> groups, PlaceholderValues values);
    QCoro::Task<ExecutionResult> runActions(const std::vector<SequenceAction>& actions, WindowHandle window,
                                            const PlaceholderValues& values, std::optional<int> group,
                                            const std::optional<SetupData>& setup);
    QCoro::Task<ExecutionResult> executeGroupedSequence(const std::vector<SequenceAction>& actions, WindowHandle window,
                                                        const GroupExecutionConfig& config,
                                                        const PlaceholderValues& values);
    QCoro::Task<ExecutionResult> executeMultiSendGroup(const std::vector<SequenceAction>& group,
                                                       const MultiSendConfig& config, WindowHandle window,
                                                       const PlaceholderValues& values, int groupNumber,
                                                       const std::optional<SetupData>& setup);
    std::shared_ptr<const TargetInfo> targetInfoFor(const QString& id, const std::optional<SetupData>& setup,
                                                    bool traceMissing);
    QCoro::Task<std::optional<SetupData>> loadSetup();
    QCoro::Task<ActionOutcome> retryWithRefreshedWindow(TargetOperation operation, WindowHandle window,
                                                        QString targetId, const std::optional<SetupData>* setup);

    SequenceExecutorOptions options_;
    bool running_ = false;
    int total_ = 0;
    int executed_ = 0;
    int skipped_ = 0;
    std::optional<QString> confirmedPatient_;
};

}  // namespace nuvra
