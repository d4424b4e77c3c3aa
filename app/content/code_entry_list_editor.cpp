/*
 * Edits a code section as a column of rows, turning its text into widgets and back. The editor
 * parses the initial text into entries and builds one row for each; the rows then hold the state,
 * and no separate copy of the entries is kept. A user's edit in either field, or a row's removal,
 * rebuilds the whole section text from the rows and passes it to the change callback. Each row
 * also fades its own delete button as the pointer enters and leaves.
 */
#include "content/code_entry_list_editor.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

constexpr qreal kFadedOpacity = 0.15;
constexpr int kFadeMs = 120;

}  // namespace

CodeEntryRow::CodeEntryRow(const CodeEntry& entry, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent),
      code_(new QLineEdit(entry.code, this)),
      description_(new QLineEdit(entry.description, this)),
      delete_(new QToolButton(this)),
      fade_(new QGraphicsOpacityEffect(delete_)),
      fadeAnimation_(new QPropertyAnimation(fade_, "opacity", this))
{
    const AppTranslator tr = AppTranslator::of(parent);
    setAttribute(Qt::WA_Hover);
    code_->setPlaceholderText(tr.translate("schnellvorlagen.codeHint"));
    description_->setPlaceholderText(tr.translate("schnellvorlagen.descriptionHint"));
    delete_->setIcon(theme::icon(QStringLiteral("close"), theme::kError));
    delete_->setToolTip(tr.translate("common.delete"));
    delete_->setAccessibleName(delete_->toolTip());
    delete_->setAutoRaise(true);
    fade_->setOpacity(kFadedOpacity);
    delete_->setGraphicsEffect(fade_);
    fadeAnimation_->setDuration(kFadeMs);
    // An empty callback is allowed and stays unconnected, since calling an empty std::function
    // throws. The editor's rows rely on this.
    if (onDelete)
        connect(delete_, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(code_, 2);
    layout->addWidget(description_, 4);
    layout->addWidget(delete_);
}

qreal CodeEntryRow::deleteOpacity() const
{
    return fade_->opacity();
}

void CodeEntryRow::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void CodeEntryRow::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void CodeEntryRow::setHovered(bool hovered)
{
    // A repeated state leaves a running fade alone instead of restarting it.
    if (hovered_ == hovered)
        return;
    hovered_ = hovered;
    const qreal target = hovered ? 1.0 : kFadedOpacity;
    // Must come before the opacity is set directly, or a fade still running would overwrite the
    // value.
    fadeAnimation_->stop();
    if (!theme::animationsEnabled()) {
        fade_->setOpacity(target);
        return;
    }
    // Starting at the current opacity avoids a jump when the pointer turns back mid-fade: leaving
    // at 0.6 fades from 0.6 to 0.15, not from 1.0.
    fadeAnimation_->setStartValue(fade_->opacity());
    fadeAnimation_->setEndValue(target);
    fadeAnimation_->start();
}

CodeEntryListEditor::CodeEntryListEditor(const QString& label, const QString& initialText,
                                         std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)), rowsLayout_(new QVBoxLayout)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel(label, this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme::font(12, QFont::DemiBold));
    layout->addWidget(title);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    // Rows get a nested layout, so appended ones stay above the add button.
    layout->addLayout(rowsLayout_);
    auto* add = new QPushButton(theme::icon(QStringLiteral("add")),
                                AppTranslator::of(parent).translate("schnellvorlagen.addEntry"), this);
    add->setObjectName(QStringLiteral("addEntry"));
    add->setStyleSheet(theme::textButtonStyle());
    connect(add, &QPushButton::clicked, this, [this] { addRow(); });
    layout->addWidget(add, 0, Qt::AlignLeft);

    // Filling the rows here does not invoke the change callback.
    if (!initialText.isEmpty()) {
        for (const CodeEntry& entry : parseCodeEntries(initialText))
            addRow(entry);
    }
}

void CodeEntryListEditor::addRow(const CodeEntry& entry)
{
    auto* row = new CodeEntryRow(entry, {}, this);
    // The delete action needs the row itself, so it is wired after construction.
    connect(row->deleteButton(), &QToolButton::clicked, this, [this, row] { removeRow(row); });
    // textEdited fires for user input only, so setText on a field reports no change.
    connect(row->codeField(), &QLineEdit::textEdited, this, &CodeEntryListEditor::emitChanged);
    connect(row->descriptionField(), &QLineEdit::textEdited, this, &CodeEntryListEditor::emitChanged);
    rows_.append(row);
    rowsLayout_->addWidget(row);
}

void CodeEntryListEditor::removeRow(CodeEntryRow* row)
{
    // Leaves the list before emitChanged, so the reported text no longer holds this row.
    rows_.removeOne(row);
    rowsLayout_->removeWidget(row);
    row->hide();
    // Deletion waits for the event loop, because this runs inside the clicked signal of the row's
    // own button.
    row->deleteLater();
    emitChanged();
}

QString CodeEntryListEditor::sectionText() const
{
    QList<CodeEntry> entries;
    for (const CodeEntryRow* row : rows_) {
        const QString code = row->codeField()->text().trimmed();
        // A description without a code is dropped: rows (" A1 ", "x") and (" ", "y") give the
        // single entry ("A1", "x").
        if (!code.isEmpty())
            entries.append({code, row->descriptionField()->text().trimmed()});
    }
    return formatCodeEntries(entries);
}

void CodeEntryListEditor::emitChanged()
{
    if (onChanged_)
        onChanged_(sectionText());
}

}  // namespace nuvra
