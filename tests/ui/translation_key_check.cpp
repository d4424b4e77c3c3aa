/*
 * Collects the string literals of C++ source and checks the translation keys among them against
 * the table, the expected set and two exception lists. The scanner walks the text once and marks
 * literals standing where a key is taken, and the list reader parses the exception files. Both
 * results reach checkKeys in its input, which gathers the uses first, then validates the lists and
 * only then judges each expected key, since that verdict needs all three sets. Faults are
 * collected as text and do not stop the run.
 */
#include "translation_key_check.h"

#include <QHash>
#include <QSet>

namespace nuvra::test {

namespace {

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

const QSet<QString>& keyTakers()
{
    static const QSet<QString> names = {QStringLiteral("translate"), QStringLiteral("translateWith"),
                                        QStringLiteral("TextKey")};
    return names;
}

}  // namespace

QList<KeyLiteral> scanKeyLiterals(const QString& source, const QString& file)
{
    QList<KeyLiteral> out;
    // The two significant tokens before the current position.
    QString before1;  // nearest
    QString before2;
    // A declared key has its variable name between type and bracket, so the type is three tokens
    // back. At the quote in TextKey c{"common.save"} the history is before1 "{", before2 "c",
    // before3 "TextKey".
    QString before3;
    auto push = [&](const QString& token) {
        before3 = before2;
        before2 = before1;
        before1 = token;
    };
    int line = 1;
    const qsizetype n = source.size();
    // Skipping an escape or a closing quote can carry i beyond n when the source ends early, so
    // the loops test i < n, not equality.
    qsizetype i = 0;
    while (i < n) {
        const QChar c = source[i];
        // Has to come before isSpace(), which also accepts a newline and would lose the count.
        if (c == u'\n') {
            ++line;
            ++i;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && source[i + 1] == u'/') {
            while (i < n && source[i] != u'\n') {
                ++i;
            }
            continue;
        }
        if (c == u'/' && i + 1 < n && source[i + 1] == u'*') {
            i += 2;
            while (i + 1 < n && !(source[i] == u'*' && source[i + 1] == u'/')) {
                line += source[i] == u'\n' ? 1 : 0;
                ++i;
            }
            i += 2;
            continue;
        }
        if (isIdentStart(c)) {
            const qsizetype start = i;
            while (i < n && isIdentChar(source[i])) {
                ++i;
            }
            const QString ident = source.mid(start, i - start);
            // Quotes and backslashes are plain text in a raw literal, so it must be taken before
            // the ordinary quote branch sees it. For R"x(a)x" the delimiter is x and the search is
            // for )x" from the bracket on; if that is not found, the rest of the source is
            // skipped.
            if (i < n && source[i] == u'"' &&
                (ident == u"R" || ident == u"u8R" || ident == u"uR" || ident == u"UR" || ident == u"LR")) {
                // Raw literal: R"delim( ... )delim"
                const qsizetype open = source.indexOf(u'(', i);
                const QString delimiter = source.mid(i + 1, open - i - 1);
                const QString close = QStringLiteral(")") + delimiter + QStringLiteral("\"");
                const qsizetype end = source.indexOf(close, open);
                const qsizetype stop = end < 0 ? n : end + close.size();
                line += static_cast<int>(QStringView(source).mid(i, stop - i).count(u'\n'));
                i = stop;
                push(QStringLiteral("\"raw\""));
                continue;
            }
            if (i < n && source[i] == u'"' && (ident == u"u8" || ident == u"u" || ident == u"U" || ident == u"L")) {
                // A prefixed literal is never a key; skip it like a plain one.
                ++i;
                while (i < n && source[i] != u'"') {
                    i += source[i] == u'\\' ? 2 : 1;
                }
                ++i;
                push(QStringLiteral("\"prefixed\""));
                continue;
            }
            push(ident);
            continue;
        }
        // Taken as a whole, because the quote in 1'000 would otherwise open a character literal
        // and swallow the code after it.
        if (c.isDigit()) {
            // Numbers, digit separators (1'000) included.
            while (i < n && (isIdentChar(source[i]) || source[i] == u'\'' || source[i] == u'.')) {
                ++i;
            }
            push(QStringLiteral("0"));
            continue;
        }
        // A literal such as '"' has to be consumed here, or its quote would open a string.
        if (c == u'\'') {
            ++i;
            while (i < n && source[i] != u'\'' && source[i] != u'\n') {
                i += source[i] == u'\\' ? 2 : 1;
            }
            ++i;
            push(QStringLiteral("'c'"));
            continue;
        }
        if (c == u'"') {
            const int startLine = line;
            QString text;
            ++i;
            while (i < n && source[i] != u'"') {
                // An escape is reduced to the character after the backslash: \" adds a quote
                // without ending the literal, and \n adds a plain n.
                if (source[i] == u'\\' && i + 1 < n) {
                    text.append(source[i + 1]);
                    i += 2;
                    continue;
                }
                if (source[i] == u'\n') {
                    ++line;
                }
                text.append(source[i]);
                ++i;
            }
            ++i;
            // translate("..."), TextKey("..."), and a declared key: TextKey name{"..."} or = "...".
            const bool keyPosition =
                (keyTakers().contains(before2) && (before1 == u"(" || before1 == u"{")) ||
                (before3 == u"TextKey" && (before1 == u"{" || before1 == u"=" || before1 == u"("));
            out.append(KeyLiteral{text, file, startLine, keyPosition});
            // The text itself stays out of the history, so a literal "translate" cannot pass for
            // the function name. In "a" "b" the second literal is therefore not in key position.
            push(QStringLiteral("\"\""));
            continue;
        }
        push(QString(c));
        ++i;
    }
    return out;
}

QList<KeyListEntry> readKeyList(const QString& text)
{
    QList<KeyListEntry> out;
    QString reason;
    int number = 0;
    for (const QString& raw : text.split(u'\n')) {
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            reason.clear();
            continue;
        }
        if (line.startsWith(u'#')) {
            reason = line.mid(1).trimmed();
            continue;
        }
        out.append(KeyListEntry{line, reason, number});
    }
    return out;
}

// With no errors and no repeated expected key, the last three numbers add up to the first, as in 7
// = 4 + 2 + 1.
QString KeyCheckReport::counts() const
{
    return QStringLiteral("%1 keys: %2 used, %3 pending, %4 shown by no page")
        .arg(expected)
        .arg(used)
        .arg(pending)
        .arg(unused);
}

KeyCheckReport checkKeys(const KeyCheckInput& input)
{
    KeyCheckReport report;
    const QSet<QString> expected(input.expectedKeys.cbegin(), input.expectedKeys.cend());
    const QSet<QString> table(input.tableKeys.cbegin(), input.tableKeys.cend());

    // What the code uses: keys where keys stand (each must exist), any other literal that equals a
    // key (tables of keys), and every value of a family.
    QHash<QString, QString> usedAt;
    for (const KeyLiteral& literal : input.literals) {
        const QString where = QStringLiteral("%1:%2").arg(literal.file).arg(literal.line);
        if (literal.inKeyPosition) {
            if (!table.contains(literal.text)) {
                report.errors << QStringLiteral("%1: \"%2\" has no entry in the table").arg(where, literal.text);
                // The key is not recorded as used, so the same key may also be reported as used
                // nowhere below.
                continue;
            }
        } else if (!expected.contains(literal.text) && !table.contains(literal.text)) {
            continue;
        }
        // The first place wins and literals come before families, so a message names a source line
        // rather than a family when both use the key.
        if (!usedAt.contains(literal.text)) {
            usedAt.insert(literal.text, where);
        }
    }
    for (const KeyFamilySpec& family : input.families) {
        for (const QString& value : family.values) {
            const QString key = family.prefix + value;
            if (!table.contains(key)) {
                report.errors << QStringLiteral("family %1: the value \"%2\" has no entry \"%3\"")
                                     .arg(family.prefix, value, key);
                continue;
            }
            if (!usedAt.contains(key)) {
                usedAt.insert(key, QStringLiteral("family ") + family.prefix);
            }
        }
    }

    // Gives at most one error per line but inserts the key even then. A key without a reason thus
    // still counts as listed and is not reported as used nowhere too. A repeated key is counted
    // once.
    auto readList = [&](const QList<KeyListEntry>& list, const QString& name, bool needsReason) {
        QSet<QString> keys;
        for (const KeyListEntry& entry : list) {
            const QString where = QStringLiteral("%1 list line %2").arg(name).arg(entry.line);
            if (!expected.contains(entry.key)) {
                report.errors << QStringLiteral("%1: \"%2\" is no key of the table; take the line out")
                                     .arg(where, entry.key);
            } else if (keys.contains(entry.key)) {
                report.errors << QStringLiteral("%1: \"%2\" stands twice").arg(where, entry.key);
            } else if (needsReason && entry.reason.isEmpty()) {
                report.errors << QStringLiteral("%1: \"%2\" stands without a reason").arg(where, entry.key);
            }
            keys.insert(entry.key);
        }
        return keys;
    };
    const QSet<QString> pending = readList(input.pending, QStringLiteral("pending"), false);
    const QSet<QString> unused = readList(input.unused, QStringLiteral("unused"), true);

    for (const QString& key : input.expectedKeys) {
        const bool used = usedAt.contains(key);
        // The first matching case decides, so a key gets at most one error here. A used key on
        // both lists gets the pending message; the unused one appears once that line is gone.
        if (used && pending.contains(key)) {
            report.errors << QStringLiteral("\"%1\" is used now (%2): take its line out of the pending list")
                                 .arg(key, usedAt.value(key));
        } else if (used && unused.contains(key)) {
            report.errors << QStringLiteral("\"%1\" is used (%2) but stands on the list of keys no page shows")
                                 .arg(key, usedAt.value(key));
        } else if (pending.contains(key) && unused.contains(key)) {
            report.errors << QStringLiteral("\"%1\" stands on both the pending and the unused list").arg(key);
        } else if (!used && !pending.contains(key) && !unused.contains(key)) {
            report.errors << QStringLiteral("\"%1\" is used nowhere, pending for nothing and on no unused list")
                                 .arg(key);
        }
        // Counts expected keys only; usedAt may also hold table keys outside that set, which the
        // next loop reports.
        report.used += used ? 1 : 0;
    }
    // A QSet has no fixed order, so these messages can change places between runs.
    for (const QString& key : table) {
        if (!expected.contains(key)) {
            report.errors << QStringLiteral("\"%1\" has an entry but is no expected key").arg(key);
        }
    }
    report.expected = static_cast<int>(expected.size());
    report.pending = static_cast<int>(pending.size());
    report.unused = static_cast<int>(unused.size());
    return report;
}

}  // namespace nuvra::test
