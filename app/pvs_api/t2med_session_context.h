#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace nuvra {

// The context of a patient that T2med opened through a link: what later requests for that patient
// need. Kept in memory only, in the T2med context store.
struct T2medSessionContext {
    QString kontextId;
    QString fhirBaseUrl;
    QString oAuthToken;  // empty when none
    QDateTime receivedAt;

    static constexpr std::chrono::hours kLifetime{4};

    bool isExpired(const QDateTime& now) const { return receivedAt.msecsTo(now) >= qint64(std::chrono::milliseconds(kLifetime).count()); }

    QJsonObject toJson() const;
    static std::optional<T2medSessionContext> fromJson(const QJsonObject& object);
    // Names the fields; the token is masked.
    QString toString() const;
    bool operator==(const T2medSessionContext&) const = default;
};

}  // namespace nuvra
