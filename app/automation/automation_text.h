#pragma once

#include <QString>

#include <optional>

namespace nuvra {

// Prepares a documentation text for a practice system: asterisks removed, typographic characters
// made plain, characters above U+00FF dropped, CR LF to LF, blank lines collapsed (unless kept),
// trimmed, then the template blocks expanded for the gender ("m", "f" or empty).
QString normalizeAutomationText(const QString& text, const QString& gender = {}, bool keepBlankLines = false);

// "[[?:hint]]" goes, "[[=text]]" leaves its text, "[[g:er|sie]]" or "[[g:er|sie|x|y]]" picks by gender, any other
// block becomes six blanks; an unclosed block stays as it is.
QString expandTemplateBlocks(const QString& text, const QString& gender);

// The alternative of a "g:" block of two or four parts for "m" or "f"; none for another gender or
// a block of another shape.
std::optional<QString> resolveGenderAlternative(const QString& content, const QString& gender);

}  // namespace nuvra
