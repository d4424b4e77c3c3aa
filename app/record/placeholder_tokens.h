#pragma once

#include <QList>
#include <QString>

#include <optional>

class QPlainTextEdit;

namespace nuvra {

// A top-level "[[...]]" range of a text: [start, end), inner text between the outer brackets.
struct PlaceholderToken {
    qsizetype start = 0;
    qsizetype end = 0;
    QString inner;
    bool operator==(const PlaceholderToken&) const = default;
};

// A text under edit: the selection (-1 when unset) and the input method's composing range.
struct TextEditValue {
    QString text;
    qsizetype selectionBase = -1;
    qsizetype selectionExtent = -1;
    bool downstreamAffinity = true;
    bool directional = false;
    qsizetype composingStart = -1;
    qsizetype composingEnd = -1;

    bool isComposing() const { return composingStart >= 0 && composingEnd >= 0 && composingStart != composingEnd; }
    static TextEditValue caret(QString text, qsizetype at);
    bool operator==(const TextEditValue&) const = default;
};

QList<PlaceholderToken> findPlaceholderTokens(const QString& text);

// What a text field accepts for an edit: an edit that touches a token removes the token whole.
TextEditValue placeholderTokenGuard(const QString& previousText, const TextEditValue& newValue);

// Widens the selection to whole tokens; a caret strictly inside a token selects the token.
TextEditValue snapSelectionOutOfToken(const TextEditValue& value);

// True when the texts are equal or the incoming one differs only by filling tokens.
bool sameTextOutsideTemplateTokens(const QString& current, const QString& incoming);

bool isGenderToken(const QString& innerText);

// Tokens that still need the doctor; gender is "m", "f" or absent.
int countOpenTokens(const QString& text, const std::optional<QString>& gender = std::nullopt);

// Applies the guard and the selection snap to a plain text editor on every key, paste and input
// method event. While the input method composes (a preedit is shown) nothing is changed.
class PlaceholderTokenEditAdapter;
PlaceholderTokenEditAdapter* attachPlaceholderTokenGuard(QPlainTextEdit* editor);

}  // namespace nuvra
