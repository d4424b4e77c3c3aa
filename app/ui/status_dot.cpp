/*
 * Paints a small dot whose halo follows a looping animation while a second animation fades the
 * whole widget. After construction, setState starts or stops the pulse and starts a fade. Both
 * animations request repaints, and paintEvent combines state_, the pulse value and opacity_ into
 * one picture.
 */
#include "ui/status_dot.h"

#include "ui/theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

namespace nuvra {

StatusDot::StatusDot(StatusDotState state, QWidget* parent)
    : QWidget(parent), state_(state), fade_(new QVariantAnimation(this)),
      opacity_(state == StatusDotState::busy ? 1.0 : 0.0)
{
    setFixedSize(kBox, kBox);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fade_->setDuration(kFadeMs);
    fade_->setEasingCurve(QEasingCurve::Linear);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toReal();
        update();
    });
    // opacity_ already starts at 1 for this state, so a dot created busy shows at once without a
    // fade.
    if (state_ == StatusDotState::busy) {
        startPulse();
    }
}

StatusDot::~StatusDot() = default;

qreal StatusDot::ease(qreal t)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve.valueForProgress(t);
}

void StatusDot::setState(StatusDotState state)
{
    if (state == state_) {
        return;
    }
    state_ = state;
    if (state_ == StatusDotState::busy) {
        if (!pulseRunning()) {
            startPulse();
        }
        fadeTo(1.0);
    } else {
        stopPulse();
        fadeTo(0.0);
    }
    update();
}

bool StatusDot::pulseRunning() const
{
    return pulse_ != nullptr && pulse_->state() == QAbstractAnimation::Running;
}

qreal StatusDot::pulseValue() const
{
    return pulse_ == nullptr ? 0.0 : pulse_->currentValue().toReal();
}

void StatusDot::startPulse()
{
    if (pulse_ == nullptr) {
        pulse_ = new QVariantAnimation(this);
        pulse_->setStartValue(0.0);
        pulse_->setEndValue(1.0);
        pulse_->setDuration(kPulseMs);
        pulse_->setLoopCount(-1);
        connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    pulse_->start();
}

void StatusDot::stopPulse()
{
    if (pulse_ != nullptr && pulse_->state() != QAbstractAnimation::Stopped) {
        pulse_->stop();
        // Stopping alone leaves the last value in place; the rewind makes pulseValue() read 0
        // while the dot is off.
        pulse_->setCurrentTime(0);
    }
}

void StatusDot::fadeTo(qreal target)
{
    fade_->stop();
    // Starting from the current opacity lets a reversal midway go on without a jump: switched off
    // at 0.4, the dot runs from 0.4 to 0, still over the full kFadeMs.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    fade_->start();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    const QPointF centre(kBox / 2.0, kBox / 2.0);
    if (state_ == StatusDotState::busy && pulse_ != nullptr) {
        // At an eased value of 0.5 the halo is 14 px wide with alpha 0.2; at 1 it fills the box
        // with alpha 0. The painter's opacity multiplies both halo and dot.
        const qreal eased = ease(pulseValue());
        QColor halo = theme::kPrimary;
        halo.setAlphaF(float(haloOpacity(eased)));
        painter.setBrush(halo);
        const qreal radius = haloDiameter(eased) / 2;
        painter.drawEllipse(centre, radius, radius);
    }
    QColor dot = theme::kPrimary;
    dot.setAlphaF(0.85f);
    painter.setBrush(dot);
    painter.drawEllipse(centre, kDiameter / 2.0, kDiameter / 2.0);
}

}  // namespace nuvra
