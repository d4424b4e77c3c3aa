#include "automation/patient_name_target_dialog.h"

#include "automation/automation_page_parts.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {

namespace {

constexpr int kListHeight = 150;

using automation_parts::plain;

// Name above "ID: ..." and a round button at the right.
QWidget* targetRow(const QString& name, const QString& id, QPushButton* button, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    text->addWidget(plain(name, row, 13, QFont::Medium));
    auto* idLine = plain(QStringLiteral("ID: ") + id, row, 11);
    idLine->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    text->addWidget(idLine);
    layout->addLayout(text, 1);
    button->setParent(row);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

PatientNameTargetDialog::PatientNameTargetDialog(std::vector<std::pair<QString, QString>> available,
                                                 const QStringList& initialIds, const QString& initialConcatenation,
                                                 QWidget* parent)
    : QDialog(parent), available_(std::move(available))
{
    setObjectName(QStringLiteral("patientNameTargetDialog"));
    setWindowTitle(QStringLiteral("Configure Patient Name Targets"));
    setMinimumWidth(480);
    // Ids no longer offered (deleted, or not valid) drop out of the selection.
    for (const QString& id : initialIds)
        if (std::ranges::any_of(available_, [&](const auto& entry) { return entry.first == id; })
            && !selected_.contains(id))
            selected_ << id;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plain(QStringLiteral("Configure Patient Name Targets"), this, 15, QFont::Bold));

    selectedHeading_ = plain(QStringLiteral("Selected targets (drag to reorder):"), this, 13, QFont::Bold);
    layout->addWidget(selectedHeading_);
    selectedList_ = new QListWidget(this);
    selectedList_->setObjectName(QStringLiteral("selectedTargets"));
    selectedList_->setMaximumHeight(kListHeight);
    selectedList_->setDragDropMode(QAbstractItemView::InternalMove);
    selectedList_->setDefaultDropAction(Qt::MoveAction);
    selectedList_->setSelectionMode(QAbstractItemView::SingleSelection);
    selectedList_->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid #BDBDBD; border-radius: 8px; }"));
    layout->addWidget(selectedList_);
    // A drop reorders the items themselves; the selection follows their order afterwards.
    const auto follow = [this] {
        if (!refreshing_)
            QTimer::singleShot(0, this, [this] { takeOrderFromList(); });
    };
    connect(selectedList_->model(), &QAbstractItemModel::rowsMoved, this, follow);
    connect(selectedList_->model(), &QAbstractItemModel::rowsInserted, this, follow);
    connect(selectedList_->model(), &QAbstractItemModel::rowsRemoved, this, follow);

    layout->addWidget(plain(QStringLiteral("Available targets to add:"), this, 13, QFont::Bold));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(kListHeight);
    availableColumn_ = new QWidget(scroll);
    availableLayout_ = new QVBoxLayout(availableColumn_);
    availableLayout_->setContentsMargins(0, 0, 0, 0);
    availableLayout_->setSpacing(2);
    scroll->setWidget(availableColumn_);
    layout->addWidget(scroll);

    layout->addWidget(plain(QStringLiteral("Concatenation string:"), this, 13, QFont::Bold));
    concatenation_ = new QLineEdit(initialConcatenation, this);
    concatenation_->setObjectName(QStringLiteral("concatenationField"));
    concatenation_->setPlaceholderText(QStringLiteral("e.g., \" \" (space), \", \" (comma space)"));
    layout->addWidget(concatenation_);
    auto* examples = plain(QStringLiteral("Examples: \" \" for \"John Doe\", \", \" for \"Doe, John\""), this, 11);
    examples->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(examples);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    save_ = new QPushButton(QStringLiteral("Save Configuration"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setStyleSheet(theme::filledButtonStyle());
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (selected_.isEmpty())
            return;
        // Exactly as typed: a blank or an empty joiner is a choice.
        result_ = PatientNameTargetSelection{selected_, concatenation_->text()};
        accept();
    });
    refresh();
}

QString PatientNameTargetDialog::nameOf(const QString& id) const
{
    for (const auto& [key, name] : available_)
        if (key == id)
            return name;
    return id;
}

void PatientNameTargetDialog::add(const QString& id)
{
    if (selected_.contains(id) || !std::ranges::any_of(available_, [&](const auto& entry) { return entry.first == id; }))
        return;
    selected_ << id;
    refresh();
}

void PatientNameTargetDialog::remove(const QString& id)
{
    if (selected_.removeAll(id) > 0)
        refresh();
}

void PatientNameTargetDialog::moveSelected(int oldIndex, int newIndex)
{
    if (oldIndex < newIndex)
        --newIndex;
    if (oldIndex < 0 || oldIndex >= selected_.size() || newIndex < 0 || newIndex >= selected_.size())
        return;
    const QString id = selected_.takeAt(oldIndex);
    selected_.insert(newIndex, id);
    refresh();
}

void PatientNameTargetDialog::takeOrderFromList()
{
    if (refreshing_)
        return;
    QStringList order;
    for (int row = 0; row < selectedList_->count(); ++row)
        order << selectedList_->item(row)->data(Qt::UserRole).toString();
    // Mid-drop the list may hold a row twice or not at all: wait for the settled state.
    QStringList sortedOrder = order, sortedSelected = selected_;
    sortedOrder.sort();
    sortedSelected.sort();
    if (sortedOrder != sortedSelected)
        return;
    selected_ = order;
    refresh();
}

QPushButton* PatientNameTargetDialog::addButton(const QString& id) const
{
    for (auto* button : availableColumn_->findChildren<QPushButton*>(QStringLiteral("addTarget")))
        if (button->property("targetId").toString() == id && !button->property("discarded").toBool())
            return button;
    return nullptr;
}

QPushButton* PatientNameTargetDialog::removeButton(const QString& id) const
{
    for (auto* button : selectedList_->findChildren<QPushButton*>(QStringLiteral("removeTarget")))
        if (button->property("targetId").toString() == id && !button->property("discarded").toBool())
            return button;
    return nullptr;
}

bool PatientNameTargetDialog::showsAvailable(const QString& id) const
{
    return addButton(id) != nullptr;
}

void PatientNameTargetDialog::refresh()
{
    refreshing_ = true;
    for (auto* button : selectedList_->findChildren<QPushButton*>(QStringLiteral("removeTarget")))
        button->setProperty("discarded", true);
    selectedList_->clear();
    for (const QString& id : selected_) {
        auto* item = new QListWidgetItem(selectedList_);
        item->setData(Qt::UserRole, id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        auto* drop = new QPushButton(theme::icon(QStringLiteral("delete"), theme::kRed), QString());
        drop->setObjectName(QStringLiteral("removeTarget"));
        drop->setProperty("targetId", id);
        drop->setFlat(true);
        drop->setToolTip(QStringLiteral("Remove"));
        // Queued: the redraw replaces the row that holds this button.
        connect(drop, &QPushButton::clicked, this, [this, id] { this->remove(id); }, Qt::QueuedConnection);
        QWidget* row = targetRow(nameOf(id), id, drop, selectedList_);
        item->setSizeHint(row->sizeHint());
        selectedList_->setItemWidget(item, row);
    }
    refreshing_ = false;
    selectedHeading_->setVisible(!selected_.isEmpty());
    selectedList_->setVisible(!selected_.isEmpty());

    while (QLayoutItem* entry = availableLayout_->takeAt(0)) {
        if (QWidget* widget = entry->widget()) {
            for (auto* button : widget->findChildren<QPushButton*>())
                button->setProperty("discarded", true);
            widget->hide();
            widget->deleteLater();
        }
        delete entry;
    }
    for (const auto& [id, name] : available_) {
        if (selected_.contains(id))
            continue;
        auto* add = new QPushButton(theme::icon(QStringLiteral("add"), theme::kGreen), QString());
        add->setObjectName(QStringLiteral("addTarget"));
        add->setProperty("targetId", id);
        add->setFlat(true);
        add->setToolTip(QStringLiteral("Add"));
        const QString key = id;
        connect(add, &QPushButton::clicked, this, [this, key] { this->add(key); }, Qt::QueuedConnection);
        availableLayout_->addWidget(targetRow(name, id, add, availableColumn_));
    }
    availableLayout_->addStretch(1);
    save_->setEnabled(!selected_.isEmpty());
}

}  // namespace nuvra
