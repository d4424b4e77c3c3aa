/*
 * Works out line shapes for a box of a given size and strokes them. Each painter's `path` builds
 * its geometry from the size and its own fields, and `paint` passes the result to the shared
 * `stroke`. Dashes are cut as real geometry by `dashPath`, not by a pen style, so a returned path
 * already has its gaps.
 */
#include "ui/line_painters.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace nuvra {
namespace {

// The part of a polyline between two distances from its start.
QPolygonF piece(const QPolygonF& polyline, const QList<qreal>& starts, qreal from, qreal to)
{
    QPolygonF out;
    for (qsizetype i = 0; i + 1 < polyline.size(); ++i) {
        const qreal a = starts[i];
        const qreal b = starts[i + 1];
        // Edges outside the range are skipped, and so are edges of no length, for which `at` would
        // divide by zero.
        if (b < from || a > to || b == a) {
            continue;
        }
        const QPointF p = polyline[i];
        const QPointF q = polyline[i + 1];
        const auto at = [&](qreal d) { return p + (q - p) * ((d - a) / (b - a)); };
        const QPointF begin = at(std::max(a, from));
        const QPointF end = at(std::min(b, to));
        // Later edges begin where the one before ended, so only their ends are added. With corners
        // at 0, 10 and 20, the piece from 7 to 11 gets points at 7, 10 and 11 and bends round the
        // corner.
        if (out.isEmpty()) {
            out << begin;
        }
        out << end;
    }
    return out;
}

void stroke(QPainter& painter, const QPainterPath& path, const QColor& color, qreal width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width);
    // Qt's default square cap would lengthen each dash by half the pen width at both ends and
    // narrow the gaps.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

}  // namespace

QPainterPath dashPath(const QPainterPath& path, qreal dash, qreal gap)
{
    QPainterPath out;
    // Without this check a dash and gap of 0 would keep the loop below from advancing.
    if (dash <= 0) {
        return out;
    }
    for (const QPolygonF& contour : path.toSubpathPolygons()) {
        QList<qreal> starts{0.0};
        for (qsizetype i = 1; i < contour.size(); ++i) {
            const QPointF d = contour[i] - contour[i - 1];
            starts << starts.back() + std::hypot(d.x(), d.y());
        }
        const qreal length = starts.back();
        // A contour 10 long with dash 4 and gap 3 gives the pieces 0 to 4 and 7 to 10.
        for (qreal distance = 0; distance < length; distance += dash + gap) {
            const QPolygonF segment = piece(contour, starts, distance, std::min(distance + dash, length));
            if (segment.size() >= 2) {
                out.addPolygon(segment);
            }
        }
    }
    return out;
}

QPainterPath ConnectorLinePainter::path(const QSizeF& size) const
{
    const qreal w = size.width();
    const qreal h = size.height();
    QPainterPath p;
    p.moveTo(w / 2, 0);
    p.lineTo(w / 2, isLast ? h / 2 : h);
    p.moveTo(w / 2, h / 2);
    p.lineTo(w, h / 2);
    return p;
}

void ConnectorLinePainter::paint(QPainter& painter, const QSizeF& size) const
{
    stroke(painter, path(size), color, kStrokeWidth);
}

QPainterPath DashedRoundedBorderPainter::path(const QSizeF& size) const
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 6, 6);
    return dashPath(outline);
}

void DashedRoundedBorderPainter::paint(QPainter& painter, const QSizeF& size) const
{
    stroke(painter, path(size), kColor, kStrokeWidth);
}

QPainterPath UnderlinePainter::path(const QSizeF& size) const
{
    // Raised by half the stroke: in a box 20 high the solid line runs at 19 and covers 18 to 20.
    const qreal y = size.height() - strokeWidth() / 2;
    QPainterPath line;
    line.moveTo(0, y);
    line.lineTo(size.width(), y);
    return dashed ? dashPath(line) : line;
}

void UnderlinePainter::paint(QPainter& painter, const QSizeF& size) const
{
    stroke(painter, path(size), color, strokeWidth());
}

}  // namespace nuvra
