/*
 * Checks how typed or imported patient names are turned into lookup keys and how the cache finds
 * an id or a decrypted name from them. An added entry can be reached by its name and by its
 * encrypted form, so removal and clearing are checked from both sides. Removal also blocks the id
 * for five seconds, measured on a clock that the fixture owns, so tests move time by hand and
 * never sleep.
 */
#include "patients/patient_cache.h"

#include "platform/log.h"
#include "patients/patient_name_cipher.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

TEST(PatientNameKeyTest, NormalisesTheFormsThePracticeSystemsSend)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A comma form with a date after a space gets " | " between its parts, while plain comma
    // splitting joins with a bare "|". Dates keep their digits: 3.4.1980 is not padded to
    // 03.04.1980. Text that already has pipes, or has no comma, comes back unchanged.
    for (const Case& c : {
             Case{"Müller, Hans 03.04.1980", "Müller | Hans | 03.04.1980"},
             Case{"Müller,Hans 3.4.1980", "Müller | Hans | 3.4.1980"},
             Case{"  von Berg , Anna Maria   1.12.1950", "von Berg | Anna Maria | 1.12.1950"},
             Case{"Müller, Hans\u00A003.04.1980", "Müller | Hans | 03.04.1980"},
             Case{"Müller, Hans", "Müller|Hans"},
             Case{"Müller | Hans | 03.04.1980 | 12", "Müller | Hans | 03.04.1980 | 12"},
             Case{"Hans Müller", "Hans Müller"},
             Case{"Müller, Hans, 03.04.1980", "Müller|Hans|03.04.1980"},
             Case{"", ""},
         }) {
        EXPECT_EQ(normalizePatientNameKey(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(PatientNameKeyTest, SmallHelpers)
{
    // Two missing ids never count as the same patient, and ids compare as text, so "7" and "07"
    // differ.
    EXPECT_FALSE(isSameNonEmptyId(std::nullopt, QStringLiteral("1")));
    EXPECT_FALSE(isSameNonEmptyId(QString(), QString()));
    EXPECT_TRUE(isSameNonEmptyId(QStringLiteral("7"), QStringLiteral("7")));
    EXPECT_FALSE(isSameNonEmptyId(QStringLiteral("7"), QStringLiteral("07")));
    // The label ignores surrounding spaces and letter case, and an empty value falls back to GKV.
    EXPECT_EQ(patientInsuranceLabel(QStringLiteral(" privat ")), QStringLiteral("Privat"));
    EXPECT_EQ(patientInsuranceLabel(QStringLiteral("PKV")), QStringLiteral("Privat"));
    EXPECT_EQ(patientInsuranceLabel(QStringLiteral("GKV")), QStringLiteral("GKV"));
    EXPECT_EQ(patientInsuranceLabel(QString()), QStringLiteral("GKV"));
}

class PatientCacheTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    // The cache asks this lambda for the time, so adding to now is enough to age its entries.
    PatientCache cache{[this] { return now; }};
};

TEST_F(PatientCacheTest, LooksNamesUpWhateverTheirLetterCase)
{
    cache.add(QStringLiteral("1"), QStringLiteral("enc-1"), QStringLiteral("Öztürk, Ümit 03.04.1980"));
    EXPECT_EQ(cache.lookup(QStringLiteral("ÖZTÜRK, ÜMIT 03.04.1980")), QStringLiteral("1"));
    EXPECT_EQ(cache.lookup(QStringLiteral("öztürk | ümit | 03.04.1980")), QStringLiteral("1"));
    EXPECT_EQ(cache.lookup(QStringLiteral("Ümit, Öztürk 03.04.1980")), std::nullopt) << "swapped names";
    EXPECT_EQ(cache.lookup(QStringLiteral("Öztürk, Ümit 3.4.1980")), std::nullopt) << "dates as written";
}

TEST_F(PatientCacheTest, ResultTextsAreNeverCachedAsNames)
{
    // A failure text stored as a name would let unrelated unreadable records be found under one
    // shared name.
    for (const QString& text :
         {kDecryptAuthRequired, kDecryptInvalidData, kDecryptMalformedData, kDecryptFailed})
        cache.add(QStringLiteral("9"), QStringLiteral("enc-9"), text);
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.decryptedNameOf(QStringLiteral("enc-9")), std::nullopt);
    EXPECT_EQ(cache.lookup(kDecryptFailed), std::nullopt);
}

TEST_F(PatientCacheTest, ARemovedPatientStaysOutForFiveSeconds)
{
    cache.add(QStringLiteral("5"), QStringLiteral("enc-a"), QStringLiteral("Weber, Jan 01.01.1990"));
    // Same patient and same name apart from letter case, but another encrypted form, which is why
    // the removal below reports 2 entries.
    cache.add(QStringLiteral("5"), QStringLiteral("enc-b"), QStringLiteral("weber, jan 01.01.1990"));
    cache.add(QStringLiteral("6"), QStringLiteral("enc-c"), QStringLiteral("Kurz, Eva"));
    LogCapture logs;
    cache.remove(QStringLiteral("5"));
    EXPECT_EQ(cache.decryptedNameOf(QStringLiteral("enc-a")), std::nullopt) << "both stored forms go";
    EXPECT_EQ(cache.decryptedNameOf(QStringLiteral("enc-b")), std::nullopt);
    EXPECT_EQ(cache.decryptedNameOf(QStringLiteral("enc-c")), QStringLiteral("Kurz, Eva"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PATIENT_CACHE] Removed 2 entries from encryptedToDecrypted")));

    // 4999 ms is still inside the block. The further 1 ms below makes exactly 5000 ms, where
    // adding works again, so the limit itself is no longer blocked.
    now += 4999ms;
    cache.add(QStringLiteral("5"), QStringLiteral("enc-a"), QStringLiteral("Weber, Jan 01.01.1990"));
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[PATIENT_CACHE] BLOCKED: Skipping add for recently deleted patient 5 (deleted 4999ms ago)")));
    EXPECT_EQ(cache.lookup(QStringLiteral("Weber, Jan 01.01.1990")), std::nullopt);
    now += 1ms;
    cache.add(QStringLiteral("5"), QStringLiteral("enc-a"), QStringLiteral("Weber, Jan 01.01.1990"));
    EXPECT_EQ(cache.lookup(QStringLiteral("Weber, Jan 01.01.1990")), QStringLiteral("5"));
    // Log lines may carry the patient id but no name, in either spelling added above.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("weber"), Qt::CaseInsensitive)) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("Kurz"))) << qPrintable(line);
    }
}

TEST_F(PatientCacheTest, RemovingAnUnknownPatientWarnsAndClearingEmptiesEverything)
{
    LogCapture logs;
    cache.remove(QStringLiteral("404"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[PATIENT_CACHE] WARNING: Patient ID not found in cache")));
    cache.add(QStringLiteral("1"), QStringLiteral("enc"), QStringLiteral("A, B"));
    // The clock stands still in this test, so the add of 404 below comes 0 ms after its removal.
    cache.clear();
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.decryptedNameOf(QStringLiteral("enc")), std::nullopt);
    // The removal block went with the rest.
    cache.add(QStringLiteral("404"), QStringLiteral("enc-404"), QStringLiteral("C, D"));
    EXPECT_EQ(cache.lookup(QStringLiteral("C, D")), QStringLiteral("404"));
}

}  // namespace
}  // namespace nuvra
