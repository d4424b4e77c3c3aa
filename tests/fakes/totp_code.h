#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <optional>

// One-time passwords as authenticator apps compute them (RFC 4226 / RFC 6238), for the fake auth
// service, the devstack and tests.
namespace nuvra::fakes::totp {

QString base32Encode(const QByteArray& bytes);
// Upper or lower case, padding and blanks allowed; nullopt for any other character.
std::optional<QByteArray> base32Decode(const QString& text);

QString hotp(const QByteArray& secret, quint64 counter, int digits = 6,
             QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha1);
QString codeAt(const QByteArray& secret, qint64 unixSeconds, int digits = 6, int stepSeconds = 30,
               QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha1);
// The code for a Base32 secret; empty for a secret that does not decode.
QString codeAt(const QString& base32Secret, qint64 unixSeconds);

// True when the code matches the step of the time or one step beside it.
bool verify(const QString& base32Secret, const QString& code, qint64 unixSeconds);

// A QR code of the text as an SVG document (libqrencode, four modules of quiet zone).
QString qrSvg(const QString& text);

}  // namespace nuvra::fakes::totp
