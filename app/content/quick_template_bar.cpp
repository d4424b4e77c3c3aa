/*
 * Draws the row of quick-template chips with a search field behind them, and runs what a template
 * can do: apply, edit, delete, undo. A load fills templates_, rebuild makes chips from it and
 * layoutChips decides which fit; the search field gets the whole list, so a template without a
 * visible chip can still be found. Chips and search hits both lead to applyTemplate or
 * showTemplateMenu. The longer actions are coroutines that can outlive the widget or the open
 * patient, so they check a QPointer, a ticket or a record stamp after waiting. A successful apply
 * leaves a snapshot, which the clear button uses before it offers to clear.
 */
#include "content/quick_template_bar.h"

#include "record/field_protection.h"
#include "platform/log.h"
#include "record/patient_form_notifier.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/error_messages.h"
#include "ui/question_dialog.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace nuvra {

namespace {

// Used between chips and also between the last chip and the search field, so fitChips and
// layoutChips must both count with it.
constexpr int kChipGap = 8;
// The search field's 190 plus one chip gap of 8. If kSearchWidth or kChipGap changes, this must
// change with them, or the field overlaps the edge of the chip area.
constexpr int kSearchReserve = 198;
constexpr int kSearchWidth = 190;
constexpr int kMaxChipText = 170;
constexpr int kChipPadding = 30;
constexpr int kOptionsWidth = 260;
constexpr int kOptionsHeight = 320;

// One font for measuring and for drawing. If the chip drew with another font than
// quickTemplateChipWidth measures with, names would be cut too early or leave a hole.
QFont chipFont()
{
    return theme::font(13, QFont::Medium);
}

// The bar's messages go through here in the neutral colour, failures included; callers choose only
// the duration.
void shortMessage(const QObject* context, const QString& text, std::chrono::milliseconds duration)
{
    showSnackBar(context, text, SnackBarColour::neutral, duration);
}

}  // namespace

// Rounds the text width up so that no fraction of a pixel is lost, then caps it before adding the
// padding. A name measuring 52.3 gives 53 + 30 = 83; one measuring 240 gives 170 + 30 = 200 and is
// elided by the chip.
int quickTemplateChipWidth(const QString& name)
{
    const QFontMetricsF metrics(chipFont());
    const int text = int(std::ceil(metrics.horizontalAdvance(name)));
    return std::min(text, kMaxChipText) + kChipPadding;
}

// Counts twice: first as if the chips had all the room, then, if some do not fit or templates
// without a chip exist, again with room kept for the search field. With three chips of 100 and 330
// available, the sums 100, 208 and 316 stay within 328, so all three show and no search is needed.
// With 300 available, 316 exceeds 298; the second count allows only 100, which leaves one chip and
// the search field.
ChipLayout fitChips(const QList<int>& chipWidths, int availableWidth, bool restIsEmpty)
{
    const auto count = [&](int reserve) {
        int sum = 0;
        int fitted = 0;
        for (const int width : chipWidths) {
            sum += width + (fitted > 0 ? kChipGap : 0);
            // Stops at the first chip that does not fit, even if a later, narrower one would, so
            // the visible chips are always the front of the list and keep their order.
            if (sum > availableWidth - 2 - reserve)
                break;
            ++fitted;
        }
        return fitted;
    };
    ChipLayout layout;
    layout.count = count(0);
    // The search field needs its room also when only templates without a chip call for it.
    if (layout.count < chipWidths.size() || !restIsEmpty)
        layout.count = count(kSearchReserve);
    // Still correct after the second count: the reserve can only lower the number, so a row that
    // overflowed before overflows now as well.
    layout.showSearch = layout.count < chipWidths.size() || !restIsEmpty;
    return layout;
}

// --- chip -----------------------------------------------------------------------------------------

QuickTemplateChip::QuickTemplateChip(const QuickTemplate& quickTemplate, std::chrono::milliseconds longPress,
                                     QWidget* parent)
    : QToolButton(parent), template_(quickTemplate), longPress_(new QTimer(this))
{
    setFont(chipFont());
    const int width = quickTemplateChipWidth(quickTemplate.name);
    // The width is fixed here because layoutChips reads it back with width() and passes it to
    // fitChips.
    setFixedWidth(width);
    // Plain text: a name is never read as markup.
    setText(QFontMetrics(chipFont()).elidedText(quickTemplate.name, Qt::ElideRight, width - kChipPadding + 2));
    setToolTip(quickTemplate.name);
    setAccessibleName(quickTemplate.name);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { background: white; color: %1; border: 1px solid #D6DCE8;"
                                 " border-radius: 14px; padding: 4px 10px; }"
                                 "QToolButton:hover { border-color: %2; }")
                      .arg(theme::kText.name(), theme::kPrimary.name()));
    // Single shot, so holding the button down asks for the menu once and not at every interval.
    longPress_->setSingleShot(true);
    longPress_->setInterval(int(longPress.count()));
    // The flag is set before the menu is requested, so the release that ends a long press is not
    // taken for a tap. The button is also raised by hand, or it would look pressed while the menu
    // is open.
    connect(longPress_, &QTimer::timeout, this, [this] {
        longPressed_ = true;
        setDown(false);
        emit menuRequested(mapToGlobal(rect().center()));
    });
}

// Only the left button starts the long-press timer. The flag is reset at each left press because
// the release after a long press may go to the opened menu and never reach the chip.
void QuickTemplateChip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        longPressed_ = false;
        longPress_->start();
    }
    QToolButton::mousePressEvent(event);
}

// The flag and the position are read before the base class handles the release. A tap needs the
// left button, a release inside the chip and no long press before it, so dragging off the chip
// cancels. tapped comes last, so nothing here touches the chip after its receivers have run.
void QuickTemplateChip::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasLongPress = longPressed_;
    longPress_->stop();
    longPressed_ = false;
    const bool inside = rect().contains(event->position().toPoint());
    QToolButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && inside && !wasLongPress)
        emit tapped();
}

void QuickTemplateChip::contextMenuEvent(QContextMenuEvent* event)
{
    emit menuRequested(event->globalPos());
}

// --- search field ---------------------------------------------------------------------------------

QuickTemplateSearchField::QuickTemplateSearchField(QWidget* parent) : QLineEdit(parent), list_(new QListWidget(this))
{
    setFixedWidth(kSearchWidth);
    setPlaceholderText(AppTranslator::of(parent).translate("schnellvorlagen.searchHint"));
    setClearButtonEnabled(true);
    setStyleSheet(theme::inputStyle());
    // A tool window that shows without activating and refuses the focus: typing stays in the field.
    list_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    list_->setAttribute(Qt::WA_ShowWithoutActivating);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setMaximumSize(kOptionsWidth, kOptionsHeight);
    list_->setMouseTracking(true);
    // Mouse events of an item view arrive at its viewport, not at the list itself, so the filter
    // has to sit there.
    list_->viewport()->installEventFilter(this);
    connect(this, &QLineEdit::textChanged, this, &QuickTemplateSearchField::refresh);
}

// Filters again at once, so a query already typed is answered from the new list after a reload.
void QuickTemplateSearchField::setTemplates(const QList<QuickTemplate>& templates)
{
    templates_ = templates;
    refresh();
}

// Rebuilds the options from the current text. Row i of the list is always options_[i]; choose and
// eventFilter rely on that, so both must be filled together and in the same order. The name only
// has to contain the query, with case and outer spaces ignored: " GRI" finds "Grippe". An empty
// query gives no options rather than all of them.
void QuickTemplateSearchField::refresh()
{
    options_.clear();
    const QString query = normalizeCodeInput(text());
    if (!query.isEmpty()) {
        for (const QuickTemplate& candidate : templates_) {
            if (normalizeCodeInput(candidate.name).contains(query))
                options_.append(candidate);
        }
    }
    list_->clear();
    for (const QuickTemplate& option : options_) {
        // Items show plain text.
        list_->addItem(option.name);
    }
    // The old row number may now mean another template, so the highlight never survives a new
    // filter run.
    highlighted_ = -1;
    // The list is a window of its own and must not open for a field that is itself hidden, as when
    // templates arrive before the field is shown.
    if (options_.isEmpty() || !isVisible()) {
        list_->hide();
        return;
    }
    // The first row stands for the height of all, with 24 as the minimum. Three rows of 24 give
    // 76; twenty would give 484 and are capped at 320, after which the list scrolls.
    const int rowHeight = std::max(24, list_->sizeHintForRow(0));
    list_->resize(kOptionsWidth, std::min(kOptionsHeight, rowHeight * int(options_.size()) + 4));
    // A top-level window is placed in screen coordinates, so the field's lower left corner has to
    // be mapped.
    list_->move(mapToGlobal(QPoint(0, height())));
    list_->show();
}

// Keeps its own highlight instead of the list's selection, since the list never has the focus.
// Every row is restyled, which also takes the mark off the previous one.
void QuickTemplateSearchField::highlight(int row)
{
    highlighted_ = row;
    for (int i = 0; i < list_->count(); ++i) {
        QFont font = list_->item(i)->font();
        font.setBold(i == row);
        list_->item(i)->setFont(font);
        list_->item(i)->setBackground(i == row ? QColor(0x0A, 0x84, 0xFF, 36) : QColor(Qt::transparent));
    }
    if (row >= 0)
        list_->scrollToItem(list_->item(row));
}

void QuickTemplateSearchField::choose(int row)
{
    if (row < 0 || row >= options_.size())
        return;
    // This must be a copy: clear() changes the text, which runs refresh and empties options_
    // before the signal is sent.
    const QuickTemplate chosenTemplate = options_[row];
    clear();
    list_->hide();
    emit chosen(chosenTemplate);
}

// Keys steer the list while the focus stays in the field. Nothing is highlighted at first (-1), so
// Down goes to row 0; at either end the highlight stops and does not wrap.
void QuickTemplateSearchField::keyPressEvent(QKeyEvent* event)
{
    if (list_->isVisible() && !options_.isEmpty()) {
        if (event->key() == Qt::Key_Down) {
            highlight(std::min(int(options_.size()) - 1, highlighted_ + 1));
            return;
        }
        if (event->key() == Qt::Key_Up) {
            highlight(std::max(0, highlighted_ - 1));
            return;
        }
    }
    // Enter takes only a highlighted row. Without one the text is cleared and nothing is applied,
    // even if a single option is left, so a template never goes into the record by a stray Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (highlighted_ >= 0) {
            choose(highlighted_);
        } else {
            clear();
        }
        clearFocus();
        return;
    }
    // Closes the list but keeps the text; the next change to the text opens it again through
    // refresh.
    if (event->key() == Qt::Key_Escape) {
        list_->hide();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void QuickTemplateSearchField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
}

bool QuickTemplateSearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            if (mouse->button() == Qt::LeftButton) {
                choose(index.row());
            } else if (mouse->button() == Qt::RightButton) {
                emit menuRequested(options_[index.row()], mouse->globalPosition().toPoint());
            }
        }
        // Each release on the viewport ends here, also one below the last row, so the list does
        // not handle the click a second time.
        return true;
    }
    return QLineEdit::eventFilter(watched, event);
}

// --- bar --------------------------------------------------------------------------------------------

QuickTemplatesList::QuickTemplatesList(RecategorizeSettings recategorize, QuickTemplateBarHooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      recategorize_(new QToolButton(this)),
      recategorizeProgress_(new QProgressBar(this)),
      divider_(new QFrame(this)),
      chipArea_(new QWidget(this)),
      loadingIndicator_(new QProgressBar(chipArea_)),
      search_(new QuickTemplateSearchField(chipArea_)),
      create_(new QToolButton(this)),
      clear_(new QToolButton(this))
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("QuickTemplatesList"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    recategorize_->setObjectName(QStringLiteral("recategorize"));
    recategorize_->setIcon(theme::icon(QStringLiteral("update")));
    recategorize_->setToolTip(tr.translate("categorization.recategorizeTooltip"));
    recategorize_->setAccessibleName(recategorize_->toolTip());
    recategorize_->setAutoRaise(true);
    connect(recategorize_, &QToolButton::clicked, this, [this] {
        if (recategorizeSettings_.action)
            recategorizeSettings_.action();
    });
    // An equal minimum and maximum makes Qt show a busy bar without a percentage.
    recategorizeProgress_->setRange(0, 0);
    recategorizeProgress_->setFixedSize(20, 4);
    row->addWidget(recategorize_);
    row->addWidget(recategorizeProgress_);
    divider_->setFrameShape(QFrame::VLine);
    divider_->setFixedHeight(24);
    row->addWidget(divider_);
    // The chip area has no layout: chips, search field and loading bar are its children and are
    // placed by layoutChips. The stretch of 1 gives it whatever width the buttons leave.
    chipArea_->setMinimumHeight(34);
    chipArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(chipArea_, 1);
    loadingIndicator_->setRange(0, 0);
    loadingIndicator_->setFixedSize(24, 4);
    search_->hide();
    // The returned task is dropped here. A QCoro coroutine starts at once and runs on without its
    // task object, which is why the template is passed by value and the widget is checked again
    // after each wait.
    connect(search_, &QuickTemplateSearchField::chosen, this, [this](const QuickTemplate& chosen) { applyTemplate(chosen); });
    connect(search_, &QuickTemplateSearchField::menuRequested, this, &QuickTemplatesList::showTemplateMenu);

    create_->setObjectName(QStringLiteral("create"));
    create_->setIcon(theme::icon(QStringLiteral("add")));
    create_->setToolTip(tr.translate("schnellvorlagen.createNew"));
    create_->setAccessibleName(create_->toolTip());
    create_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    create_->setAutoRaise(true);
    connect(create_, &QToolButton::clicked, this, [this] { openTemplateDialog(std::nullopt); });
    row->addWidget(create_);
    clear_->setObjectName(QStringLiteral("clear"));
    clear_->setIcon(theme::icon(QStringLiteral("delete"), theme::kError));
    clear_->setToolTip(tr.translate("schnellvorlagen.deleteDataTitle"));
    clear_->setAccessibleName(clear_->toolTip());
    clear_->setAutoRaise(true);
    // Restoring and clearing need the record's holder.
    clear_->setVisible(bool(hooks_.form));
    connect(clear_, &QToolButton::clicked, this, [this] { restoreOrClear(); });
    row->addWidget(clear_);
    // Comes after all child widgets exist, because both calls change them. loading_ is still true,
    // so this first rebuild shows the loading bar.
    setRecategorize(std::move(recategorize));
    rebuild();
}

void QuickTemplatesList::setRecategorize(RecategorizeSettings settings)
{
    recategorizeSettings_ = std::move(settings);
    // A page without recategorisation shows no button for it.
    recategorize_->setVisible(bool(recategorizeSettings_.action) && !recategorizeSettings_.running);
    // Three states result: without an action nothing is shown, with one the button appears and is
    // enabled only when allowed, and while running the busy bar takes its place.
    recategorize_->setEnabled(recategorizeSettings_.allowed && !recategorizeSettings_.running);
    recategorizeProgress_->setVisible(bool(recategorizeSettings_.action) && recategorizeSettings_.running);
    divider_->setVisible(bool(recategorizeSettings_.action));
}

// The first load waits until the bar is shown. The flag is set before the call, so hiding and
// showing the bar again does not load again.
void QuickTemplatesList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!loadedOnce_) {
        loadedOnce_ = true;
        reload();
    }
}

void QuickTemplatesList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChips();
}

// Two reloads can overlap, for example after a save and a delete. The first holds ticket 1 and the
// second raises the counter to 2, so a late answer to the first is discarded. The old chips stay
// visible meanwhile, since loading_ is not set again.
QCoro::Task<void> QuickTemplatesList::reload()
{
    QPointer<QuickTemplatesList> self(this);
    // Only the newest reload's answer counts.
    const quint64 ticket = ++reloadTicket_;
    QList<QuickTemplate> loaded;
    if (hooks_.load) {
        loaded = co_await hooks_.load();
    } else {
        loaded = co_await loadUserQuickTemplates();
    }
    // self is tested first because reloadTicket_ is a member and must not be read once the widget
    // is gone.
    if (!self || ticket != reloadTicket_)
        co_return;
    templates_ = std::move(loaded);
    loading_ = false;
    rebuild();
}

void QuickTemplatesList::rebuild()
{
    const AppTranslator tr = AppTranslator::of(this);
    // The create button carries its label only once loading has ended with no templates; otherwise
    // the icon alone saves room for chips.
    create_->setText(templates_.isEmpty() && !loading_ ? tr.translate("schnellvorlagen.addChipLabel") : QString());
    create_->setToolButtonStyle(create_->text().isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    search_->setTemplates(templates_);
    // Chips are replaced, never updated. The new ones stay hidden until layoutChips has decided
    // which of them fit.
    qDeleteAll(chips_);
    chips_.clear();
    const ArrangedQuickTemplates arranged = arrangeQuickTemplates(templates_);
    for (const QuickTemplate& featured : arranged.featured) {
        auto* chip = new QuickTemplateChip(featured, hooks_.longPress, chipArea_);
        connect(chip, &QuickTemplateChip::tapped, this, [this, chip] { applyTemplate(chip->quickTemplate()); });
        connect(chip, &QuickTemplateChip::menuRequested, this,
                [this, chip](const QPoint& at) { showTemplateMenu(chip->quickTemplate(), at); });
        chips_.append(chip);
    }
    layoutChips();
}

int QuickTemplatesList::chipAreaWidth() const
{
    return chipArea_->width();
}

// Places the existing chips without creating any, so it is cheap enough for every resize. Loading
// and an empty list are handled first, as neither shows chips or search.
void QuickTemplatesList::layoutChips()
{
    loadingIndicator_->setVisible(loading_);
    if (loading_) {
        loadingIndicator_->move(0, (chipArea_->height() - loadingIndicator_->height()) / 2);
        for (QuickTemplateChip* chip : chips_)
            chip->hide();
        search_->hide();
        return;
    }
    if (templates_.isEmpty()) {
        search_->hide();
        return;
    }
    QList<int> widths;
    for (const QuickTemplateChip* chip : chips_)
        widths.append(chip->width());
    const bool restIsEmpty = arrangeQuickTemplates(templates_).rest.isEmpty();
    const ChipLayout layout = fitChips(widths, chipAreaWidth(), restIsEmpty);
    int x = 0;
    const int height = chipArea_->height();
    for (int i = 0; i < chips_.size(); ++i) {
        QuickTemplateChip* chip = chips_[i];
        if (i < layout.count) {
            chip->move(x, (height - chip->sizeHint().height()) / 2);
            chip->resize(chip->width(), chip->sizeHint().height());
            chip->show();
            // x ends one gap after the last visible chip, which is where the search field goes:
            // chips of 100 and 80 sit at 0 and 108, the field at 196.
            x += chip->width() + kChipGap;
        } else {
            chip->hide();
        }
    }
    search_->setVisible(layout.showSearch);
    if (layout.showSearch)
        search_->move(x, (height - search_->sizeHint().height()) / 2);
}

QList<QuickTemplateChip*> QuickTemplatesList::visibleChips() const
{
    QList<QuickTemplateChip*> shown;
    for (QuickTemplateChip* chip : chips_) {
        // isHidden tells only whether the chip itself was hidden, so the answer also holds while
        // the bar or its page is not on screen.
        if (!chip->isHidden())
            shown.append(chip);
    }
    return shown;
}

void QuickTemplatesList::showTemplateMenu(const QuickTemplate& quickTemplate, const QPoint& globalPosition)
{
    const AppTranslator tr = AppTranslator::of(this);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* edit = menu->addAction(tr.translate("common.edit"));
    edit->setObjectName(QStringLiteral("edit"));
    QAction* remove = menu->addAction(theme::icon(QStringLiteral("delete"), theme::kError), tr.translate("common.delete"));
    remove->setObjectName(QStringLiteral("delete"));
    QPointer<QuickTemplatesList> self(this);
    // The template is captured by value: a reload may delete the chip, or a new search replace the
    // option, while the menu is open.
    connect(edit, &QAction::triggered, this, [self, quickTemplate] {
        if (self)
            self->openTemplateDialog(quickTemplate);
    });
    connect(remove, &QAction::triggered, this, [self, quickTemplate] {
        if (self)
            self->confirmDelete(quickTemplate);
    });
    // A QPointer, so it turns null by itself when the menu is deleted on closing. popup returns at
    // once and the choice arrives later through the actions.
    menu_ = menu;
    menu->popup(globalPosition);
}

QCoro::Task<void> QuickTemplatesList::openTemplateDialog(std::optional<QuickTemplate> editing)
{
    QPointer<QuickTemplatesList> self(this);
    PatientFormNotifier* form = hooks_.form ? hooks_.form() : nullptr;
    // An edited template brings its own data; a new one starts from the open record, or empty
    // without a holder. This and isNew must be read before editing is moved into the dialog.
    const PatientFormData prefill = editing ? editing->data : (form ? form->state() : PatientFormData{});
    const bool isNew = !editing.has_value();
    auto* dialog = new QuickTemplateDialog(prefill, std::move(editing), hooks_.dialog, this);
    // The dialog is a child of the bar and can be destroyed with it during the wait, so the name
    // is read only through this pointer, and before deleteLater.
    QPointer<QuickTemplateDialog> watched(dialog);
    dialog->start();
    const int answer = co_await showDialog(dialog);
    std::optional<QString> name;
    if (watched) {
        name = watched->savedName();
        watched->deleteLater();
    }
    if (!self || answer != QDialog::Accepted || !name)
        co_return;
    // Loads before the message, so the saved template is already in the row when its name is
    // announced.
    co_await reload();
    if (!self)
        co_return;
    const AppTranslator tr = AppTranslator::of(this);
    shortMessage(this,
                 isNew ? tr.translateWith("schnellvorlagen.templateSaved", {{QStringLiteral("name"), *name}})
                       : tr.translateWith("schnellvorlagen.templateUpdated", {{QStringLiteral("name"), *name}}),
                 std::chrono::seconds(2));
}

QCoro::Task<void> QuickTemplatesList::confirmDelete(QuickTemplate quickTemplate)
{
    QPointer<QuickTemplatesList> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    const QString objectName = QStringLiteral("deleteTemplate");
    const QString title = tr.translate("schnellvorlagen.deleteTemplateTitle");
    const QString text =
        tr.translateWith("schnellvorlagen.deleteTemplateConfirmation", {{QStringLiteral("templateName"), quickTemplate.name}});
    const QString cancel = tr.translate("common.cancel");
    const QString confirm = tr.translate("common.delete");
    const bool yes = co_await askQuestion(this, objectName, title, text, cancel, confirm, true);
    if (!self || !yes)
        co_return;
    QuickTemplateStore store(hooks_.dialog.client);
    const auto removed = co_await store.remove(quickTemplate.id);
    if (!self)
        co_return;
    // A failed delete leaves the list as it was and shows the reason; only a successful one loads
    // again.
    if (!removed) {
        shortMessage(this,
                     tr.translateWith("schnellvorlagen.deleteError",
                                      {{QStringLiteral("error"), errorMessageFor(this, removed.error())}}),
                     std::chrono::seconds(3));
        co_return;
    }
    co_await reload();
    if (!self)
        co_return;
    shortMessage(this,
                 tr.translateWith("schnellvorlagen.templateDeleted", {{QStringLiteral("templateName"), quickTemplate.name}}),
                 std::chrono::seconds(2));
}

QCoro::Task<void> QuickTemplatesList::applyTemplate(QuickTemplate quickTemplate)
{
    QPointer<QuickTemplatesList> self(this);
    PatientFormNotifier* form = hooks_.form ? hooks_.form() : nullptr;
    if (!hooks_.apply || form == nullptr)
        co_return;
    // State and stamp are both taken before the wait, because the apply changes the record.
    const PatientFormData before = form->state();
    const RecordStamp taken(form);
    const bool applied = co_await hooks_.apply(std::move(quickTemplate));
    // If the apply did not go through, or another record is open by now, the earlier snapshot
    // stays in place.
    if (!self || !applied || !taken.isCurrent())
        co_return;
    // One step is kept, not a history. After two templates in a row it holds the record as it was
    // between them, so restoring takes back only the second.
    snapshot_ = Snapshot{taken, before};
}

// One button with three outcomes: restore the snapshot if there is a valid one, report that there
// is nothing to delete, or ask and then clear.
QCoro::Task<void> QuickTemplatesList::restoreOrClear()
{
    QPointer<QuickTemplatesList> self(this);
    PatientFormNotifier* form = hooks_.form ? hooks_.form() : nullptr;
    if (form == nullptr)
        co_return;
    const AppTranslator tr = AppTranslator::of(this);
    const PatientFormData current = form->state();
    // A snapshot restores only into the patient it was taken for.
    if (snapshot_ && !snapshot_->taken.isCurrentIn(form))
        snapshot_.reset();
    if (snapshot_) {
        // The sections come from the snapshot but the transcripts from the current record, so
        // speech recorded after the template was applied is not rolled back.
        json::Object row = snapshot_->record.toDatabaseRow();
        row.set(QStringLiteral("transcript"), current.transcript);
        form->loadFromRow(row.toQt());
        form->setSection(QStringLiteral("temporaryTranscript"), current.temporaryTranscript, FieldUpdateSource::system);
        if (hooks_.clearBinding)
            hooks_.clearBinding();
        // A snapshot restores once; the next press goes on to the clearing question.
        snapshot_.reset();
        shortMessage(this, tr.translate("schnellvorlagen.templateRestored"), std::chrono::seconds(2));
        co_return;
    }
    bool empty = true;
    for (const QString& key : PatientFormData::sectionKeys())
        empty = empty && current.sectionByKey(key).isEmpty();
    if (empty) {
        shortMessage(this, tr.translate("schnellvorlagen.noDataToDelete"), std::chrono::seconds(2));
        co_return;
    }
    const QString objectName = QStringLiteral("deleteData");
    const QString title = tr.translate("schnellvorlagen.deleteDataTitle");
    const QString text = tr.translate("schnellvorlagen.deleteDataConfirmation");
    const QString cancel = tr.translate("common.cancel");
    const QString confirm = tr.translate("common.delete");
    // The hotkey import may open another patient while the question is up: the answer was given for
    // this record only.
    const RecordStamp asked(form);
    const bool yes = co_await askQuestion(this, objectName, title, text, cancel, confirm, true);
    if (!self || !yes)
        co_return;
    // The holder is asked for again, since the page may return another one by now, and it is used
    // only after the stamp has matched it.
    PatientFormNotifier* still = hooks_.form ? hooks_.form() : nullptr;
    if (!asked.isCurrentIn(still)) {
        log(QStringLiteral("[TEMPLATE] Clearing skipped: another record was opened while the question was open"));
        shortMessage(this, tr.translate("schnellvorlagen.recordChanged"), std::chrono::seconds(3));
        co_return;
    }
    // The transcripts as they are now: the live session may have grown them while the dialog was open.
    const PatientFormData now = still->state();
    still->loadFromRow(QJsonObject{{QStringLiteral("transcript"), now.transcript}});
    still->setSection(QStringLiteral("temporaryTranscript"), now.temporaryTranscript, FieldUpdateSource::system);
    if (hooks_.clearBinding)
        hooks_.clearBinding();
    // An apply still running when the question opened may have stored a snapshot since. It is
    // dropped, so the next press cannot bring back data the user has just deleted.
    snapshot_.reset();
    shortMessage(this, tr.translate("schnellvorlagen.dataDeleted"), std::chrono::seconds(2));
}

}  // namespace nuvra
