#pragma once

#include <QString>

#include <optional>

namespace nuvra {

// An ICD code split into the code itself, its certainty (G, V, A, Z) and its side (R, L, B).
struct IcdComponents {
    QString baseCode;
    std::optional<QChar> sicherheit;
    std::optional<QChar> seite;

    // Letters may follow as separate tokens ("J01.9 G R", "J01.9+G") or stick to the code
    // ("J01.9GR"); the first letter of each kind wins. A code of two characters is never shortened.
    // Never fails.
    static IcdComponents parse(const QString& code);

    QString toString() const;
    bool operator==(const IcdComponents&) const = default;
};

}  // namespace nuvra
