#include "platform/supabase/supabase_client.h"

#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/secure_store.h"

#include "fakes/fake_supabase.h"
#include "fakes/totp_code.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvra::AppErrorKind;
using nuvra::AuthChangeEvent;
using nuvra::AuthStateEvent;
using nuvra::InMemorySecureStore;
using nuvra::NullsOrder;
using nuvra::SupabaseClient;
using nuvra::SupabaseOptions;
using nuvra::fakes::FakeSupabase;
using nuvra::fakes::SupabaseFault;
using nuvra::test::await;
using nuvra::test::waitUntil;
namespace totp = nuvra::fakes::totp;

namespace {

constexpr qint64 kStart = 1'700'000'000;
const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");
const QString kSecret = QStringLiteral("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

class SupabaseIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setNow(kStart);
        userId = fake.addUser(kEmail, kPassword);
        store = std::make_shared<InMemorySecureStore>();
        makeClient();
    }

    void TearDown() override { nuvra::AuthSessionSource::setInstance(nullptr); }

    void makeClient(bool autoRefresh = false)
    {
        client.reset();
        SupabaseOptions options;
        options.url = fake.baseUrl();
        options.anonKey = fake.anonKey();
        options.nowSeconds = [this] { return fake.now(); };
        options.autoRefresh = autoRefresh;
        options.retryInitial = 50ms;
        options.retryMax = 200ms;
        options.requestTimeout = 3s;
        client = std::make_unique<SupabaseClient>(http, *store, options);
        events.clear();
        QObject::connect(&client->auth(), &nuvra::SupabaseAuth::authStateChanged,
                         [this](const AuthStateEvent& event) { events.append(event); });
    }

    void signIn()
    {
        const auto response = await(client->auth().signInWithPassword(kEmail, kPassword));
        ASSERT_TRUE(response.has_value()) << response.error().toString().toStdString();
        ASSERT_TRUE(response->session.has_value());
    }

    // Lets the background write of the session reach the store.
    void settle() { nuvra::test::spinFor(20ms); }

    QList<AuthChangeEvent> eventKinds() const
    {
        QList<AuthChangeEvent> kinds;
        for (const AuthStateEvent& event : events) {
            kinds << event.event;
        }
        return kinds;
    }

    FakeSupabase fake;
    nuvra::HttpClient http;
    std::shared_ptr<InMemorySecureStore> store;
    std::unique_ptr<SupabaseClient> client;
    QList<AuthStateEvent> events;
    QString userId;
};

TEST_F(SupabaseIntegrationTest, PasswordSignInSendsTheGrantAndKeepsOneStoredSession)
{
    signIn();
    const auto requests = fake.requests("POST", QStringLiteral("/auth/v1/token"));
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests.first();
    EXPECT_EQ(request.query, QByteArray("grant_type=password"));
    EXPECT_EQ(request.header("apikey"), fake.anonKey().toUtf8());
    EXPECT_EQ(request.header("Authorization"), "Bearer " + fake.anonKey().toUtf8());
    EXPECT_EQ(request.json().object(),
              (QJsonObject{{QStringLiteral("email"), kEmail}, {QStringLiteral("password"), kPassword}}));

    EXPECT_EQ(eventKinds(), QList<AuthChangeEvent>{AuthChangeEvent::signedIn});
    EXPECT_EQ(client->auth().currentUser()->id, userId);
    settle();
    ASSERT_EQ(store->entries().size(), 1u);
    const QJsonObject stored =
        QJsonDocument::fromJson(store->entries().at(QStringLiteral("supabase.auth.token")).toUtf8()).object();
    EXPECT_EQ(stored.value(QLatin1String("access_token")).toString(), client->auth().session()->accessToken);

    // Rewritten on change: after a refresh the entry holds the new tokens.
    ASSERT_TRUE(await(client->auth().refresh()).has_value());
    settle();
    ASSERT_EQ(store->entries().size(), 1u);
    const QJsonObject rewritten =
        QJsonDocument::fromJson(store->entries().at(QStringLiteral("supabase.auth.token")).toUtf8()).object();
    EXPECT_EQ(rewritten.value(QLatin1String("refresh_token")).toString(), client->auth().session()->refreshToken);
    EXPECT_NE(rewritten.value(QLatin1String("refresh_token")), stored.value(QLatin1String("refresh_token")));
}

TEST_F(SupabaseIntegrationTest, SignUpAndRecoverySendTheS256ChallengeOfTheStoredVerifier)
{
    fake.setEmailConfirmationRequired(true);
    const auto signedUp = await(client->auth().signUp(QStringLiteral("neu@example.org"), kPassword, QJsonObject()));
    ASSERT_TRUE(signedUp.has_value()) << signedUp.error().toString().toStdString();
    EXPECT_FALSE(signedUp->session.has_value());
    ASSERT_TRUE(signedUp->user.has_value());
    EXPECT_FALSE(signedUp->user->emailConfirmedAt.has_value());
    EXPECT_TRUE(events.isEmpty());

    const auto check = [this](const QString& path) {
        const auto requests = fake.requests("POST", path);
        ASSERT_EQ(requests.size(), 1);
        const QJsonObject body = requests.first().json().object();
        const QString verifier = store->entries().at(QStringLiteral("supabase.auth.token-code-verifier"));
        EXPECT_EQ(verifier.size(), 43);  // 32 random bytes, base64url
        EXPECT_EQ(body.value(QLatin1String("code_challenge")).toString(),
                  QString::fromLatin1(base64Url(nuvra::crypto::sha256(verifier.toLatin1()))));
        EXPECT_EQ(body.value(QLatin1String("code_challenge_method")).toString(), QStringLiteral("s256"));
        EXPECT_FALSE(requests.first().body.contains(verifier.toLatin1()));
    };
    check(QStringLiteral("/auth/v1/signup"));
    const QString firstVerifier = store->entries().at(QStringLiteral("supabase.auth.token-code-verifier"));

    ASSERT_TRUE(await(client->auth().resetPasswordForEmail(kEmail)).has_value());
    check(QStringLiteral("/auth/v1/recover"));
    EXPECT_NE(store->entries().at(QStringLiteral("supabase.auth.token-code-verifier")), firstVerifier);
    const auto outbox = fake.outbox();
    ASSERT_EQ(outbox.size(), 2);
    EXPECT_EQ(outbox.last().value(QLatin1String("type")).toString(), QStringLiteral("recovery"));
    EXPECT_EQ(outbox.last().value(QLatin1String("email")).toString(), kEmail);
}

TEST_F(SupabaseIntegrationTest, SignUpWithoutConfirmationSignsIn)
{
    const auto signedUp = await(client->auth().signUp(QStringLiteral("neu@example.org"), kPassword,
                                                      QJsonObject{{QStringLiteral("plan"), QStringLiteral("x")}}));
    ASSERT_TRUE(signedUp.has_value());
    ASSERT_TRUE(signedUp->session.has_value());
    ASSERT_TRUE(signedUp->user.has_value());
    EXPECT_EQ(eventKinds(), QList<AuthChangeEvent>{AuthChangeEvent::signedIn});
    EXPECT_EQ(fake.userByEmail(QStringLiteral("neu@example.org"))->metadata.value(QLatin1String("plan")).toString(),
              QStringLiteral("x"));
}

struct AuthErrorCase {
    const char* name;
    int status;
    QByteArray body;
    QByteArray contentType;
    AppErrorKind kind;
    QString code;
    QString message;
    std::optional<QStringList> reasons;
};

TEST_F(SupabaseIntegrationTest, AuthErrorBodiesOfBothShapesBecomeOneErrorValue)
{
    const QList<AuthErrorCase> cases = {
        {"newer shape", 400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
         "application/json", AppErrorKind::authentication, QStringLiteral("invalid_credentials"),
         QStringLiteral("Invalid login credentials"), std::nullopt},
        {"older shape", 400, R"({"error":"invalid_grant","error_description":"Email not confirmed"})",
         "application/json", AppErrorKind::authentication, QStringLiteral("invalid_grant"),
         QStringLiteral("Email not confirmed"), std::nullopt},
        {"weak password", 422,
         R"({"code":422,"error_code":"weak_password","msg":"Password is too weak","weak_password":{"reasons":["length","pwned"]}})",
         "application/json", AppErrorKind::authentication, QString(), QStringLiteral("Password is too weak"),
         QStringList{QStringLiteral("length"), QStringLiteral("pwned")}},
        {"rate limit", 429, R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})",
         "application/json", AppErrorKind::authentication, QStringLiteral("over_request_rate_limit"),
         QStringLiteral("Request rate limit reached"), std::nullopt},
        {"html gateway page", 502, "<html><body>Bad Gateway</body></html>", "text/html",
         AppErrorKind::authentication, QString(), QString(), std::nullopt},
    };
    for (const AuthErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        SupabaseFault fault;
        fault.pathPrefix = QStringLiteral("/auth/v1/token");
        fault.status = c.status;
        fault.body = c.body;
        fault.contentType = c.contentType;
        fake.addFault(fault);
        const auto result = await(client->auth().signInWithPassword(kEmail, kPassword));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().statusCode, QString::number(c.status));
        if (!c.code.isEmpty()) {
            EXPECT_EQ(result.error().code, c.code);
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_EQ(result.error().weakPasswordReasons, c.reasons);
        EXPECT_FALSE(result.error().toString().contains(kPassword));
    }
    EXPECT_FALSE(client->auth().session().has_value());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(SupabaseIntegrationTest, TransportFailuresAreSocketAndTimeoutErrors)
{
    SupabaseFault cut;
    cut.pathPrefix = QStringLiteral("/auth/v1/token");
    cut.cut = true;
    cut.times = -1;  // the network layer resends once on a connection closed without an answer
    fake.addFault(cut);
    auto result = await(client->auth().signInWithPassword(kEmail, kPassword));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AppErrorKind::socket);
    fake.clearFaults();

    SupabaseFault stall;
    stall.pathPrefix = QStringLiteral("/auth/v1/token");
    stall.stall = true;
    fake.addFault(stall);
    SupabaseOptions options = client->options();
    options.requestTimeout = 300ms;
    SupabaseClient quick(http, *store, options);
    result = await(quick.auth().signInWithPassword(kEmail, kPassword));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AppErrorKind::timeout);
}

TEST_F(SupabaseIntegrationTest, ConcurrentTokenRequestsNearExpiryShareOneRefresh)
{
    signIn();
    nuvra::AuthSessionSource::setInstance(
        std::shared_ptr<nuvra::AuthSessionSource>(&client->auth(), [](nuvra::AuthSessionSource*) {}));
    const QString oldToken = client->auth().session()->accessToken;
    fake.advance(3600 - 30);
    const auto now = [this] { return fake.now(); };
    auto first = nuvra::getValidToken(now);
    auto second = nuvra::getValidToken(now);
    auto third = client->auth().refresh();
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    const auto c = await(std::move(third));
    EXPECT_EQ(fake.refreshCount(), 1);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(a, b);
    EXPECT_EQ(*a, c->accessToken);
    EXPECT_NE(*a, oldToken);
    // A token far from expiry is handed out without asking.
    EXPECT_EQ(await(nuvra::getValidToken(now)), a);
    EXPECT_EQ(fake.refreshCount(), 1);
}

TEST_F(SupabaseIntegrationTest, ARefusedRefreshDropsTheSessionAndSignsOut)
{
    signIn();
    settle();
    fake.revokeSessions(userId);
    const auto result = await(client->auth().refresh());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, QStringLiteral("refresh_token_not_found"));
    EXPECT_FALSE(client->auth().session().has_value());
    EXPECT_EQ(eventKinds(), (QList<AuthChangeEvent>{AuthChangeEvent::signedIn, AuthChangeEvent::signedOut}));
    settle();
    EXPECT_EQ(store->entries().count(QStringLiteral("supabase.auth.token")), 0u);
}

TEST_F(SupabaseIntegrationTest, RefreshFailuresOfNetworkOrServerKeepTheSessionAndRetryWithBackOff)
{
    makeClient(true);
    fake.setTokenLifetime(3600);
    signIn();
    SupabaseFault outage;
    outage.pathPrefix = QStringLiteral("/auth/v1/token");
    outage.status = 503;
    outage.body = "<html>down</html>";
    outage.contentType = "text/html";
    outage.times = 2;
    fake.addFault(outage);
    const auto result = await(client->auth().refresh());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(client->auth().session().has_value());
    // The timer retries after 50 ms, then after 100 ms; the third attempt gets through.
    ASSERT_TRUE(waitUntil([this] { return fake.refreshCount() == 3; }, 3s));
    ASSERT_TRUE(waitUntil([this] { return eventKinds().contains(AuthChangeEvent::tokenRefreshed); }, 3s));
    EXPECT_FALSE(eventKinds().contains(AuthChangeEvent::signedOut));
}

TEST_F(SupabaseIntegrationTest, TheTimerRefreshesAheadOfExpiry)
{
    fake.setTokenLifetime(2);
    fake.setNow(QDateTime::currentSecsSinceEpoch());
    // The client's clock is the fake's; let it run with the wall clock for this test.
    SupabaseOptions options = client->options();
    options.nowSeconds = {};
    options.autoRefresh = true;
    SupabaseClient live(http, *store, options);
    ASSERT_TRUE(await(live.auth().signInWithPassword(kEmail, kPassword)).has_value());
    ASSERT_TRUE(waitUntil([this] { return fake.refreshCount() >= 1; }, 3s));
}

TEST_F(SupabaseIntegrationTest, SignOutDropsTheLocalSessionEvenWhenRevokingFails)
{
    signIn();
    SupabaseFault failure;
    failure.pathPrefix = QStringLiteral("/auth/v1/logout");
    failure.status = 500;
    failure.body = R"({"code":500,"msg":"boom"})";
    fake.addFault(failure);
    const auto result = await(client->auth().signOut());
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(client->auth().session().has_value());
    EXPECT_EQ(eventKinds().last(), AuthChangeEvent::signedOut);
    settle();
    EXPECT_EQ(store->entries().count(QStringLiteral("supabase.auth.token")), 0u);

    // A working sign-out revokes at the service: the old refresh token is dead.
    signIn();
    const QString refreshToken = client->auth().session()->refreshToken;
    ASSERT_TRUE(await(client->auth().signOut()).has_value());
    EXPECT_EQ(fake.requests("POST", QStringLiteral("/auth/v1/logout")).last().header("Authorization").left(7),
              QByteArray("Bearer "));
    await(store->write(QStringLiteral("supabase.auth.token"),
                 QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("access_token"), QStringLiteral("x.y.z")},
                                                             {QStringLiteral("refresh_token"), refreshToken},
                                                             {QStringLiteral("expires_at"), kStart - 10},
                                                             {QStringLiteral("user"),
                                                              QJsonObject{{QStringLiteral("id"), userId}}}})
                                       .toJson())));
    makeClient();
    await(client->auth().initialize());
    EXPECT_FALSE(client->auth().session().has_value());
}

TEST_F(SupabaseIntegrationTest, StartUpRestoresTheStoredSessionAndDropsACorruptOne)
{
    signIn();
    settle();
    makeClient();
    await(client->auth().initialize());
    ASSERT_TRUE(client->auth().session().has_value());
    EXPECT_EQ(client->auth().currentUser()->id, userId);
    ASSERT_EQ(eventKinds(), QList<AuthChangeEvent>{AuthChangeEvent::initialSession});
    EXPECT_TRUE(events.first().session.has_value());

    const QString corrupt = QStringLiteral("{\"access_token\": \"eyJsecret-part\", \"refresh");
    await(store->write(QStringLiteral("supabase.auth.token"), corrupt));
    nuvra::LogCapture capture;
    makeClient();
    await(client->auth().initialize());
    EXPECT_FALSE(client->auth().session().has_value());
    ASSERT_EQ(eventKinds(), QList<AuthChangeEvent>{AuthChangeEvent::initialSession});
    EXPECT_FALSE(events.first().session.has_value());
    EXPECT_TRUE(capture.contains(QStringLiteral("unreadable")));
    EXPECT_FALSE(capture.contains(QStringLiteral("eyJsecret")));
    settle();
    EXPECT_EQ(store->entries().count(QStringLiteral("supabase.auth.token")), 0u);
}

TEST_F(SupabaseIntegrationTest, AnExpiredStoredSessionIsRefreshedAtStartUp)
{
    signIn();
    settle();
    fake.advance(4000);
    makeClient();
    await(client->auth().initialize());
    EXPECT_EQ(fake.refreshCount(), 1);
    ASSERT_TRUE(client->auth().session().has_value());
    EXPECT_GT(*client->auth().session()->expiresAt, fake.now());
}

TEST_F(SupabaseIntegrationTest, EnrolmentChallengeAndVerificationRaiseTheSession)
{
    signIn();
    auto level = client->auth().assuranceLevel();
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->currentLevel, QStringLiteral("aal1"));
    EXPECT_EQ(level->nextLevel, QStringLiteral("aal1"));

    const auto enrolled = await(client->auth().enrollTotp(QStringLiteral("Praxis-Handy")));
    ASSERT_TRUE(enrolled.has_value()) << enrolled.error().toString().toStdString();
    ASSERT_TRUE(enrolled->totp.has_value());
    EXPECT_TRUE(enrolled->totp->qrCode.startsWith(QLatin1String("data:image/svg+xml;utf-8,<?xml")));
    EXPECT_EQ(enrolled->totp->qrCode.count(QLatin1String("data:image/svg+xml")), 1);
    EXPECT_TRUE(enrolled->totp->uri.startsWith(QLatin1String("otpauth://totp/")));
    EXPECT_FALSE(enrolled->toString().contains(enrolled->totp->secret));
    const auto enrolBody = fake.requests("POST", QStringLiteral("/auth/v1/factors")).first().json().object();
    EXPECT_EQ(enrolBody.value(QLatin1String("factor_type")).toString(), QStringLiteral("totp"));
    EXPECT_EQ(enrolBody.value(QLatin1String("friendly_name")).toString(), QStringLiteral("Praxis-Handy"));
    EXPECT_FALSE(enrolBody.contains(QLatin1String("issuer")));

    const auto challenge = await(client->auth().challenge(enrolled->id));
    ASSERT_TRUE(challenge.has_value());
    const auto wrong = await(client->auth().verify(enrolled->id, *challenge, QStringLiteral("000000")));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code, QStringLiteral("mfa_verification_failed"));

    const auto again = await(client->auth().challenge(enrolled->id));
    const QString code = totp::codeAt(enrolled->totp->secret, fake.now());
    const auto verified = await(client->auth().verify(enrolled->id, *again, code));
    ASSERT_TRUE(verified.has_value()) << verified.error().toString().toStdString();
    EXPECT_EQ(eventKinds().last(), AuthChangeEvent::mfaChallengeVerified);
    level = client->auth().assuranceLevel();
    EXPECT_EQ(level->currentLevel, QStringLiteral("aal2"));
    EXPECT_TRUE(level->currentAuthenticationMethods.contains(QStringLiteral("totp")));

    // The user record carries the factor after the next user read.
    ASSERT_TRUE(await(client->auth().getUser()).has_value());
    const auto factors = client->auth().listFactors();
    ASSERT_TRUE(factors.has_value());
    ASSERT_EQ(factors->size(), 1);
    EXPECT_TRUE(factors->first().isVerifiedTotp());
    EXPECT_EQ(client->auth().assuranceLevel()->nextLevel, QStringLiteral("aal2"));
}

TEST_F(SupabaseIntegrationTest, FactorChangesAtTheFirstLevelAreRefusedOnceAFactorIsVerified)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Alt"), kSecret, true);
    signIn();
    const auto enrolled = await(client->auth().enrollTotp(QStringLiteral("Neu")));
    ASSERT_FALSE(enrolled.has_value());
    EXPECT_EQ(enrolled.error().code, QStringLiteral("insufficient_aal"));
    const auto removed = await(client->auth().unenroll(factorId));
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().code, QStringLiteral("insufficient_aal"));

    // An expired challenge is refused too.
    fake.setChallengeLifetime(60);
    const auto challenge = await(client->auth().challenge(factorId));
    fake.advance(61);
    const auto late =
        await(client->auth().verify(factorId, *challenge, totp::codeAt(kSecret, fake.now())));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().code, QStringLiteral("mfa_challenge_expired"));
}

TEST_F(SupabaseIntegrationTest, NonJwtAccessTokenMakesTheLevelAnError)
{
    QJsonObject session = fake.issueSession(userId);
    session.insert(QStringLiteral("access_token"), QStringLiteral("opaque-token"));
    await(store->write(QStringLiteral("supabase.auth.token"), QString::fromUtf8(QJsonDocument(session).toJson())));
    makeClient();
    await(client->auth().initialize());
    ASSERT_TRUE(client->auth().session().has_value());
    const auto level = client->auth().assuranceLevel();
    ASSERT_FALSE(level.has_value());
    EXPECT_EQ(level.error().kind, AppErrorKind::authentication);
}

TEST_F(SupabaseIntegrationTest, CallsWithoutASessionFailWithSessionMissing)
{
    for (const auto& error : {await(client->auth().refresh()).error(), await(client->auth().getUser()).error(),
                              await(client->auth().challenge(QStringLiteral("f"))).error()}) {
        EXPECT_EQ(error.message, QStringLiteral("Auth session missing!"));
        EXPECT_EQ(error.statusCode, QStringLiteral("400"));
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST(TotpEnrollmentTest, SvgIsPrefixedOnceAndMissingDataIsKeptAbsent)
{
    const QJsonObject bare{{QStringLiteral("id"), QStringLiteral("f1")},
                           {QStringLiteral("type"), QStringLiteral("totp")},
                           {QStringLiteral("totp"), QJsonObject{{QStringLiteral("qr_code"), QStringLiteral("<svg/>")},
                                                                {QStringLiteral("secret"), QStringLiteral("S")},
                                                                {QStringLiteral("uri"), QStringLiteral("otpauth://x")}}}};
    auto enrollment = nuvra::TotpEnrollment::fromJson(bare);
    ASSERT_TRUE(enrollment.has_value());
    EXPECT_EQ(enrollment->totp->qrCode, QStringLiteral("data:image/svg+xml;utf-8,<svg/>"));
    EXPECT_EQ(enrollment->totp->svgText(), QStringLiteral("<svg/>"));

    QJsonObject prefixed = bare;
    prefixed[QStringLiteral("totp")] = QJsonObject{{QStringLiteral("qr_code"), QStringLiteral("data:image/svg+xml;utf-8,<svg/>")},
                                                   {QStringLiteral("secret"), QStringLiteral("S")},
                                                   {QStringLiteral("uri"), QStringLiteral("otpauth://x")}};
    EXPECT_EQ(nuvra::TotpEnrollment::fromJson(prefixed)->totp->qrCode, QStringLiteral("data:image/svg+xml;utf-8,<svg/>"));

    QJsonObject without = bare;
    without.remove(QStringLiteral("totp"));
    enrollment = nuvra::TotpEnrollment::fromJson(without);
    ASSERT_TRUE(enrollment.has_value());
    EXPECT_FALSE(enrollment->totp.has_value());
    EXPECT_FALSE(nuvra::TotpEnrollment::fromJson(QJsonObject{}).has_value());
}

// --- tables, procedures, storage ---

TEST(TableQueryTest, FiltersOrderAndLimitBecomeTheQueryString)
{
    struct Case {
        const char* name;
        nuvra::TableQuery query;
        QByteArray expected;
    };
    const auto q = [] { return nuvra::TableQuery(nullptr, QStringLiteral("patients")); };
    const QList<Case> cases = {
        {"select columns", q().select(QStringLiteral("id, name ,user_id")), "select=id,name,user_id"},
        {"eq and neq", q().select().eq(QStringLiteral("user_id"), QStringLiteral("u1")).neq(QStringLiteral("n"), 3),
         "select=*&user_id=eq.u1&n=neq.3"},
        {"is null and true", q().is(QStringLiteral("a"), QJsonValue()).is(QStringLiteral("b"), true),
         "a=is.null&b=is.true"},
        {"negations", q().isNot(QStringLiteral("a"), QStringLiteral("is"), QJsonValue())
                          .isNot(QStringLiteral("b"), QStringLiteral("eq"), QStringLiteral("x"))
                          .isNot(QStringLiteral("c"), QStringLiteral("in"), QJsonArray{1, 2}),
         "a=not.is.null&b=not.eq.x&c=not.in.(%221%22,%222%22)"},
        {"in quotes and encodes", q().in(QStringLiteral("id"), QJsonArray{QStringLiteral("a,b"), QStringLiteral("c\"d")}),
         "id=in.(%22a%2Cb%22,%22c%5C%22d%22)"},
        {"multi-column order", q().order(QStringLiteral("display_order"), false, NullsOrder::last)
                                   .order(QStringLiteral("name"), true, NullsOrder::first)
                                   .order(QStringLiteral("id")),
         "order=display_order.desc.nullslast,name.asc.nullsfirst,id.asc"},
        {"limit", q().select().limit(5), "select=*&limit=5"},
        {"values are data", q().eq(QStringLiteral("name"), QStringLiteral("a&b=c+d,e#f")),
         "name=eq.a%26b%3Dc%2Bd%2Ce%23f"},
        {"upsert conflict", q().upsert(QJsonObject{}, QStringLiteral("user_id, device_id")),
         "on_conflict=user_id,device_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.query.invalid().has_value());
        EXPECT_EQ(c.query.queryString(), c.expected);
    }
}

TEST(TableQueryTest, NamesFromOutsideCannotChangeTheShapeOfAQuery)
{
    const QStringList bad = {QStringLiteral("name&user_id"), QStringLiteral("a=b"), QStringLiteral("1abc"),
                             QStringLiteral("a.b"), QStringLiteral(""), QStringLiteral("ä")};
    for (const QString& name : bad) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(nuvra::TableQuery(nullptr, name).invalid().has_value());
        EXPECT_TRUE(nuvra::TableQuery(nullptr, QStringLiteral("t")).eq(name, 1).invalid().has_value());
        EXPECT_TRUE(nuvra::TableQuery(nullptr, QStringLiteral("t")).select(name).invalid().has_value());
        EXPECT_TRUE(nuvra::TableQuery(nullptr, QStringLiteral("t")).order(name).invalid().has_value());
    }
    EXPECT_TRUE(nuvra::TableQuery(nullptr, QStringLiteral("t")).is(QStringLiteral("a"), QStringLiteral("x")).invalid().has_value());
    EXPECT_TRUE(nuvra::TableQuery(nullptr, QStringLiteral("t")).limit(-1).invalid().has_value());
}

TEST_F(SupabaseIntegrationTest, RowsWithAwkwardTextsRoundTripThroughFilters)
{
    signIn();
    const QString awkward = QStringLiteral("M\u00fcller & Co, (Praxis) \"Nord\" 'S\u00fcd' 100% #1 a+b=c");
    const auto inserted = await(client->from(QStringLiteral("patients"))
                                    .insert(QJsonObject{{QStringLiteral("user_id"), userId},
                                                        {QStringLiteral("name"), awkward}})
                                    .select()
                                    .execute());
    ASSERT_TRUE(inserted.has_value()) << inserted.error().toString().toStdString();
    ASSERT_EQ(inserted->size(), 1);
    await(client->from(QStringLiteral("patients"))
              .insert(QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("name"), QStringLiteral("M")}})
              .execute());

    const auto byEq = await(client->from(QStringLiteral("patients")).select().eq(QStringLiteral("name"), awkward).execute());
    ASSERT_TRUE(byEq.has_value()) << byEq.error().toString().toStdString();
    ASSERT_EQ(byEq->size(), 1);
    EXPECT_EQ(byEq->first().toObject().value(QLatin1String("name")).toString(), awkward);

    const auto byIn = await(client->from(QStringLiteral("patients"))
                                .select(QStringLiteral("name"))
                                .in(QStringLiteral("name"), QJsonArray{awkward, QStringLiteral("other")})
                                .execute());
    ASSERT_TRUE(byIn.has_value());
    ASSERT_EQ(byIn->size(), 1);
    EXPECT_EQ(byIn->first().toObject(), (QJsonObject{{QStringLiteral("name"), awkward}}));

    const auto byNeq = await(client->from(QStringLiteral("patients")).select().neq(QStringLiteral("name"), awkward).execute());
    ASSERT_EQ(byNeq->size(), 1);
    EXPECT_EQ(byNeq->first().toObject().value(QLatin1String("name")).toString(), QStringLiteral("M"));
    // The value never leaked into the query as syntax.
    const QByteArray sent = fake.requests("GET", QStringLiteral("/rest/v1/patients")).first().query;
    EXPECT_FALSE(sent.contains('#'));
    EXPECT_FALSE(sent.contains("& "));
}

TEST_F(SupabaseIntegrationTest, SingleRowReadsRefuseNoneOrSeveralRows)
{
    fake.setRows(QStringLiteral("report_category_templates"),
                 QJsonArray{QJsonObject{{QStringLiteral("specialty"), QStringLiteral("hno")}, {QStringLiteral("k"), 1}},
                            QJsonObject{{QStringLiteral("specialty"), QStringLiteral("hno")}, {QStringLiteral("k"), 2}},
                            QJsonObject{{QStringLiteral("specialty"), QStringLiteral("augen")}, {QStringLiteral("k"), 3}}});
    const auto table = [this] { return client->from(QStringLiteral("report_category_templates")); };
    for (const QString& specialty : {QStringLiteral("hno"), QStringLiteral("derma")}) {
        const auto single = await(table().select().eq(QStringLiteral("specialty"), specialty).single());
        ASSERT_FALSE(single.has_value());
        EXPECT_EQ(single.error().kind, AppErrorKind::database);
        EXPECT_EQ(single.error().code, QStringLiteral("PGRST116"));
    }
    const auto one = await(table().select().eq(QStringLiteral("specialty"), QStringLiteral("augen")).single());
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->value(QLatin1String("k")).toInt(), 3);

    const auto none = await(table().select().eq(QStringLiteral("specialty"), QStringLiteral("derma")).maybeSingle());
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    const auto several = await(table().select().eq(QStringLiteral("specialty"), QStringLiteral("hno")).maybeSingle());
    ASSERT_FALSE(several.has_value());
    EXPECT_EQ(several.error().code, QStringLiteral("PGRST116"));
}

TEST_F(SupabaseIntegrationTest, OrderingLimitAndScopingFollowTheQuery)
{
    const QString other = fake.addUser(QStringLiteral("andere@example.org"), kPassword);
    fake.setRows(QStringLiteral("user_report_categories"),
                 QJsonArray{QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("k"), QStringLiteral("a")},
                                        {QStringLiteral("display_order"), 1}},
                            QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("k"), QStringLiteral("b")},
                                        {QStringLiteral("display_order"), QJsonValue()}},
                            QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("k"), QStringLiteral("c")},
                                        {QStringLiteral("display_order"), 5}},
                            QJsonObject{{QStringLiteral("user_id"), other}, {QStringLiteral("k"), QStringLiteral("x")},
                                        {QStringLiteral("display_order"), 9}}});
    // Signed out, the anon key sees no user rows.
    auto rows = await(client->from(QStringLiteral("user_report_categories")).select().execute());
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->isEmpty());

    signIn();
    rows = await(client->from(QStringLiteral("user_report_categories"))
                     .select(QStringLiteral("k"))
                     .order(QStringLiteral("display_order"), false, NullsOrder::last)
                     .execute());
    ASSERT_TRUE(rows.has_value());
    QStringList keys;
    for (const auto& row : *rows) {
        keys << row.toObject().value(QLatin1String("k")).toString();
    }
    EXPECT_EQ(keys, (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    rows = await(client->from(QStringLiteral("user_report_categories")).select().limit(1).execute());
    EXPECT_EQ(rows->size(), 1);

    // Writing a row for someone else is refused by the service.
    const auto foreign = await(client->from(QStringLiteral("user_report_categories"))
                                   .insert(QJsonObject{{QStringLiteral("user_id"), other}})
                                   .execute());
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().code, QStringLiteral("42501"));
}

TEST_F(SupabaseIntegrationTest, UpdateUpsertAndDeleteChangeOnlyTheFilteredRows)
{
    signIn();
    const auto patients = [this] { return client->from(QStringLiteral("patients")); };
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(await(patients()
                              .insert(QJsonObject{{QStringLiteral("id"), i}, {QStringLiteral("user_id"), userId},
                                                  {QStringLiteral("dauer"), 0}})
                              .execute())
                        .has_value());
    }
    const auto updated =
        await(patients().update(QJsonObject{{QStringLiteral("dauer"), 42}}).eq(QStringLiteral("id"), 2).select().execute());
    ASSERT_TRUE(updated.has_value());
    ASSERT_EQ(updated->size(), 1);
    EXPECT_EQ(updated->first().toObject().value(QLatin1String("dauer")).toInt(), 42);
    EXPECT_EQ(fake.requests("PATCH", QStringLiteral("/rest/v1/patients")).first().body,
              QByteArray(R"({"dauer":42})"));

    const auto upserted = await(patients()
                                    .upsert(QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("user_id"), userId},
                                                        {QStringLiteral("dauer"), 7}},
                                            QStringLiteral("id"))
                                    .select()
                                    .execute());
    ASSERT_TRUE(upserted.has_value()) << upserted.error().toString().toStdString();
    EXPECT_EQ(fake.requests("POST", QStringLiteral("/rest/v1/patients")).last().header("Prefer"),
              QByteArray("return=representation,resolution=merge-duplicates"));

    ASSERT_TRUE(await(patients().remove().eq(QStringLiteral("id"), 1).execute()).has_value());
    const auto left = await(patients().select(QStringLiteral("id, dauer")).order(QStringLiteral("id")).execute());
    EXPECT_EQ(*left, (QJsonArray{QJsonObject{{QStringLiteral("id"), 2}, {QStringLiteral("dauer"), 42}},
                                 QJsonObject{{QStringLiteral("id"), 3}, {QStringLiteral("dauer"), 7}}}));
}

TEST_F(SupabaseIntegrationTest, DatabaseErrorsKeepCodeDetailsAndHintOrTheStatus)
{
    SupabaseFault shaped;
    shaped.pathPrefix = QStringLiteral("/rest/v1/patients");
    shaped.status = 400;
    shaped.body = R"({"code":"22P02","message":"invalid input syntax","details":"near x","hint":"quote it"})";
    fake.addFault(shaped);
    auto result = await(client->from(QStringLiteral("patients")).select().execute());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), nuvra::AppError::database(QStringLiteral("22P02"), QStringLiteral("invalid input syntax"),
                                                        QStringLiteral("near x"), QStringLiteral("quote it")));

    SupabaseFault html;
    html.pathPrefix = QStringLiteral("/rest/v1/patients");
    html.status = 503;
    html.body = "<html>maintenance</html>";
    html.contentType = "text/html";
    fake.addFault(html);
    result = await(client->from(QStringLiteral("patients")).select().execute());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AppErrorKind::database);
    EXPECT_EQ(result.error().code, QStringLiteral("503"));

    SupabaseFault malformed;
    malformed.pathPrefix = QStringLiteral("/rest/v1/patients");
    malformed.malformedJson = true;
    fake.addFault(malformed);
    result = await(client->from(QStringLiteral("patients")).select().execute());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AppErrorKind::httpProtocol);

    // A query refused on the client side sends nothing.
    fake.clearRequests();
    result = await(client->from(QStringLiteral("patients; drop")).select().execute());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(SupabaseIntegrationTest, ProceduresRunAsTheCallerAndDeleteTheAccount)
{
    fake.addProcedure(QStringLiteral("echo"), [](const QJsonObject& params, const QString& caller) {
        return nuvra::fakes::FakeRpcAnswer{200, QJsonObject{{QStringLiteral("params"), params},
                                                            {QStringLiteral("caller"), caller}}};
    });
    signIn();
    const auto echoed = await(client->rpc(QStringLiteral("echo"), QJsonObject{{QStringLiteral("a"), 1}}));
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->toObject().value(QLatin1String("caller")).toString(), userId);
    EXPECT_EQ(echoed->toObject().value(QLatin1String("params")).toObject().value(QLatin1String("a")).toInt(), 1);

    EXPECT_FALSE(await(client->rpc(QStringLiteral("drop table"))).has_value());
    const auto missing = await(client->rpc(QStringLiteral("nothing_here")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, QStringLiteral("PGRST202"));

    ASSERT_TRUE(await(client->rpc(QStringLiteral("delete_current_user"))).has_value());
    EXPECT_FALSE(fake.user(userId).has_value());
}

TEST_F(SupabaseIntegrationTest, StorageDownloadsEncodeSegmentsAndRefuseDotSegments)
{
    fake.putObject(QStringLiteral("installers"), QStringLiteral("macos/Nuvra 1.5 \u00fc.zip"), "zip-bytes", true);
    const auto data =
        await(client->download(QStringLiteral("installers"), QStringLiteral("macos/Nuvra 1.5 \u00fc.zip"), true));
    ASSERT_TRUE(data.has_value()) << data.error().toString().toStdString();
    EXPECT_EQ(data->data, QByteArray("zip-bytes"));
    const auto request = fake.requests("GET", QStringLiteral("/storage/v1")).first();
    EXPECT_EQ(request.path, QStringLiteral("/storage/v1/object/public/installers/macos/Nuvra 1.5 \u00fc.zip"));

    fake.clearRequests();
    for (const QString& path : {QStringLiteral("../secret"), QStringLiteral("a/../../b"), QStringLiteral("a//b"),
                                QStringLiteral("./a")}) {
        EXPECT_FALSE(await(client->download(QStringLiteral("installers"), path, true)).has_value());
    }
    EXPECT_FALSE(await(client->download(QStringLiteral(".."), QStringLiteral("a"), true)).has_value());
    EXPECT_TRUE(fake.requests().isEmpty());

    EXPECT_FALSE(await(client->download(QStringLiteral("installers"), QStringLiteral("none.zip"), true)).has_value());
}

TEST_F(SupabaseIntegrationTest, NoLogLineOrTextFormCarriesACredential)
{
    nuvra::LogCapture capture;
    signIn();
    const auto session = *client->auth().session();
    fake.revokeSessions(userId);
    await(client->auth().refresh());
    signIn();
    const auto enrolled = await(client->auth().enrollTotp(QStringLiteral("x")));
    ASSERT_TRUE(enrolled.has_value());
    const auto challenge = await(client->auth().challenge(enrolled->id));
    const QString code = totp::codeAt(enrolled->totp->secret, fake.now());
    ASSERT_TRUE(await(client->auth().verify(enrolled->id, *challenge, code)).has_value());
    await(client->auth().signOut());
    QStringList texts = capture.lines();
    texts << session.toString() << enrolled->toString();
    for (const QString& secret : {kPassword, session.accessToken, session.refreshToken, enrolled->totp->secret,
                                  enrolled->totp->uri, code}) {
        for (const QString& text : texts) {
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        }
    }
}

}  // namespace
