/*
 * Offers hashing, message authentication, key derivation, AES-256-CBC, random bytes and Ed25519
 * over QByteArray, all built on libcrypto's EVP interface. Functions that take keys, lengths or
 * counts of a fixed range check them first, so that a bad argument is told apart from a library
 * failure. Library failures are logged with libcrypto's own text, which also empties the thread's
 * error queue, and come back as a CryptoError or an empty array. Two classes keep state between
 * calls: Pbkdf2HmacSha256 is started, advanced until it returns true and then asked for its
 * result, while Sha256Stream takes any number of add calls and gives its digest once.
 */
#include "platform/crypto.h"

#include "platform/log.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nuvra::crypto {

namespace {

// One deleter with an overload for each libcrypto type, so that Owned releases the object on every
// early return.
struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
template <typename T> using Owned = std::unique_ptr<T, MacDeleter>;

// libcrypto wants a valid pointer even for zero bytes; a null QByteArray may not give one.
const unsigned char* bytes(const QByteArray& data)
{
    static const unsigned char empty = 0;
    return data.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(data.constData());
}

// Only OpenSSL's own error text goes into the line, never an argument.
void logLibraryFailure(const char* operation)
{
    // This text remains when the queue is empty, for instance when a call failed without recording
    // an error.
    char reason[256] = "no reason given";
    if (const unsigned long code = ERR_get_error(); code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    // ERR_get_error removes only the oldest entry; the rest would otherwise show up in the report
    // of a later failure.
    ERR_clear_error();
    log(QStringLiteral("[Crypto] %1 failed: %2").arg(QLatin1String(operation), QLatin1String(reason)));
}

// An expected failure (bad padding) leaves entries on the thread's error queue; drop them so that
// later, unrelated checks of the queue do not see them.
void discardLibraryErrors()
{
    ERR_clear_error();
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
// data() detaches a shared array first, so copies already handed out keep their content.
void wipe(QByteArray& data)
{
    if (!data.isEmpty())
        OPENSSL_cleanse(data.data(), size_t(data.size()));
}

// Not const because OSSL_PARAM_construct_utf8_string takes a plain char pointer. The size 0 passed
// along with it makes libcrypto measure the string itself.
char sha256Name[] = "SHA256";

// Gives a context already keyed for HMAC-SHA-256, or null on failure; the caller does the logging.
Owned<EVP_MAC_CTX> newHmacContext(const QByteArray& key)
{
    Owned<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        return nullptr;
    // The context holds its own reference to the algorithm, so mac may be released when this
    // function returns.
    Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx)
        return nullptr;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256Name, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key would mean "keep the present key" to EVP_MAC_init. bytes() never gives null, so
    // an empty key still counts as a key.
    if (EVP_MAC_init(ctx.get(), bytes(key), size_t(key.size()), params) != 1)
        return nullptr;
    return ctx;
}

// One MAC over the concatenation of the parts with an already keyed context (re-initialised, so
// the key is not set up again).
bool hmacWith(EVP_MAC_CTX* ctx, std::initializer_list<std::pair<const unsigned char*, size_t>> parts,
              unsigned char (&out)[sha256Size])
{
    if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1)
        return false;
    for (const auto& [data, size] : parts) {
        if (EVP_MAC_update(ctx, data, size) != 1)
            return false;
    }
    size_t written = 0;
    // A MAC of any length other than 32 bytes counts as a failure, since the callers use the whole
    // buffer.
    return EVP_MAC_final(ctx, out, &written, sizeof out) == 1 && written == sizeof out;
}

// Fetched once: a fetch looks the algorithm up in the provider tables, which costs more than a
// short derivation itself. The fetched objects may be shared between threads.
EVP_KDF* fetchedKdf(const char* name)
{
    // Both fetches happen on the first call, whichever name is asked for, and C++ makes that
    // initialisation thread-safe. A failed fetch stays null, which deriveWithKdf turns into
    // libraryFailure.
    static Owned<EVP_KDF> hkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    static Owned<EVP_KDF> pbkdf2(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
    if (std::strcmp(name, "HKDF") == 0)
        return hkdf.get();
    if (std::strcmp(name, "PBKDF2") == 0)
        return pbkdf2.get();
    return nullptr;
}

// Falls back to the built-in cipher handle when the fetch gives nothing. The fetched one lives
// until the program ends, so callers must not free it.
const EVP_CIPHER* aes256Cbc()
{
    static const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr), &EVP_CIPHER_free);
    return cipher ? cipher.get() : EVP_aes_256_cbc();
}

// Runs the named KDF and returns exactly length bytes. The caller has checked the length and must
// keep everything that params points to alive until this returns.
std::expected<QByteArray, CryptoError> deriveWithKdf(const char* name, OSSL_PARAM* params, int length)
{
    EVP_KDF* kdf = fetchedKdf(name);
    Owned<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
    if (!ctx) {
        logLibraryFailure(name);
        return std::unexpected(CryptoError::libraryFailure);
    }
    QByteArray out(length, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), size_t(length), params) !=
        1) {
        // A derivation that fails midway may already have written key bytes.
        wipe(out);
        logLibraryFailure(name);
        return std::unexpected(CryptoError::libraryFailure);
    }
    return out;
}

// EVP_*Update take int lengths; feed large inputs in slices.
constexpr qsizetype cipherChunk = qsizetype(1) << 30;

// Does both directions; the callers have checked the sizes of key, iv and input. Encrypting 20
// bytes with PKCS#7 takes a buffer of 36: the update writes 16, the final step 16, and the unused
// 4 are wiped and cut off. Decrypting those 32 bytes takes a buffer of 48 and gives back 20.
std::expected<QByteArray, CryptoError> runCipher(bool encrypt, const QByteArray& key, const QByteArray& iv,
                                                 const QByteArray& input, Padding padding)
{
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), aes256Cbc(), bytes(key), bytes(iv), encrypt ? 1 : 0, nullptr) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding == Padding::pkcs7 ? 1 : 0) != 1) {
        logLibraryFailure(encrypt ? "AES-256-CBC encryption" : "AES-256-CBC decryption");
        return std::unexpected(CryptoError::libraryFailure);
    }
    // One spare block is enough: padding adds at most 16 bytes, and decryption never gives more
    // than it takes in.
    QByteArray out(input.size() + aesBlockSize, Qt::Uninitialized);
    auto* outData = reinterpret_cast<unsigned char*>(out.data());
    qsizetype produced = 0;
    // An input of 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB; the context carries the chaining
    // from one to the next. Empty input skips the loop, and with PKCS#7 encryption the final step
    // alone then writes one block of padding.
    for (qsizetype offset = 0; offset < input.size(); offset += cipherChunk) {
        const int chunk = int(std::min(cipherChunk, input.size() - offset));
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), outData + produced, &written, bytes(input) + offset, chunk) != 1) {
            wipe(out);
            logLibraryFailure(encrypt ? "AES-256-CBC encryption" : "AES-256-CBC decryption");
            return std::unexpected(CryptoError::libraryFailure);
        }
        produced += written;
    }
    int written = 0;
    if (EVP_CipherFinal_ex(ctx.get(), outData + produced, &written) != 1) {
        // The partial plaintext of a failed decryption must not linger in memory either.
        wipe(out);
        // With padding on, a failed final step of a decryption means that the last block did not
        // end in valid padding. That is an answer for the caller, so it is not logged.
        if (!encrypt && padding == Padding::pkcs7) {
            discardLibraryErrors();
            return std::unexpected(CryptoError::badPadding);
        }
        logLibraryFailure(encrypt ? "AES-256-CBC encryption" : "AES-256-CBC decryption");
        return std::unexpected(CryptoError::libraryFailure);
    }
    produced += written;
    // The array was created uninitialised, and decryption may have used the space past the end, so
    // the tail is cleared before it is cut off.
    if (produced < out.size())
        OPENSSL_cleanse(out.data() + produced, size_t(out.size() - produced));
    out.truncate(produced);
    return out;
}

// EVP_CipherInit_ex2 gets bare pointers without lengths and would read past the end of a short key
// or IV. When both are wrong, the key is reported.
std::expected<void, CryptoError> checkCipherArguments(const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != aes256KeySize)
        return std::unexpected(CryptoError::invalidKeySize);
    if (iv.size() != aesBlockSize)
        return std::unexpected(CryptoError::invalidIvSize);
    return {};
}

}  // namespace

QString toString(CryptoError error)
{
    switch (error) {
    case CryptoError::invalidKeySize:
        return QStringLiteral("AES-256 key must be 32 bytes");
    case CryptoError::invalidEd25519Key:
        return QStringLiteral("Ed25519 key must be 32 bytes");
    case CryptoError::invalidIvSize:
        return QStringLiteral("AES-CBC IV must be 16 bytes");
    case CryptoError::invalidCiphertextLength:
        return QStringLiteral("ciphertext must be a non-empty multiple of 16 bytes");
    case CryptoError::invalidPlaintextLength:
        return QStringLiteral("plaintext must be a multiple of 16 bytes when unpadded");
    case CryptoError::badPadding:
        return QStringLiteral("bad padding (wrong key or corrupted data)");
    case CryptoError::invalidIterations:
        return QStringLiteral("iteration count must be positive");
    case CryptoError::invalidOutputLength:
        return QStringLiteral("requested output length is out of range");
    case CryptoError::invalidCount:
        return QStringLiteral("number of random bytes must not be negative");
    case CryptoError::randomFailure:
        return QStringLiteral("secure random generator failed");
    case CryptoError::libraryFailure:
        return QStringLiteral("cryptographic library failure");
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, the
    // compiler can warn when a new enumerator has no text.
    return QStringLiteral("unknown cryptographic error");
}

// An empty result means failure, since a digest has 32 bytes even for empty input.
QByteArray sha256(const QByteArray& data)
{
    QByteArray out(sha256Size, Qt::Uninitialized);
    unsigned int written = 0;
    if (EVP_Digest(bytes(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &written,
                   EVP_sha256(), nullptr) != 1 ||
        written != sha256Size) {
        logLibraryFailure("SHA-256");
        return {};
    }
    return out;
}

// An empty result means failure. When no context could be made, the second test is skipped and mac
// is never read.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    Owned<EVP_MAC_CTX> ctx = newHmacContext(key);
    unsigned char mac[sha256Size];
    if (!ctx || !hmacWith(ctx.get(), {{bytes(data), size_t(data.size())}}, mac)) {
        logLibraryFailure("HMAC-SHA-256");
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(mac), sha256Size);
}

std::expected<QByteArray, CryptoError> pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt,
                                                        int iterations, int length)
{
    if (iterations < 1)
        return std::unexpected(CryptoError::invalidIterations);
    if (length < 1)
        return std::unexpected(CryptoError::invalidOutputLength);
    // The parameter list stores pointers, so iter and pkcs5 have to outlive the derivation. The
    // integer type must also match the construct function used for it.
    uint64_t iter = uint64_t(iterations);
    // pkcs5 = 1 turns off the provider's SP 800-132 minimums (salt, key length, iterations), which
    // the RFC itself does not impose.
    int pkcs5 = 1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_PASSWORD, const_cast<unsigned char*>(bytes(password)), size_t(password.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytes(salt)),
                                          size_t(salt.size())),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256Name, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end(),
    };
    return deriveWithKdf("PBKDF2", params, length);
}

// Progress of a derivation that can pause after any single MAC. The output grows by whole blocks,
// the last one cut to fit, and its size tells when the work is done.
struct Pbkdf2HmacSha256::State {
    Owned<EVP_MAC_CTX> mac;  // keyed with the password
    QByteArray salt;
    int iterations = 0;
    int length = 0;
    uint32_t block = 1;  // RFC 8018 block index, from 1
    // MACs done so far in the current block; 0 means that the next one starts a block from the
    // salt and the index.
    int iterationInBlock = 0;
    // The latest MAC, which is the input of the next one.
    unsigned char u[sha256Size] = {};
    // The XOR of the block's MACs so far; it becomes the block's output after the last iteration.
    unsigned char t[sha256Size] = {};
    QByteArray output;

    ~State()
    {
        // These hold derived key material. The copy a caller took through result() is not touched.
        OPENSSL_cleanse(u, sizeof u);
        OPENSSL_cleanse(t, sizeof t);
        wipe(output);
    }
};

Pbkdf2HmacSha256::Pbkdf2HmacSha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr can destroy a State only where
// the type is complete.
Pbkdf2HmacSha256::Pbkdf2HmacSha256(Pbkdf2HmacSha256&&) noexcept = default;
Pbkdf2HmacSha256& Pbkdf2HmacSha256::operator=(Pbkdf2HmacSha256&&) noexcept = default;
Pbkdf2HmacSha256::~Pbkdf2HmacSha256() = default;

// Checks the arguments and keys the MAC but does no iterations; those are left to advance().
std::expected<Pbkdf2HmacSha256, CryptoError>
Pbkdf2HmacSha256::start(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    if (iterations < 1)
        return std::unexpected(CryptoError::invalidIterations);
    if (length < 1)
        return std::unexpected(CryptoError::invalidOutputLength);
    auto state = std::make_unique<State>();
    state->mac = newHmacContext(password);
    if (!state->mac) {
        logLibraryFailure("PBKDF2-HMAC-SHA-256");
        return std::unexpected(CryptoError::libraryFailure);
    }
    state->salt = salt;
    state->iterations = iterations;
    state->length = length;
    // Space for the whole key up front keeps append from reallocating, which would leave earlier
    // key bytes behind in freed memory.
    state->output.reserve(length);
    return Pbkdf2HmacSha256(std::move(state));
}

// Does at most maxIterations MACs and returns true once the key is complete. With length 40 and 3
// iterations, six MACs are needed: advance(4) finishes block 1, giving 32 bytes, does one MAC of
// block 2 and returns false. The next advance(4) does the last two, appends 8 bytes and returns
// true. Must not be called on an object that was moved from.
std::expected<bool, CryptoError> Pbkdf2HmacSha256::advance(int maxIterations)
{
    if (maxIterations < 1)
        return std::unexpected(CryptoError::invalidIterations);
    State& s = *state_;
    for (int budget = maxIterations; budget > 0 && s.output.size() < s.length; --budget) {
        bool ok;
        if (s.iterationInBlock == 0) {
            // The index goes in with its highest byte first: block 1 is 00 00 00 01 and block 258
            // is 00 00 01 02.
            const unsigned char index[4] = {uchar(s.block >> 24), uchar(s.block >> 16), uchar(s.block >> 8),
                                            uchar(s.block)};
            ok = hmacWith(s.mac.get(), {{bytes(s.salt), size_t(s.salt.size())}, {index, sizeof index}}, s.u);
            std::copy(std::begin(s.u), std::end(s.u), std::begin(s.t));
        } else {
            // The hot loop: plain calls, so that it costs the MAC and little else in any build.
            size_t written = 0;
            ok = EVP_MAC_init(s.mac.get(), nullptr, 0, nullptr) == 1 &&
                 EVP_MAC_update(s.mac.get(), s.u, sizeof s.u) == 1 &&
                 EVP_MAC_final(s.mac.get(), s.u, &written, sizeof s.u) == 1 && written == sizeof s.u;
            // Working on copies avoids alignment and aliasing trouble with the byte arrays. XOR
            // acts on each byte alone, so the byte order of the machine does not matter.
            uint64_t t[4];
            uint64_t u[4];
            std::memcpy(t, s.t, sizeof t);
            std::memcpy(u, s.u, sizeof u);
            t[0] ^= u[0];
            t[1] ^= u[1];
            t[2] ^= u[2];
            t[3] ^= u[3];
            std::memcpy(s.t, t, sizeof t);
        }
        if (!ok) {
            logLibraryFailure("PBKDF2-HMAC-SHA-256");
            return std::unexpected(CryptoError::libraryFailure);
        }
        if (++s.iterationInBlock == s.iterations) {
            // Takes a full block except at the end: with 40 bytes wanted and 32 present, only 8
            // are used.
            const int take = int(std::min<qsizetype>(sha256Size, s.length - s.output.size()));
            s.output.append(reinterpret_cast<const char*>(s.t), take);
            s.iterationInBlock = 0;
            ++s.block;
        }
    }
    return isFinished();
}

bool Pbkdf2HmacSha256::isFinished() const
{
    return state_->output.size() == state_->length;
}

// Empty until the derivation is finished, so a partial key is never handed out.
QByteArray Pbkdf2HmacSha256::result() const
{
    return isFinished() ? state_->output : QByteArray();
}

std::expected<QByteArray, CryptoError> hkdfSha256(const QByteArray& ikm, const QByteArray& salt,
                                                  const QByteArray& info, int length)
{
    // HKDF numbers its blocks with one byte, so 255 blocks of 32 bytes, or 8160 bytes, is the most
    // it can give.
    if (length < 1 || length > 255 * sha256Size)
        return std::unexpected(CryptoError::invalidOutputLength);
    // An absent salt is HashLen zero bytes (RFC 5869 §2.2); giving them explicitly keeps libcrypto
    // from treating a zero-length salt parameter differently.
    static const QByteArray zeroSalt(sha256Size, '\0');
    const QByteArray& effectiveSalt = salt.isEmpty() ? zeroSalt : salt;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256Name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytes(ikm)),
                                          size_t(ikm.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<unsigned char*>(bytes(effectiveSalt)),
                                          size_t(effectiveSalt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytes(info)),
                                          size_t(info.size())),
        OSSL_PARAM_construct_end(),
    };
    return deriveWithKdf("HKDF", params, length);
}

std::expected<QByteArray, CryptoError> aes256CbcEncrypt(const QByteArray& key32, const QByteArray& iv16,
                                                        const QByteArray& plaintext, Padding padding)
{
    if (auto ok = checkCipherArguments(key32, iv16); !ok)
        return std::unexpected(ok.error());
    // Without padding only whole blocks can be encrypted: 32 bytes pass, 20 are refused. With
    // PKCS#7 any length will do, and 1 to 16 bytes are added.
    if (padding == Padding::none && plaintext.size() % aesBlockSize != 0)
        return std::unexpected(CryptoError::invalidPlaintextLength);
    return runCipher(true, key32, iv16, plaintext, padding);
}

// A success with PKCS#7 says only that the padding was well formed, not that the key was right or
// the data unchanged.
std::expected<QByteArray, CryptoError> aes256CbcDecrypt(const QByteArray& key32, const QByteArray& iv16,
                                                        const QByteArray& ciphertext, Padding padding)
{
    if (auto ok = checkCipherArguments(key32, iv16); !ok)
        return std::unexpected(ok.error());
    // A padded ciphertext always has at least the padding block; an unpadded one may be empty.
    if (ciphertext.size() % aesBlockSize != 0 || (padding == Padding::pkcs7 && ciphertext.isEmpty()))
        return std::unexpected(CryptoError::invalidCiphertextLength);
    return runCipher(false, key32, iv16, ciphertext, padding);
}

// A count of 0 gives an empty array without asking the generator, so an empty value here is a
// success and errors come only through CryptoError.
std::expected<QByteArray, CryptoError> randomBytes(int count)
{
    if (count < 0)
        return std::unexpected(CryptoError::invalidCount);
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        logLibraryFailure("RAND_bytes");
        return std::unexpected(CryptoError::randomFailure);
    }
    return out;
}

struct Sha256Stream::State {
    EVP_MD_CTX* ctx = nullptr;
    // Set by finish() and also by any failure, so that add() and finish() need only this one test
    // to refuse further use.
    bool finished = false;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>())
{
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        logLibraryFailure("SHA-256");
        // A constructor has no return value, so the failure shows as false from add() and an empty
        // digest from finish().
        state_->finished = true;
    }
}

Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::add(const char* data, qsizetype size)
{
    // state_ is null once the stream has been moved from.
    if (!state_ || state_->finished || size < 0) {
        return false;
    }
    // Zero bytes succeed without passing data on, so data may be null then.
    if (size > 0 && EVP_DigestUpdate(state_->ctx, data, size_t(size)) != 1) {
        logLibraryFailure("SHA-256");
        state_->finished = true;
        return false;
    }
    return true;
}

QByteArray Sha256Stream::finish()
{
    if (!state_ || state_->finished) {
        return {};
    }
    // Set before the final step, so a second call gives an empty array whether or not this one
    // succeeds.
    state_->finished = true;
    QByteArray out(sha256Size, Qt::Uninitialized);
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(state_->ctx, reinterpret_cast<unsigned char*>(out.data()), &written) != 1 ||
        written != sha256Size) {
        logLibraryFailure("SHA-256");
        return {};
    }
    return out;
}

namespace {

// The same idea as MacDeleter, for the key and digest contexts of the Ed25519 functions.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
template <typename T> using OwnedKey = std::unique_ptr<T, PkeyDeleter>;

// Makes a key pair object from the 32-byte seed, or null on failure; the callers check the size
// first.
OwnedKey<EVP_PKEY> ed25519SecretKey(const QByteArray& seed32)
{
    return OwnedKey<EVP_PKEY>(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed32), size_t(seed32.size())));
}

}  // namespace

std::expected<QByteArray, CryptoError> ed25519PublicKey(const QByteArray& seed32)
{
    if (seed32.size() != ed25519KeySize)
        return std::unexpected(CryptoError::invalidEd25519Key);
    const OwnedKey<EVP_PKEY> key = ed25519SecretKey(seed32);
    QByteArray out(ed25519KeySize, Qt::Uninitialized);
    // Goes in as the room available and comes back as the bytes written, hence the check
    // afterwards.
    size_t length = size_t(out.size());
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
        length != size_t(ed25519KeySize)) {
        logLibraryFailure("Ed25519 key");
        return std::unexpected(CryptoError::libraryFailure);
    }
    return out;
}

std::expected<QByteArray, CryptoError> ed25519Sign(const QByteArray& seed32, const QByteArray& message)
{
    if (seed32.size() != ed25519KeySize)
        return std::unexpected(CryptoError::invalidEd25519Key);
    const OwnedKey<EVP_PKEY> key = ed25519SecretKey(seed32);
    const OwnedKey<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    QByteArray out(ed25519SignatureSize, Qt::Uninitialized);
    size_t length = size_t(out.size());
    // The digest argument is null because Ed25519 hashes the message itself. For the same reason
    // the one-shot EVP_DigestSign is used, as the algorithm takes no message in parts.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytes(message),
                       size_t(message.size())) != 1 ||
        length != size_t(ed25519SignatureSize)) {
        logLibraryFailure("Ed25519 signing");
        return std::unexpected(CryptoError::libraryFailure);
    }
    return out;
}

// Wrong sizes, a key that cannot be loaded, a library failure and a signature that does not match
// all give false, so a caller cannot tell them apart.
bool ed25519Verify(const QByteArray& publicKey32, const QByteArray& message, const QByteArray& signature64)
{
    if (publicKey32.size() != ed25519KeySize || signature64.size() != ed25519SignatureSize)
        return false;
    const OwnedKey<EVP_PKEY> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey32), size_t(publicKey32.size())));
    const OwnedKey<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // The chain stops at the first failing step, so a null key or context is never passed on to
    // libcrypto.
    const bool valid = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(ctx.get(), bytes(signature64), size_t(signature64.size()), bytes(message),
                                        size_t(message.size())) == 1;
    // A mismatch is an expected answer, not a library failure.
    discardLibraryErrors();
    return valid;
}

// The time taken does not depend on where the contents first differ, as it would with memcmp.
// Different lengths return at once, and two empty arrays are equal.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace nuvra::crypto
