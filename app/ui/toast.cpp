/*
 * Shows notices as cards stacked at the top of a window and takes them away again. showToast finds
 * an overlay, whose show() creates a card and lets relayout slide it in while older cards move
 * down. The end of that motion starts the display timer; the timer or the close button leads to
 * beginClose, which fades the card, and then to remove, which closes the gap. entries_ holds the
 * stack from top to bottom, and its guarded pointers go null when a card, motion or timer is
 * deleted.
 */
#include "ui/toast.h"

#include "ui/app_translator.h"
#include "ui/language_setting.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QEvent>
#include <tuple>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace nuvra {

namespace {

constexpr int kIconSize = 24;
constexpr int kAccentStrip = 4;
constexpr int kRadius = 12;
// The object name is the key by which on() finds a window's overlay, so the constructor and the
// lookup must use the same one.
constexpr const char* kOverlayName = "nuvraToastOverlay";

// The icons are drawn here: a filled round badge in the accent with a white sign.
QPixmap iconFor(ToastKind kind, qreal ratio)
{
    // The bitmap is sized in device pixels while the drawing below uses logical ones: at ratio 2
    // it is 48 pixels wide, yet the coordinates still run from 0 to 24.
    QPixmap pixmap(QSize(kIconSize, kIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Toast::accentOf(kind);
    const QRectF box(1, 1, kIconSize - 2, kIconSize - 2);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    if (kind == ToastKind::warning) {
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom() - 1);
        triangle.lineTo(box.left(), box.bottom() - 1);
        triangle.closeSubpath();
        // Uniting the triangle with its own 3 px stroke rounds the corners and pushes each edge
        // out by 1.5 px.
        QPainterPathStroker rounder;
        rounder.setWidth(3);
        rounder.setJoinStyle(Qt::RoundJoin);
        p.drawPath(triangle.united(rounder.createStroke(triangle)));
    } else {
        p.drawEllipse(box);
    }
    // The round cap also turns each drawPoint below into a dot 2.4 px across.
    QPen pen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal cx = box.center().x();
    switch (kind) {
    case ToastKind::error:
        p.drawLine(QPointF(cx, 7), QPointF(cx, 13));
        p.drawPoint(QPointF(cx, 17));
        break;
    case ToastKind::warning:
        p.drawLine(QPointF(cx, 9), QPointF(cx, 14));
        p.drawPoint(QPointF(cx, 18));
        break;
    case ToastKind::information:
        p.drawPoint(QPointF(cx, 7.5));
        p.drawLine(QPointF(cx, 11), QPointF(cx, 17));
        break;
    case ToastKind::success:
        p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
        break;
    }
    return pixmap;
}

// The window a context belongs to: its own for a widget, else that of its nearest widget parent.
QWidget* windowOf(const QObject* context)
{
    // The context may be a plain QObject, so the walk follows object parents until it meets a
    // widget. A null context, or a chain without a widget, gives null.
    for (const QObject* object = context; object != nullptr; object = object->parent()) {
        if (object->isWidgetType()) {
            return static_cast<const QWidget*>(object)->window();
        }
    }
    return nullptr;
}

}  // namespace

std::chrono::milliseconds ToastTimings::scaled(std::chrono::milliseconds duration) const
{
    // A negative scale counts as 0, and the result is at least 1 ms: 3000 ms gives 300 at scale
    // 0.1 and 1 at scale 0. A scaled duration therefore never takes the immediate jump in
    // moveCard.
    const double value = std::round(static_cast<double>(duration.count()) * std::max(0.0, scale));
    return std::chrono::milliseconds(std::max<qint64>(1, static_cast<qint64>(value)));
}

ToastEntrance Toast::effectiveEntrance() const
{
    // This check comes first, so a set entrance is ignored for information. Without one, success
    // also comes from the top, while error and warning come from the left.
    if (kind == ToastKind::information) {
        return ToastEntrance::fromTop;
    }
    if (entrance) {
        return *entrance;
    }
    return kind == ToastKind::success ? ToastEntrance::fromTop : ToastEntrance::fromLeft;
}

QColor Toast::accentOf(ToastKind kind)
{
    switch (kind) {
    case ToastKind::error:
        return QColor(0xE4, 0x38, 0x37);
    case ToastKind::information:
        return QColor(0x4E, 0x5C, 0xB9);
    case ToastKind::warning:
        return QColor(0xFC, 0x9F, 0x00);
    case ToastKind::success:
        return theme::kSecondary;
    }
    return QColor(0x4E, 0x5C, 0xB9);
}

bool showToast(const QObject* context, const Toast& toast)
{
    ToastOverlay* overlay = ToastOverlay::nearest(context);
    if (overlay == nullptr) {
        return false;
    }
    overlay->show(toast);
    return true;
}

// ---------------------------------------------------------------------------------------------

ToastCard::ToastCard(const Toast& toast, QWidget* parent)
    : QWidget(parent), toast_(toast), title_(new QLabel(this)), description_(new QLabel(this)),
      close_(new QToolButton(this))
{
    setObjectName(QStringLiteral("toastCard"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* icon = new QLabel(this);
    icon->setPixmap(iconFor(toast.kind, devicePixelRatioF()));
    icon->setFixedSize(kIconSize, kIconSize);

    title_->setText(toast.title);
    title_->setWordWrap(true);
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    title_->setFont(titleFont);
    description_->setText(toast.description);
    description_->setWordWrap(true);
    // A hidden label takes no room in the layout, so a card with only a title has no empty second
    // row.
    description_->setVisible(!toast.description.isEmpty());
    for (QLabel* label : {title_, description_}) {
        label->setTextFormat(Qt::PlainText);  // texts can carry names a user typed
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, label == title_ ? theme::kText : theme::kSecondaryText);
        label->setPalette(palette);
    }

    close_->setText(QStringLiteral("\u00D7"));
    close_->setAutoRaise(true);
    close_->setCursor(Qt::PointingHandCursor);
    close_->setToolTip(AppTranslator::of(this).translate("common.close"));
    close_->setAccessibleName(close_->toolTip());
    // The card only asks to be closed; the overlay listens and does the fading and removal.
    connect(close_, &QToolButton::clicked, this, [this] { emit closeRequested(this); });

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addWidget(description_);

    auto* row = new QHBoxLayout(this);
    // The left margin is 16 px: the accent strip's 4 plus 12 of space, so the icon stays clear of
    // the strip.
    row->setContentsMargins(kAccentStrip + 12, 12, 8, 12);
    row->setSpacing(12);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(close_, 0, Qt::AlignTop);
}

QString ToastCard::titleText() const { return title_->text(); }
QString ToastCard::descriptionText() const { return description_->text(); }

void ToastCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on pixel centres, which keeps its straight sides
    // sharp.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(shape, Qt::white);
    // The clip makes the straight accent strip follow the rounded corners. It is lifted again
    // before the outline, whose outer half would otherwise be cut off.
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, kAccentStrip, height()), Toast::accentOf(toast_.kind));
    p.setClipping(false);
    p.setPen(QPen(QColor(0xE3, 0xE6, 0xEC), 1));
    p.drawPath(shape);
}

void ToastCard::changeEvent(QEvent* event)
{
    // Only the close button's text is translated again; title and description keep the words they
    // had when the card was made.
    if (event->type() == QEvent::LanguageChange) {
        close_->setToolTip(AppTranslator::of(this).translate("common.close"));
        close_->setAccessibleName(close_->toolTip());
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------------

ToastOverlay::ToastOverlay(QWidget* window, ToastTimings timings)
    : QObject(window), window_(window), timings_(timings)
{
    setObjectName(QLatin1String(kOverlayName));
    window->installEventFilter(this);
}

ToastOverlay* ToastOverlay::install(QWidget* window, ToastTimings timings)
{
    if (window == nullptr) {
        return nullptr;
    }
    // A second call keeps the overlay with its open cards. The new timings apply to animations and
    // timers started afterwards, not to those already running.
    if (ToastOverlay* existing = on(window)) {
        existing->setTimings(timings);
        return existing;
    }
    return new ToastOverlay(window, timings);
}

ToastOverlay* ToastOverlay::on(const QWidget* window)
{
    if (window == nullptr) {
        return nullptr;
    }
    // The search covers direct children only, because a dialog can itself be a child of this
    // window and an overlay deeper down would belong to another window.
    return window->findChild<ToastOverlay*>(QLatin1String(kOverlayName), Qt::FindDirectChildrenOnly);
}

ToastOverlay* ToastOverlay::nearest(const QObject* context)
{
    // A dialog has no overlay of its own: its toasts go to the window it was opened over.
    for (QWidget* window = windowOf(context); window != nullptr;
         window = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr) {
        if (ToastOverlay* overlay = on(window)) {
            return overlay;
        }
    }
    // Reached when there is no context or no overlay along its chain of windows. The result is
    // still null if the navigator's window has none.
    if (Navigator* root = appNavigator()) {
        return on(root->window());
    }
    return nullptr;
}

QList<ToastCard*> ToastOverlay::cards() const
{
    QList<ToastCard*> out;
    for (const Slot& slot : entries_) {
        if (slot.card) {
            out.append(slot.card);
        }
    }
    return out;
}

int ToastOverlay::cardWidth() const
{
    // A window 400 px wide gives 368, one of 800 gives the full 420, and a window narrower than
    // its margins still gives 1.
    return std::max(1, std::min(kMaxWidth, window_->width() - 2 * kMargin));
}

QList<QRect> ToastOverlay::targets() const
{
    QList<QRect> out;
    const int width = cardWidth();
    const int x = (window_->width() - width) / 2;
    int y = kMargin;
    for (const Slot& slot : entries_) {
        if (!slot.card) {
            // The empty rectangle keeps this list in step with entries_, since relayout uses the
            // same index for both.
            out.append(QRect());
            continue;
        }
        // Wrapped text makes the height depend on the width. A first card 60 px high sits at y 16,
        // so the next one starts at 16 + 60 + 8 = 84.
        const int height = std::max(slot.card->heightForWidth(width), slot.card->minimumSizeHint().height());
        out.append(QRect(x, y, width, height));
        y += height + kSpacing;
    }
    return out;
}

ToastCard* ToastOverlay::show(const Toast& raised)
{
    Toast toast = raised;
    // The callback's texts replace both strings before the card is built, since the card copies
    // them into its labels.
    if (toast.texts)
        std::tie(toast.title, toast.description) = toast.texts();
    auto* card = new ToastCard(toast, window_);
    connect(card, &ToastCard::closeRequested, this, &ToastOverlay::beginClose);
    entries_.prepend(Slot{card, {}, {}});
    // The card is placed at its starting point while still hidden; shown earlier, it could appear
    // for a moment in the wrong place.
    relayout(timings_.scaled(timings_.entrance), card);
    card->show();
    card->raise();
    return card;
}

// Moves a card from one point to another within the part of the duration between begin and end,
// both fractions from 0 to 1. The slot's card must still exist.
void ToastOverlay::moveCard(Slot& slot, QPoint from, QPoint to, std::chrono::milliseconds duration, double begin,
                            double end)
{
    // The old motion must stop first, or two animations would set the position of the same card in
    // turn.
    if (slot.motion) {
        slot.motion->stop();
        slot.motion->deleteLater();
    }
    slot.card->move(from);
    if (from == to || duration.count() <= 0) {
        slot.card->move(to);
        return;
    }
    // Progress runs linearly over the whole time; each card moves within its own share of it.
    auto* motion = new QVariantAnimation(slot.card);
    motion->setStartValue(0.0);
    motion->setEndValue(1.0);
    motion->setDuration(static_cast<int>(duration.count()));
    QPointer<ToastCard> card = slot.card;
    const QEasingCurve curve(QEasingCurve::OutCubic);
    connect(motion, &QVariantAnimation::valueChanged, card, [card, from, to, begin, end, curve](const QVariant& v) {
        if (!card) {
            return;
        }
        // With begin 0.2 and end 1.0, progress 0.6 is halfway through the card's share: local is
        // 0.5, which OutCubic turns into 0.875 of the way. The lower bound on the divisor avoids
        // dividing by zero when the two are equal.
        const double local = std::clamp((v.toDouble() - begin) / std::max(1e-6, end - begin), 0.0, 1.0);
        const double eased = curve.valueForProgress(local);
        card->move(from + QPointF(QPointF(to - from) * eased).toPoint());
    });
    slot.motion = motion;
    // Deleting the motion when it stops is more than tidying up: relayout waits for its destroyed
    // signal to start the display timer.
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastOverlay::relayout(std::chrono::milliseconds duration, ToastCard* entering)
{
    const QList<QRect> rects = targets();
    // An entering card waits until the others have made room, so that it never passes over one.
    const bool othersMove = std::any_of(entries_.cbegin(), entries_.cend(),
                                        [entering](const Slot& slot) { return slot.card && slot.card != entering; });
    // Of a 1500 ms entrance the older cards use the first 300 ms and the new one the other 1200.
    // With no new card, or no older ones, the whole time is used.
    const double roomShare = (entering != nullptr && othersMove) ? 0.2 : 1.0;
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        Slot& slot = entries_[i];
        if (!slot.card) {
            continue;
        }
        const QRect target = rects[i];
        slot.card->resize(target.size());
        if (slot.card == entering) {
            // The start lies just outside the window: above it in the card's own column, or left
            // of it at the card's final height.
            const QPoint start = entering->toast().effectiveEntrance() == ToastEntrance::fromTop
                                     ? QPoint(target.x(), -target.height())
                                     : QPoint(-target.width(), target.y());
            moveCard(slot, start, target.topLeft(), duration, roomShare < 1.0 ? roomShare : 0.0, 1.0);
            if (slot.motion) {
                // The destroyed signal covers both ways a motion ends, running out or being
                // replaced by a later relayout. In either case the display time begins.
                connect(slot.motion, &QObject::destroyed, this,
                        [this, card = QPointer<QObject>(entering)] {
                            // The card's own deletion may be what removed the motion.
                            if (auto* live = qobject_cast<ToastCard*>(card.data())) {
                                startDisplayTimer(live);
                            }
                        });
            } else {
                // Without a motion the card is already in place, and no signal would come to start
                // its timer.
                startDisplayTimer(entering);
            }
        } else {
            moveCard(slot, slot.card->pos(), target.topLeft(), duration, 0.0, roomShare);
        }
        // Raising keeps the cards above the window's other children, including any added since the
        // last layout.
        slot.card->raise();
    }
}

void ToastOverlay::startDisplayTimer(ToastCard* card)
{
    for (Slot& slot : entries_) {
        // One timer per card: a finished single-shot timer still fills the slot, so a repeated
        // call can't extend the display time.
        if (slot.card != card || slot.timer) {
            continue;
        }
        // As the card's child, the timer is deleted with it and can't fire for a card that is
        // gone.
        auto* timer = new QTimer(card);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, card] { beginClose(card); });
        // Since scaled() returns at least 1 ms, a duration of 0 means closing almost at once, not
        // staying open.
        timer->start(timings_.scaled(card->toast().duration));
        slot.timer = timer;
    }
}

void ToastOverlay::beginClose(ToastCard* card)
{
    // The button and the timer may both ask; the first request sets the flag and later ones do
    // nothing. The card keeps its entry, and so its place in the stack, until the fade ends.
    if (card == nullptr || card->closing_) {
        return;
    }
    card->closing_ = true;
    auto* effect = new QGraphicsOpacityEffect(card);
    card->setGraphicsEffect(effect);
    auto* fade = new QVariantAnimation(card);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setDuration(static_cast<int>(timings_.scaled(timings_.exit).count()));
    connect(fade, &QVariantAnimation::valueChanged, effect,
            [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
    connect(fade, &QVariantAnimation::finished, this, [this, card] { remove(card); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastOverlay::remove(ToastCard* card)
{
    // Entries whose card was deleted elsewhere are dropped in the same pass.
    entries_.removeIf([card](const Slot& slot) { return !slot.card || slot.card == card; });
    card->hide();
    // This runs inside a signal of the fade, which is a child of the card, so deleting the card
    // directly would destroy the sender during its own signal. The card is hidden at once because
    // deletion waits for the event loop.
    card->deleteLater();
    relayout(timings_.scaled(std::chrono::milliseconds(200)), nullptr);
    // Sent last, so a listener that asks for cards() no longer finds the closed one.
    emit cardClosed();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        // A zero duration makes the cards jump to their new places, so they keep up with a window
        // being dragged larger or smaller. The event is passed on and the window still handles it.
        relayout(std::chrono::milliseconds(0), nullptr);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace nuvra
