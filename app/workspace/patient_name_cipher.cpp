#include "workspace/patient_name_cipher.h"

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/text_codec.h"
#include "workspace/handled_error_reporter.h"
#include "workspace/patient_key_derivation.h"

#include <QStringList>

namespace nuvra {
namespace {

constexpr int kSaltBytes = 16;

std::optional<QByteArray> strictBase64(const QString& part)
{
    // Only the canonical padded form: it is what every writer produced, and nothing else is read as it.
    const QByteArray latin = part.toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (part.isEmpty() || !decoded || decoded.decoded.toBase64() != latin ||
        QString::fromLatin1(latin) != part)
        return std::nullopt;
    return decoded.decoded;
}

}  // namespace

bool isDecryptionResultText(const QString& text)
{
    return text == kDecryptAuthRequired || text == kDecryptInvalidData || text == kDecryptMalformedData ||
           text == kDecryptFailed;
}

PatientNameCipher::PatientNameCipher(PatientKeyDerivation* derivation) : derivation_(derivation) {}

PatientKeyDerivation& PatientNameCipher::derivation() const
{
    return derivation_ ? *derivation_ : PatientKeyDerivation::instance();
}

QCoro::Task<QString> PatientNameCipher::encrypt(QString name, QString hashedPassword) const
{
    if (name.isEmpty())
        co_return QString();
    if (hashedPassword.isEmpty()) {
        log(QStringLiteral("Encryption error: Hashed password cannot be empty."));
        co_return QString();
    }
    const auto salt = crypto::randomBytes(kSaltBytes);
    if (!salt) {
        log(QStringLiteral("Encryption error: ") + crypto::toString(salt.error()));
        co_return QString();
    }
    const MasterKeyResult key = co_await derivation().deriveRecordKey(hashedPassword, *salt);
    if (!key) {
        log(QStringLiteral("Encryption error: ") + key.error());
        co_return QString();
    }
    const auto iv = crypto::randomBytes(crypto::aesBlockSize);
    if (!iv) {
        log(QStringLiteral("Encryption error: ") + crypto::toString(iv.error()));
        co_return QString();
    }
    const auto ciphertext = crypto::aes256CbcEncrypt(*key, *iv, name.toUtf8());
    if (!ciphertext) {
        log(QStringLiteral("Encryption error: ") + crypto::toString(ciphertext.error()));
        co_return QString();
    }
    co_return QString::fromLatin1(salt->toBase64() + ':' + iv->toBase64() + ':' + ciphertext->toBase64());
}

QCoro::Task<QString> PatientNameCipher::decrypt(QString stored, QString hashedPassword) const
{
    if (hashedPassword.isEmpty()) {
        log(QStringLiteral("Decryption error: Hashed password cannot be empty."));
        co_return kDecryptAuthRequired;
    }
    if (stored.isEmpty() || !stored.contains(QLatin1Char(':'))) {
        log(QStringLiteral("Decryption error: Invalid payload format"));
        co_return kDecryptInvalidData;
    }
    const QStringList parts = stored.split(QLatin1Char(':'));
    if (parts.size() != 3) {
        log(QStringLiteral("Decryption error: Payload does not have 3 parts"));
        co_return kDecryptMalformedData;
    }
    // Every check happens before libcrypto sees a byte, and all of them end in one text.
    auto fail = [](const QString& why) {
        log(QStringLiteral("Decryption error: ") + why);
        return kDecryptFailed;
    };
    const auto salt = strictBase64(parts[0]);
    const auto iv = strictBase64(parts[1]);
    const auto ciphertext = strictBase64(parts[2]);
    if (!salt || !iv || !ciphertext)
        co_return fail(QStringLiteral("invalid base64"));
    if (salt->size() != kSaltBytes || iv->size() != crypto::aesBlockSize)
        co_return fail(QStringLiteral("salt or IV is not 16 bytes"));
    if (ciphertext->isEmpty() || ciphertext->size() % crypto::aesBlockSize != 0)
        co_return fail(QStringLiteral("ciphertext is not a whole number of blocks"));
    const MasterKeyResult key = co_await derivation().deriveRecordKey(hashedPassword, *salt);
    if (!key)
        co_return fail(key.error());
    const auto plain = crypto::aes256CbcDecrypt(*key, *iv, *ciphertext);
    if (!plain)
        co_return fail(crypto::toString(plain.error()));
    static const Utf8Codec utf8;
    const auto text = utf8.decode(*plain);
    if (!text)
        co_return fail(QStringLiteral("not valid UTF-8"));
    co_return *text;
}

QCoro::Task<QString> PatientNameCipher::decryptWithKeyRebuild(QString stored, QString hashedPassword) const
{
    PatientKeyDerivation& keys = derivation();
    const int generation = keys.generation();
    const QString first = co_await decrypt(stored, hashedPassword);
    if (first != kDecryptFailed)
        co_return first;
    const bool rebuilt = co_await keys.rebuildKey(generation);
    if (!rebuilt) {
        reportPatientDecryptionFailure(false);
        co_return first;
    }
    const QString second = co_await decrypt(stored, hashedPassword);
    if (second == kDecryptFailed)
        reportPatientDecryptionFailure(true);
    co_return second;
}

}  // namespace nuvra
