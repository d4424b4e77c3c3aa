#pragma once

#include "automation/group_execution_config.h"
#include "automation/sequence_action.h"
#include "integration/native_automation_config.h"
#include "platform/config_paths.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nuvra {

// The problems of one action, in the order its type checks them; empty when it is complete.
QStringList validateSequenceAction(const SequenceAction& action);
bool isSequenceActionComplete(const SequenceAction& action);

std::expected<SequenceAction, TransformationBuildError> applyActionPreprocessing(const SequenceAction& action);
std::expected<std::vector<SequenceAction>, QString> buildTransformedSequence(const std::vector<SequenceAction>& actions);
// The same, building in place: actions without preprocessing are not copied.
std::expected<std::vector<SequenceAction>, QString> buildTransformedSequence(std::vector<SequenceAction>&& actions);

// The "TRANSFORMATION ERROR" blocks go to automation_execution.log in the private temporary
// folder: the original content may be documentation text.
QString transformationErrorLogPath();
void logBuildTransformationError(const TransformationBuildError& error);

// Changes the stored set-up in place; an error text leaves the file untouched.
using SetupChange = std::function<std::expected<void, QString>(SetupData& data)>;

struct AutomationSetupStoreOptions {
    // Empty: the process-wide configuration file.
    std::function<QCoro::Task<SetupLoadResult>()> read{};
    std::function<QCoro::Task<std::expected<NativeConfigSaved, QString>>(SetupData)> write{};
};

// The one writer of automation_config.json for the automation pages. Every change reads the stored
// file afresh, applies itself and writes, one change at a time in the order they were started, so
// that two pages saving at once keep each other's edits. A file that exists but cannot be read is
// never replaced from here.
class AutomationSetupStore : public QObject {
    Q_OBJECT
public:
    explicit AutomationSetupStore(AutomationSetupStoreOptions options = {});

    static AutomationSetupStore& instance();
    static void setInstance(std::unique_ptr<AutomationSetupStore> store);

    // `owner` is the page that asked: when it is gone by the time a change fails, the failure is
    // shown on the root navigator instead.
    QCoro::Task<std::expected<NativeConfigSaved, QString>> update(SetupChange change, QPointer<QObject> owner = {});
    // Whole-document writes (a restore, a preset) take their turn in the same queue, so that no
    // page's read-modify-write straddles them.
    using Replacement = std::function<QCoro::Task<std::expected<void, QString>>()>;
    QCoro::Task<std::expected<void, QString>> replace(Replacement write);
    // The stored set-up as the pages read it: none for no file, an error text for an unreadable one.
    QCoro::Task<std::expected<std::optional<SetupData>, QString>> read();

    bool isIdle() const { return serving_ == nextTicket_; }
    // Waits for the queued changes, at most `limit`; true when none is left.
    QCoro::Task<bool> drain(std::chrono::milliseconds limit = std::chrono::seconds(5));

signals:
    void turnEnded();

private:
    QCoro::Task<std::expected<NativeConfigSaved, QString>> run(const SetupChange& change);

    AutomationSetupStoreOptions options_;
    quint64 nextTicket_ = 0;
    quint64 serving_ = 0;
};

// "The stored automation configuration cannot be read (...)": what the pages say instead of saving.
QString unreadableSetupMessage(const QString& reason);

// Where each stored group went after the list was edited: old group number to new. A group that is
// not named lost all its actions.
using GroupMoves = std::map<int, int>;
GroupExecutionConfig moveGroupSettings(const GroupExecutionConfig& config, const GroupMoves& moves);

// Builds the actions, then stores them, and the group settings when given (else the stored ones
// stay, moved with their groups when moves are given), through the store.
QCoro::Task<std::expected<void, QString>> saveAutomationSequence(std::vector<SequenceAction> actions,
                                                                 std::optional<GroupExecutionConfig> groups,
                                                                 QPointer<QObject> owner = {},
                                                                 std::optional<GroupMoves> moves = std::nullopt);

}  // namespace nuvra
