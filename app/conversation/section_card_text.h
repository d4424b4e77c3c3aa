#pragma once

#include "record/code_section.h"
#include "record/placeholder_tokens.h"
#include "conversation/template_gap_kind.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QSyntaxHighlighter>

#include <optional>

class QTextDocument;

namespace nuvra {

// A gap between "[[" and "]]" read for display.
struct PlaceholderClass {
    TemplateGapKind kind = TemplateGapKind::free;
    QString label;
    QStringList options;
    std::optional<QString> value;
    bool operator==(const PlaceholderClass&) const = default;
};

PlaceholderClass classifyPlaceholder(const QString& inner);

// How a chip of the read view is drawn.
enum class PlaceholderChipKind { filled, open, gender, option };

// What a tap on a chip hands over: the token where it was when the text was shown.
struct PlaceholderTap {
    TemplateGapKind kind = TemplateGapKind::free;
    qsizetype start = 0;
    qsizetype end = 0;
    QString tokenText;
    QString label;
    std::optional<QString> value;
    std::optional<QString> chosenOption;
    bool operator==(const PlaceholderTap&) const = default;
};

// One piece of the read view: plain or emphasised text, or a chip (tappable when `tap` is set).
struct ContentSpan {
    QString text;
    bool bold = false;
    bool underline = false;
    std::optional<PlaceholderChipKind> chip{};
    std::optional<PlaceholderTap> tap{};
    // A separator between option chips.
    bool separator = false;
    bool operator==(const ContentSpan&) const = default;
};

// Text with "*x*" and "**x**" emphasis: markers gone, inner text bold (underlined for "**").
QList<ContentSpan> emphasisSpans(const QString& text);
QString stripEmphasisMarkers(const QString& text);

// The read view of a section text: gaps as chips, resolved gender alternatives as text, emphasis.
// Chips carry taps only when `tappable`.
QList<ContentSpan> placeholderContentSpans(const QString& text, const std::optional<QString>& gender,
                                           bool tappable);

// The text after a gap was filled with `value`, or none when the token is no longer where it was.
std::optional<QString> applyGapValue(const QString& text, const PlaceholderTap& tap, const QString& value);

// The code entries of a code section text; an empty list keeps a code section ("icd",
// "ebmleistung", "privatleistung") in code mode; none means plain text.
std::optional<QList<CodeEntry>> parseSectionCodes(const QString& key, const QString& trimmedText);
bool isCodeSectionKey(const QString& key);

// "code: description" per entry with a code, the code alone without a description.
QString summaryLines(const QList<CodeEntry>& entries);

// Colours gaps in the section editor: filled ones green, the others amber, brackets included.
class PlaceholderHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit PlaceholderHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    // The tokens of the whole text, found once per revision: a token may span blocks, and a long
    // text must not be searched again for each of its lines.
    bool stale_ = true;
    QList<PlaceholderToken> tokens_;
};

}  // namespace nuvra
