#pragma once

#include <QColor>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace nuvra {

// "*x*" and "**x**" within one line, the shortest match; compiled once and shared by every view
// and editor of section text, so that they all agree on what is emphasised.
const QRegularExpression& emphasisPattern();

// One piece of an editor's text: the editor's base style, changed only where a field is set.
struct EditorSpan {
    QString text;
    std::optional<QColor> color{};
    bool bold = false;
    bool underline = false;
    bool operator==(const EditorSpan&) const = default;
};

// The spans of an editor that keeps the markers in its text: the markers stay visible in the base
// colour (black when there is none) at 25 % opacity, the inner text is bold, underlined for "**".
// The spans' texts put together give the text back.
QList<EditorSpan> emphasisEditorSpans(const QString& text, std::optional<QColor> baseColor = std::nullopt);

}  // namespace nuvra
