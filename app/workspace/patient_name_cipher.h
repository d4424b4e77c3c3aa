#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace nuvra {

class PatientKeyDerivation;

// The texts a decryption gives in place of a name. They are results, not errors, and are never
// cached as names.
inline const QString kDecryptAuthRequired = QStringLiteral("Error: Auth Required");
inline const QString kDecryptInvalidData = QStringLiteral("Error: Invalid Data");
inline const QString kDecryptMalformedData = QStringLiteral("Error: Malformed Data");
inline const QString kDecryptFailed = QStringLiteral("Error Decrypting");

bool isDecryptionResultText(const QString& text);

// Patient names in their stored form: base64(salt) ":" base64(IV) ":" base64(AES-256-CBC ciphertext),
// with a per-record key from HKDF over the master key. There is no MAC; a fourth part would not be
// read by existing installations, so the form stays as it is.
class PatientNameCipher {
public:
    // Uses the process-wide key derivation unless given one (which must outlive the cipher).
    explicit PatientNameCipher(PatientKeyDerivation* derivation = nullptr);

    // "" when the name or the hash is empty or anything fails (logged without the name).
    QCoro::Task<QString> encrypt(QString name, QString hashedPassword) const;
    // The name, or one of the result texts; never fails.
    QCoro::Task<QString> decrypt(QString stored, QString hashedPassword) const;
    // As decrypt, retrying once with a rebuilt key; reports a failure that remains.
    QCoro::Task<QString> decryptWithKeyRebuild(QString stored, QString hashedPassword) const;

private:
    PatientKeyDerivation& derivation() const;
    PatientKeyDerivation* derivation_;
};

}  // namespace nuvra
