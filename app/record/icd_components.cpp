#include "record/icd_components.h"

#include <QRegularExpression>
#include <QStringList>

namespace nuvra {
namespace {

bool isCertainty(QChar c)
{
    return c == u'G' || c == u'V' || c == u'A' || c == u'Z';
}

bool isSide(QChar c)
{
    return c == u'R' || c == u'L' || c == u'B';
}

}  // namespace

IcdComponents IcdComponents::parse(const QString& code)
{
    IcdComponents result;
    QString text = code.trimmed();
    if (text.isEmpty()) return result;
    text.replace(QLatin1Char('+'), QLatin1Char(' '));
    // Any Unicode blank separates, as trimmed() sees it: a code copied from a letter may carry no-break
    // spaces ("J01.9\u00A0G\u00A0R").
    static const QRegularExpression whitespace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    const QStringList tokens = text.trimmed().split(whitespace, Qt::SkipEmptyParts);
    if (tokens.isEmpty()) return result;
    result.baseCode = tokens.first();
    for (qsizetype i = 1; i < tokens.size(); ++i) {
        const QString token = tokens[i].toUpper().trimmed();
        if (token.size() != 1) continue;
        const QChar letter = token.front();
        if (isCertainty(letter)) {
            if (!result.sicherheit) result.sicherheit = letter;
        } else if (isSide(letter)) {
            if (!result.seite) result.seite = letter;
        }
    }
    while (result.baseCode.size() > 2) {
        const QChar last = result.baseCode.back().toUpper();
        if (isCertainty(last) && !result.sicherheit) {
            result.sicherheit = last;
        } else if (isSide(last) && !result.seite) {
            result.seite = last;
        } else {
            break;
        }
        result.baseCode.chop(1);
    }
    result.baseCode = result.baseCode.trimmed();
    return result;
}

QString IcdComponents::toString() const
{
    const auto letter = [](const std::optional<QChar>& c) { return c ? QString(*c) : QStringLiteral("null"); };
    return QStringLiteral("IcdComponents(baseCode: ") + baseCode + QStringLiteral(", sicherheit: ") + letter(sicherheit) +
           QStringLiteral(", seite: ") + letter(seite) + QLatin1Char(')');
}

}  // namespace nuvra
