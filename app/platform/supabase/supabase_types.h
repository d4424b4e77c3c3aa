#pragma once

#include "platform/app_error.h"
#include "platform/enumeration.h"
#include "platform/http_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace nuvra {

NUVRA_ENUM(AuthChangeEvent, initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, mfaChallengeVerified)

struct SupabaseFactor {
    QString id;
    std::optional<QString> friendlyName;
    QString factorType;  // "totp" or another kind
    QString status;      // "verified" or "unverified"

    static SupabaseFactor fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool isVerifiedTotp() const { return factorType == QLatin1String("totp") && status == QLatin1String("verified"); }
    QString toString() const;
    bool operator==(const SupabaseFactor&) const = default;
};

struct SupabaseUser {
    QString id;
    QString email;
    std::optional<QString> emailConfirmedAt;
    QList<SupabaseFactor> factors;
    QJsonObject userMetadata;

    static SupabaseUser fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    // Never names the e-mail: this form goes into logs.
    QString toString() const;
    bool operator==(const SupabaseUser&) const = default;
};

struct SupabaseSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    std::optional<qint64> expiresAt;  // seconds since the epoch
    SupabaseUser user;

    // Null when the object lacks the tokens.
    static std::optional<SupabaseSession> fromJson(const QJsonObject& object, qint64 nowSeconds);
    QJsonObject toJson() const;
    // Holds no token.
    QString toString() const;
    bool operator==(const SupabaseSession&) const = default;
};

struct AuthResponse {
    std::optional<SupabaseSession> session;
    std::optional<SupabaseUser> user;
    QString toString() const;
    bool operator==(const AuthResponse&) const = default;
};

struct AuthStateEvent {
    AuthChangeEvent event = AuthChangeEvent::initialSession;
    std::optional<SupabaseSession> session;
};

struct TotpData {
    // "data:image/svg+xml;utf-8," followed by the service's SVG text.
    QString qrCode;
    QString secret;
    QString uri;
    // The SVG text without the data-address prefix.
    QString svgText() const;
    bool operator==(const TotpData&) const = default;
};

// The answer of an enrolment. The TOTP data may be missing from an answer; readers check.
struct TotpEnrollment {
    QString id;
    QString type;
    std::optional<QString> friendlyName;
    std::optional<TotpData> totp;

    // Fails only without a factor id.
    static std::expected<TotpEnrollment, QString> fromJson(const QJsonObject& object);
    // Secret, URI and QR code are shown redacted: this form goes into logs.
    QString toString() const;
    bool operator==(const TotpEnrollment&) const = default;
};

inline constexpr const char* kSvgDataPrefix = "data:image/svg+xml;utf-8,";

struct AssuranceLevel {
    std::optional<QString> currentLevel;  // "aal1" / "aal2"
    std::optional<QString> nextLevel;
    QStringList currentAuthenticationMethods;
    bool operator==(const AssuranceLevel&) const = default;
};

// Claims of a JWT's payload; fails for anything that is not a three-part JWT with a JSON payload.
std::expected<QJsonObject, QString> decodeJwtClaims(const QString& token);
// A JWT as the auth service issues one: header and claims base64url-encoded JSON objects, and a
// non-empty base64url signature.
bool isWellFormedJwt(const QString& token);
// The session of a sign-in, sign-up, verification or refresh answer: none when a token is missing or
// the access token is not a well-formed JWT, so that nothing unreadable is stored as a session.
std::optional<SupabaseSession> sessionFromAuthAnswer(const QJsonObject& object, qint64 nowSeconds);

// The auth service's error bodies, both the newer {code, error_code, msg} and the older
// {error, error_description} shapes, weak-password reasons included; non-JSON bodies keep the status.
AppError authErrorFromResponse(int status, const QByteArray& body);
// PostgREST error bodies {code, message, details, hint}; a non-JSON body gives the status as code.
AppError databaseErrorFromResponse(int status, const QByteArray& body);
// The rows of a table answer: an error body for a failure status, no rows for an empty body, one row
// for an object, the array otherwise; malformed JSON is a protocol error.
std::expected<QJsonArray, AppError> tableRowsFromResponse(int status, const QByteArray& body);

// The session as the secure store keeps it (SupabaseSession::toJson); null for anything that is not
// an object with both tokens and a user id.
std::optional<SupabaseSession> storedSessionFrom(const QString& stored, qint64 nowSeconds);

}  // namespace nuvra
