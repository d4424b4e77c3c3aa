#include "integration/config_privacy_sanitizer.h"

#include "platform/error_scrubber.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace nuvra {

namespace {

const QRegularExpression& idSegment()
{
    static const QRegularExpression pattern(QStringLiteral("^(?:\\d{2,}|(?=[^/]*\\d)[0-9a-fA-F-]{8,})$"));
    return pattern;
}

// A patient line with placeholders in place of its parts: separators and birth marks stay, so that
// the title keeps its shape for the window matching.
QString placeholderLine(const QString& line)
{
    static const QRegularExpression part(
        QString::fromUtf16(u"(?<date>\\d{1,2}\\.\\d{1,2}\\.\\d{4}|\\d{4}-\\d{2}-\\d{2})"
                           u"|(?<mark>\\*|geb\\.?|geboren|am)(?![\\p{L}])"
                           u"|(?<number>[^\\s|,]*\\d[^\\s|,]*)"
                           u"|(?<name>\\p{L}[\\p{L}\\-'\u2019.]*(?:\\s+(?!(?:geb|geboren|am)(?!\\p{L}))"
                           u"\\p{L}[\\p{L}\\-'\u2019.]*)*)"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression separated(QStringLiteral("[|,]"));
    // Written with separators, the surname comes first; with blanks, one placeholder names both.
    const bool withSeparators = line.contains(separated);
    QString out;
    qsizetype copied = 0;
    int names = 0;
    bool afterDate = false;
    QRegularExpressionMatchIterator parts = part.globalMatch(line);
    while (parts.hasNext()) {
        const QRegularExpressionMatch match = parts.next();
        out += QStringView(line).mid(copied, match.capturedStart() - copied);
        copied = match.capturedEnd();
        if (match.capturedStart(u"date") >= 0) {
            out += match.captured(u"date").contains(u'-') ? QStringLiteral("1900-01-01") : QStringLiteral("01.01.1900");
            afterDate = true;
        } else if (match.capturedStart(u"mark") >= 0) {
            out += match.captured(u"mark");
        } else if (match.capturedStart(u"number") >= 0 || afterDate) {
            out += QStringLiteral("000000");
        } else if (!withSeparators) {
            out += QStringLiteral("Max Mustermann");
        } else {
            out += names++ == 0 ? QStringLiteral("Mustermann") : QStringLiteral("Max");
        }
    }
    out += QStringView(line).mid(copied);
    return out;
}

}  // namespace

QString configFingerprint(const json::Object& document)
{
    // Only at the top level: a "version" inside a section is content.
    const QByteArray bytes = json::writeSorted(document, [](const QString& key) {
                                 return key == QLatin1String("lastModified") || key == QLatin1String("version");
                             }).value_or(QByteArray());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString ConfigPrivacySanitizer::sanitizeUrl(const QString& url)
{
    if (url.isEmpty())
        return url;
    QString text = url.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    const qsizetype authorityStart = scheme < 0 ? 0 : scheme + 3;
    qsizetype slash = text.indexOf(QLatin1Char('/'), authorityStart);
    // A user name and password before the host never leave the device.
    const qsizetype authorityEnd = slash < 0 ? text.size() : slash;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at >= authorityStart && at < authorityEnd) {
        text.remove(authorityStart, at + 1 - authorityStart);
        slash = text.indexOf(QLatin1Char('/'), authorityStart);
    }
    if (slash < 0)
        return text;
    QStringList segments = text.mid(slash + 1).split(QLatin1Char('/'));
    for (QString& segment : segments) {
        if (idSegment().match(segment).hasMatch())
            segment = QStringLiteral("000000");
    }
    return text.left(slash + 1) + segments.join(QLatin1Char('/'));
}

QString ConfigPrivacySanitizer::sanitizeWindowTitle(const QString& title)
{
    static const QRegularExpression number(QStringLiteral("\\((\\d{4,})\\)"));
    static const QRegularExpression date(QStringLiteral("\\d{1,2}\\.\\d{1,2}\\.(?:19|20)\\d{2}"));
    static const QRegularExpression isoDate(QStringLiteral("(?<![\\w\\-])(?:19|20)\\d{2}-\\d{2}-\\d{2}(?![\\w]|-\\d)"));
    // The name words of the title patterns, which must hold a letter; a word that ends in "." is a
    // title or an abbreviation ("Praxis, Dr. Schmidt"), not a first name.
#define NUVRA_WORD u"[\\-'\u2019]*\\p{L}[\\p{L}\\-'\u2019]*"
    static const QRegularExpression lastFirst(
        QString::fromUtf16(u"" NUVRA_WORD u"(?:\\s+" NUVRA_WORD u")*,\\s*" NUVRA_WORD u"(?:\\s+" NUVRA_WORD
                           u")*(?![\\p{L}\\-'\u2019.])"),
        QRegularExpression::UseUnicodePropertiesOption);
#undef NUVRA_WORD
    // A number that stands alone (a file or patient number); digits inside a word ("T2med"), a
    // version ("5.2") or a time ("10:30") belong to the program.
    static const QRegularExpression bareNumber(
        QStringLiteral("(?<![\\p{L}\\d.:])(?<!\\d{4}-)(?<!\\d{4}-\\d{2}-)\\d+(?![\\p{L}\\d]|[.:]\\d|-\\d{2}-\\d{2}(?!\\d))"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Whatever stands between a closing parenthesis and "Alter:" is read as the name.
    static const QRegularExpression beforeAge(QStringLiteral("\\)\\s+(.+?)\\s+Alter:"));
    QString text = title;
    text.replace(number, QStringLiteral("(000000)"));
    text = replacePatientLines(text, placeholderLine);
    text.replace(date, QStringLiteral("01.01.1900"));
    text.replace(isoDate, QStringLiteral("1900-01-01"));
    text.replace(lastFirst, QStringLiteral("Mustermann, Max"));
    text.replace(bareNumber, QStringLiteral("000000"));
    QRegularExpressionMatch match = beforeAge.match(text);
    if (match.hasMatch()) {
        // Keep a date that stood right before "Alter:"; the rest of the span is the name.
        static const QRegularExpression trailingDate(QStringLiteral("\\s+01\\.01\\.1900$"));
        QString span = match.captured(1);
        const QRegularExpressionMatch dateMatch = trailingDate.match(span);
        const QString kept = dateMatch.hasMatch() ? dateMatch.captured(0) : QString();
        text.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral("Max Mustermann") + kept);
    }
    return text;
}

json::Object ConfigPrivacySanitizer::sanitizeNativeDocument(const json::Object& document)
{
    const json::Value* window = document.find(QStringLiteral("emrWindow"));
    const json::Object* object = window ? json::asObject(*window) : nullptr;
    if (!object)
        return document;
    const json::Value* title = object->find(QStringLiteral("windowTitle"));
    const QString* text = title ? json::asString(*title) : nullptr;
    if (!text || text->isEmpty())
        return document;
    json::Object sanitizedWindow = *object;
    sanitizedWindow.set(QStringLiteral("windowTitle"), sanitizeWindowTitle(*text));
    json::Object out = document;
    out.set(QStringLiteral("emrWindow"), std::move(sanitizedWindow));
    return out;
}

json::Object ConfigPrivacySanitizer::sanitizeCdpDocument(const json::Object& document)
{
    const json::Value* section = document.find(QStringLiteral("cdpConfig"));
    const json::Object* config = section ? json::asObject(*section) : nullptr;
    if (!config)
        return document;
    json::Object sanitized = *config;
    if (const json::Value* url = config->find(QStringLiteral("emrUrl")); url && json::asString(*url))
        sanitized.set(QStringLiteral("emrUrl"), sanitizeUrl(*json::asString(*url)));
    if (const json::Value* preset = config->find(QStringLiteral("presetConfiguration")); preset && json::asObject(*preset)) {
        json::Object presetCopy = *json::asObject(*preset);
        if (const json::Value* url = presetCopy.find(QStringLiteral("defaultEmrUrl")); url && json::asString(*url)) {
            const QString clean = sanitizeUrl(*json::asString(*url));
            presetCopy.set(QStringLiteral("defaultEmrUrl"), clean);
        }
        sanitized.set(QStringLiteral("presetConfiguration"), std::move(presetCopy));
    }
    json::Object out = document;
    out.set(QStringLiteral("cdpConfig"), std::move(sanitized));
    return out;
}

}  // namespace nuvra
