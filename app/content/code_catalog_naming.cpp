#include "content/code_catalog_naming.h"

#include <QRegularExpression>
#include <QSet>

#include <map>

namespace nuvra {

namespace {

const QRegularExpression& trailingCodePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+[A-Z]\\d{2}(?:\\.\\d+)?[-*]?\\s*$"));
    return pattern;
}

const QRegularExpression& parenthesisedCodePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s*\\([^)]*[A-Z]\\d{2}(?:\\.\\d+)?[^)]*\\)\\s*"));
    return pattern;
}

const QRegularExpression& unspecifiedPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("[,\\s]+(?:nicht n(?:äh|aeh)er bezeichnet|n\\.n\\.b\\.|o\\.n\\.A\\.|ohne n(?:äh|aeh)ere Angabe)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString parentKeyOf(const QString& code)
{
    const qsizetype dot = code.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : code.left(dot);
}

}  // namespace

QString stripTrailingDot(const QString& text)
{
    QString key = text.trimmed().toUpper();
    if (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    return key;
}

QString cleanDiagnosisTitle(const QString& title)
{
    if (title.isEmpty())
        return title;
    QString cleaned = title;
    cleaned.remove(trailingCodePattern());
    cleaned.replace(parenthesisedCodePattern(), QStringLiteral(" "));
    cleaned.remove(unspecifiedPattern());
    return cleaned.simplified();
}

QString relativeDiagnosisName(const QString& own, const QString& parent)
{
    if (own.isEmpty() || parent.isEmpty() || own == parent)
        return own;
    if (own.toLower().contains(parent.toLower()))
        return own;
    const QStringList ownWords = own.toLower().split(QLatin1Char(' '));
    const QStringList parentWords = parent.toLower().split(QLatin1Char(' '));
    const QSet<QString> parentSet(parentWords.begin(), parentWords.end());
    const bool shared = std::any_of(ownWords.begin(), ownWords.end(), [&](const QString& w) { return parentSet.contains(w); });
    if (!shared)
        return parent;
    if (ownWords.size() <= 2)
        return parent + QLatin1Char(' ') + own;
    return own;
}

QHash<QString, QString> normalizeDiagnosisNames(const QList<std::pair<QString, QString>>& titles)
{
    QHash<QString, QString> cleaned;
    cleaned.reserve(titles.size());
    for (const auto& [code, title] : titles)
        cleaned.insert(code, cleanDiagnosisTitle(title));

    QHash<QString, QString> names;
    names.reserve(titles.size());
    for (const auto& [code, title] : titles) {
        const QString parent = parentKeyOf(code);
        const QString parentTitle = parent.isEmpty() ? QString() : cleaned.value(parent);
        names.insert(code, relativeDiagnosisName(cleaned.value(code), parentTitle));
    }

    // Siblings that ended up with one name: give them their own titles back when those differ.
    // Ordered maps keep the walk independent of hashing.
    std::map<QString, std::map<QString, QStringList>> byParent;
    for (const auto& [code, title] : titles) {
        if (code.contains(QLatin1Char('.')))
            byParent[parentKeyOf(code)][names.value(code)].append(code);
    }
    for (const auto& [parent, byName] : byParent) {
        for (const auto& [name, codes] : byName) {
            if (codes.size() < 2)
                continue;
            QSet<QString> distinct;
            for (const QString& code : codes)
                distinct.insert(cleaned.value(code));
            if (distinct.size() == codes.size()) {
                for (const QString& code : codes)
                    names.insert(code, cleaned.value(code));
            }
        }
    }

    for (const auto& [code, title] : titles) {
        QString& name = names[code];
        if (!name.isEmpty() && unspecifiedPattern().match(title).hasMatch()
            && !name.toLower().endsWith(QLatin1String("o.n.a."))) {
            name += QStringLiteral(" o.n.A.");
        }
    }
    return names;
}

}  // namespace nuvra
