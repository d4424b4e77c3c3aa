/*
 * Checks that encrypted patient names stay readable, and that the keys behind them are derived,
 * shared, rebuilt and dropped correctly. A key grows in two steps: password hash and API key give
 * a master key, then the salt kept in each stored name gives that record's own key. The API key
 * comes from a lambda passed by the test, or from the in-memory secure store and table `users`.
 * The fixture installs its fakes as global instances before a test builds its derivation. Call
 * counts and the derivation's generation number show how much work concurrent callers share.
 */
#include "patients/patient_name_cipher.h"

#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "support/test_support.h"
#include "platform/handled_error_reporter.h"
#include "patients/patient_key_derivation.h"
#include "accounts/secure_value_store.h"
#include "workspace_fakes.h"

#include <QStringList>

#include <openssl/evp.h>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Computed outside this code base (Python's hashlib and hmac, the openssl command): a stored form
// that every release must read, so the label and the PBKDF2 parameters can never drift.
const QString kFixtureHash =
    QStringLiteral("5a1ae61acd037e4ad4a3aa31b78a2139974453b9f89883f7cdb32fc2cd08ea42");
const QString kFixtureApiKey = QStringLiteral("nvr_live_7f3c2a91d4e8");
const QByteArray kFixtureMasterKey =
    QByteArray::fromHex("4ad92c0db2980c547c1b6e245bd3ed018f26bae406158f31a816f0dfb74ce4c8");
const QByteArray kFixtureRecordKey =
    QByteArray::fromHex("fd7cb8a98ef2d1932d5e2e623c7684dc60453235d4e18be46fc0c00837ae0b98");
const QString kFixtureStored =
    QStringLiteral("AAECAwQFBgcICQoLDA0ODw==:EBESExQVFhcYGRobHB0eHw==:/EmMuVSAgvNXCKbnyF/VJg==");
// The umlauts and the ß take two bytes each in UTF-8, so the 11 characters are 14 bytes and fill
// one padded AES block. A Latin-1 slip on either side would show here.
const QString kFixtureName = QStringLiteral("Jürgen Größ");

const QString kHash = QString::fromLatin1(crypto::sha256("another password").toHex());

Pbkdf2Sha256Parameters fast()
{
    // 50 iterations at 20 per slice leave a remainder of 10, so the tests using these parameters
    // cover an uneven split too. The low count and the zero pause keep them quick; nothing stored
    // outside a test may depend on these values.
    return {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 20, .pause = 0ms};
}

// The value is taken by copy because the coroutine frame must own it; a reference could outlive
// the temporary that a lambda passes in.
QCoro::Task<QString> constant(QString value)
{
    co_return value;
}

// Suspends before answering, which leaves time for a second caller to arrive while the first is
// still waiting. The value is copied at the call, so a later change to the caller's variable does
// not alter a read already under way.
QCoro::Task<QString> delayed(QString value, std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    co_return value;
}

// The reference result: one unsliced OpenSSL call. The output array gets its full length first,
// because OpenSSL writes into the caller's buffer and does not grow it.
QByteArray opensslPbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()), iterations,
                      EVP_sha256(), length, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// The installed reporter holds a pointer to this object, so the object must stay where it was
// built; the destructor uninstalls the reporter before `sent` goes away.
struct Reports {
    std::vector<HandledErrorReport> sent;
    Reports()
    {
        HandledErrorReporter::setInstance(std::make_shared<HandledErrorReporter>(
            [this](const HandledErrorReport& r) { sent.push_back(r); }));
    }
    ~Reports() { HandledErrorReporter::setInstance(nullptr); }
    int count(const QString& message) const
    {
        return int(
            std::count_if(sent.begin(), sent.end(), [&](const auto& r) { return r.message == message; }));
    }
};

class PatientNameCipherTest : public ::testing::Test {
protected:
    PatientNameCipherTest()
    {
        SecureStore::setInstance(store);
        AuthSessionSource::setInstance(session);
        PatientTables::setInstance(tables);
        session->signIn(QStringLiteral("user-a"));
        // The secure store starts without an API key, so the first key read of a test over the
        // real sources ends at this row.
        tables->users[QStringLiteral("user-a")] =
            QJsonObject{{QStringLiteral("api_key"), QStringLiteral("key-a")}};
    }
    ~PatientNameCipherTest() override
    {
        PatientTables::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
        // Dropping the derivation also drops its cached master key, which a later test using the
        // same `kHash` could otherwise pick up.
        PatientKeyDerivation::setInstance(nullptr);
    }

    // A derivation over the real key sources (secure store, then table `users`).
    std::shared_ptr<PatientKeyDerivation> realSources(Pbkdf2Sha256Parameters parameters = fast())
    {
        // No fetch functions are given, which leaves the derivation on its own sources.
        auto derivation =
            std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{.parameters = parameters});
        // Ciphers built without an argument work with this instance, so the returned pointer lets
        // a test read the counters of the very derivation its cipher uses.
        PatientKeyDerivation::setInstance(derivation);
        return derivation;
    }

    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<test::SettableAuthSession> session = std::make_shared<test::SettableAuthSession>();
    std::shared_ptr<test::InMemoryPatientTables> tables = std::make_shared<test::InMemoryPatientTables>();
    Reports reports;
};

TEST_F(PatientNameCipherTest, KnownAnswerFixtureReadsWithTheShippedParameters)
{
    // `parameters` is left out on purpose of the check: the defaults are what must reproduce the
    // fixture. Master key, record key and name are then compared in turn, so the first failing
    // line tells which stage has changed.
    auto derivation = std::make_shared<PatientKeyDerivation>(
        PatientKeyDerivationOptions{.fetchApiKey = [] { return constant(kFixtureApiKey); }});
    EXPECT_EQ(test::await(derivation->deriveMasterKey(kFixtureHash)).value().bytes(), kFixtureMasterKey);
    EXPECT_EQ(test::await(derivation->deriveRecordKey(
                              kFixtureHash, QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")))
                  .value()
                  .bytes(),
              kFixtureRecordKey);
    // The cipher gets a raw pointer, so `derivation` has to stay alive as long as the cipher is in
    // use.
    PatientNameCipher cipher(derivation.get());
    EXPECT_EQ(test::await(cipher.decrypt(kFixtureStored, kFixtureHash)), kFixtureName);
}

TEST_F(PatientNameCipherTest, SlicedDerivationEqualsOneLibraryCall)
{
    const QByteArray password = "hash-and-api-key";
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    struct Case {
        int iterations, slice, length;
    };
    // The cases cover the edges of slicing: 1 of 2000 is less than a slice, 2000 is exactly one,
    // 4001 is two and a single iteration, 777 by 100 leaves 77, and 10 by 3 leaves 1. Lengths 64
    // and 20 ask for two SHA-256 blocks and for part of one. Only the 2000 and 4001 cases pause
    // between slices.
    for (const Case c : {Case{1, 2000, 32}, Case{2000, 2000, 32}, Case{4001, 2000, 32}, Case{777, 100, 64},
                         Case{10, 3, 20}}) {
        const auto sliced =
            test::await(PatientKeyDerivation::pbkdf2Chunked(password, salt,
                                                            {.iterations = c.iterations,
                                                             .outputBytes = c.length,
                                                             .iterationsPerSlice = c.slice,
                                                             .pause = c.iterations > 1000 ? 1ms : 0ms}));
        ASSERT_TRUE(sliced.has_value());
        EXPECT_EQ(sliced->bytes(), opensslPbkdf2(password, salt, c.iterations, c.length))
            << c.iterations << "/" << c.slice;
    }
}

TEST_F(PatientNameCipherTest, NamesRoundTripAndEveryEncryptionIsFresh)
{
    realSources();
    PatientNameCipher cipher;
    const QString first = test::await(cipher.encrypt(kFixtureName, kHash));
    const QString second = test::await(cipher.encrypt(kFixtureName, kHash));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    for (const QString& stored : {first, second}) {
        const QStringList parts = stored.split(QLatin1Char(':'));
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(QByteArray::fromBase64(parts[0].toLatin1()).size(), 16);
        EXPECT_EQ(QByteArray::fromBase64(parts[1].toLatin1()).size(), 16);
        EXPECT_EQ(test::await(cipher.decrypt(stored, kHash)), kFixtureName);
    }
    // Salt and IV are compared separately, because the two stored forms would already differ if
    // just one of them were fresh.
    EXPECT_NE(first.split(QLatin1Char(':'))[0], second.split(QLatin1Char(':'))[0]) << "salts must differ";
    EXPECT_NE(first.split(QLatin1Char(':'))[1], second.split(QLatin1Char(':'))[1]) << "IVs must differ";
}

TEST_F(PatientNameCipherTest, EncryptionGivesNothingWithoutUsableKeyMaterial)
{
    realSources();
    PatientNameCipher cipher;
    LogCapture logs;
    EXPECT_EQ(test::await(cipher.encrypt(QString(), kHash)), QString());
    EXPECT_TRUE(logs.lines().isEmpty()) << "an empty name is not an error";
    // In order: an empty hash, one that is too short, one of full length whose first two
    // characters are not hex digits, and one of 31 characters, an odd count that cannot form whole
    // bytes.
    for (const QString& hash :
         {QString(), QStringLiteral("abc"), QStringLiteral("zz") + kHash.mid(2), kHash.left(31)})
        EXPECT_EQ(test::await(cipher.encrypt(QStringLiteral("Müller, Hans"), hash)), QString())
            << qPrintable(hash);

    // This step relies on the calls above having stopped before any API key was fetched. A fetched
    // key would now sit in the secure store, and emptying the table would no longer make it
    // unavailable.
    tables->users.clear();
    EXPECT_EQ(test::await(cipher.encrypt(QStringLiteral("Müller, Hans"), kHash)), QString());
    EXPECT_TRUE(logs.contains(QStringLiteral("Encryption error: API key unavailable")));
}

// Joins raw bytes into well-formed base64, so a case can give one part a wrong length without also
// failing as bad encoding.
QString formOf(const QByteArray& salt, const QByteArray& iv, const QByteArray& ciphertext)
{
    return QString::fromLatin1(salt.toBase64() + ':' + iv.toBase64() + ':' + ciphertext.toBase64());
}

// The result depends on how far a stored form gets: no colon is invalid data, a colon count other
// than two is malformed data, and three parts that cannot be decoded or decrypted are a failure.
// An empty hash has its own text.
TEST_F(PatientNameCipherTest, BadStoredFormsGiveTheirResultTexts)
{
    auto derivation = realSources();
    PatientNameCipher cipher;
    const QString good = test::await(cipher.encrypt(QStringLiteral("Müller, Hans 03.04.1980"), kHash));
    const QStringList parts = good.split(QLatin1Char(':'));
    const QByteArray salt = QByteArray::fromBase64(parts[0].toLatin1());
    const QByteArray iv = QByteArray::fromBase64(parts[1].toLatin1());
    QByteArray ciphertext = QByteArray::fromBase64(parts[2].toLatin1());
    QByteArray tamperedLast = ciphertext;
    // In CBC mode a change in the last ciphertext block scrambles that whole plaintext block,
    // including the padding at its end.
    tamperedLast[tamperedLast.size() - 1] = char(tamperedLast.back() ^ 0x5a);

    // Bytes that are not UTF-8, encrypted under the right key.
    const QByteArray recordKey = test::await(derivation->deriveRecordKey(kHash, salt)).value().bytes();
    // Encrypted with the same record key and IV that decryption will use, so key and padding are
    // right and only the UTF-8 check is left to refuse it.
    const QByteArray notUtf8 = crypto::aes256CbcEncrypt(recordKey, iv, QByteArray("\xff\xfe\xc3")).value();

    // 1,048,576 is a multiple of four and 'A' is a base64 digit, so each part decodes cleanly, to
    // 786,432 bytes. It is the length that rules the salt and IV out, not the alphabet.
    const QByteArray junk(1 << 20, 'A');
    struct Case {
        const char* what;
        QString stored;
        QString expected;
    };
    // A 16-byte salt encodes to 24 characters ending in two '=' signs; the "unpadded" case cuts
    // just those, which pins strict decoding.
    const std::vector<Case> cases = {
        {"empty", QString(), kDecryptInvalidData},
        {"no colon", QStringLiteral("bm8gY29sb24="), kDecryptInvalidData},
        {"one colon", QStringLiteral("a:b"), kDecryptMalformedData},
        {"three colons", good + QStringLiteral(":AAAA"), kDecryptMalformedData},
        {"unpadded base64", parts[0].chopped(2) + ':' + parts[1] + ':' + parts[2], kDecryptFailed},
        {"not base64", QStringLiteral("***:") + parts[1] + ':' + parts[2], kDecryptFailed},
        {"empty part", QStringLiteral(":") + parts[1] + ':' + parts[2], kDecryptFailed},
        {"salt of 15 bytes", formOf(salt.left(15), iv, ciphertext), kDecryptFailed},
        {"IV of 17 bytes", formOf(salt, iv + 'x', ciphertext), kDecryptFailed},
        {"ciphertext of 15 bytes", formOf(salt, iv, ciphertext.left(15)), kDecryptFailed},
        {"bad padding", formOf(salt, iv, tamperedLast), kDecryptFailed},
        {"not UTF-8", formOf(salt, iv, notUtf8), kDecryptFailed},
        {"1 MB of junk", QString::fromLatin1(junk + ':' + junk + ':' + junk), kDecryptFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::await(cipher.decrypt(c.stored, kHash)), c.expected) << c.what;
    EXPECT_EQ(test::await(cipher.decrypt(good, QString())), kDecryptAuthRequired);
    // The control: the undamaged form still reads with the same cipher, so the failures above come
    // from the damage done to each case.
    EXPECT_EQ(test::await(cipher.decrypt(good, kHash)), QStringLiteral("Müller, Hans 03.04.1980"));

    // Another user's key material.
    auto other = std::make_shared<PatientKeyDerivation>(
        PatientKeyDerivationOptions{.parameters = fast(), .fetchApiKey = [] { return constant("key-b"); }});
    // The password hash is unchanged and only the API key differs, which is enough to give another
    // master key. The temporary cipher lives until the end of the full expression, so it outlasts
    // the await.
    EXPECT_EQ(test::await(PatientNameCipher(other.get()).decrypt(good, kHash)), kDecryptFailed);
}

TEST_F(PatientNameCipherTest, OneDerivationServesConcurrentCallersAndFailuresAreNotKept)
{
    int apiKeyReads = 0;
    QString apiKey;
    auto derivation = std::make_shared<PatientKeyDerivation>(
        PatientKeyDerivationOptions{.parameters = fast(), .fetchApiKey = [&] {
                                        ++apiKeyReads;
                                        // While `apiKey` is empty a read counts as having found no
                                        // key. The 5 ms keep the first caller's read open when the
                                        // second one asks.
                                        return delayed(apiKey, 5ms);
                                    }});
    // Failed: not cached.
    EXPECT_FALSE(test::await(derivation->cachedMasterKey(kHash)).has_value());
    apiKey = QStringLiteral("key-a");
    // Both tasks are started before either is awaited; awaiting the first at once would test the
    // cache instead of the sharing.
    auto first = derivation->cachedMasterKey(kHash);
    auto second = derivation->cachedMasterKey(kHash);
    const auto a = test::await(std::move(first));
    const auto b = test::await(std::move(second));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a, b);
    // One read for the failed attempt and one for the two callers together. The failed attempt
    // ended before any derivation, so only one has started.
    EXPECT_EQ(apiKeyReads, 2);
    EXPECT_EQ(derivation->derivationsStarted(), 1);
    // Another hash is another sign-in: never the cached key.
    const QString otherHash = QString::fromLatin1(crypto::sha256("other").toHex());
    const auto c = test::await(derivation->cachedMasterKey(otherHash));
    EXPECT_NE(c, a);
    EXPECT_EQ(derivation->derivationsStarted(), 2);
}

TEST_F(PatientNameCipherTest, ManyDecryptionsShareOneKeyAndOneUsersQuery)
{
    auto derivation = realSources();
    PatientNameCipher cipher;
    const QString stored = test::await(cipher.encrypt(QStringLiteral("Schmidt, Anna 01.02.1970"), kHash));
    // The first encryption found the store empty, queried the table once and kept the key in the
    // store.
    ASSERT_EQ(tables->count(QStringLiteral("selectUser")), 1);
    EXPECT_EQ(store->entries().at(kUserApiKeyKey), QStringLiteral("key-a"));

    derivation->clear();
    ASSERT_TRUE(test::await(storeUserApiKey(QString())).has_value());  // stored but empty: ask the server
    // Forgets the query made by the encryption above, so the count below belongs to the 5000
    // decryptions alone.
    tables->calls.clear();
    std::vector<QCoro::Task<QString>> running;
    // All tasks are created before the first is awaited, so they overlap while the master key is
    // missing and have to share one query and one derivation.
    running.reserve(5000);
    for (int i = 0; i < 5000; ++i)
        running.push_back(cipher.decryptWithKeyRebuild(stored, kHash));
    int names = 0;
    for (auto& task : running)
        names += test::await(std::move(task)) == QStringLiteral("Schmidt, Anna 01.02.1970");
    EXPECT_EQ(names, 5000);
    EXPECT_EQ(tables->count(QStringLiteral("selectUser")), 1);
    // One derivation for the encryption and one, after the clearing, for all 5000 names.
    EXPECT_EQ(derivation->derivationsStarted(), 2);
}

TEST_F(PatientNameCipherTest, AFailingNameRebuildsOnceAndIsReported)
{
    auto derivation = realSources();
    PatientNameCipher cipher;
    const QString mine = test::await(cipher.encrypt(QStringLiteral("Weber, Jan"), kHash));
    // Written under a key this user no longer has.
    auto foreign = std::make_shared<PatientKeyDerivation>(
        PatientKeyDerivationOptions{.parameters = fast(), .fetchApiKey = [] { return constant("retired"); }});
    const QString stale =
        test::await(PatientNameCipher(foreign.get()).encrypt(QStringLiteral("Alt, Eva"), kHash));
    tables->calls.clear();
    // Keeps the rebuild's query open long enough for the second row to fail and join it.
    tables->delays[QStringLiteral("selectUser")] = 5ms;

    // Two rows failing at once: one rebuild, fetched once; both then fail again after it.
    auto one = cipher.decryptWithKeyRebuild(stale, kHash);
    auto two = cipher.decryptWithKeyRebuild(stale, kHash);
    EXPECT_EQ(test::await(std::move(one)), kDecryptFailed);
    EXPECT_EQ(test::await(std::move(two)), kDecryptFailed);
    EXPECT_EQ(tables->count(QStringLiteral("selectUser")), 1);
    // The server returned a key, so the generation moved from 0 to 1 even though it is the same
    // `key-a` and the stale name still cannot be read.
    EXPECT_EQ(derivation->generation(), 1);
    const QString afterRebuild = QStringLiteral("Patient name decryption failed after rebuilding the key");
    const QString notRebuilt = QStringLiteral("Patient name decryption failed; key could not be rebuilt");
    EXPECT_EQ(reports.count(afterRebuild), 1) << "de-duplicated for 30 minutes";

    // The new generation is used up: a further failure is reported, never rebuilt.
    EXPECT_EQ(test::await(cipher.decryptWithKeyRebuild(stale, kHash)), kDecryptFailed);
    // The count is still 1: generation 1 came from a rebuild, so this failure sent no further
    // query. Its different message tells it from a failure after a rebuild.
    EXPECT_EQ(tables->count(QStringLiteral("selectUser")), 1);
    EXPECT_EQ(reports.count(notRebuilt), 1);
    ASSERT_FALSE(reports.sent.empty());
    EXPECT_EQ(reports.sent.front().tags.value(QStringLiteral("handled_area")),
              QStringLiteral("patient_crypto"));
    // Names of this key still read.
    EXPECT_EQ(test::await(cipher.decryptWithKeyRebuild(mine, kHash)), QStringLiteral("Weber, Jan"));
}

// The argument of `rebuildKey` is the generation whose key failed the caller. A number that is no
// longer current gives true at once; the current one may be tried once. Here 0 is spent by a fetch
// without a key, clearing opens 1, the rebuild of 1 leads to 2, and 2 is spent from the start
// because a rebuild made it.
TEST_F(PatientNameCipherTest, RebuildAnswersWithoutWorkForStaleOrSpentGenerations)
{
    int fetches = 0;
    QString serverKey = QStringLiteral("new-key");
    auto derivation = std::make_shared<PatientKeyDerivation>(
        PatientKeyDerivationOptions{.parameters = fast(),
                                    .fetchApiKey = [] { return constant("key"); },
                                    .fetchApiKeyFromServer =
                                        [&] {
                                            ++fetches;
                                            return delayed(serverKey, 2ms);
                                        }});
    EXPECT_TRUE(test::await(derivation->rebuildKey(-1)));  // another caller moved on
    EXPECT_EQ(fetches, 0);

    serverKey.clear();  // no key on the server: generation 0 spent
    EXPECT_FALSE(test::await(derivation->rebuildKey(0)));
    EXPECT_FALSE(test::await(derivation->rebuildKey(0)));
    // The second call for generation 0 was refused without asking the server again.
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(derivation->generation(), 0);

    // A clearing opens a new generation that may rebuild once.
    derivation->clear();
    serverKey = QStringLiteral("new-key");
    EXPECT_TRUE(test::await(derivation->rebuildKey(1)));
    EXPECT_EQ(derivation->generation(), 2);
    EXPECT_FALSE(test::await(derivation->rebuildKey(2)));
    // One fetch that found no key and one that succeeded; the calls for -1 and 2 and the repeat
    // for 0 added none.
    EXPECT_EQ(fetches, 2);
}

// 4000 iterations in slices of 100 with 1 ms pauses make 40 slices, long enough for the sign-out
// to fall in the middle of user A's derivation.
TEST_F(PatientNameCipherTest, SignOutDuringDerivationNeverHandsTheOldKeyToTheNextUser)
{
    // Both users chose the same password: only the API key tells their keys apart.
    realSources({.iterations = 4000, .outputBytes = 32, .iterationsPerSlice = 100, .pause = 1ms});
    PatientKeyDerivation& keys = PatientKeyDerivation::instance();
    auto userA = keys.cachedMasterKey(kHash);
    // Once the derivation has started, A's API key has been read. Clearing earlier could let A's
    // task go on to read the key of user B.
    ASSERT_TRUE(test::waitUntil([&] { return keys.derivationsStarted() == 1; }));

    // Sign-out while A's derivation runs; B signs in with the same password.
    keys.clear();
    // The secure store is asked before the table, so a leftover `key-a` would be used for user B.
    ASSERT_TRUE(test::await(deleteUserApiKey()).has_value());
    session->signIn(QStringLiteral("user-b"));
    tables->users[QStringLiteral("user-b")] =
        QJsonObject{{QStringLiteral("api_key"), QStringLiteral("key-b")}};

    // A's own caller still receives its key after the clearing; what must not happen is that this
    // late result lands in the cache that B reads next.
    const QByteArray keyA = test::await(std::move(userA)).value().bytes();
    const QByteArray keyB = test::await(keys.cachedMasterKey(kHash)).value().bytes();
    // Worked out apart from the derivation: the password is the hash text followed by the API key,
    // and the salt comes from the hash alone, so both users share it.
    const QByteArray expectedB =
        opensslPbkdf2(kHash.toUtf8() + "key-b", PatientKeyDerivation::saltFromHash(kHash).value(), 4000, 32);
    EXPECT_EQ(keyB, expectedB);
    EXPECT_NE(keyA, keyB);
    EXPECT_EQ(store->entries().at(kUserApiKeyKey), QStringLiteral("key-b"));
}

TEST_F(PatientNameCipherTest, ARebuildEndingAfterSignOutLeavesTheNextUserAlone)
{
    // Holds the query open while the clearing and the new sign-in below take place.
    tables->delays[QStringLiteral("selectUser")] = 30ms;
    auto derivation = realSources();
    auto rebuild = derivation->rebuildKey(0);
    derivation->clear();
    session->signIn(QStringLiteral("user-b"));
    // The clearing moved the generation from 0 to 1, so the rebuild answers as for any caller with
    // an outdated number: true, without installing what it fetched.
    EXPECT_TRUE(test::await(std::move(rebuild)));
    EXPECT_EQ(derivation->generation(), 1) << "only the clearing moved the generation";
    EXPECT_FALSE(store->entries().contains(kUserApiKeyKey)) << "user A's key must not be stored for user B";
}

}  // namespace
}  // namespace nuvra
