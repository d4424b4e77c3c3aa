#pragma once

#include "automation/sequence_action.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

// Placeholder name to prepared text, in a fixed order.
class PlaceholderValues {
public:
    PlaceholderValues() = default;
    PlaceholderValues(std::initializer_list<std::pair<QString, QString>> values);

    void set(const QString& name, const QString& value);
    const QString* find(const QString& name) const;
    QStringList keys() const;
    const std::vector<std::pair<QString, QString>>& entries() const { return entries_; }
    bool operator==(const PlaceholderValues&) const = default;

private:
    std::vector<std::pair<QString, QString>> entries_;
};

// Every "{name}" and "{name[i]}" replaced by its value in one pass over the text, so a value that
// itself holds a placeholder is never substituted again; unresolved placeholders stay.
QString substitutePlaceholders(const QString& text, const PlaceholderValues& values);
std::optional<QString> resolvePlaceholder(const QString& body, const PlaceholderValues& values);
// Text parameters substituted; everything else carried over.
SequenceAction substituteActionPlaceholders(const SequenceAction& action, const PlaceholderValues& values);

}  // namespace nuvra
