#pragma once

#include <QList>
#include <QString>

namespace nuvra {

// One code of a code section ("icd", "ebmleistung", "privatleistung").
struct CodeEntry {
    QString code;
    QString description;

    bool operator==(const CodeEntry&) const = default;
    QString toString() const;
};

// Undoes the loose ways the language model writes JSON: a fence, a leading "json", quotes around
// the whole text, doubled braces, single quotes and "=" between keys and values. Never fails.
QString cleanModelJsonText(const QString& text);

// The entries of a code section text; empty for anything that is not a JSON list or object.
QList<CodeEntry> parseCodeEntries(const QString& text);

// The stored form: a compact JSON list of {"code", "description"}; the empty list is "".
QString formatCodeEntries(const QList<CodeEntry>& entries);

// The stored form of a code section text, "" for an empty list or object, or the text unchanged
// when it holds no entries (plain text stays as written). Applying it twice changes nothing more.
QString normalizeCodeSectionText(const QString& text);

}  // namespace nuvra
