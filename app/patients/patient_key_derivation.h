#pragma once

#include "patients/stored_name_form.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

// PBKDF2-HMAC-SHA-256 parameters of the patient-name master key. Stored names depend on them.
struct Pbkdf2Sha256Parameters {
    int iterations = 100000;
    int outputBytes = 32;
    // The derivation hands the event loop back this often, for this long, so the UI stays live.
    int iterationsPerSlice = 2000;
    std::chrono::milliseconds pause{1};
};
inline constexpr Pbkdf2Sha256Parameters pbkdf2Sha256Parameters{};

// Derived key bytes. A QByteArray converts from nullptr, which GCC 12 cannot weigh against the
// coroutine handle comparisons inside QCoro::Task; this wrapper does not.
class KeyBytes {
public:
    explicit KeyBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
    const QByteArray& bytes() const { return bytes_; }
    operator const QByteArray&() const { return bytes_; }
    bool operator==(const KeyBytes&) const = default;

private:
    QByteArray bytes_;
};

using MasterKeyResult = std::expected<KeyBytes, QString>;

struct PatientKeyDerivationOptions {
    Pbkdf2Sha256Parameters parameters = pbkdf2Sha256Parameters;
    // The API key: the stored one, else the server's. Empty: fetchUserApiKey.
    std::function<QCoro::Task<QString>()> fetchApiKey = {};
    // The server's API key (stored on success). Empty: fetchUserApiKeyFromServer.
    std::function<QCoro::Task<QString>()> fetchApiKeyFromServer = {};
};

// The master key from the stored password hash and the API key, derived once and shared by every
// caller, with at most one rebuild per key generation.
class PatientKeyDerivation {
public:
    explicit PatientKeyDerivation(PatientKeyDerivationOptions options = {});
    ~PatientKeyDerivation();
    PatientKeyDerivation(const PatientKeyDerivation&) = delete;
    PatientKeyDerivation& operator=(const PatientKeyDerivation&) = delete;

    static PatientKeyDerivation& instance();
    static void setInstance(std::shared_ptr<PatientKeyDerivation> derivation);

    // One derivation, without the cache. Fails when the API key is empty or the hash is not hex.
    QCoro::Task<MasterKeyResult> deriveMasterKey(QString hashedPassword);
    // The shared derivation for this hash; a different hash derives again.
    QCoro::Task<MasterKeyResult> cachedMasterKey(QString hashedPassword);
    QCoro::Task<MasterKeyResult> deriveRecordKey(QString hashedPassword, QByteArray recordSalt);

    // Whether the API key, the second input of the key, can be had (the stored one, else the server's).
    QCoro::Task<bool> hasApiKey();

    // True when a fresh key is (or already was) available.
    QCoro::Task<bool> rebuildKey(int generationSeen);

    int generation() const;
    // How many master-key derivations have begun (each is 100,000 HMAC iterations).
    int derivationsStarted() const;

    // Sign-out: forget the key, move to a new generation and allow one rebuild again. A derivation
    // or rebuild still running finishes for nobody.
    void clear();

    // PBKDF2 in slices with pauses; equal to one PKCS5_PBKDF2_HMAC call.
    static QCoro::Task<MasterKeyResult> pbkdf2Chunked(QByteArray password, QByteArray salt,
                                                      Pbkdf2Sha256Parameters parameters);
    // The 16 bytes written by the first 32 hex characters of the hash.
    static std::optional<QByteArray> saltFromHash(const QString& hashedPassword);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The user's API key: the secure store's when present, else the server's.
QCoro::Task<QString> fetchUserApiKey();
// Reads `users.api_key` of the signed-in user and stores it; "" on any problem (logged).
QCoro::Task<QString> fetchUserApiKeyFromServer();

}  // namespace nuvra
