#include "accounts/auth_service.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_languages.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QLocale>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;

namespace {

TranslationTurn turn(const QString& source, const QString& original, const QString& text)
{
    return TranslationTurn{.source = source,
                           .target = source == QLatin1String("de") ? QStringLiteral("tr") : QStringLiteral("de"),
                           .original = original,
                           .originalPartial = QStringLiteral("…"),
                           .text = text,
                           .partial = QStringLiteral("…"),
                           .startMs = std::nullopt};
}

class TranslationStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WebSocketCoordinator::resetProcessStateForTesting();
        form.setPatientId(QStringLiteral("42"));
        controller.onPatientChanged(QStringLiteral("42"));
    }

    void live(const QString& text) { coordinator.handleMessage(text, SessionStamp{1, QStringLiteral("42")}); }

    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice{200ms};
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    PatientFormNotifier form{&protection, &icd, &voice,
                             PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 1h, .updateRow = {}}};
    RecordingSessionController controller{&form, &protection, &voice, &phase, &translation};
    WebSocketCoordinator coordinator{&controller, &form, &voice, &phase, &translation};
    LogCapture logs;
};

TEST_F(TranslationStateTest, UpdatesMergeChannelsAndReplaceTurnsOnlyWhenSent)
{
    translation.startSession(QStringLiteral("tr"));
    // Only the German texts: they fill channel "de".
    live(QStringLiteral(R"({"type":"translation_update","final":"Ich habe Schmerzen.","partial":"seit","language":"tr"})"));
    EXPECT_EQ(translation.state().channels.value(QStringLiteral("de")),
              (TranslationChannel{QStringLiteral("Ich habe Schmerzen."), QStringLiteral("seit"), QStringLiteral("tr")}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TRANSLATION] update: de=19+4 chars, channels=-, turns=-")));

    // Channels of other keys keep "de"; a channel without source language keeps the stored one.
    live(QStringLiteral(R"({"type":"translation_update","channels":{"tr":{"final":"Ağrım var.","source_language":"tr"},)"
                        R"("x":"not an object"},"turns":[{"source":"tr","target":"de","original":"Ağrım var.","text":"Ich habe Schmerzen.",)"
                        R"("start_ms":"1200"},7,{"source":5,"target":true,"start_ms":61000.9}]})"));
    EXPECT_EQ(translation.state().channels.value(QStringLiteral("de")).finalText, QStringLiteral("Ich habe Schmerzen."));
    EXPECT_FALSE(translation.state().channels.contains(QStringLiteral("x")));
    live(QStringLiteral(R"({"type":"translation_update","channels":{"tr":{"final":"Ağrım var, ateşim yok."}}})"));
    EXPECT_EQ(translation.state().channels.value(QStringLiteral("tr")).sourceLanguage, QStringLiteral("tr"));
    ASSERT_EQ(translation.state().turns.size(), 2) << "the update without turns keeps them; a number is no turn";
    EXPECT_EQ(translation.state().turns[0].startMs, std::nullopt) << "a start given as text does not count";
    EXPECT_EQ(translation.state().turns[1].source, QStringLiteral("5")) << "keys are read as text";
    EXPECT_EQ(translation.state().turns[1].target, QStringLiteral("true"));
    EXPECT_EQ(translation.state().turns[1].startMs, 61000);

    // Wrong-typed channels and turns count as absent; an empty list empties the turns.
    const TranslationSession before = translation.state();
    live(QStringLiteral(R"({"type":"translation_update","channels":"tr","turns":{"a":1}})"));
    EXPECT_EQ(translation.state().turns, before.turns);
    EXPECT_EQ(translation.state().channels.value(QStringLiteral("tr")), before.channels.value(QStringLiteral("tr")));
    live(QStringLiteral(R"({"type":"translation_update","channels":{},"turns":[]})"));
    EXPECT_TRUE(translation.state().turns.isEmpty());
    EXPECT_EQ(translation.state().channels.size(), before.channels.size());
}

TEST_F(TranslationStateTest, FiveThousandTurnsAreReadInOneUpdate)
{
    translation.startSession(QStringLiteral("ar"));
    QString turns;
    for (int i = 0; i < 5000; ++i) {
        if (i)
            turns += QLatin1Char(',');
        turns += i % 2 ? QStringLiteral(R"({"source":"de","target":"ar","original":"Satz %1","text":"جملة %1","start_ms":%2})").arg(i).arg(i * 1000)
                       : QStringLiteral(R"({"source":"ar","target":"de","original":"جملة %1","text":"Satz %1"})").arg(i);
    }
    live(QStringLiteral(R"({"type":"translation_update","turns":[)") + turns + QStringLiteral("]}"));
    ASSERT_EQ(translation.state().turns.size(), 5000);
    EXPECT_TRUE(isDoctorTurn(translation.state().turns[4999]));
    EXPECT_FALSE(isDoctorTurn(translation.state().turns[4998]));
    EXPECT_EQ(translation.state().turns[4999].startMs, 4999000);
}

TEST(TranslationSessionTest, RecordingsAndReconnectsArchiveWhatWasSaid)
{
    TranslationNotifier translation;
    LogCapture logs;
    translation.startSession(QStringLiteral("tr"));
    translation.applyUpdate(std::nullopt, {}, std::nullopt, {},
                            QList<TranslationTurn>{turn(QStringLiteral("tr"), QStringLiteral("Merhaba"), QStringLiteral("Hallo")),
                                                   turn(QStringLiteral("de"), QString(), QString()),
                                                   turn(QStringLiteral("de"), QString(), QStringLiteral("Nasılsınız?"))});
    translation.keepTurnsAcrossReconnect();
    EXPECT_TRUE(logs.contains(QStringLiteral("[TRANSLATION] Socket reconnected, keeping 3 turns")));
    ASSERT_EQ(translation.state().archivedTurns.size(), 2) << "a turn with neither original nor text is dropped";
    EXPECT_TRUE(translation.state().turns.isEmpty());
    for (const TranslationTurn& kept : translation.state().archivedTurns) {
        EXPECT_TRUE(kept.partial.isEmpty());
        EXPECT_TRUE(kept.originalPartial.isEmpty());
    }
    translation.keepTurnsAcrossReconnect();
    EXPECT_EQ(translation.state().archivedTurns.size(), 2) << "nothing new to keep";

    // The recording ends: the session stays with its turns; the next one archives them.
    translation.stopSession();
    EXPECT_FALSE(translation.state().active);
    EXPECT_EQ(translation.state().allTurns().size(), 2);
    translation.startSession(QStringLiteral("de"));
    EXPECT_TRUE(translation.state().active);
    EXPECT_EQ(translation.state().targetLanguage, std::nullopt) << "German is no translation language";
    EXPECT_EQ(translation.state().archivedTurns.size(), 2);
}

TEST(TranslationSessionTest, TheTwentyFirstKeptPatientPushesOutTheFirstAndTheOthersComeBack)
{
    TranslationNotifier translation;
    LogCapture logs;
    const auto record = [&](int patient) {
        translation.bindToPatient(QStringLiteral("p%1").arg(patient));
        translation.startSession(QStringLiteral("tr"));
        translation.applyUpdate(std::nullopt, QStringLiteral("Text %1").arg(patient), std::nullopt, {},
                                QList<TranslationTurn>{turn(QStringLiteral("tr"), QStringLiteral("Söz %1").arg(patient),
                                                            QStringLiteral("Satz %1").arg(patient))});
        return translation.state();
    };
    QList<TranslationSession> sessions;
    for (int i = 1; i <= 21; ++i)
        sessions.append(record(i));
    // Each bind kept the one before: p1 to p20.
    EXPECT_EQ(translation.savedSessionCount(), 20);
    translation.bindToPatient(QStringLiteral("p22"));  // p21 is the 21st kept: p1, kept first, goes
    EXPECT_EQ(translation.savedSessionCount(), 20);
    translation.bindToPatient(QStringLiteral("p20"));  // p22 in, p2 out
    EXPECT_EQ(translation.state(), sessions[19]);
    EXPECT_TRUE(logs.contains(QStringLiteral("[TRANSLATION] Bound to patient p20 (restored 1 turns)")));
    translation.bindToPatient(QStringLiteral("p1"));  // p20 again, in its old place: nobody goes
    EXPECT_EQ(translation.state(), TranslationSession{});
    EXPECT_TRUE(logs.contains(QStringLiteral("[TRANSLATION] Bound to patient p1")));
    EXPECT_FALSE(logs.contains(QStringLiteral("[TRANSLATION] Bound to patient p1 (restored")));
    translation.bindToPatient(QStringLiteral("p4"));  // p1 in, p3 out
    EXPECT_EQ(translation.state(), sessions[3]);
    translation.bindToPatient(QStringLiteral("p3"));
    EXPECT_EQ(translation.state(), TranslationSession{});
    translation.bindToPatient(QStringLiteral("p21"));
    EXPECT_EQ(translation.state(), sessions[20]);
}

TEST(TranslationSessionTest, SignOutEmptiesTheSessionAndEveryKeptOne)
{
    SecureStore::setInstance(std::make_shared<InMemorySecureStore>());
    setGlobalProviderContainer(std::make_unique<GlobalProviderContainer>());
    auto* translation = globalProviderContainer()->read<TranslationNotifier>(providers::translation);
    ASSERT_NE(translation, nullptr);
    translation->bindToPatient(QStringLiteral("a"));
    translation->startSession(QStringLiteral("ar"));
    translation->applyUpdate(std::nullopt, QStringLiteral("Hallo"), std::nullopt, {},
                             QList<TranslationTurn>{turn(QStringLiteral("ar"), QStringLiteral("مرحبا"), QStringLiteral("Hallo"))});
    translation->bindToPatient(QStringLiteral("b"));
    translation->startSession(QStringLiteral("fa"));
    ASSERT_EQ(translation->savedSessionCount(), 1);

    test::await(AuthService().clearLocalData());
    EXPECT_EQ(translation->state(), TranslationSession{});
    EXPECT_EQ(translation->savedSessionCount(), 0);
    EXPECT_EQ(translation->boundPatient(), std::nullopt);
    translation->bindToPatient(QStringLiteral("a"));
    EXPECT_EQ(translation->state(), TranslationSession{}) << "the previous user's patient comes back empty";
    takeGlobalProviderContainer()->dispose();
    SecureStore::setInstance(nullptr);
}

// --- language tables ------------------------------------------------------------------------------

TEST(TranslationLanguagesTest, SixtyLanguagesWithTheGivenNamesWordForWord)
{
    const QList<TranslationLanguageNames>& names = translationLanguageNames();
    ASSERT_EQ(names.size(), 60);
    QSet<QString> codes;
    for (const TranslationLanguageNames& n : names) {
        codes.insert(QString::fromLatin1(n.code));
        for (const char* text : {n.german, n.french, n.english, n.native})
            EXPECT_FALSE(QString::fromUtf8(text).trimmed().isEmpty()) << n.code;
    }
    EXPECT_EQ(codes.size(), 60);
    EXPECT_EQ(pickerLanguageCodes().join(QLatin1Char(',')),
              QStringLiteral("af,sq,ar,az,eu,be,bn,bs,bg,ca,zh,hr,cs,da,nl,en,et,fi,fr,gl,el,gu,he,hi,hu,id,it,ja,kn,kk,"
                             "ko,lv,lt,mk,ms,ml,mr,no,fa,pl,pt,pa,ro,ru,sr,sk,sl,es,sw,sv,tl,ta,te,th,tr,uk,ur,vi,cy"));
    struct Names {
        const char* code;
        const char* german;
        const char* french;
        const char* english;
    };
    for (const Names& n : {Names{"sq", "Albanisch", "Albanais", "Albanian"},
                           Names{"az", "Aserbaidschanisch", "Azéri", "Azerbaijani"},
                           Names{"ko", "Koreanisch", "Coréen", "Korean"}}) {
        EXPECT_EQ(languageDisplayName(QString::fromLatin1(n.code), QStringLiteral("de")), QString::fromUtf8(n.german));
        EXPECT_EQ(languageDisplayName(QString::fromLatin1(n.code), QStringLiteral("fr")), QString::fromUtf8(n.french));
        EXPECT_EQ(languageDisplayName(QString::fromLatin1(n.code), QStringLiteral("en")), QString::fromUtf8(n.english));
    }
    for (const auto& [code, native] : {std::pair{"sq", "Shqip"}, std::pair{"az", "Azərbaycan dili"}, std::pair{"de", "Deutsch"},
                                       std::pair{"id", "Bahasa Indonesia"}, std::pair{"tr", "Türkçe"}})
        EXPECT_EQ(languageNativeName(QString::fromLatin1(code)).toUtf8(), QByteArray(native)) << code;
}

TEST(TranslationLanguagesTest, NamesFallBackAndDirectionsAndTimesFollowTheCode)
{
    struct Case {
        const char* code;
        const char* ui;
        const char* display;
        const char* native;
    };
    for (const Case& c : {Case{"", "de", "", ""}, Case{"TR", "en", "Turkish", "Türkçe"}, Case{"fr", "it", "Französisch", "Français"},
                          Case{"xx", "fr", "XX", "XX"}, Case{"de", "fr", "Allemand", "Deutsch"}}) {
        EXPECT_EQ(languageDisplayName(QString::fromUtf8(c.code), QString::fromUtf8(c.ui)), QString::fromUtf8(c.display)) << c.code;
        EXPECT_EQ(languageNativeName(QString::fromUtf8(c.code)), QString::fromUtf8(c.native)) << c.code;
    }
    for (const char* code : {"ar", "fa", "he", "ur"})
        EXPECT_EQ(translationTextDirection(QString::fromLatin1(code)), Qt::RightToLeft) << code;
    for (const char* code : {"de", "tr", "ru", "", "arx"})
        EXPECT_EQ(translationTextDirection(QString::fromLatin1(code)), Qt::LeftToRight) << code;
    for (const auto& [ms, text] : {std::pair{qint64(0), "00:00"}, std::pair{qint64(61000), "01:01"},
                                   std::pair{qint64(59999), "00:59"}, std::pair{qint64(3600000), "60:00"},
                                   std::pair{qint64(6000000), "100:00"}})
        EXPECT_EQ(formatTurnTime(ms), QString::fromLatin1(text)) << ms;
}

TEST(TranslationLanguagesTest, SpeakerMarkersCutTheTextIntoSegments)
{
    struct Case {
        const char* text;
        QList<SpeakerSegment> segments;
    };
    const auto s = [](std::optional<QString> speaker, const char* text) { return SpeakerSegment{speaker, QString::fromUtf8(text)}; };
    const QList<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"  Ich habe Schmerzen.  ", {s(std::nullopt, "Ich habe Schmerzen.")}},
        {"Vorweg. Speaker 1: Guten Tag. Speaker  B:Hallo",
         {s(std::nullopt, "Vorweg."), s(QStringLiteral("1"), "Guten Tag."), s(QStringLiteral("B"), "Hallo")}},
        {"Speaker 1:   Speaker 2: Nur zwei", {s(QStringLiteral("2"), "Nur zwei")}},
        {"Speaker1: kein Marker", {s(std::nullopt, "Speaker1: kein Marker")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitSpeakerSegments(QString::fromUtf8(c.text)), c.segments) << c.text;
}

TEST(TranslationLanguagesTest, PickerQueriesMatchCodeNameOrNativeNameAndNeverOfferGerman)
{
    struct Case {
        const char* query;
        const char* ui;
        QStringList expected;  // empty: only the checks below
        int count;
    };
    const QList<Case> cases = {
        {"shqip", "de", {QStringLiteral("sq")}, 1},          // the native name only
        {"  TÜRK ", "de", {QStringLiteral("tr")}, 1},        // trimmed, lower-cased
        {"Azərbaycan", "en", {QStringLiteral("az")}, 1},
        {"coréen", "fr", {QStringLiteral("ko")}, 1},
        {"uk", "de", {QStringLiteral("uk")}, 1},
        {"zzz", "de", {}, 0},
        {"", "de", {}, 59},
        {"de", "de", {}, -1},
        {"deutsch", "de", {}, 0},
        {"german", "en", {}, 0},
    };
    for (const Case& c : cases) {
        const QStringList codes = filterPickerLanguages(QString::fromUtf8(c.query), QString::fromLatin1(c.ui));
        EXPECT_FALSE(codes.contains(QStringLiteral("de"))) << c.query;
        if (c.count >= 0) {
            EXPECT_EQ(codes.size(), c.count) << c.query;
        }
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(codes, c.expected) << c.query;
        }
    }
    // Sorted by the names in the interface language, compared in lower case.
    for (const char* ui : {"de", "fr", "en"}) {
        const QStringList all = filterPickerLanguages(QString(), QString::fromLatin1(ui));
        for (int i = 1; i < all.size(); ++i)
            EXPECT_LE(languageDisplayName(all[i - 1], QString::fromLatin1(ui)).toLower(),
                      languageDisplayName(all[i], QString::fromLatin1(ui)).toLower())
                << ui << " " << all[i].toStdString();
    }
    EXPECT_EQ(filterPickerLanguages(QString(), QStringLiteral("en")).first(), QStringLiteral("af"));
    EXPECT_EQ(filterPickerLanguages(QString(), QStringLiteral("de")).last(), QStringLiteral("cy")) << "Walisisch";
}

TEST(TranslationLanguagesTest, TheMenuPutsTheLastUsedLanguageFirst)
{
    EXPECT_EQ(translationMenuLanguages(QStringLiteral("pl")).join(QLatin1Char(',')), QStringLiteral("pl,tr,ar,ru,uk,en,ro,fa"));
    EXPECT_EQ(translationMenuLanguages(std::nullopt).join(QLatin1Char(',')), QStringLiteral("tr,ar,ru,uk,pl,en,ro,fa"));
    EXPECT_EQ(translationMenuLanguages(QStringLiteral("sq")).join(QLatin1Char(',')), QStringLiteral("sq,tr,ar,ru,uk,pl,en,ro,fa"));
}

// The names beside Qt's own: English and native names agree with QLocale, case aside, except where
// the list below says why they differ.
TEST(TranslationLanguagesTest, NamesAgreeWithQLocaleSaveTheListedDifferences)
{
    // Qt names regional variants or its own forms; the picker shows the common names.
    const QHash<QString, QString> englishDiffers = {
        {QStringLiteral("bn"), QStringLiteral("Qt: Bangla")},
        {QStringLiteral("no"), QStringLiteral("Qt: Norwegian Bokmal")},
        {QStringLiteral("tl"), QStringLiteral("Qt: Filipino")},
    };
    const QHash<QString, QString> nativeDiffers = {
        {QStringLiteral("az"), QStringLiteral("Qt: azərbaycan")},
        {QStringLiteral("zh"), QStringLiteral("Qt: 简体中文")},
        {QStringLiteral("en"), QStringLiteral("Qt: American English")},
        {QStringLiteral("id"), QStringLiteral("Qt: Indonesia")},
        {QStringLiteral("ms"), QStringLiteral("Qt: Melayu")},
        {QStringLiteral("no"), QStringLiteral("Qt: norsk bokmål")},
        {QStringLiteral("es"), QStringLiteral("Qt: español de España")},
        {QStringLiteral("tl"), QStringLiteral("Qt: Filipino")},
    };
    QStringList unexpected;
    for (const TranslationLanguageNames& n : translationLanguageNames()) {
        const QString code = QString::fromLatin1(n.code);
        const QLocale locale(code);
        const QString english = QLocale::languageToString(locale.language());
        const QString native = locale.nativeLanguageName();
        const bool englishSame = english.compare(QString::fromUtf8(n.english), Qt::CaseInsensitive) == 0;
        const bool nativeSame = native.compare(QString::fromUtf8(n.native), Qt::CaseInsensitive) == 0;
        if (englishSame == englishDiffers.contains(code))
            unexpected << QStringLiteral("%1 english: ours \"%2\", QLocale \"%3\"").arg(code, QString::fromUtf8(n.english), english);
        if (nativeSame == nativeDiffers.contains(code))
            unexpected << QStringLiteral("%1 native: ours \"%2\", QLocale \"%3\"").arg(code, QString::fromUtf8(n.native), native);
    }
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
