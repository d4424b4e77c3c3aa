#pragma once

// The check that ties the keys in the code to the table: every key a page names has its entry,
// every entry is shown somewhere, waits for a part not built yet (the pending list) or is known to
// be shown by no page (the unused list, with reasons). The pending list only shrinks: a pending
// key that the code now uses fails until its line is taken out.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace nuvra::test {

struct KeyLiteral {
    QString text;
    QString file;
    int line = 0;
    // Named where a key stands: translate("..."), translateWith("...", ...), TextKey("...").
    bool inKeyPosition = false;
};

// The plain string literals of a C++ source, comments skipped.
QList<KeyLiteral> scanKeyLiterals(const QString& source, const QString& file);

struct KeyListEntry {
    QString key;
    QString reason;  // the "# ..." heading the key stands under
    int line = 0;
};

// One key per line; a line "# reason" gives the reason of the keys below it; blank lines end it.
QList<KeyListEntry> readKeyList(const QString& text);

struct KeyFamilySpec {
    QString prefix;
    QStringList values;
};

struct KeyCheckInput {
    QStringList expectedKeys;   // the whole set the table is to hold
    QStringList tableKeys;      // the keys that have their entry
    std::vector<KeyFamilySpec> families;
    QList<KeyLiteral> literals;
    QList<KeyListEntry> pending;
    QList<KeyListEntry> unused;
};

struct KeyCheckReport {
    QStringList errors;
    int expected = 0;
    int used = 0;
    int pending = 0;
    int unused = 0;
    QString counts() const;
};

KeyCheckReport checkKeys(const KeyCheckInput& input);

}  // namespace nuvra::test
