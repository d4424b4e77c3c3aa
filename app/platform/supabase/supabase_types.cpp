/*
 * Turns the JSON bodies of the auth and database services into value types and AppError objects,
 * and turns sessions, users and factors back into JSON. Parsing is lenient about single fields: a
 * missing or mistyped string becomes empty or nullopt, and only a few required values make a whole
 * parse fail. Sessions come in by two routes that share SupabaseSession::fromJson:
 * sessionFromAuthAnswer adds a test of the access token's form, storedSessionFrom a test of the
 * user id. Nothing here keeps state or reads a clock; the caller passes in the current time.
 */
#include "platform/supabase/supabase_types.h"

#include <QJsonDocument>

namespace nuvra {
namespace {

// Keeps "absent" apart from "empty": an empty JSON string gives an optional that holds "", while a
// missing key, null or a number gives nullopt.
std::optional<QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString()) {
        return value.toString();
    }
    return std::nullopt;
}

QString orNull(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("null"));
}

// Strict decoding: with AbortOnBase64DecodingErrors a character outside the alphabet fails the
// call instead of being skipped. Padding may be absent, as it is in a JWT. The returned bytes
// count only when ok is true, so callers test ok first.
QByteArray base64UrlDecode(const QString& part, bool& ok)
{
    const auto result = QByteArray::fromBase64Encoding(
        part.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    ok = bool(result);
    return *result;
}

}  // namespace

// Does not fail: a missing field becomes an empty string. A factor without type or status
// therefore never passes isVerifiedTotp(), which compares both.
SupabaseFactor SupabaseFactor::fromJson(const QJsonObject& object)
{
    SupabaseFactor factor;
    factor.id = object.value(QLatin1String("id")).toString();
    factor.friendlyName = optionalText(object, "friendly_name");
    factor.factorType = object.value(QLatin1String("factor_type")).toString();
    factor.status = object.value(QLatin1String("status")).toString();
    return factor;
}

QJsonObject SupabaseFactor::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("factor_type"), factorType},
                       {QStringLiteral("status"), status}};
    // An absent name is written as null, and fromJson reads null back as nullopt, so a round trip
    // gives an equal factor.
    object.insert(QStringLiteral("friendly_name"), friendlyName ? QJsonValue(*friendlyName) : QJsonValue());
    return object;
}

QString SupabaseFactor::toString() const
{
    return QStringLiteral("Factor(id: %1, friendlyName: %2, factorType: %3, status: %4)")
        .arg(id, orNull(friendlyName), factorType, status);
}

SupabaseUser SupabaseUser::fromJson(const QJsonObject& object)
{
    SupabaseUser user;
    user.id = object.value(QLatin1String("id")).toString();
    user.email = object.value(QLatin1String("email")).toString();
    user.emailConfirmedAt = optionalText(object, "email_confirmed_at");
    for (const QJsonValue& factor : object.value(QLatin1String("factors")).toArray()) {
        // Entries that are not objects are skipped; toObject() on them would give an empty object
        // and so a factor without an id.
        if (factor.isObject()) {
            user.factors.append(SupabaseFactor::fromJson(factor.toObject()));
        }
    }
    user.userMetadata = object.value(QLatin1String("user_metadata")).toObject();
    return user;
}

// Uses the same keys that fromJson reads. A session kept as JSON is restored through that pair, so
// a key changed on one side only would lose its field on reload.
QJsonObject SupabaseUser::toJson() const
{
    QJsonArray factorList;
    for (const SupabaseFactor& factor : factors) {
        factorList.append(factor.toJson());
    }
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("factors"), factorList},
                       {QStringLiteral("user_metadata"), userMetadata}};
    object.insert(QStringLiteral("email_confirmed_at"),
                  emailConfirmedAt ? QJsonValue(*emailConfirmedAt) : QJsonValue());
    return object;
}

QString SupabaseUser::toString() const
{
    return QStringLiteral("User(id: %1, emailConfirmedAt: %2, factors: %3)")
        .arg(id, orNull(emailConfirmedAt), QString::number(factors.size()));
}

std::optional<SupabaseSession> SupabaseSession::fromJson(const QJsonObject& object, qint64 nowSeconds)
{
    SupabaseSession session;
    session.accessToken = object.value(QLatin1String("access_token")).toString();
    session.refreshToken = object.value(QLatin1String("refresh_token")).toString();
    // Missing or non-string tokens have become empty strings by now, so this one test covers
    // absent, mistyped and empty tokens.
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty()) {
        return std::nullopt;
    }
    // The default covers a missing or non-string token_type; an empty string in the JSON is kept
    // as it is.
    session.tokenType = object.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    session.expiresIn = object.value(QLatin1String("expires_in")).toInteger(0);
    const QJsonValue expiresAt = object.value(QLatin1String("expires_at"));
    // An absolute expiry wins over the relative one. A session that was written by toJson and read
    // again later keeps its first expiry this way; counting expires_in from the time of reading
    // would move the expiry forward on every load.
    if (expiresAt.isDouble()) {
        session.expiresAt = expiresAt.toInteger();
    } else if (session.expiresIn > 0) {
        // With nowSeconds 1000000 and expires_in 3600 the session expires at 1003600. Without
        // either value expiresAt stays empty, which means unknown.
        session.expiresAt = nowSeconds + session.expiresIn;
    }
    // A missing user does not fail the parse: it gives a user with an empty id, which
    // storedSessionFrom tests for.
    session.user = SupabaseUser::fromJson(object.value(QLatin1String("user")).toObject());
    return session;
}

QJsonObject SupabaseSession::toJson() const
{
    QJsonObject object{{QStringLiteral("access_token"), accessToken},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("token_type"), tokenType},
                       {QStringLiteral("expires_in"), expiresIn},
                       {QStringLiteral("user"), user.toJson()}};
    // An unknown expiry is left out of the object, so that fromJson does not find a number there.
    if (expiresAt) {
        object.insert(QStringLiteral("expires_at"), *expiresAt);
    }
    return object;
}

QString SupabaseSession::toString() const
{
    return QStringLiteral("Session(expiresAt: %1, user: %2)")
        .arg(expiresAt ? QString::number(*expiresAt) : QStringLiteral("null"), user.toString());
}

// Built from the nested toString() forms, so it shows neither tokens nor the e-mail as long as
// those leave them out.
QString AuthResponse::toString() const
{
    return QStringLiteral("AuthResponse(session: %1, user: %2)")
        .arg(session ? session->toString() : QStringLiteral("null"), user ? user->toString() : QStringLiteral("null"));
}

std::expected<TotpEnrollment, QString> TotpEnrollment::fromJson(const QJsonObject& object)
{
    TotpEnrollment enrollment;
    enrollment.id = object.value(QLatin1String("id")).toString();
    enrollment.type = object.value(QLatin1String("type")).toString();
    enrollment.friendlyName = optionalText(object, "friendly_name");
    if (enrollment.id.isEmpty()) {
        return std::unexpected(QStringLiteral("enrolment answer without factor id"));
    }
    const QJsonObject data = object.value(QLatin1String("totp")).toObject();
    const QJsonValue qr = data.value(QLatin1String("qr_code"));
    const QJsonValue secret = data.value(QLatin1String("secret"));
    const QJsonValue uri = data.value(QLatin1String("uri"));
    // All three strings or none: a partial "totp" object leaves totp empty, so a reader that finds
    // it set has every field from the answer. The enrolment itself still succeeds.
    if (qr.isString() && secret.isString() && uri.isString()) {
        const QString prefix = QLatin1String(kSvgDataPrefix);
        const QString svg = qr.toString();
        // The service sends the bare SVG; a prefix already present is not doubled.
        enrollment.totp = TotpData{svg.startsWith(prefix) ? svg : prefix + svg, secret.toString(), uri.toString()};
    }
    return enrollment;
}

QString TotpEnrollment::toString() const
{
    return QStringLiteral("TotpEnrollment(id: %1, type: %2, friendlyName: %3, totp: %4)")
        .arg(id, type, orNull(friendlyName),
             totp ? QStringLiteral("{secret: [redacted], uri: [redacted], qr_code: [redacted]}")
                  : QStringLiteral("null"));
}

// Undoes the prefixing of TotpEnrollment::fromJson. Text without the prefix comes back unchanged.
QString TotpData::svgText() const
{
    const QString prefix = QLatin1String(kSvgDataPrefix);
    return qrCode.startsWith(prefix) ? qrCode.mid(prefix.size()) : qrCode;
}

// Looks at the middle part only and verifies no signature: the result is what the token says about
// itself, not proof that the auth service issued it.
std::expected<QJsonObject, QString> decodeJwtClaims(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // split() keeps empty parts, so "a.b." counts as three and passes this test; isWellFormedJwt
    // is the one that refuses the empty signature.
    if (parts.size() != 3 || parts[1].isEmpty()) {
        return std::unexpected(QStringLiteral("Invalid token: not a JWT"));
    }
    bool ok = false;
    const QByteArray payload = base64UrlDecode(parts[1], ok);
    if (!ok) {
        return std::unexpected(QStringLiteral("Invalid token: payload is not base64url"));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    // Both tests are needed: a payload such as [1] parses without an error but is not an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::unexpected(QStringLiteral("Invalid token: payload is not a JSON object"));
    }
    return document.object();
}

// Tests the form of all three parts without any cryptographic check. The middle part is left to
// decodeJwtClaims at the end.
bool isWellFormedJwt(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[2].isEmpty()) {
        return false;
    }
    bool ok = false;
    const QByteArray signature = base64UrlDecode(parts[2], ok);
    // One base64 character carries 6 bits, less than a byte, so non-empty text does not yet prove
    // a non-empty signature.
    if (!ok || signature.isEmpty()) {
        return false;
    }
    const QByteArray header = base64UrlDecode(parts[0], ok);
    if (!ok) {
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument headerDocument = QJsonDocument::fromJson(header, &error);
    return error.error == QJsonParseError::NoError && headerDocument.isObject() && decodeJwtClaims(token).has_value();
}

// Only the access token is tested as a JWT; for the refresh token it is enough to be non-empty,
// which fromJson has checked.
std::optional<SupabaseSession> sessionFromAuthAnswer(const QJsonObject& object, qint64 nowSeconds)
{
    std::optional<SupabaseSession> session = SupabaseSession::fromJson(object, nowSeconds);
    if (session && !isWellFormedJwt(session->accessToken)) {
        return std::nullopt;
    }
    return session;
}

AppError authErrorFromResponse(int status, const QByteArray& body)
{
    const QString statusText = QString::number(status);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return AppError::authentication(QStringLiteral("Unexpected answer of the auth service (HTTP %1)").arg(status),
                                        statusText);
    }
    const QJsonObject object = document.object();
    QString message;
    // The first non-empty string wins, most specific key first. For {"error": "invalid_grant",
    // "error_description": "Invalid login"} the message is "Invalid login", and "invalid_grant"
    // becomes the code further down.
    for (const char* key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            message = value.toString();
            break;
        }
    }
    if (message.isEmpty()) {
        message = QStringLiteral("Auth service error (HTTP %1)").arg(status);
    }
    QString code;
    // Only strings count as codes: a numeric "code" is passed over and the search goes on to
    // "error".
    if (object.value(QLatin1String("error_code")).isString()) {
        code = object.value(QLatin1String("error_code")).toString();
    } else if (object.value(QLatin1String("code")).isString()) {
        code = object.value(QLatin1String("code")).toString();
    } else if (object.value(QLatin1String("error")).isString()) {
        code = object.value(QLatin1String("error")).toString();
    }
    // A weak password is reported in two ways: as a nested "weak_password" object with its own
    // reasons, or through the code with the reasons at the top level.
    const QJsonValue weak = object.value(QLatin1String("weak_password"));
    QJsonValue reasons;
    if (weak.isObject()) {
        reasons = weak.toObject().value(QLatin1String("reasons"));
    } else if (code == QLatin1String("weak_password")) {
        reasons = object.value(QLatin1String("reasons"));
    }
    // Repeats the condition instead of testing reasons: without a reasons array the error is still
    // a weak-password one, with an empty list.
    if (weak.isObject() || code == QLatin1String("weak_password")) {
        QStringList list;
        for (const QJsonValue& reason : reasons.toArray()) {
            list << reason.toString();
        }
        return AppError::weakPassword(message, list, statusText);
    }
    return AppError::authentication(message, statusText, code);
}

AppError databaseErrorFromResponse(int status, const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return AppError::database(QString::number(status),
                                  QStringLiteral("Unexpected answer of the database (HTTP %1)").arg(status));
    }
    const QJsonObject object = document.object();
    // Null fields, such as a missing hint, become empty strings here.
    const auto text = [&object](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    QString code = text("code");
    // The code from the body goes first; the HTTP status, for example "503", stands in when there
    // is none.
    if (code.isEmpty()) {
        code = QString::number(status);
    }
    return AppError::database(code, text("message"), text("details"), text("hint"));
}

std::expected<QJsonArray, AppError> tableRowsFromResponse(int status, const QByteArray& body)
{
    // The status is tested before the body, because an error body is a JSON object too and would
    // otherwise be returned as a row.
    if (status < 200 || status >= 300) {
        return std::unexpected(databaseErrorFromResponse(status, body));
    }
    // Must come before parsing: an empty body is not valid JSON and would be reported as
    // malformed, though a write that returns no rows answers that way.
    if (body.trimmed().isEmpty()) {
        return QJsonArray{};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::unexpected(
            AppError::httpProtocol(QStringLiteral("database answered HTTP %1 with malformed JSON").arg(status)));
    }
    if (document.isObject()) {
        return QJsonArray{document.object()};
    }
    // A parsed QJsonDocument holds an object or an array, so only the array is left here.
    return document.array();
}

// Empty or malformed text gives a document that is not an object, and so null. nowSeconds matters
// only when the stored object has no numeric expires_at.
std::optional<SupabaseSession> storedSessionFrom(const QString& stored, qint64 nowSeconds)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored.toUtf8());
    if (!document.isObject()) {
        return std::nullopt;
    }
    std::optional<SupabaseSession> session = SupabaseSession::fromJson(document.object(), nowSeconds);
    if (!session || session->user.id.isEmpty()) {
        return std::nullopt;
    }
    return session;
}

}  // namespace nuvra
