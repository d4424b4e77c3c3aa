#include "content/icd_register.h"

#include "content/icd_code_notation.h"
#include "platform/crypto.h"
#include "platform/ordered_json.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace nuvra {

namespace {

const QString kMarker = QStringLiteral("$code_catalog");

QString jsonString(const QString& text)
{
    // Writing a string cannot fail: only non-finite numbers have no JSON form.
    return QString::fromUtf8(json::write(json::Value(text)).value_or(QByteArray("\"\"")));
}

// A member's text as the register lists it: strings as they stand, other values in JSON form.
QString textOf(const QJsonValue& value)
{
    return json::textOf(json::Value::fromQt(value));
}

void putRow(RegisterRows& rows, QHash<QString, qsizetype>& positions, const QString& code, const QString& text)
{
    const auto known = positions.constFind(code);
    if (known != positions.constEnd()) {
        rows[*known].second = text;
        return;
    }
    positions.insert(code, rows.size());
    rows.append({code, text});
}

const QRegularExpression& doubleBracePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{\\{(.*?)\\}\\}"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

const QRegularExpression& singleBracePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{(.*)\\}"), QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

const QRegularExpression& trailingCommaPattern()
{
    static const QRegularExpression pattern(QStringLiteral(",\\s*\\}"));
    return pattern;
}

}  // namespace

RegisterRow RegisterRow::fromJson(const QJsonObject& json)
{
    return RegisterRow{json.value(QLatin1String("code")).toString(), json.value(QLatin1String("description")).toString()};
}

QJsonObject RegisterRow::toJson() const
{
    return QJsonObject{{QLatin1String("code"), code}, {QLatin1String("description"), description}};
}

QString RegisterRow::toString() const
{
    return QStringLiteral("RegisterRow(") + code + QStringLiteral(": ") + description + QLatin1Char(')');
}

QString IcdVocabulary::rowKey(const QString& code, const QString& certainty, const QString& side)
{
    QString key = code.toUpper();
    if (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    return key + QLatin1Char('|') + certainty + QLatin1Char('|') + side;
}

IcdVocabulary IcdVocabulary::fromEntries(const RegisterRows& rows)
{
    IcdVocabulary vocabulary;
    vocabulary.rows_.reserve(rows.size());
    for (const auto& [code, description] : rows) {
        const IcdCodeNotation notation = parseIcdCodeNotation(code);
        vocabulary.rowMap_.insert(rowKey(notation.code, notation.certainty, notation.side), vocabulary.rows_.size());
        vocabulary.rows_.append(RegisterRow{code, description});
    }
    return vocabulary;
}

const RegisterRow* IcdVocabulary::find(const QString& codeKey, const QString& certainty, const QString& side) const
{
    const auto found = rowMap_.constFind(rowKey(codeKey, certainty, side));
    return found == rowMap_.constEnd() ? nullptr : &rows_[*found];
}

QString buildCodeCatalogText(const std::optional<QString>& systemPrompt, const QJsonValue& codeList)
{
    const QString prompt = systemPrompt.value_or(QString());
    if (!codeList.isArray())
        return prompt;
    QStringList lines;
    for (const QJsonValue& element : codeList.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject item = element.toObject();
        const QString code = textOf(item.value(QLatin1String("code")));
        if (code.isEmpty())
            continue;
        lines << QStringLiteral("  ") + jsonString(code) + QStringLiteral(": ")
                     + jsonString(textOf(item.value(QLatin1String("description"))));
    }
    const QString block = QStringLiteral("{{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}}");

    const qsizetype marker = prompt.indexOf(kMarker);
    if (marker >= 0) {
        // Replaced where it stands and as plain text: a "$1" in a description stays "$1".
        QString merged = prompt;
        merged.replace(marker, kMarker.size(), block);
        return merged;
    }
    if (prompt.isEmpty())
        return block;
    QString trimmed = prompt;
    while (trimmed.endsWith(QLatin1Char('\n')) || trimmed.endsWith(QLatin1Char('\r')))
        trimmed.chop(1);
    return trimmed + QLatin1Char('\n') + block;
}

RegisterRows parseRegisterRows(const QString& promptText)
{
    if (promptText.isEmpty())
        return {};
    QRegularExpressionMatch match = doubleBracePattern().match(promptText);
    if (!match.hasMatch())
        match = singleBracePattern().match(promptText);
    if (!match.hasMatch())
        return {};
    QString body = QLatin1Char('{') + match.captured(1) + QLatin1Char('}');
    body.replace(trailingCommaPattern(), QStringLiteral("}"));

    const auto parsed = json::parse(body.toUtf8());
    if (!parsed)
        return {};
    const json::Object* object = json::asObject(*parsed);
    if (object == nullptr || object->isEmpty())
        return {};

    QList<std::pair<QString, QString>> members;
    int codeKeys = 0;
    int codeValues = 0;
    for (const auto& [key, value] : object->fields()) {
        const QString text = json::textOf(value);
        members.append({key, text});
        codeKeys += looksLikeCode(key) ? 1 : 0;
        codeValues += looksLikeCode(text) ? 1 : 0;
    }
    // Written description first: turn it around.
    const bool reversed = codeKeys < codeValues;
    RegisterRows rows;
    QHash<QString, qsizetype> positions;
    for (const auto& [key, text] : members) {
        if (reversed)
            putRow(rows, positions, text, key);
        else
            putRow(rows, positions, key, text);
    }
    return rows;
}

bool looksLikeCode(const QString& text)
{
    if (text.isEmpty() || text.contains(QLatin1Char(' ')) || text.size() >= 16)
        return false;
    int letters = 0;
    int upper = 0;
    bool digit = false;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digit = true;
        if (c.toLower() != c.toUpper()) {
            ++letters;
            if (c == c.toUpper())
                ++upper;
        }
    }
    if (letters == 0)
        return digit;
    return double(upper) >= 0.6 * double(letters);
}

QString registerPromptHash(const QString& promptText)
{
    return QString::fromLatin1(crypto::sha256(promptText.toUtf8()).toHex()).left(32);
}

}  // namespace nuvra
