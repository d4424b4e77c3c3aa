#include "ui/section_sweep_highlight.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>

namespace nuvra {

SectionSweepHighlight::SectionSweepHighlight(QString sectionKey, QWidget* parent)
    : QWidget(parent), key_(std::move(sectionKey)), static_(!theme::animationsEnabled()),
      sweep_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    sweep_->setStartValue(0.0);
    sweep_->setEndValue(1.0);
    sweep_->setDuration(kCycleMs);
    sweep_->setLoopCount(-1);
    connect(sweep_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    if (!static_) {
        // Parented to this widget: a card removed before its delay never starts.
        QTimer::singleShot(startDelayMs(key_), this, [this] { sweep_->start(); });
    }
}

SectionSweepHighlight::~SectionSweepHighlight() = default;

int SectionSweepHighlight::startDelayMs(const QString& key)
{
    static const QHash<QString, int> delays = {
        {QStringLiteral("history"), 0},   {QStringLiteral("findings"), 180},  {QStringLiteral("procedures"), 240},
        {QStringLiteral("icd"), 300},     {QStringLiteral("diagnosis"), 360}, {QStringLiteral("recommendation"), 540},
    };
    return delays.value(key, 0);
}

SectionSweepHighlight::Frame SectionSweepHighlight::frameAt(qreal f)
{
    const qreal l = std::abs(0.5 - std::abs(1.0 - 2.0 * f) * 0.5);
    const qreal m = std::clamp(1.6 * f - 0.4, -1.0, 1.5);
    const qreal o = std::clamp(m + 0.2, -1.0, 1.8);
    const qreal e = std::clamp(o + 0.2, -1.0, 2.0);
    return Frame{0.1 + 0.08 * l, m, o, e};
}

bool SectionSweepHighlight::animationRunning() const
{
    return sweep_->state() == QAbstractAnimation::Running;
}

void SectionSweepHighlight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = theme::kPrimary;
    const auto withAlpha = [&c](qreal alpha) {
        QColor colour = c;
        colour.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
        return colour;
    };
    QPainterPath box;
    const QRectF area = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    box.addRoundedRect(area, 14, 14);
    if (static_) {
        painter.fillPath(box, withAlpha(0.18));
        painter.setPen(QPen(withAlpha(0.55), 1.5));
        painter.drawPath(box);
        return;
    }
    const Frame frame = frameAt(sweep_->currentValue().toReal());
    // The band's stops may lie outside the card; the colour at each edge is what the stops give
    // there, holding the end colours beyond the ends.
    const std::array<std::pair<qreal, qreal>, 3> stops{
        {{frame.m, frame.baseOpacity}, {frame.o, 0.42}, {frame.e, frame.baseOpacity}}};
    const auto alphaAt = [&stops](qreal x) {
        if (x <= stops.front().first) {
            return stops.front().second;
        }
        for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
            const auto [a, va] = stops[i];
            const auto [b, vb] = stops[i + 1];
            if (x <= b) {
                return b == a ? vb : va + (vb - va) * (x - a) / (b - a);
            }
        }
        return stops.back().second;
    };
    QLinearGradient band(area.left(), area.center().y(), area.right(), area.center().y());
    band.setColorAt(0.0, withAlpha(alphaAt(0.0)));
    band.setColorAt(1.0, withAlpha(alphaAt(1.0)));
    for (const auto& [position, alpha] : stops) {
        if (position > 0.0 && position < 1.0) {
            band.setColorAt(position, withAlpha(alpha));
        }
    }
    painter.fillPath(box, band);
    painter.setPen(QPen(withAlpha(0.45), 1.2));
    painter.drawPath(box);
}

}  // namespace nuvra
