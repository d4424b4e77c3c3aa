#pragma once

#include "ui/app_translator.h"

#include <span>

namespace nuvra {

// Every text of the program in German, French and English, by area; German is the reference.
extern const std::span<const TranslationEntry> kTranslations;

}  // namespace nuvra
