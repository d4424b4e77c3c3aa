#pragma once

#include "recording/translation_notifier.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvra {

struct TranslationLanguageNames {
    const char* code;
    const char* german;
    const char* french;
    const char* english;
    const char* native;
};

// The 59 languages a patient may speak, in the picker's order, then German.
const QList<TranslationLanguageNames>& translationLanguageNames();
// The picker's languages in their fixed order (never "de").
const QStringList& pickerLanguageCodes();
// The short list of the language menu, in its order.
const QStringList& quickTranslationLanguages();

// The name in the interface language ("de", "fr", "en"; else German), else German, else the code in
// capitals; empty for an empty code.
QString languageDisplayName(const QString& code, const QString& uiLanguage);
// The language's name in itself, else its German name.
QString languageNativeName(const QString& code);
Qt::LayoutDirection translationTextDirection(const QString& code);
// "mm:ss", minutes unbounded.
QString formatTurnTime(qint64 milliseconds);
bool isDoctorTurn(const TranslationTurn& turn);

struct SpeakerSegment {
    std::optional<QString> speaker;
    QString text;
    bool operator==(const SpeakerSegment&) const = default;
};
// Splits a channel text at its "Speaker N:" markers.
QList<SpeakerSegment> splitSpeakerSegments(const QString& text);

// The picker's languages that a query keeps, sorted by their names in the interface language.
QStringList filterPickerLanguages(const QString& query, const QString& uiLanguage);
// The menu's languages: the last used one first, then the quick ones without it.
QStringList translationMenuLanguages(const std::optional<QString>& lastUsed);

}  // namespace nuvra
