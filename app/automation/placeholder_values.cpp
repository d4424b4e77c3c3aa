#include "automation/placeholder_values.h"

#include "platform/ordered_json.h"
#include "record/code_section.h"

#include <QRegularExpression>

namespace nuvra {

PlaceholderValues::PlaceholderValues(std::initializer_list<std::pair<QString, QString>> values)
{
    for (const auto& [name, value] : values) set(name, value);
}

void PlaceholderValues::set(const QString& name, const QString& value)
{
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    entries_.emplace_back(name, value);
}

const QString* PlaceholderValues::find(const QString& name) const
{
    for (const auto& entry : entries_)
        if (entry.first == name) return &entry.second;
    return nullptr;
}

QStringList PlaceholderValues::keys() const
{
    QStringList names;
    for (const auto& entry : entries_) names << entry.first;
    return names;
}

std::optional<QString> resolvePlaceholder(const QString& body, const PlaceholderValues& values)
{
    const qsizetype open = body.indexOf(QLatin1Char('['));
    if (open < 0) {
        const QString* value = values.find(body);
        return value ? std::optional<QString>(*value) : std::nullopt;
    }
    const qsizetype close = body.lastIndexOf(QLatin1Char(']'));
    if (close < 0 || close < open) return std::nullopt;
    bool ok = false;
    const qint64 index = body.mid(open + 1, close - open - 1).toLongLong(&ok);
    if (!ok || index < 0) return std::nullopt;
    const QString* value = values.find(body.left(open));
    if (value == nullptr) return std::nullopt;
    const QList<CodeEntry> entries = parseCodeEntries(*value);
    if (!entries.isEmpty()) {
        if (index >= entries.size()) return std::nullopt;
        return entries[qsizetype(index)].code;
    }
    const QStringList parts = value->split(QLatin1Char('+'));
    if (index >= parts.size()) return std::nullopt;
    return parts[qsizetype(index)].trimmed();
}

QString substitutePlaceholders(const QString& text, const PlaceholderValues& values)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression pattern(QStringLiteral("\\{([^}]+)\\}"));
    QString out;
    qsizetype position = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(position, match.capturedStart() - position);
        const std::optional<QString> value = resolvePlaceholder(match.captured(1), values);
        out += value ? *value : match.captured(0);
        position = match.capturedEnd();
    }
    out += QStringView(text).mid(position);
    return out;
}

SequenceAction substituteActionPlaceholders(const SequenceAction& action, const PlaceholderValues& values)
{
    json::Object parameters;
    for (const auto& [key, value] : action.parameters.fields()) {
        if (const QString* text = json::asString(value)) {
            parameters.append(key, substitutePlaceholders(*text, values));
        } else {
            parameters.append(key, value);
        }
    }
    return action.withParameters(std::move(parameters));
}

}  // namespace nuvra
