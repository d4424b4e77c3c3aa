#include "fakes/totp_code.h"

#include <gtest/gtest.h>

namespace totp = nuvra::fakes::totp;

namespace {

struct Vector {
    qint64 time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
};

// The published test vectors of the TOTP standard (8 digits, 30-second steps).
const Vector kVectors[] = {
    {59, "94287082", "46119246", "90693936"},
    {1111111109, "07081804", "68084774", "25091201"},
    {1111111111, "14050471", "67062674", "99943326"},
    {1234567890, "89005924", "91819424", "93441116"},
    {2000000000, "69279037", "90698825", "38618901"},
    {20000000000, "65353130", "77737706", "47863826"},
};

TEST(TotpCodeTest, MatchesThePublishedVectorsForEveryHash)
{
    const QByteArray key20 = "12345678901234567890";
    const QByteArray key32 = "12345678901234567890123456789012";
    const QByteArray key64 = "1234567890123456789012345678901234567890123456789012345678901234";
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.time);
        EXPECT_EQ(totp::codeAt(key20, v.time, 8, 30, QCryptographicHash::Sha1), QLatin1String(v.sha1));
        EXPECT_EQ(totp::codeAt(key32, v.time, 8, 30, QCryptographicHash::Sha256), QLatin1String(v.sha256));
        EXPECT_EQ(totp::codeAt(key64, v.time, 8, 30, QCryptographicHash::Sha512), QLatin1String(v.sha512));
    }
}

TEST(TotpCodeTest, SixDigitCodesAreTheLowDigitsAndKeepLeadingZeros)
{
    const QByteArray key = "12345678901234567890";
    EXPECT_EQ(totp::codeAt(key, 59), QStringLiteral("287082"));
    EXPECT_EQ(totp::codeAt(key, 1111111109), QStringLiteral("081804"));
}

TEST(TotpCodeTest, Base32RoundTripsAndRejectsForeignCharacters)
{
    const QByteArray key = "12345678901234567890";
    const QString encoded = totp::base32Encode(key);
    EXPECT_EQ(encoded, QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    EXPECT_EQ(totp::base32Decode(encoded.toLower()), key);
    EXPECT_EQ(totp::base32Decode(QStringLiteral("GEZD G===")), QByteArray("123"));
    EXPECT_FALSE(totp::base32Decode(QStringLiteral("GEZ1")).has_value());
    EXPECT_EQ(totp::codeAt(QStringLiteral("not base32!"), 59), QString());
}

TEST(TotpCodeTest, VerifyAcceptsOneStepEitherSideOnly)
{
    const QString secret = totp::base32Encode("12345678901234567890");
    const qint64 t = 1111111111;
    EXPECT_TRUE(totp::verify(secret, totp::codeAt(secret, t), t));
    EXPECT_TRUE(totp::verify(secret, totp::codeAt(secret, t - 30), t));
    EXPECT_TRUE(totp::verify(secret, totp::codeAt(secret, t + 30), t));
    EXPECT_FALSE(totp::verify(secret, totp::codeAt(secret, t - 90), t));
    EXPECT_FALSE(totp::verify(secret, QStringLiteral("12345"), t));
}

}  // namespace
