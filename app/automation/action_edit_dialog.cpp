#include "automation/action_edit_dialog.h"

#include "automation/automation_action_catalog.h"
#include "automation/automation_page_parts.h"
#include "automation/placeholder_insert_button.h"
#include "automation/preprocessing_panel.h"
#include "automation/sequence_saving.h"
#include "platform/log.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// Target names and texts come from the stored file: never rendered as rich text.
using automation_parts::plain;

QLabel* messageLabel(QWidget* parent)
{
    auto* label = plain(QString(), parent, 11);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    label->hide();
    return label;
}

void showMessage(QLabel* label, const QString& text)
{
    if (!label)
        return;
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QString targetNameOf(const QString& id, const QJsonObject& target)
{
    for (const char* key : {"friendlyName", "name"}) {
        const QJsonValue value = target.value(QLatin1String(key));
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString();
    }
    return id;
}

bool isMultiLine(const QString& name)
{
    return name == u"text" || name == u"expectedText";
}

bool takesPlaceholders(const QString& name)
{
    return name == u"text" || name == u"searchText" || name == u"sequence" || name == u"expectedText";
}

}  // namespace

std::optional<QString> validatePlaceholderExpression(const QString& expression, bool skipEnabled)
{
    const QString trimmed = expression.trimmed();
    if (trimmed.isEmpty())
        return skipEnabled ? std::optional<QString>(QStringLiteral("Please enter a placeholder expression"))
                           : std::nullopt;
    if (!trimmed.startsWith(QLatin1Char('{')) || !trimmed.endsWith(QLatin1Char('}')) || trimmed.size() < 2)
        return QStringLiteral("Expression must be wrapped in curly braces: {placeholder}");
    const QString inner = trimmed.mid(1, trimmed.size() - 2);
    if (inner.isEmpty())
        return QStringLiteral("Placeholder name cannot be empty");
    if (inner.contains(QLatin1Char('['))) {
        if (!inner.endsWith(QLatin1Char(']')))
            return QStringLiteral("Invalid array notation - missing closing bracket");
        const qsizetype open = inner.indexOf(QLatin1Char('['));
        const qsizetype close = inner.indexOf(QLatin1Char(']'));
        if (open > close)
            return QStringLiteral("Invalid array notation - misplaced closing bracket");
        const QString index = inner.mid(open + 1, close - open - 1);
        if (index.isEmpty())
            return QStringLiteral("Array index cannot be empty");
        bool ok = false;
        const qint64 number = index.toLongLong(&ok);
        if (!ok)
            return QStringLiteral("Array index must be a number");
        if (number < 0)
            return QStringLiteral("Array index must be a positive number");
        if (number > 3)
            return QStringLiteral("Array index must be between 0 and 3");
        if (inner.left(open).isEmpty())
            return QStringLiteral("Placeholder name cannot be empty");
    }
    if (inner.contains(QLatin1Char('{')) || inner.contains(QLatin1Char('}')))
        return QStringLiteral("Nested braces are not allowed");
    if (inner.count(QLatin1Char('[')) > 1 || inner.count(QLatin1Char(']')) > 1)
        return QStringLiteral("Only one array index is allowed per expression");
    if (inner.count(QLatin1Char('[')) != inner.count(QLatin1Char(']')))
        return QStringLiteral("Mismatched brackets in array notation");
    return std::nullopt;
}

ActionEditDialog::ActionEditDialog(std::optional<SequenceAction> action, QWidget* parent) : QDialog(parent)
{
    isNew_ = !action.has_value();
    setObjectName(QStringLiteral("actionEditDialog"));
    setWindowTitle(isNew_ ? QStringLiteral("Add Action") : QStringLiteral("Edit Action"));
    if (QWidget* window = parent ? parent->window() : nullptr) {
        resize(std::min(600, window->width() * 8 / 10), std::max(320, window->height() * 8 / 10));
        setMaximumHeight(std::max(320, window->height() * 8 / 10));
    } else {
        resize(600, 640);
    }

    auto* outer = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    header->addWidget(plain(windowTitle(), this, 16, QFont::Bold), 1);
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(theme::icon(QStringLiteral("close"), theme::kText));
    close->setFlat(true);
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    outer->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    column->addWidget(plain(QStringLiteral("Action Type"), content, 12, QFont::DemiBold));
    typePicker_ = new QComboBox(content);
    typePicker_->setObjectName(QStringLiteral("typePicker"));
    typePicker_->setPlaceholderText(QStringLiteral("Action Type"));
    for (const AutomationActionCatalogEntry& entry : AutomationActionCatalog::entries())
        typePicker_->addItem(entry.displayName, entry.type);
    typePicker_->setCurrentIndex(-1);
    column->addWidget(typePicker_);
    typeMessage_ = messageLabel(content);
    column->addWidget(typeMessage_);

    body_ = new QWidget(content);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body_);

    auto* skipCard = new QFrame(content);
    skipCard->setObjectName(QStringLiteral("skipCard"));
    skipCard->setStyleSheet(QStringLiteral("#skipCard { border: 1px solid #E0E0E0; border-radius: 8px; }"));
    auto* skipLayout = new QVBoxLayout(skipCard);
    skipLayout->addWidget(plain(QStringLiteral("Skip Configuration"), skipCard, 13, QFont::Bold));
    skipBox_ = new QCheckBox(QStringLiteral("Skip if empty"), skipCard);
    skipLayout->addWidget(skipBox_);
    skipLayout->addWidget(plain(QStringLiteral("Skip this action when the specified placeholder is empty"),
                                     skipCard, 11));
    skipField_ = new QLineEdit(skipCard);
    skipField_->setObjectName(QStringLiteral("skipExpression"));
    skipField_->setPlaceholderText(QStringLiteral("e.g., {medication[3]} or {icd[2]}"));
    skipField_->setToolTip(QStringLiteral("Placeholder Expression"));
    skipField_->hide();
    skipLayout->addWidget(skipField_);
    skipHelp_ = plain(QStringLiteral("Use {placeholder} or {placeholder[index]} format"), skipCard, 11);
    skipHelp_->hide();
    skipLayout->addWidget(skipHelp_);
    column->addWidget(skipCard);

    panelHolder_ = new QWidget(content);
    auto* panelLayout = new QVBoxLayout(panelHolder_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(panelHolder_);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel_);
    primary_ = new QPushButton(isNew_ ? QStringLiteral("Add Action") : QStringLiteral("Save Changes"), this);
    primary_->setObjectName(QStringLiteral("primaryButton"));
    primary_->setStyleSheet(theme::filledButtonStyle());
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (canSave())
            accept();
    });
    footer->addWidget(primary_);
    outer->addLayout(footer);

    connect(typePicker_, &QComboBox::activated, this, &ActionEditDialog::chooseType);
    connect(skipBox_, &QCheckBox::toggled, this, [this](bool on) {
        skip_ = on;
        if (!on) {
            skipExpression_.clear();
            skipField_->clear();
            skipError_.reset();
        } else {
            skipError_ = validatePlaceholderExpression(skipExpression_, true);
        }
        refresh();
    });
    connect(skipField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        skipExpression_ = text;
        skipError_ = validatePlaceholderExpression(text, skip_);
        refresh();
    });

    loadRecordedTargets();
    if (action) {
        type_ = action->type;
        targetId_ = action->targetId;
        preprocessing_ = action->preprocessingConfig;
        for (const auto& [name, value] : action->parameters.fields()) {
            if (name == u"skipIfEmpty") {
                if (const QString* text = json::asString(value); text && !text->isEmpty()) {
                    skip_ = true;
                    skipExpression_ = *text;
                    skipError_ = validatePlaceholderExpression(*text, true);
                }
                continue;
            }
            if (const QString* text = json::asString(value))
                setText(name, *text);
            else if (const qint64* number = std::get_if<qint64>(&value.storage()))
                setNumber(name, *number);
        }
        const int index = typePicker_->findData(action->type);
        typePicker_->setCurrentIndex(index);
        {
            const QSignalBlocker block(skipBox_);
            skipBox_->setChecked(skip_);
        }
        skipField_->setText(skipExpression_);
    }
    rebuildBody();
    rebuildPanel();
    refresh();
}

QCoro::Task<std::optional<SequenceAction>> ActionEditDialog::edit(QWidget* parent, std::optional<SequenceAction> action)
{
    auto* dialog = new ActionEditDialog(std::move(action), parent);
    QPointer<ActionEditDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    std::optional<SequenceAction> built;
    if (guard && result == QDialog::Accepted)
        built = guard->buildAction();
    if (guard)
        guard->deleteLater();
    co_return built;
}

QCoro::Task<void> ActionEditDialog::loadRecordedTargets()
{
    QPointer<ActionEditDialog> self(this);
    loadingTargets_ = true;
    std::expected<std::optional<SetupData>, QString> stored = std::unexpected(QString());
    try {
        stored = co_await AutomationSetupStore::instance().read();
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    if (stored && *stored && !(*stored)->targets.empty()) {
        targets_.clear();
        for (const auto& [id, target] : (*stored)->targets)
            targets_.emplace_back(id, targetNameOf(id, target));
    }
    loadingTargets_ = false;
    rebuildBody();
    refresh();
    emit targetsLoaded();
}

void ActionEditDialog::chooseType(int index)
{
    const QString type = typePicker_->itemData(index).toString();
    type_ = type;
    targetId_.reset();
    texts_.clear();
    numbers_.clear();
    invalidNumbers_.clear();
    skip_ = false;
    skipExpression_.clear();
    skipError_.reset();
    {
        const QSignalBlocker block(skipBox_);
        skipBox_->setChecked(false);
    }
    skipField_->clear();
    if (const AutomationActionCatalogEntry* entry = AutomationActionCatalog::find(type))
        for (const auto& [name, value] : entry->defaults)
            setNumber(name, value);
    rebuildBody();
    refresh();
}

void ActionEditDialog::setText(const QString& name, const QString& value)
{
    for (auto& [key, text] : texts_)
        if (key == name) {
            text = value;
            return;
        }
    texts_.emplace_back(name, value);
}

QString ActionEditDialog::textValue(const QString& name) const
{
    for (const auto& [key, text] : texts_)
        if (key == name)
            return text;
    return {};
}

std::optional<qint64> ActionEditDialog::numberValue(const QString& name) const
{
    for (const auto& [key, number] : numbers_)
        if (key == name)
            return number;
    return std::nullopt;
}

void ActionEditDialog::setNumber(const QString& name, std::optional<qint64> value)
{
    for (auto it = numbers_.begin(); it != numbers_.end(); ++it)
        if (it->first == name) {
            if (value)
                it->second = *value;
            else
                numbers_.erase(it);
            return;
        }
    if (value)
        numbers_.emplace_back(name, *value);
}

QWidget* ActionEditDialog::parameterField(const QString& name) const
{
    for (const auto& [key, field] : fields_)
        if (key == name)
            return field;
    return nullptr;
}

QString ActionEditDialog::fieldMessage(const QString& name) const
{
    for (const auto& [key, label] : messages_)
        if (key == name && label && !label->isHidden())
            return label->text();
    return {};
}

QString ActionEditDialog::sectionMessage() const
{
    if (targetSection_)
        if (auto* card = targetSection_->findChild<QLabel*>(QStringLiteral("targetSectionNote")))
            return card->text();
    return {};
}

QWidget* ActionEditDialog::buildTargetSection(QWidget* parent)
{
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    if (loadingTargets_) {
        auto* busy = new QProgressBar(section);
        busy->setRange(0, 0);
        busy->setMaximumHeight(6);
        busy->setTextVisible(false);
        layout->addWidget(busy);
        auto* note = plain(QStringLiteral("Loading targets..."), section, 12);
        note->setObjectName(QStringLiteral("targetSectionNote"));
        layout->addWidget(note);
        return section;
    }
    const bool unrecorded = targetId_ && !targetId_->isEmpty()
        && std::none_of(targets_.begin(), targets_.end(), [&](const auto& t) { return t.first == *targetId_; });
    if (targets_.empty() && !unrecorded) {
        auto* note = plain(QStringLiteral("No targets available. Please record some targets first."), section, 12);
        note->setObjectName(QStringLiteral("targetSectionNote"));
        note->setStyleSheet(QStringLiteral("QLabel { background: #FFF3E0; color: %1; border-radius: 8px; padding: 8px; }")
                                .arg(theme::kOrange.darker(140).name()));
        layout->addWidget(note);
        return section;
    }
    layout->addWidget(plain(QStringLiteral("Target"), section, 12, QFont::DemiBold));
    targetPicker_ = new QComboBox(section);
    targetPicker_->setObjectName(QStringLiteral("targetPicker"));
    for (const auto& [id, name] : targets_)
        targetPicker_->addItem(name, id);
    // A step may name a target that is no longer recorded: keep its id, and say so.
    if (unrecorded)
        targetPicker_->addItem(*targetId_ + QStringLiteral(" (not recorded)"), *targetId_);
    targetPicker_->setCurrentIndex(targetId_ ? targetPicker_->findData(*targetId_) : -1);
    connect(targetPicker_, &QComboBox::activated, this, [this](int index) {
        targetId_ = targetPicker_->itemData(index).toString();
        refresh();
    });
    layout->addWidget(targetPicker_);
    targetMessage_ = messageLabel(section);
    layout->addWidget(targetMessage_);
    return section;
}

QWidget* ActionEditDialog::buildTextInput(const QString& name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString label = AutomationActionCatalog::parameterLabel(name);
    layout->addWidget(plain(label, box, 12, QFont::DemiBold));
    auto* row = new QHBoxLayout;
    QWidget* field = nullptr;
    const auto focused = [] { log(QStringLiteral("Text field focused - global hotkeys should be disabled")); };
    if (isMultiLine(name)) {
        auto* edit = new QPlainTextEdit(box);
        edit->setPlainText(textValue(name));
        edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 3 + 16);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, name, edit] {
            setText(name, edit->toPlainText());
            refresh();
        });
        field = edit;
        row->addWidget(edit, 1);
        if (takesPlaceholders(name))
            row->addWidget(new PlaceholderInsertButton(edit, QStringLiteral("Insert Placeholder"), [this] { refresh(); }, box));
    } else {
        auto* edit = new QLineEdit(textValue(name), box);
        connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
            setText(name, text);
            refresh();
        });
        field = edit;
        row->addWidget(edit, 1);
        if (takesPlaceholders(name))
            row->addWidget(new PlaceholderInsertButton(edit, QStringLiteral("Insert Placeholder"), [this] { refresh(); }, box));
    }
    field->setObjectName(QStringLiteral("param_") + name);
    field->setAccessibleName(label);
    connect(qApp, &QApplication::focusChanged, field, [field, focused](QWidget*, QWidget* now) {
        if (now == field)
            focused();
    });
    layout->addLayout(row);
    if (takesPlaceholders(name))
        layout->addWidget(plain(QStringLiteral("Tip: Use the + button to insert mock data placeholders"), box, 11));
    auto* message = messageLabel(box);
    layout->addWidget(message);
    fields_.emplace_back(name, field);
    messages_.emplace_back(name, message);
    return box;
}

QWidget* ActionEditDialog::buildNumberInput(const QString& name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString label = AutomationActionCatalog::parameterLabel(name);
    layout->addWidget(plain(label, box, 12, QFont::DemiBold));
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QStringLiteral("param_") + name);
    edit->setAccessibleName(label);
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), edit));
    qint64 initial = 0;
    if (const auto stored = numberValue(name))
        initial = *stored;
    else if (const AutomationActionCatalogEntry* entry = type_ ? AutomationActionCatalog::find(*type_) : nullptr;
             entry && entry->defaults.contains(name))
        initial = entry->defaults.at(name);
    edit->setText(QString::number(initial));
    connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok);  // 32 bits: the executor reads no wider number
        std::erase(invalidNumbers_, name);
        if (ok && value >= 1)
            setNumber(name, value);
        else
            invalidNumbers_.push_back(name);
        refresh();
    });
    row->addWidget(edit, 1);
    row->addWidget(plain(QStringLiteral("ms"), box, 12));
    layout->addLayout(row);
    auto* message = messageLabel(box);
    layout->addWidget(message);
    fields_.emplace_back(name, edit);
    messages_.emplace_back(name, message);
    return box;
}

QWidget* ActionEditDialog::buildKeyInput(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plain(QStringLiteral("Key"), box, 12, QFont::DemiBold));
    keyPicker_ = new QComboBox(box);
    keyPicker_->setObjectName(QStringLiteral("keyPicker"));
    keyPicker_->setPlaceholderText(QStringLiteral("Key"));
    for (const SendKeyChoice& choice : SendKeyChoices())
        keyPicker_->addItem(choice.name, QVariant::fromValue(choice.code));
    const auto stored = numberValue(QStringLiteral("vkCode"));
    keyPicker_->setCurrentIndex(stored ? keyPicker_->findData(QVariant::fromValue(*stored)) : -1);
    connect(keyPicker_, &QComboBox::activated, this, [this](int index) {
        setNumber(QStringLiteral("vkCode"), keyPicker_->itemData(index).toLongLong());
        refresh();
    });
    layout->addWidget(keyPicker_);
    auto* message = messageLabel(box);
    layout->addWidget(message);
    fields_.emplace_back(QStringLiteral("vkCode"), keyPicker_.data());
    messages_.emplace_back(QStringLiteral("vkCode"), message);
    return box;
}

void ActionEditDialog::rebuildBody()
{
    fields_.clear();
    messages_.clear();
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater(), widget->hide();
        delete item;
    }
    const AutomationActionCatalogEntry* entry = type_ ? AutomationActionCatalog::find(*type_) : nullptr;
    if (!entry)
        return;
    if (entry->targetRequired) {
        targetSection_ = buildTargetSection(body_);
        bodyLayout_->addWidget(targetSection_);
    }
    for (const QString& name : entry->parameters) {
        if (name == u"vkCode")
            bodyLayout_->addWidget(buildKeyInput(body_));
        else if (AutomationActionCatalog::isNumericParameter(name))
            bodyLayout_->addWidget(buildNumberInput(name, body_));
        else
            bodyLayout_->addWidget(buildTextInput(name, body_));
    }
}

void ActionEditDialog::rebuildPanel()
{
    panel_ = new PreprocessingPanel(
        preprocessing_, [this](std::optional<PreprocessingConfig> config) {
            preprocessing_ = std::move(config);
            refresh();
        },
        previewSampleContent(), panelHolder_);
    panelHolder_->layout()->addWidget(panel_);
}

void ActionEditDialog::refresh()
{
    const AutomationActionCatalogEntry* entry = type_ ? AutomationActionCatalog::find(*type_) : nullptr;
    showMessage(typeMessage_, type_ ? QString() : QStringLiteral("Please select an action type"));
    showMessage(targetMessage_, entry && entry->targetRequired && (!targetId_ || targetId_->isEmpty())
                                    ? QStringLiteral("Please select a target")
                                    : QString());
    for (const auto& [name, label] : messages_) {
        QString message;
        if (name == u"vkCode") {
            const auto code = numberValue(name);
            if (!code || !isSendKeyChoice(*code))
                message = QStringLiteral("Please select a key");
        } else if (AutomationActionCatalog::isNumericParameter(name)) {
            if (std::ranges::find(invalidNumbers_, name) != invalidNumbers_.end())
                message = QStringLiteral("Please enter a valid positive number");
        } else if (textValue(name).isEmpty()) {
            message = QStringLiteral("Please enter ") + AutomationActionCatalog::parameterLabel(name).toLower();
        }
        showMessage(label, message);
    }
    skipField_->setVisible(skip_);
    skipHelp_->setVisible(skip_);
    skipHelp_->setText(skipError_.value_or(QStringLiteral("Use {placeholder} or {placeholder[index]} format")));
    skipHelp_->setStyleSheet(skipError_ ? QStringLiteral("color: %1;").arg(theme::kError.name()) : QString());
    if (panel_)
        panel_->setSampleContent(previewSampleContent());
    primary_->setEnabled(canSave());
}

bool ActionEditDialog::canSave() const
{
    if (!type_)
        return false;
    const AutomationActionCatalogEntry* entry = AutomationActionCatalog::find(*type_);
    if (!entry)
        return false;
    if (entry->targetRequired && (!targetId_ || targetId_->isEmpty())) {
        log(QStringLiteral("Validation failed: Target required but not selected"));
        return false;
    }
    for (const QString& name : entry->parameters) {
        if (!AutomationActionCatalog::isNumericParameter(name)) {
            if (textValue(name).isEmpty())
                return false;
            continue;
        }
        const auto value = numberValue(name);
        if (!value || std::ranges::find(invalidNumbers_, name) != invalidNumbers_.end()) {
            log(QStringLiteral("Validation failed: Missing numeric parameter ") + name);
            return false;
        }
        if (name == u"vkCode") {
            log(QStringLiteral("Validating vkCode: %1").arg(*value));
            if (!isSendKeyChoice(*value)) {
                log(QStringLiteral("Validation failed: vkCode %1 not in supported keys").arg(*value));
                return false;
            }
        } else if (*value < 1) {
            log(QStringLiteral("Validation failed: Parameter %1 must be positive: %2").arg(name).arg(*value));
            return false;
        }
    }
    if (skip_) {
        if (const auto error = validatePlaceholderExpression(skipExpression_, true)) {
            log(QStringLiteral("Validation failed: Skip expression error: ") + *error);
            return false;
        }
    }
    log(QStringLiteral("Validation passed for action type: ") + *type_);
    return true;
}

SequenceAction ActionEditDialog::buildAction() const
{
    json::Object parameters;
    for (const auto& [name, text] : texts_)
        parameters.append(name, text);
    for (const auto& [name, number] : numbers_)
        parameters.append(name, number);
    const QString expression = skipExpression_.trimmed();
    if (skip_ && !expression.isEmpty() && !validatePlaceholderExpression(expression, true))
        parameters.append(QStringLiteral("skipIfEmpty"), expression);
    SequenceAction action;
    action.type = type_.value_or(QString());
    action.targetId = targetId_ && !targetId_->isEmpty() ? targetId_ : std::nullopt;
    action.parameters = std::move(parameters);
    action.preprocessingConfig = preprocessing_;
    return action;
}

QString ActionEditDialog::previewSampleContent() const
{
    for (const auto& [name, text] : texts_)
        if (!text.trimmed().isEmpty())
            return text.trimmed();
    const QString type = type_.value_or(QString());
    static const QStringList pasting{"pasteToTargetSimple", "pasteToTargetWithVerify", "pasteShiftInsert",
                                     "pasteToTargetDirect", "setClipboardText",        "pasteToFocused",
                                     "pasteToFocusedShiftInsert"};
    static const QStringList searching{"sendKeySequence", "waitForTargetContainsPartialText", "targetContainsPartialText"};
    if (pasting.contains(type))
        return QStringLiteral("Sample text with\nmultiple lines\nfor preview");
    if (searching.contains(type))
        return QStringLiteral("{\"J32.0+G\": \"Chronische Sinusitis maxillaris\", \"H90.0+G+L\": "
                              "\"Schallleitungsschwerhörigkeit links\", \"J30.1+V\": \"Allergische Rhinitis\"}");
    return QStringLiteral("Sample content for preview");
}

}  // namespace nuvra
