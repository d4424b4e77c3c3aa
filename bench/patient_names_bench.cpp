// Patient names on the device: 5,000 stored forms decrypted with the master key cached (plus the
// name map and one look-up) against a bare OpenSSL loop over the same forms; and the sliced PBKDF2
// without pauses against one PKCS5_PBKDF2_HMAC call. Prints the ratios and exits non-zero when a
// goal is missed.
#include "bench_goals.h"
#include "platform/crypto.h"
#include "platform/secure_store.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace nuvra;

namespace {

// The look-up in decryptAll searches for form 4242, so this must stay above 4242.
constexpr int kForms = 5000;
const QString kHash = QString::fromLatin1(crypto::sha256("bench password").toHex());
const QString kApiKey = QStringLiteral("bench-api-key");

// Finishes without suspending, so fetching the key adds no waiting to a derivation.
QCoro::Task<QString> apiKey()
{
    co_return kApiKey;
}

// Runs a coroutine to its end from ordinary code, with a local event loop that needs the
// application object to exist.
template <typename T> T runSync(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    // The lambda captures nothing and takes pointers instead: a coroutine's frame keeps its
    // parameters, but not the captures of the lambda it came from.
    auto body = [](QCoro::Task<T> t, std::optional<T>* result, QEventLoop* l) -> QCoro::Task<void> {
        result->emplace(co_await t);
        l->quit();
    };
    auto runner = body(std::move(task), &out, &loop);
    // A task that finished without suspending has already called quit(), which does nothing before
    // exec(). Entering the loop then would wait forever.
    if (!out)
        loop.exec();
    return *out;
}

struct Fixture {
    std::shared_ptr<PatientKeyDerivation> keys;
    QStringList stored;
    QByteArray masterKey;

    Fixture()
    {
        // 1,000 iterations keep the set-up short. They do not weigh on the decryption figures,
        // which are taken with the master key already derived.
        keys = std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
            .parameters = {.iterations = 1000, .outputBytes = 32, .iterationsPerSlice = 2000, .pause = {}},
            .fetchApiKey = [] { return apiKey(); }});
        PatientNameCipher cipher(keys.get());
        // For i = 4242 the remainders are 71, 14, 6 and 42, which gives "Nachname4242, Vorname 71
        // 15.7.1982", the name that decryptAll looks up. The running number keeps all names
        // distinct.
        for (int i = 0; i < kForms; ++i)
            stored << runSync(cipher.encrypt(QStringLiteral("Nachname%1, Vorname %2 %3.%4.19%5")
                                                 .arg(i)
                                                 .arg(i % 97)
                                                 .arg(1 + i % 28)
                                                 .arg(1 + i % 12)
                                                 .arg(40 + i % 60),
                                             kHash));
        // The bare OpenSSL loop derives its record keys from this same master key, so both sides
        // decrypt the same forms.
        masterKey = runSync(keys->cachedMasterKey(kHash)).value().bytes();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// As the import does it: one after the other inside one coroutine, into the name map.
QCoro::Task<int> decryptAll(const Fixture* f)
{
    const PatientNameCipher cipher(f->keys.get());
    std::map<QString, QString> byKey;
    for (int i = 0; i < kForms; ++i) {
        const QString name = co_await cipher.decryptWithKeyRebuild(f->stored[i], kHash);
        byKey[normalizePatientNameKey(name).toLower()] = QString::number(i);
    }
    // The normalized, lower-case spelling of form 4242. A hit returns 4242, a miss -1.
    const auto hit = byKey.find(QStringLiteral("nachname4242 | vorname 71 | 15.7.1982"));
    co_return hit == byKey.end() ? -1 : hit->second.toInt();
}

void BM_DecryptWithKeyRebuild5000(benchmark::State& state)
{
    Fixture& f = fixture();
    // One task covers all the forms, so an iteration pays for one event loop, not for 5,000.
    for (auto _ : state)
        benchmark::DoNotOptimize(runSync(decryptAll(&f)));
}
BENCHMARK(BM_DecryptWithKeyRebuild5000)->Unit(benchmark::kMillisecond);

// The same work straight on libcrypto: base64, HKDF, AES-256-CBC, UTF-8.
void BM_BareOpenSsl5000(benchmark::State& state)
{
    Fixture& f = fixture();
    // Algorithms are fetched once, outside the loop, so that the baseline does not pay for a
    // provider look-up with each form.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int ok = 0;
        for (int i = 0; i < kForms; ++i) {
            // A stored form is salt, IV and ciphertext, each in base64 and joined by colons, a
            // character that base64 does not use.
            const QStringList parts = f.stored[i].split(QLatin1Char(':'));
            const QByteArray salt = QByteArray::fromBase64(parts[0].toLatin1());
            const QByteArray iv = QByteArray::fromBase64(parts[1].toLatin1());
            const QByteArray ct = QByteArray::fromBase64(parts[2].toLatin1());
            unsigned char key[32];
            EVP_KDF_CTX* k = EVP_KDF_CTX_new(kdf);
            char digest[] = "SHA256";
            // The salt differs by form, so each needs its own HKDF run. The 15 is the number of
            // label bytes used as info; it must match what the cipher uses, or the derived key is
            // a different one.
            OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                   OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, f.masterKey.data(),
                                                                     size_t(f.masterKey.size())),
                                   OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                                     const_cast<char*>(salt.data()),
                                                                     size_t(salt.size())),
                                   OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                                     const_cast<char*>(kRecordKeyLabel), 15),
                                   OSSL_PARAM_construct_end()};
            EVP_KDF_derive(k, key, sizeof key, params);
            EVP_KDF_CTX_free(k);
            // One AES block of room beyond the ciphertext, as EVP_DecryptUpdate may ask for;
            // truncate() below cuts the rest off.
            QByteArray plain(ct.size() + 16, Qt::Uninitialized);
            int len = 0, tail = 0;
            EVP_DecryptInit_ex2(ctx, aes, key, reinterpret_cast<const unsigned char*>(iv.data()), nullptr);
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                              reinterpret_cast<const unsigned char*>(ct.data()), int(ct.size()));
            // Returns 1 when the padding is right, so ok counts the forms decrypted. The last
            // block is held back until here: a 34-byte text has 48 bytes of ciphertext, of which
            // the update yields 32 and this call 2.
            ok += EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &tail);
            plain.truncate(len + tail);
            benchmark::DoNotOptimize(QString::fromUtf8(plain));
        }
        benchmark::DoNotOptimize(ok);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(aes);
    EVP_KDF_free(kdf);
}
BENCHMARK(BM_BareOpenSsl5000)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2Sliced(benchmark::State& state)
{
    const QByteArray password = kHash.toUtf8() + kApiKey.toUtf8();
    const QByteArray salt = PatientKeyDerivation::saltFromHash(kHash).value();
    for (auto _ : state) {
        // 100,000 iterations in slices of 2,000 make 50 slices. The iterations, output size,
        // password and salt must equal those of BM_Pbkdf2OpenSsl, or the ratio compares different
        // work.
        auto key = runSync(PatientKeyDerivation::pbkdf2Chunked(
            password, salt,
            {.iterations = 100000, .outputBytes = 32, .iterationsPerSlice = 2000, .pause = {}}));
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Pbkdf2Sliced)->Unit(benchmark::kMillisecond);

void BM_Pbkdf2OpenSsl(benchmark::State& state)
{
    const QByteArray password = kHash.toUtf8() + kApiKey.toUtf8();
    const QByteArray salt = PatientKeyDerivation::saltFromHash(kHash).value();
    // 32 bytes are one SHA-256 output, so PBKDF2 goes through its iterations once; a longer key
    // would repeat them for each further block.
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), 100000,
                          EVP_sha256(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Pbkdf2OpenSsl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Set before fixture(), whose key derivation and encryption then run with a store in memory
    // instead of the device's own.
    SecureStore::setInstance(std::make_shared<InMemorySecureStore>());
    fixture();
    // The last number of a row is the highest ratio to the baseline: 1.2 lets the slicing cost at
    // most a fifth more than the single call.
    return nuvra::bench::runWithGoals(
        argc, argv,
        {
            {"5,000 names with the key cached / bare OpenSSL", "BM_DecryptWithKeyRebuild5000",
             "BM_BareOpenSsl5000", 2.0},
            {"sliced PBKDF2 without pauses / PKCS5_PBKDF2_HMAC", "BM_Pbkdf2Sliced", "BM_Pbkdf2OpenSsl", 1.2},
        },
        3);
}
