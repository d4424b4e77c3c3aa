#pragma once

#include "automation/placeholder_values.h"
#include "automation/sequence_action.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <variant>

namespace nuvra {

// A placeholder element past the end of its list.
struct MissingElement {
    bool operator==(const MissingElement&) const = default;
};
using PlaceholderLookup = std::variant<std::monostate, QString, MissingElement>;  // monostate: none

// The format error of a skip-condition expression, with its message.
struct ConditionFormatError {
    QString message;
};

struct ConditionEvaluationError {
    QString expression;
    QString cause;
    QString message() const
    {
        return QStringLiteral("Runtime error evaluating skip condition \"%1\": %2").arg(expression, cause);
    }
};

std::expected<PlaceholderLookup, ConditionFormatError> parsePlaceholderExpression(const QString& expression,
                                                                                  const PlaceholderValues& values);
PlaceholderLookup placeholderElement(const std::optional<QString>& value, qint64 index);
bool isAnyExpression(const QString& expression);
std::expected<QStringList, ConditionFormatError> parseAnyExpression(const QString& expression);

// Log lines go to the process log and, through the sink, to the execution log.
class ConditionEvaluator {
public:
    using LineSink = std::function<void(const QString& text)>;

    explicit ConditionEvaluator(LineSink sink = {}) : sink_(std::move(sink)) {}

    static std::expected<bool, ConditionFormatError> isEmptyValue(const QString& expression,
                                                                  const PlaceholderValues& values);
    // A malformed condition never hides an action: it evaluates to "execute".
    std::expected<bool, ConditionEvaluationError> shouldSkip(const QString& expression,
                                                             const PlaceholderValues& values) const;

private:
    void write(const QString& message) const;
    LineSink sink_;
};

std::optional<QString> validateSkipCondition(const QString& expression);
bool hasSkipCondition(const SequenceAction& action);
std::optional<QString> skipConditionOf(const SequenceAction& action);
QString describeSkipReason(const SequenceAction& action, const PlaceholderValues& values);

}  // namespace nuvra
