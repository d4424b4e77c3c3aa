#include "integration/config_privacy_sanitizer.h"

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
    // The name words of the title patterns, which must hold a letter.
#define NUVRA_WORD u"[\\-'\u2019]*\\p{L}[\\p{L}\\-'\u2019]*"
    static const QRegularExpression lastFirst(
        QString::fromUtf16(u"" NUVRA_WORD u"(?:\\s+" NUVRA_WORD u")*,\\s*" NUVRA_WORD u"(?:\\s+" NUVRA_WORD u")*"),
        QRegularExpression::UseUnicodePropertiesOption);
#undef NUVRA_WORD
    // Whatever stands between a closing parenthesis and "Alter:" is read as the name.
    static const QRegularExpression beforeAge(QStringLiteral("\\)\\s+(.+?)\\s+Alter:"));
    QString text = title;
    text.replace(number, QStringLiteral("(000000)"));
    text.replace(date, QStringLiteral("01.01.1900"));
    text.replace(lastFirst, QStringLiteral("Mustermann, Max"));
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
