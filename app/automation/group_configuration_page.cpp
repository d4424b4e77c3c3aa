#include "automation/group_configuration_page.h"

#include "automation/automation_page_parts.h"
#include "automation/condition_evaluator.h"
#include "automation/patient_form_data_adapter.h"
#include "automation/sequence_builder_page.h"
#include "automation/sequence_executor.h"
#include "automation/sequence_saving.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kGroupConfigurationRoute), [](const QVariant& arguments) -> QWidget* {
        if (arguments.canConvert<GroupConfigurationArguments>())
            return new GroupConfigurationPage(arguments.value<GroupConfigurationArguments>());
        // Without its arguments the route shows the builder, which opens this page with them.
        return new SequenceBuilderPage();
    });
    return true;
}();

constexpr int kMaxWidth = 800;

using automation_parts::plain;

using automation_parts::leaveTo;
using automation_parts::titleBarBackToSetup;

bool hasPlaceholderText(const std::vector<SequenceAction>& group)
{
    for (const SequenceAction& action : group)
        for (const auto& [name, value] : action.parameters.fields())
            if (const QString* text = json::asString(value); text && text->contains(QLatin1Char('{'))
                                                            && text->contains(QLatin1Char('}')))
                return true;
    return false;
}

QStringList placeholderItems()
{
    QStringList items;
    for (const QString& key : PatientFormDataAdapter::toPlaceholderValues(PatientFormData{}, std::nullopt).keys())
        items << QLatin1Char('{') + key + QLatin1Char('}');
    items.sort();
    items.removeDuplicates();
    return items;
}

}  // namespace

std::vector<std::vector<SequenceAction>> buildGroups(const std::vector<SequenceAction>& sequence)
{
    std::vector<std::vector<SequenceAction>> groups;
    std::vector<SequenceAction> current;
    for (const SequenceAction& action : sequence) {
        if (isChainDelimiter(action)) {
            if (!current.empty())
                groups.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(action);
        }
    }
    if (!current.empty())
        groups.push_back(std::move(current));
    return groups;
}

std::map<int, QString> validateGroupExecutionConfig(const GroupExecutionConfig& config,
                                                    const std::vector<std::vector<SequenceAction>>& groups)
{
    std::map<int, QString> problems;
    for (const auto& [index, condition] : config.groupSkipConditions)
        if (const auto problem = validateSkipCondition(condition))
            problems[index] = QStringLiteral("Skip condition: ") + *problem;
    for (const auto& [index, setting] : config.groupConfigs) {
        if (index < 0 || index >= int(groups.size()))
            problems[index] = QStringLiteral("Group index %1 is out of range").arg(index);
        else if (!hasPlaceholderText(groups[std::size_t(index)]))
            problems[index] = QStringLiteral("Group %1 has multi-send configuration but no actions with placeholders")
                                  .arg(index + 1);
        else if (const auto problem = validateMultiSendConfig(setting))
            problems[index] = *problem;
    }
    return problems;
}

QString appendPlaceholderToSkipCondition(const QString& current, const QString& item)
{
    const QString trimmed = current.trimmed();
    if (trimmed.isEmpty())
        return item;
    if (trimmed.startsWith(QLatin1String("any:"))) {
        QStringList entries;
        for (const QString& entry : trimmed.mid(4).split(QLatin1Char(',')))
            if (!entry.trimmed().isEmpty())
                entries << entry.trimmed();
        if (entries.contains(item))
            return current;
        entries << item;
        return QStringLiteral("any:") + entries.join(QLatin1Char(','));
    }
    if (validateSkipCondition(trimmed))
        return current + item;
    if (trimmed == item)
        return current;
    return QStringLiteral("any:") + trimmed + QLatin1Char(',') + item;
}

GroupConfigurationPage::GroupConfigurationPage(GroupConfigurationArguments arguments, QWidget* parent)
    : QWidget(parent), sequence_(std::move(arguments.sequence)), onComplete_(std::move(arguments.onConfigurationComplete))
{
    setObjectName(QStringLiteral("groupConfigurationPage"));
    groups_ = buildGroups(sequence_);
    states_.assign(groups_.size(), GroupState{});
    build();
    rebuildCards();
    QTimer::singleShot(0, this, [this] { loadGroupExecutionConfig(); });
}

QString GroupConfigurationPage::groupSummary(const std::vector<SequenceAction>& group)
{
    if (group.empty())
        return QStringLiteral("Empty group");
    QStringList parts;
    for (const SequenceAction& action : group) {
        if (action.type == u"pasteToTargetSimple" || action.type == u"pasteToTargetWithVerify") {
            QString text = action.textParameter(QStringLiteral("text")).value_or(QString());
            if (text.size() > 30)
                text = text.left(27) + QStringLiteral("...");
            parts << QStringLiteral("Paste \"%1\"").arg(text);
        } else if (action.type == u"clickTarget") {
            parts << QStringLiteral("Click ") + action.targetId.value_or(QStringLiteral("target"));
        } else if (action.type == u"sendKey") {
            const json::Value* code = action.parameter(QStringLiteral("vkCode"));
            static const std::map<qint64, QString> names{{13, "Enter"}, {9, "Tab"},        {27, "Escape"},
                                                         {32, "Space"}, {8, "Backspace"}, {46, "Delete"}};
            QString name = QStringLiteral("Unknown");
            if (code) {
                const std::optional<qint64> number = json::asInteger(*code);
                name = number && names.contains(*number) ? names.at(*number) : json::textOf(*code);
            }
            parts << QStringLiteral("Key ") + name;
        } else if (action.type == u"delay") {
            const json::Value* ms = action.parameter(QStringLiteral("milliseconds"));
            parts << QStringLiteral("Delay %1ms").arg(ms ? json::textOf(*ms) : QString());
        } else {
            parts << action.type;
        }
    }
    return parts.join(QStringLiteral(", "));
}

void GroupConfigurationPage::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(titleBarBackToSetup(this, QStringLiteral("Configure Group Multi-Send"), kMaxWidth));

    const ScrollingColumn scroll = buildScrollingColumn(kMaxWidth, 24);
    auto* column = new QVBoxLayout(scroll.column);
    column->addWidget(plain(QStringLiteral("Configure Group Multi-Send Settings"), scroll.column, 17, QFont::Bold));
    column->addWidget(plain(QStringLiteral("Configure how each action group should handle multi-send execution. Groups "
                                           "are separated by chain delimiters (delays ending with \"23\"). These settings "
                                           "will be saved with your sequence."),
                            scroll.column));
    cards_ = new QWidget(scroll.column);
    cardsLayout_ = new QVBoxLayout(cards_);
    cardsLayout_->setContentsMargins(0, 8, 0, 0);
    cardsLayout_->setSpacing(12);
    column->addWidget(cards_);
    column->addStretch(1);
    outer->addWidget(buildGradientPageBackground(scroll.scrollArea), 1);

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 8, 16, 8);
    back_ = new QPushButton(theme::icon(QStringLiteral("back")), QStringLiteral("Back to Sequence Builder"), footer);
    back_->setStyleSheet(theme::textButtonStyle());
    connect(back_, &QPushButton::clicked, this, [this] { backToBuilder(); });
    footerLayout->addWidget(back_);
    footerLayout->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), footer);
    cancel_->setStyleSheet(theme::textButtonStyle(theme::kSecondaryText));
    connect(cancel_, &QPushButton::clicked, this, &GroupConfigurationPage::cancel);
    footerLayout->addWidget(cancel_);
    next_ = new QPushButton(theme::icon(QStringLiteral("forward"), Qt::white), QStringLiteral("Next: Execution"), footer);
    next_->setStyleSheet(theme::filledButtonStyle());
    connect(next_, &QPushButton::clicked, this, [this] { next(); });
    // Without a caller waiting for the result there is nowhere to go on to.
    next_->setVisible(bool(onComplete_));
    footerLayout->addWidget(next_);
    outer->addWidget(footer);
}

QComboBox* GroupConfigurationPage::executionPicker(int group) const
{
    return cards_->findChild<QComboBox*>(QStringLiteral("execution_%1").arg(group));
}

QLineEdit* GroupConfigurationPage::maxLengthField(int group) const
{
    return cards_->findChild<QLineEdit*>(QStringLiteral("maxLength_%1").arg(group));
}

QLineEdit* GroupConfigurationPage::skipField(int group) const
{
    return cards_->findChild<QLineEdit*>(QStringLiteral("skip_%1").arg(group));
}

QCheckBox* GroupConfigurationPage::flagBox(int group, const QString& name) const
{
    return cards_->findChild<QCheckBox*>(name + QStringLiteral("_%1").arg(group));
}

QString GroupConfigurationPage::skipError(int group) const
{
    auto* label = cards_->findChild<QLabel*>(QStringLiteral("skipError_%1").arg(group));
    return label && !label->isHidden() ? label->text() : QString();
}

void GroupConfigurationPage::rebuildCards()
{
    while (QLayoutItem* item = cardsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    if (groups_.empty()) {
        cardsLayout_->addWidget(plain(QStringLiteral("No action groups found"), cards_));
        return;
    }
    for (int i = 0; i < int(groups_.size()); ++i)
        cardsLayout_->addWidget(buildCard(i, cards_));
}

QWidget* GroupConfigurationPage::buildCard(int index, QWidget* parent)
{
    GroupState& state = states_[std::size_t(index)];
    const auto& group = groups_[std::size_t(index)];
    auto* card = new QFrame(parent);
    card->setStyleSheet(theme::cardStyle());
    auto* layout = new QVBoxLayout(card);
    auto* head = new QHBoxLayout;
    auto* badge = plain(QStringLiteral("Group %1").arg(index + 1), card, 12, QFont::Bold);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 8px; padding: 3px 8px; }")
                             .arg(theme::kPrimary.name()));
    head->addWidget(badge);
    head->addWidget(plain(QStringLiteral("%1 action%2").arg(group.size()).arg(group.size() == 1 ? "" : "s"), card, 12));
    head->addStretch(1);
    layout->addLayout(head);
    auto* summary = plain(groupSummary(group), card, 11);
    summary->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(summary);

    auto* executionRow = new QHBoxLayout;
    executionRow->addWidget(plain(QStringLiteral("Execution:"), card, 12, QFont::DemiBold));
    auto* picker = new QComboBox(card);
    picker->setObjectName(QStringLiteral("execution_%1").arg(index));
    picker->addItem(QStringLiteral("None"), QStringLiteral("none"));
    picker->addItem(QStringLiteral("Split Long Text"), QStringLiteral("split_long_text"));
    picker->addItem(QStringLiteral("Send Each JSON Key"), QStringLiteral("send_each_json_key"));
    picker->setCurrentIndex(std::max(0, picker->findData(state.execution)));
    executionRow->addWidget(picker, 1);
    layout->addLayout(executionRow);

    if (state.execution == u"split_long_text") {
        auto* row = new QHBoxLayout;
        row->addWidget(plain(QStringLiteral("Max Length:"), card, 12));
        auto* field = new QLineEdit(state.maxLengthInvalid ? QString() : QString::number(state.maxLength), card);
        field->setObjectName(QStringLiteral("maxLength_%1").arg(index));
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), field));
        connect(field, &QLineEdit::textEdited, this, [this, index](const QString& text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            GroupState& s = states_[std::size_t(index)];
            // Anything but a 32-bit number blocks saving instead of keeping an old value unseen.
            s.maxLengthInvalid = !ok;
            if (ok)
                s.maxLength = value;
        });
        row->addWidget(field);
        row->addWidget(plain(QStringLiteral("characters"), card, 12));
        row->addStretch(1);
        layout->addLayout(row);
    } else if (state.execution == u"send_each_json_key") {
        const auto box = [&](const QString& name, const QString& text, bool GroupState::*flag) {
            auto* check = new QCheckBox(text, card);
            check->setObjectName(name + QStringLiteral("_%1").arg(index));
            check->setChecked(state.*flag);
            layout->addWidget(check);
            return check;
        };
        auto* remove = box(QStringLiteral("removePlusSigns"),
                           QStringLiteral("Remove plus signs from keys (e.g., \"J32.0+G+L\" -> \"J32.0GL\")"),
                           &GroupState::removePlusSigns);
        auto* extract = box(QStringLiteral("extractIcdCodesOnly"),
                            QStringLiteral("Extract ICD code only (e.g., \"J32.0+G+L\" -> \"J32.0\")"),
                            &GroupState::extractIcdCodesOnly);
        auto* albis = box(QStringLiteral("albisIcdFormat"),
                          QStringLiteral("ALBIS ICD Output (e.g., \"Pharyngitis {J32.0GL} ;\")"), &GroupState::albisIcdFormat);
        connect(remove, &QCheckBox::toggled, this, [this, index, extract](bool on) {
            states_[std::size_t(index)].removePlusSigns = on;
            if (on)
                extract->setChecked(false);
        });
        connect(extract, &QCheckBox::toggled, this, [this, index, remove](bool on) {
            states_[std::size_t(index)].extractIcdCodesOnly = on;
            if (on)
                remove->setChecked(false);
        });
        connect(albis, &QCheckBox::toggled, this, [this, index](bool on) { states_[std::size_t(index)].albisIcdFormat = on; });
    }

    layout->addWidget(plain(QStringLiteral("Skip group if empty:"), card, 12, QFont::DemiBold));
    auto* skipRow = new QHBoxLayout;
    auto* skip = new QLineEdit(state.skipCondition, card);
    skip->setObjectName(QStringLiteral("skip_%1").arg(index));
    skip->setPlaceholderText(QStringLiteral("e.g., {therapy}, {findings[0]}, any:{history},{findings}"));
    skipRow->addWidget(skip, 1);
    auto* insert = new QToolButton(card);
    insert->setObjectName(QStringLiteral("insertPlaceholder_%1").arg(index));
    insert->setIcon(theme::icon(QStringLiteral("add")));
    insert->setToolTip(QStringLiteral("Insert placeholder"));
    insert->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(insert);
    for (const QString& item : placeholderItems()) {
        QAction* entry = menu->addAction(item);
        entry->setFont(QFont(QStringLiteral("monospace")));
        connect(entry, &QAction::triggered, this, [this, index, item] { choosePlaceholder(index, item); });
    }
    insert->setMenu(menu);
    skipRow->addWidget(insert);
    layout->addLayout(skipRow);
    auto* help = plain(QStringLiteral("any:{a},{b} skips only when all listed placeholders are empty"), card, 11);
    help->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(help);
    auto* error = plain(QString(), card, 11);
    error->setObjectName(QStringLiteral("skipError_%1").arg(index));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    const auto showError = [error](const QString& text) {
        const auto problem = text.trimmed().isEmpty() ? std::nullopt : validateSkipCondition(text);
        error->setText(problem.value_or(QString()));
        error->setVisible(problem.has_value());
    };
    showError(state.skipCondition);
    layout->addWidget(error);
    connect(skip, &QLineEdit::textChanged, this, [this, index, showError](const QString& text) {
        states_[std::size_t(index)].skipCondition = text;
        showError(text);
    });
    connect(picker, &QComboBox::activated, this, [this, index, picker](int chosen) {
        states_[std::size_t(index)].execution = picker->itemData(chosen).toString();
        // After this signal: the card holding the picker is rebuilt.
        QTimer::singleShot(0, this, [this] { rebuildCards(); });
    });
    return card;
}

void GroupConfigurationPage::choosePlaceholder(int group, const QString& item)
{
    if (group < 0 || group >= int(states_.size()))
        return;
    const QString text = appendPlaceholderToSkipCondition(states_[std::size_t(group)].skipCondition, item);
    if (QLineEdit* field = skipField(group)) {
        field->setText(text);
        field->setCursorPosition(int(text.size()));
    }
    states_[std::size_t(group)].skipCondition = text;
}

QCoro::Task<void> GroupConfigurationPage::loadGroupExecutionConfig()
{
    QPointer<GroupConfigurationPage> self(this);
    std::optional<GroupExecutionConfig> stored;
    try {
        stored = co_await nuvra::loadGroupExecutionConfig();
    } catch (const std::exception& error) {
        log(QStringLiteral("Error loading existing configuration: ") + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    for (int i = 0; i < int(states_.size()); ++i) {
        GroupState& state = states_[std::size_t(i)];
        if (stored && stored->groupConfigs.contains(i)) {
            const MultiSendConfig& setting = stored->groupConfigs.at(i);
            if (const auto* split = std::get_if<SplitLongTextConfig>(&setting)) {
                state.execution = QStringLiteral("split_long_text");
                state.maxLength = split->maxLength;
            } else {
                const auto& each = std::get<SendEachJsonKeyConfig>(setting);
                state.execution = QStringLiteral("send_each_json_key");
                state.maxLength = 255;
                state.removePlusSigns = each.removePlusSigns;
                state.extractIcdCodesOnly = each.extractIcdCodesOnly;
                state.albisIcdFormat = each.albisIcdFormat;
            }
        }
        state.skipCondition = stored && stored->groupSkipConditions.contains(i) ? stored->groupSkipConditions.at(i) : QString();
    }
    loaded_ = true;
    rebuildCards();
    emit loadFinished();
}

GroupExecutionConfig GroupConfigurationPage::buildGroupExecutionConfig() const
{
    GroupExecutionConfig config;
    for (int i = 0; i < int(states_.size()); ++i) {
        const GroupState& state = states_[std::size_t(i)];
        if (state.execution == u"split_long_text")
            config.groupConfigs[i] = SplitLongTextConfig{state.maxLength};
        else if (state.execution == u"send_each_json_key")
            config.groupConfigs[i] = SendEachJsonKeyConfig{state.removePlusSigns, state.extractIcdCodesOnly, state.albisIcdFormat};
        if (!state.skipCondition.isEmpty())
            config.groupSkipConditions[i] = state.skipCondition;
    }
    return config;
}

QCoro::Task<bool> GroupConfigurationPage::saveConfiguration(bool showSuccess)
{
    QPointer<GroupConfigurationPage> self(this);
    const GroupExecutionConfig config = buildGroupExecutionConfig();
    const bool empty = config.groupConfigs.empty() && config.groupSkipConditions.empty();
    if (!empty) {
        std::map<int, QString> problems = validateGroupExecutionConfig(config, groups_);
        for (int i = 0; i < int(states_.size()); ++i)
            if (states_[std::size_t(i)].execution == u"split_long_text" && states_[std::size_t(i)].maxLengthInvalid)
                problems[i] = QStringLiteral("Max length must be a whole number");
        if (!problems.empty()) {
            QStringList lines{QStringLiteral("Configuration validation failed:")};
            for (const auto& [index, problem] : problems)
                lines << QStringLiteral("Group %1: %2").arg(index + 1).arg(problem);
            showSnackBar(this, lines.join(QLatin1Char('\n')), SnackBarColour::red, std::chrono::seconds(5));
            co_return false;
        }
    }
    std::vector<SequenceAction> sequence = sequence_;
    // Settings cleared on the page must not keep splitting or skipping groups at the next send; with
    // no groups shown the stored settings were never seen, so they stay.
    std::optional<GroupExecutionConfig> groups;
    if (!empty || !groups_.empty())
        groups = config;
    QPointer<QObject> owner(this);
    const auto saved = co_await saveAutomationSequence(std::move(sequence), std::move(groups), owner);
    if (!self)
        co_return bool(saved);
    if (!saved) {
        showSnackBar(this, QStringLiteral("Error saving group configuration: ") + saved.error(), SnackBarColour::red,
                     std::chrono::seconds(3));
        co_return false;
    }
    if (showSuccess && !empty) {
        const auto n = config.groupConfigs.size();
        const auto m = config.groupSkipConditions.size();
        QString message;
        if (n > 0 && m > 0)
            message = QStringLiteral("Sequence saved with %1 configured groups and %2 skip conditions").arg(n).arg(m);
        else if (m == 0)
            message = QStringLiteral("Sequence saved with %1 configured groups").arg(n);
        else
            message = QStringLiteral("Sequence saved with %1 skip conditions").arg(m);
        showSnackBar(this, message, SnackBarColour::green, std::chrono::seconds(1));
    }
    co_return true;
}

QCoro::Task<void> GroupConfigurationPage::next()
{
    QPointer<GroupConfigurationPage> self(this);
    const bool saved = co_await saveConfiguration(true);
    if (!self || !saved)
        co_return;
    const GroupExecutionConfig config = buildGroupExecutionConfig();
    finish(config.groupConfigs.empty() && config.groupSkipConditions.empty() ? std::nullopt
                                                                             : std::optional<GroupExecutionConfig>(config));
}

void GroupConfigurationPage::finish(std::optional<GroupExecutionConfig> config)
{
    if (finished_ || !onComplete_)
        return;
    finished_ = true;
    onComplete_(std::move(config));
}

void GroupConfigurationPage::cancel()
{
    // Cancel writes nothing and starts nothing: the caller is not told to go on.
    auto* nav = qobject_cast<Navigator*>(parentWidget());
    if (nav && nav->canPop())
        nav->pop();
    else
        leaveTo(this, QLatin1String(kSequenceBuilderRoute));
}

QCoro::Task<void> GroupConfigurationPage::backToBuilder()
{
    QPointer<GroupConfigurationPage> self(this);
    const bool saved = co_await saveConfiguration(false);
    // A failed save keeps the page, so that its settings are not lost; its message says why.
    if (!self || !saved)
        co_return;
    auto* nav = qobject_cast<Navigator*>(parentWidget());
    if (nav && nav->canPop())
        nav->pop();
    else
        leaveTo(this, QLatin1String(kSequenceBuilderRoute));
}

}  // namespace nuvra
