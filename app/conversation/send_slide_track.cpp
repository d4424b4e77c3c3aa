/*
 * Turns a push button into a handle that can be clicked or dragged along a pill-shaped track. The
 * widget takes over the button, filters its events and sums the pointer's movement in travelled_,
 * from which setProgress() gets progress_; placeButton() and paintEvent() derive position and fill
 * from that one value. A drag ends in finishDrag(), which resets the state and decides whether
 * slideCompleted is emitted. A plain click is left to the button's own signal.
 */
#include "conversation/send_slide_track.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace nuvra {

namespace {

constexpr int kInset = 4;
constexpr int kIconSize = 18;

}  // namespace

// The button must not be null: it becomes a child of the track and is used without a check. The
// icon and label have to exist before setActive() and retranslate(), since both call
// placeButton(), which lays out all three.
SendSlideTrack::SendSlideTrack(QPushButton* button, QWidget* parent) : QWidget(parent), button_(button)
{
    setObjectName(QStringLiteral("sendSlideTrack"));
    setFixedHeight(kHeight);
    button_->setParent(this);
    button_->setIcon(theme::icon(QStringLiteral("forward"), Qt::white));
    button_->setFocusPolicy(Qt::StrongFocus);
    button_->setCursor(Qt::OpenHandCursor);
    button_->installEventFilter(this);
    icon_ = new QLabel(this);
    icon_->setPixmap(theme::icon(QStringLiteral("email"), Qt::white).pixmap(kIconSize, kIconSize));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("slideToSendLabel"));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    label_->setFont(theme::font(11, QFont::DemiBold));
    setActive(false);
    retranslate();
}

void SendSlideTrack::retranslate()
{
    label_->setText(AppTranslator::of(this).translate("report.slideToSend"));
    label_->adjustSize();
    updateGeometry();
    placeButton();
}

void SendSlideTrack::setActive(bool active)
{
    active_ = active;
    // The focus border is as wide as the transparent 2 px border of both looks, so gaining focus
    // recolours it without changing the button's size.
    const QString focus = QStringLiteral("QPushButton:focus { border: 2px solid %1; }").arg(theme::kFocusRing.name());
    const QString look = active ? QStringLiteral("QPushButton { color: white; background: %1; border: 2px solid transparent; "
                                                 "border-radius: 8px; padding: 6px 16px; font-weight: 600; }")
                                      .arg(theme::kPrimary.name())
                                : QStringLiteral("QPushButton { color: %1; background: white; border: 2px solid transparent; "
                                                 "border-radius: 8px; padding: 6px 16px; }")
                                      .arg(theme::kSecondaryText.name());
    button_->setStyleSheet(look + QStringLiteral(" QPushButton:disabled { color: white; background: %1; } ")
                                      .arg(theme::kGrey.name()) +
                           focus);
    button_->setIcon(theme::icon(QStringLiteral("forward"), active ? QColor(Qt::white) : theme::kSecondaryText));
    button_->setProperty("active", active);
    button_->ensurePolished();
    updateGeometry();
    placeButton();
}

QSize SendSlideTrack::sizeHint() const
{
    // Room for the button, its full travel, the icon and the label: a button of 100 px and a label
    // of 90 px give 4 + 100 + 120 + 18 + 8 + 90 + 16 = 356 px.
    const QSize buttonSize = button_->sizeHint();
    return QSize(kInset + buttonSize.width() + int(kTravel) + kIconSize + 8 + label_->sizeHint().width() + 16, kHeight);
}

void SendSlideTrack::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButton();
}

// The button's place follows progress_, the icon's and label's only the button's width, so the
// text stays still while the button slides over it. At progress 0.5 the button starts at 4 + 60 =
// 64; with a width of 100 the icon stays at 116.
void SendSlideTrack::placeButton()
{
    const QSize size = button_->sizeHint();
    button_->resize(size);
    const int y = (height() - size.height()) / 2;
    button_->move(kInset + int(std::lround(progress_ * kTravel)), std::max(0, y));
    const int textX = kInset + size.width() + 12;
    icon_->setGeometry(textX, (height() - kIconSize) / 2, kIconSize, kIconSize);
    const QSize labelSize = label_->sizeHint();
    label_->setGeometry(textX + kIconSize + 8, (height() - labelSize.height()) / 2,
                        std::max(0, width() - textX - kIconSize - 8), labelSize.height());
    button_->raise();
}

void SendSlideTrack::setProgress(double progress)
{
    const double clamped = std::clamp(progress, 0.0, 1.0);
    if (clamped == progress_)
        return;
    progress_ = clamped;
    placeButton();
    update();
    emit progressChanged(progress_);
}

// The total is clamped after each step, so overshoot is not remembered: 260 px to the right and
// then 110 px back leave 90 px, a progress of 0.45.
void SendSlideTrack::moveBy(double distance)
{
    // Kept in pixels: a sum of many small fractions would drift past one half.
    travelled_ = std::clamp(travelled_ + distance, 0.0, kDistancePerUnit);
    setProgress(travelled_ / kDistancePerUnit);
}

void SendSlideTrack::finishDrag(bool released)
{
    // Read before the fields below are reset. The comparison is strict: 100 px of travel give 0.5
    // and do not complete, 101 px give 0.505 and do.
    const bool completes = released && dragging_ && progress_ > 0.5;
    pressed_ = false;
    dragging_ = false;
    button_->setCursor(Qt::OpenHandCursor);
    travelled_ = 0.0;
    setProgress(0.0);
    // Emitted last, with the flags cleared and the button back at the start, so a slot that
    // disables or hides the button does not end the drag a second time.
    if (completes)
        emit slideCompleted();
}

bool SendSlideTrack::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != button_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Outside a dialog a push button ignores Enter; here Enter is a press.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && button_->isEnabled()) {
            button_->click();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            pressed_ = true;
            dragging_ = false;
            // Global coordinates, because the button moves under the pointer and its local
            // coordinates would move along.
            pressX_ = lastX_ = mouse->globalPosition().x();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!pressed_ || !(mouse->buttons() & Qt::LeftButton))
            break;
        const double x = mouse->globalPosition().x();
        const double step = x - lastX_;
        lastX_ = x;
        // Smaller movements already shift the button but are no drag yet; until the pointer is
        // this far from the press, the button still gets the events and can click.
        if (!dragging_ && std::abs(x - pressX_) >= QApplication::startDragDistance()) {
            dragging_ = true;
            button_->setCursor(Qt::ClosedHandCursor);
        }
        moveBy(step);
        // A drag is no press: the button must not fire when it is let go.
        if (dragging_) {
            button_->setDown(false);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressed_)
            break;
        if (dragging_) {
            button_->setDown(false);
            finishDrag(true);
            return true;
        }
        finishDrag(false);
        break;
    }
    case QEvent::Polish:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        // A new look (bold while active) changes the text's width: the button takes its new size,
        // and the track its new hint.
        QWidget::eventFilter(watched, event);
        updateGeometry();
        // The filter runs before the button has handled the event, so its size hint may still be
        // the old one. The queued call measures it afterwards and is dropped if the track is
        // destroyed first.
        QMetaObject::invokeMethod(this, [this] { placeButton(); }, Qt::QueuedConnection);
        return false;
    case QEvent::UngrabMouse:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        // The drag was taken away: it ends without effect.
        if (pressed_)
            finishDrag(false);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void SendSlideTrack::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    QColor start = theme::kPrimary;
    QColor end = theme::kPrimary.darker(130);
    // The fill's opacity follows the drag: 0.45 at rest, 0.725 half way, 1.0 at the end.
    const double alpha = 0.45 + 0.55 * progress_;
    start.setAlphaF(float(alpha));
    end.setAlphaF(float(alpha));
    gradient.setColorAt(0.0, start);
    gradient.setColorAt(1.0, end);
    p.fillPath(shape, gradient);
}

}  // namespace nuvra
