/*
 * Declares a Qt page that keeps a loaded action sequence, its split into groups and the numbers of
 * the selected groups, next to one ExecutionState that tells how far the page has come. Loading
 * and running are coroutines, so the page must outlive a task it has started. The signal carries
 * no data: a listener reads the new state and message through the getters.
 */
#pragma once

#include "automation/execution_state.h"
#include "automation/group_execution_config.h"
#include "automation/sequence_action.h"
#include "record/patient_form_data.h"
#include "record/patient_type.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <set>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace nuvra {

// What a run of some groups of a sequence is: the chosen groups joined by delimiters, and the
// group settings moved to the positions the groups now have.
struct GroupSelectionRun {
    std::vector<SequenceAction> actions;
    std::optional<GroupExecutionConfig> groups;
};
// The executor looks settings up by a group's position in the run, so they must be renumbered
// along with the actions. With groups 0 and 2 selected out of three, the old group 2 runs as group
// 1, and its settings have to be found under 1.
GroupSelectionRun selectGroupsToRun(const std::vector<std::vector<SequenceAction>>& groups,
                                    const std::set<int>& selected, const std::optional<GroupExecutionConfig>& config);

// The documentation a test run types: every section filled, each text marked as a test.
PatientFormData sequenceTestRecord();

// "/automatisierung/execution": tries the stored sequence on the PVS window with test texts.
class SequenceExecutionPage : public QWidget {
    Q_OBJECT
public:
    explicit SequenceExecutionPage(QWidget* parent = nullptr);
    ~SequenceExecutionPage() override;

    static QString groupSummary(const std::vector<SequenceAction>& group);

    QCoro::Task<void> initializeAndLoad();
    QCoro::Task<void> initializeAutomation();
    QCoro::Task<void> loadSequence();
    QCoro::Task<void> execute();
    void openLogFile();
    static void appendDebugLog(const QString& message);
    QString statusText() const;

    ExecutionState state() const { return state_; }
    std::optional<QString> message() const { return message_; }
    // Hands out the page's own vector, so the reference shows later changes and ends with the
    // page. Copy it to keep a state.
    const std::vector<std::vector<SequenceAction>>& groups() const { return groups_; }
    const std::set<int>& selectedGroups() const { return selected_; }
    PatientType testPatientType() const { return patientType_; }
    std::optional<QString> logFilePath() const { return logPath_; }
    QPushButton* playButton() const { return play_; }
    QPushButton* retryButton() const { return retry_; }
    QWidget* groupCard() const { return groupCard_; }
    QWidget* logSection() const { return logSection_; }
    QWidget* patientRow() const { return patientRow_; }
    QRadioButton* privatButton() const { return privat_; }
    QCheckBox* groupBox(int group) const;
    QPushButton* selectAllButton() const { return selectAll_; }
    QPushButton* deselectAllButton() const { return deselectAll_; }
    QLabel* statusLabel() const { return status_; }

signals:
    void stateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void setState(ExecutionState state);
    void refresh();
    void rebuildGroups();

    ExecutionState state_ = ExecutionState::noSequence;
    std::vector<SequenceAction> sequence_;
    std::vector<std::vector<SequenceAction>> groups_;
    // Positions in groups_. The set holds each number once and in ascending order, so the order of
    // ticking leaves no trace.
    std::set<int> selected_;
    PatientType patientType_ = PatientType::gkv;
    std::optional<QString> message_;
    std::optional<QString> logPath_;
    bool initialized_ = false;

    // The child widgets start as null and the getters pass the pointers on unchecked, so a caller
    // must not use one before the page has created it.
    QLabel* status_ = nullptr;
    QWidget* patientRow_ = nullptr;
    QRadioButton* gkv_ = nullptr;
    QRadioButton* privat_ = nullptr;
    QLabel* patientHint_ = nullptr;
    QWidget* groupCard_ = nullptr;
    QLabel* groupHeading_ = nullptr;
    QPushButton* selectAll_ = nullptr;
    QPushButton* deselectAll_ = nullptr;
    QVBoxLayout* groupRows_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* play_ = nullptr;
    QWidget* logSection_ = nullptr;
    QPushButton* logLine_ = nullptr;
};

}  // namespace nuvra
