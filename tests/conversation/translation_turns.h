#pragma once

#include "recording/translation_notifier.h"

#include <optional>

namespace nuvra::test {

// A finished turn of a live translation: what was said in `source` and its text in `target`.
inline TranslationTurn turn(const char* source, const char* target, const char* original, const char* text,
                            std::optional<qint64> startMs = std::nullopt, const char* partial = "")
{
    return TranslationTurn{.source = QString::fromLatin1(source),
                           .target = QString::fromLatin1(target),
                           .original = QString::fromUtf8(original),
                           .originalPartial = {},
                           .text = QString::fromUtf8(text),
                           .partial = QString::fromUtf8(partial),
                           .startMs = startMs};
}

}  // namespace nuvra::test
