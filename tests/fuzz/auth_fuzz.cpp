// The hosted sign-in's texts from arbitrary bytes. A JWT's claims are an object or a reason; the
// auth service's and the database's error bodies always give an error of their kind that names the
// status when the body says nothing; a stored session is read back the same after it is written;
// an enrolment answer has a factor id or says why not; a sign-in answer is a session only with a
// readable access token.
#include "platform/supabase/supabase_types.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr qint64 kNow = 1'767'225'600;  // 2026-01-01

void jwt(const QString& token)
{
    const auto claims = decodeJwtClaims(token);
    if (!claims)
        check(claims.error().startsWith(QStringLiteral("Invalid token: ")));
    // Only a token whose claims can be read is ever taken for a session.
    if (isWellFormedJwt(token))
        check(claims.has_value() && token.count(QLatin1Char('.')) == 2);
}

void errorBodies(const QByteArray& body, int status)
{
    const AppError auth = authErrorFromResponse(status, body);
    check(auth.kind == AppErrorKind::authentication);
    check(auth.statusCode == QString::number(status));
    check(!auth.message.isEmpty());
    auth.toString();

    const AppError database = databaseErrorFromResponse(status, body);
    check(database.kind == AppErrorKind::database);
    check(!database.code.isEmpty());
    database.toString();
}

void storedSession(const QByteArray& bytes)
{
    const std::optional<SupabaseSession> session = storedSessionFrom(QString::fromUtf8(bytes), kNow);
    if (!session)
        return;
    check(!session->accessToken.isEmpty() && !session->refreshToken.isEmpty() && !session->user.id.isEmpty());
    // What the store writes back reads back the same.
    const QString written =
        QString::fromUtf8(QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact));
    const std::optional<SupabaseSession> again = storedSessionFrom(written, kNow + 1000);
    check(again.has_value());
    check(again->accessToken == session->accessToken && again->refreshToken == session->refreshToken);
    check(again->user.id == session->user.id && again->user.factors.size() == session->user.factors.size());
    check(again->expiresAt == session->expiresAt);
    session->toString();
}

// A sign-in answer becomes a session only with both tokens and a readable access token.
void signInAnswer(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return;
    const std::optional<SupabaseSession> session = sessionFromAuthAnswer(document.object(), kNow);
    if (session)
        check(isWellFormedJwt(session->accessToken) && !session->refreshToken.isEmpty());
}

void enrolment(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return;
    const auto enrollment = TotpEnrollment::fromJson(document.object());
    if (!enrollment)
        return;
    check(!enrollment->id.isEmpty());
    if (enrollment->totp)
        check(enrollment->totp->qrCode.startsWith(QLatin1String(kSvgDataPrefix)));
    // The log form does not depend on the secret, the address or the QR code: it never shows them.
    if (enrollment->totp) {
        TotpEnrollment other = *enrollment;
        other.totp = TotpData{QString(), QString(), QString()};
        check(other.toString() == enrollment->toString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    jwt(text);
    // The bytes as the payload of a well-formed token, so that the claims reader sees them as JSON.
    const QByteArray payload = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    jwt(QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2ln"));
    errorBodies(bytes, size > 0 ? 400 + data[0] % 200 : 500);
    storedSession(bytes);
    signInAnswer(bytes);
    enrolment(bytes);
    return 0;
}
