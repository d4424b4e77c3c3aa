#include "record/emphasis_markup.h"

namespace nuvra {

const QRegularExpression& emphasisPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(\\*\\*|\\*)(.*?)\\1"));
    return pattern;
}

QList<EditorSpan> emphasisEditorSpans(const QString& text, std::optional<QColor> baseColor)
{
    QColor marker = baseColor && baseColor->isValid() ? *baseColor : QColor(Qt::black);
    marker.setAlphaF(marker.alphaF() * 0.25);
    QList<EditorSpan> spans;
    const auto plain = [&](qsizetype start, qsizetype end) {
        if (end > start)
            spans.append(EditorSpan{text.mid(start, end - start)});
    };
    qsizetype at = 0;
    auto it = emphasisPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        plain(at, match.capturedStart());
        const QString markers = match.captured(1);
        spans.append(EditorSpan{markers, marker});
        if (match.capturedLength(2) > 0)
            spans.append(EditorSpan{match.captured(2), std::nullopt, true, markers.size() == 2});
        spans.append(EditorSpan{markers, marker});
        at = match.capturedEnd();
    }
    plain(at, text.size());
    return spans;
}

}  // namespace nuvra
