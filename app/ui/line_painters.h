#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>

class QPainter;

namespace nuvra {

// Dashes of `dash` length with `gap` between them along every contour of the path, each contour
// starting with a dash at its beginning; the last dash of a contour may be shorter.
QPainterPath dashPath(const QPainterPath& path, qreal dash = 4.0, qreal gap = 3.0);

// The tree line in front of one row: a vertical line through the middle (half height for the last
// child) and an arm to the right edge.
struct ConnectorLinePainter {
    bool isLast = false;
    QColor color;

    void paint(QPainter& painter, const QSizeF& size) const;
    QPainterPath path(const QSizeF& size) const;
    bool shouldRepaint(const ConnectorLinePainter& old) const { return old.isLast != isLast || old.color != color; }
    static constexpr qreal kStrokeWidth = 1.5;
};

// A dashed rounded frame (radius 6) that stays inside its box.
struct DashedRoundedBorderPainter {
    static inline const QColor kColor{0xCB, 0xC3, 0xB2};
    static constexpr qreal kStrokeWidth = 1.0;

    void paint(QPainter& painter, const QSizeF& size) const;
    QPainterPath path(const QSizeF& size) const;
    bool shouldRepaint(const DashedRoundedBorderPainter&) const { return false; }
};

// A line on the bottom edge: 2 wide when solid, 1 wide and dashed otherwise.
struct UnderlinePainter {
    QColor color;
    bool dashed = false;

    void paint(QPainter& painter, const QSizeF& size) const;
    QPainterPath path(const QSizeF& size) const;
    qreal strokeWidth() const { return dashed ? 1.0 : 2.0; }
    bool shouldRepaint(const UnderlinePainter& old) const { return old.color != color || old.dashed != dashed; }
};

}  // namespace nuvra
