/*
 * Finds "[[...]]" tokens in a text and keeps edits and selections from splitting them.
 * findPlaceholderTokens is the one parser; the edit guard, the selection snap, the text comparison
 * and the open count work on its top-level ranges. The guard compares the text before and after an
 * edit, widens the edit to whole tokens and passes its result through the snap. No state is kept
 * between calls, so the ranges are found anew from the text given.
 */
#include "record/placeholder_tokens.h"

#include <algorithm>

namespace nuvra {
namespace {

QString leftTrimmed(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return text.mid(i);
}

}  // namespace

TextEditValue TextEditValue::caret(QString text, qsizetype at)
{
    TextEditValue value;
    value.text = std::move(text);
    value.selectionBase = at;
    value.selectionExtent = at;
    return value;
}

QList<PlaceholderToken> findPlaceholderTokens(const QString& text)
{
    QList<PlaceholderToken> tokens;
    const qsizetype length = text.size();
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(QLatin1StringView("[["), from);
        if (start < 0)
            break;
        qsizetype pos = start + 2;
        int depth = 1;
        // Nested pairs raise the depth, so "x [[a [[b]] c]] y" gives one token from 2 to 15 with
        // the inner text "a [[b]] c". Stopping at length - 1 keeps text[pos + 1] in range.
        while (pos < length - 1 && depth > 0) {
            if (text[pos] == u'[' && text[pos + 1] == u'[') {
                ++depth;
                pos += 2;
            } else if (text[pos] == u']' && text[pos + 1] == u']') {
                --depth;
                pos += 2;
            } else {
                ++pos;
            }
        }
        // An unclosed "[[" ends the search, so in "[[a [[b]]" the complete inner pair is not
        // reported either.
        if (depth != 0)
            break;
        tokens.append({start, pos, text.mid(start + 2, pos - start - 4)});
        from = pos;
    }
    return tokens;
}

TextEditValue placeholderTokenGuard(const QString& previousText, const TextEditValue& newValue)
{
    if (newValue.isComposing())
        return newValue;
    if (newValue.text == previousText)
        return snapSelectionOutOfToken(newValue);

    const QString& p = previousText;
    const QString& n = newValue.text;
    const qsizetype shorter = std::min(p.size(), n.size());
    qsizetype s = 0;
    while (s < shorter && p[s] == n[s])
        ++s;
    qsizetype k = 0;
    // The bound keeps the common end from overlapping the common start: from "aa" to "a" the start
    // takes the one shared letter, and the edit is the removal of p[1].
    while (k < shorter - s && p[p.size() - 1 - k] == n[n.size() - 1 - k])
        ++k;
    const QString inserted = n.mid(s, n.size() - k - s);
    qsizetype editStart = s;
    qsizetype editEnd = p.size() - k;
    const bool pureInsertion = editEnd == editStart;

    bool hit = false;
    for (const PlaceholderToken& token : findPlaceholderTokens(p)) {
        const qsizetype a = token.start;
        const qsizetype b = token.end;
        // A token wholly inside the replaced range already goes with the edit and needs no
        // widening.
        if (a >= editStart && b <= editEnd && !pureInsertion)
            continue;
        // An insertion counts only strictly inside a token, so typing at either edge keeps the
        // token.
        const bool touches =
            pureInsertion ? (a < editStart && editStart < b) : (editStart < b && a < editEnd);
        if (touches) {
            hit = true;
            editStart = std::min(editStart, a);
            editEnd = std::max(editEnd, b);
        }
    }
    if (!hit)
        return snapSelectionOutOfToken(newValue);

    // Deleting the last "]" of "a [[b]] c" is an edit from 6 to 7, widened to 2 to 7: the whole
    // token goes and the caret lands at 2.
    TextEditValue result =
        TextEditValue::caret(p.left(editStart) + inserted + p.mid(editEnd), editStart + inserted.size());
    return snapSelectionOutOfToken(result);
}

TextEditValue snapSelectionOutOfToken(const TextEditValue& value)
{
    if (value.selectionBase < 0 || value.selectionExtent < 0)
        return value;
    const QList<PlaceholderToken> tokens = findPlaceholderTokens(value.text);
    if (tokens.isEmpty())
        return value;

    if (value.selectionBase == value.selectionExtent) {
        const qsizetype c = value.selectionBase;
        for (const PlaceholderToken& token : tokens) {
            if (token.start < c && c < token.end) {
                TextEditValue out = value;
                out.selectionBase = token.start;
                out.selectionExtent = token.end;
                out.downstreamAffinity = true;
                out.directional = false;
                return out;
            }
        }
        return value;
    }

    // Remembered because the ends are sorted for the token tests; a selection drawn backward must
    // come out backward.
    const bool backward = value.selectionBase > value.selectionExtent;
    qsizetype start = std::min(value.selectionBase, value.selectionExtent);
    qsizetype end = std::max(value.selectionBase, value.selectionExtent);
    bool moved = false;
    for (const PlaceholderToken& token : tokens) {
        // Both ends are tested against each token, so a selection from 3 to 4 in "[[ab]]" becomes
        // 0 to 6.
        if (token.start < start && start < token.end) {
            start = token.start;
            moved = true;
        }
        if (token.start < end && end < token.end) {
            end = token.end;
            moved = true;
        }
    }
    if (!moved)
        return value;
    TextEditValue out = value;
    out.selectionBase = backward ? end : start;
    out.selectionExtent = backward ? start : end;
    out.downstreamAffinity = true;
    out.directional = false;
    return out;
}

bool isGenderToken(const QString& innerText)
{
    return leftTrimmed(innerText).startsWith(QLatin1StringView("g:"));
}

bool sameTextOutsideTemplateTokens(const QString& currentRaw, const QString& incomingRaw)
{
    const QString current = currentRaw.trimmed();
    const QString incoming = incomingRaw.trimmed();
    if (current == incoming)
        return true;
    const QList<PlaceholderToken> a = findPlaceholderTokens(current);
    const QList<PlaceholderToken> b = findPlaceholderTokens(incoming);
    // Without tokens, texts that differ cannot match; this also ends the recursion on inner texts.
    if (a.isEmpty() || a.size() != b.size())
        return false;
    qsizetype endA = 0;
    qsizetype endB = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (current.mid(endA, a[i].start - endA) != incoming.mid(endB, b[i].start - endB))
            return false;
        if (a[i].inner != b[i].inner) {
            if (isGenderToken(a[i].inner))
                return false;
            // An incoming inner text that starts with "=" counts as filled. Any other may differ
            // only in tokens nested in it: "a [[b]]" to "a [[=c]]" passes, "a" to "c" does not.
            if (!b[i].inner.startsWith(u'=') && !sameTextOutsideTemplateTokens(a[i].inner, b[i].inner))
                return false;
        }
        endA = a[i].end;
        endB = b[i].end;
    }
    return current.mid(endA) == incoming.mid(endB);
}

// Only top-level tokens are counted, so a token with others nested in it adds one at most.
int countOpenTokens(const QString& text, const std::optional<QString>& gender)
{
    if (!text.contains(QLatin1StringView("[[")))
        return 0;
    const bool genderKnown =
        gender && (*gender == QLatin1StringView("m") || *gender == QLatin1StringView("f"));
    int open = 0;
    for (const PlaceholderToken& token : findPlaceholderTokens(text)) {
        if (token.inner.startsWith(u'='))
            continue;
        const QString trimmed = leftTrimmed(token.inner);
        if (trimmed.startsWith(QLatin1StringView("?:")))
            continue;
        if (trimmed.startsWith(QLatin1StringView("g:")) && genderKnown) {
            // Two or four parts resolve for a known gender, as the export resolves them.
            const QStringList options = trimmed.mid(2).split(u'|');
            // split keeps empty parts, so for "m" the token "[[g:|in]]" has two and is not open;
            // with three parts it still counts.
            if (options.size() == 2 || options.size() == 4)
                continue;
        }
        ++open;
    }
    return open;
}

}  // namespace nuvra
