#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace nuvra {

// One TOTP factor a user may choose at the second-factor check.
struct MfaFactorChoice {
    QString id;
    std::optional<QString> name;
    bool operator==(const MfaFactorChoice&) const = default;
};

// What "/mfa" is opened with: a map {factorId, factorName, allFactors} or the bare factor id.
struct MfaRouteArguments {
    QString factorId;
    std::optional<QString> factorName;
    std::optional<QList<MfaFactorChoice>> allFactors;

    static std::optional<MfaRouteArguments> fromVariant(const QVariant& arguments);
    QVariant toVariant() const;
    bool operator==(const MfaRouteArguments&) const = default;
};

}  // namespace nuvra
