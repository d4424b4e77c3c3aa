/*
 * Shows the home page: the user's patients with decrypted names, the month's figures, and the
 * dialogs for adding, deleting and signing out. Fetched rows stay in lastPatients_, and
 * rebuildBody() draws the loading, error or list view from them and state_. Names are decrypted
 * through shared tasks in nameCache_, so redrawing the rows does not decrypt again. Coroutines
 * that touch the screen after a wait check a QPointer first, because the screen may be gone by
 * then. A serial number lets only the newest fetch change the view's state, and adding or deleting
 * a patient ends in a new fetch.
 */
#include "patients/patient_list_screen.h"

#include "accounts/auth_service.h"
#include "accounts/secure_value_store.h"
#include "export/export_pickup_notifier.h"
#include "platform/auth_session.h"
#include "platform/error_reporter.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/startup_hooks.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/patient_import_result.h"
#include "record/voice_mode_control.h"
#include "settings/referral_program.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"
#include "patients/local_patient_data.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"
#include "patients/patient_tables.h"

#include <vector>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <exception>

namespace nuvra {
namespace {

const QString kAuthMissing =
    QStringLiteral("Authentication error: Password not found. Please log out and log in again.");

// Runs during static initialisation, so the route exists before main() begins. The bool only gives
// the initialiser something to set. The screen is created here without options or parent, which is
// why the constructor cannot rely on a Navigator above it.
const bool registered = [] {
    RouteTable::registerRoute(QStringLiteral("/home"),
                              [](const QVariant&) -> QWidget* { return new PatientListScreen(); });
    return true;
}();

// Ids arrive as numbers or as strings. Going through an integer keeps 1234567 from being written
// as "1.23457e+06", the default text of a double. Any other type gives an empty id, which
// patientRowLabel() marks as an invalid row.
QString idText(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.isString() ? value.toString() : QString();
}

// Either outcome of a dialog, or its going away, ends the wait.
class DialogAnswer : public QObject {
    Q_OBJECT
public:
    // Stays false when the dialog goes away without an answer, so that counts as a no.
    bool yes = false;
signals:
    void done();
};

QCoro::Task<std::optional<QString>> readHash()
{
    const auto hash = co_await readUserPasswordHash();
    // A read error, a missing entry and an empty hash all mean the same to the callers: there is
    // nothing to derive the key from.
    if (!hash || !hash->has_value() || (*hash)->isEmpty())
        co_return std::nullopt;
    co_return **hash;
}

// Outside the coroutines: GCC 12 cannot keep their initializer lists in a coroutine frame.
QString addErrorText(const AppTranslator& tr, const QString& error)
{
    return tr.translateWith("patients.addError", {{u"error", error}});
}

QString deleteErrorText(const AppTranslator& tr, const QString& error)
{
    return tr.translateWith("patients.deleteError", {{u"error", error}});
}

QString deleteQuestionText(const AppTranslator& tr, const QString& name)
{
    return tr.translateWith("patients.deleteConfirmMessage", {{u"name", patientDisplayName(name)}});
}

QLabel* centredLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Expects a time already converted to local time, and today's date by the same clock. If today is
// 5 March 2027, a time on that day gives "14:30", 4 March gives the word for yesterday, and 3
// March gives "03.03.2027". A date after today also gets the full form.
QString formatPatientListDate(const QDateTime& localTime, const QDate& today, const AppTranslator& tr)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDate date = localTime.date();
    if (date == today)
        return german.toString(localTime, QStringLiteral("HH:mm"));
    if (date == today.addDays(-1))
        return tr.translate("patients.yesterday");
    return german.toString(localTime, QStringLiteral("dd.MM.yyyy"));
}

ConfirmationDialog::ConfirmationDialog(const QString& title, const QString& message,
                                       const QString& cancelText, const QString& confirmText,
                                       bool destructive, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    heading->setFont(theme::font(16, QFont::Bold));
    auto* body = new QLabel(message, this);
    body->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(cancelText, this);
    cancel_->setStyleSheet(theme::textButtonStyle());
    confirm_ = new QPushButton(confirmText, this);
    confirm_->setStyleSheet(destructive ? theme::textButtonStyle(theme::kRed) : theme::filledButtonStyle());
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> ConfirmationDialog::ask(QWidget* parent, QString title, QString message, QString cancelText,
                                          QString confirmText, bool destructive)
{
    // Shared by the coroutine and both handlers, because the dialog deletes itself on closing and
    // the answer is still read afterwards.
    auto answer = std::make_shared<DialogAnswer>();
    auto* dialog = new ConfirmationDialog(title, message, cancelText, confirmText, destructive, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Covers accepting, rejecting and closing the window. The answer must be set before done() is
    // emitted, since the waiting coroutine may resume inside that signal.
    QObject::connect(dialog, &QDialog::finished, answer.get(), [answer](int result) {
        answer->yes = result == QDialog::Accepted;
        emit answer->done();
    });
    // A dialog deleted along with its parent need not emit finished(), and the wait would then
    // never end. After a normal close this emits done() a second time, when the wait is already
    // over.
    QObject::connect(dialog, &QObject::destroyed, answer.get(), [answer] { emit answer->done(); });
    // open() returns at once, unlike exec(), so the wait below is in place before the user can
    // answer.
    dialog->open();
    co_await qCoro(answer.get(), &DialogAnswer::done);
    co_return answer->yes;
}

AddPatientDialog::AddPatientDialog(QWidget* parent) : QDialog(parent)
{
    const AppTranslator tr = AppTranslator::of(parent);
    setWindowTitle(tr.translate("patients.addDialog.title"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr.translate("patients.addDialog.title"), this);
    title->setFont(theme::font(18, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* label = new QLabel(tr.translate("patients.addDialog.idLabel"), this);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(tr.translate("patients.addDialog.idHint"));
    field_->setStyleSheet(theme::inputStyle());
    error_ = new QLabel(this);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    error_->hide();
    layout->addWidget(label);
    layout->addWidget(field_);
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr.translate("common.cancel"), this);
    cancel_->setStyleSheet(theme::textButtonStyle());
    add_ = new QPushButton(theme::icon(QStringLiteral("add"), Qt::white), tr.translate("patients.addDialog.add"), this);
    add_->setStyleSheet(theme::filledButtonStyle());
    buttons->addWidget(cancel_);
    buttons->addWidget(add_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &AddPatientDialog::submit);
    connect(field_, &QLineEdit::returnPressed, this, &AddPatientDialog::submit);
}

// isVisible() is also false while the dialog itself is not on screen, so a message is reported
// only when the user can see it.
QString AddPatientDialog::validationText() const
{
    return error_->isVisible() ? error_->text() : QString();
}

// There is no way back from this state: addPatient() closes the dialog on success and on failure
// alike.
void AddPatientDialog::setAdding()
{
    adding_ = true;
    add_->setEnabled(false);
    cancel_->setEnabled(false);
    add_->setText(AppTranslator::of(this).translate("patients.addDialog.adding"));
}

void AddPatientDialog::submit()
{
    // Pressing Return in the field gets here even while the add button is disabled, so the flag is
    // what stops a second submission.
    if (adding_)
        return;
    // A name of nothing but spaces counts as empty, and the emitted name has no spaces at either
    // end.
    const QString name = field_->text().trimmed();
    if (name.isEmpty()) {
        error_->setText(AppTranslator::of(this).translate("patients.addDialog.idRequired"));
        error_->show();
        return;
    }
    error_->hide();
    setAdding();
    emit submitted(name);
}

MonthStatsCard::MonthStatsCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("month-stats-card"));
    // The selector names this object, so the border and background do not spread to the labels
    // inside the card.
    setStyleSheet(QStringLiteral("#month-stats-card { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    heading_->setTextFormat(Qt::PlainText);
    heading_->setFont(theme::font(11, QFont::Bold));
    heading_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(heading_);
    auto* tiles = new QHBoxLayout;
    // The loop variable is a reference to the array element, so the assignment below fills counts_
    // itself. The order of the tiles has to match captions and values in setStats().
    for (QLabel*& count : counts_) {
        auto* tile = new QVBoxLayout;
        auto* caption = new QLabel(this);
        // The captions share one name, by which setStats() and text() find them again; the caption
        // found at position i is paired with counts_[i].
        caption->setObjectName(QStringLiteral("month-stats-caption"));
        caption->setFont(theme::font(11));
        caption->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
        tile->addWidget(caption);
        count = new QLabel(this);
        count->setFont(theme::font(22, QFont::Bold));
        tile->addWidget(count);
        tiles->addLayout(tile, 1);
    }
    layout->addLayout(tiles);
    // Stays hidden until setStats() is given figures.
    hide();
}

QString MonthStatsCard::monthLabel(const QString& month, const QLocale& locale)
{
    // Strictly four digits, a hyphen and two: a bare year or a longer date is shown as it came.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}$"));
    if (!shape.match(month).hasMatch()) {
        return month;
    }
    const QDate date = QDate::fromString(month + QStringLiteral("-01"), Qt::ISODate);
    // "2027-13" has the right shape but is no month, so it is returned unchanged, while "2027-01"
    // becomes 1 January 2027 and is shown as a month name with its year.
    if (!date.isValid()) {
        return month;
    }
    // The standalone month name: "Januar 2027", "janvier 2027", "January 2027".
    return locale.standaloneMonthName(date.month(), QLocale::LongFormat) + QLatin1Char(' ') + QString::number(date.year());
}

void MonthStatsCard::setStats(const std::optional<PatientMonthStats>& stats, const std::optional<QString>& specialty,
                              const std::optional<QString>& displayName)
{
    // The teaser of an earlier call goes first, or each call would add another. It is hidden at
    // once because deleteLater() only takes effect when control is back in the event loop.
    if (teaser_ != nullptr) {
        teaser_->hide();
        teaser_->deleteLater();
        teaser_ = nullptr;
    }
    // Without figures the whole card disappears, rather than showing zeros.
    if (!stats) {
        hide();
        return;
    }
    const AppTranslator tr = AppTranslator::of(this);
    heading_->setText(monthLabel(stats->month, QLocale(effectiveLanguageCode(tr.language()))));
    const TextKey captions[] = {"monthStats.created", "monthStats.gkv", "monthStats.privat"};
    const int values[] = {stats->created, stats->gkv, stats->privat};
    const QList<QLabel*> captionLabels = findChildren<QLabel*>(QStringLiteral("month-stats-caption"));
    for (int i = 0; i < 3; ++i) {
        if (i < captionLabels.size()) {
            captionLabels[i]->setText(tr.translate(captions[i]));
        }
        counts_[i]->setText(QString::number(values[i]));
    }
    // Kept for the click on the teaser, which reaches eventFilter() later.
    displayName_ = displayName;
    if (partnerOfferVisible(specialty)) {
        QFrame* teaser = buildPartnerTeaser(QStringLiteral("partner-offer-teaser"), tr.translate("partnerOffer.selbstzahler.teaserTitle"),
                                            tr.translate("partnerOffer.selbstzahler.teaserBody"), this);
        // A plain frame has no clicked signal, so its mouse events are watched through
        // eventFilter().
        teaser->installEventFilter(this);
        layout()->addWidget(teaser);
        teaser_ = teaser;
    }
    show();
}

bool MonthStatsCard::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left-button release on the current teaser opens the offer; returning true ends the
    // handling of that event. The rest goes to the base class.
    if (watched == teaser_ && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        showPartnerOfferDialog(this, PartnerOfferKind::selbstzahler, displayName_);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

QString MonthStatsCard::text() const
{
    // isHidden() asks only about the card itself, so the text can be read even when the window
    // around it is not shown yet.
    if (isHidden()) {
        return QString();
    }
    QStringList lines{heading_->text()};
    const QList<QLabel*> captionLabels = findChildren<QLabel*>(QStringLiteral("month-stats-caption"));
    for (int i = 0; i < 3; ++i) {
        lines << (i < captionLabels.size() ? captionLabels[i]->text() : QString()) + QStringLiteral(": ") + counts_[i]->text();
    }
    return lines.join(QLatin1Char('\n'));
}

PatientListRow::PatientListRow(const PatientRow& row, QWidget* parent) : QFrame(parent), row_(row)
{
    setStyleSheet(theme::cardStyle());
    // A row without a usable id cannot be opened, so it does not get the pointing hand; further
    // down it gets no menu either.
    setCursor(row.invalid ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const AppTranslator tr = AppTranslator::of(parent);
    auto* layout = new QHBoxLayout(this);
    auto* texts = new QVBoxLayout;
    title_ = new QLabel(this);
    subtitle_ = new QLabel(row.createdLine, this);
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    texts->addWidget(title_);
    if (row.invalid) {
        title_->setText(tr.translate("patients.invalidData"));
        subtitle_->hide();
    } else {
        texts->addWidget(subtitle_);
    }
    layout->addLayout(texts, 1);
    if (row.badge) {
        const bool pickedUp = *row.badge == PatientSendBadge::pickedUp;
        badge_ =
            new QLabel((pickedUp ? QStringLiteral("✓✓ ") : QStringLiteral("✓ ")) +
                           (pickedUp ? tr.translate("patients.pickedUp") : tr.translate("patients.sent")),
                       this);
        QColor fill = theme::kGreen;
        fill.setAlphaF(0.12);
        badge_->setStyleSheet(
            QStringLiteral("background: rgba(%1,%2,%3,%4); color: #1B5E20; border-radius: 10px;"
                           " padding: 2px 8px; font-size: 12px; font-weight: 500;")
                .arg(fill.red())
                .arg(fill.green())
                .arg(fill.blue())
                .arg(fill.alphaF()));
        layout->addWidget(badge_);
    }
    if (!row.invalid) {
        auto* more = new QToolButton(this);
        more->setObjectName(QStringLiteral("patient-menu-") + row.patientId);
        more->setIcon(theme::icon(QStringLiteral("more"), theme::kSecondaryText));
        more->setAutoRaise(true);
        // The menu's arrow beside three dots says the same twice.
        more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        more->setToolTip(tr.translate("patients.moreActions"));
        more->setAccessibleName(more->toolTip());
        more->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(more);
        QAction* remove =
            menu->addAction(theme::icon(QStringLiteral("delete")), tr.translate("patients.deleteAction"));
        connect(remove, &QAction::triggered, this, &PatientListRow::deleteRequested);
        more->setMenu(menu);
        layout->addWidget(more);
        // Shows the "decrypting" text until fillRowName() supplies the result.
        showName(std::nullopt, tr);
    }
}

QString PatientListRow::title() const
{
    return title_->text();
}

QString PatientListRow::subtitle() const
{
    return row_.invalid ? QString() : subtitle_->text();
}

QString PatientListRow::badgeText() const
{
    return badge_ ? badge_->text() : QString();
}

// Three states come through here: no value while the name is being decrypted, a usable name, and a
// failure. Each sets its own style, because the same label moves from one state to the next.
void PatientListRow::showName(const std::optional<QString>& name, const AppTranslator& tr)
{
    if (!name) {
        title_->setText(tr.translate("ui.decrypting"));
        title_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
        return;
    }
    // Failures arrive as ordinary text, so they are told apart by content: empty, kDecryptFailed,
    // or beginning with "Error:".
    if (!name->isEmpty() && !name->startsWith(QStringLiteral("Error:")) && *name != kDecryptFailed) {
        title_->setText(patientDisplayName(*name));
        title_->setStyleSheet(
            QStringLiteral("color: %1; font-size: 16px; font-weight: 600;").arg(theme::kPrimary.name()));
        return;
    }
    // An empty result and kDecryptFailed get a translated message, while a text beginning with
    // "Error:" is shown as it came.
    title_->setText(name->isEmpty() || *name == kDecryptFailed ? tr.translate("ui.errorDecrypting") : *name);
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kOrange.name()));
}

void PatientListRow::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // Set for the left button only; without it mouseMoveEvent() ignores the movement.
        pressedAt_ = event->position();
        swiping_ = false;
        dragged_ = false;
    }
}

void PatientListRow::mouseMoveEvent(QMouseEvent* event)
{
    QFrame::mouseMoveEvent(event);
    if (!pressedAt_)
        return;
    const double along = event->position().x() - pressedAt_->x();
    // A drag either way is no click on the tile.
    if (std::abs(along) > QApplication::startDragDistance())
        dragged_ = true;
    // Comes after dragged_ is set, so a drag on a row that cannot be swiped still does not open
    // the patient on release. swipeDeleting_ holds the tile still while a deletion is being asked
    // about.
    if (row_.invalid || !deleteAction_ || swipeDeleting_)
        return;
    // Towards the start only: right to left here, left to right in a right-to-left layout.
    const double towardsStart = layoutDirection() == Qt::RightToLeft ? along : -along;
    // In a left-to-right layout, moving from x 200 to x 150 gives towardsStart 50. Once swiping_
    // is set it stays set until the release, so moving back shrinks the offset but does not turn
    // the gesture into a click.
    if (!swiping_ && towardsStart > QApplication::startDragDistance())
        swiping_ = true;
    // The clamp keeps the tile from moving past its own width, or beyond its resting place in the
    // other direction.
    if (swiping_)
        setSwipeOffset(int(std::clamp(towardsStart, 0.0, double(width()))));
}

void PatientListRow::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // The gesture is copied and reset before anything is started, so the row is ready for the next
    // press whatever the deletion does.
    const bool wasSwipe = swiping_;
    const bool wasDrag = dragged_;
    pressedAt_.reset();
    swiping_ = false;
    dragged_ = false;
    if (wasSwipe) {
        const bool dismissed = swipeOffset_ >= width() * kDismissThreshold;
        if (dismissed) {
            // The row is passed as a parameter, not captured: parameters are copied into the
            // coroutine frame, while captures would vanish with this temporary lambda at the first
            // suspension.
            fireAndForget([](QPointer<PatientListRow> row) -> QCoro::Task<void> {
                if (row)
                    co_await row->confirmSwipeDelete();
            }(this));
        } else {
            // A swipe that ends short of the threshold slides back and asks nothing.
            setSwipeOffset(0);
        }
        return;
    }
    // A click counts only if the pointer is released inside the row and was not dragged, so
    // pulling away from the tile cancels it.
    if (!wasDrag && !row_.invalid && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit openRequested();
}

QCoro::Task<bool> PatientListRow::confirmSwipeDelete()
{
    QPointer<PatientListRow> self(this);
    // One question at a time: a second swipe is refused until the first has been answered and its
    // action has ended.
    if (!deleteAction_ || swipeDeleting_)
        co_return false;
    swipeDeleting_ = true;
    // A copy in this coroutine's frame. The action set by rebuildBody() is itself a lambda
    // coroutine that reads its captures after suspending, and a list reload during the wait can
    // delete this row together with deleteAction_.
    const std::function<QCoro::Task<void>()> action = deleteAction_;
    co_await action();
    // Deleting reloads the list, which replaces the rows, so this one may be gone. If it is still
    // here, for example after a cancel, it slides back.
    if (self) {
        swipeDeleting_ = false;
        setSwipeOffset(0);
    }
    // The result never announces a removal, because the row disappears through the list reload and
    // not through the swipe.
    co_return false;
}

void PatientListRow::setSwipeOffset(int offset)
{
    // The resting margins are read only when the tile leaves its resting place; read later, they
    // would already include the shift.
    if (swipeOffset_ == 0 && offset != 0)
        restMargins_ = layout()->contentsMargins();
    swipeOffset_ = offset;
    QMargins shifted = restMargins_;
    if (layoutDirection() == Qt::RightToLeft) {
        shifted.setLeft(restMargins_.left() + offset);
        shifted.setRight(restMargins_.right() - offset);
    } else {
        // Both margins move by the same amount, so the content keeps its width and only changes
        // place: margins of 12 and 12 with an offset of 30 become -18 and 42.
        shifted.setLeft(restMargins_.left() - offset);
        shifted.setRight(restMargins_.right() + offset);
    }
    layout()->setContentsMargins(offset == 0 ? restMargins_ : shifted);
    // The red strip is drawn in paintEvent(), so it has to be repainted with each change of
    // offset.
    update();
}

void PatientListRow::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (swipeOffset_ <= 0)
        return;
    // Behind the moving tile: red with a white delete mark at the end it moves from.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The strip covers just what the tile has uncovered: in a row 400 wide with an offset of 100
    // it runs from 300 to the right edge. In a right-to-left layout it starts at 0.
    const QRect strip = layoutDirection() == Qt::RightToLeft ? QRect(0, 0, swipeOffset_, height())
                                                              : QRect(width() - swipeOffset_, 0, swipeOffset_, height());
    painter.fillRect(strip, QColor(0xE5, 0x39, 0x35));
    const QPixmap mark = theme::icon(QStringLiteral("delete"), Qt::white).pixmap(24, 24);
    const int x = layoutDirection() == Qt::RightToLeft ? 16 : width() - 16 - 24;
    // The mark stays in one place and the clip uncovers it as the strip grows. In a row 400 wide
    // it begins at 360, so at an offset of 20 only its last 4 pixels show.
    painter.setClipRect(strip);
    painter.drawPixmap(x, (height() - 24) / 2, mark);
}

// statsService_ reads options_ and not the parameter, which has been moved from by then; options_
// therefore has to be declared before it in the class.
PatientListScreen::PatientListScreen(PatientListScreenOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), statsService_(options_.backend)
{
    StartupHooks::runHomeOpenedHooks();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refreshButton_ = titleBarIconButton(QStringLiteral("update"), QString(), this);
    logoutButton_ = titleBarIconButton(QStringLiteral("logout"), QString(), this);
    settingsButton_ = titleBarIconButton(QStringLiteral("security"), QString(), this);
    // The help button comes as a registered action, so that the list shows it once.
    QList<QWidget*> actions;
    // A factory may return null when it has nothing to show; the same holds for the banner
    // factories further down.
    for (const PatientListBannerFactory& factory : patientListTitleActionFactories()) {
        if (QWidget* action = factory(this))
            actions.append(action);
    }
    actions << refreshButton_ << logoutButton_ << settingsButton_;
    titleBar_ = buildPageTitleBar(QString(), 800, actions, false);
    layout->addWidget(titleBar_);
    connect(refreshButton_, &QToolButton::clicked, this, &PatientListScreen::refresh);
    connect(logoutButton_, &QToolButton::clicked, this, [this] { logout(); });
    connect(settingsButton_, &QToolButton::clicked, this, [this] {
        if (Navigator* nav = navigator(); nav && nav->hasRoute(QStringLiteral("/settings")))
            nav->pushNamed(QStringLiteral("/settings"));
    });

    body_ = new QStackedWidget(this);
    body_->setMaximumWidth(800);
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    loadingView_ = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loadingView_);
    auto* spinner = new QProgressBar(loadingView_);
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage. refreshingBar_
    // uses the same setting.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(200);
    loadingText_ = centredLabel(loadingView_);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingLayout->addSpacing(16);
    loadingLayout->addWidget(loadingText_);
    loadingLayout->addStretch(1);

    errorView_ = new QWidget(body_);
    auto* errorLayout = new QVBoxLayout(errorView_);
    auto* errorIcon = centredLabel(errorView_);
    errorIcon->setPixmap(theme::icon(QStringLiteral("error")).pixmap(48, 48));
    errorTitle_ = centredLabel(errorView_);
    errorTitle_->setFont(theme::font(14, QFont::Bold));
    errorMessage_ = centredLabel(errorView_);
    retryButton_ = new QPushButton(theme::icon(QStringLiteral("update")), QStringLiteral("Erneut versuchen"),
                                   errorView_);
    retryButton_->setStyleSheet(theme::filledButtonStyle());
    // Trying again also drops the remembered names, so that names which failed to decrypt get
    // another attempt.
    connect(retryButton_, &QPushButton::clicked, this, [this] { reloadPatients(true); });
    errorLayout->addStretch(1);
    for (QWidget* w : {static_cast<QWidget*>(errorIcon), static_cast<QWidget*>(errorTitle_),
                       static_cast<QWidget*>(errorMessage_)})
        errorLayout->addWidget(w);
    errorLayout->addWidget(retryButton_, 0, Qt::AlignCenter);
    errorLayout->addStretch(1);

    listView_ = new QWidget(body_);
    auto* listLayout = new QVBoxLayout(listView_);
    listLayout->setContentsMargins(8, 8, 8, 8);
    refreshingBar_ = new QProgressBar(listView_);
    refreshingBar_->setRange(0, 0);
    refreshingBar_->setTextVisible(false);
    refreshingBar_->setMaximumHeight(4);
    refreshingBar_->hide();
    statsCard_ = new MonthStatsCard(listView_);
    emptyPrompt_ = centredLabel(listView_);
    auto* scroll = new QScrollArea(listView_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(8, 8, 8, 8);
    // Keeps a short list at the top. rebuildBody() counts on this stretch being the last item: it
    // inserts rows in front of it and never removes it.
    rowsLayout_->addStretch(1);
    scroll->setWidget(rows);
    for (const PatientListBannerFactory& factory : patientListBannerFactories()) {
        if (QWidget* banner = factory(listView_))
            listLayout->addWidget(banner);
    }
    // The page's gradient shows through the list, as on the other pages.
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    listLayout->addWidget(refreshingBar_);
    listLayout->addWidget(statsCard_);
    listLayout->addWidget(emptyPrompt_);
    listLayout->addWidget(scroll, 1);
    addButton_ = new QPushButton(theme::icon(QStringLiteral("add"), Qt::white), QString(), listView_);
    addButton_->setObjectName(QStringLiteral("AddPatientButton"));
    addButton_->setIconSize(QSize(24, 24));
    addButton_->setFixedSize(56, 56);
    addButton_->setStyleSheet(
        QStringLiteral("border-radius: 28px; background: %1;").arg(theme::kPrimary.name()));
    connect(addButton_, &QPushButton::clicked, this, [this] { openAddDialog(); });
    listLayout->addWidget(addButton_, 0, Qt::AlignRight);

    body_->addWidget(loadingView_);
    body_->addWidget(errorView_);
    body_->addWidget(listView_);
    // Centred by the spacers: an aligned widget would keep only its size hint's width.
    auto* centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(body_, 1);
    centred->addStretch(0);
    layout->addLayout(centred, 1);
    // The labels and buttons were created without most of their texts, so this must come after the
    // last of them is built; rebuildBody() also needs the three views to exist.
    retranslate();
    rebuildBody();

    // A changed pickup state redraws the rows, because the badge is chosen when a row is built.
    if (ExportPickupNotifier* holder = pickups())
        connect(holder, &StateHolderBase::changed, this, &PatientListScreen::rebuildBody);
    // Put off until the event loop runs again, since the screen may get its place under a
    // Navigator only after construction. The connection is what makes the list reload when a page
    // above it goes away.
    QTimer::singleShot(0, this, [this] {
        if (!navigator_) {
            navigator_ = navigator();
            if (navigator_)
                connect(navigator_, &Navigator::pageUncovered, this, &PatientListScreen::onPageUncovered);
        }
    });
    if (std::optional<HomeCheckOptions> checks = options_.backgroundChecks ? options_.backgroundChecks
                                                                           : HomeBackgroundChecks::appOptions()) {
        // Must exist before loadUserProfile() is called, because without a signed-in user that
        // call hands over a profile before it ever waits.
        checks_ = new HomeBackgroundChecks(this, std::move(*checks));
    }
    // The three loads run side by side, and none waits for the others. Each updates its own part
    // of the page when it finishes, so they may end in any order.
    loadUserProfile();
    reloadPatients(false);
    reloadMonthStats();
    if (checks_ != nullptr) {
        checks_->startBackgroundChecks();
    }
}

PatientListScreen::~PatientListScreen() = default;

// Looked up through the parents at each call, because the screen may be placed under a Navigator
// later on. Callers have to allow for null.
Navigator* PatientListScreen::navigator() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(w))
            return nav;
    }
    return nullptr;
}

QDateTime PatientListScreen::now() const
{
    return options_.now ? options_.now() : QDateTime::currentDateTime();
}

ExportPickupNotifier* PatientListScreen::pickups() const
{
    if (options_.pickups)
        return options_.pickups();
    GlobalProviderContainer* container = globalProviderContainer();
    // Without the container or its entry there is no holder, and patientRowLabel() then shows sent
    // patients as sent, never as picked up.
    if (!container || !container->exists(QString::fromLatin1(ExportPickupNotifier::kContainerKey)))
        return nullptr;
    return ExportPickupNotifier::of(*container);
}

void PatientListScreen::retranslate()
{
    const AppTranslator tr = AppTranslator::of(this);
    titleBar_->setTitle(greeting());
    refreshButton_->setToolTip(tr.translate("patients.refreshTooltip"));
    refreshButton_->setAccessibleName(refreshButton_->toolTip());
    logoutButton_->setToolTip(tr.translate("patients.logoutTooltip"));
    logoutButton_->setAccessibleName(logoutButton_->toolTip());
    settingsButton_->setToolTip(tr.translate("patients.settingsTooltip"));
    settingsButton_->setAccessibleName(settingsButton_->toolTip());
    loadingText_->setText(tr.translate("patients.loadingPatients"));
    errorTitle_->setText(tr.translate("error.loadingDataError"));
    emptyPrompt_->setText(tr.translate("patients.emptyAddPrompt"));
    addButton_->setToolTip(tr.translate("patients.addDialog.title"));
    addButton_->setAccessibleName(addButton_->toolTip());
}

QString PatientListScreen::greeting() const
{
    QString text = AppTranslator::of(this).translate("greeting.hello");
    // The name is missing until the profile has been read, and again after a failed read; the
    // greeting then stands without it.
    if (userName_ && !userName_->isEmpty())
        text += QLatin1Char(' ') + *userName_;
    return text + QStringLiteral(" 👋");
}

QList<PatientListRow*> PatientListScreen::rowWidgets() const
{
    QList<PatientListRow*> rows;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        // The stretch at the end has no widget, so the cast gives null and it is left out.
        if (auto* row = qobject_cast<PatientListRow*>(rowsLayout_->itemAt(i)->widget()))
            rows << row;
    }
    return rows;
}

QWidget* PatientListScreen::bodyWidget() const
{
    return body_->currentWidget();
}

QCoro::Task<void> PatientListScreen::loadUserProfile()
{
    QPointer<PatientListScreen> self(this);
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->userId.isEmpty()) {
        log(QStringLiteral("User not logged in, cannot fetch username"));
        // "User" stands for a missing name. The calls to setStats() compare with this text and
        // pass no name in that case, so it is not taken for a real one.
        userName_ = QStringLiteral("User");
        titleBar_->setTitle(greeting());
        if (checks_ != nullptr) {
            checks_->setProfile(HomeProfile{userName_, std::nullopt, std::nullopt, false});
        }
        co_return;
    }
    const auto profile = co_await PatientTables::instance()->selectUser(
        session->userId, QStringLiteral("username, created_patients, studienzentrum, specialty"));
    if (!self)
        co_return;
    HomeProfile read;
    // After a failed read the defaults in `read` stay and specialty_ keeps its earlier value. The
    // checks still receive a profile below, so they are not left without one.
    if (!profile) {
        log(QStringLiteral("Error fetching username: ") + profile.error().toString());
        userName_.reset();
        showErrorSnackBar(this, errorMessageFor(this, profile.error()));
    } else {
        const QJsonValue name = profile->value(QStringLiteral("username"));
        userName_ = name.isString() && !name.toString().isEmpty() ? name.toString() : QStringLiteral("User");
        const QJsonValue specialty = profile->value(QStringLiteral("specialty"));
        specialty_ = specialty.isString() && !specialty.toString().isEmpty() ? std::optional<QString>(specialty.toString())
                                                                              : std::nullopt;
        const QJsonValue created = profile->value(QStringLiteral("created_patients"));
        // The count is set only when the column holds a number, so an unknown count stays
        // different from zero.
        if (created.isDouble()) {
            read.createdPatients = int(created.toDouble());
        }
        read.studienzentrum = profile->value(QStringLiteral("studienzentrum")).toBool(false);
    }
    read.displayName = userName_;
    read.specialty = specialty_;
    titleBar_->setTitle(greeting());
    // The profile and the figures may arrive in either order. This call and the one in
    // runMonthStats() both pass on what is known so far, so whichever comes second completes the
    // card.
    statsCard_->setStats(monthStats_, specialty_, userName_ == QStringLiteral("User") ? std::nullopt : userName_);
    rebuildBody();
    if (checks_ != nullptr) {
        checks_->setProfile(read);
    }
}

QCoro::Task<std::expected<QJsonArray, QString>> PatientListScreen::fetchPatients()
{
    QPointer<PatientListScreen> self(this);
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    if (!session || session->userId.isEmpty()) {
        log(QStringLiteral("PatientListScreen: User not logged in for _fetchPatients."));
        co_return std::unexpected(QStringLiteral("User not logged in"));
    }
    log(QStringLiteral("PatientListScreen: Fetching patients for user ID: ") + session->userId);
    const auto rows = co_await PatientTables::instance()->selectPatients(session->userId, QStringLiteral("*"),
                                                                         true, std::nullopt);
    if (!rows) {
        log(QStringLiteral("Error fetching patients: ") + rows.error().toString());
        co_return std::unexpected(QStringLiteral("Failed to load patients: ") + rows.error().message);
    }
    log(QStringLiteral("PatientListScreen: Fetched %1 patients from Supabase.").arg(rows->size()));
    // A failed fetch leaves the earlier rows in place. hasList_ tells "no patients" apart from
    // "not loaded yet", which an empty array alone cannot do.
    if (self) {
        lastPatients_ = *rows;
        hasList_ = true;
    }
    co_return *rows;
}

// With clearMemo the names are decrypted again; without it the finished ones are shown straight
// away. Rows already loaded stay on screen while the new fetch runs.
void PatientListScreen::reloadPatients(bool clearMemo)
{
    if (clearMemo)
        nameCache_.clear();
    state_ = ListState::loading;
    rebuildBody();
    runFetch(++fetchSerial_);
}

QCoro::Task<void> PatientListScreen::runFetch(quint64 serial)
{
    QPointer<PatientListScreen> self(this);
    const auto rows = co_await fetchPatients();
    // When fetch 2 starts before fetch 1 has ended, fetchSerial_ is 2, and the result of fetch 1
    // no longer changes state_ or error_ however late it comes.
    if (!self || serial != fetchSerial_)
        co_return;
    if (rows) {
        state_ = ListState::ready;
        error_.clear();
    } else {
        state_ = ListState::failed;
        error_ = rows.error();
    }
    rebuildBody();
    emit listUpdated();
}

void PatientListScreen::reloadMonthStats()
{
    runMonthStats();
}

QCoro::Task<void> PatientListScreen::runMonthStats()
{
    QPointer<PatientListScreen> self(this);
    const auto stats = co_await statsService_.fetch();
    if (!self)
        co_return;
    monthStats_ = stats;
    statsCard_->setStats(stats, specialty_, userName_ == QStringLiteral("User") ? std::nullopt : userName_);
}

// The user asked for fresh data, so names are decrypted anew, unlike in refreshAfterReturn().
void PatientListScreen::refresh()
{
    reloadPatients(true);
    reloadMonthStats();
}

void PatientListScreen::refreshAfterReturn()
{
    reloadPatients(false);
    reloadMonthStats();
    log(QStringLiteral("PatientListPage: Refreshed data after returning to page."));
}

void PatientListScreen::onPageUncovered(QWidget* page)
{
    // The Navigator reports whichever page was uncovered, so the others have to be passed over.
    if (page == this)
        refreshAfterReturn();
}

void PatientListScreen::rebuildBody()
{
    const AppTranslator tr = AppTranslator::of(this);
    // A failure replaces the list even when earlier rows are still held; they come back with the
    // next reload, which first returns to the loading state.
    if (state_ == ListState::failed) {
        errorMessage_->setText(tr.translateWith("patients.errorLoadingWithReason", {{u"error", error_}}));
        body_->setCurrentWidget(errorView_);
        return;
    }
    // The full loading view appears only when there is nothing to show. With earlier rows the list
    // stays and the thin bar above it marks the reload.
    if (state_ == ListState::loading && lastPatients_.isEmpty()) {
        body_->setCurrentWidget(loadingView_);
        return;
    }
    body_->setCurrentWidget(listView_);
    refreshingBar_->setVisible(state_ == ListState::loading);
    // Removes from the front until only the closing stretch is left. The layout item does not own
    // its widget, so the two are deleted separately. The widget goes through deleteLater() because
    // one of its own handlers may still be running.
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Before the first successful fetch an empty array says nothing about the user's patients, so
    // the prompt waits for hasList_.
    emptyPrompt_->setVisible(hasList_ && lastPatients_.isEmpty());
    for (int i = 0; i < lastPatients_.size(); ++i) {
        const PatientRow row = patientRowLabel(i);
        auto* widget = new PatientListRow(row, rowsLayout_->parentWidget());
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, widget);
        // Invalid rows get no handlers: without an id there is nothing to open or delete, and no
        // name is decrypted for them.
        if (row.invalid)
            continue;
        connect(widget, &PatientListRow::openRequested, this,
                [this, row] { openPatient(row.patientId, row.storedName); });
        connect(widget, &PatientListRow::deleteRequested, this,
                [this, row] { deletePatient(row.patientId, row.storedName); });
        // The menu only emits a signal, but a swipe needs something to wait for, so that the tile
        // can slide back when the deletion has ended. The row is captured by value, since the loop
        // variable is gone by then.
        widget->setDeleteAction([self = QPointer<PatientListScreen>(this), row]() -> QCoro::Task<void> {
            if (self)
                co_await self->deletePatient(row.patientId, row.storedName);
        });
        // The widgets are new after each rebuild but the name task is shared, so a name that is
        // already decrypted appears at once.
        fillRowName(widget, nameFor(row.storedName, row.patientId));
    }
}

QCoro::Task<void> PatientListScreen::fillRowName(QPointer<PatientListRow> row, SharedTask<QString> name)
{
    // The placeholder is skipped for a finished name, which avoids a flicker when the list is
    // redrawn.
    if (!name.isFinished()) {
        if (row)
            row->showName(std::nullopt, AppTranslator::of(this));
    }
    const QString text = co_await name.wait();
    // After the wait only the row is checked and used, not the screen. If a rebuild has replaced
    // the row, its successor gets the name from the same task.
    if (row)
        row->showName(text, AppTranslator::of(row));
}

PatientRow PatientListScreen::patientRowLabel(int index) const
{
    PatientRow row;
    const QJsonObject stored = lastPatients_.at(index).toObject();
    row.storedName = stored.value(QStringLiteral("patientnumber")).toString();
    row.patientId = idText(stored.value(QStringLiteral("id")));
    // The id is needed to open, delete and cache a patient, so a record without one is shown only
    // as invalid data.
    if (row.patientId.isEmpty()) {
        row.invalid = true;
        return row;
    }
    const AppTranslator tr = AppTranslator::of(this);
    const QString created = stored.value(QStringLiteral("created_at")).toString();
    QString when = tr.translate("patients.unknown");
    if (!created.isEmpty()) {
        // Converted to local time before the days are compared: with German winter time,
        // 2027-01-31T23:30:00Z is 1 February, 00:30, and counts as today on that day. A missing or
        // unreadable date keeps the "unknown" text.
        const QDateTime parsed = QDateTime::fromString(created, Qt::ISODateWithMs);
        if (parsed.isValid())
            when = formatPatientListDate(parsed.toLocalTime(), now().date(), tr);
        else
            log(QStringLiteral("Error parsing created_at date: invalid date"));
    }
    row.createdLine = tr.translate("patients.createdLabel") + QLatin1Char(' ') + when;
    // A patient that was never sent has no badge, whatever the pickup holder says; the holder only
    // decides between sent and picked up.
    const QJsonValue lastSent = stored.value(QStringLiteral("last_sent_at"));
    if (lastSent.isString() && !lastSent.toString().isEmpty()) {
        const ExportPickupNotifier* holder = pickups();
        const bool pickedUp = holder && holder->value().value(row.patientId) == ExportPickupStatus::pickedUp;
        row.badge = pickedUp ? PatientSendBadge::pickedUp : PatientSendBadge::sent;
    }
    return row;
}

// Keyed by the patient id alone, and failed results are kept like good ones. A changed stored name
// or a new attempt therefore needs the map cleared first, which reloadPatients(true) does.
SharedTask<QString> PatientListScreen::nameFor(const QString& storedName, const QString& patientId)
{
    if (auto it = nameCache_.find(patientId); it != nameCache_.end())
        return it->second;
    QPointer<PatientListScreen> self(this);
    auto task = SharedTask<QString>::start(
        [self, storedName, patientId] { return self->decryptPatientNameForRow(storedName, patientId); });
    nameCache_[patientId] = task;
    return task;
}

QCoro::Task<QString> PatientListScreen::decryptPatientNameForRow(QString storedName, QString patientId)
{
    // Taken from options_ before the first wait, because the screen may be gone afterwards and is
    // not used again in this coroutine.
    const PatientKeyDerivation* keys = options_.keys;
    // Read before the waits and handed to addFrom() with the result, so the entry is tied to the
    // cache as it was when the work began.
    const quint64 cacheGeneration = PatientCache::instance().generation();
    const std::optional<QString> hash = co_await readHash();
    if (!hash) {
        log(QStringLiteral(
            "Error decrypting patient name: Could not retrieve hashed password from secure storage."));
        co_return kDecryptAuthRequired;
    }
    const QString name = co_await PatientNameCipher(const_cast<PatientKeyDerivation*>(keys))
                             .decryptWithKeyRebuild(storedName, *hash);
    PatientCache::instance().addFrom(cacheGeneration, patientId, storedName, name);
    co_return name;
}

AddPatientDialog* PatientListScreen::openAddDialog()
{
    auto* dialog = new AddPatientDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog deletes itself on closing, and the user can close it with Escape while the
    // patient is still being added.
    QPointer<AddPatientDialog> guarded(dialog);
    connect(dialog, &AddPatientDialog::submitted, this,
            [this, guarded](const QString& name) { addPatient(guarded, name); });
    dialog->open();
    return dialog;
}

QCoro::Task<void> PatientListScreen::addPatient(QPointer<AddPatientDialog> dialog, QString name)
{
    QPointer<PatientListScreen> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    // The text for the user, which may contain the name. Branches that fail set both texts, a
    // successful insert sets newId, and the code after the branches reports or continues from
    // there.
    QString failure;
    QString logged;  // the failure as the log may hold it: never the name
    const quint64 cacheGeneration = PatientCache::instance().generation();
    // The name is encrypted under this user's key: a row for whoever is signed in after the waits
    // could never be read by them.
    const std::optional<AuthSession> askedBy = AuthSessionSource::instance().currentSession();
    const std::optional<QString> hash = co_await readHash();
    if (!self)
        co_return;
    std::optional<QString> newId;
    QString stored;
    if (!hash) {
        failure = logged = kAuthMissing;
    } else if (PatientCache::instance().lookup(name)) {
        failure = QStringLiteral("Patient \"%1\" already exists. Please use the existing patient.").arg(name);
        logged = QStringLiteral("the patient already exists");
    } else {
        // Encryption reports a failure as an empty text, which is checked below before anything is
        // sent to the server.
        stored = co_await PatientNameCipher(options_.keys).encrypt(name, *hash);
        if (!self)
            co_return;
        const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
        if (stored.isEmpty()) {
            failure = logged = QStringLiteral("Failed to encrypt patient identifier.");
            // An account without its API key can never encrypt: say what is missing, not how it failed.
            PatientKeyDerivation& keys = options_.keys ? *options_.keys : PatientKeyDerivation::instance();
            const bool hasKey = co_await keys.hasApiKey();
            if (!self)
                co_return;
            if (!hasKey) {
                failure = tr.translate("patients.accountIncomplete");
                logged = QStringLiteral("the account has no API key");
            }
        } else if (!session || session->userId.isEmpty() || !askedBy || askedBy->userId != session->userId) {
            failure = logged = QStringLiteral("User not logged in.");
        } else {
            json::Object row;
            row.set(QStringLiteral("user_id"), session->userId);
            row.set(QStringLiteral("patientnumber"), stored);
            // Asks for the id of the new row in the reply, since the cache entry and the
            // conversation page both need it.
            const auto inserted =
                co_await PatientTables::instance()->insertPatient(std::move(row), QStringLiteral("id"));
            if (!self)
                co_return;
            if (!inserted) {
                failure = inserted.error().message;
                logged = inserted.error().code + QStringLiteral(" ") + inserted.error().message;
            } else {
                // A reply with no row in it, or with an id of an unexpected type, ends as a
                // failure below.
                const QString id = inserted->isEmpty()
                                       ? QString()
                                       : idText(inserted->first().toObject().value(QStringLiteral("id")));
                if (id.isEmpty())
                    failure = logged = QStringLiteral("Failed to retrieve new patient ID after insertion.");
                else
                    newId = id;
            }
        }
    }
    // Closed for either outcome, because the dialog cannot leave its "adding" state; a failure is
    // shown in the snack bar instead.
    if (dialog)
        dialog->close();
    if (!newId) {
        log(QStringLiteral("Error adding patient: ") + logged);
        showSnackBar(this, addErrorText(tr, failure), SnackBarColour::red);
        co_return;
    }
    logPatientCreated(*newId);
    // The name is already known in the clear, so it is cached here without waiting for the
    // reloaded row to be decrypted.
    PatientCache::instance().addFrom(cacheGeneration, *newId, stored, name);
    reloadPatients(true);
    ConversationPageArguments arguments;
    arguments.initialPatientId = *newId;
    // The page receives the encrypted form, as it does from openPatient(); the name in the clear
    // is not passed on.
    arguments.initialPatientName = stored;
    if (Navigator* nav = navigator())
        nav->push(createPatientPage(arguments, options_.holder));
}

QCoro::Task<void> PatientListScreen::deletePatient(QString patientId, QString storedName)
{
    QPointer<PatientListScreen> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    QString failure;
    // Only checks that the hash is there, so that a missing one is reported before any question is
    // asked; its value is not used below.
    const std::optional<QString> hash = co_await readHash();
    if (!self)
        co_return;
    if (!hash) {
        failure = kAuthMissing;
    } else {
        // Joins the task the row itself uses, so a name that is already shown costs nothing here.
        const QString name = co_await nameFor(storedName, patientId).wait();
        if (!self)
            co_return;
        const QString question = deleteQuestionText(tr, name);
        const bool yes = co_await ConfirmationDialog::ask(this, tr.translate("patients.deleteConfirmTitle"),
                                                          question, tr.translate("common.cancel"),
                                                          tr.translate("common.delete"), true);
        // Declining ends without a message and leaves the list as it was.
        if (!self || !yes)
            co_return;
        const auto removed = co_await PatientTables::instance()->deletePatient(patientId);
        if (!self)
            co_return;
        if (removed) {
            // Removed from the cache only after the server has confirmed, and before the reload,
            // so a failed deletion keeps the name available.
            PatientCache::instance().remove(patientId);
            reloadPatients(true);
            showSnackBar(this, tr.translate("patients.deleteSuccess"), SnackBarColour::green);
            co_return;
        }
        failure = removed.error().message;
        log(QStringLiteral("Error deleting patient: ") + removed.error().code + QLatin1Char(' ') + failure);
        showSnackBar(this, deleteErrorText(tr, failure), SnackBarColour::red);
        co_return;
    }
    // Reached only when the password hash is missing; the other outcomes have returned above.
    log(QStringLiteral("Error deleting patient: ") + failure);
    showSnackBar(this, deleteErrorText(tr, failure), SnackBarColour::red);
}

void PatientListScreen::openPatient(const QString& patientId, const QString& storedName)
{
    Navigator* nav = navigator();
    if (!nav)
        return;
    ConversationPageArguments arguments;
    arguments.initialPatientId = patientId;
    arguments.initialPatientName = storedName;
    QWidget* page = createPatientPage(arguments, options_.holder);
    QPointer<PatientListScreen> self(this);
    // Reloads once the page is destroyed and decrypts the names again, whereas the return reported
    // by the Navigator keeps them. When both happen, the serial number lets the later fetch
    // decide.
    connect(page, &QObject::destroyed, this, [self] {
        if (self)
            self->reloadPatients(true);
    });
    nav->push(page);
}

QCoro::Task<void> PatientListScreen::logout()
{
    QPointer<PatientListScreen> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    const bool yes = co_await ConfirmationDialog::ask(
        this, tr.translate("logout.confirmTitle"), tr.translate("logout.confirmMessage"),
        tr.translate("common.cancel"), tr.translate("logout.confirmButton"), true);
    if (!self || !yes)
        co_return;
    // The sign-out drops the documentation record: what could not be saved is lost then, so the
    // doctor decides.
    QPointer<PatientFormNotifier> form =
        options_.holder ? options_.holder() : existingDocumentationHolder();
    // Without a holder there is nothing to save and this step is skipped. A count above zero means
    // that some records could not be saved, and only then is the second question asked.
    if (form && co_await flushDocumentationRecords(form) > 0) {
        if (!self)
            co_return;
        const bool anyway = co_await ConfirmationDialog::ask(
            this, tr.translate("logout.unsavedTitle"), tr.translate("logout.unsavedMessage"),
            tr.translate("common.cancel"), tr.translate("logout.unsavedConfirm"), true);
        if (!self || !anyway)
            co_return;
    }
    if (!self)
        co_return;
    // Looked up before the sign-out, while the screen is still in place, and guarded because
    // either may be gone when the sign-out has finished.
    QPointer<Navigator> nav = navigator();
    co_await AuthService().signOut();
    if (!self || !nav)
        co_return;
    // The condition is false for each route, so no earlier page is kept beneath the login page and
    // patient pages cannot be reached by going back.
    if (!nav->pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const RouteInfo&) { return false; }))
        log(QStringLiteral("PatientListScreen: no login page to go to"));
}

}  // namespace nuvra

#include "patient_list_screen.moc"
