/*
 * Shows the stored automation sequence as a list that can be edited, reordered and duplicated, and
 * writes it back to the store. The model holds the actions with a parallel list of row identities,
 * the delegate paints rows and turns clicks into button signals, and the page changes the model in
 * response. Most edits start a timer that saves once the user pauses, while duplicating and
 * adjusting delays save at once. The identities let a save tell the store where each group of rows
 * went, so that group settings follow their rows. Coroutines check a QPointer after waiting, since
 * the page may be gone by then.
 */
#include "automation/sequence_builder_page.h"

#include "automation/automation_page_parts.h"
#include "automation/action_edit_dialog.h"
#include "automation/condition_evaluator.h"
#include "automation/duplicate_chain_dialog.h"
#include "automation/group_configuration_page.h"
#include "automation/sequence_executor.h"
#include "automation/sequence_saving.h"
#include "platform/log.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <set>

namespace nuvra {

namespace {

// Runs during static initialisation, before main(), and so enters the route without anyone calling
// this code; the bool merely gives the lambda something to initialise. The route's arguments are
// ignored because the page loads its sequence from the store.
const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kSequenceBuilderRoute),
                              [](const QVariant&) -> QWidget* { return new SequenceBuilderPage(); });
    return true;
}();

constexpr int kMaxWidth = 800;
// Side length of a row button. Painting, hit testing and the position of the drag handle derive
// from it through buttonRect(), so they change together.
constexpr int kButton = 28;
constexpr int kActionRowHeight = 68;
constexpr int kSeparatorRowHeight = 44;
// A private format, so that text or files dragged in from elsewhere are refused. Its payload is
// the dragged row number as decimal text.
constexpr const char* kRowMime = "application/x-nuvra-sequence-row";

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString targetOf(const SequenceAction& action)
{
    return action.targetId ? *action.targetId : QStringLiteral("Unknown");
}

QString shortParam(const SequenceAction& action, const char* key)
{
    // A missing parameter, or one that is not a text, shows as a pair of empty quotes.
    return quoted(SequenceBuilderPage::shortenText(action.textParameter(QLatin1String(key)).value_or(QString())));
}

// The parameter as the title shows it, `fallback` when absent.
QString numberText(const SequenceAction& action, const char* key, const char* fallback)
{
    // Null counts as absent. A value of another kind is still shown as its text, so a title
    // reveals what is stored even where a number was expected.
    const json::Value* value = action.parameter(QLatin1String(key));
    return value && !value->isNull() ? json::textOf(*value) : QLatin1String(fallback);
}

bool routeExists(const char* route)
{
    return RouteTable::routes().contains(QLatin1String(route));
}

QPushButton* makeToolbarButton(const QString& text, const QString& icon, QWidget* parent, const QColor& colour = theme::kPrimary)
{
    auto* button = new QPushButton(theme::icon(icon, colour), text, parent);
    // The object name stays the first caption. toolbarButton() finds buttons by it, also while the
    // visible text reads "Saving..." or "Duplicating...".
    button->setObjectName(text);
    button->setStyleSheet(theme::textButtonStyle(colour));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

using automation_parts::askToConfirm;
using automation_parts::keepHome;
using automation_parts::Confirmation;

}  // namespace

// ---- model ----

SequenceListModel::SequenceListModel(QObject* parent) : QAbstractListModel(parent) {}

// Gives the rows fresh identities even when the actions equal the old ones. nextId_ runs on and
// does not start again, so a new row cannot be mistaken for a row of an earlier list when
// groupMoves() compares them.
void SequenceListModel::reset(std::vector<SequenceAction> actions)
{
    beginResetModel();
    actions_ = std::move(actions);
    ids_.clear();
    for (std::size_t i = 0; i < actions_.size(); ++i)
        ids_.push_back(nextId_++);
    endResetModel();
}

// Brings back an earlier state with its old identities, so that the rows count as the same ones
// for the group settings. Both lists must have the same length, because they are read by the same
// index. nextId_ is not set back, which keeps later identities distinct.
void SequenceListModel::restore(std::vector<SequenceAction> actions, std::vector<quint64> identities)
{
    beginResetModel();
    actions_ = std::move(actions);
    ids_ = std::move(identities);
    endResetModel();
}

void SequenceListModel::insertAction(int row, SequenceAction action)
{
    // A row outside the list is pulled to its nearest end, so size() or more appends. The range
    // given to Qt must name the final place, hence the clamp before beginInsertRows().
    row = std::clamp(row, 0, size());
    beginInsertRows({}, row, row);
    actions_.insert(actions_.begin() + row, std::move(action));
    ids_.insert(ids_.begin() + row, nextId_++);
    endInsertRows();
    // Later rows show new positions.
    if (row + 1 < size())
        emit dataChanged(index(row + 1), index(size() - 1));
}

void SequenceListModel::appendActions(std::vector<SequenceAction> actions)
{
    // An empty list must return here: Qt takes the last row inclusively, and a range that ends
    // before it begins is invalid. Three actions added to five rows are announced as rows 5 to 7.
    if (actions.empty())
        return;
    const int first = size();
    beginInsertRows({}, first, first + int(actions.size()) - 1);
    for (SequenceAction& action : actions) {
        actions_.push_back(std::move(action));
        ids_.push_back(nextId_++);
    }
    endInsertRows();
}

void SequenceListModel::removeAction(int row)
{
    if (row < 0 || row >= size())
        return;
    beginRemoveRows({}, row, row);
    actions_.erase(actions_.begin() + row);
    ids_.erase(ids_.begin() + row);
    endRemoveRows();
    // The rows that moved up show a number derived from their position, so they need repainting
    // although their content is unchanged. After removing the last row there is nothing below to
    // repaint.
    if (row < size())
        emit dataChanged(index(row), index(size() - 1));
}

void SequenceListModel::replaceAction(int row, SequenceAction action)
{
    if (row < 0 || row >= size())
        return;
    // The identity stays, so an edited row still belongs to its stored group and the group keeps
    // its settings.
    actions_[std::size_t(row)] = std::move(action);
    emit dataChanged(index(row), index(row));
}

void SequenceListModel::moveAction(int from, int to)
{
    if (from < 0 || from >= size() || to < 0 || to >= size() || from == to)
        return;
    // Qt counts the destination before the removal.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    // Here `to` is the row's final position. Moving row 1 to 3 announces destination 4 to Qt; the
    // erase at 1 then shortens the list, and the insert at 3 lands in the right place. Action and
    // identity have to make the same two steps, or later rows would carry the wrong identity.
    SequenceAction action = std::move(actions_[std::size_t(from)]);
    const quint64 id = ids_[std::size_t(from)];
    actions_.erase(actions_.begin() + from);
    ids_.erase(ids_.begin() + from);
    actions_.insert(actions_.begin() + to, std::move(action));
    ids_.insert(ids_.begin() + to, id);
    endMoveRows();
    // The rows between the two positions shift by one, so their numbers change, and the arrows of
    // the first and last row may switch between enabled and disabled.
    emit dataChanged(index(std::min(from, to)), index(std::max(from, to)));
}

int SequenceListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a row has no children, so a valid parent must report zero.
    return parent.isValid() ? 0 : size();
}

QVariant SequenceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    const SequenceAction& action = actions_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        // Titles are worked out from the action on request and not stored, so a replaced action
        // needs no more than dataChanged() to show its new text.
        return SequenceBuilderPage::actionTitle(action);
    case SubtitleRole:
        return SequenceBuilderPage::actionSubtitle(action);
    case DelimiterRole:
        return isChainDelimiter(action);
    case SkipRole:
        return hasSkipCondition(action);
    case IdentityRole:
        return QVariant::fromValue(ids_[std::size_t(index.row())]);
    default:
        return {};
    }
}

Qt::ItemFlags SequenceListModel::flags(const QModelIndex& index) const
{
    // Rows themselves do not accept drops, just the space between and below them. A drop therefore
    // means a position in the list and not a row to overwrite.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

Qt::DropActions SequenceListModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList SequenceListModel::mimeTypes() const
{
    return {QLatin1String(kRowMime)};
}

QMimeData* SequenceListModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    // The list allows a single selected row, so the first index stands for the whole drag. The
    // caller takes ownership of the returned object.
    data->setData(QLatin1String(kRowMime), QByteArray::number(indexes.first().row()));
    return data;
}

bool SequenceListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                        const QModelIndex&) const
{
    // Looks at the action and format alone. Whether the row number in the data fits the list is
    // checked in dropMimeData().
    return data && action == Qt::MoveAction && data->hasFormat(QLatin1String(kRowMime));
}

bool SequenceListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                     const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, 0, parent))
        return false;
    bool ok = false;
    // The payload is read back as a number and checked against the present list, so unreadable
    // text or a row outside it ends the drop without a change.
    const int from = data->data(QLatin1String(kRowMime)).toInt(&ok);
    if (!ok || from < 0 || from >= size())
        return false;
    int to = row;
    // Qt passes -1 when the drop did not hit a gap between rows. In the empty area below the list
    // the parent is invalid too, and the row goes to the end.
    if (to < 0)
        to = parent.isValid() ? parent.row() : size();
    // The target is a gap number from 0 to size(), counted with the dragged row still in place;
    // reorderAction() turns it into a final row. The model does not move the row itself, so that
    // the page can schedule the save along with it.
    emit reorderRequested(from, std::clamp(to, 0, size()));
    // The move is done; the view must not remove the dragged row itself.
    return false;
}

// ---- delegate ----

QRect SequenceRowDelegate::buttonRect(const QRect& row, bool delimiter, Button button)
{
    // From the right edge: delete, duplicate, then (action rows) edit, down, up.
    int slot = 0;
    switch (button) {
    case Button::remove: slot = 0; break;
    case Button::duplicate: slot = 1; break;
    case Button::edit: slot = 2; break;
    case Button::moveDown: slot = 3; break;
    case Button::moveUp: slot = 4; break;
    }
    // Separators have no edit or move buttons. The empty rectangle contains no point, so
    // buttonAt() passes over them without a test of its own.
    if (delimiter && slot > 1)
        return {};
    // Buttons sit 32 pixels apart, 28 wide with a gap of 4. In a row from 0 to 799, `right` is
    // 785: delete starts at 757 and duplicate at 725.
    const int right = row.right() - 14;
    return {right - (slot + 1) * (kButton + 4) + 4, row.center().y() - kButton / 2, kButton, kButton};
}

// Searches the rectangles that paint() draws into, so the clickable area follows the drawing. They
// do not overlap, which makes the order of the search irrelevant. A point outside them gives none,
// and the view then handles the event as an ordinary row click.
std::optional<SequenceRowDelegate::Button> SequenceRowDelegate::buttonAt(const QRect& row, bool delimiter,
                                                                         const QPoint& point)
{
    for (Button button : {Button::moveUp, Button::moveDown, Button::edit, Button::duplicate, Button::remove})
        if (buttonRect(row, delimiter, button).contains(point))
            return button;
    return std::nullopt;
}

QSize SequenceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The height depends on the kind of row, which is why the list is told that its items are not
    // uniform in size.
    return {option.rect.width(), index.data(SequenceListModel::DelimiterRole).toBool() ? kSeparatorRowHeight
                                                                                        : kActionRowHeight};
}

void SequenceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The card is inset within the row, but buttons are placed from option.rect, as in
    // editorEvent() and helpEvent(). Measuring them from the card here would shift the icons away
    // from their clickable areas.
    const QRect card = option.rect.adjusted(4, 3, -4, -3);
    const bool delimiter = index.data(SequenceListModel::DelimiterRole).toBool();
    const int rows = index.model()->rowCount();
    // A disabled button keeps its place and is drawn pale, so the remaining icons line up from row
    // to row.
    const auto drawIcon = [&](Button button, const QString& role, const QColor& colour, bool enabled) {
        const QRect r = buttonRect(option.rect, delimiter, button);
        theme::icon(role, enabled ? colour : theme::kGrey.lighter(130))
            .paint(painter, r.adjusted(5, 5, -5, -5), Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    };
    // One slot to the left of the leftmost button, which is duplicate on separators and move up on
    // other rows. The text areas below end 8 pixels before it. The handle is a picture with no
    // button behind it: a drag may start elsewhere on the row too.
    const QRect handle(buttonRect(option.rect, delimiter, delimiter ? Button::duplicate : Button::moveUp)
                           .translated(-(kButton + 4), 0));
    if (delimiter) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xFF, 0xF8, 0xE1));
        painter->drawRoundedRect(card, 8, 8);
        const QString text = QStringLiteral("══════ CHAIN SEPARATOR ══════");
        painter->setFont(theme::font(11, QFont::Bold));
        const int textWidth = painter->fontMetrics().horizontalAdvance(text);
        const int left = card.left() + 12;
        const int available = handle.left() - 8 - left;
        // Centres the caption between the card's left edge and the handle. In a narrow window the
        // difference turns negative, and the caption then starts at the left margin.
        const int textLeft = left + std::max(0, (available - textWidth) / 2);
        QLinearGradient in(left, 0, textLeft, 0);
        in.setColorAt(0, QColor(0, 0, 0, 0));
        in.setColorAt(1, theme::kAmber);
        // Fades from transparent to amber towards the caption, and the second line fades out again
        // behind it. The width is held at zero or more because a narrow row leaves no space for a
        // line.
        painter->fillRect(QRect(left, card.center().y(), std::max(0, textLeft - 8 - left), 2), in);
        QLinearGradient out(textLeft + textWidth + 8, 0, handle.left() - 8, 0);
        out.setColorAt(0, theme::kAmber);
        out.setColorAt(1, QColor(0, 0, 0, 0));
        painter->fillRect(QRect(textLeft + textWidth + 8, card.center().y(),
                                std::max(0, handle.left() - 16 - textLeft - textWidth), 2), out);
        painter->setPen(theme::kAmber.darker(150));
        painter->drawText(QRect(textLeft, card.top(), textWidth, card.height()), Qt::AlignVCenter, text);
    } else {
        painter->setPen(QColor(0xE0, 0xE0, 0xE0));
        painter->setBrush(option.state & QStyle::State_Selected ? QColor(0xE3, 0xF2, 0xFD) : QColor(Qt::white));
        painter->drawRoundedRect(card, 10, 10);
        const QRect badge(card.left() + 12, card.center().y() - 15, 30, 30);
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::kPrimary);
        painter->drawEllipse(badge);
        painter->setPen(Qt::white);
        painter->setFont(theme::font(11, QFont::Bold));
        painter->drawText(badge, Qt::AlignCenter, QString::number(index.row() + 1));
        const int textLeft = badge.right() + 12;
        const int textRight = handle.left() - 8;
        QString title = index.data(SequenceListModel::TitleRole).toString();
        const bool skip = index.data(SequenceListModel::SkipRole).toBool();
        painter->setFont(theme::font(12, QFont::DemiBold));
        const QString skipText = QStringLiteral("Skip if empty");
        // The width of the badge is measured in its own smaller font and set aside before the
        // title is shortened. Otherwise a long title would push the badge under the handle and the
        // buttons.
        const int skipWidth = skip ? QFontMetrics(theme::font(9, QFont::Bold)).horizontalAdvance(skipText) + 16 : 0;
        const int titleWidth = std::max(0, textRight - textLeft - skipWidth - 6);
        title = painter->fontMetrics().elidedText(title, Qt::ElideRight, titleWidth);
        painter->setPen(theme::kText);
        const QRect titleRect(textLeft, card.top() + 10, titleWidth, 22);
        painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, title);
        if (skip) {
            // Placed behind the title as shortened, not at the end of its reserved space. The
            // painter must still have the title font here, since its metrics give the offset; the
            // badge font is set further down.
            const int x = textLeft + painter->fontMetrics().horizontalAdvance(title) + 6;
            const QRect pill(x, titleRect.top() + 2, skipWidth, 18);
            painter->setPen(Qt::NoPen);
            painter->setBrush(theme::kOrange);
            painter->drawRoundedRect(pill, 9, 9);
            painter->setPen(Qt::white);
            painter->setFont(theme::font(9, QFont::Bold));
            painter->drawText(pill, Qt::AlignCenter, skipText);
        }
        painter->setFont(theme::font(10));
        painter->setPen(theme::kSecondaryText);
        const QString subtitle = painter->fontMetrics().elidedText(
            index.data(SequenceListModel::SubtitleRole).toString(), Qt::ElideRight, std::max(0, textRight - textLeft));
        painter->drawText(QRect(textLeft, card.top() + 34, textRight - textLeft, 20), Qt::AlignVCenter, subtitle);
        // The conditions for the two arrows must agree with those in editorEvent(), or a pale
        // button would react or a bright one would not.
        drawIcon(Button::moveUp, QStringLiteral("up"), theme::kPrimary, index.row() > 0);
        drawIcon(Button::moveDown, QStringLiteral("down"), theme::kPrimary, index.row() < rows - 1);
        drawIcon(Button::edit, QStringLiteral("edit"), theme::kPrimary, true);
    }
    theme::icon(QStringLiteral("dragHandle"), theme::kGrey).paint(painter, handle.adjusted(5, 5, -5, -5));
    drawIcon(Button::duplicate, QStringLiteral("copy"), theme::kPrimary, true);
    drawIcon(Button::remove, QStringLiteral("delete"), theme::kRed, true);
    painter->restore();
}

bool SequenceRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    // Reacts on release, so that pressing the mouse on a button can still become a drag of the
    // row.
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const bool delimiter = index.data(SequenceListModel::DelimiterRole).toBool();
        if (mouse->button() == Qt::LeftButton)
            if (const auto button = buttonAt(option.rect, delimiter, mouse->position().toPoint())) {
                const int rows = model->rowCount();
                // The first row cannot go up and the last cannot go down. Such a click is still
                // taken as handled, so it does nothing instead of reaching the base class.
                const bool enabled = (*button != Button::moveUp || index.row() > 0)
                    && (*button != Button::moveDown || index.row() < rows - 1);
                // The row is copied because the model index may be outdated when the timer fires.
                // The delegate is the timer's context, so nothing is emitted once it has been
                // destroyed.
                if (enabled) {
                    // The handler may change the list: after this event has been handled.
                    QTimer::singleShot(0, this, [this, row = index.row(), b = *button] { emit buttonClicked(row, b); });
                }
                return true;
            }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SequenceRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    const bool delimiter = index.data(SequenceListModel::DelimiterRole).toBool();
    if (const auto button = buttonAt(option.rect, delimiter, event->pos())) {
        // Built once and shared by the rows. at() needs an entry for each value of Button that
        // buttonAt() can return, so a new button needs a tip here as well.
        static const std::map<Button, QString> tips{{Button::moveUp, QStringLiteral("Move Up")},
                                                    {Button::moveDown, QStringLiteral("Move Down")},
                                                    {Button::edit, QStringLiteral("Edit Action")},
                                                    {Button::duplicate, QStringLiteral("Duplicate Action")},
                                                    {Button::remove, QStringLiteral("Delete Action")}};
        QToolTip::showText(event->globalPos(), tips.at(*button), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- page ----

SequenceBuilderPage::SequenceBuilderPage(SequenceBuilderOptions options, QWidget* parent)
    : QWidget(parent), options_(options)
{
    model_ = new SequenceListModel(this);
    autoSave_ = new QTimer(this);
    autoSave_->setSingleShot(true);
    // The flag is tested again when the timer fires, because a save by button clears it without
    // stopping the timer. Without the test the same list would be written a second time.
    connect(autoSave_, &QTimer::timeout, this, [this] {
        if (unsaved_)
            saveSequence(false);
    });
    connect(model_, &SequenceListModel::reorderRequested, this, &SequenceBuilderPage::reorderAction);
    // Must come before updateState(), which uses the widgets created there. The model and the
    // timer exist already, because build() hands the model to the list view.
    build();
    updateState();
    // After the navigator has shown the page, so that a load error can be shown on it.
    QTimer::singleShot(0, this, [this] { loadSequence(); });
}

SequenceBuilderPage::~SequenceBuilderPage()
{
    // Covers a page that is deleted without having been closed. The model is a child object and is
    // destroyed after this body has run, so its actions can still be read.
    flushPendingSave();
}

// Counts up the number at the end of a target name, for the copy of an action: "field9" becomes
// "field10". A name without trailing digits is returned unchanged, and no target stays no target.
std::optional<QString> SequenceBuilderPage::nextTargetId(const std::optional<QString>& targetId)
{
    if (!targetId)
        return std::nullopt;
    // The first group is lazy, so the second takes the whole run of digits at the end: "a12"
    // splits into "a" and "12", not "a1" and "2".
    static const QRegularExpression pattern(QStringLiteral("^(.*?)(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(*targetId);
    if (!match.hasMatch())
        return targetId;
    // Digits beyond any integer still count up, as text.
    QString digits = match.captured(2);
    // Adds one by hand from the right: nines turn to zero and carry on. If the carry leaves the
    // front, a 1 is put before the digits, so "99" goes through "00" to "100".
    int i = int(digits.size()) - 1;
    while (i >= 0 && digits[i] == QLatin1Char('9'))
        digits[i--] = QLatin1Char('0');
    if (i < 0)
        digits.prepend(QLatin1Char('1'));
    else
        digits[i] = QChar(digits[i].unicode() + 1);
    // Leading zeros are dropped, so the width is not kept: "x007" becomes "x8". At least one digit
    // remains.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    return match.captured(1) + digits;
}

QString SequenceBuilderPage::shortenText(const QString& text)
{
    // Up to 50 characters stay whole. Longer text is cut to 47 plus three dots, which again makes
    // 50.
    return text.size() <= 50 ? text : text.left(47) + QStringLiteral("...");
}

// Names a key code for the title. Positive codes are single keys, the negative ones in the table
// stand for key combinations, and a code without an entry is shown as its number.
QString SequenceBuilderPage::keyName(qint64 code)
{
    static const std::map<qint64, QString> names = [] {
        std::map<qint64, QString> table{
            {13, "Enter"},       {9, "Tab"},           {27, "Escape"},     {32, "Space"},
            {8, "Backspace"},    {46, "Delete"},       {38, "Up Arrow"},   {40, "Down Arrow"},
            {37, "Left Arrow"},  {39, "Right Arrow"},  {-1, "Ctrl+A (Select All)"},
            {-2, "Ctrl+S (Save)"}, {-3, "Ctrl+V (Paste)"}, {-4, "Shift+F2"}, {-5, "Shift+F4"},
            {-6, "Ctrl+N"},      {-15, "Ctrl+L"},      {-7, "Ctrl+Alt+N"}, {-8, "Ctrl+Shift+F3"},
            {-9, "Alt+A"},       {-10, "Alt+B"},       {-11, "Alt+T"},     {-12, "Alt+P"},
            {-13, "Alt+D"},      {-14, "Alt+Z"}};
        // Letters have their own character value as code, so 65 gives "A". emplace() leaves an
        // existing entry alone, which means the table above would win over a generated name.
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            table.emplace(qint64(letter), QString(QLatin1Char(letter)));
        // The function keys follow each other from 112, so 111 + 1 is F1 and 111 + 12 is F12.
        for (int f = 1; f <= 12; ++f)
            table.emplace(111 + f, QStringLiteral("F%1").arg(f));
        return table;
    }();
    const auto it = names.find(code);
    return it == names.end() ? QString::number(code) : it->second;
}

// Compares the stored type text with the known ones, so the spelling here is part of the stored
// format. A type without a branch is still shown, with its raw name, which keeps a sequence with
// foreign steps visible and editable.
QString SequenceBuilderPage::actionTitle(const SequenceAction& action)
{
    const QString& type = action.type;
    if (type == u"ensureWindowFocus")
        return QStringLiteral("Ensure Window Focus");
    if (type == u"clickTarget")
        return QStringLiteral("Click Target: ") + targetOf(action);
    if (type == u"pasteToTargetSimple")
        return QStringLiteral("Paste to Target: ") + targetOf(action) + QStringLiteral(" - ") + shortParam(action, "text");
    if (type == u"pasteToTargetWithVerify")
        return QStringLiteral("Paste to Target (Verify): ") + targetOf(action) + QStringLiteral(" - ")
            + shortParam(action, "text");
    if (type == u"pasteShiftInsert")
        return QStringLiteral("Paste (Shift+Insert): ") + targetOf(action) + QStringLiteral(" - ")
            + shortParam(action, "text");
    if (type == u"pasteToTargetDirect")
        return QStringLiteral("Paste Direct: ") + targetOf(action) + QStringLiteral(" - ") + shortParam(action, "text");
    if (type == u"verifySimple")
        return QStringLiteral("Verify Focused Element: ") + shortParam(action, "expectedText");
    if (type == u"pasteToFocused")
        return QStringLiteral("Paste to Focused Element: ") + shortParam(action, "text");
    if (type == u"pasteToFocusedShiftInsert")
        return QStringLiteral("Paste to Focused (Shift+Insert): ") + shortParam(action, "text");
    if (type == u"sendKey") {
        const json::Value* code = action.parameter(QStringLiteral("vkCode"));
        QString name = QStringLiteral("Unknown");
        // Integers are looked up by name. Another kind of value is shown as its text, and a
        // missing code leaves "Unknown", so a faulty step can be spotted in the list.
        if (code && std::holds_alternative<qint64>(code->storage()))
            name = keyName(std::get<qint64>(code->storage()));
        else if (code)
            name = json::textOf(*code);
        return QStringLiteral("Send Key: ") + name;
    }
    // The key sequence is shown in full, unlike the pasted texts, which are cut by shortParam().
    if (type == u"sendKeySequence")
        return QStringLiteral("Send Key Sequence: ")
            + quoted(action.textParameter(QStringLiteral("sequence")).value_or(QString())) + QStringLiteral(" (")
            + numberText(action, "delayMs", "2") + QStringLiteral("ms delay)");
    if (type == u"delay")
        return QStringLiteral("Delay: ") + numberText(action, "milliseconds", "0") + QStringLiteral("ms");
    if (type == u"waitForFieldEmpty")
        return QStringLiteral("Wait for Field Empty: ") + targetOf(action) + QStringLiteral(" (")
            + numberText(action, "timeout", "0") + QStringLiteral("ms)");
    if (type == u"waitForFieldChange")
        return QStringLiteral("Wait for Field Change: ") + targetOf(action) + QStringLiteral(" (")
            + numberText(action, "timeout", "0") + QStringLiteral("ms)");
    if (type == u"waitForTargetContainsPartialText")
        return QStringLiteral("Wait for Target Contains: ") + targetOf(action) + QStringLiteral(" - ")
            + shortParam(action, "searchText") + QStringLiteral(" (") + numberText(action, "timeout", "0")
            + QStringLiteral("ms)");
    if (type == u"setClipboardText")
        return QStringLiteral("Set Clipboard: ") + shortParam(action, "text");
    if (type == u"targetContainsPartialText")
        return QStringLiteral("Target Contains: ") + targetOf(action) + QStringLiteral(" - ")
            + shortParam(action, "searchText");
    return QStringLiteral("Unknown Action: ") + type;
}

QString SequenceBuilderPage::actionSubtitle(const SequenceAction& action)
{
    QString subtitle = QStringLiteral("Type: ") + action.type;
    // Adds the condition under which the step is skipped. The paint code shows the badge from the
    // same test, by way of SkipRole.
    if (hasSkipCondition(action))
        subtitle += QStringLiteral(" • Skip: ") + skipConditionOf(action).value_or(QString());
    return subtitle;
}

void SequenceBuilderPage::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* backToAutomation = new QPushButton(QStringLiteral("Back to Automatisierung"), this);
    backToAutomation->setObjectName(QStringLiteral("backToAutomation"));
    backToAutomation->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    connect(backToAutomation, &QPushButton::clicked, this, [this] {
        // Leaves without saving here: closeEvent() and the destructor write edits that are still
        // waiting for the timer.
        if (Navigator* nav = appNavigator())
            nav->pushNamedAndRemoveUntil(QStringLiteral("/automatisierung"), keepHome);
    });
    outer->addWidget(buildPageTitleBar(QStringLiteral("Sequence Builder"), kMaxWidth, {backToAutomation}, false));

    auto* body = new QWidget(this);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(16, 12, 16, 0);
    auto* column = new QWidget(body);
    column->setMaximumWidth(kMaxWidth);
    bodyLayout->addWidget(column, 1, Qt::AlignHCenter);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(buildGradientPageBackground(body), 1);

    // The order in which views are added is what updateState() relies on: 0 is loading, 1 is the
    // empty list, 2 is the list with its toolbar.
    states_ = new QStackedWidget(column);
    columnLayout->addWidget(states_, 1);

    auto* loadingView = new QWidget(states_);
    auto* loadingLayout = new QVBoxLayout(loadingView);
    auto* busy = new QProgressBar(loadingView);
    // A range from 0 to 0 makes the bar run without a percentage, as the duration of loading is
    // unknown.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
    states_->addWidget(loadingView);

    emptyView_ = new QWidget(states_);
    auto* emptyLayout = new QVBoxLayout(emptyView_);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(emptyView_);
    emptyIcon->setPixmap(theme::icon(QStringLiteral("add"), theme::kGrey).pixmap(80, 80));
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("No Actions in Sequence"), emptyView_);
    emptyTitle->setFont(theme::font(18, QFont::Bold));
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(new QLabel(QStringLiteral("Add your first action to get started"), emptyView_), 0,
                           Qt::AlignHCenter);
    auto* addFirst = new QPushButton(theme::icon(QStringLiteral("add"), Qt::white), QStringLiteral("Add First Action"),
                                     emptyView_);
    addFirst->setObjectName(QStringLiteral("Add First Action"));
    addFirst->setStyleSheet(theme::filledButtonStyle());
    connect(addFirst, &QPushButton::clicked, this, [this] { addAction(); });
    emptyLayout->addWidget(addFirst, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(2);
    states_->addWidget(emptyView_);

    auto* listView = new QWidget(states_);
    auto* listLayout = new QVBoxLayout(listView);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    // Places a button in the toolbar and also records it in toolbar_, where toolbarButton() looks
    // it up. A button added to the layout directly would not be enabled or disabled by
    // updateState().
    const auto add = [&](QPushButton* button, auto handler) {
        toolbar->addWidget(button);
        toolbar_.push_back(button);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    add(makeToolbarButton(QStringLiteral("Add Action"), QStringLiteral("add"), listView), [this] { addAction(); });
    saveButton_ = add(makeToolbarButton(QStringLiteral("Save Sequence"), QStringLiteral("save"), listView),
                      [this] { saveSequence(true); });
    add(makeToolbarButton(QStringLiteral("Duplicate Chain"), QStringLiteral("copy"), listView), [this] { duplicateChain(); });
    add(makeToolbarButton(QStringLiteral("Clear All"), QStringLiteral("clearAll"), listView, theme::kRed),
        [this] { clearAllActions(); });
    add(makeToolbarButton(QStringLiteral("Configure Groups"), QStringLiteral("settings"), listView),
        [this] { configureGroups(); });
    add(makeToolbarButton(QStringLiteral("Adjust Delays"), QStringLiteral("speed"), listView),
        [this] { openDelayAdjustment(); });
    toolbar->addStretch(1);
    unsavedNote_ = new QLabel(QStringLiteral("Unsaved changes"), listView);
    unsavedNote_->setObjectName(QStringLiteral("unsavedNote"));
    unsavedNote_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
    toolbar->addWidget(unsavedNote_);
    listLayout->addLayout(toolbar);

    list_ = new QListView(listView);
    list_->setObjectName(QStringLiteral("sequenceList"));
    list_->setModel(model_);
    // Setting a delegate does not pass ownership to the view, so it gets the list as its parent to
    // be deleted with it.
    auto* delegate = new SequenceRowDelegate(list_);
    list_->setItemDelegate(delegate);
    // Separators are lower than action rows. With uniform sizes the view would use one row's
    // height for the rest and misplace the buttons.
    list_->setUniformItemSizes(false);
    // One selected row at a time: mimeData() packs the first index and ignores further ones.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setDragEnabled(true);
    list_->setAcceptDrops(true);
    list_->setDropIndicatorShown(true);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    list_->setMouseTracking(true);
    connect(delegate, &SequenceRowDelegate::buttonClicked, this, &SequenceBuilderPage::rowButton);
    listLayout->addWidget(list_, 1);
    states_->addWidget(listView);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("builderBottomBar"));
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 8);
    // The two buttons of the bottom bar are kept in members and not in toolbar_, so
    // toolbarButton() does not find them.
    backToSetup_ = makeToolbarButton(QStringLiteral("Back to Setup"), QStringLiteral("back"), bottom);
    connect(backToSetup_, &QPushButton::clicked, this, &SequenceBuilderPage::goBackToSetup);
    bottomLayout->addWidget(backToSetup_);
    bottomLayout->addStretch(1);
    next_ = makeToolbarButton(QStringLiteral("Next: Group Configuration"), QStringLiteral("forward"), bottom);
    connect(next_, &QPushButton::clicked, this, &SequenceBuilderPage::openGroupConfiguration);
    bottomLayout->addWidget(next_);
    outer->addWidget(bottom);
}

bool SequenceBuilderPage::isAutoSavePending() const
{
    return autoSave_->isActive();
}

QPushButton* SequenceBuilderPage::toolbarButton(const QString& label) const
{
    // Compares object names, not captions, so a button is found also while its caption has
    // changed. Gives null for an unknown label.
    for (QPushButton* button : toolbar_)
        if (button->objectName() == label)
            return button;
    return nullptr;
}

QRect SequenceBuilderPage::rowButtonRect(int row, SequenceRowDelegate::Button button) const
{
    const QModelIndex index = model_->index(row);
    // The rectangle is in the coordinates of the list's viewport, where visualRect() measures. It
    // asks the delegate, so it matches what is painted and clickable.
    return SequenceRowDelegate::buttonRect(list_->visualRect(index), index.data(SequenceListModel::DelimiterRole).toBool(),
                                           button);
}

// Brings the widgets in line with the flags and the model. Nothing calls it automatically when the
// model changes: code that edits the list has to call it, directly or through scheduleAutoSave(),
// or the page would go on showing the empty view after the first action is added.
void SequenceBuilderPage::updateState()
{
    // Loading comes first, because the list is still empty then and would otherwise show the
    // invitation to add a first action.
    states_->setCurrentIndex(loading_ ? 0 : model_->size() == 0 ? 1 : 2);
    saveButton_->setEnabled(!saving_);
    saveButton_->setText(saving_ ? QStringLiteral("Saving...") : QStringLiteral("Save Sequence"));
    // These texts must equal the captions used in build(), which are the object names. Add Action
    // and Save Sequence are not in the list, as both make sense on an empty sequence.
    for (const char* label : {"Clear All", "Configure Groups", "Adjust Delays"})
        if (QPushButton* button = toolbarButton(QLatin1String(label)))
            button->setEnabled(model_->size() > 0);
    if (QPushButton* duplicate = toolbarButton(QStringLiteral("Duplicate Chain"))) {
        duplicate->setEnabled(model_->size() > 0 && !duplicating_);
        duplicate->setText(duplicating_ ? QStringLiteral("Duplicating...") : QStringLiteral("Duplicate Chain"));
    }
    unsavedNote_->setVisible(unsaved_);
    // The pages these lead to are shown only once they exist.
    next_->setVisible(routeExists(kGroupConfigurationRoute));
    next_->setEnabled(model_->size() > 0);
    const Navigator* nav = qobject_cast<Navigator*>(parentWidget());
    // Shown when goBackToSetup() has somewhere to go: back to the previous page or to the setup
    // route.
    backToSetup_->setVisible((nav && nav->canPop()) || routeExists(kAutomationSetupRoute));
}

void SequenceBuilderPage::rowButton(int row, SequenceRowDelegate::Button button)
{
    using B = SequenceRowDelegate::Button;
    // Some handlers are coroutines whose result is dropped here. QCoro tasks start at once and run
    // on without their handle, so the click is carried out all the same. The handlers check the
    // row again, since the click arrives through a timer and the list may have changed.
    switch (button) {
    case B::moveUp: moveActionUp(row); break;
    case B::moveDown: moveActionDown(row); break;
    case B::edit: editAction(row); break;
    case B::duplicate: duplicateAction(row); break;
    case B::remove: deleteAction(row); break;
    }
}

QCoro::Task<void> SequenceBuilderPage::loadSequence()
{
    QPointer<SequenceBuilderPage> self(this);
    // Shows the loading view until the store has answered. The flag has to be cleared on the path
    // below before updateState(), or the list would stay hidden.
    loading_ = true;
    updateState();
    AutomationSequenceLoad loaded;
    try {
        loaded = co_await loadAutomationSequence();
    } catch (const std::exception& error) {
        // An exception is treated like an unreadable file, so both end in the same message and the
        // same protection against overwriting.
        loaded.status = AutomationSequenceLoad::Status::unreadable;
        loaded.reason = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    model_->reset(loaded.actions);
    // Remembers which rows form the groups that the stored settings refer to. After an unreadable
    // load it stays unset, and groupMoves() then reports nothing, as there is no known arrangement
    // to compare with.
    if (loaded.status != AutomationSequenceLoad::Status::unreadable)
        storedGroups_ = groupsOfList();
    if (loaded.status == AutomationSequenceLoad::Status::unreadable) {
        // From now on auto-saves and the save on closing are held back. A save by the user has to
        // confirm first that the stored sequence may be replaced.
        storedUnreadable_ = true;
        showSnackBar(this, QStringLiteral("Error loading sequence: ") + loaded.failureMessage(), SnackBarColour::red,
                     std::chrono::seconds(4));
    }
    loading_ = false;
    updateState();
    emit loadFinished();
}

QCoro::Task<bool> SequenceBuilderPage::confirmReplacingUnreadable()
{
    // Named first: GCC mishandles temporaries that live across a co_await.
    Confirmation confirmation{
        QStringLiteral("replaceUnreadableDialog"), QStringLiteral("Replace Stored Sequence"), QString(),
        QStringLiteral("The stored sequence could not be read. Saving replaces it with the list shown here. Replace it?"),
        QStringLiteral("Replace"), QStringLiteral("color: %1;").arg(theme::kRed.name())};
    const bool confirmed = co_await askToConfirm(this, std::move(confirmation));
    co_return confirmed;
}

// Writes the current list and gives back nothing on success or the reason for failure. With
// showMessage false it is an auto-save: it reports no success and asks no question. Callers such
// as applyChainDuplication() use the result to decide whether to undo their change.
QCoro::Task<std::optional<QString>> SequenceBuilderPage::saveSequence(bool showMessage)
{
    QPointer<SequenceBuilderPage> self(this);
    if (storedUnreadable_) {
        // Asked once; an auto-save waits for the user's answer instead of replacing the file.
        if (!showMessage) {
            co_return QStringLiteral("the stored sequence could not be read");
        }
        const bool replace = co_await confirmReplacingUnreadable();
        if (!self)
            co_return QStringLiteral("closed");
        // Declining leaves the flag set, so the next save asks again, and the stored data stays
        // untouched. The caller gets a reason although no error is shown.
        if (!replace)
            co_return QStringLiteral("cancelled");
        // Cleared before writing, so the question is not repeated after a failed attempt.
        storedUnreadable_ = false;
    }
    saving_ = true;
    updateState();
    // Without a configuration the store keeps the group settings that are stored when it writes.
    std::expected<void, QString> saved = std::unexpected(QString());
    // Saves are applied in order: a save that starts while another runs moves the settings on from there.
    std::optional<GroupMoves> moves = groupMoves();
    // Keeps the earlier arrangement for a failed write. The moves were worked out just above,
    // before storedGroups_ changes; afterwards the comparison would find no difference and the
    // settings would stay with the old group numbers.
    const auto previousGroups = storedGroups_;
    const std::vector<std::vector<quint64>> listGroups = groupsOfList();
    if (storedGroups_)
        storedGroups_ = listGroups;
    // A copy of what this save expects to be stored. After the wait it shows whether storedGroups_
    // still comes from this save or has been moved on by a later one.
    const auto groups = storedGroups_;
    try {
        // The list is copied before the wait, so edits made in the meantime do not get into a
        // write that is already under way.
        std::vector<SequenceAction> actions = model_->actions();
        QPointer<QObject> owner(this);
        saved = co_await saveAutomationSequence(std::move(actions), std::nullopt, owner, std::move(moves));
    } catch (const std::exception& error) {
        saved = std::unexpected(QString::fromUtf8(error.what()));
    }
    // The write may finish after the page has gone. The result is still passed on, but no member
    // may be touched from here.
    if (!self)
        co_return saved ? std::nullopt : std::optional<QString>(saved.error());
    saving_ = false;
    std::optional<QString> failure;
    // Steps back only if no other save has begun since. If save A expects G1 and save B then sets
    // G2, a failure of A finds G2 and leaves it, because B worked out its moves from G1 onwards.
    if (!saved && storedGroups_ == groups)
        storedGroups_ = previousGroups;
    if (saved && !storedGroups_)
        storedGroups_ = listGroups;  // an unreadable sequence was replaced: from now on the store holds this list
    if (saved) {
        unsaved_ = false;
        if (showMessage)
            showSnackBar(this, QStringLiteral("Sequence saved successfully"), SnackBarColour::green,
                         std::chrono::seconds(1));
    } else {
        failure = saved.error();
        // An auto-save failure is shown too: the edits are only in memory.
        unsaved_ = true;
        showSnackBar(this, QStringLiteral("Error saving sequence: ") + saved.error(), SnackBarColour::red,
                     std::chrono::seconds(4));
    }
    updateState();
    // Comes after updateState(), so a listener finds the buttons and the note in their final
    // state.
    emit saveFinished(!failure);
    co_return failure;
}

void SequenceBuilderPage::scheduleAutoSave()
{
    autoSave_->stop();
    // Starting anew with each edit gathers quick changes into one write. With a delay of 1000 ms,
    // edits at 0 and 600 ms are saved once, at 1600 ms.
    autoSave_->start(options_.autoSaveDelayMs);
    unsaved_ = true;
    updateState();
}

void SequenceBuilderPage::flushPendingSave()
{
    // Writes just when an edit is waiting for the timer. Stopping the timer below also makes a
    // second call harmless: closeEvent() may run first and the destructor after it. With an
    // unreadable stored sequence nothing is written, as the user can no longer be asked.
    if (!autoSave_->isActive() || !unsaved_ || storedUnreadable_)
        return;
    autoSave_->stop();
    // The page goes: the store finishes the write on its own, and a failure reaches the root navigator.
    saveAutomationSequence(model_->actions(), std::nullopt, QPointer<QObject>(this), groupMoves());
}

// Cuts the list at the separators and returns the row identities of each group in order. Groups
// without rows are not counted, so A, B, separator, separator, C gives {A, B} and {C}. The
// position in the result is the group number that groupMoves() works with.
std::vector<std::vector<quint64>> SequenceBuilderPage::groupsOfList() const
{
    std::vector<std::vector<quint64>> groups;
    std::vector<quint64> current;
    const auto& actions = model_->actions();
    const auto& ids = model_->identities();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (!isChainDelimiter(actions[i])) {
            current.push_back(ids[i]);
        } else if (!current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    // The last group usually has no separator behind it and must be added after the loop.
    if (!current.empty())
        groups.push_back(std::move(current));
    return groups;
}

std::optional<std::map<int, int>> SequenceBuilderPage::groupMoves() const
{
    // No value tells the store that the settings can stay where they are: either the stored
    // arrangement is unknown or the groups are unchanged. An empty map is different, it means that
    // no stored group has a row left.
    if (!storedGroups_)
        return std::nullopt;
    const std::vector<std::vector<quint64>> now = groupsOfList();
    if (now == *storedGroups_)
        return std::nullopt;
    // Finds the present group of a row by identity. Texts would not do, since two rows may have
    // equal content and an edited row no longer equals its old self.
    std::map<quint64, int> groupOfRow;
    for (int g = 0; g < int(now.size()); ++g)
        for (quint64 id : now[std::size_t(g)])
            groupOfRow[id] = g;
    // A group goes where its first remaining row went; of groups joined into one, the first keeps its settings.
    std::map<int, int> moves;
    std::set<int> taken;
    // Old groups are visited in order, so the earlier one wins a shared place. Stored {1,2},{3,4}
    // and now {3,4},{1,2} gives 0 to 1 and 1 to 0. Joined into {1,2,3,4} it gives 0 to 0, and old
    // group 1 gets no entry.
    for (int old = 0; old < int(storedGroups_->size()); ++old) {
        for (quint64 id : (*storedGroups_)[std::size_t(old)]) {
            const auto it = groupOfRow.find(id);
            // A row that has been deleted says nothing about its group; the next one is tried. If
            // none is left, the group gets no entry.
            if (it == groupOfRow.end())
                continue;
            if (taken.insert(it->second).second)
                moves[old] = it->second;
            // The first surviving row decides, even if its place is already taken. When {1,2,3} is
            // split into {1} and {2,3}, the settings go with row 1 and the second part starts
            // without any.
            break;
        }
    }
    return moves;
}

void SequenceBuilderPage::saveBeforeGroupPage()
{
    // The group page stores its settings for the list it was given: the store must hold that list first.
    if (autoSave_->isActive() && unsaved_ && !storedUnreadable_) {
        autoSave_->stop();
        // Not waited for: the coroutine runs at once up to its first wait, by which time the list
        // has been handed to the store. The group page can then open without delay.
        saveSequence(false);
    }
}

void SequenceBuilderPage::closeEvent(QCloseEvent* event)
{
    // Writes on closing already, since a closed widget need not be deleted right away.
    flushPendingSave();
    QWidget::closeEvent(event);
}

QCoro::Task<void> SequenceBuilderPage::addAction()
{
    QPointer<SequenceBuilderPage> self(this);
    const std::optional<SequenceAction> action = co_await ActionEditDialog::edit(this, std::nullopt);
    // The page is tested first, because the dialog may end by the page being destroyed. No action
    // means the dialog was cancelled, and then neither list nor timer is touched.
    if (!self || !action)
        co_return;
    model_->insertAction(model_->size(), *action);
    scheduleAutoSave();
}

QCoro::Task<void> SequenceBuilderPage::editAction(int index)
{
    if (index < 0 || index >= model_->size())
        co_return;
    QPointer<SequenceBuilderPage> self(this);
    const quint64 identity = model_->identities()[std::size_t(index)];
    // The dialog gets a copy, so cancelling it leaves the row as it was.
    std::optional<SequenceAction> current = model_->actions()[std::size_t(index)];
    const std::optional<SequenceAction> action = co_await ActionEditDialog::edit(this, std::move(current));
    if (!self || !action)
        co_return;
    // The list cannot change behind a modal dialog, but find the row by its identity all the same.
    const auto& ids = model_->identities();
    const auto it = std::find(ids.begin(), ids.end(), identity);
    if (it == ids.end())
        co_return;
    model_->replaceAction(int(it - ids.begin()), *action);
    scheduleAutoSave();
}

QCoro::Task<void> SequenceBuilderPage::duplicateAction(int index)
{
    if (index < 0 || index >= model_->size())
        co_return;
    // A reference into the model's list. The copy must be complete before insertAction() runs,
    // because inserting may move the list in memory.
    const SequenceAction& original = model_->actions()[std::size_t(index)];
    SequenceAction copy;
    copy.type = original.type;
    copy.preprocessingConfig = original.preprocessingConfig;
    copy.parameters = original.parameters;
    // Assumes that the next field is the likely target: the copy of a step for "field3" goes to
    // "field4".
    copy.targetId = nextTargetId(original.targetId);
    model_->insertAction(index + 1, std::move(copy));
    updateState();
    // Saved at once and with a message, without waiting for the timer. The inserted row has an
    // identity of its own and so does not disturb the moves of existing groups.
    co_await saveSequence(true);
}

void SequenceBuilderPage::deleteAction(int index)
{
    if (index < 0 || index >= model_->size())
        return;
    model_->removeAction(index);
    scheduleAutoSave();
}

void SequenceBuilderPage::moveActionUp(int index)
{
    // Row 0 has nowhere to go. The delegate already ignores that click; the test here also covers
    // a list that has changed since.
    if (index <= 0 || index >= model_->size())
        return;
    model_->moveAction(index, index - 1);
    scheduleAutoSave();
}

void SequenceBuilderPage::moveActionDown(int index)
{
    if (index < 0 || index >= model_->size() - 1)
        return;
    model_->moveAction(index, index + 1);
    scheduleAutoSave();
}

void SequenceBuilderPage::reorderAction(int oldIndex, int newIndex)
{
    if (oldIndex < 0 || oldIndex >= model_->size())
        return;
    // The drop names a gap counted with the row still in place. Taking the row out moves the later
    // gaps up by one: row 1 dropped into gap 4 ends as row 3.
    if (oldIndex < newIndex)
        --newIndex;
    newIndex = std::clamp(newIndex, 0, model_->size() - 1);
    // The gaps directly before and after a row both lead back to it. Returning here avoids a save
    // for a drop that changes nothing.
    if (newIndex == oldIndex)
        return;
    model_->moveAction(oldIndex, newIndex);
    scheduleAutoSave();
}

QCoro::Task<void> SequenceBuilderPage::clearAllActions()
{
    QPointer<SequenceBuilderPage> self(this);
    Confirmation confirmation{
        QStringLiteral("clearAllDialog"), QStringLiteral("Clear All Actions"), QStringLiteral("Clear All Actions"),
        QStringLiteral("Are you sure you want to remove all actions from the sequence? This action cannot be undone."),
        QStringLiteral("Confirm"),
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; padding: 6px 14px; }")
            .arg(theme::kRed.name())};
    const bool confirmed = co_await askToConfirm(this, std::move(confirmation));
    if (!self || !confirmed)
        co_return;
    // The emptied list is saved by the timer like another edit. No old identity remains, so the
    // next save reports no new place for a stored group.
    model_->reset({});
    scheduleAutoSave();
}

void SequenceBuilderPage::goBackToSetup()
{
    auto* nav = qobject_cast<Navigator*>(parentWidget());
    // Going back is preferred, as it returns to the page the user came from. The setup route is
    // opened when there is nothing to go back to, for example when the builder was opened
    // directly.
    if (nav && nav->canPop()) {
        nav->pop();
        return;
    }
    if (Navigator* root = nav ? nav : appNavigator())
        root->pushNamedAndRemoveUntil(QLatin1String(kAutomationSetupRoute), keepHome);
}

void SequenceBuilderPage::openGroupConfiguration()
{
    if (model_->size() == 0)
        return;
    auto* nav = qobject_cast<Navigator*>(parentWidget());
    if (!nav)
        return;
    // Comes before the list is passed on, so that the store is given the same list as the group
    // page.
    saveBeforeGroupPage();
    GroupConfigurationArguments arguments;
    arguments.sequence = model_->actions();
    // The execution page reads the stored configuration itself; the callback only goes on to it.
    if (routeExists(kSequenceExecutionRoute))
        arguments.onConfigurationComplete = [navigator = QPointer<Navigator>(nav)](std::optional<GroupExecutionConfig>) {
            if (navigator)
                navigator->pushNamed(QLatin1String(kSequenceExecutionRoute));
        };
    // The arguments travel in a QVariant, as routes are opened by name and know nothing of the
    // page's own types.
    nav->pushNamed(QLatin1String(kGroupConfigurationRoute), QVariant::fromValue(arguments));
}

qint64 SequenceBuilderPage::adjustedDelay(qint64 milliseconds, double factor)
{
    // At least 1 ms remains, and halves are rounded away from zero: 3 times 0.5 gives 2. The
    // correction below turns 82 times 1.5, which is 123, into 124.
    qint64 value = std::max<qint64>(1, std::llround(double(milliseconds) * factor));
    // A scaled delay must not turn into a separator and re-cut the groups.
    if (value % 100 == 23)
        ++value;
    return value;
}

QCoro::Task<void> SequenceBuilderPage::openDelayAdjustment()
{
    QPointer<SequenceBuilderPage> self(this);
    // Counts with the same tests as adjustDelays(), so the numbers in the dialog agree with what
    // is changed later.
    int adjustable = 0;
    int delimiters = 0;
    for (const SequenceAction& action : model_->actions()) {
        if (action.type != u"delay")
            continue;
        const json::Value* ms = action.parameter(QStringLiteral("milliseconds"));
        if (!ms || !std::holds_alternative<qint64>(ms->storage()))
            continue;  // unreadable: left as it is
        if (isChainDelimiter(action))
            ++delimiters;
        else
            ++adjustable;
    }
    if (adjustable == 0) {
        showSnackBar(this, QStringLiteral("No adjustable delays found in sequence"), SnackBarColour::orange,
                     std::chrono::seconds(4));
        co_return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("adjustDelaysDialog"));
    dialog->setWindowTitle(QStringLiteral("Adjust Delay Timings"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("Adjust Delay Timings"), dialog);
    title->setFont(theme::font(15, QFont::Bold));
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("This will adjust all delays except delimiters (ending in 23ms)."), dialog));
    auto* count = new QLabel(QStringLiteral("%1 delay%2 will be adjusted").arg(adjustable).arg(adjustable >= 2 ? "s" : ""), dialog);
    count->setFont(theme::font(13, QFont::Bold));
    layout->addWidget(count);
    auto* skipped = new QLabel(QStringLiteral("%1 delimiter%2 will be skipped").arg(delimiters).arg(delimiters >= 2 ? "s" : ""),
                               dialog);
    skipped->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
    layout->addWidget(skipped);
    layout->addWidget(new QLabel(QStringLiteral("Select adjustment factor:"), dialog));
    auto* buttons = new QHBoxLayout;
    // Lives in the coroutine's frame, which stays in place while the dialog is open, so the
    // buttons may hold a reference to it. Zero means that no factor was chosen.
    double chosen = 0;
    const std::vector<std::pair<QString, double>> factors{{"×1.2", 1.2}, {"×1.5", 1.5}, {"×2", 2.0},
                                                          {"÷1.2", 1 / 1.2}, {"÷1.5", 1 / 1.5}, {"÷2", 0.5}};
    for (std::size_t i = 0; i < factors.size(); ++i) {
        // Separates the three factors that lengthen delays from the three that shorten them. The
        // division buttons hold reciprocals, so adjustDelays() just has to multiply.
        if (i == 3)
            buttons->addSpacing(16);
        auto* button = new QPushButton(factors[i].first, dialog);
        button->setObjectName(factors[i].first);
        connect(button, &QPushButton::clicked, dialog, [dialog, &chosen, factor = factors[i].second] {
            chosen = factor;
            dialog->accept();
        });
        buttons->addWidget(button);
    }
    buttons->addSpacing(16);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The dialog is a child of the page and is destroyed with it. The guard avoids a second
    // deletion when the wait ends for that reason.
    QPointer<QDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    if (guard)
        guard->deleteLater();
    if (!self || result != QDialog::Accepted || chosen <= 0)
        co_return;
    co_await adjustDelays(chosen);
}

QCoro::Task<void> SequenceBuilderPage::adjustDelays(double factor)
{
    QPointer<SequenceBuilderPage> self(this);
    int adjusted = 0;
    int skipped = 0;
    for (int row = 0; row < model_->size(); ++row) {
        const SequenceAction& action = model_->actions()[std::size_t(row)];
        if (action.type != u"delay")
            continue;
        const json::Value* ms = action.parameter(QStringLiteral("milliseconds"));
        if (!ms || !std::holds_alternative<qint64>(ms->storage()))
            continue;
        if (isChainDelimiter(action)) {
            ++skipped;
            continue;
        }
        // Changes a copy of the parameters, which keeps the other entries and their order. The new
        // action is complete before replaceAction() overwrites the one that `action` refers to.
        json::Object parameters = action.parameters;
        parameters.set(QStringLiteral("milliseconds"), adjustedDelay(std::get<qint64>(ms->storage()), factor));
        model_->replaceAction(row, action.withParameters(std::move(parameters)));
        ++adjusted;
    }
    // Nothing changed, so there is no write and no message.
    if (adjusted == 0)
        co_return;
    // Rows and separators keep their places and identities here, so this change alone moves no
    // group settings.
    const std::optional<QString> failure = co_await saveSequence(true);
    if (!self)
        co_return;
    // Told only once the new values are stored; a failed save has said so and left them unsaved.
    if (failure)
        co_return;
    // Shortening factors are shown as a division, like on the buttons: 1/1.5 is turned round again
    // and reads "÷1.5".
    const QString shownFactor = factor > 1 ? QStringLiteral("×%1").arg(factor, 0, 'f', 1)
                                           : QStringLiteral("÷%1").arg(1 / factor, 0, 'f', 1);
    showSnackBar(this,
                 QStringLiteral("Adjusted %1 delay%2 by %3 (skipped %4 delimiter%5)")
                     .arg(adjusted)
                     .arg(adjusted >= 2 ? "s" : "")
                     .arg(shownFactor)
                     .arg(skipped)
                     .arg(skipped >= 2 ? "s" : ""),
                 SnackBarColour::green, std::chrono::seconds(2));
}

void SequenceBuilderPage::configureGroups()
{
    auto* nav = qobject_cast<Navigator*>(parentWidget());
    if (!nav || model_->size() == 0)
        return;
    saveBeforeGroupPage();
    // Shared by the callback and the handler for the destroyed page, because either may come first
    // and the page itself is gone in one of them. It makes sure a completed configuration is not
    // reported as cancelled.
    auto answered = std::make_shared<bool>(false);
    QPointer<SequenceBuilderPage> self(this);
    GroupConfigurationArguments arguments;
    arguments.sequence = model_->actions();
    arguments.onConfigurationComplete = [self, answered, navigator = QPointer<Navigator>(nav)](
                                            std::optional<GroupExecutionConfig> config) {
        *answered = true;
        // Leaves the group page unless this page is already in front. The flag is set before,
        // since popping may destroy the group page and trigger the handler below.
        if (navigator && self && navigator->currentPage() != self)
            navigator->pop();
        if (self)
            self->groupsConfigured(std::move(config));
    };
    auto* page = new GroupConfigurationPage(std::move(arguments));
    // Left by Cancel or by going back: no result.
    connect(page, &QObject::destroyed, this, [this, answered] {
        if (!*answered)
            groupsConfigured(std::nullopt);
    });
    nav->push(page);
}

QCoro::Task<void> SequenceBuilderPage::groupsConfigured(std::optional<GroupExecutionConfig> config)
{
    QPointer<SequenceBuilderPage> self(this);
    if (!config) {
        showSnackBar(this, QStringLiteral("Group configuration cancelled"), SnackBarColour::orange, std::chrono::seconds(4));
        co_return;
    }
    // Read before the configuration is moved into the save, after which its contents can no longer
    // be relied on.
    const auto configured = config->groupConfigs.size();
    std::vector<SequenceAction> actions = model_->actions();
    // The settings are stored for the list as it is now.
    const auto previousGroups = storedGroups_;
    // Set without groupMoves(): the settings passed along were made for the current group numbers,
    // so there is nothing to carry over. From here on, later edits are compared with this
    // arrangement.
    storedGroups_ = groupsOfList();
    const auto groups = storedGroups_;
    QPointer<QObject> owner(this);
    const auto saved = co_await saveAutomationSequence(std::move(actions), std::move(config), owner);
    if (!self)
        co_return;
    // The same rule as in saveSequence(): a failed write takes back its own expectation but not
    // that of a later save.
    if (!saved && storedGroups_ == groups)
        storedGroups_ = previousGroups;
    if (saved)
        showSnackBar(this, QStringLiteral("Sequence and group configuration saved with %1 configured groups").arg(configured),
                     SnackBarColour::green, std::chrono::seconds(4));
    else
        showSnackBar(this, QStringLiteral("Error saving group configuration: ") + saved.error(), SnackBarColour::red,
                     std::chrono::seconds(4));
}

QCoro::Task<void> SequenceBuilderPage::duplicateChain()
{
    QPointer<SequenceBuilderPage> self(this);
    std::optional<ChainDuplicationRequest> request;
    // The dialog works on a copy of the list. An exception on opening it becomes a message,
    // because nobody waits for this coroutine who could report it.
    try {
        std::vector<SequenceAction> actions = model_->actions();
        request = co_await DuplicateChainDialog::ask(this, std::move(actions));
    } catch (const std::exception& error) {
        if (self)
            showSnackBar(this, QStringLiteral("Error opening duplicate chain dialog: ") + QString::fromUtf8(error.what()),
                         SnackBarColour::red, std::chrono::seconds(4));
        co_return;
    }
    // No request means the dialog was cancelled, which needs no message. An empty selection does
    // get one, as the user had confirmed it.
    if (!self || !request)
        co_return;
    if (request->actionIndices.empty()) {
        showSnackBar(this, QStringLiteral("No actions selected for duplication"), SnackBarColour::orange, std::chrono::seconds(4));
        co_return;
    }
    if (request->duplicateCount < 1 || request->duplicateCount > 10) {
        showSnackBar(this, QStringLiteral("Invalid duplicate count. Must be between 1 and 10."), SnackBarColour::red,
                     std::chrono::seconds(4));
        co_return;
    }
    co_await applyChainDuplication(std::move(*request));
}

QCoro::Task<void> SequenceBuilderPage::applyChainDuplication(ChainDuplicationRequest request)
{
    QPointer<SequenceBuilderPage> self(this);
    // Waiting for the save lets other events in, so a second request could arrive meanwhile. It is
    // refused here; the button is disabled for the same time.
    if (duplicating_) {
        showSnackBar(this, QStringLiteral("Chain duplication already in progress"), SnackBarColour::orange,
                     std::chrono::seconds(4));
        co_return;
    }
    duplicating_ = true;
    updateState();
    // Builds the complete addition first and does not touch the model. A problem in the last copy
    // thus leaves the list as it was, with nothing to undo. It repeats the checks of
    // duplicateChain(), since a request can also come in directly.
    const auto check = [&]() -> std::expected<std::vector<SequenceAction>, QString> {
        const int length = model_->size();
        if (request.actionIndices.empty())
            return std::unexpected(QStringLiteral("No actions selected for duplication"));
        if (request.duplicateCount < 1 || request.duplicateCount > 10)
            return std::unexpected(
                QStringLiteral("Invalid duplicate count: %1. Must be between 1 and 10.").arg(request.duplicateCount));
        for (int index : request.actionIndices)
            if (index < 0 || index >= length)
                return std::unexpected(
                    QStringLiteral("Invalid action index: %1. Sequence has %2 actions.").arg(index).arg(length));
        // Sorted and freed of repeats, so the copies follow the order of the list and not that of
        // the clicks: 4, 2, 2 becomes 2, 4.
        std::vector<int> indices = request.actionIndices;
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        for (int index : indices) {
            const SequenceAction& action = model_->actions()[std::size_t(index)];
            if (const QStringList problems = validateSequenceAction(action); !problems.isEmpty())
                return std::unexpected(QStringLiteral("Invalid action at index %1 (%2): %3")
                                           .arg(index)
                                           .arg(action.type, problems.join(QStringLiteral(", "))));
        }
        // A delay of 123 ms ends in 23 and so acts as a separator. It makes the copied rows a
        // group of their own instead of lengthening the one before.
        SequenceAction delimiter;
        delimiter.type = QStringLiteral("delay");
        delimiter.parameters = json::Object{{QStringLiteral("milliseconds"), 123}};
        const bool endsInDelay = model_->actions()[std::size_t(indices.back())].type == u"delay";
        std::vector<SequenceAction> added;
        for (int copy = 0; copy < request.duplicateCount; ++copy) {
            if (!endsInDelay)
                added.push_back(delimiter);
            for (int index : indices) {
                const SequenceAction& original = model_->actions()[std::size_t(index)];
                SequenceAction duplicate = original;
                // Overrides are stored under the row number in the original list, not under the
                // position in the selection, and they apply alike to each copy. An entry without
                // "text" leaves the copied text as it is.
                if (request.parameterOverrides && request.parameterOverrides->contains(index)) {
                    const auto& entry = request.parameterOverrides->at(index);
                    if (entry.contains(QStringLiteral("text")))
                        duplicate.parameters.set(QStringLiteral("text"), entry.at(QStringLiteral("text")));
                }
                if (request.skipConditionOverrides && request.skipConditionOverrides->contains(index))
                    duplicate.parameters.set(QStringLiteral("skipIfEmpty"), request.skipConditionOverrides->at(index));
                // Checked again although the original passed, because an override may have put in
                // a value the action does not allow.
                if (const QStringList problems = validateSequenceAction(duplicate); !problems.isEmpty())
                    return std::unexpected(QStringLiteral("Error duplicating action %1: Failed to create valid duplicate of "
                                                          "action %1: %2")
                                               .arg(original.type, problems.join(QStringLiteral(", "))));
                added.push_back(std::move(duplicate));
            }
        }
        // Separators count as well. With 990 rows, two copies of five rows and a separator before
        // each add 12, and the total of 1002 is refused.
        const qsizetype total = length + qsizetype(added.size());
        if (total > 1000)
            return std::unexpected(
                QStringLiteral("Resulting sequence would be too large (%1 actions). Maximum recommended is 1000.").arg(total));
        return added;
    };
    auto added = check();
    std::optional<QString> failure;
    int selected = 0;
    if (!added) {
        failure = added.error();
    } else {
        std::vector<int> indices = request.actionIndices;
        std::sort(indices.begin(), indices.end());
        // Counts distinct rows for the message. The list is prepared again because the sorted one
        // inside `check` is local to it.
        selected = int(std::unique(indices.begin(), indices.end()) - indices.begin());
        // Taken before the rows are added. Actions and identities belong together: with new
        // identities the next save would regard the groups as gone and lose track of their
        // settings.
        std::vector<SequenceAction> before = model_->actions();
        std::vector<quint64> identities = model_->identities();
        model_->appendActions(std::move(*added));
        updateState();
        const std::optional<QString> saveFailure = co_await saveSequence(true);
        if (!self)
            co_return;
        if (saveFailure) {
            // The user sees the old list again, in agreement with the failure message, instead of
            // copies that were not stored.
            model_->restore(std::move(before), std::move(identities));
            failure = QStringLiteral("Failed to save duplicated chain: ") + *saveFailure;
        }
    }
    if (failure) {
        // Logged as well as shown, since the message disappears after a short time.
        log(QStringLiteral("Chain duplication error: ") + *failure);
        showSnackBar(this, QStringLiteral("Error duplicating chain: ") + *failure, SnackBarColour::red, std::chrono::seconds(2));
    } else {
        const int count = request.duplicateCount;
        showSnackBar(this,
                     QStringLiteral("Successfully duplicated %1 action%2 %3 time%4 (%5 total actions added)")
                         .arg(selected)
                         .arg(selected >= 2 ? "s" : "")
                         .arg(count)
                         .arg(count >= 2 ? "s" : "")
                         .arg(selected * count),
                     SnackBarColour::green, std::chrono::seconds(1));
    }
    // Reached after success and failure alike, so the button works again. The early return above
    // skips it because the page no longer exists there.
    duplicating_ = false;
    updateState();
}

}  // namespace nuvra
