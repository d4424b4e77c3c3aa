#include "automation/duplicate_chain_dialog.h"

#include "automation/automation_page_parts.h"
#include "automation/condition_evaluator.h"
#include "automation/placeholder_insert_button.h"
#include "automation/sequence_executor.h"
#include "ui/dialog_support.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {

namespace {

using automation_parts::plain;

void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

bool isPaste(const SequenceAction& action)
{
    return action.type == u"pasteToTargetSimple" || action.type == u"pasteToTargetWithVerify";
}

QString cut(const QString& text)
{
    return text.size() > 30 ? text.left(30) + QStringLiteral("...") : text;
}

}  // namespace

std::vector<std::vector<int>> DuplicateChainDialog::buildChains(const std::vector<SequenceAction>& actions)
{
    std::vector<std::vector<int>> chains;
    std::vector<int> current;
    for (int i = 0; i < int(actions.size()); ++i) {
        if (isChainDelimiter(actions[std::size_t(i)])) {
            if (!current.empty())
                chains.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(i);
        }
    }
    if (!current.empty())
        chains.push_back(std::move(current));
    return chains;
}

QString DuplicateChainDialog::actionDisplayName(const QString& type)
{
    static const std::map<QString, QString> names{
        {"ensureWindowFocus", "Ensure Window Focus"},
        {"clickTarget", "Click Target"},
        {"pasteToTargetSimple", "Paste to Target (Simple)"},
        {"pasteToTargetWithVerify", "Paste to Target (With Verify)"},
        {"pasteToFocused", "Paste to Focused Element"},
        {"sendKey", "Send Key"},
        {"sendCtrlA", "Send Ctrl+A (Select All)"},
        {"delay", "Delay"},
        {"waitForFieldEmpty", "Wait for Field Empty"},
        {"waitForFieldChange", "Wait for Field Change"},
        {"waitForTargetContainsPartialText", "Wait for Target Contains Partial Text"},
        {"setClipboardText", "Set Clipboard Text"},
        {"targetContainsPartialText", "Target Contains Partial Text"},
    };
    const auto it = names.find(type);
    return it == names.end() ? type : it->second;
}

QString DuplicateChainDialog::actionSummary(const SequenceAction& action)
{
    const QString name = actionDisplayName(action.type);
    for (const char* key : {"text", "searchText"})
        if (const json::Value* value = action.parameter(QLatin1String(key)))
            return name + QStringLiteral(": \"") + cut(json::textOf(*value)) + QLatin1Char('"');
    if (const json::Value* value = action.parameter(QStringLiteral("milliseconds")))
        return name + QStringLiteral(": ") + json::textOf(*value) + QStringLiteral("ms");
    if (const json::Value* value = action.parameter(QStringLiteral("timeout")))
        return name + QStringLiteral(": ") + json::textOf(*value) + QStringLiteral("ms timeout");
    return name;
}

QString DuplicateChainDialog::chainSummary(const std::vector<SequenceAction>& chain)
{
    if (chain.empty())
        return QStringLiteral("Empty chain");
    if (chain.size() == 1)
        return QStringLiteral("Single action: ") + chain.front().type;
    return QStringLiteral("%1 actions: %2 → %3").arg(chain.size()).arg(chain.front().type, chain.back().type);
}

std::optional<QString> DuplicateChainDialog::validateSkipExpression(const QString& expression)
{
    if (expression.isEmpty())
        return std::nullopt;
    static const QRegularExpression any(QStringLiteral("\\{[a-zA-Z]+(?:\\[\\d+\\])?\\}"));
    if (!any.match(expression).hasMatch())
        return QStringLiteral("Invalid format. Use {placeholder} or {placeholder[0]}");
    if (expression.count(QLatin1Char('{')) != expression.count(QLatin1Char('}')))
        return QStringLiteral("Mismatched braces in expression");
    static const QRegularExpression each(QStringLiteral("\\{([a-zA-Z]+)(\\[(\\d+)\\])?\\}"));
    for (auto it = each.globalMatch(expression); it.hasNext();) {
        const auto match = it.next();
        if (match.hasCaptured(3)) {
            bool ok = false;
            match.captured(3).toLongLong(&ok);
            if (!ok)
                return QStringLiteral("Invalid array index in {%1[%2]}").arg(match.captured(1), match.captured(3));
        }
    }
    return std::nullopt;
}

DuplicateChainDialog::DuplicateChainDialog(std::vector<SequenceAction> actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("duplicateChainDialog"));
    setWindowTitle(QStringLiteral("Duplicate Chain"));
    chains_ = buildChains(actions_);
    actionSelected_.assign(actions_.size(), false);
    chainSelected_.assign(chains_.size(), true);
    syncActionSelection();
    resize(600, 640);

    auto* outer = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(theme::icon(QStringLiteral("copy")).pixmap(22, 22));
    head->addWidget(icon);
    head->addWidget(plain(QStringLiteral("Duplicate Chain"), this, 16, QFont::Bold), 1);
    auto* close = new QPushButton(theme::icon(QStringLiteral("close"), theme::kText), QString(), this);
    close->setFlat(true);
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    outer->addLayout(head);
    outer->addWidget(plain(QStringLiteral("Select the actions you want to duplicate as a chain:"), this, 12));

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("selectionPanel"));
    panel->setStyleSheet(QStringLiteral("#selectionPanel { border: 1px solid #E0E0E0; border-radius: 8px; }"));
    panel->setFixedHeight(300);
    auto* panelLayout = new QVBoxLayout(panel);
    auto* header = new QHBoxLayout;
    selectAll_ = new QCheckBox(panel);
    connect(selectAll_, &QCheckBox::clicked, this, [this] { pressSelectAll(); });
    header->addWidget(selectAll_);
    counter_ = plain(QString(), panel, 11);
    header->addWidget(counter_, 1);
    header->addWidget(plain(QStringLiteral("Mode:"), panel, 11));
    chainsMode_ = new QRadioButton(QStringLiteral("Chains"), panel);
    individualMode_ = new QRadioButton(QStringLiteral("Individual"), panel);
    chainsMode_->setChecked(true);
    connect(individualMode_, &QRadioButton::toggled, this, [this](bool on) { setIndividualMode(on); });
    header->addWidget(chainsMode_);
    header->addWidget(individualMode_);
    panelLayout->addLayout(header);
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    scroll->setWidget(list_);
    panelLayout->addWidget(scroll, 1);
    outer->addWidget(panel);

    auto* parametersScroll = new QScrollArea(this);
    parametersScroll->setWidgetResizable(true);
    parametersScroll->setFrameShape(QFrame::NoFrame);
    parameters_ = new QWidget(parametersScroll);
    parametersLayout_ = new QVBoxLayout(parameters_);
    parametersScroll->setWidget(parameters_);
    outer->addWidget(parametersScroll, 1);

    outer->addWidget(plain(QStringLiteral("Number of Duplicates"), this, 12, QFont::DemiBold));
    countPicker_ = new QComboBox(this);
    countPicker_->setObjectName(QStringLiteral("duplicateCount"));
    for (int n = 1; n <= 10; ++n)
        countPicker_->addItem(QStringLiteral("%1 time%2").arg(n).arg(n > 1 ? "s" : ""), n);
    connect(countPicker_, &QComboBox::activated, this, [this](int index) { setCount(index >= 0 ? index + 1 : 1); });
    outer->addWidget(countPicker_);
    auto* countHelp = plain(QStringLiteral("How many times to duplicate the selected actions"), this, 11);
    countHelp->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    outer->addWidget(countHelp);

    banner_ = plain(QString(), this, 12);
    banner_->setObjectName(QStringLiteral("validationBanner"));
    banner_->setStyleSheet(QStringLiteral("QLabel { background: #FFF3E0; color: #E65100; border-radius: 8px; padding: 8px; }"));
    outer->addWidget(banner_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    duplicate_ = new QPushButton(QStringLiteral("Duplicate Chain"), this);
    duplicate_->setObjectName(QStringLiteral("duplicateButton"));
    duplicate_->setStyleSheet(theme::filledButtonStyle());
    connect(duplicate_, &QPushButton::clicked, this, [this] {
        if (!buildRequest()) {
            showSnackBar(this, QStringLiteral("Validation failed. Please check your selections."), SnackBarColour::red);
            return;
        }
        accept();
    });
    footer->addWidget(duplicate_);
    outer->addLayout(footer);
    rebuild();
}

QCoro::Task<std::optional<ChainDuplicationRequest>> DuplicateChainDialog::ask(QWidget* parent,
                                                                              std::vector<SequenceAction> actions)
{
    auto* dialog = new DuplicateChainDialog(std::move(actions), parent);
    QPointer<DuplicateChainDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    std::optional<ChainDuplicationRequest> request;
    if (guard && result == QDialog::Accepted)
        request = guard->buildRequest();
    if (guard)
        guard->deleteLater();
    co_return request;
}

void DuplicateChainDialog::syncActionSelection()
{
    std::fill(actionSelected_.begin(), actionSelected_.end(), false);
    for (std::size_t c = 0; c < chains_.size(); ++c)
        if (chainSelected_[c])
            for (int index : chains_[c])
                actionSelected_[std::size_t(index)] = true;
}

bool DuplicateChainDialog::isEditable(int index) const
{
    const SequenceAction& action = actions_[std::size_t(index)];
    return isPaste(action) || hasSkipCondition(action);
}

void DuplicateChainDialog::dropFields(int index)
{
    textFields_.erase(index);
    skipFields_.erase(index);
    parameterOverrides_.erase(index);
    skipOverrides_.erase(index);
}

void DuplicateChainDialog::setChainSelected(int chain, bool on)
{
    if (chain < 0 || chain >= int(chains_.size()))
        return;
    chainSelected_[std::size_t(chain)] = on;
    syncActionSelection();
    if (!on)
        for (int index : chains_[std::size_t(chain)])
            dropFields(index);
    rebuild();
}

void DuplicateChainDialog::setActionSelected(int action, bool on)
{
    if (action < 0 || action >= int(actions_.size()) || isChainDelimiter(actions_[std::size_t(action)]))
        return;
    actionSelected_[std::size_t(action)] = on;
    if (!on)
        dropFields(action);
    rebuild();
}

void DuplicateChainDialog::pressSelectAll()
{
    if (individual_) {
        bool all = true;
        for (int i = 0; i < int(actions_.size()); ++i)
            if (!isChainDelimiter(actions_[std::size_t(i)]) && !actionSelected_[std::size_t(i)])
                all = false;
        for (int i = 0; i < int(actions_.size()); ++i)
            if (!isChainDelimiter(actions_[std::size_t(i)]))
                actionSelected_[std::size_t(i)] = !all;
    } else {
        const bool all = std::all_of(chainSelected_.begin(), chainSelected_.end(), [](bool b) { return b; });
        std::fill(chainSelected_.begin(), chainSelected_.end(), !all);
        syncActionSelection();
    }
    rebuild();
}

void DuplicateChainDialog::setIndividualMode(bool individual)
{
    if (individual == individual_)
        return;
    individual_ = individual;
    if (!individual)
        for (std::size_t c = 0; c < chains_.size(); ++c)
            chainSelected_[c] = !chains_[c].empty()
                && std::all_of(chains_[c].begin(), chains_[c].end(), [this](int i) { return actionSelected_[std::size_t(i)]; });
    {
        const QSignalBlocker block(individualMode_);
        individualMode_->setChecked(individual);
        chainsMode_->setChecked(!individual);
    }
    rebuild();
}

void DuplicateChainDialog::setCount(int count)
{
    count_ = count;
    refresh();
}

QPlainTextEdit* DuplicateChainDialog::textField(int action) const
{
    const auto it = textFields_.find(action);
    return it == textFields_.end() ? nullptr : it->second.data();
}

QLineEdit* DuplicateChainDialog::skipField(int action) const
{
    const auto it = skipFields_.find(action);
    return it == skipFields_.end() ? nullptr : it->second.data();
}

void DuplicateChainDialog::rebuild()
{
    clearLayout(listLayout_);
    if (individual_) {
        for (int i = 0; i < int(actions_.size()); ++i) {
            const SequenceAction& action = actions_[std::size_t(i)];
            if (isChainDelimiter(action)) {
                auto* line = new QFrame(list_);
                line->setFrameShape(QFrame::HLine);
                listLayout_->addWidget(line);
                continue;
            }
            auto* box = new QCheckBox(actionSummary(action) + QStringLiteral("\nAction %1").arg(i + 1), list_);
            box->setObjectName(QStringLiteral("action_%1").arg(i));
            box->setChecked(actionSelected_[std::size_t(i)]);
            connect(box, &QCheckBox::clicked, this, [this, i](bool on) { setActionSelected(i, on); });
            listLayout_->addWidget(box);
        }
    } else {
        for (int c = 0; c < int(chains_.size()); ++c) {
            std::vector<SequenceAction> chain;
            QStringList lines;
            for (int index : chains_[std::size_t(c)]) {
                chain.push_back(actions_[std::size_t(index)]);
                lines << QStringLiteral("• ") + actionSummary(actions_[std::size_t(index)]);
            }
            auto* box = new QCheckBox(QStringLiteral("Chain %1: %2").arg(c + 1).arg(chainSummary(chain)), list_);
            box->setObjectName(QStringLiteral("chain_%1").arg(c));
            box->setChecked(chainSelected_[std::size_t(c)]);
            connect(box, &QCheckBox::clicked, this, [this, c](bool on) { setChainSelected(c, on); });
            listLayout_->addWidget(box);
            auto* detail = plain(lines.join(QLatin1Char('\n')), list_, 11);
            detail->setContentsMargins(24, 0, 0, 6);
            listLayout_->addWidget(detail);
        }
    }
    listLayout_->addStretch(1);

    clearLayout(parametersLayout_);
    textFields_.clear();
    skipFields_.clear();
    bool any = false;
    for (int i = 0; i < int(actions_.size()); ++i) {
        if (!actionSelected_[std::size_t(i)] || !isEditable(i))
            continue;
        if (!any) {
            auto* heading = plain(QStringLiteral("Edit Parameters (applied to all duplicates)"), parameters_, 13, QFont::Bold);
            heading->setToolTip(QStringLiteral("Changes made here will be applied uniformly to all duplicate copies"));
            parametersLayout_->addWidget(heading);
            any = true;
        }
        const SequenceAction& action = actions_[std::size_t(i)];
        parametersLayout_->addWidget(plain(QStringLiteral("Action %1: %2").arg(i + 1).arg(actionDisplayName(action.type)),
                                           parameters_, 12, QFont::DemiBold));
        if (isPaste(action)) {
            auto* row = new QHBoxLayout;
            auto* field = new QPlainTextEdit(parameters_);
            field->setObjectName(QStringLiteral("text_%1").arg(i));
            field->setAccessibleName(QStringLiteral("Text to paste"));
            field->setPlaceholderText(QStringLiteral("Text to paste"));
            field->setFixedHeight(field->fontMetrics().lineSpacing() * 4 + 16);
            const auto overridden = parameterOverrides_.find(i);
            field->setPlainText(overridden != parameterOverrides_.end() && overridden->second.contains(QStringLiteral("text"))
                                    ? overridden->second.at(QStringLiteral("text"))
                                    : action.textParameter(QStringLiteral("text")).value_or(QString()));
            connect(field, &QPlainTextEdit::textChanged, this, [this, i, field] {
                parameterOverrides_[i][QStringLiteral("text")] = field->toPlainText();
                refresh();
            });
            row->addWidget(field, 1);
            row->addWidget(new PlaceholderInsertButton(field, QStringLiteral("Insert placeholder"), [this] { refresh(); },
                                                       parameters_));
            parametersLayout_->addLayout(row);
            textFields_[i] = field;
        }
        if (hasSkipCondition(action)) {
            parametersLayout_->addWidget(plain(QStringLiteral("Skip Condition"), parameters_, 11, QFont::DemiBold));
            auto* field = new QLineEdit(parameters_);
            field->setObjectName(QStringLiteral("skip_%1").arg(i));
            field->setPlaceholderText(QStringLiteral("Skip if empty expression"));
            field->setText(skipOverrides_.contains(i) ? skipOverrides_.at(i) : skipConditionOf(action).value_or(QString()));
            connect(field, &QLineEdit::textChanged, this, [this, i](const QString& text) {
                skipOverrides_[i] = text;
                refresh();
            });
            parametersLayout_->addWidget(field);
            parametersLayout_->addWidget(plain(QStringLiteral("Use {placeholder} or {placeholder[index]} format"), parameters_, 10));
            skipFields_[i] = field;
        }
    }
    parameters_->setVisible(any);
    refresh();
}

void DuplicateChainDialog::refresh()
{
    const int selected = int(std::count(actionSelected_.begin(), actionSelected_.end(), true));
    if (individual_) {
        int selectable = 0;
        bool all = true;
        for (int i = 0; i < int(actions_.size()); ++i)
            if (!isChainDelimiter(actions_[std::size_t(i)])) {
                ++selectable;
                all = all && actionSelected_[std::size_t(i)];
            }
        selectAll_->setText(QStringLiteral("Select All Actions"));
        selectAll_->setChecked(selectable > 0 && all);
        counter_->setText(QStringLiteral("%1 of %2 selected").arg(selected).arg(actions_.size()));
    } else {
        const int chosen = int(std::count(chainSelected_.begin(), chainSelected_.end(), true));
        selectAll_->setText(QStringLiteral("Select All Chains"));
        selectAll_->setChecked(!chains_.empty() && chosen == int(chains_.size()));
        counter_->setText(QStringLiteral("%1 of %2 chains (%3 actions)").arg(chosen).arg(chains_.size()).arg(selected));
    }
    countPicker_->setCurrentIndex(std::clamp(count_, 1, 10) - 1);
    const std::optional<QString> message = validationMessage();
    banner_->setText(message.value_or(QString()));
    banner_->setVisible(message.has_value());
    duplicate_->setEnabled(canDuplicate());
}

std::optional<QString> DuplicateChainDialog::validationMessage() const
{
    const int selected = int(std::count(actionSelected_.begin(), actionSelected_.end(), true));
    if (selected == 0)
        return QStringLiteral("Please select at least one action to duplicate.");
    if (count_ < 1 || count_ > 10)
        return QStringLiteral("Duplicate count must be between 1 and 10.");
    const qint64 total = qint64(count_) * selected + qint64(actions_.size());
    if (total > 1000)
        return QStringLiteral("This would create a sequence with %1 actions. Maximum recommended is 1000.").arg(total);
    for (int i = 0; i < int(actions_.size()); ++i) {
        if (!actionSelected_[std::size_t(i)])
            continue;
        if (const auto it = parameterOverrides_.find(i);
            it != parameterOverrides_.end() && it->second.contains(QStringLiteral("text")) && it->second.at(QStringLiteral("text")).isEmpty())
            return QStringLiteral("Text parameter for Action %1 cannot be empty").arg(i + 1);
        if (const auto it = skipOverrides_.find(i); it != skipOverrides_.end() && !it->second.isEmpty())
            if (const auto error = validateSkipExpression(it->second))
                return QStringLiteral("Action %1 skip condition: %2").arg(i + 1).arg(*error);
    }
    return std::nullopt;
}

bool DuplicateChainDialog::canDuplicate() const
{
    const std::optional<QString> message = validationMessage();
    if (!message)
        return true;
    // The count and the size limit do not disable the button; the press says why.
    return !message->startsWith(QLatin1String("Please select")) && !message->startsWith(QLatin1String("Text parameter"))
        && !message->contains(QLatin1String(" skip condition: "));
}

std::optional<ChainDuplicationRequest> DuplicateChainDialog::buildRequest() const
{
    if (validationMessage())
        return std::nullopt;
    ChainDuplicationRequest request;
    for (int i = 0; i < int(actions_.size()); ++i)
        if (actionSelected_[std::size_t(i)])
            request.actionIndices.push_back(i);
    request.duplicateCount = count_;
    if (!parameterOverrides_.empty())
        request.parameterOverrides = parameterOverrides_;
    if (!skipOverrides_.empty())
        request.skipConditionOverrides = skipOverrides_;
    return request;
}

}  // namespace nuvra
