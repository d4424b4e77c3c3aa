#include "fakes/totp_code.h"

#include <QMessageAuthenticationCode>

#include <qrencode.h>

namespace nuvra::fakes::totp {
namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

QString base32Encode(const QByteArray& bytes)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        out += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

std::optional<QByteArray> base32Decode(const QString& text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('=') || ch == QLatin1Char(' ')) {
            continue;
        }
        const char c = char(ch.toUpper().toLatin1());
        const char* found = c == 0 ? nullptr : std::strchr(kAlphabet, c);
        if (found == nullptr) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | quint32(found - kAlphabet);
        bits += 5;
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

QString hotp(const QByteArray& secret, quint64 counter, int digits, QCryptographicHash::Algorithm algorithm)
{
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(message, secret, algorithm);
    const int offset = quint8(mac.back()) & 0x0f;
    const quint32 binary = (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16)
                           | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    quint64 modulus = 1;
    for (int i = 0; i < digits; ++i) {
        modulus *= 10;
    }
    return QStringLiteral("%1").arg(quint64(binary) % modulus, digits, 10, QLatin1Char('0'));
}

QString codeAt(const QByteArray& secret, qint64 unixSeconds, int digits, int stepSeconds,
               QCryptographicHash::Algorithm algorithm)
{
    return hotp(secret, quint64(unixSeconds / stepSeconds), digits, algorithm);
}

QString codeAt(const QString& base32Secret, qint64 unixSeconds)
{
    const auto secret = base32Decode(base32Secret);
    return secret ? codeAt(*secret, unixSeconds) : QString();
}

bool verify(const QString& base32Secret, const QString& code, qint64 unixSeconds)
{
    const auto secret = base32Decode(base32Secret);
    if (!secret || code.size() != 6) {
        return false;
    }
    for (int step = -1; step <= 1; ++step) {
        if (codeAt(*secret, unixSeconds + step * 30) == code) {
            return true;
        }
    }
    return false;
}

QString qrSvg(const QString& text)
{
    const QByteArray data = text.toUtf8();
    QRcode* code = QRcode_encodeString8bit(data.constData(), 0, QR_ECLEVEL_M);
    if (code == nullptr) {
        return {};
    }
    const int margin = 4;
    const int size = code->width + 2 * margin;
    QString path;
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->data[y * code->width + x] & 1) {
                path += QStringLiteral("M%1 %2h1v1h-1z").arg(x + margin).arg(y + margin);
            }
        }
    }
    QRcode_free(code);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %1\" width=\"%1\" height=\"%1\" "
                          "shape-rendering=\"crispEdges\"><rect width=\"%1\" height=\"%1\" fill=\"#ffffff\"/>"
                          "<path fill=\"#000000\" d=\"%2\"/></svg>")
        .arg(size)
        .arg(path);
}

}  // namespace nuvra::fakes::totp
