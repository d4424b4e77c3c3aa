#include "content/icd_code_notation.h"

namespace nuvra {

IcdCodeNotation parseIcdCodeNotation(const QString& text)
{
    QString rest = text;
    QString side;
    for (const char* suffix : {"+R", "+L", "+B"}) {
        if (rest.endsWith(QLatin1String(suffix))) {
            rest.chop(2);
            side = QLatin1String(suffix);
            break;
        }
    }
    if (!rest.isEmpty()) {
        const QChar last = rest.back();
        if (last == u'G' || last == u'Z' || last == u'A' || last == u'V') {
            const QString withoutLetter = rest.chopped(1);
            if (withoutLetter.endsWith(QLatin1Char('+')))
                return IcdCodeNotation{withoutLetter.chopped(1), QString(last), side};
            if (!withoutLetter.isEmpty()) {
                const QChar before = withoutLetter.back();
                if ((before >= u'0' && before <= u'9') || before == u'.')
                    return IcdCodeNotation{withoutLetter, QString(last), side};
            }
        }
    }
    return IcdCodeNotation{rest, QString(), side};
}

QString icdCodeKey(const QString& code)
{
    QString key = parseIcdCodeNotation(code.trimmed()).code.toUpper();
    if (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    return key;
}

}  // namespace nuvra
