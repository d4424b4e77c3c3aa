#pragma once

#include <QString>

namespace nuvra {

// A written ICD code split into its parts: "H90.3G+R" → code "H90.3", certainty "G", side "+R".
struct IcdCodeNotation {
    QString code;
    QString certainty;  // "G", "Z", "A", "V" or empty
    QString side;       // "+R", "+L", "+B" or empty

    QString toString() const
    {
        return QStringLiteral("IcdCodeNotation(code: ") + code + QStringLiteral(", certainty: ") + certainty
               + QStringLiteral(", side: ") + side + QLatin1Char(')');
    }
    bool operator==(const IcdCodeNotation&) const = default;
};

IcdCodeNotation parseIcdCodeNotation(const QString& text);

// The code part as a comparison key: trimmed, notation split off, upper case, one final "." removed.
QString icdCodeKey(const QString& code);

}  // namespace nuvra
