#pragma once

#include "automation/group_execution_config.h"
#include "automation/sequence_action.h"

#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

// The route arguments of "/automatisierung/group-configuration".
struct GroupConfigurationArguments {
    std::vector<SequenceAction> sequence;
    // None: the page was cancelled or found nothing to configure.
    std::function<void(std::optional<GroupExecutionConfig>)> onConfigurationComplete;
};

// Problems by group index, as the page lists them.
std::map<int, QString> validateGroupExecutionConfig(const GroupExecutionConfig& config,
                                                    const std::vector<std::vector<SequenceAction>>& groups);
QString appendPlaceholderToSkipCondition(const QString& current, const QString& item);
// The groups of a sequence: delimiters end a group and belong to none; no group is empty.
std::vector<std::vector<SequenceAction>> buildGroups(const std::vector<SequenceAction>& sequence);

// Sets, group by group, how a sequence's groups run: once, or over the items of a placeholder, and
// when they are skipped.
class GroupConfigurationPage : public QWidget {
    Q_OBJECT
public:
    struct GroupState {
        QString execution = QStringLiteral("none");
        qint64 maxLength = 255;
        // The max-length field holds something that is not a number.
        bool maxLengthInvalid = false;
        QString skipCondition;
        bool removePlusSigns = false;
        bool extractIcdCodesOnly = false;
        bool albisIcdFormat = false;
    };

    explicit GroupConfigurationPage(GroupConfigurationArguments arguments, QWidget* parent = nullptr);

    static QString groupSummary(const std::vector<SequenceAction>& group);

    QCoro::Task<void> loadGroupExecutionConfig();
    GroupExecutionConfig buildGroupExecutionConfig() const;
    QCoro::Task<bool> saveConfiguration(bool showSuccess = true);
    QCoro::Task<void> next();
    void cancel();
    QCoro::Task<void> backToBuilder();

    const std::vector<std::vector<SequenceAction>>& groups() const { return groups_; }
    const std::vector<GroupState>& states() const { return states_; }
    bool isLoaded() const { return loaded_; }
    QComboBox* executionPicker(int group) const;
    QLineEdit* maxLengthField(int group) const;
    QLineEdit* skipField(int group) const;
    QCheckBox* flagBox(int group, const QString& name) const;
    QString skipError(int group) const;
    QPushButton* nextButton() const { return next_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* backButton() const { return back_; }
    void choosePlaceholder(int group, const QString& item);

signals:
    void loadFinished();

private:
    void build();
    void rebuildCards();
    QWidget* buildCard(int index, QWidget* parent);
    void finish(std::optional<GroupExecutionConfig> config);

    std::vector<SequenceAction> sequence_;
    std::function<void(std::optional<GroupExecutionConfig>)> onComplete_;
    std::vector<std::vector<SequenceAction>> groups_;
    std::vector<GroupState> states_;
    bool loaded_ = false;
    bool finished_ = false;

    QWidget* cards_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* back_ = nullptr;
};

}  // namespace nuvra

Q_DECLARE_METATYPE(nuvra::GroupConfigurationArguments)
