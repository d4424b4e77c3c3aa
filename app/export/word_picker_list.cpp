/*
 * Turns plain row data into clickable widgets and sends the user's choice back as a row index.
 * Text typed in the search field leads to refilter() in the dialog's subclass, setRows() replaces
 * the row widgets, and a click or Enter ends in the subclass's pick(). An index means a position
 * in the latest setRows() call, so whoever handles it must keep its own data in the same order as
 * the rows it passed in.
 */
#include "export/word_picker_list.h"

#include "ui/theme.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nuvra {

WordPickerSearchField::WordPickerSearchField(const QString& hint, QWidget* parent) : QLineEdit(parent)
{
    setPlaceholderText(hint);
    addAction(theme::icon(QStringLiteral("search"), theme::kSecondaryText), QLineEdit::LeadingPosition);
    setStyleSheet(theme::inputStyle());
}

// The base class does not see these two keys, so QLineEdit's own returnPressed is not emitted for
// them; code that waits for Enter has to connect to enterPressed.
void WordPickerSearchField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit enterPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

WordPickerList::WordPickerList(int maxHeight, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setMaximumHeight(maxHeight);
    // Without this, scrolling or clicking in the area could take the keyboard focus away from the
    // search field.
    scroll_->setFocusPolicy(Qt::NoFocus);
    content_ = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(content_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    scroll_->setWidget(content_);
    layout->addWidget(scroll_);
    empty_ = new QLabel(this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: %1; padding: 16px;").arg(theme::kSecondaryText.name()));
    empty_->hide();
    layout->addWidget(empty_);
}

void WordPickerList::setRows(const QList<WordPickerRow>& rows, bool highlightFirst, const QString& emptyText)
{
    for (QWidget* widget : rowWidgets_) {
        // A rebuild can be started by a click that one of these rows is still delivering, so the
        // row must outlive the current event. Hiding it at once takes it out of the layout until
        // it is deleted.
        widget->deleteLater();
        widget->hide();
    }
    // Once the list is cleared, a late event from an old row finds no index in eventFilter() and
    // picks nothing.
    rowWidgets_.clear();
    highlighted_ = highlightFirst && !rows.isEmpty();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const WordPickerRow& row = rows.at(i);
        const bool lit = highlighted_ && i == 0;
        auto* frame = new QFrame(content_);
        frame->setObjectName(lit ? QStringLiteral("wordPickerRowHighlighted") : QStringLiteral("wordPickerRow"));
        frame->setCursor(Qt::PointingHandCursor);
        // The selector names the frame's own object name, so the background and radius do not
        // spread to the labels inside it.
        frame->setStyleSheet(QStringLiteral("#%1 { border-radius: 10px; background: %2; }")
                                 .arg(frame->objectName(), lit ? QStringLiteral("rgba(10, 132, 255, 0.10)")
                                                               : QStringLiteral("transparent")));
        auto* line = new QHBoxLayout(frame);
        line->setContentsMargins(12, 8, 12, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = new QLabel(frame);
        title->setObjectName(QStringLiteral("wordPickerTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(theme::font(12, lit ? QFont::DemiBold : QFont::Normal));
        // The width is measured with the label's current font, so setFont() has to come first: a
        // highlighted row is bolder and is cut earlier. The tooltip keeps the full title.
        title->setText(title->fontMetrics().elidedText(row.title, Qt::ElideRight, 360));
        title->setToolTip(row.title);
        texts->addWidget(title);
        if (row.badge) {
            auto* badge = new QLabel(*row.badge, frame);
            badge->setObjectName(QStringLiteral("wordPickerBadge"));
            badge->setTextFormat(Qt::PlainText);
            const QColor colour = row.badgeAccent ? theme::kPrimary : theme::kGrey;
            badge->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; padding: 1px 8px;")
                                     .arg(colour.name()));
            badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            texts->addWidget(badge, 0, Qt::AlignLeft);
        }
        line->addLayout(texts, 1);
        if (lit) {
            auto* enter = new QLabel(QStringLiteral("⏎"), frame);
            enter->setObjectName(QStringLiteral("wordPickerEnter"));
            enter->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
            line->addWidget(enter);
        }
        frame->installEventFilter(this);
        rowsLayout_->addWidget(frame);
        rowWidgets_.append(frame);
    }
    empty_->setText(emptyText);
    empty_->setVisible(rows.isEmpty());
    scroll_->setVisible(!rows.isEmpty());
}

bool WordPickerList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The position is looked up at the time of the click and not stored in the row. It is -1
        // for an object that is not a current row, and such an event goes on to the base class.
        const int index = int(rowWidgets_.indexOf(qobject_cast<QWidget*>(watched)));
        if (index >= 0 && mouse->button() == Qt::LeftButton) {
            emit picked(index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

WordPickerDialog::WordPickerDialog(int listHeight, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    hint_ = new QLabel(this);
    hint_->setWordWrap(true);
    layout->addWidget(hint_);
    search_ = new WordPickerSearchField(QString(), this);
    layout->addWidget(search_);
    list_ = new WordPickerList(listHeight, this);
    layout->addWidget(list_);
    // Only the connections are made here. refilter() is pure virtual and must not run during this
    // constructor, so the first filtering is left to the subclass.
    connect(search_, &QLineEdit::textChanged, this, [this] { refilter(); });
    // Index 0 is sent even when the list has no rows, so pick() has to cope with an index that is
    // out of range.
    connect(search_, &WordPickerSearchField::enterPressed, this, [this] {
        if (picksFirstOnEnter()) {
            pick(0);
        }
    });
    connect(list_, &WordPickerList::picked, this, [this](int index) { pick(index); });
}

}  // namespace nuvra
