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

// Whether simplified() would give the text back unchanged: single blanks between words and no
// other white space. (It makes a copy even then.)
bool isSimplified(const QString& text)
{
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = text[i];
        if (c == u' ') {
            if (i == 0 || i + 1 == length || text[i + 1] == u' ')
                return false;
        } else if (c.isSpace()) {
            return false;
        }
    }
    return true;
}

QString parentKeyOf(const QString& code)
{
    const qsizetype dot = code.indexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : code.left(dot);
}

}  // namespace

QString lowerCased(const QString& text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype length = text.size();
    bool upper = false;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = data[i];
        if (c >= 0x100)
            return text.toLower();
        upper = upper || (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    }
    if (!upper)
        return text;
    QString lower(length, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lower.data());
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = data[i];
        out[i] = ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ? char16_t(c + 32) : c;
    }
    return lower;
}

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
    return isSimplified(cleaned) ? cleaned : cleaned.simplified();
}

QString relativeDiagnosisName(const QString& own, const QString& parent)
{
    // Every child title of the catalogue is a complete diagnosis; the parent's title is only the
    // name of a child that has none of its own.
    return own.isEmpty() ? parent : own;
}

DiagnosisNames nameDiagnoses(const QList<std::pair<QString, QString>>& titles)
{
    const qsizetype n = titles.size();
    DiagnosisNames result;
    QStringList& cleaned = result.cleanedTitles;
    QStringList& names = result.names;
    cleaned.reserve(n);
    names.reserve(n);
    QHash<QString, qsizetype> position;
    position.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        position.insert(titles[i].first, i);
        cleaned.append(cleanDiagnosisTitle(titles[i].second));
    }

    for (qsizetype i = 0; i < n; ++i) {
        const QString parent = parentKeyOf(titles[i].first);
        const qsizetype at = parent.isEmpty() ? -1 : position.value(parent, -1);
        names.append(relativeDiagnosisName(cleaned[i], at < 0 ? QString() : cleaned[at]));
    }

    // Siblings that ended up with one name: give them their own titles back when those differ.
    // Each group decides for its own codes only, so the order of the walk does not matter.
    QHash<QString, QHash<QString, QList<qsizetype>>> byParent;
    for (qsizetype i = 0; i < n; ++i) {
        if (titles[i].first.contains(QLatin1Char('.')))
            byParent[parentKeyOf(titles[i].first)][names[i]].append(i);
    }
    for (const QHash<QString, QList<qsizetype>>& byName : std::as_const(byParent)) {
        for (const QList<qsizetype>& group : byName) {
            if (group.size() < 2)
                continue;
            QSet<QString> distinct;
            for (const qsizetype i : group)
                distinct.insert(cleaned[i]);
            if (distinct.size() == group.size()) {
                for (const qsizetype i : group)
                    names[i] = cleaned[i];
            }
        }
    }

    for (qsizetype i = 0; i < n; ++i) {
        QString& name = names[i];
        const QString& title = titles[i].second;
        if (!name.isEmpty() && mayBeUnspecified(title) && unspecifiedPattern().match(title).hasMatch()
            && !lowerCased(name).endsWith(QLatin1String("o.n.a."))) {
            name += QStringLiteral(" o.n.A.");
        }
    }
    return result;
}

QHash<QString, QString> normalizeDiagnosisNames(const QList<std::pair<QString, QString>>& titles)
{
    const DiagnosisNames named = nameDiagnoses(titles);
    QHash<QString, QString> names;
    names.reserve(titles.size());
    for (qsizetype i = 0; i < titles.size(); ++i)
        names.insert(titles[i].first, named.names[i]);
    return names;
}

}  // namespace nuvra
