#include "workspace/section_card_read_view.h"

#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

namespace nuvra {
namespace {

constexpr int kEmptyHeight = 50;  // 49.5 rounded up: an empty section keeps its place

QString chipStyle(PlaceholderChipKind kind)
{
    switch (kind) {
    case PlaceholderChipKind::filled:
        return QStringLiteral("color:#0F6E56; background-color:#E1F5EE;");
    case PlaceholderChipKind::gender:
        return QStringLiteral("color:#5B4B8A; background-color:#ECE8F7;");
    case PlaceholderChipKind::option:
        return QStringLiteral("color:#0B5CAD; background-color:#E3EEFB;");
    case PlaceholderChipKind::open:
        break;
    }
    return QStringLiteral("color:#8A5A00; background-color:#FBF2DF;");
}

QString htmlText(const QString& text)
{
    return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>"));
}

}  // namespace

SectionReadView::SectionReadView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionReadView"));
    QFont font = theme::font(15);
    document_.setDefaultFont(font);
    document_.setDocumentMargin(0);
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
    QString html = QStringLiteral("<div style=\"line-height:165%;%1\">")
                       .arg(live ? QStringLiteral(" font-style:italic; color:rgba(44,46,51,60%);") : QString());
    for (int i = 0; i < spans_.size(); ++i) {
        const ContentSpan& span = spans_[i];
        QString piece = htmlText(span.text);
        if (span.chip) {
            const QString style = chipStyle(*span.chip) + QStringLiteral(" font-weight:500; text-decoration:none;");
            piece = QStringLiteral("&nbsp;") + piece + QStringLiteral("&nbsp;");
            piece = span.tap ? QStringLiteral("<a href=\"gap:%1\" style=\"%2\">%3</a>").arg(i).arg(style, piece)
                             : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, piece);
        } else {
            if (span.underline)
                piece = QStringLiteral("<u>") + piece + QStringLiteral("</u>");
            if (span.bold)
                piece = QStringLiteral("<b>") + piece + QStringLiteral("</b>");
        }
        html += piece;
    }
    html += QStringLiteral("</div>");
    document_.setHtml(html);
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
    if (heights_.size() > 16)
        heights_.clear();
    document_.setTextWidth(std::max(1, width));
    laidOutWidth_ = width;
    const int height = int(std::ceil(document_.size().height()));
    heights_.insert(width, height);
    return height;
}

QSize SectionReadView::sizeHint() const
{
    // The layout asks heightForWidth at the real width; a hint must not lay the text out at another.
    return {400, laidOutWidth_ > 0 || empty_ ? heightForWidth(laidOutWidth_) : kEmptyHeight};
}

void SectionReadView::layOutAtWidth() const
{
    if (laidOutWidth_ != width()) {
        document_.setTextWidth(std::max(1, width()));
        laidOutWidth_ = width();
        heights_.insert(width(), int(std::ceil(document_.size().height())));
    }
}

void SectionReadView::resizeEvent(QResizeEvent* event)
{
    layOutAtWidth();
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
