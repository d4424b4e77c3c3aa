#include "patients/patient_name_cipher.h"

#include "accounts/secure_value_store.h"
#include "platform/crypto.h"
#include "platform/handled_error_reporter.h"
#include "platform/log.h"
#include "record/patient_name_decryption.h"
#include "patients/patient_key_derivation.h"
#include "patients/stored_name_form.h"

#include <QStringList>

namespace nuvra {
namespace {

constexpr int kSaltBytes = 16;

QCoro::Task<std::optional<QString>> storedPasswordHash()
{
    auto reading = readUserPasswordHash();
    auto hash = co_await std::move(reading);
    if (!hash) co_return std::nullopt;
    co_return *hash;
}

QCoro::Task<QString> decryptPatientValue(QString encrypted, QString passwordHash)
{
    const PatientNameCipher cipher;
    auto decrypting = cipher.decryptWithKeyRebuild(encrypted, passwordHash);
    QString clear = co_await std::move(decrypting);
    co_return clear;
}

// The record's consumers (the export) read names through the signed-in user's key and this cipher.
const bool registered = [] {
    PatientNameDecryption::setStandard(PatientNameDecryption{&storedPasswordHash, &decryptPatientValue});
    return true;
}();

}  // namespace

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
    auto parts = parseStoredName(stored);
    if (!parts)
        co_return parts.error();
    const MasterKeyResult key = co_await derivation().deriveRecordKey(hashedPassword, parts->salt);
    if (!key) {
        log(QStringLiteral("Decryption error: ") + key.error());
        co_return kDecryptFailed;
    }
    co_return openStoredName(*parts, key->bytes());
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
