/*
 * Offers catalogue entries below a line edit while text is typed and puts the chosen one into the
 * field. An edit by the user runs refresh, which asks the supplied function for entries and fills,
 * sizes and places the list. Keys arrive in keyPressEvent and clicks in eventFilter; both end in
 * choose, which closes the list, sets the text and then emits selected. List rows, suggestions_
 * and highlighted_ share one index, so they must change together: refresh sets them up and
 * closeList empties them.
 */
#include "conversation/code_autocomplete_field.h"

#include "ui/theme.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>

namespace nuvra {

namespace {

constexpr char kDescriptionName[] = "suggestionDescription";
constexpr char kCodeName[] = "suggestionCode";

QWidget* suggestionRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    // Mouse events pass through the row widget to the list's viewport, where eventFilter waits for
    // them. Without this the row would take the click and nothing would be chosen.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(12);
    auto* description = new QLabel(row);
    description->setObjectName(QLatin1String(kDescriptionName));
    // Plain text shows characters such as < and & from the catalogue as they are; QLabel would
    // otherwise guess whether the text is markup.
    description->setTextFormat(Qt::PlainText);
    auto* code = new QLabel(row);
    code->setObjectName(QLatin1String(kCodeName));
    code->setTextFormat(Qt::PlainText);
    code->setFont(theme::font(13, QFont::Bold));
    code->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kPrimary.name()));
    line->addWidget(description, 1);
    line->addWidget(code, 0);
    return row;
}

// Finds the label by its object name among the direct children, so it works only on rows built by
// suggestionRow; another widget would give null, which the callers do not test.
QLabel* descriptionOf(QWidget* row)
{
    return row->findChild<QLabel*>(QLatin1String(kDescriptionName), Qt::FindDirectChildrenOnly);
}

QLabel* codeOf(QWidget* row)
{
    return row->findChild<QLabel*>(QLatin1String(kCodeName), Qt::FindDirectChildrenOnly);
}

// The width the row needs to show its description and code whole.
int fillRow(QWidget* row, const CodeEntry& entry)
{
    QLabel* description = descriptionOf(row);
    QLabel* code = codeOf(row);
    // Writes the full description again, because a reused row may still hold the shortened text
    // fitRow left in it.
    description->setText(entry.description);
    code->setText(entry.code);
    // The labels round their text's width up; the layout's own measure is the one they are given.
    const QMargins margins = row->layout()->contentsMargins();
    // Takes the larger of the layout's own measure and the sum of the parts, so that neither way
    // of rounding leaves the row a pixel short.
    return std::max(row->layout()->sizeHint().width(),
                    margins.left() + description->sizeHint().width() + row->layout()->spacing()
                        + code->sizeHint().width() + margins.right());
}

// Cuts the description so that the row fits the width; the code always stays whole.
void fitRow(QWidget* row, const CodeEntry& entry, int width)
{
    QLabel* description = descriptionOf(row);
    QLabel* code = codeOf(row);
    const QMargins margins = row->layout()->contentsMargins();
    // What is left for the description once margins, spacing, the code and the label's own extra
    // width are taken off. With width 300, margins 8 and 8, spacing 12, a code of 50 and a label
    // extra of 2, the room is 220.
    const int room = width - margins.left() - margins.right() - row->layout()->spacing() - code->sizeHint().width()
                     - (description->sizeHint().width() - description->fontMetrics().horizontalAdvance(entry.description));
    description->setText(description->fontMetrics().elidedText(entry.description, Qt::ElideRight, std::max(0, room)));
}

}  // namespace

// Both functions may be empty: without suggest no list ever opens, and without displayText the
// field shows the bare code.
CodeAutocompleteField::CodeAutocompleteField(const QString& text, Suggest suggest, DisplayText displayText,
                                             QWidget* parent)
    : QLineEdit(text, parent), suggest_(std::move(suggest)), displayText_(std::move(displayText)),
      list_(new QListWidget(this))
{
    setFont(theme::font(13));
    // A tool window that shows without activating and refuses the focus: typing stays in the field.
    list_->setObjectName(QStringLiteral("codeSuggestions"));
    list_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    list_->setAttribute(Qt::WA_ShowWithoutActivating);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: white; border: 1px solid #D0D5DD; border-radius: 6px; }"));
    // A list widget gets its mouse events on the viewport, not on itself, so the filter has to sit
    // there.
    list_->viewport()->installEventFilter(this);
    // textEdited comes only from the user's edits, not from setText, so the text written by choose
    // does not open the list again.
    connect(this, &QLineEdit::textEdited, this, &CodeAutocompleteField::refresh);
}

CodeAutocompleteField::~CodeAutocompleteField()
{
    // The list is a window of its own: it goes with the field.
    list_->hide();
}

bool CodeAutocompleteField::isSuggesting() const
{
    return list_->isVisible() && !suggestions_.isEmpty();
}

void CodeAutocompleteField::refresh(const QString& text)
{
    // An empty supplier or a text of blanks gives no entries, and the block below then hides the
    // list.
    suggestions_ = suggest_ && !text.trimmed().isEmpty() ? suggest_(text.trimmed()) : QList<CodeEntry>();
    highlighted_ = -1;
    if (suggestions_.isEmpty() || !isVisible()) {
        list_->hide();
        return;
    }
    // The rows stay from keystroke to keystroke and only change their texts: building them anew each
    // time costs more than a frame.
    while (list_->count() > suggestions_.size())
        delete list_->takeItem(list_->count() - 1);
    const int frame = 2 * list_->frameWidth();
    int height = frame;
    int needed = 0;
    for (int i = 0; i < suggestions_.size(); ++i) {
        // item() gives null past the last row, which is how the loop learns that a new row has to
        // be built.
        QListWidgetItem* item = list_->item(i);
        QWidget* row = nullptr;
        if (item == nullptr) {
            item = new QListWidgetItem(list_);
            row = suggestionRow(list_);
            list_->setItemWidget(item, row);
        } else {
            row = list_->itemWidget(item);
            // A reused row may still carry the highlight tint, while highlighted_ has just gone
            // back to -1.
            item->setBackground(QColor(Qt::transparent));
        }
        needed = std::max(needed, fillRow(row, suggestions_[i]));
        const int rowHeight = std::max(row->sizeHint().height(), row->minimumSizeHint().height());
        // The width is only the widest so far and is replaced in the second loop; the height set
        // here is read back there.
        item->setSizeHint(QSize(needed, rowHeight));
        height += rowHeight;
    }
    // As wide as its widest row, never narrower than the field, within the window; rows that still
    // do not fit lose the end of their description, never their code.
    const bool scrolls = height > kMaxListHeight;
    // The bar takes width from the rows, so it has to be known before the width is settled. Eight
    // rows of 30 and a frame of 2 make 242, over the limit of 240, so the list scrolls.
    const int scrollBar = scrolls ? list_->verticalScrollBar()->sizeHint().width() : 0;
    const QWidget* top = window();
    const QRect area(top->mapToGlobal(QPoint(0, 0)), top->size());
    // Never below the field's own width, because std::clamp needs its upper bound to be at least
    // the lower one. In a window of 600 the bound is 584, so a list that needs 700 gets 584.
    const int widest = std::max(area.width() - 2 * kWindowMargin, width());
    const int listWidth = std::clamp(needed + frame + scrollBar, width(), widest);
    const int rowWidth = listWidth - frame - scrollBar;
    for (int i = 0; i < suggestions_.size(); ++i) {
        QListWidgetItem* item = list_->item(i);
        // One row that is too wide sends all of them through fitRow; a description that fits its
        // room comes back unchanged.
        if (needed > rowWidth)
            fitRow(list_->itemWidget(item), suggestions_[i], rowWidth);
        item->setSizeHint(QSize(rowWidth, item->sizeHint().height()));
    }
    list_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    list_->scrollToTop();
    list_->setFixedSize(listWidth, std::min(kMaxListHeight, height));
    // The local variable height hides the method of that name, hence this->.
    QPoint at = mapToGlobal(QPoint(0, this->height()));
    // QRect::right() is one less than the real edge, hence the + 1. The outer max comes last, so a
    // list too wide for the window keeps its left edge in view.
    at.setX(std::max(area.left() + kWindowMargin, std::min(at.x(), area.right() + 1 - kWindowMargin - listWidth)));
    list_->move(at);
    list_->show();
}

// Tints one row and clears the others; -1 clears them all and scrolls nowhere.
void CodeAutocompleteField::highlight(int row)
{
    highlighted_ = row;
    QColor tint = theme::kPrimary;
    tint.setAlpha(30);
    for (int i = 0; i < list_->count(); ++i)
        list_->item(i)->setBackground(i == row ? tint : QColor(Qt::transparent));
    if (row >= 0)
        list_->scrollToItem(list_->item(row));
}

void CodeAutocompleteField::choose(int row)
{
    if (row < 0 || row >= suggestions_.size())
        return;
    // A copy, because closeList empties suggestions_ and a reference into it would dangle.
    const CodeEntry entry = suggestions_[row];
    closeList();
    setText(displayText_ ? displayText_(entry) : entry.code);
    // Emitted last, so a receiver finds the list closed and the new text in the field.
    emit selected(entry);
}

void CodeAutocompleteField::closeList()
{
    list_->hide();
    suggestions_.clear();
    highlighted_ = -1;
}

void CodeAutocompleteField::keyPressEvent(QKeyEvent* event)
{
    if (isSuggesting()) {
        switch (event->key()) {
        case Qt::Key_Down:
            // From -1 the first press gives row 0; on the last of five rows it stays at 4.
            highlight(std::min(int(suggestions_.size()) - 1, highlighted_ + 1));
            return;
        case Qt::Key_Up:
            // From -1 or 0 this gives row 0, so Up never goes back to no highlight.
            highlight(std::max(0, highlighted_ - 1));
            return;
        case Qt::Key_Escape:
            closeList();
            // Escape is swallowed only while the list is open; otherwise it reaches the line edit
            // below.
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The choice first, then the field's own submit.
            if (highlighted_ >= 0)
                choose(highlighted_);
            else
                closeList();
            break;
        default:
            break;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void CodeAutocompleteField::focusOutEvent(QFocusEvent* event)
{
    closeList();
    QLineEdit::focusOutEvent(event);
}

// Hiding the field does not hide a separate window, so the list has to be closed here.
void CodeAutocompleteField::hideEvent(QHideEvent* event)
{
    closeList();
    QLineEdit::hideEvent(event);
}

bool CodeAutocompleteField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport()) {
        // The press is swallowed so that the list does not start a selection of its own; the row
        // is taken on release.
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = list_->indexAt(mouse->position().toPoint());
            // indexAt gives an invalid index below the last row, and such a click chooses nothing.
            if (index.isValid() && mouse->button() == Qt::LeftButton)
                choose(index.row());
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

}  // namespace nuvra
