#pragma once

#include "automation/sequence_action.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace nuvra {

// The card of the action edit dialog where a step's preprocessing is set: enable switch, type,
// parameters, inline errors and warnings, and a live preview on the dialog's sample content. It
// saves nothing itself; after every relevant change it reports its configuration, or none.
class PreprocessingPanel : public QFrame {
    Q_OBJECT
public:
    using OnChanged = std::function<void(std::optional<PreprocessingConfig>)>;

    PreprocessingPanel(std::optional<PreprocessingConfig> initial, OnChanged onChanged, QString sampleContent,
                       QWidget* parent = nullptr);

    // The dialog rebuilt the panel with this sample; a different one is re-checked after the next frame.
    void setSampleContent(const QString& sampleContent);

    bool isSwitchedOn() const { return enabled_; }
    std::optional<QString> selectedType() const { return selectedType_; }
    std::optional<QString> validationError() const { return validationError_; }
    std::optional<QString> warning() const { return warning_; }
    std::optional<QString> compatibilityError() const { return compatibilityError_; }
    bool isPreviewShown() const;
    QString previewText() const;

    QLineEdit* parameterController(const QString& name);
    std::optional<PreprocessingConfig> currentConfig() const;
    static std::optional<QString> emptyParameterWarning(const PreprocessingConfig& config);

    // The controls, for the dialog's tests.
    QCheckBox* enableSwitch() const { return switch_; }
    QComboBox* typeChoice() const { return typeChoice_; }
    QComboBox* icdSuffixChoice() const { return icdChoice_; }

private:
    void switchToggled(bool on);
    void typeChosen(int index);
    void parameterChanged();
    void validateCurrentConfiguration();
    void reportConfig();
    void recheckCompatibility();
    void rebuildParameters();
    void redraw();
    QString fieldText(const QString& name) const;

    OnChanged onChanged_;
    QString sample_;
    bool enabled_ = false;
    std::optional<QString> selectedType_;
    IcdSuffixMode icdMode_ = IcdSuffixMode::none;
    std::map<QString, QPointer<QLineEdit>> fields_;
    std::optional<QString> validationError_;
    std::optional<QString> warning_;
    std::optional<QString> compatibilityError_;
    bool updating_ = false;

    QCheckBox* switch_ = nullptr;
    QWidget* body_ = nullptr;
    QComboBox* typeChoice_ = nullptr;
    QWidget* parameters_ = nullptr;
    QVBoxLayout* parametersLayout_ = nullptr;
    QComboBox* icdChoice_ = nullptr;
    QLabel* delimiterNote_ = nullptr;
    QLabel* compatibilityBox_ = nullptr;
    QWidget* fieldsBlock_ = nullptr;
    QLabel* errorBox_ = nullptr;
    QLabel* warningBox_ = nullptr;
    QFrame* previewCard_ = nullptr;
    QLabel* previewLabel_ = nullptr;
};

}  // namespace nuvra
