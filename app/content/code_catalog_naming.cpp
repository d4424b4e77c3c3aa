#include "content/code_catalog_naming.h"

#include <QRegularExpression>
#include <QSet>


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

// Cheap tests that rule a pattern out before it runs: a code reference needs an upper-case letter
// followed by a digit, and the "unspecified" phrases end in one of four words.
bool mayHoldCode(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i] >= u'A' && text[i] <= u'Z' && text[i + 1] >= u'0' && text[i + 1] <= u'9')
            return true;
    return false;
}

bool mayBeUnspecified(const QString& text)
{
    // The phrases stand at the very end, before white space only.
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || (text[end - 1] >= u'\t' && text[end - 1] <= u'\r')))
        --end;
    const QStringView rest = QStringView(text).left(end);
    for (const char* word : {"bezeichnet", "n.n.b.", "o.n.a.", "angabe"})
        if (rest.endsWith(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

// A parent's cleaned title prepared once for all its children.
struct ParentWords {
    QString lower;
    QSet<QString> words;
};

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
    if (mayHoldCode(cleaned)) {
        cleaned.remove(trailingCodePattern());
        if (cleaned.contains(QLatin1Char('(')))
            cleaned.replace(parenthesisedCodePattern(), QStringLiteral(" "));
    }
    if (mayBeUnspecified(cleaned))
        cleaned.remove(unspecifiedPattern());
    return cleaned.simplified();
}

namespace {

// relativeDiagnosisName with the parent's lower-case title and word set already made.
QString relativeName(const QString& own, const QString& parent, const ParentWords& parentWords)
{
    const QString ownLower = own.toLower();
    if (ownLower.contains(parentWords.lower))
        return own;
    const QStringList ownWords = ownLower.split(QLatin1Char(' '));
    const bool shared = std::any_of(ownWords.begin(), ownWords.end(),
                                    [&](const QString& w) { return parentWords.words.contains(w); });
    if (!shared)
        return parent;
    if (ownWords.size() <= 2)
        return parent + QLatin1Char(' ') + own;
    return own;
}

}  // namespace

QString relativeDiagnosisName(const QString& own, const QString& parent)
{
    if (own.isEmpty() || parent.isEmpty() || own == parent)
        return own;
    ParentWords parentWords;
    parentWords.lower = parent.toLower();
    const QStringList list = parentWords.lower.split(QLatin1Char(' '));
    parentWords.words = QSet<QString>(list.begin(), list.end());
    return relativeName(own, parent, parentWords);
}

QHash<QString, QString> normalizeDiagnosisNames(const QList<std::pair<QString, QString>>& titles,
                                                QHash<QString, QString>* cleanedTitles)
{
    QHash<QString, QString> cleaned;
    cleaned.reserve(titles.size());
    for (const auto& [code, title] : titles)
        cleaned.insert(code, cleanDiagnosisTitle(title));

    QHash<QString, QString> names;
    names.reserve(titles.size());
    QHash<QString, ParentWords> parents;
    for (const auto& [code, title] : titles) {
        const QString parent = parentKeyOf(code);
        const QString parentTitle = parent.isEmpty() ? QString() : cleaned.value(parent);
        const QString own = cleaned.value(code);
        if (own.isEmpty() || parentTitle.isEmpty() || own == parentTitle) {
            names.insert(code, own);
            continue;
        }
        auto prepared = parents.find(parent);
        if (prepared == parents.end()) {
            ParentWords words;
            words.lower = parentTitle.toLower();
            const QStringList list = words.lower.split(QLatin1Char(' '));
            words.words = QSet<QString>(list.begin(), list.end());
            prepared = parents.insert(parent, words);
        }
        names.insert(code, relativeName(own, parentTitle, *prepared));
    }

    // Siblings that ended up with one name: give them their own titles back when those differ.
    // Each group decides for its own codes only, so the order of the walk does not matter.
    QHash<QString, QHash<QString, QStringList>> byParent;
    for (const auto& [code, title] : titles) {
        if (code.contains(QLatin1Char('.')))
            byParent[parentKeyOf(code)][names.value(code)].append(code);
    }
    for (const QHash<QString, QStringList>& byName : std::as_const(byParent)) {
        for (const QStringList& codes : byName) {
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
        if (!name.isEmpty() && mayBeUnspecified(title) && unspecifiedPattern().match(title).hasMatch()
            && !name.toLower().endsWith(QLatin1String("o.n.a."))) {
            name += QStringLiteral(" o.n.A.");
        }
    }
    if (cleanedTitles != nullptr)
        *cleanedTitles = std::move(cleaned);
    return names;
}

}  // namespace nuvra
