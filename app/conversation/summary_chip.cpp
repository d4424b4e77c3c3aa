/*
 * Draws a short text whose frame, underline, colour and check mark depend on its kind, and calls a
 * function when it is tapped. That function also governs the hover: without one, hovered_ stays
 * false and the chip is never highlighted. Enter and leave events change hovered_ and ask for a
 * repaint, and paintEvent() works out the look anew from kind_ and hovered_. sizeHint() and
 * paintEvent() share font and padding, so a chip at its hinted width shows its text in full.
 */
#include "conversation/summary_chip.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace nuvra {
namespace {

const QColor kRestText(0x8A, 0x7B, 0x5C);
const QColor kHighlightFill(0xFD, 0xF3, 0xD9);
const QColor kHighlightStroke(0xBA, 0x75, 0x17);
const QColor kHighlightText(0x8A, 0x5C, 0x10);
const QColor kDash(0xCB, 0xC3, 0xB2);
const QColor kFilledLine(0x8F, 0xD4, 0xB8);
const QColor kFilledCheck(0x0F, 0x6E, 0x56);
const QColor kFilledFill(0xEE, 0xF9, 0xF4);
const QColor kGenderText(0xA4, 0x9A, 0x86);

constexpr int kPadX = 6;
constexpr int kPadY = 2;
constexpr int kCheckGap = 3;
constexpr int kCheckSize = 12;

QFont chipFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(SummaryChip::kTextPoints);
    font.setWeight(QFont::Medium);
    return font;
}

// The lengths are divided by the width so that they come out at 4 and 3 px for any width: a width
// of 2 gives the pattern {2, 1.5}.
QPen dashed(double width)
{
    QPen pen(kDash, width);
    // Dash lengths count in pen widths.
    pen.setDashPattern({4.0 / width, 3.0 / width});
    return pen;
}

// The points are fractions of the box: in one of 12 by 12 the tick runs from (1.8, 6.6) through
// (5.04, 9.6) to (10.56, 2.64).
void drawCheck(QPainter& painter, const QRectF& box)
{
    QPen pen(kFilledCheck, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.15, box.top() + box.height() * 0.55);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.8);
    tick.lineTo(box.left() + box.width() * 0.88, box.top() + box.height() * 0.22);
    painter.drawPath(tick);
}

}  // namespace

SummaryChip::SummaryChip(QString text, SummaryChipKind kind, QColor textColour, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), kind_(kind), textColour_(textColour), onTap_(std::move(onTap))
{
    setFont(chipFont(font()));
    // The full text, since painting may shorten it.
    setAccessibleName(text_);
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

bool SummaryChip::isHighlighted() const
{
    return hovered_ && onTap_ && kind_ != SummaryChipKind::gender;
}

// A text 50 px wide gives 50 + 12 = 62, or 77 when filled, where 3 + 12 are added for the check
// mark.
QSize SummaryChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text_) + 2 * kPadX;
    if (kind_ == SummaryChipKind::filled) {
        width += kCheckGap + kCheckSize;
    }
    return {width, metrics.height() + 2 * kPadY + 2};
}

void SummaryChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that a 1 px line is centred on pixels and stays inside the widget.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool highlighted = isHighlighted();
    QColor textColour = kRestText;
    const int checkSpace = kind_ == SummaryChipKind::filled ? kCheckGap + kCheckSize : 0;
    // At its hinted 77 px a filled chip leaves 77 - 6 - 6 - 15 = 50 px, just what its text needs;
    // with less room the text is elided.
    QRectF textArea = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX - checkSpace, -kPadY);
    switch (kind_) {
    case SummaryChipKind::open:
        if (highlighted) {
            painter.setPen(QPen(kHighlightStroke, 1));
            painter.setBrush(kHighlightFill);
            textColour = kHighlightText;
        } else {
            painter.setPen(dashed(1));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawRoundedRect(area, 6, 6);
        break;
    case SummaryChipKind::option: {
        if (highlighted) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kHighlightFill);
            painter.drawRoundedRect(area, 3, 3);
            painter.setPen(QPen(kHighlightStroke, 2, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(0, height() - 1), QPointF(width(), height() - 1));
            textColour = kHighlightText;
        } else {
            QPen pen = dashed(1);
            // The default square cap would lengthen each dash by a pixel and narrow the gaps from
            // 3 px to 2.
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
        }
        break;
    }
    case SummaryChipKind::filled:
        if (highlighted) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kFilledFill);
            painter.drawRoundedRect(area, 3, 3);
        }
        painter.setPen(QPen(kFilledLine, 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(0, height() - 1), QPointF(width() - checkSpace, height() - 1));
        drawCheck(painter, QRectF(width() - kPadX - kCheckSize, (height() - kCheckSize) / 2.0, kCheckSize, kCheckSize));
        textColour = textColour_;
        break;
    case SummaryChipKind::gender:
        painter.setPen(dashed(1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area, 6, 6);
        textColour = kGenderText;
        break;
    }
    painter.setPen(textColour);
    painter.setFont(font());
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font()).elidedText(text_, Qt::ElideRight, int(textArea.width())));
}

void SummaryChip::enterEvent(QEnterEvent* event)
{
    if (onTap_) {
        hovered_ = true;
        update();
    }
    QWidget::enterEvent(event);
}

void SummaryChip::leaveEvent(QEvent* event)
{
    if (onTap_) {
        hovered_ = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void SummaryChip::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the chip cancels the tap. What is not a tap goes to the base class, which
    // ignores the event so that the parent can get it.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        onTap_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace nuvra
