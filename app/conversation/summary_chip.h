#pragma once

#include "platform/enumeration.h"

#include <QColor>
#include <QWidget>

#include <functional>

namespace nuvra {

NUVRA_ENUM(SummaryChipKind, open, option, filled, gender)

// One marked-up piece of a section card's one-line summary: a gap still to fill, one alternative of
// a choice, a filled gap or an unresolved gender alternative. Inert without a tap action.
class SummaryChip : public QWidget {
    Q_OBJECT
public:
    SummaryChip(QString text, SummaryChipKind kind, QColor textColour, std::function<void()> onTap = {},
                QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    // The look in use: at rest, or highlighted while hovered with a tap action (never for gender).
    bool isHighlighted() const;
    QSize sizeHint() const override;

    static constexpr double kTextPoints = 13.5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString text_;
    SummaryChipKind kind_;
    QColor textColour_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

}  // namespace nuvra
