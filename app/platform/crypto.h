#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <memory>

// Cryptographic primitives over OpenSSL 3 libcrypto. Nothing here logs or reports key material,
// passwords or plaintexts; error values name only what went wrong.
namespace nuvra::crypto {

enum class CryptoError {
    invalidKeySize,           // AES-256 needs a 32-byte key
    invalidIvSize,            // CBC needs a 16-byte IV
    invalidCiphertextLength,  // empty or not a whole number of 16-byte blocks
    invalidPlaintextLength,   // without padding the plaintext must be whole blocks
    badPadding,               // PKCS#7 padding did not check out: wrong key, wrong IV or altered data
    invalidIterations,        // PBKDF2 needs at least one iteration
    invalidOutputLength,      // non-positive, or beyond what the function can give (HKDF: 255 * 32)
    invalidCount,             // negative number of random bytes
    randomFailure,            // the system's secure random generator gave nothing
    libraryFailure,           // libcrypto failed internally (allocation, missing algorithm)
    invalidEd25519Key,        // Ed25519 keys (seed or public) are 32 bytes
};

QString toString(CryptoError error);

constexpr int sha256Size = 32;
constexpr int aes256KeySize = 32;
constexpr int aesBlockSize = 16;

// Digest and MAC cannot fail on any input; the result is empty only when libcrypto itself fails
// (an allocation), which is logged.
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

// SHA-256 over data that arrives in pieces, such as a download. Empty from finish() only when
// libcrypto fails (logged); a finished hash takes nothing more.
class Sha256Stream {
public:
    Sha256Stream();
    Sha256Stream(Sha256Stream&&) noexcept;
    Sha256Stream& operator=(Sha256Stream&&) noexcept;
    ~Sha256Stream();
    bool add(const char* data, qsizetype size);
    bool add(const QByteArray& data) { return add(data.constData(), data.size()); }
    QByteArray finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// RFC 8018 PBKDF2 with HMAC-SHA-256. No lower bounds beyond iterations >= 1 and length >= 1: the
// parameters are fixed by the callers' stored formats.
std::expected<QByteArray, CryptoError> pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt,
                                                        int iterations, int length);

// The same derivation in slices, for a caller that must hand the event loop back now and then
// during a long derivation. Holds the password-keyed MAC state; it is freed and wiped on destruction.
class Pbkdf2HmacSha256 {
public:
    static std::expected<Pbkdf2HmacSha256, CryptoError>
    start(const QByteArray& password, const QByteArray& salt, int iterations, int length);
    Pbkdf2HmacSha256(Pbkdf2HmacSha256&&) noexcept;
    Pbkdf2HmacSha256& operator=(Pbkdf2HmacSha256&&) noexcept;
    ~Pbkdf2HmacSha256();

    // Runs up to maxIterations further HMAC iterations (each output block costs `iterations` of
    // them); gives true once the whole key is derived. A finished derivation stays finished.
    std::expected<bool, CryptoError> advance(int maxIterations);
    bool isFinished() const;
    // The derived key once finished, else empty.
    QByteArray result() const;

private:
    struct State;
    explicit Pbkdf2HmacSha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// RFC 5869 extract-and-expand with HMAC-SHA-256; an empty salt means HashLen zero bytes, as the
// RFC says. length is 1 to 255 * 32.
std::expected<QByteArray, CryptoError> hkdfSha256(const QByteArray& ikm, const QByteArray& salt,
                                                  const QByteArray& info, int length);

enum class Padding {
    pkcs7,
    none,  // whole blocks only; for protocols that pad themselves and for the raw test vectors
};

// AES-256-CBC. Decryption never hands back a plaintext whose padding did not check out. Note that
// CBC has no integrity of its own: a wrong key still passes the padding check about once in 256
// tries, so callers validate what they decrypted (or MAC the ciphertext).
std::expected<QByteArray, CryptoError> aes256CbcEncrypt(const QByteArray& key32, const QByteArray& iv16,
                                                        const QByteArray& plaintext,
                                                        Padding padding = Padding::pkcs7);
std::expected<QByteArray, CryptoError> aes256CbcDecrypt(const QByteArray& key32, const QByteArray& iv16,
                                                        const QByteArray& ciphertext,
                                                        Padding padding = Padding::pkcs7);

// Bytes from the system's cryptographically secure generator; count 0 gives the empty array.
std::expected<QByteArray, CryptoError> randomBytes(int count);

constexpr int ed25519KeySize = 32;
constexpr int ed25519SignatureSize = 64;

// RFC 8032 Ed25519 (pure). The 32-byte seed is the secret key.
std::expected<QByteArray, CryptoError> ed25519PublicKey(const QByteArray& seed32);
std::expected<QByteArray, CryptoError> ed25519Sign(const QByteArray& seed32, const QByteArray& message);
// False for a wrong size of key or signature, a key that is not a curve point, or a mismatch.
bool ed25519Verify(const QByteArray& publicKey32, const QByteArray& message, const QByteArray& signature64);

// Compares in time that depends only on the length, so a MAC check does not leak how many leading
// bytes matched. Arrays of different lengths are unequal.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

}  // namespace nuvra::crypto
