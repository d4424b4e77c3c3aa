#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace nuvra {

// What a consumer of the record (the export) needs of the patient-name key material; the workspace,
// which holds the cipher and the key, registers the standard one.
struct PatientNameDecryption {
    // The signed-in user's password hash (the secure store's "user_password"), or none.
    std::function<QCoro::Task<std::optional<QString>>()> readUserPasswordHash;
    // The clear text, or one of the cipher's "Error …" texts; never fails by itself.
    std::function<QCoro::Task<QString>(QString encrypted, QString passwordHash)> decryptWithKeyRebuild;

    // The registered one; what an export gets when its options name neither.
    static PatientNameDecryption standard();
    static void setStandard(PatientNameDecryption decryption);
};

}  // namespace nuvra
