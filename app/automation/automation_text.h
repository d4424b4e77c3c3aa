#pragma once

#include <QString>

#include <optional>

namespace nuvra {

// Prepares a documentation text for a practice system: asterisks removed, characters above U+00FF
// folded into Latin-1 text of the same meaning (foldToLatin1) and only what has no fold dropped,
// counted in `dropped`; Word's manual line break (vertical tab) and form feed to LF, CR LF to LF,
// blank lines collapsed (unless kept), trimmed, then the template blocks expanded for the gender
// ("m", "f" or empty).
QString normalizeAutomationText(const QString& text, const QString& gender = {}, bool keepBlankLines = false,
                                qsizetype* dropped = nullptr);

// "[[?:hint]]" goes, "[[=text]]" leaves its text, "[[g:er|sie]]" or "[[g:er|sie|x|y]]" picks by gender, any other
// block becomes six blanks; an unclosed block stays as it is.
QString expandTemplateBlocks(const QString& text, const QString& gender);

// The alternative of a "g:" block of two or four parts for "m" or "f"; none for another gender or
// a block of another shape.
std::optional<QString> resolveGenderAlternative(const QString& content, const QString& gender);

}  // namespace nuvra
