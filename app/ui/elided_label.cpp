/*
 * Cuts a text to a given number of lines and keeps a label showing that cut. The label stores the
 * full text and recomputes the visible part whenever the text, size or font changes, so the text
 * QLabel holds is derived and may be shorter than the original.
 */
#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

namespace nuvra {

QString elideToLines(const QString& text, const QFont& font, int width, int maxLines)
{
    // Without a usable width or line count nothing is cut, and the text comes back as it is.
    if (width <= 0 || maxLines <= 0 || text.isEmpty())
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With maxLines 2, the first pass stores a wrapped line and the second elides everything
        // from its start on; with maxLines 1 the whole text is elided at once.
        if (lines.size() == maxLines - 1) {
            // The last allowed line takes all the rest, cut at the width.
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , maxLines_(maxLines)
{
    setWordWrap(false);
    setMinimumWidth(1);
    // Ignoring the width hint lets a layout make the label narrower than its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text)
{
    fullText_ = text;
    setToolTip(text);
    refresh();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refresh();
}

void ElidedLabel::refresh()
{
    const QString shown = elideToLines(fullText_, font(), contentsRect().width(), maxLines_);
    // Setting an unchanged text again would only cause needless layout work.
    if (shown != QLabel::text())
        QLabel::setText(shown);
}

}  // namespace nuvra
