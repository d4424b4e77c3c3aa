#include "record/code_section.h"

#include "platform/json_writer.h"
#include "platform/ordered_json.h"

#include <QRegularExpression>

#include <algorithm>

namespace nuvra {
namespace {

bool parsesAsJson(const QString& text)
{
    return json::parse(text.toUtf8()).has_value();
}

// {"key" = "value", ...} with keys and values free of double quotes.
bool isEqualsPairObject(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral(R"(^\{\s*"[^"]+"\s*=\s*"[^"]+"\s*(?:,\s*"[^"]+"\s*=\s*"[^"]+"\s*)*\}\z)"));
    return shape.match(text).hasMatch();
}

// Rewrites the "=" pairs as JSON. Whitespace goes only between tokens: the text inside the quotes
// (a code's description) keeps its spaces.
QString rewriteEqualsPairs(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inString = false;
    for (const QChar ch : text) {
        if (ch == u'"') {
            inString = !inString;
            out.append(ch);
        } else if (inString) {
            out.append(ch);
        } else if (ch == u'=') {
            out.append(QChar(u':'));
        } else if (!ch.isSpace()) {
            out.append(ch);
        }
    }
    return out;
}

// The reader keeps repeated members; as in any JSON map, the later one counts.
const json::Value* lastMember(const json::Object& object, const QString& key)
{
    const json::Value* found = nullptr;
    for (const auto& [name, value] : object.fields()) {
        if (name == key)
            found = &value;
    }
    return found;
}

}  // namespace

QString CodeEntry::toString() const
{
    // The catalogues' text form, shared by every code entry.
    return QStringLiteral("BillingCodeEntry(code: ") + code + QStringLiteral(", description: ") +
           description + QLatin1Char(')');
}

QString cleanModelJsonText(const QString& input)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return text;

    static const QRegularExpression fence(QStringLiteral(R"(^```(?:json)?(.*)```\z)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    if (const auto match = fence.match(text); match.hasMatch())
        text = match.captured(1).trimmed();

    static const QRegularExpression leadingJson(QStringLiteral(R"(^json\s*)"),
                                                QRegularExpression::CaseInsensitiveOption);
    if (text.startsWith(QLatin1StringView("json"), Qt::CaseInsensitive))
        text.remove(leadingJson);

    if (text.size() >= 2 && ((text.startsWith(u'"') && text.endsWith(u'"')) ||
                             (text.startsWith(u'\'') && text.endsWith(u'\'')))) {
        text = text.mid(1, text.size() - 2);
        text.replace(QLatin1StringView("\\\""), QLatin1StringView("\""));
        text.replace(QLatin1StringView("\\'"), QLatin1StringView("'"));
    }

    while (text.startsWith(QLatin1StringView("{{")) && text.endsWith(QLatin1StringView("}}")) &&
           text.size() >= 4)
        text = text.mid(1, text.size() - 2);

    if (text.startsWith(u'{') && text.endsWith(u'}')) {
        const qsizetype quotes = text.count(u'\'');
        if (quotes > 0 && quotes % 2 == 0) {
            QString swapped = text;
            swapped.replace(u'\'', u'"');
            if (parsesAsJson(swapped))
                text = swapped;
        }
    }

    if (text.startsWith(u'{') && text.endsWith(u'}') && isEqualsPairObject(text)) {
        const QString rewritten = rewriteEqualsPairs(text);
        if (parsesAsJson(rewritten))
            text = rewritten;
    }
    return text;
}

QList<CodeEntry> parseCodeEntries(const QString& text)
{
    QList<CodeEntry> entries;
    if (text.trimmed().isEmpty())
        return entries;
    const QString cleaned = cleanModelJsonText(text);
    if (cleaned.isEmpty())
        return entries;
    const auto parsed = json::parse(cleaned.toUtf8());
    if (!parsed)
        return entries;
    if (const auto* list = std::get_if<json::Array>(&parsed->storage())) {
        for (const json::Value& element : *list) {
            if (const auto* object = std::get_if<json::Object>(&element.storage())) {
                const json::Value* code = lastMember(*object, QStringLiteral("code"));
                const json::Value* description = lastMember(*object, QStringLiteral("description"));
                entries.append({code ? json::textOf(*code) : QString(),
                                description ? json::textOf(*description) : QString()});
            } else {
                entries.append({json::textOf(element), QString()});
            }
        }
    } else if (const auto* object = std::get_if<json::Object>(&parsed->storage())) {
        // A repeated key keeps its first place and takes the later value.
        for (const auto& field : object->fields()) {
            const QString& key = field.first;
            const json::Value& value = field.second;
            auto same = std::find_if(entries.begin(), entries.end(),
                                     [&](const CodeEntry& e) { return e.code == key; });
            if (same != entries.end())
                same->description = json::textOf(value);
            else
                entries.append({key, json::textOf(value)});
        }
    }
    return entries;
}

QString formatCodeEntries(const QList<CodeEntry>& entries)
{
    if (entries.isEmpty())
        return {};
    json::Array list;
    list.reserve(size_t(entries.size()));
    for (const CodeEntry& entry : entries)
        list.emplace_back(json::Object{{QStringLiteral("code"), entry.code},
                                       {QStringLiteral("description"), entry.description}});
    const auto written = json::write(json::Value(std::move(list)));
    return written ? QString::fromUtf8(*written) : QString();
}

QString normalizeCodeSectionText(const QString& text)
{
    if (text.isEmpty())
        return text;
    const QString cleaned = cleanModelJsonText(text);
    if (cleaned == QLatin1StringView("{}") || cleaned == QLatin1StringView("[]"))
        return {};
    const QList<CodeEntry> entries = parseCodeEntries(text);
    if (!entries.isEmpty())
        return formatCodeEntries(entries);
    return text;
}

}  // namespace nuvra
