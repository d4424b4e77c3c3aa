/*
 * Shows the code entries of a section as read-only rows and as editable rows, with the same marks
 * for automatically added and unregistered codes in both. The list rebuilds its rows when what
 * they show has changed and reports a delete click by the entry's index. The editor works on its
 * own copy of the entries: open() fills it, field signals change it, and publish() sends out the
 * whole list after a change. Hidden entries get no row but stay in the list, so a row number and
 * an entry index can differ, and each row keeps the index of its entry.
 */
#include "conversation/section_card_entries.h"

#include "content/code_matcher.h"
#include "content/icd_code_matcher.h"
#include "conversation/code_autocomplete_field.h"
#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// The label starts hidden, so a mark takes no room in the row until its caller has set a text and
// shown it.
QLabel* markLabel(QWidget* parent, const QString& objectName, const QColor& colour)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(colour.name()));
    label->hide();
    return label;
}

QToolButton* deleteButtonFor(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(theme::icon(QStringLiteral("delete"), theme::kSecondaryText));
    button->setAutoRaise(true);
    // A fixed text of the card.
    button->setToolTip(QStringLiteral("Delete entry"));
    button->setAccessibleName(button->toolTip());
    return button;
}

}  // namespace

// Looks the trimmed code up in the provenance map, for the "icd" section alone. A source with the
// prefix "ebm:" names the cipher after it: "ebm:12345" gives the badge for "12345", since mid(4)
// drops the four prefix characters. Another source gets the general badge, and a code without
// provenance gets none.
std::optional<QString> SectionEntryMarks::badgeText(const QString& code) const
{
    if (key != QLatin1StringView("icd"))
        return std::nullopt;
    const auto it = provenance.find(code.trimmed());
    if (it == provenance.end())
        return std::nullopt;
    const AppTranslator tr = AppTranslator::of();
    if (it->second.source.startsWith(QLatin1StringView("ebm:")))
        return tr.translateWith("icd.autoAddedBadgeEbm", {{"cipher", it->second.source.mid(4)}});
    return tr.translate("icd.autoAddedBadge");
}

// A missing register, or one whose hasRegisterStrict() is false, marks nothing, as there is
// nothing to check the code against. The pointer test has to stay ahead of the two register calls.
// A blank code is not marked either.
bool SectionEntryMarks::notInRegister(const QString& code) const
{
    const QString trimmed = code.trimmed();
    return key == QLatin1StringView("icd") && !trimmed.isEmpty() && icdRegister && icdRegister->hasRegisterStrict() &&
           !icdRegister->resolveCode(trimmed);
}

SectionEntryList::SectionEntryList(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionEntryList"));
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
}

void SectionEntryList::setEntries(const QList<CodeEntry>& entries, const SectionEntryMarks& marks, bool readOnly)
{
    // The model holds all that decides a row's look: entry index, entry, badge and hint. The index
    // belongs in it because the delete handlers capture it; if an entry moves, the comparison
    // fails and the rows are built anew with the right index.
    QList<RowModel> model;
    for (int i = 0; i < entries.size(); ++i) {
        if (!marks.hidden || !marks.hidden(entries[i]))
            model.append({i, entries[i], marks.badgeText(entries[i].code), marks.notInRegister(entries[i].code)});
    }
    // Frames and recording ticks refresh the card often: rows under the pointer stay as they are.
    if (model == shownModel_ && shownReadOnly_ == readOnly)
        return;
    shownModel_ = model;
    shownReadOnly_ = readOnly;
    for (QWidget* row : std::as_const(rowWidgets_)) {
        // Out of the layout at once; deleted once no event of it is on its way.
        rows_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rowWidgets_.clear();
    shown_.clear();
    const AppTranslator tr = AppTranslator::of(this);
    for (int i = 0; i < entries.size(); ++i) {
        const CodeEntry& entry = entries[i];
        if (marks.hidden && marks.hidden(entry))
            continue;
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("entryRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(row);
        text->setObjectName(QStringLiteral("entryText"));
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        // The label renders rich text, so code and description are escaped or their "<" and "&"
        // would be read as markup. The two-argument arg() fills both places in one pass, which
        // leaves a "%2" inside a code as it is.
        text->setText(QStringLiteral("<b style=\"font-variant-numeric: tabular-nums\">%1</b>: %2")
                          .arg(entry.code.toHtmlEscaped(), entry.description.toHtmlEscaped()));
        // Plain text without the markup, for screen readers; rowText() reads the row back from
        // here.
        text->setAccessibleName(entry.code + QStringLiteral(": ") + entry.description);
        line->addWidget(text, 1);
        if (const auto badge = marks.badgeText(entry.code)) {
            auto* label = markLabel(row, QStringLiteral("icd_provenance_badge_") + entry.code.trimmed(), theme::kPrimary);
            label->setText(*badge);
            label->setToolTip(tr.translate("icd.autoAddedTooltip"));
            label->show();
            line->addWidget(label);
        }
        if (marks.notInRegister(entry.code)) {
            auto* label = markLabel(row, QStringLiteral("icd_register_hint_") + entry.code.trimmed(), theme::kOrange);
            label->setText(tr.translate("icd.notInRegister"));
            label->setToolTip(tr.translate("icd.notInRegisterTooltip"));
            label->show();
            line->addWidget(label);
        }
        QToolButton* remove = deleteButtonFor(row);
        remove->setObjectName(QStringLiteral("entryDelete"));
        // The button stays faint until the pointer enters its row; eventFilter() finds the button
        // by its object name and changes this effect.
        auto* fade = new QGraphicsOpacityEffect(remove);
        fade->setOpacity(0.3);
        remove->setGraphicsEffect(fade);
        remove->setVisible(!readOnly);
        // The signal carries the index in the full list, not the row: with entries 0, 1 and 2 and
        // entry 1 hidden, the second row emits 2.
        connect(remove, &QToolButton::clicked, this, [this, i] { emit removeRequested(i); });
        line->addWidget(remove);
        row->installEventFilter(this);
        rows_->addWidget(row);
        rowWidgets_.append(row);
        // Runs parallel to rowWidgets_: position is the visible row, value is the entry's index.
        shown_.append(i);
    }
}

// Only the opacity is changed here; the event goes on to the base class, so the row still handles
// its own enter and leave.
bool SectionEntryList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        if (auto* row = qobject_cast<QWidget*>(watched)) {
            if (auto* remove = row->findChild<QToolButton*>(QStringLiteral("entryDelete"))) {
                if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(remove->graphicsEffect()))
                    fade->setOpacity(event->type() == QEvent::Enter ? 1.0 : 0.3);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Counts visible rows, as do rowText() and rowWidget(); a row out of range gives null. In a
// read-only list the button is returned too, though it is hidden.
QToolButton* SectionEntryList::deleteButton(int row) const
{
    return row >= 0 && row < rowWidgets_.size() ? rowWidgets_[row]->findChild<QToolButton*>(QStringLiteral("entryDelete"))
                                                 : nullptr;
}

QString SectionEntryList::rowText(int row) const
{
    if (row < 0 || row >= rowWidgets_.size())
        return {};
    auto* label = rowWidgets_[row]->findChild<QLabel*>(QStringLiteral("entryText"));
    return label ? label->accessibleName() : QString();
}

QWidget* SectionEntryList::rowWidget(int row) const
{
    return row >= 0 && row < rowWidgets_.size() ? rowWidgets_[row] : nullptr;
}

SectionCodeEditor::SectionCodeEditor(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    // Fixed texts of the card.
    for (const QString& text : {QStringLiteral("CODE"), QStringLiteral("BESCHREIBUNG")}) {
        auto* label = new QLabel(text, header_);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;")
                                 .arg(theme::kSecondaryText.name()));
        // The stretch of 1 to 3 matches the one makeRow() gives the code and description fields,
        // which keeps the captions over their columns.
        headerRow->addWidget(label, text == QLatin1StringView("CODE") ? 1 : 3);
    }
    headerRow->addSpacing(28);
    column->addWidget(header_);
    // A layout of its own between header and add button, so rows appended later still land above
    // the button.
    rowsLayout_ = new QVBoxLayout();
    rowsLayout_->setSpacing(4);
    column->addLayout(rowsLayout_);
    add_ = new QPushButton(QStringLiteral("Hinzufügen"), this);
    add_->setObjectName(QStringLiteral("addCodeEntry"));
    add_->setIcon(theme::icon(QStringLiteral("add")));
    add_->setStyleSheet(theme::textButtonStyle());
    connect(add_, &QPushButton::clicked, this, &SectionCodeEditor::addRow);
    column->addWidget(add_, 0, Qt::AlignLeft);
}

// Starts a new edit on a copy of the entries, dropping the rows of the one before. The matcher may
// be null: the code fields then offer no suggestions and no lookup takes place.
void SectionCodeEditor::open(const QList<CodeEntry>& entries, const SectionEntryMarks& marks, CodeMatcher* matcher,
                             bool withHeader)
{
    entries_ = entries;
    marks_ = marks;
    matcher_ = matcher;
    header_->setVisible(withHeader);
    rebuild();
}

bool SectionCodeEditor::hasHeader() const
{
    // isHidden() asks about the header's own flag; isVisible() would also be false whenever the
    // editor itself is not on screen.
    return !header_->isHidden();
}

void SectionCodeEditor::rebuild()
{
    for (const Row& row : std::as_const(rows_)) {
        rowsLayout_->removeWidget(row.widget);
        row.widget->hide();
        // Deferred, because a field may still be in the middle of sending a signal. Once rows_ is
        // cleared, rowOf() no longer finds the old fields, so later signals from them are ignored.
        row.widget->deleteLater();
    }
    rows_.clear();
    for (int i = 0; i < entries_.size(); ++i) {
        if (marks_.hidden && marks_.hidden(entries_[i]))
            continue;
        rows_.append(makeRow(i));
    }
}

// The entry must already be in entries_, as the fields and marks read it from there. The caller
// appends the returned row to rows_. The handlers capture the field and not a row number, since
// removing a row shifts the numbers of those after it.
SectionCodeEditor::Row SectionCodeEditor::makeRow(int entryIndex)
{
    Row row;
    row.entry = entryIndex;
    row.widget = new QWidget(this);
    auto* line = new QHBoxLayout(row.widget);
    line->setContentsMargins(0, 0, 0, 0);
    auto* code = new CodeAutocompleteField(
        entries_[entryIndex].code,
        [this](const QString& text) { return matcher_ ? matcher_->searchCodeFirst(text) : QList<CodeEntry>(); },
        [](const CodeEntry& entry) { return entry.code; }, row.widget);
    row.code = code;
    row.code->setObjectName(QStringLiteral("codeField"));
    connect(code, &CodeAutocompleteField::selected, this, [this, code](const CodeEntry& chosen) {
        const int at = rowOf(code);
        if (at < 0)
            return;
        CodeEntry& entry = entries_[rows_[at].entry];
        // Copied before the entry is overwritten, because codeChanged needs the old and the new
        // code.
        const QString before = entry.code;
        entry.code = chosen.code;
        entry.description = chosen.description;
        // setText() does not emit textEdited, so filling the description does not run its edit
        // handler; the one publish() below covers code and description.
        rows_[at].description->setText(chosen.description);
        emit codeChanged(before, chosen.code);
        publish();
        updateMarks(rows_[at]);
    });
    row.code->setStyleSheet(theme::inputStyle());
    row.description = new QLineEdit(entries_[entryIndex].description, row.widget);
    row.description->setObjectName(QStringLiteral("descriptionField"));
    row.description->setStyleSheet(theme::inputStyle());
    row.badge = markLabel(row.widget, QStringLiteral("icd_provenance_badge"), theme::kPrimary);
    row.hint = markLabel(row.widget, QStringLiteral("icd_register_hint"), theme::kOrange);
    row.remove = deleteButtonFor(row.widget);
    row.remove->setObjectName(QStringLiteral("removeCodeEntry"));
    line->addWidget(row.code, 1);
    line->addWidget(row.description, 3);
    line->addWidget(row.badge);
    line->addWidget(row.hint);
    line->addWidget(row.remove);
    connect(row.code, &QLineEdit::textEdited, this, [this, field = row.code](const QString& text) {
        onCodeEdited(rowOf(field), text);
    });
    connect(row.code, &QLineEdit::editingFinished, this, [this, field = row.code] {
        // editingFinished comes for Enter and for the focus leaving.
        onCodeDone(rowOf(field), false);
    });
    // Enter therefore reaches onCodeDone() through both signals, and only this one moves the focus
    // on. The other call publishes again only if a text still differs from what the lookup found.
    connect(row.code, &QLineEdit::returnPressed, this, [this, field = row.code] { onCodeDone(rowOf(field), true); });
    connect(row.description, &QLineEdit::textEdited, this, [this, field = row.description](const QString& text) {
        const int at = rowOf(field);
        if (at < 0)
            return;
        entries_[rows_[at].entry].description = text;
        publish();
    });
    connect(row.description, &QLineEdit::returnPressed, this,
            [this, field = row.description] { onDescriptionSubmitted(rowOf(field)); });
    connect(row.remove, &QToolButton::clicked, this, [this, button = row.remove] {
        for (int i = 0; i < rows_.size(); ++i) {
            if (rows_[i].remove == button) {
                removeRow(i);
                return;
            }
        }
    });
    rowsLayout_->addWidget(row.widget);
    updateMarks(row);
    return row;
}

// Typing does not run this; the marks are brought up to date when a suggestion is chosen or the
// code field is done. The badge, unlike the hint, does not depend on the focus.
void SectionCodeEditor::updateMarks(Row& row)
{
    const CodeEntry& entry = entries_[row.entry];
    const AppTranslator tr = AppTranslator::of(this);
    const auto badge = marks_.badgeText(entry.code);
    row.badge->setText(badge.value_or(QString()));
    row.badge->setToolTip(tr.translate("icd.autoAddedTooltip"));
    row.badge->setVisible(badge.has_value());
    // The hint waits while the code is being typed.
    const bool hint = marks_.notInRegister(entry.code) && !row.code->hasFocus();
    row.hint->setText(tr.translate("icd.notInRegister"));
    row.hint->setToolTip(tr.translate("icd.notInRegisterTooltip"));
    row.hint->setVisible(hint);
}

// Matches a code or description field by its address; -1 means that the field has no row any more,
// and the handlers then do nothing.
int SectionCodeEditor::rowOf(QObject* field) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].code == field || rows_[i].description == field)
            return i;
    }
    return -1;
}

void SectionCodeEditor::onCodeEdited(int row, const QString& text)
{
    if (row < 0)
        return;
    const QString before = entries_[rows_[row].entry].code;
    // Stored as typed, with any spaces; trimming is left to the lookups and marks. codeChanged
    // goes out for each edit, so a listener can follow a code step by step from "A0" to "A01".
    entries_[rows_[row].entry].code = text;
    emit codeChanged(before, text);
    publish();
}

// Completes the entry from the matcher once the code is entered. A code that is blank or not found
// leaves the entry unchanged, and so does a missing matcher.
void SectionCodeEditor::onCodeDone(int row, bool submitted)
{
    if (row < 0)
        return;
    Row& r = rows_[row];
    CodeEntry& entry = entries_[r.entry];
    const QString code = entry.code.trimmed();
    const std::optional<CodeEntry> found = matcher_ && !code.isEmpty() ? matcher_->lookup(code) : std::nullopt;
    bool changed = false;
    if (found) {
        // When the matcher is the strict ICD register itself, its entry wins: code and description
        // both take the register's form, even over a description typed by hand.
        if (marks_.key == QLatin1StringView("icd") && marks_.icdRegister && marks_.icdRegister->hasRegisterStrict() &&
            matcher_ == marks_.icdRegister.data()) {
            if (entry.code != found->code || entry.description != found->description) {
                entry.code = found->code;
                entry.description = found->description;
                changed = true;
            }
        } else if (entry.description.trimmed().isEmpty() || matcher_->containsName(entry.description)) {
            if (entry.description != found->description) {
                entry.description = found->description;
                changed = true;
            }
        }
    }
    if (changed) {
        r.code->setText(entry.code);
        r.description->setText(entry.description);
        publish();
    }
    updateMarks(r);
    // Enter on a complete entry goes to the next row; a missing description is asked for first.
    // moveOn() can append to rows_ and entries_, so the references r and entry must not be used
    // after it.
    if (submitted && !code.isEmpty()) {
        if (entry.description.trimmed().isEmpty())
            r.description->setFocus();
        else
            moveOn(row);
    }
}

void SectionCodeEditor::onDescriptionSubmitted(int row)
{
    if (row < 0)
        return;
    const CodeEntry& entry = entries_[rows_[row].entry];
    // Enter does nothing until both fields hold more than spaces, so no further row is opened
    // behind an unfinished one.
    if (!entry.code.trimmed().isEmpty() && !entry.description.trimmed().isEmpty())
        moveOn(row);
}

void SectionCodeEditor::moveOn(int row)
{
    if (row + 1 < rows_.size())
        rows_[row + 1].code->setFocus();
    else
        addRow();
}

// The blank entry is not published at once; it goes out with the next change. It has to be
// appended before makeRow(), which reads it by index.
void SectionCodeEditor::addRow()
{
    entries_.append(CodeEntry{});
    rows_.append(makeRow(int(entries_.size()) - 1));
    focusRowLater(int(rows_.size()) - 1);
}

void SectionCodeEditor::removeRow(int row)
{
    if (row < 0 || row >= rows_.size())
        return;
    // The entry index must be read before the row is removed from rows_.
    const int entry = rows_[row].entry;
    rowsLayout_->removeWidget(rows_[row].widget);
    rows_[row].widget->hide();
    rows_[row].widget->deleteLater();
    rows_.removeAt(row);
    entries_.removeAt(entry);
    // Rows behind the removed entry follow it down by one. With rows for entries 0, 2 and 3 and
    // entry 1 hidden, removing the second row takes out entry 2, and the last row now points to 2
    // instead of 3.
    for (Row& r : rows_) {
        if (r.entry > entry)
            --r.entry;
    }
    publish();
    // No visible row is left, though hidden entries may remain in the list just published.
    if (rows_.isEmpty()) {
        emit finished();
        return;
    }
    // The row that moved up gets the focus, or the new last one: after removing row 2 of three,
    // min(2, 1) picks row 1.
    rows_[std::min<int>(row, int(rows_.size()) - 1)].code->setFocus();
}

// Sets the focus on the next pass of the event loop, after the current event is done. The row may
// have been removed by then, so its range is checked when the timer fires and not here.
void SectionCodeEditor::focusRowLater(int row)
{
    QPointer<SectionCodeEditor> self(this);
    QTimer::singleShot(0, this, [self, row] {
        if (self && row >= 0 && row < self->rows_.size())
            self->rows_[row].code->setFocus();
    });
}

// Sends the full list, with hidden entries and rows still blank, so a receiver can take it as the
// section's complete state.
void SectionCodeEditor::publish()
{
    emit published(entries_);
}

// As with the accessors below, the number is that of the visible row, not the entry index, and one
// out of range gives null.
QLineEdit* SectionCodeEditor::codeField(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row].code : nullptr;
}

QLineEdit* SectionCodeEditor::descriptionField(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row].description : nullptr;
}

QToolButton* SectionCodeEditor::removeButton(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row].remove : nullptr;
}

// The label exists for every row, so a result that is not null does not mean the hint is showing.
QLabel* SectionCodeEditor::registerHint(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row].hint : nullptr;
}

}  // namespace nuvra
