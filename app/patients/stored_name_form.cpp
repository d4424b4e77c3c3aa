#include "patients/stored_name_form.h"

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/text_codec.h"

#include <QStringList>

#include <optional>

namespace nuvra {
namespace {

constexpr int kSaltBytes = 16;

// Only the canonical padded form: it is what every writer produced, and nothing else is read as it.
std::optional<QByteArray> strictBase64(const QString& part)
{
    const QByteArray latin = part.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (part.isEmpty() || !decoded || decoded.decoded.toBase64() != latin ||
        QString::fromLatin1(latin) != part)
        return std::nullopt;
    return decoded.decoded;
}

QString failed(const QString& why)
{
    log(QStringLiteral("Decryption error: ") + why);
    return kDecryptFailed;
}

}  // namespace

bool isDecryptionResultText(const QString& text)
{
    return text == kDecryptAuthRequired || text == kDecryptInvalidData || text == kDecryptMalformedData ||
           text == kDecryptFailed;
}

std::expected<StoredNameParts, QString> parseStoredName(const QString& stored)
{
    if (stored.isEmpty() || !stored.contains(QLatin1Char(':'))) {
        log(QStringLiteral("Decryption error: Invalid payload format"));
        return std::unexpected(kDecryptInvalidData);
    }
    const QStringList parts = stored.split(QLatin1Char(':'));
    if (parts.size() != 3) {
        log(QStringLiteral("Decryption error: Payload does not have 3 parts"));
        return std::unexpected(kDecryptMalformedData);
    }
    auto salt = strictBase64(parts[0]);
    auto iv = strictBase64(parts[1]);
    auto ciphertext = strictBase64(parts[2]);
    if (!salt || !iv || !ciphertext)
        return std::unexpected(failed(QStringLiteral("invalid base64")));
    if (salt->size() != kSaltBytes || iv->size() != crypto::aesBlockSize)
        return std::unexpected(failed(QStringLiteral("salt or IV is not 16 bytes")));
    if (ciphertext->isEmpty() || ciphertext->size() % crypto::aesBlockSize != 0)
        return std::unexpected(failed(QStringLiteral("ciphertext is not a whole number of blocks")));
    return StoredNameParts{std::move(*salt), std::move(*iv), std::move(*ciphertext)};
}

QString openStoredName(const StoredNameParts& parts, const QByteArray& recordKey)
{
    const auto plain = crypto::aes256CbcDecrypt(recordKey, parts.iv, parts.ciphertext);
    if (!plain)
        return failed(crypto::toString(plain.error()));
    static const Utf8Codec utf8;
    const auto text = utf8.decode(*plain);
    if (!text)
        return failed(QStringLiteral("not valid UTF-8"));
    return *text;
}

std::expected<QByteArray, QString> recordKeyFor(const QByteArray& masterKey, const QByteArray& salt)
{
    if (salt.size() != kSaltBytes)
        return std::unexpected(QStringLiteral("record salt is not 16 bytes"));
    auto key = crypto::hkdfSha256(masterKey, salt, QByteArray(kRecordKeyLabel), crypto::aes256KeySize);
    if (!key)
        return std::unexpected(crypto::toString(key.error()));
    return *key;
}

}  // namespace nuvra
