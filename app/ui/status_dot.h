#pragma once

#include "platform/enumeration.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace nuvra {

NUVRA_ENUM(StatusDotState, busy, off)

// The recording dot: a 7 px dot in a 21 px box with a halo that grows and fades every 1.4 s while
// busy. Switched off it fades out over 250 ms but keeps its place.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 7;
    static constexpr int kBox = 3 * kDiameter;
    static constexpr int kPulseMs = 1400;
    static constexpr int kFadeMs = 250;

    explicit StatusDot(StatusDotState state = StatusDotState::off, QWidget* parent = nullptr);
    ~StatusDot() override;

    StatusDotState state() const { return state_; }
    void setState(StatusDotState state);

    bool pulseRunning() const;
    // The pulse's raw value (0 to 1) and the whole dot's opacity, for painting and tests.
    qreal pulseValue() const;
    qreal opacity() const { return opacity_; }
    // The halo's diameter and opacity for an eased pulse value.
    static qreal haloDiameter(qreal eased) { return kDiameter + (kBox - kDiameter) * eased; }
    static qreal haloOpacity(qreal eased) { return (1.0 - eased) * 0.4; }
    static qreal ease(qreal t);

    QSize sizeHint() const override { return {kBox, kBox}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startPulse();
    void stopPulse();
    void fadeTo(qreal target);

    StatusDotState state_;
    QVariantAnimation* pulse_ = nullptr;  // created on first use
    QVariantAnimation* fade_;
    qreal opacity_;
};

}  // namespace nuvra
