/*
 * Converts the arguments of the second-factor route between a loose QVariant and a typed struct.
 * Reading returns nullopt when there is no usable factor id, but merely drops optional parts that
 * do not fit. Writing produces the map form, which the reader accepts again as long as the factor
 * id is not empty.
 */
#include "accounts/mfa_route_arguments.h"

#include <QVariantList>
#include <QVariantMap>

namespace nuvra {

std::optional<MfaRouteArguments> MfaRouteArguments::fromVariant(const QVariant& arguments)
{
    MfaRouteArguments parsed;
    if (arguments.typeId() == QMetaType::QString) {
        parsed.factorId = arguments.toString();
        return parsed.factorId.isEmpty() ? std::nullopt : std::optional(parsed);
    }
    if (arguments.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap map = arguments.toMap();
    const QVariant id = map.value(QStringLiteral("factorId"));
    // The type is checked before converting, because toString() would also turn a number such as
    // 42 into text; here that is refused.
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty()) {
        return std::nullopt;
    }
    parsed.factorId = id.toString();
    const QVariant name = map.value(QStringLiteral("factorName"));
    if (name.typeId() == QMetaType::QString) {
        parsed.factorName = name.toString();
    }
    // An absent key leaves allFactors unset, while a present one yields a list, possibly empty.
    // Entries that are not maps end up with an empty id and are skipped.
    if (map.contains(QStringLiteral("allFactors"))) {
        QList<MfaFactorChoice> choices;
        for (const QVariant& entry : map.value(QStringLiteral("allFactors")).toList()) {
            const QVariantMap factor = entry.toMap();
            MfaFactorChoice choice{factor.value(QStringLiteral("id")).toString(), std::nullopt};
            const QVariant factorName = factor.value(QStringLiteral("name"));
            if (factorName.typeId() == QMetaType::QString) {
                choice.name = factorName.toString();
            }
            if (!choice.id.isEmpty()) {
                choices << choice;
            }
        }
        parsed.allFactors = choices;
    }
    return parsed;
}

QVariant MfaRouteArguments::toVariant() const
{
    // A missing name is stored as an invalid QVariant, which is not a QString, so fromVariant
    // reads it back as no name.
    QVariantMap map{{QStringLiteral("factorId"), factorId},
                    {QStringLiteral("factorName"), factorName ? QVariant(*factorName) : QVariant()}};
    if (allFactors) {
        QVariantList list;
        for (const MfaFactorChoice& choice : *allFactors) {
            list << QVariantMap{{QStringLiteral("id"), choice.id},
                                {QStringLiteral("name"), choice.name ? QVariant(*choice.name) : QVariant()}};
        }
        map.insert(QStringLiteral("allFactors"), list);
    }
    return map;
}

}  // namespace nuvra
