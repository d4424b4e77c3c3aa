#include "automation/preprocessing_panel.h"

#include "automation/transformation_service.h"
#include "platform/log.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace nuvra {
namespace {

const char* kNewline = "newline_replacement";
const char* kJoin = "join_json_keys";

QLabel* smallGrey(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(theme::font(11));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    return label;
}

QLabel* messageBox(const QColor& tint, QWidget* parent)
{
    auto* box = new QLabel(parent);
    box->setWordWrap(true);
    box->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px; color: %2; }")
                           .arg(QColor(tint.red(), tint.green(), tint.blue(), 30).name(QColor::HexArgb), tint.name()));
    return box;
}

QString quotedText(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString orNull(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("null"));
}

}  // namespace

PreprocessingPanel::PreprocessingPanel(std::optional<PreprocessingConfig> initial, OnChanged onChanged,
                                       QString sampleContent, QWidget* parent)
    : QFrame(parent), onChanged_(std::move(onChanged)), sample_(std::move(sampleContent))
{
    setObjectName(QStringLiteral("preprocessingPanel"));
    setStyleSheet(QStringLiteral("#preprocessingPanel { background: white; border-radius: %1px; border: 1px solid #E0E0E0; }")
                      .arg(theme::kCardRadius));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(theme::icon(QStringLiteral("update")).pixmap(20, 20));
    auto* title = new QLabel(QStringLiteral("Preprocessing Configuration"), this);
    title->setFont(theme::font(14, QFont::Bold));
    switch_ = new QCheckBox(QStringLiteral("Enable"), this);
    header->addWidget(icon);
    header->addWidget(title, 1);
    header->addWidget(switch_);
    layout->addLayout(header);
    layout->addWidget(smallGrey(QStringLiteral("Configure data transformations to be applied during sequence building."), this));

    body_ = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 8, 0, 0);
    bodyLayout->addWidget(new QLabel(QStringLiteral("Transformation Type"), body_));
    typeChoice_ = new QComboBox(body_);
    typeChoice_->addItem(QStringLiteral("Newline Replacement"), QString::fromLatin1(kNewline));
    typeChoice_->addItem(QStringLiteral("Join JSON Keys"), QString::fromLatin1(kJoin));
    typeChoice_->setPlaceholderText(QStringLiteral("Transformation Type"));
    typeChoice_->setCurrentIndex(-1);
    bodyLayout->addWidget(typeChoice_);
    parameters_ = new QWidget(body_);
    parametersLayout_ = new QVBoxLayout(parameters_);
    parametersLayout_->setContentsMargins(0, 8, 0, 0);
    bodyLayout->addWidget(parameters_);
    previewCard_ = new QFrame(body_);
    auto* previewLayout = new QVBoxLayout(previewCard_);
    auto* previewTitle = new QLabel(QStringLiteral("Preview"), previewCard_);
    previewTitle->setFont(theme::font(12, QFont::Bold));
    previewLayout->addWidget(previewTitle);
    previewLabel_ = new QLabel(previewCard_);
    previewLabel_->setWordWrap(true);
    QFont mono(QStringLiteral("monospace"), 12);
    mono.setStyleHint(QFont::Monospace);
    previewLabel_->setFont(mono);
    previewLabel_->setStyleSheet(QStringLiteral("QLabel { background: white; border: 1px solid #BDBDBD; padding: 6px; }"));
    previewLayout->addWidget(previewLabel_);
    bodyLayout->addWidget(previewCard_);
    layout->addWidget(body_);

    if (initial) {
        enabled_ = true;
        if (const auto* join = std::get_if<JoinJsonKeysConfig>(&*initial)) {
            selectedType_ = QString::fromLatin1(kJoin);
            icdMode_ = join->icdSuffixMode;
        } else {
            selectedType_ = QString::fromLatin1(kNewline);
        }
    }
    rebuildParameters();
    if (initial) {
        if (const auto* join = std::get_if<JoinJsonKeysConfig>(&*initial)) {
            parameterController(QStringLiteral("delimiter"))->setText(join->delimiter);
            parameterController(QStringLiteral("prefix"))->setText(join->prefix);
            parameterController(QStringLiteral("suffix"))->setText(join->suffix);
        } else {
            parameterController(QStringLiteral("replacementText"))->setText(std::get<NewlineReplacementConfig>(*initial).replacementText);
        }
    }
    updating_ = true;
    switch_->setChecked(enabled_);
    typeChoice_->setCurrentIndex(selectedType_ ? typeChoice_->findData(*selectedType_) : -1);
    updating_ = false;
    connect(switch_, &QCheckBox::toggled, this, &PreprocessingPanel::switchToggled);
    connect(typeChoice_, &QComboBox::activated, this, &PreprocessingPanel::typeChosen);
    redraw();
}

QLineEdit* PreprocessingPanel::parameterController(const QString& name)
{
    QPointer<QLineEdit>& field = fields_[name];
    if (!field) {
        field = new QLineEdit(this);
        field->setObjectName(name);
        connect(field, &QLineEdit::textEdited, this, [this] { parameterChanged(); });
    }
    return field;
}

QString PreprocessingPanel::fieldText(const QString& name) const
{
    const auto it = fields_.find(name);
    return it != fields_.end() && it->second ? it->second->text() : QString();
}

std::optional<PreprocessingConfig> PreprocessingPanel::currentConfig() const
{
    if (selectedType_ == QLatin1String(kNewline)) return NewlineReplacementConfig{fieldText(QStringLiteral("replacementText"))};
    if (selectedType_ == QLatin1String(kJoin))
        return JoinJsonKeysConfig{fieldText(QStringLiteral("delimiter")), icdMode_, fieldText(QStringLiteral("prefix")),
                                  fieldText(QStringLiteral("suffix"))};
    return std::nullopt;
}

std::optional<QString> PreprocessingPanel::emptyParameterWarning(const PreprocessingConfig& config)
{
    if (const auto* join = std::get_if<JoinJsonKeysConfig>(&config); join && join->delimiter.isEmpty())
        return QStringLiteral("Warning: Delimiter is empty. Keys will be joined without separation.");
    return std::nullopt;
}

void PreprocessingPanel::switchToggled(bool on)
{
    if (updating_) return;
    if (on) {
        enabled_ = true;
        redraw();
        return;
    }
    enabled_ = false;
    selectedType_.reset();
    for (auto& [name, field] : fields_) delete field.data();
    fields_.clear();
    validationError_.reset();
    warning_.reset();
    compatibilityError_.reset();
    updating_ = true;
    typeChoice_->setCurrentIndex(-1);
    updating_ = false;
    rebuildParameters();
    if (onChanged_) onChanged_(std::nullopt);
    redraw();
}

void PreprocessingPanel::typeChosen(int index)
{
    if (updating_ || index < 0) return;
    const QString type = typeChoice_->itemData(index).toString();
    log(QStringLiteral("[PREPROCESS] Transformation type changed to: ") + type);
    log(QStringLiteral("[PREPROCESS] Sample content: ") + quotedText(sample_));
    selectedType_ = type;
    for (auto& [name, field] : fields_) delete field.data();
    fields_.clear();
    icdMode_ = IcdSuffixMode::none;
    validationError_.reset();
    warning_.reset();
    compatibilityError_.reset();
    log(QStringLiteral("[PREPROCESS] Checking content compatibility..."));
    compatibilityError_ = TransformationService::validateContentCompatibility(sample_, type);
    log(QStringLiteral("[PREPROCESS] Content compatibility error: ") + orNull(compatibilityError_));
    rebuildParameters();
    validateCurrentConfiguration();
    reportConfig();
    redraw();
}

void PreprocessingPanel::parameterChanged()
{
    if (updating_) return;
    if (icdChoice_ && selectedType_ == QLatin1String(kJoin))
        icdMode_ = enumFromString<IcdSuffixMode>(icdChoice_->currentData().toString()).value_or(IcdSuffixMode::none);
    if (selectedType_) {
        log(QStringLiteral("[PREPROCESS] Re-checking content compatibility on parameter change..."));
        compatibilityError_ = TransformationService::validateContentCompatibility(sample_, *selectedType_);
        log(QStringLiteral("[PREPROCESS] Updated content compatibility error: ") + orNull(compatibilityError_));
    }
    validateCurrentConfiguration();
    reportConfig();
    redraw();
}

void PreprocessingPanel::setSampleContent(const QString& sampleContent)
{
    if (sampleContent == sample_) return;
    const QString old = sample_;
    sample_ = sampleContent;
    if (!selectedType_) return;
    log(QStringLiteral("[PREPROCESS] Sample content changed, scheduling re-validation after frame..."));
    log(QStringLiteral("[PREPROCESS] Old content: ") + quotedText(old));
    log(QStringLiteral("[PREPROCESS] New content: ") + quotedText(sampleContent));
    // The dialog may close before the next frame: the panel goes with it.
    QTimer::singleShot(0, this, [self = QPointer<PreprocessingPanel>(this)] {
        if (!self || !self->isVisible() || !self->selectedType_) return;
        self->compatibilityError_ = TransformationService::validateContentCompatibility(self->sample_, *self->selectedType_);
        log(QStringLiteral("[PREPROCESS] Updated compatibility error after content change: ") + orNull(self->compatibilityError_));
        self->validateCurrentConfiguration();
        self->reportConfig();
        self->redraw();
    });
}

void PreprocessingPanel::validateCurrentConfiguration()
{
    log(QStringLiteral("[PREPROCESS] _validateCurrentConfiguration called"));
    validationError_.reset();
    warning_.reset();
    if (!enabled_ || !selectedType_) {
        log(QStringLiteral("[PREPROCESS] Skipping validation - not enabled or no type selected"));
        return;
    }
    if (compatibilityError_) {
        log(QStringLiteral("[PREPROCESS] Skipping validation - content compatibility error exists: ") + *compatibilityError_);
        return;
    }
    const std::optional<PreprocessingConfig> config = currentConfig();
    if (!config) {
        log(QStringLiteral("[PREPROCESS] No current config created"));
        return;
    }
    if (const auto* newline = std::get_if<NewlineReplacementConfig>(&*config); newline && newline->replacementText.isEmpty())
        validationError_ = QStringLiteral("Replacement text cannot be empty");
    log(QStringLiteral("[PREPROCESS] Config validation error: ") + orNull(validationError_));
    if (!validationError_) {
        warning_ = emptyParameterWarning(*config);
        log(QStringLiteral("[PREPROCESS] Empty parameter warning: ") + orNull(warning_));
    }
    if (*selectedType_ == QLatin1String(kJoin)) {
        log(QStringLiteral("[PREPROCESS] Running additional JSON validation on sample content"));
        const JsonValidationResult result = TransformationService::validateJsonContent(sample_);
        log(QStringLiteral("[PREPROCESS] JSON validation result: isValid=%1, error=%2")
                .arg(result.isValid ? "true" : "false", orNull(result.error)));
        if (!result.isValid) {
            validationError_ = result.error;
            log(QStringLiteral("[PREPROCESS] Setting validation error from JSON validation: ") + orNull(result.error));
        }
    }
}

void PreprocessingPanel::reportConfig()
{
    if (!onChanged_) return;
    const std::optional<PreprocessingConfig> config = currentConfig();
    const bool emptyNewline = config && std::holds_alternative<NewlineReplacementConfig>(*config)
                              && std::get<NewlineReplacementConfig>(*config).replacementText.isEmpty();
    if (!enabled_ || !selectedType_ || !config || emptyNewline || validationError_) {
        onChanged_(std::nullopt);
        return;
    }
    onChanged_(config);
}

void PreprocessingPanel::rebuildParameters()
{
    // The fields themselves are owned by the panel and kept in fields_; only the layout is rebuilt.
    while (QLayoutItem* item = parametersLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget && !fields_.count(widget->objectName())) widget->deleteLater();
        delete item;
    }
    icdChoice_ = nullptr;
    delimiterNote_ = nullptr;
    compatibilityBox_ = messageBox(theme::kRed, parameters_);
    parametersLayout_->addWidget(compatibilityBox_);
    fieldsBlock_ = new QWidget(parameters_);
    auto* fields = new QVBoxLayout(fieldsBlock_);
    fields->setContentsMargins(0, 0, 0, 0);
    const auto addField = [&](const char* name, const QString& label, const QString& hint) {
        fields->addWidget(new QLabel(label, fieldsBlock_));
        QLineEdit* field = parameterController(QString::fromLatin1(name));
        field->setParent(fieldsBlock_);
        field->setPlaceholderText(hint);
        fields->addWidget(field);
    };
    if (selectedType_ == QLatin1String(kNewline)) {
        addField("replacementText", QStringLiteral("Replacement Text"),
                 QStringLiteral("Enter text to replace newlines with (e.g., \" \")"));
        fields->addWidget(smallGrey(QStringLiteral("This will replace all newline characters (\\n) with the specified text."),
                                    fieldsBlock_));
    } else if (selectedType_ == QLatin1String(kJoin)) {
        addField("prefix", QStringLiteral("Prefix (optional)"), QStringLiteral("Text inserted before the joined output (e.g., \"L : \")"));
        addField("delimiter", QStringLiteral("Delimiter"), QStringLiteral("Enter delimiter to join keys with (e.g., \", \")"));
        fields->addWidget(smallGrey(
            QStringLiteral("Extracts JSON keys from valid JSON or placeholders (e.g., {icd}) that resolve to JSON."), fieldsBlock_));
        delimiterNote_ = new QLabel(QStringLiteral("Note: Empty delimiter will join keys without separation."), fieldsBlock_);
        delimiterNote_->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(theme::kOrange.name()));
        fields->addWidget(delimiterNote_);
        addField("suffix", QStringLiteral("Suffix (optional)"), QStringLiteral("Text appended after the joined output (e.g., \" (codes)\")"));
        fields->addWidget(new QLabel(QStringLiteral("ICD suffix handling"), fieldsBlock_));
        icdChoice_ = new QComboBox(fieldsBlock_);
        icdChoice_->addItem(QStringLiteral("None"), enumName(IcdSuffixMode::none));
        icdChoice_->addItem(QStringLiteral("Add + before G/Z/V/A"), enumName(IcdSuffixMode::addPlus));
        icdChoice_->addItem(QStringLiteral("Strip trailing G/Z/V/A"), enumName(IcdSuffixMode::strip));
        icdChoice_->setCurrentIndex(icdChoice_->findData(enumName(icdMode_)));
        connect(icdChoice_, &QComboBox::activated, this, [this] { parameterChanged(); });
        fields->addWidget(icdChoice_);
        fields->addWidget(smallGrey(QStringLiteral("Applied to each code after JSON keys are extracted, before joining."), fieldsBlock_));
    }
    errorBox_ = messageBox(theme::kRed, fieldsBlock_);
    warningBox_ = messageBox(theme::kOrange, fieldsBlock_);
    fields->addWidget(errorBox_);
    fields->addWidget(warningBox_);
    parametersLayout_->addWidget(fieldsBlock_);
}

bool PreprocessingPanel::isPreviewShown() const
{
    if (!enabled_ || !selectedType_ || sample_.isEmpty() || validationError_ || compatibilityError_) return false;
    const std::optional<PreprocessingConfig> config = currentConfig();
    if (!config) return false;
    if (const auto* newline = std::get_if<NewlineReplacementConfig>(&*config)) return !newline->replacementText.isEmpty();
    return true;
}

QString PreprocessingPanel::previewText() const
{
    const std::optional<PreprocessingConfig> config = currentConfig();
    return config ? TransformationService::previewTransformation(sample_, *config) : QString();
}

void PreprocessingPanel::redraw()
{
    body_->setVisible(enabled_);
    parameters_->setVisible(selectedType_.has_value());
    compatibilityBox_->setVisible(compatibilityError_.has_value());
    compatibilityBox_->setText(compatibilityError_.value_or(QString()));
    fieldsBlock_->setVisible(!compatibilityError_);
    errorBox_->setVisible(validationError_.has_value());
    errorBox_->setText(validationError_.value_or(QString()));
    warningBox_->setVisible(!validationError_ && warning_);
    warningBox_->setText(warning_.value_or(QString()));
    if (delimiterNote_) delimiterNote_->setVisible(fieldText(QStringLiteral("delimiter")).isEmpty());
    const QString outline = validationError_ ? theme::kRed.name() : QStringLiteral("#BDBDBD");
    for (const char* name : {"replacementText", "delimiter"}) {
        if (const auto it = fields_.find(QString::fromLatin1(name)); it != fields_.end() && it->second)
            it->second->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 4px; }").arg(outline));
    }
    const bool preview = isPreviewShown();
    previewCard_->setVisible(preview);
    if (preview) {
        previewLabel_->setText(previewText());
        const QColor tint = warning_ ? theme::kOrange : theme::kPrimary;
        previewCard_->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 8px; }")
                                        .arg(QColor(tint.red(), tint.green(), tint.blue(), 30).name(QColor::HexArgb)));
    }
}

}  // namespace nuvra
