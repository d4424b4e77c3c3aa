#include "content/gender_toggle_segment.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace nuvra {

namespace {

constexpr qreal kRadius = 8.0;

QColor mix(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

}  // namespace

GenderToggleSegment::GenderToggleSegment(const QString& label, const QString& description, bool selected,
                                         std::function<void()> onTap, GenderToggleSegmentOptions options,
                                         QWidget* parent)
    : QAbstractButton(parent),
      onTap_(std::move(onTap)),
      options_(options),
      animation_(new QVariantAnimation(this))
{
    setText(label);
    setCheckable(true);
    setChecked(selected);
    fill_ = selected ? 1.0 : 0.0;
    setDescription(description);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(13, QFont::DemiBold));
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        fill_ = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_)
            onTap_();
    });
}

void GenderToggleSegment::setDescription(const QString& description)
{
    setToolTip(description);
    setAccessibleName(description);
}

void GenderToggleSegment::setSelected(bool selected)
{
    if (selected == isChecked())
        return;
    setChecked(selected);
    const qreal target = selected ? 1.0 : 0.0;
    animation_->stop();
    if (options_.animation.count() <= 0 || !theme::animationsEnabled()) {
        fill_ = target;
        update();
        return;
    }
    animation_->setDuration(int(options_.animation.count()));
    animation_->setStartValue(fill_);
    animation_->setEndValue(target);
    animation_->start();
}

QSize GenderToggleSegment::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {std::max(28, metrics.horizontalAdvance(text()) + 16), std::max(24, metrics.height() + 8)};
}

void GenderToggleSegment::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    QColor accent = theme::kPrimary;
    QColor clear = accent;
    clear.setAlphaF(0.0);
    painter.fillPath(box, mix(clear, accent, fill_));
    if (isDown()) {
        // Touch feedback, inside the rounded corners.
        painter.fillPath(box, QColor(0, 0, 0, 24));
    }
    if (hasFocus()) {
        painter.setPen(QPen(theme::kFocusRing, 1.5));
        painter.drawPath(box);
    }
    painter.setPen(mix(theme::kSecondaryText, Qt::white, fill_));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace nuvra
