#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace nuvra {

// One line of a GDT or BDT record.
struct GDTField {
    QString fieldId;
    QString content;

    QString toString() const { return QStringLiteral("GDTField(%1: %2)").arg(fieldId, content); }
    bool operator==(const GDTField&) const = default;
};

// The lines of one record, in file order.
struct GDTRecord {
    QList<GDTField> fields;

    // The content of the first field with this id; later fields of the same id are not seen.
    std::optional<QString> valueOf(const QString& fieldId) const
    {
        for (const GDTField& field : fields)
            if (field.fieldId == fieldId) return field.content;
        return std::nullopt;
    }
    QString toString() const { return QStringLiteral("GDTRecord(%1 fields)").arg(fields.size()); }
    bool operator==(const GDTRecord&) const = default;
};

}  // namespace nuvra
