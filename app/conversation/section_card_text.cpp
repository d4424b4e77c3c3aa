/*
 * Turns a section's text into what the card displays, and puts gap values back into it.
 * placeholderContentSpans walks the tokens in order, sends the text between them through the
 * emphasis splitter and turns each token into chips or resolved text according to
 * classifyPlaceholder. A tappable chip carries the token's position and wording, which
 * applyGapValue compares with the current text before it replaces anything. Code lists take a
 * separate path through parseSectionCodes and summaryLines. The highlighter colours the same
 * tokens in an editable document, with a token list it renews after each change.
 */
#include "conversation/section_card_text.h"

#include "automation/automation_text.h"
#include "record/emphasis_markup.h"
#include "record/patient_form_data.h"

#include <QRegularExpression>

#include <algorithm>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

namespace nuvra {
namespace {

// Only leading whitespace goes, so that the prefix tests below see the marker first.
QString leftTrimmed(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return text.mid(i);
}

constexpr qsizetype kOptionLabelLimit = 42;
constexpr qsizetype kChipTextLimit = 36;

QString chipText(const QString& text)
{
    // The ellipsis counts towards the limit: 37 characters become 35 and the ellipsis, 36 in all.
    return text.size() > kChipTextLimit ? text.left(kChipTextLimit - 1) + QChar(0x2026) : text;
}

}  // namespace

PlaceholderClass classifyPlaceholder(const QString& inner)
{
    // The order of the tests matters: a filled value may itself hold colons and bars, as in "=a:
    // b|c", so it is recognised first. The test looks at the untrimmed text, and the value keeps
    // its spaces.
    if (inner.startsWith(u'='))
        return {TemplateGapKind::filled, QString(), {}, inner.mid(1)};
    const QString trimmed = leftTrimmed(inner);
    // Must come before the general colon search, which would read "?:x" as a free gap labelled
    // "x".
    if (trimmed.startsWith(QLatin1StringView("?:")))
        return {TemplateGapKind::optional, trimmed.mid(2).trimmed(), {}, std::nullopt};
    if (trimmed.startsWith(QLatin1StringView("g:"))) {
        QStringList options;
        // Empty parts are kept here, unlike in a choice: "g:|in" gives the options "" and "in" and
        // the label "/in".
        for (const QString& part : trimmed.mid(2).split(u'|'))
            options << part.trimmed();
        return {TemplateGapKind::gender, options.join(u'/'), options, std::nullopt};
    }
    // Only the first colon separates: "Time: 10:30" is a free gap labelled "10:30". Bars without
    // any colon make no choice.
    const qsizetype colon = inner.indexOf(u':');
    if (colon >= 0) {
        const QString rest = inner.mid(colon + 1).trimmed();
        if (rest.contains(u'|')) {
            QStringList options;
            for (const QString& part : rest.split(u'|')) {
                if (!part.trimmed().isEmpty())
                    options << part.trimmed();
            }
            // A choice needs two non-empty options. "Dose: 5|10" gives "5 / 10", while "Dose: 5|"
            // stays a free gap labelled "5|".
            if (options.size() >= 2)
                return {TemplateGapKind::choice, options.join(QStringLiteral(" / ")), options, std::nullopt};
        }
        return {TemplateGapKind::free, rest, {}, std::nullopt};
    }
    return {TemplateGapKind::free, inner.trimmed(), {}, std::nullopt};
}

namespace {

// Appends in place: a long section makes many spans, and each list copy costs.
void appendEmphasisSpans(QList<ContentSpan>& spans, const QString& text, qsizetype from, qsizetype to)
{
    if (to <= from)
        return;
    const auto plain = [&spans, &text](qsizetype start, qsizetype end) {
        if (end > start) {
            ContentSpan span;
            span.text = text.mid(start, end - start);
            spans.append(std::move(span));
        }
    };
    qsizetype at = from;
    // Matching sees only this range, so emphasis cannot reach across a gap. Captured positions
    // count from the start of the range, hence the added offset.
    auto it = emphasisPattern().globalMatch(QStringView(text).mid(from, to - from));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = from + match.capturedStart();
        plain(at, start);
        ContentSpan inner;
        inner.text = match.captured(2);
        inner.bold = true;
        // Group 1 is the marker and group 2 the inner text: "a **b** c" gives "a ", a bold
        // underlined "b" and " c".
        inner.underline = match.capturedLength(1) == 2;
        if (!inner.text.isEmpty())
            spans.append(std::move(inner));
        at = from + match.capturedEnd();
    }
    plain(at, to);
}

}  // namespace

QList<ContentSpan> emphasisSpans(const QString& text)
{
    QList<ContentSpan> spans;
    appendEmphasisSpans(spans, text, 0, text.size());
    return spans;
}

QString stripEmphasisMarkers(const QString& text)
{
    // Replacing works in place, so it is done on a copy.
    QString out = text;
    return out.replace(emphasisPattern(), QStringLiteral("\\2"));
}

QList<ContentSpan> placeholderContentSpans(const QString& text, const std::optional<QString>& gender,
                                           bool tappable)
{
    QList<ContentSpan> spans;
    // End of the last token handled; the text from here to the next token is still to be added.
    // This relies on tokens coming in ascending order without overlap.
    qsizetype at = 0;
    for (const PlaceholderToken& token : findPlaceholderTokens(text)) {
        appendEmphasisSpans(spans, text, at, token.start);
        at = token.end;
        const PlaceholderClass kind = classifyPlaceholder(token.inner);
        // Without a known gender, or when the resolver has no answer, the token falls through and
        // becomes a chip.
        if (kind.kind == TemplateGapKind::gender && gender) {
            // The same resolver as the practice-system export, so card and PVS agree.
            if (const auto resolved = resolveGenderAlternative(token.inner, *gender)) {
                ContentSpan span;
                span.text = *resolved;
                spans.append(std::move(span));
                continue;
            }
        }
        // Optional and gender gaps never get a tap, even in a tappable view.
        const bool canTap = tappable && (kind.kind == TemplateGapKind::free || kind.kind == TemplateGapKind::choice ||
                                         kind.kind == TemplateGapKind::filled);
        PlaceholderTap tap{kind.kind, token.start, token.end, text.mid(token.start, token.end - token.start),
                           kind.label, kind.value, std::nullopt};
        // A short choice offers each option as its own chip: "5|10" becomes "5", a dot and "10".
        // With more than four options, a label over the limit or no tapping, it stays one open
        // chip with the joined label.
        if (canTap && kind.kind == TemplateGapKind::choice && kind.options.size() <= 4 &&
            kind.label.size() <= kOptionLabelLimit) {
            for (qsizetype i = 0; i < kind.options.size(); ++i) {
                if (i > 0) {
                    // Made in place: a local copy trips GCC 12's maybe-uninitialized at -O3.
                    ContentSpan& dot = spans.emplaceBack();
                    dot.text = QStringLiteral(" \u00B7 ");
                    dot.separator = true;
                }
                ContentSpan chip{kind.options[i]};
                chip.chip = PlaceholderChipKind::option;
                // Each option needs its own copy of the tap, differing only in the chosen option.
                PlaceholderTap chosen = tap;
                chosen.chosenOption = kind.options[i];
                chip.tap = std::move(chosen);
                spans.append(std::move(chip));
            }
            continue;
        }
        // Shortening affects only the drawn text; the tap keeps the full label and value.
        ContentSpan chip{chipText(kind.kind == TemplateGapKind::filled ? kind.value.value_or(QString()) : kind.label)};
        chip.chip = kind.kind == TemplateGapKind::filled   ? PlaceholderChipKind::filled
                    : kind.kind == TemplateGapKind::gender ? PlaceholderChipKind::gender
                                                           : PlaceholderChipKind::open;
        if (canTap)
            chip.tap = std::move(tap);
        spans.append(std::move(chip));
    }
    appendEmphasisSpans(spans, text, at, text.size());
    return spans;
}

std::optional<QString> applyGapValue(const QString& text, const PlaceholderTap& tap, const QString& value)
{
    // The bounds are checked before the wording. If an edit has shifted the token by even one
    // character, the comparison normally fails and nothing is replaced.
    if (tap.start < 0 || tap.end > text.size() || tap.end < tap.start ||
        QStringView(text).mid(tap.start, tap.end - tap.start) != tap.tokenText)
        return std::nullopt;
    QString next = text;
    // The value goes in as given and the brackets go with the token: "Dose [[mg]] daily" with
    // start 5, end 11 and value "5" becomes "Dose 5 daily".
    next.replace(tap.start, tap.end - tap.start, value);
    return next;
}

bool isCodeSectionKey(const QString& key)
{
    return PatientFormData::isCodeSection(key);
}

// The text must arrive trimmed, since its first character decides whether parsing is tried.
std::optional<QList<CodeEntry>> parseSectionCodes(const QString& key, const QString& trimmedText)
{
    // Code lists are written as JSON, maybe fenced or quoted: prose that starts otherwise is prose,
    // without a parse on every frame.
    const QChar first = trimmedText.isEmpty() ? QChar() : trimmedText.front();
    const bool mayBeCodes = first == u'[' || first == u'{' || first == u'`' || first == u'"' || first == u'\'' ||
                            trimmedText.startsWith(QLatin1StringView("json"), Qt::CaseInsensitive);
    QList<CodeEntry> entries = mayBeCodes ? parseCodeEntries(trimmedText) : QList<CodeEntry>{};
    if (!entries.isEmpty())
        return entries;
    // Reached when no entries were found. Only an empty text or empty JSON keeps a code section in
    // code mode; under another key the same text counts as plain.
    if (isCodeSectionKey(key) && (trimmedText.isEmpty() || trimmedText == QLatin1StringView("{}") ||
                                  trimmedText == QLatin1StringView("[]")))
        return QList<CodeEntry>{};
    return std::nullopt;
}

QString summaryLines(const QList<CodeEntry>& entries)
{
    QStringList lines;
    for (const CodeEntry& entry : entries) {
        const QString code = entry.code.trimmed();
        // An entry with a blank code is dropped whole, even if it has a description.
        if (code.isEmpty())
            continue;
        const QString description = entry.description.trimmed();
        lines << (description.isEmpty() ? code : code + QStringLiteral(": ") + description);
    }
    return lines.join(u'\n');
}

// The cast picks the base constructor that attaches no document. The QTextDocument overload would
// attach at once and connect the base's listener ahead of the one below.
PlaceholderHighlighter::PlaceholderHighlighter(QTextDocument* document) : QSyntaxHighlighter(static_cast<QObject*>(document))
{
    // Connected before the highlighter's own listener, so the tokens are fresh when it runs.
    connect(document, &QTextDocument::contentsChange, this, [this] { stale_ = true; });
    setDocument(document);
}

void PlaceholderHighlighter::highlightBlock(const QString& text)
{
    Q_UNUSED(text);
    if (stale_) {
        stale_ = false;
        // Runs for the first block after a change; later blocks reuse the list. Token positions
        // match document positions because each block break is one character in the plain text.
        tokens_ = findPlaceholderTokens(document()->toPlainText());
    }
    if (tokens_.isEmpty())
        return;
    // Block length includes its separator, so one block's end is the next one's start.
    const qsizetype blockStart = currentBlock().position();
    const qsizetype blockEnd = blockStart + currentBlock().length();
    // The first token that ends after the block's start.
    auto first = std::lower_bound(tokens_.cbegin(), tokens_.cend(), blockStart,
                                  [](const PlaceholderToken& token, qsizetype at) { return token.end <= at; });
    for (auto it = first; it != tokens_.cend() && it->start < blockEnd; ++it) {
        const PlaceholderToken& token = *it;
        QTextCharFormat format;
        format.setFontWeight(QFont::Medium);
        const bool filled = token.inner.startsWith(u'=');
        format.setForeground(filled ? QColor(0x0F, 0x6E, 0x56) : QColor(0x8A, 0x5A, 0x00));
        format.setBackground(filled ? QColor(0xE1, 0xF5, 0xEE) : QColor(0xFB, 0xF2, 0xDF));
        // Clips the token to this block and makes it relative: for a block from 10 to 20, a token
        // from 15 to 25 colours 5 to 10 here and 0 to 5 in the next block.
        const qsizetype from = std::max(token.start, blockStart) - blockStart;
        const qsizetype to = std::min(token.end, blockEnd) - blockStart;
        setFormat(int(from), int(to - from), format);
    }
}

}  // namespace nuvra
