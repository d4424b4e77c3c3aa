/*
 * Checks the rules that remove personal data and secrets from text, breadcrumbs and whole events,
 * and the test that sorts out closed-socket reports. A large table pairs input texts with their
 * scrubbed form, and two more tests compare scrubText with a variant that compiles its patterns on
 * each call, so that its shortcut can't change a result. The event tests then check which fields
 * are scrubbed, which are dropped whole and which pass unchanged. They set the process-wide user
 * id, because it replaces the one in the event.
 */
#include "platform/error_scrubber.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using nuvra::ErrorBreadcrumb;
using nuvra::ErrorEvent;
using nuvra::ErrorException;
using nuvra::ErrorFrame;
using nuvra::scrubText;

namespace {

// The name becomes part of the gtest test name, so it has to be unique in the table and made of
// letters, digits or underscores. Input and expected text are UTF-8.
struct ScrubCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Holds no state; it exists to bind the test to its parameter type.
class ScrubTextTest : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(ScrubTextTest, ReplacesWhatMustNotLeaveTheMachine)
{
    const ScrubCase& c = GetParam();
    // Compared as UTF-8 bytes, so that a failure prints readable text.
    EXPECT_EQ(scrubText(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected));
}

// Rules overlap, so their order counts: in "Müller, Anna, 01.02.1980, 12345 Termin" a date rule
// that ran first would leave the name behind, whereas the whole identifier must become
// "[patient]". Cases that must change stand against near misses that must not: "123456" under
// "code" is replaced but "PGRST116" is not, a date alone is replaced but a time stamp such as
// "2025-04-03T10:00:00Z" is not, and 64 hex digits become "[hash]" while 40 stay. A new rule needs
// both kinds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubTextTest,
    ::testing::Values(
        // The birth date goes with the line, and the word after the patient number stays.
        ScrubCase{"PatientLineWithTrailingWord", "Müller, Anna, 01.02.1980, 12345 Termin", "[patient] Termin"},
        ScrubCase{"PatientLineWithBars", "Import: Weiß|Jörg-Peter|31.12.1999|P-77 fehlt", "Import: [patient] fehlt"},
        ScrubCase{"PatientLineOtherScript", "Иванов , Пётр , 01.01.1970 , 5 ok", "[patient] ok"},
        ScrubCase{"EmailAndDateKeepOtherWords", "Brief an anna@praxis.de vom 03.04.2024 gesendet",
                  "Brief an [email] vom [date] gesendet"},
        // Letters outside ASCII belong to the address, so no "müller" is left in front of it.
        ScrubCase{"UmlautEmailWhole", "from jürgen.müller@praxis-süd.de", "from [email]"},
        ScrubCase{"DateOnly", "Termin 07.08.2025.", "Termin [date]."},
        ScrubCase{"Jwt", "refresh failed: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-_Abc9 rejected",
                  "refresh failed: [token] rejected"},
        ScrubCase{"BearerHeader", "Authorization: Bearer abc.DEF-123_~+/== sent", "Authorization: Bearer [token] sent"},
        ScrubCase{"BearerLowerCase", "bearer opaque-token", "bearer [token]"},
        ScrubCase{"TokenInUrl", "GET https://x.example.co/auth/v1/verify?token=abc123&type=recovery failed",
                  "GET https://x.example.co/auth/v1/verify?token=[token]&type=recovery failed"},
        ScrubCase{"AuthCodeInUrl", "callback?code=4f1c-99aa&state=1", "callback?code=[token]&state=1"},
        ScrubCase{"TokensInJson", R"({"access_token":"abc","refresh_token":"def","apikey":"ghi"})",
                  R"({"access_token":"[token]","refresh_token":"[token]","apikey":"[token]"})"},
        ScrubCase{"JwtInJsonValue", R"({"access_token":"eyJhbGciOiJub25lIn0.eyJhIjoxfQ."})",
                  R"({"access_token":"[token]"})"},
        ScrubCase{"ApiKeyHeader", "apikey: sb_publishable_x1", "apikey: [token]"},
        ScrubCase{"AuthenticatorCode", R"({"factor_id":"f1","code":"123456"})",
                  R"({"factor_id":"f1","code":"[token]"})"},
        ScrubCase{"ErrorCodesStay", R"({"code":"PGRST116","message":"0 rows"} code 23505)",
                  R"({"code":"PGRST116","message":"0 rows"} code 23505)"},
        ScrubCase{"OtpauthUri",
                  "uri otpauth://totp/Nuvra:anna%40praxis.de?secret=JBFHX9CSUMMI2IFV&issuer=Nuvra end",
                  "uri [secret] end"},
        // The app's own ways of writing a patient: a name pair beside the birth date.
        ScrubCase{"NamePairBeforeDate", "Müller Hans 03.04.1980", "[patient]"},
        ScrubCase{"NamePairBeforeDateInASentence", "Import für Müller-Lüdenscheidt Hans 03.04.1980 fehlgeschlagen",
                  "Import für [patient] fehlgeschlagen"},
        ScrubCase{"NamePairWithCommasThenWords", "Müller, Hans, 03.04.1980 in Praxis", "[patient] in Praxis"},
        ScrubCase{"NamePairWithBarsAtTheEnd", "Patient: Weiß|Jörg|31.12.1999", "Patient: [patient]"},
        ScrubCase{"LowerCaseWordsBeforeADateStay", "Termin am 03.04.2024 verschoben", "Termin am [date] verschoben"},
        // Every form the app writes, with multi-word, prefixed and lower-cased names, given name first,
        // short and ISO dates, and the patient number beside them.
        ScrubCase{"GivenNamesOfTwoWords", "Müller, Anna Maria, 03.04.1980, 4711", "[patient]"},
        ScrubCase{"IdentifierWithBlanksAroundBars", "Müller | Anna Maria | 03.04.1980 | 4711", "[patient]"},
        ScrubCase{"PrefixedSurname", "von Berg | Anna | 01.02.1980 | 4711", "[patient]"},
        ScrubCase{"LowerCasedNameKey", "key müller | hans | 03.04.1980", "key [patient]"},
        ScrubCase{"LabelWordStays", "Patient Müller, Hans, 3.4.1980, 4711", "Patient [patient]"},
        ScrubCase{"IsoDateInIdentifier", "Schmidt|Hans|1980-04-03|4711", "[patient]"},
        ScrubCase{"GivenNameFirstWithBirthMark", "patient Hans Müller geb. 3.4.1980", "patient [patient]"},
        ScrubCase{"NumberBeforeTheName", "Akte 123 Müller Anna * 1.2.1980", "Akte [patient]"},
        ScrubCase{"BirthMarkAfterTheGivenName", "von Stein, Anna-Lena *7.8.2001 (23 J)", "[patient] (23 J)"},
        ScrubCase{"NumberAfterABlank", "Schmidt Hans 03.04.1980 4711 fehlt", "[patient] fehlt"},
        ScrubCase{"CommaThenBlankBeforeTheDate", "open failed: Müller, Anna Maria 3.4.1980 now",
                  "open failed: [patient] now"},
        ScrubCase{"TitleAndParticles", "Brief an Dr. Hans von Berg 1.2.1980", "Brief an [patient]"},
        ScrubCase{"ShortAndIsoDatesAlone", "Termin am 3.4.2024, birthDate 1980-04-03 fehlt",
                  "Termin am [date], birthDate [date] fehlt"},
        ScrubCase{"AuthenticatorCodeInTwoGroups", R"({"code":"123 456"} code: 654 321 ?code=111 222)",
                  R"({"code":"[token]"} code: [token] ?code=[token])"},
        // Codes, numbers, times, versions and time stamps of a report stay.
        ScrubCase{"ClinicalAndTechnicalNumbersStay",
                  "ICD J06.9 G, M54.5 und EBM 03000, 01100 um 10:30 Uhr, 14:05:33, Version 1.4.0+28, Qt 6.8.2, "
                  "127.0.0.1:8000, sent 2025-04-03T10:00:00Z, id 123e4567-e89b-12d3-a456-426614174000",
                  "ICD J06.9 G, M54.5 und EBM 03000, 01100 um 10:30 Uhr, 14:05:33, Version 1.4.0+28, Qt 6.8.2, "
                  "127.0.0.1:8000, sent 2025-04-03T10:00:00Z, id 123e4567-e89b-12d3-a456-426614174000"},
        // Secrets by the name of their key, quoted whole (with blanks) or in query form.
        ScrubCase{"ApiKeyInJson", R"({"api_key": "sk live 123", "model": "x"})", R"({"api_key": "[token]", "model": "x"})"},
        ScrubCase{"UserApiKeyInQuery", "GET /v1/x?user_api_key=abc123&lang=de", "GET /v1/x?user_api_key=[token]&lang=de"},
        ScrubCase{"PasswordInJson", R"({"email":"anna@praxis.de","password":"Geheim 2024 \"x\""})",
                  R"({"email":"[email]","password":"[secret]"})"},
        ScrubCase{"BareSecret", "retry with secret=JBFHX9CSUMMI2IFV now", "retry with secret=[secret] now"},
        ScrubCase{"SecretsInOtherCases", "PASSWORT: hunter2 Client_Secret=abc", "PASSWORT: [secret] Client_Secret=[secret]"},
        ScrubCase{"NumberUnderATokenKey", R"({"api_key": 123456789})", R"({"api_key": [token]})"},
        ScrubCase{"Sha256Digest",
                  "user_password 5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8 stale",
                  "user_password [hash] stale"},
        ScrubCase{"ShorterHexStays", "commit 3f2a9c1b7e4d5a6f8091a2b3c4d5e6f708192a3b", "commit 3f2a9c1b7e4d5a6f8091a2b3c4d5e6f708192a3b"},
        ScrubCase{"WordsAboutSecretsStay", "password reset requested; grant_type=password", "password reset requested; grant_type=password"},
        ScrubCase{"NothingToReplace", "Recording stopped after 12.5 s (code 3)", "Recording stopped after 12.5 s (code 3)"},
        ScrubCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<ScrubCase>& info) { return std::string(info.param.name); });

// Asks for agreement and not for a particular result. The text packs matches for many rules into
// one string, so that a difference in any of them, or in their order, shows up.
TEST(ScrubTextTest, CompiledOnceAndCompiledEachTimeAgree)
{
    const QString text = QStringLiteral("Müller, Anna, 01.02.1980, 1 x anna@p.de Bearer abc ?token=1 otpauth://t "
                                        "Müller Hans 03.04.1980 {\"password\": \"a b\"} secret=s ") + QString(64, u'a');
    EXPECT_EQ(scrubText(text), nuvra::scrubTextCompilingEachTime(text));
}

// Texts that pass without the rules must come out as the rules would leave them; the cases sit at
// the edges of that shortcut (case folding from outside ASCII, short forms, the 64-character mark).
TEST(ScrubTextTest, TextsPassingTheShortcutAreLeftAsTheRulesLeaveThem)
{
    // Some literals are split after a hex escape because the next letter, "e", is itself a hex
    // digit and would be read as part of the escape. The bytes are the Kelvin sign in "api_key"
    // and the long s in "secret", which equal k and s when case is ignored, though neither is an
    // ASCII letter.
    const QString cases[] = {
        QStringLiteral("/"), QStringLiteral("/home"), QStringLiteral("didPush /login"), QStringLiteral("A.b"),
        QStringLiteral("TOKEN=abc"), QStringLiteral("ApiKey: x"), QStringLiteral("Passwd=y"), QStringLiteral("EYJ.a.b"),
        QStringLiteral("Code=1"), QStringLiteral("OTPAUTH://x"), QStringLiteral("a@b.c"), QStringLiteral("01.02.2024"),
        QStringLiteral("1.5"), QString::fromUtf8("api_\xE2\x84\xAA" "ey=abc"), QString::fromUtf8("\xC5\xBF" "ecret=abc"),
        QString::fromUtf8("Wei\xC3\x9F|J\xC3\xB6rg|31.12.1999"), QString(63, u'f'), QString(64, u'f'),
        QString(64, u' '), QStringLiteral("recording stopped, no audio"), QStringLiteral("Schmidt|Hans|1980-04-03|1"),
        QStringLiteral("v1-2"),
    };
    for (const QString& text : cases) {
        EXPECT_EQ(scrubText(text), nuvra::scrubTextCompilingEachTime(text)) << text.toStdString();
    }
    // Agreement alone would also hold if both variants missed the key, so this result is spelled
    // out. The odd letter itself is kept and just the value is replaced.
    EXPECT_EQ(scrubText(QString::fromUtf8("api_\xE2\x84\xAA" "ey=abc")), QString::fromUtf8("api_\xE2\x84\xAA" "ey=[token]"))
        << "a Kelvin sign folds to k: the key is still found";
    // The edge of the digest rule from both sides: 64 hex digits are replaced and 63 stay as they
    // are.
    EXPECT_EQ(scrubText(QString(64, u'f')), QStringLiteral("[hash]"));
    EXPECT_EQ(scrubText(QString(63, u'f')), QString(63, u'f'));
}

// Clears the user id after each test, since it outlives the fixture and would show up in events
// scrubbed later.
class ScrubEventTest : public ::testing::Test {
protected:
    void TearDown() override { nuvra::setCrashReportUserId(std::nullopt); }
};

TEST_F(ScrubEventTest, ScrubsEveryTextAndReducesTheUser)
{
    nuvra::setCrashReportUserId(QStringLiteral("user-7"));
    ErrorEvent event;
    // An address in place of an id: it must not come out as "[email]" but be replaced by the
    // signed-in user's id.
    event.userId = QStringLiteral("anna@praxis.de");
    event.message = QStringLiteral("Save failed for Müller, Anna, 01.02.1980, 42 now");
    // Dropped as a whole rather than scrubbed, as is the data of the breadcrumb below.
    event.request = QJsonObject{{QStringLiteral("url"), QStringLiteral("https://x/?token=1")}};
    ErrorException exception;
    exception.type = QStringLiteral("std::runtime_error");
    exception.value = QStringLiteral("token=abc for anna@praxis.de");
    event.exceptions = {exception};
    event.tags = {{QStringLiteral("handled_area"), QStringLiteral("duria")},
                  {QStringLiteral("detail"), QStringLiteral("born 01.02.1980")}};
    event.fingerprint = {QStringLiteral("handled"), QStringLiteral("duria"), QStringLiteral("mail anna@p.de")};
    ErrorBreadcrumb crumb;
    crumb.timestamp = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    crumb.type = QStringLiteral("http");
    crumb.category = QStringLiteral("http");
    crumb.level = QStringLiteral("warning");
    crumb.message = QStringLiteral("GET https://x/verify?token=abc [401]");
    crumb.data = QJsonObject{{QStringLiteral("url"), QStringLiteral("https://x/verify?token=abc")}};
    event.breadcrumbs = {crumb};

    // Works on a copy, so the original stays unscrubbed and can be compared with the result below.
    const ErrorEvent scrubbed = *nuvra::scrubCrashReportEvent(event);

    EXPECT_EQ(scrubbed.userId, QStringLiteral("user-7"));
    EXPECT_FALSE(scrubbed.request.has_value());
    EXPECT_EQ(scrubbed.message, QStringLiteral("Save failed for [patient] now"));
    ASSERT_EQ(scrubbed.exceptions.size(), 1);
    EXPECT_EQ(scrubbed.exceptions[0].type, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(scrubbed.exceptions[0].value, QStringLiteral("token=[token] for [email]"));
    // Read by position, which relies on scrubbing neither reordering nor removing tags; the same
    // goes for the fingerprint in the next check.
    EXPECT_EQ(scrubbed.tags[1].second, QStringLiteral("born [date]"));
    EXPECT_EQ(scrubbed.fingerprint[2], QStringLiteral("mail [email]"));
    ASSERT_EQ(scrubbed.breadcrumbs.size(), 1);
    const ErrorBreadcrumb& kept = scrubbed.breadcrumbs[0];
    // The value ends at the blank, so the status behind it survives and the breadcrumb still tells
    // how the request went.
    EXPECT_EQ(kept.message, QStringLiteral("GET https://x/verify?token=[token] [401]"));
    EXPECT_TRUE(kept.data.isEmpty());
    // Time, type, category and level pass through unchanged, because they order and classify the
    // breadcrumb.
    EXPECT_EQ(kept.timestamp, crumb.timestamp);
    EXPECT_EQ(kept.type, crumb.type);
    EXPECT_EQ(kept.category, crumb.category);
    EXPECT_EQ(kept.level, crumb.level);
}

TEST_F(ScrubEventTest, WithoutSignedInUserTheEventCarriesNone)
{
    // An id that is set but empty counts as no user, just like one that is not set, so a report
    // never carries an empty id.
    for (const std::optional<QString>& id : {std::optional<QString>{}, std::optional<QString>{QString()}}) {
        nuvra::setCrashReportUserId(id);
        ErrorEvent event;
        event.userId = QStringLiteral("left-over");
        // The event's own id is removed and not used as a fallback, so a user who has signed out
        // does not stay in later reports.
        EXPECT_FALSE(nuvra::scrubCrashReportEvent(event)->userId.has_value());
        EXPECT_FALSE(nuvra::crashReportUserId().has_value());
    }
}

// A missing message must stay missing and not turn into an empty text, and a missing breadcrumb
// must pass through as missing.
TEST_F(ScrubEventTest, BreadcrumbWithoutMessageKeepsNoneAndNothingStaysNothing)
{
    ErrorBreadcrumb crumb;
    crumb.category = QStringLiteral("navigation");
    crumb.data = QJsonObject{{QStringLiteral("to"), QStringLiteral("/home")}};
    const auto kept = nuvra::scrubBreadcrumb(crumb);
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(kept->message.has_value());
    EXPECT_TRUE(kept->data.isEmpty());
    EXPECT_FALSE(nuvra::scrubBreadcrumb(std::nullopt).has_value());
}

// Builds a frame as it looks for code outside the app: a path in a system library folder and no
// package. The path can be replaced to try other places.
ErrorFrame runtimeFrame(const QString& path = QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Network.so.6"))
{
    ErrorFrame frame;
    frame.function = QStringLiteral("QAbstractSocket::read");
    frame.absPath = path;
    frame.instructionAddr = QStringLiteral("0x7f00");
    return frame;
}

// The frames are optional because the tests tell a missing stack trace from an empty one. The
// default message carries the type as a prefix, which the noise check must cope with.
ErrorEvent socketEvent(std::optional<QList<ErrorFrame>> frames,
                       const QString& value = QStringLiteral("SocketException: Reading from a closed socket"))
{
    ErrorException exception;
    exception.type = QStringLiteral("SocketException");
    exception.value = value;
    exception.frames = std::move(frames);
    ErrorEvent event;
    event.exceptions = {exception};
    return event;
}

// Noise means exactly one exception of type SocketException, with the closed-socket message and a
// stack trace in which no frame belongs to the app. Whenever one of these is in doubt the report
// is kept, since a lost real error costs more than some noise.
TEST(ClosedSocketNoiseTest, OnlyTheReadOnAClosedSocketInsideTheRunTimeIsNoise)
{
    ErrorFrame appFrame = runtimeFrame(QStringLiteral("/opt/nuvra/lib/libnuvra_app.so"));
    appFrame.package = QStringLiteral("libnuvra_app.so");
    // The package decides before the path does: a frame marked as ours counts as ours even under a
    // system library folder.
    ErrorFrame appFrameUnderRuntimeFolder = runtimeFrame();
    appFrameUnderRuntimeFolder.package = QStringLiteral("libnuvra_app.so");
    // Marks a gap between two parts of an asynchronous stack. It is no real frame, so it is passed
    // over and speaks neither for nor against noise.
    ErrorFrame gap;
    gap.function = QStringLiteral("<asynchronous suspension>");
    ErrorFrame byFileName;
    byFileName.fileName = QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6");
    ErrorFrame addressOnly;
    // A bare address counts as run-time code, unlike the next frame, which has no information and
    // so makes the report stay.
    addressOnly.instructionAddr = QStringLiteral("0x1234");
    const ErrorFrame nothingKnown;

    struct Case {
        const char* name;
        ErrorEvent event;
        bool noise;
    };
    // Otherwise a perfect match, so only the number of exceptions can make the answer false; the
    // event after it differs only in its type.
    ErrorEvent twoExceptions = socketEvent(QList<ErrorFrame>{runtimeFrame()});
    twoExceptions.exceptions.append(twoExceptions.exceptions.front());
    ErrorEvent otherType = socketEvent(QList<ErrorFrame>{runtimeFrame()});
    otherType.exceptions[0].type = QStringLiteral("HttpException");

    // The first five cases are noise and the others are not. Blanks around the message and a
    // missing prefix don't matter, while a single app frame among run-time frames is enough to
    // keep the report.
    const Case cases[] = {
        {"runtime frames only", socketEvent(QList<ErrorFrame>{runtimeFrame(), runtimeFrame()}), true},
        {"value without prefix, blanks around",
         socketEvent(QList<ErrorFrame>{runtimeFrame()}, QStringLiteral("  Reading from a closed socket ")), true},
        {"asynchronous gap skipped", socketEvent(QList<ErrorFrame>{gap, runtimeFrame()}), true},
        {"file name when no path", socketEvent(QList<ErrorFrame>{byFileName}), true},
        {"address only counts", socketEvent(QList<ErrorFrame>{addressOnly}), true},
        {"one application frame", socketEvent(QList<ErrorFrame>{runtimeFrame(), appFrame}), false},
        {"package under a runtime folder", socketEvent(QList<ErrorFrame>{appFrameUnderRuntimeFolder}), false},
        {"frame without anything", socketEvent(QList<ErrorFrame>{nothingKnown}), false},
        {"no stack trace", socketEvent(std::nullopt), false},
        {"empty stack trace", socketEvent(QList<ErrorFrame>{}), false},
        {"other message", socketEvent(QList<ErrorFrame>{runtimeFrame()}, QStringLiteral("Connection reset")), false},
        {"two exceptions", twoExceptions, false},
        {"other type", otherType, false},
    };
    for (const Case& c : cases) {
        // All cases run even if one fails, and the name tells which one it was.
        EXPECT_EQ(nuvra::isClosedSocketNoise(c.event), c.noise) << c.name;
    }
}

}  // namespace
