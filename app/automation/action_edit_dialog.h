#pragma once

#include "automation/preprocessing_panel.h"
#include "automation/sequence_action.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace nuvra {



// The first problem of a skip expression, or none; an empty one is a problem only while skipping
// is switched on.
std::optional<QString> validatePlaceholderExpression(const QString& expression, bool skipEnabled = true);

// Adds or changes one step of a sequence. Stores nothing itself.
class ActionEditDialog : public QDialog {
    Q_OBJECT
public:
    explicit ActionEditDialog(std::optional<SequenceAction> action, QWidget* parent = nullptr);

    // Opens the dialog over `parent` and completes with the built action, or none when cancelled.
    static QCoro::Task<std::optional<SequenceAction>> edit(QWidget* parent, std::optional<SequenceAction> action);

    QCoro::Task<void> loadRecordedTargets();
    bool canSave() const;
    SequenceAction buildAction() const;
    QString previewSampleContent() const;

    // For the tests and the builder.
    bool isLoadingTargets() const { return loadingTargets_; }
    const std::vector<std::pair<QString, QString>>& recordedTargets() const { return targets_; }
    std::optional<QString> selectedType() const { return type_; }
    std::optional<QString> skipError() const { return skipError_; }
    QComboBox* typePicker() const { return typePicker_; }
    QComboBox* targetPicker() const { return targetPicker_; }
    QComboBox* keyPicker() const { return keyPicker_; }
    QCheckBox* skipBox() const { return skipBox_; }
    QLineEdit* skipField() const { return skipField_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* cancelButton() const { return cancel_; }
    PreprocessingPanel* preprocessingPanel() const { return panel_; }
    // The input of a parameter: a QLineEdit or a QPlainTextEdit; null when the type has none.
    QWidget* parameterField(const QString& name) const;
    // The message under a field, empty when it has none.
    QString fieldMessage(const QString& name) const;
    QString sectionMessage() const;

signals:
    void targetsLoaded();

private:
    void chooseType(int index);
    void rebuildBody();
    void refresh();
    void setText(const QString& name, const QString& value);
    QString textValue(const QString& name) const;
    std::optional<qint64> numberValue(const QString& name) const;
    void setNumber(const QString& name, std::optional<qint64> value);
    QWidget* buildTextInput(const QString& name, QWidget* parent);
    QWidget* buildNumberInput(const QString& name, QWidget* parent);
    QWidget* buildKeyInput(QWidget* parent);
    QWidget* buildTargetSection(QWidget* parent);
    void rebuildPanel();

    bool isNew_ = true;
    std::optional<QString> type_;
    std::optional<QString> targetId_;
    std::vector<std::pair<QString, QString>> texts_;
    std::vector<std::pair<QString, qint64>> numbers_;
    std::vector<QString> invalidNumbers_;
    std::vector<std::pair<QString, QString>> targets_;
    bool loadingTargets_ = true;
    bool skip_ = false;
    QString skipExpression_;
    std::optional<QString> skipError_;
    std::optional<PreprocessingConfig> preprocessing_;

    QComboBox* typePicker_ = nullptr;
    QLabel* typeMessage_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QPointer<QWidget> targetSection_;
    QPointer<QComboBox> targetPicker_;
    QPointer<QLabel> targetMessage_;
    QPointer<QComboBox> keyPicker_;
    std::vector<std::pair<QString, QPointer<QWidget>>> fields_;
    std::vector<std::pair<QString, QPointer<QLabel>>> messages_;
    QCheckBox* skipBox_ = nullptr;
    QLineEdit* skipField_ = nullptr;
    QLabel* skipHelp_ = nullptr;
    QWidget* panelHolder_ = nullptr;
    QPointer<PreprocessingPanel> panel_;
    QPushButton* primary_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace nuvra
