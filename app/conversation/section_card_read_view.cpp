#include "conversation/section_card_read_view.h"

#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

namespace nuvra {
namespace {

constexpr int kEmptyHeight = 50;  // 49.5 rounded up: an empty section keeps its place

// Text and background of a chip.
std::pair<QColor, QColor> chipColours(PlaceholderChipKind kind)
{
    switch (kind) {
    case PlaceholderChipKind::filled:
        return {QColor(0x0F, 0x6E, 0x56), QColor(0xE1, 0xF5, 0xEE)};
    case PlaceholderChipKind::gender:
        return {QColor(0x5B, 0x4B, 0x8A), QColor(0xEC, 0xE8, 0xF7)};
    case PlaceholderChipKind::option:
        return {QColor(0x0B, 0x5C, 0xAD), QColor(0xE3, 0xEE, 0xFB)};
    case PlaceholderChipKind::open:
        break;
    }
    return {QColor(0x8A, 0x5A, 0x00), QColor(0xFB, 0xF2, 0xDF)};
}

}  // namespace

SectionReadView::SectionReadView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionReadView"));
    QFont font = theme::font(15);
    document_.setDefaultFont(font);
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::IBeamCursor);
}

void SectionReadView::setContent(const QString& text, const std::optional<QString>& gender, bool tappable, bool live)
{
    Source source{text, gender, tappable, live};
    if (source_ == source)
        return;
    source_ = std::move(source);
    heights_.clear();
    laidOutWidth_ = -1;
    empty_ = text.trimmed().isEmpty() && !live;
    spans_ = empty_ ? QList<ContentSpan>{} : placeholderContentSpans(text, gender, tappable && !live);
    // Built with formats rather than markup: nothing of the text is ever read as markup, and a
    // long section is not parsed twice.
    document_.clear();
    QTextCursor cursor(&document_);
    // One change for the whole text: the layout runs once, when it is measured.
    cursor.beginEditBlock();
    QTextBlockFormat block;
    block.setLineHeight(165, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat base;
    if (live) {
        base.setFontItalic(true);
        base.setForeground(QColor(44, 46, 51, 153));
    }
    cursor.setBlockCharFormat(base);
    for (int i = 0; i < spans_.size(); ++i) {
        const ContentSpan& span = spans_[i];
        QTextCharFormat format = base;
        QString piece = span.text;
        if (span.chip) {
            const auto [colour, background] = chipColours(*span.chip);
            format.setForeground(colour);
            format.setBackground(background);
            format.setFontWeight(QFont::Medium);
            piece = QChar(0x00A0) + piece + QChar(0x00A0);
            if (span.tap) {
                format.setAnchor(true);
                format.setAnchorHref(QStringLiteral("gap:%1").arg(i));
            }
        } else {
            if (span.bold)
                format.setFontWeight(QFont::Bold);
            if (span.underline)
                format.setFontUnderline(true);
        }
        // Line breaks become blocks; insertText keeps them as paragraph separators.
        cursor.insertText(piece, format);
    }
    cursor.endEditBlock();
    // Laid out when it is measured or drawn at its real width, not at a provisional one.
    updateGeometry();
    update();
}

std::optional<PlaceholderTap> SectionReadView::tapAt(const QPoint& point) const
{
    layOutAtWidth();
    const QString anchor = document_.documentLayout()->anchorAt(point);
    if (!anchor.startsWith(QLatin1StringView("gap:")))
        return std::nullopt;
    bool ok = false;
    const int index = anchor.mid(4).toInt(&ok);
    if (!ok || index < 0 || index >= spans_.size())
        return std::nullopt;
    return spans_[index].tap;
}

QRect SectionReadView::chipRect(int spanIndex) const
{
    layOutAtWidth();
    // Walk the fragments to the anchor of this span.
    const QString anchor = QStringLiteral("gap:%1").arg(spanIndex);
    for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() != anchor)
                continue;
            QTextCursor cursor(const_cast<QTextDocument*>(&document_));
            const QTextLayout* layout = block.layout();
            const int inBlock = fragment.position() - block.position();
            const QTextLine line = layout->lineForTextPosition(inBlock);
            if (!line.isValid())
                return {};
            const qreal x1 = line.cursorToX(inBlock);
            const qreal x2 = line.cursorToX(inBlock + fragment.length());
            const QPointF origin = layout->position();
            return QRectF(origin.x() + x1, origin.y() + line.y(), x2 - x1, line.height()).toAlignedRect();
        }
    }
    return {};
}

int SectionReadView::heightForWidth(int width) const
{
    if (empty_)
        return kEmptyHeight;
    const auto known = heights_.constFind(width);
    if (known != heights_.constEnd())
        return *known;
    // Layouts also ask at widths the view will not get; while it has a width of its own, those get an
    // estimate from the real layout instead of a layout of their own.
    const int real = this->width();
    if (real > 1 && width != real && width > 0) {
        const int atReal = heightForWidth(real);
        return int(std::ceil(double(atReal) * real / width));
    }
    if (heights_.size() > 16)
        heights_.clear();
    setDocumentWidth(std::max(1, width));
    laidOutWidth_ = width;
    const int height = int(std::ceil(document_.size().height()));
    heights_.insert(width, height);
    return height;
}

QSize SectionReadView::sizeHint() const
{
    // The hint is the width it has: a hint at another width would lay a long text out once more.
    const int hinted = width() > 1 ? width() : 400;
    return {hinted, laidOutWidth_ > 0 || empty_ ? heightForWidth(hinted) : kEmptyHeight};
}

void SectionReadView::setDocumentWidth(int width) const
{
    // Setting a width lays the whole text out again, even the same width; an edit has already laid
    // the changed text out at the width the document has.
    if (document_.textWidth() != width)
        document_.setTextWidth(width);
}

void SectionReadView::layOutAtWidth() const
{
    if (laidOutWidth_ != width()) {
        setDocumentWidth(std::max(1, width()));
        laidOutWidth_ = width();
        heights_.insert(width(), int(std::ceil(document_.size().height())));
    }
}

void SectionReadView::resizeEvent(QResizeEvent* event)
{
    layOutAtWidth();
    // The layout placed it with an estimate for this width: now that it is known, ask again.
    if (!empty_ && height() != heights_.value(width(), height()))
        updateGeometry();
    QWidget::resizeEvent(event);
}

void SectionReadView::paintEvent(QPaintEvent*)
{
    if (empty_)
        return;
    QPainter painter(this);
    layOutAtWidth();
    document_.drawContents(&painter, rect());
}

}  // namespace nuvra
