/*
 * Checks the nuvra::crypto primitives against published vectors and at the edges of their input
 * ranges: SHA-256, HMAC, PBKDF2, HKDF, AES-256-CBC, random bytes, constant-time comparison and
 * Ed25519. Many tests loop over a table of cases, with hex() and range() building binary inputs.
 * Some checks lean on others: HKDF edge cases are compared with a definition built on the tested
 * HMAC, and the stepped PBKDF2 and streamed SHA-256 must agree with their one-shot forms. Bad
 * input to the fallible functions comes back as a CryptoError in the result, while ed25519Verify
 * answers with a plain false.
 */
#include "platform/crypto.h"
#include "platform/log.h"

#include <QSet>

#include <gtest/gtest.h>

#include <set>

namespace nuvra::crypto {
namespace {

// QByteArray::fromHex skips characters that are not hex digits instead of failing, so a mistyped
// vector shows up as a shorter array and a failed comparison, not as an error here.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Gives consecutive byte values, the upper bound excluded: range(0xf0, 0xfa) is ten bytes, 0xf0 to
// 0xf9. Values above 127 keep their bit pattern in the cast to char.
QByteArray range(int from, int toExclusive)
{
    QByteArray out;
    for (int b = from; b < toExclusive; ++b)
        out.append(char(b));
    return out;
}

// FIPS 180-2 appendix B.
TEST(CryptoSha256Test, MatchesFips180Vectors)
{
    struct Case {
        const char* name;
        QByteArray message;
        const char* digest;
    };
    // The 56-byte message leaves no room in its 64-byte block for the padding byte and the 8-byte
    // length (56 + 1 + 8 = 65), so it forces a second block. The million bytes fill exactly 15625
    // blocks, with the padding in one more.
    const Case cases[] = {
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", QByteArray(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sha256(c.message).toHex(), QByteArray(c.digest)) << c.name;
}

// RFC 4231 section 4; case 5 is published truncated to 128 bits.
TEST(CryptoHmacTest, MatchesRfc4231Vectors)
{
    struct Case {
        int number;
        QByteArray key;
        QByteArray data;
        const char* mac;
    };
    const Case cases[] = {
        {1, QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {2, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {3, QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {4, range(0x01, 0x1a), QByteArray(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {5, QByteArray(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {6, QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {7, QByteArray(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const QByteArray expected = hex(c.mac);
        const QByteArray mac = hmacSha256(c.key, c.data);
        // The MAC must have its full 32 bytes, but only as many leading bytes as the vector lists
        // are compared: 16 for case 5, 32 for the others. The size check comes first because
        // left() quietly accepts an array that is too short.
        ASSERT_EQ(mac.size(), sha256Size) << "case " << c.number;
        EXPECT_EQ(mac.left(expected.size()).toHex(), expected.toHex()) << "case " << c.number;
    }
}

TEST(CryptoHmacTest, EmptyKeyIsZeroPaddedLikeAnyShortKey)
{
    EXPECT_EQ(hmacSha256(QByteArray(), QByteArray()).toHex(),
              QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
    EXPECT_EQ(hmacSha256(QByteArray(), "data"), hmacSha256(QByteArray(3, '\0'), "data"));
}

// One PBKDF2 case; `key` is the hex form of a 64-byte result, which is two SHA-256 blocks. The
// one-shot and the sliced test both run through the table below and request 64 bytes, so a new
// vector must have that length.
struct Pbkdf2Vector {
    QByteArray password;
    QByteArray salt;
    int iterations;
    const char* key;
};

// RFC 7914 section 11.
const Pbkdf2Vector rfc7914Vectors[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

TEST(CryptoPbkdf2Test, MatchesRfc7914Vectors)
{
    for (const Pbkdf2Vector& v : rfc7914Vectors) {
        const auto key = pbkdf2HmacSha256(v.password, v.salt, v.iterations, 64);
        ASSERT_TRUE(key.has_value()) << v.iterations;
        EXPECT_EQ(key->toHex(), QByteArray(v.key)) << v.iterations;
        // A shorter key is the prefix of a longer one, also when it ends inside a block.
        EXPECT_EQ(pbkdf2HmacSha256(v.password, v.salt, v.iterations, 40).value(), key->left(40));
    }
}

TEST(CryptoPbkdf2Test, RejectsNonPositiveIterationsAndLengths)
{
    EXPECT_EQ(pbkdf2HmacSha256("p", "s", 0, 32).error(), CryptoError::invalidIterations);
    EXPECT_EQ(pbkdf2HmacSha256("p", "s", -5, 32).error(), CryptoError::invalidIterations);
    EXPECT_EQ(pbkdf2HmacSha256("p", "s", 1, 0).error(), CryptoError::invalidOutputLength);
    EXPECT_EQ(pbkdf2HmacSha256("p", "s", 1, -1).error(), CryptoError::invalidOutputLength);
    EXPECT_EQ(Pbkdf2HmacSha256::start("p", "s", 0, 32).error(), CryptoError::invalidIterations);
    EXPECT_EQ(Pbkdf2HmacSha256::start("p", "s", 1, 0).error(), CryptoError::invalidOutputLength);
}

TEST(CryptoPbkdf2Test, EmptyPasswordAndSaltAreAccepted)
{
    // Short and empty inputs are legal in RFC 8018; the provider's SP 800-132 minimums must stay off.
    const auto oneShot = pbkdf2HmacSha256(QByteArray(), QByteArray(), 2, 32);
    ASSERT_TRUE(oneShot.has_value());
    auto stepped = Pbkdf2HmacSha256::start(QByteArray(), QByteArray(), 2, 32);
    ASSERT_TRUE(stepped.has_value());
    // A 32-byte key is one block, so two iterations are two steps, and a single advance(2) must
    // finish the work and return true.
    ASSERT_TRUE(stepped->advance(2).value());
    EXPECT_EQ(stepped->result(), *oneShot);
}

TEST(CryptoPbkdf2Test, SlicedDerivationMatchesVectorsForEverySliceSize)
{
    for (const Pbkdf2Vector& v : rfc7914Vectors) {
        // 80000 ends exactly on the block boundary of the second vector, and 1000000 exceeds all
        // the work of either vector in one call. The finest stepping, 1, runs only on the
        // one-iteration vector.
        for (int slice : {1, 2000, 80000, 1000000}) {
            if (v.iterations > 1 && slice == 1)
                continue;  // 160000 single steps add nothing over 2000
            auto job = Pbkdf2HmacSha256::start(v.password, v.salt, v.iterations, 64);
            ASSERT_TRUE(job.has_value());
            // Counts calls, to compare with total steps divided by slice, rounded up. For 80000
            // iterations there are 160000 steps: 80 calls at 2000, 2 at 80000 and 1 at 1000000.
            // The last figure holds only if a call carries its remaining budget over into the next
            // block.
            int rounds = 0;
            while (!job->isFinished()) {
                ASSERT_TRUE(job->advance(slice).has_value());
                ++rounds;
            }
            EXPECT_EQ(job->result().toHex(), QByteArray(v.key)) << v.iterations << " by " << slice;
            // Two 32-byte blocks of `iterations` steps each.
            EXPECT_EQ(rounds, (2 * v.iterations + slice - 1) / slice);
        }
    }
}

TEST(CryptoPbkdf2Test, SlicedDerivationGivesNothingUntilFinished)
{
    auto job = Pbkdf2HmacSha256::start("pw", "salt", 3, 40);
    ASSERT_TRUE(job.has_value());
    // A zero step count is an error and must leave the job as it was: all 6 steps are still to do.
    // After advance(5) one step remains, so no partial key may be visible until advance(1)
    // completes it.
    EXPECT_EQ(job->advance(0).error(), CryptoError::invalidIterations);
    EXPECT_EQ(job->advance(5), false);  // 40 bytes need two blocks of 3 iterations
    EXPECT_FALSE(job->isFinished());
    EXPECT_TRUE(job->result().isEmpty());
    EXPECT_EQ(job->advance(1), true);
    const QByteArray key = job->result();
    EXPECT_EQ(key, pbkdf2HmacSha256("pw", "salt", 3, 40).value());
    // Advancing a finished job does no further work: it reports true again and the key stays the
    // same.
    EXPECT_EQ(job->advance(10), true);
    EXPECT_EQ(job->result(), key);

    Pbkdf2HmacSha256 moved = std::move(*job);
    EXPECT_EQ(moved.result(), key);
}

// RFC 5869 appendix A.1 to A.3.
TEST(CryptoHkdfTest, MatchesRfc5869Vectors)
{
    struct Case {
        int number;
        QByteArray ikm, salt, info;
        int length;
        const char* okm;
    };
    // The lengths 42 and 82 end inside a block (32 + 10 and 64 + 18), so truncation is covered
    // too. In case 2 the salt has 80 bytes; as the salt is the HMAC key and exceeds the 64-byte
    // block, it gets hashed first.
    const Case cases[] = {
        {1, QByteArray(22, '\x0b'), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {2, range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {3, QByteArray(22, '\x0b'), QByteArray(), QByteArray(), 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        const auto okm = hkdfSha256(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(okm.has_value()) << "case " << c.number;
        EXPECT_EQ(okm->toHex(), QByteArray(c.okm)) << "case " << c.number;
    }
}

// The RFC's definition written out over the (separately verified) HMAC, for inputs the published
// vectors do not reach.
QByteArray hkdfByDefinition(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info, int length)
{
    // Extract step: the salt serves as the HMAC key and the input key material as the message.
    const QByteArray prk = hmacSha256(salt.isEmpty() ? QByteArray(32, '\0') : salt, ikm);
    QByteArray okm, t;
    // Expand step: each block covers the previous one, the info and a one-byte counter from 1, so
    // the first round uses an empty t. For length 33, two rounds give 64 bytes, cut to 33 at the
    // end. The counter must fit one byte, which limits the length to 255 * 32 = 8160.
    for (int i = 1; okm.size() < length; ++i) {
        t = hmacSha256(prk, t + info + char(i));
        okm += t;
    }
    return okm.left(length);
}

TEST(CryptoHkdfTest, EdgeInputsFollowTheDefinition)
{
    struct Case {
        QByteArray ikm, salt, info;
        int length;
    };
    // 8160 bytes is the longest output and takes the counter to 255; 33 needs a second block for a
    // single byte; 1 keeps only the start of the first block.
    const Case cases[] = {
        {"master key", "0123456789abcdef", "fifteen chars!!", 32},
        {"k", "s", "i", 1},
        {"k", "s", "i", 255 * 32},
        {"k", QByteArray(), "i", 33},
        {QByteArray(), "s", QByteArray(), 32},
    };
    for (const Case& c : cases) {
        const auto okm = hkdfSha256(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(okm.has_value()) << c.length;
        EXPECT_EQ(*okm, hkdfByDefinition(c.ikm, c.salt, c.info, c.length)) << c.length;
    }
}

TEST(CryptoHkdfTest, RejectsLengthsOutsideTheRfcRange)
{
    // Both ends of the range are probed: 0 and -1 below it, and 8161 just above the 8160 that the
    // previous test accepts.
    for (int length : {0, -1, 255 * 32 + 1})
        EXPECT_EQ(hkdfSha256("k", "s", "i", length).error(), CryptoError::invalidOutputLength) << length;
}

// NIST SP 800-38A F.2.5 and F.2.6.
const QByteArray nistKey = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray nistIv = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray nistPlaintext = hex("6bc1bee22e409f96e93d7e117393172a"
                                     "ae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52ef"
                                     "f69f2445df4f9b17ad2b417be66c3710");
const QByteArray nistCiphertext = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                      "9cfc4e967edb808d679f777bc6702c7d"
                                      "39f23369a9d9bacfa530e26304231461"
                                      "b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(CryptoAesCbcTest, MatchesNistVectorsWithoutPadding)
{
    // Padding::none needs whole blocks and gives output of the same size; the default would append
    // a fifth block and the comparison would fail.
    EXPECT_EQ(aes256CbcEncrypt(nistKey, nistIv, nistPlaintext, Padding::none).value().toHex(),
              nistCiphertext.toHex());
    EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, nistCiphertext, Padding::none).value().toHex(),
              nistPlaintext.toHex());
}

TEST(CryptoAesCbcTest, PaddedOutputStartsWithTheNistBlocksAndAddsOneFullPaddingBlock)
{
    const QByteArray ciphertext = aes256CbcEncrypt(nistKey, nistIv, nistPlaintext).value();
    // Input that is already a multiple of 16 still gets a whole block of padding, 64 + 16 = 80
    // bytes, so that decryption can always read a padding length from the last byte.
    ASSERT_EQ(ciphertext.size(), nistCiphertext.size() + 16);
    EXPECT_EQ(ciphertext.left(64).toHex(), nistCiphertext.toHex());
    // The extra block is sixteen bytes of 0x10, chained on the last NIST block.
    EXPECT_EQ(
        aes256CbcDecrypt(nistKey, nistCiphertext.right(16), ciphertext.right(16), Padding::none).value(),
        QByteArray(16, '\x10'));
    EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, ciphertext).value(), nistPlaintext);
}

TEST(CryptoAesCbcTest, Pkcs7RoundTripsEveryLengthAroundTheBlockSize)
{
    // 0 to 33 covers the empty input and both sides of the boundaries at 16 and 32. Length 15
    // gives 16 bytes with one pad byte, 16 gives 32 with sixteen, and 33 gives 48 with fifteen.
    for (int length = 0; length <= 33; ++length) {
        const QByteArray plaintext = range(0, length);
        const QByteArray ciphertext = aes256CbcEncrypt(nistKey, nistIv, plaintext).value();
        ASSERT_EQ(ciphertext.size(), (length / 16 + 1) * 16) << length;
        EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, ciphertext).value(), plaintext) << length;
        // The padding is PKCS#7 proper: n bytes of value n, so that other implementations read it.
        const QByteArray raw = aes256CbcDecrypt(nistKey, nistIv, ciphertext, Padding::none).value();
        const int pad = 16 - length % 16;
        EXPECT_EQ(raw.left(length), plaintext) << length;
        EXPECT_EQ(raw.mid(length), QByteArray(pad, char(pad))) << length;
    }
}

TEST(CryptoAesCbcTest, BrokenPaddingIsAnErrorNeverAPlaintext)
{
    // 20 bytes: the last block holds 4 data bytes and 12 bytes of 0x0c. XOR-ing the block before it
    // sets chosen bytes of the last plaintext block, so each case breaks the padding in one way.
    const QByteArray plaintext = "patient: Müller";
    ASSERT_EQ(plaintext.size(), 16);  // 'ü' is two bytes
    const QByteArray message = plaintext + "abcd";
    const QByteArray ciphertext = aes256CbcEncrypt(nistKey, nistIv, message).value();
    ASSERT_EQ(ciphertext.size(), 32);

    // In CBC a plaintext block is the decrypted ciphertext block XOR the ciphertext block before
    // it. A pad byte holds 0x0c, so XOR-ing 0x0c ^ value into the first ciphertext block turns it
    // into `value`; for 0x11 the mask is 0x1d. This works only for indexes 4 to 15, since 0 to 3
    // hold the letters abcd. The first plaintext block is scrambled by this, which the padding
    // check does not see.
    auto withLastBlockBytes = [&](std::initializer_list<std::pair<int, char>> changes) {
        QByteArray tampered = ciphertext;
        for (const auto& [index, value] : changes)
            tampered[index] = char(tampered[index] ^ 0x0c ^ value);  // index within the first block
        return tampered;
    };
    struct Case {
        const char* name;
        QByteArray ciphertext;
    };
    // With 0x0c in the last byte, positions 4 to 15 must all hold 0x0c, so the changes at 8 and 4
    // catch a check that reads only the last byte or stops early. With 0x02 in the last byte,
    // position 14 would have to be 0x02 too, but it still holds 0x0c.
    const Case cases[] = {
        {"pad byte zero", withLastBlockBytes({{15, 0x00}})},
        {"pad byte above block size", withLastBlockBytes({{15, 0x11}})},
        {"pad byte 0xff", withLastBlockBytes({{15, char(0xff)}})},
        {"pad 2 over a 0x0c byte", withLastBlockBytes({{15, 0x02}})},
        {"inner pad byte changed", withLastBlockBytes({{8, 0x0b}})},
        {"first pad byte changed", withLastBlockBytes({{4, 0x00}})},
    };
    for (const Case& c : cases) {
        const auto result = aes256CbcDecrypt(nistKey, nistIv, c.ciphertext);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), CryptoError::badPadding) << c.name;
    }

    // Control: a change that yields valid padding (0x01) is accepted, which shows that the cases
    // above change exactly the bytes they name.
    EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, withLastBlockBytes({{15, 0x01}})).value().size(), 16 + 15);
}

TEST(CryptoAesCbcTest, TamperedLastBlockAndWrongKeyFailThePaddingCheck)
{
    // Sixteen characters, so the second ciphertext block holds nothing but padding, and a flipped
    // bit in it or another key scrambles that whole block. Scrambled bytes can end in valid
    // padding by chance, so the expected error depends on these fixed inputs; new constants might
    // not produce it.
    const QByteArray ciphertext = aes256CbcEncrypt(nistKey, nistIv, "Erika Mustermann").value();
    QByteArray tampered = ciphertext;
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 0x01);
    EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, tampered).error(), CryptoError::badPadding);

    QByteArray otherKey = nistKey;
    otherKey[0] = char(otherKey[0] ^ 0x80);
    EXPECT_EQ(aes256CbcDecrypt(otherKey, nistIv, ciphertext).error(), CryptoError::badPadding);
}

TEST(CryptoAesCbcTest, RejectsWrongSizes)
{
    // One whole ciphertext block, so that in the decrypt calls of the first two loops the key or
    // the IV is the only thing wrong.
    const QByteArray block(16, 'x');
    for (int size : {0, 16, 31, 33}) {
        const QByteArray key(size, 'k');
        EXPECT_EQ(aes256CbcEncrypt(key, nistIv, "data").error(), CryptoError::invalidKeySize) << size;
        EXPECT_EQ(aes256CbcDecrypt(key, nistIv, block).error(), CryptoError::invalidKeySize) << size;
    }
    for (int size : {0, 15, 17, 32}) {
        const QByteArray iv(size, 'i');
        EXPECT_EQ(aes256CbcEncrypt(nistKey, iv, "data").error(), CryptoError::invalidIvSize) << size;
        EXPECT_EQ(aes256CbcDecrypt(nistKey, iv, block).error(), CryptoError::invalidIvSize) << size;
    }
    // Zero is refused here because padded output has at least one block; without padding, zero
    // bytes are valid, as the last check shows.
    for (int size : {0, 1, 15, 17, 31}) {
        EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, QByteArray(size, 'c')).error(),
                  CryptoError::invalidCiphertextLength)
            << size;
    }
    EXPECT_EQ(aes256CbcEncrypt(nistKey, nistIv, QByteArray(15, 'p'), Padding::none).error(),
              CryptoError::invalidPlaintextLength);
    EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, QByteArray(17, 'c'), Padding::none).error(),
              CryptoError::invalidCiphertextLength);
    // Unpadded, nothing in is nothing out.
    EXPECT_EQ(aes256CbcDecrypt(nistKey, nistIv, QByteArray(), Padding::none).value(), QByteArray());
}

TEST(CryptoAesCbcTest, FailuresLogNothing)
{
    LogCapture capture;
    QByteArray ciphertext = aes256CbcEncrypt(nistKey, nistIv, "secret name").value();
    // The plaintext fits in one block, so the changed byte scrambles the block that carries the
    // padding. The two calls below fail for different reasons, the padding and the 31-byte key,
    // and neither may write a log line.
    ciphertext[15] = char(ciphertext[15] ^ 0x55);
    EXPECT_FALSE(aes256CbcDecrypt(nistKey, nistIv, ciphertext).has_value());
    EXPECT_FALSE(aes256CbcDecrypt(nistKey.left(31), nistIv, ciphertext).has_value());
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join('\n').toStdString();
}

TEST(CryptoRandomTest, GivesTheRequestedNumberOfFreshBytes)
{
    EXPECT_EQ(randomBytes(0).value(), QByteArray());
    EXPECT_EQ(randomBytes(-1).error(), CryptoError::invalidCount);
    // A chance collision among eight draws of 128 bits is practically impossible, so a set smaller
    // than eight means repeated output.
    std::set<QByteArray> draws;
    for (int i = 0; i < 8; ++i) {
        const QByteArray bytes = randomBytes(16).value();
        ASSERT_EQ(bytes.size(), 16);
        draws.insert(bytes);
    }
    EXPECT_EQ(draws.size(), 8u);
    EXPECT_EQ(randomBytes(100000).value().size(), 100000);
}

TEST(CryptoConstantTimeEqualsTest, ComparesWholeArrays)
{
    const QByteArray mac = hmacSha256("key", "message");
    // Differs from mac only in its last byte, index 31, so a comparison that stops early would
    // call the two equal.
    QByteArray lastDiffers = mac;
    lastDiffers[31] = char(lastDiffers[31] ^ 1);
    struct Case {
        QByteArray a, b;
        bool equal;
    };
    // Null and empty arrays count as equal, and a prefix does not equal the longer array. The
    // entries starting with a zero byte pass their length explicitly, since the constructor would
    // otherwise stop at that byte.
    const Case cases[] = {
        {QByteArray(), QByteArray(), true},
        {"", QByteArray(), true},
        {"a", "a", true},
        {"a", "b", false},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {QByteArray(), QByteArray(1, '\0'), false},
        {QByteArray("\0x", 2), QByteArray("\0y", 2), false},  // not a C-string compare
        {mac, hmacSha256("key", "message"), true},
        {mac, lastDiffers, false},
        {mac, mac.left(16), false},
    };
    for (const Case& c : cases) {
        // Both argument orders run, because unequal lengths could be handled differently depending
        // on which array comes first.
        EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal)
            << c.a.toHex().constData() << " / " << c.b.toHex().constData();
        EXPECT_EQ(constantTimeEquals(c.b, c.a), c.equal)
            << c.a.toHex().constData() << " / " << c.b.toHex().constData();
    }
}

TEST(CryptoSha256Test, StreamedPiecesGiveTheOneShotDigest)
{
    const QByteArray data = QByteArray(100000, 'x') + range(0, 256);
    // The data has 100256 bytes. Pieces of 63 drift across the 64-byte block boundary, 64 meets it
    // each time, and the full size is a single call. With 4096 the last piece has only 1952 bytes,
    // so min() is needed to stay inside the array.
    for (qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(4096), data.size()}) {
        Sha256Stream stream;
        for (qsizetype at = 0; at < data.size(); at += piece)
            ASSERT_TRUE(stream.add(data.constData() + at, std::min(piece, data.size() - at)));
        EXPECT_EQ(stream.finish(), sha256(data)) << piece;
        // Finished means finished: nothing more is taken and no second digest is given.
        EXPECT_FALSE(stream.add(QByteArray("more")));
        EXPECT_TRUE(stream.finish().isEmpty());
    }
}

// RFC 8032 section 7.1, tests 1 to 3.
struct Ed25519Vector {
    // All fields are hex: a 32-byte secret and public key, a message of 0 to 2 bytes, and a
    // 64-byte signature.
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};
const Ed25519Vector ed25519Vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(CryptoEd25519Test, MatchesRfc8032Vectors)
{
    for (const Ed25519Vector& v : ed25519Vectors) {
        SCOPED_TRACE(v.secret);
        EXPECT_EQ(ed25519PublicKey(hex(v.secret)).value().toHex(), QByteArray(v.publicKey));
        // Ed25519 signatures are deterministic: the same key and message give the same bytes, so
        // the result can be compared with a fixed value.
        EXPECT_EQ(ed25519Sign(hex(v.secret), hex(v.message)).value().toHex(), QByteArray(v.signature));
        EXPECT_TRUE(ed25519Verify(hex(v.publicKey), hex(v.message), hex(v.signature)));
    }
}

TEST(CryptoEd25519Test, AnyChangeOfKeyMessageOrSignatureFailsTheCheck)
{
    // This vector has a two-byte message, which flipped(message, 1) needs; the other two messages
    // are too short for that index.
    const Ed25519Vector& v = ed25519Vectors[2];
    const QByteArray key = hex(v.publicKey);
    const QByteArray message = hex(v.message);
    const QByteArray signature = hex(v.signature);
    // Takes the array by value, so the originals stay intact for the following checks.
    auto flipped = [](QByteArray data, int index) {
        data[index] = char(data[index] ^ 0x01);
        return data;
    };
    EXPECT_FALSE(ed25519Verify(key, flipped(message, 1), signature));
    EXPECT_FALSE(ed25519Verify(key, message + "x", signature));
    // Bytes 0 and 63 lie in different 32-byte halves of the signature, so both halves are shown to
    // matter.
    EXPECT_FALSE(ed25519Verify(key, message, flipped(signature, 0)));
    EXPECT_FALSE(ed25519Verify(key, message, flipped(signature, 63)));
    EXPECT_FALSE(ed25519Verify(hex(ed25519Vectors[0].publicKey), message, signature));
    EXPECT_FALSE(ed25519Verify(flipped(key, 5), message, signature));
    // Wrong sizes are refused, never read past.
    EXPECT_FALSE(ed25519Verify(key.left(31), message, signature));
    EXPECT_FALSE(ed25519Verify(key, message, signature.left(63)));
    EXPECT_FALSE(ed25519Verify(key, message, signature + '\0'));
    EXPECT_FALSE(ed25519Verify(QByteArray(), message, QByteArray()));
    EXPECT_EQ(ed25519Sign(QByteArray(31, 'k'), message).error(), CryptoError::invalidEd25519Key);
    EXPECT_EQ(ed25519PublicKey(QByteArray(33, 'k')).error(), CryptoError::invalidEd25519Key);
}

TEST(CryptoErrorTest, EveryErrorHasItsOwnText)
{
    // This list is kept by hand: a new CryptoError value is covered only once it is added here.
    // Two errors sharing a text would leave the set smaller than the 11 entries.
    const CryptoError all[] = {
        CryptoError::invalidKeySize,         CryptoError::invalidIvSize, CryptoError::invalidCiphertextLength,
        CryptoError::invalidPlaintextLength, CryptoError::badPadding,    CryptoError::invalidIterations,
        CryptoError::invalidOutputLength,    CryptoError::invalidCount,  CryptoError::randomFailure,
        CryptoError::libraryFailure,         CryptoError::invalidEd25519Key,
    };
    QSet<QString> texts;
    for (CryptoError error : all) {
        EXPECT_FALSE(toString(error).isEmpty());
        texts.insert(toString(error));
    }
    EXPECT_EQ(texts.size(), qsizetype(std::size(all)));
}

}  // namespace
}  // namespace nuvra::crypto
