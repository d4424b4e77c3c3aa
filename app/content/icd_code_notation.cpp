#include "content/icd_code_notation.h"

namespace nuvra {

namespace {

// Where the parts of a written code lie: the code is the first `codeLength` characters; then an
// optional certainty letter; then an optional side suffix of two characters.
struct NotationSpan {
    qsizetype codeLength = 0;
    QChar certainty;     // null when none
    qsizetype sideAt = -1;  // start of "+R", "+L" or "+B"; -1 when none
};

NotationSpan spanOf(QStringView text)
{
    NotationSpan span;
    QStringView rest = text;
    for (const char* suffix : {"+R", "+L", "+B"}) {
        if (rest.endsWith(QLatin1String(suffix))) {
            rest.chop(2);
            span.sideAt = rest.size();
            break;
        }
    }
    span.codeLength = rest.size();
    if (!rest.isEmpty()) {
        const QChar last = rest.back();
        if (last == u'G' || last == u'Z' || last == u'A' || last == u'V') {
            const QStringView withoutLetter = rest.chopped(1);
            if (withoutLetter.endsWith(QLatin1Char('+'))) {
                span.codeLength = withoutLetter.size() - 1;
                span.certainty = last;
            } else if (!withoutLetter.isEmpty()) {
                const QChar before = withoutLetter.back();
                if ((before >= u'0' && before <= u'9') || before == u'.') {
                    span.codeLength = withoutLetter.size();
                    span.certainty = last;
                }
            }
        }
    }
    return span;
}

}  // namespace

IcdCodeNotation parseIcdCodeNotation(const QString& text)
{
    const NotationSpan span = spanOf(text);
    return IcdCodeNotation{text.left(span.codeLength), span.certainty.isNull() ? QString() : QString(span.certainty),
                           span.sideAt < 0 ? QString() : text.mid(span.sideAt, 2)};
}

QString icdCodeKey(const QString& code)
{
    const QStringView trimmed = QStringView(code).trimmed();
    QStringView part = trimmed.left(spanOf(trimmed).codeLength);
    QString key = part.toString().toUpper();
    if (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    return key;
}

}  // namespace nuvra
