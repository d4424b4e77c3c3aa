#pragma once

#include "patients/stored_name_form.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace nuvra {

class PatientKeyDerivation;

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
