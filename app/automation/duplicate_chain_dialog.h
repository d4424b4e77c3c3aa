#pragma once

#include "automation/sequence_action.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace nuvra {

struct ChainDuplicationRequest {
    std::vector<int> actionIndices;
    int duplicateCount = 1;
    std::optional<std::map<int, std::map<QString, QString>>> parameterOverrides;
    std::optional<std::map<int, QString>> skipConditionOverrides;
    bool operator==(const ChainDuplicationRequest&) const = default;
};

// Picks actions of the sequence, whole chains or one by one, how often to copy them and the texts
// and skip conditions the copies get. Changes nothing itself.
class DuplicateChainDialog : public QDialog {
    Q_OBJECT
public:
    explicit DuplicateChainDialog(std::vector<SequenceAction> actions, QWidget* parent = nullptr);

    static QCoro::Task<std::optional<ChainDuplicationRequest>> ask(QWidget* parent, std::vector<SequenceAction> actions);

    static std::vector<std::vector<int>> buildChains(const std::vector<SequenceAction>& actions);
    static QString actionDisplayName(const QString& type);
    static QString actionSummary(const SequenceAction& action);
    static QString chainSummary(const std::vector<SequenceAction>& chain);
    static std::optional<QString> validateSkipExpression(const QString& expression);

    void syncActionSelection();
    std::optional<QString> validationMessage() const;
    bool canDuplicate() const;
    std::optional<ChainDuplicationRequest> buildRequest() const;

    // For the tests.
    const std::vector<std::vector<int>>& chains() const { return chains_; }
    const std::vector<bool>& actionSelection() const { return actionSelected_; }
    void setChainSelected(int chain, bool on);
    void setActionSelected(int action, bool on);
    void pressSelectAll();
    void setIndividualMode(bool individual);
    void setCount(int count);
    QPlainTextEdit* textField(int action) const;
    QLineEdit* skipField(int action) const;
    QPushButton* duplicateButton() const { return duplicate_; }
    QLabel* banner() const { return banner_; }
    QLabel* counter() const { return counter_; }

private:
    void rebuild();
    void refresh();
    bool isEditable(int index) const;
    void dropFields(int index);

    std::vector<SequenceAction> actions_;
    std::vector<std::vector<int>> chains_;
    std::vector<bool> actionSelected_;
    std::vector<bool> chainSelected_;
    bool individual_ = false;
    int count_ = 1;
    std::map<int, QPointer<QPlainTextEdit>> textFields_;
    std::map<int, QPointer<QLineEdit>> skipFields_;
    std::map<int, std::map<QString, QString>> parameterOverrides_;
    std::map<int, QString> skipOverrides_;

    QCheckBox* selectAll_ = nullptr;
    QLabel* counter_ = nullptr;
    QRadioButton* chainsMode_ = nullptr;
    QRadioButton* individualMode_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* parameters_ = nullptr;
    QVBoxLayout* parametersLayout_ = nullptr;
    QComboBox* countPicker_ = nullptr;
    QLabel* banner_ = nullptr;
    QPushButton* duplicate_ = nullptr;
};

}  // namespace nuvra
