/*
 * Converts a context to and from the JSON that the context store holds, and to a text with the
 * token masked.
 */
#include "pvs_api/t2med_session_context.h"

namespace nuvra {

QJsonObject T2medSessionContext::toJson() const
{
    // UTC with milliseconds keeps the exact instant, on which the expiry is reckoned.
    return QJsonObject{{QStringLiteral("kontextId"), kontextId},
                       {QStringLiteral("fhirBaseUrl"), fhirBaseUrl},
                       {QStringLiteral("oAuthToken"), oAuthToken},
                       {QStringLiteral("receivedAt"), receivedAt.toUTC().toString(Qt::ISODateWithMs)}};
}

std::optional<T2medSessionContext> T2medSessionContext::fromJson(const QJsonObject& object)
{
    T2medSessionContext context;
    context.kontextId = object.value(QStringLiteral("kontextId")).toString();
    context.fhirBaseUrl = object.value(QStringLiteral("fhirBaseUrl")).toString();
    context.oAuthToken = object.value(QStringLiteral("oAuthToken")).toString();
    context.receivedAt = QDateTime::fromString(object.value(QStringLiteral("receivedAt")).toString(), Qt::ISODateWithMs);
    // Missing keys read as empty strings and end here. An empty token is allowed, since a context
    // may come without one.
    if (context.kontextId.isEmpty() || context.fhirBaseUrl.isEmpty() || !context.receivedAt.isValid())
        return std::nullopt;
    return context;
}

QString T2medSessionContext::toString() const
{
    // The arg overload with several values fills all places in one pass, so a "%20" in the address
    // is not mistaken for a place marker.
    return QStringLiteral("T2medSessionContext(kontextId: %1, fhirBaseUrl: %2, oAuthToken: %3, receivedAt: %4)")
        .arg(kontextId, fhirBaseUrl, oAuthToken.isEmpty() ? QStringLiteral("none") : QStringLiteral("***"),
             receivedAt.toUTC().toString(Qt::ISODate));
}

}  // namespace nuvra
