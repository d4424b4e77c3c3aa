#include "automation/condition_evaluator.h"

#include "platform/automation_log.h"
#include "platform/log.h"
#include "record/code_section.h"

#include <QDateTime>
#include <QRegularExpression>

namespace nuvra {
namespace {

std::expected<std::pair<QString, std::optional<qint64>>, ConditionFormatError> readExpression(const QString& expression)
{
    if (!expression.startsWith(QLatin1Char('{')) || !expression.endsWith(QLatin1Char('}')) || expression.size() < 2)
        return std::unexpected(ConditionFormatError{QStringLiteral("Expression must be wrapped in curly braces: {placeholder}")});
    const QString inner = expression.mid(1, expression.size() - 2);
    if (inner.isEmpty()) return std::unexpected(ConditionFormatError{QStringLiteral("Empty expression content")});
    const qsizetype open = inner.indexOf(QLatin1Char('['));
    if (open < 0) return std::make_pair(inner, std::optional<qint64>());
    const qsizetype close = inner.lastIndexOf(QLatin1Char(']'));
    if (close < 0 || close < open)
        return std::unexpected(
            ConditionFormatError{QStringLiteral("Invalid array notation - missing or misplaced closing bracket")});
    bool ok = false;
    const qint64 index = inner.mid(open + 1, close - open - 1).toLongLong(&ok);
    if (!ok) return std::unexpected(ConditionFormatError{QStringLiteral("Array index must be a number")});
    if (index < 0) return std::unexpected(ConditionFormatError{QStringLiteral("Array index must be a positive number")});
    return std::make_pair(inner.left(open), std::optional<qint64>(index));
}

std::optional<QString> valueOf(const QString& name, const PlaceholderValues& values)
{
    const QString* value = values.find(name);
    return value ? std::optional<QString>(*value) : std::nullopt;
}

}  // namespace

std::expected<PlaceholderLookup, ConditionFormatError> parsePlaceholderExpression(const QString& expression,
                                                                                  const PlaceholderValues& values)
{
    const auto read = readExpression(expression);
    if (!read) return std::unexpected(read.error());
    const auto& [name, index] = *read;
    const std::optional<QString> value = valueOf(name, values);
    if (!index) return value ? PlaceholderLookup(*value) : PlaceholderLookup();
    return placeholderElement(value, *index);
}

PlaceholderLookup placeholderElement(const std::optional<QString>& value, qint64 index)
{
    if (!value) return {};
    const QList<CodeEntry> entries = parseCodeEntries(*value);
    if (!entries.isEmpty()) {
        if (index >= entries.size()) return MissingElement{};
        return entries[qsizetype(index)].code;
    }
    const QStringList parts = value->split(QLatin1Char('+'));
    if (index >= parts.size()) return MissingElement{};
    return parts[qsizetype(index)];
}

bool isAnyExpression(const QString& expression)
{
    return expression.trimmed().startsWith(QStringLiteral("any:"));
}

std::expected<QStringList, ConditionFormatError> parseAnyExpression(const QString& expression)
{
    const QString list = expression.trimmed().mid(4).trimmed();
    if (list.isEmpty())
        return std::unexpected(
            ConditionFormatError{QStringLiteral("any: needs at least one {placeholder}, e.g. any:{history},{findings}")});
    QStringList entries;
    for (const QString& part : list.split(QLatin1Char(','))) {
        const QString entry = part.trimmed();
        if (entry.isEmpty()) return std::unexpected(ConditionFormatError{QStringLiteral("Empty entry in any: list")});
        if (const auto checked = parsePlaceholderExpression(entry, {}); !checked) return std::unexpected(checked.error());
        entries << entry;
    }
    return entries;
}

std::expected<bool, ConditionFormatError> ConditionEvaluator::isEmptyValue(const QString& expression,
                                                                           const PlaceholderValues& values)
{
    const auto lookup = parsePlaceholderExpression(expression, values);
    if (!lookup) return std::unexpected(lookup.error());
    const QString* text = std::get_if<QString>(&*lookup);
    if (text == nullptr) return true;
    const QString trimmed = text->trimmed();
    static const QRegularExpression letterOrDigit(QStringLiteral("[a-zA-Z0-9]"));
    return trimmed.isEmpty() || !letterOrDigit.match(trimmed).hasMatch() || trimmed == u"{}" || trimmed == u"[]"
           || trimmed == u"\"\"" || trimmed == u"''";
}

void ConditionEvaluator::write(const QString& message) const
{
    const QString text = QStringLiteral("ConditionEvaluator: ") + message;
    log(QLatin1Char('[') + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral("] ") + text);
    if (sink_) sink_(text);
}

std::expected<bool, ConditionEvaluationError> ConditionEvaluator::shouldSkip(const QString& expression,
                                                                             const PlaceholderValues& values) const
{
    if (isAnyExpression(expression)) {
        const auto entries = parseAnyExpression(expression);
        if (!entries) {
            write(QStringLiteral("Expression %1: Config error - executing (defensive)").arg(expression));
            return false;
        }
        for (const QString& entry : *entries) {
            const auto empty = isEmptyValue(entry, values);
            if (!empty) {
                write(QStringLiteral("Expression %1: Config error - executing (defensive)").arg(expression));
                return false;
            }
            if (!*empty) {
                write(QStringLiteral("Expression %1: EXECUTE (%2 has content)").arg(expression, entry));
                return false;
            }
        }
        write(QStringLiteral("Expression %1: SKIP (all empty)").arg(expression));
        return true;
    }
    const auto empty = isEmptyValue(expression.trimmed(), values);
    if (!empty) {
        write(QStringLiteral("Expression %1: Config error - executing (defensive)").arg(expression));
        return false;
    }
    write(QStringLiteral("Expression %1: %2").arg(expression, *empty ? "SKIP" : "EXECUTE"));
    return *empty;
}

std::optional<QString> validateSkipCondition(const QString& expression)
{
    if (expression.trimmed().isEmpty()) return std::nullopt;
    if (isAnyExpression(expression)) {
        const auto entries = parseAnyExpression(expression);
        return entries ? std::nullopt : std::optional<QString>(entries.error().message);
    }
    const auto checked = parsePlaceholderExpression(expression.trimmed(), {});
    return checked ? std::nullopt : std::optional<QString>(checked.error().message);
}

std::optional<QString> skipConditionOf(const SequenceAction& action)
{
    const std::optional<QString> condition = action.textParameter(QStringLiteral("skipIfEmpty"));
    if (!condition || condition->trimmed().isEmpty()) return std::nullopt;
    return condition;
}

bool hasSkipCondition(const SequenceAction& action)
{
    return skipConditionOf(action).has_value();
}

QString describeSkipReason(const SequenceAction& action, const PlaceholderValues& values)
{
    const std::optional<QString> condition = skipConditionOf(action);
    if (!condition) return QStringLiteral("No skip condition");
    const QString expression = condition->trimmed();
    // The shown value is the "+"-separated part, whatever the section holds.
    std::optional<QString> value;
    if (const auto read = readExpression(expression)) {
        value = valueOf(read->first, values);
        if (value && read->second) {
            const QStringList parts = value->split(QLatin1Char('+'));
            value = *read->second < parts.size() ? std::optional<QString>(parts[qsizetype(*read->second)]) : std::nullopt;
        }
    }
    if (!value) return QStringLiteral("empty (null value) for expression: ") + *condition;
    if (value->isEmpty()) return QStringLiteral("empty (empty string) for expression: ") + *condition;
    return QStringLiteral("condition met for expression: %1 (value: \"%2\")").arg(*condition, redactedText(*value));
}

}  // namespace nuvra
