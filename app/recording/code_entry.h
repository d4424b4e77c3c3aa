#pragma once

#include <QJsonObject>
#include <QString>

namespace nuvra {

// One code of a code section, and the unit of every code search.
struct CodeEntry {
    QString code;
    QString description;

    static CodeEntry fromJson(const QJsonObject& json)
    {
        return CodeEntry{json.value(QLatin1String("code")).toString(),
                         json.value(QLatin1String("description")).toString()};
    }
    QJsonObject toJson() const
    {
        return QJsonObject{{QLatin1String("code"), code}, {QLatin1String("description"), description}};
    }
    QString toString() const
    {
        return QStringLiteral("BillingCodeEntry(code: ") + code + QStringLiteral(", description: ") + description
               + QLatin1Char(')');
    }
    bool operator==(const CodeEntry&) const = default;
};

}  // namespace nuvra
