/*
 * Checks the account service against the loopback auth service and looks at three places: the
 * returned result, the state of the shared client, and the requests or log lines left behind.
 * Service instances are created freely because the session lives in the process-wide client. The
 * sign-out tests plug in their own clearer of local data, one that counts and one that fails, to
 * separate a local failure from one at the server. The last tests cover the password hash and the
 * service's place in the provider container, and need no server.
 */
#include "accounts/auth_service.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"

#include "hosted_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using nuvra::AuthService;
using nuvra::test::await;

namespace {

// Kept outside the tests because the clearer is a plain function without captured state. A test
// that counts sets it to zero first.
int g_cleared = 0;

QCoro::Task<std::expected<void, QString>> countClear()
{
    ++g_cleared;
    co_return std::expected<void, QString>{};
}

// Fails with a fixed text, so that the sign-out test can find exactly this message in the log.
QCoro::Task<std::expected<void, QString>> failClear()
{
    co_return std::unexpected(QStringLiteral("cache locked"));
}

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");
const QString kSecret = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");

class AuthServiceIntegrationTest : public nuvra::test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
        AuthService::takeUserInitiatedSignOut();
    }
    void TearDown() override
    {
        // Clearers are registered process-wide. Without the removal, failClear from one test would
        // break the sign-outs of the following ones. Tests that registered nothing pass through
        // here as well.
        AuthService::removeLocalDataClearer(QStringLiteral("test"));
        AuthService::takeUserInitiatedSignOut();
        HostedFixture::TearDown();
    }
    QString userId;
};

TEST_F(AuthServiceIntegrationTest, FactorListsComeAfterARefreshWithEveryTypeAndStatus)
{
    AuthService auth;
    ASSERT_TRUE(await(auth.signIn(kEmail, kPassword)).has_value());
    // An account without factors gives a successful, empty list and not an error.
    auto factors = await(auth.listVerifiedFactors());
    ASSERT_TRUE(factors.has_value());
    EXPECT_TRUE(factors->isEmpty());

    // A factor added at the service shows only after the refresh the list makes.
    const QString pending = fake.addFactor(userId, QStringLiteral("Handy"), kSecret, false);
    // The count is taken after the first listing, so the comparison below shows exactly one
    // refresh for the second call.
    const int refreshes = fake.refreshCount();
    factors = await(auth.listVerifiedFactors());
    EXPECT_EQ(fake.refreshCount(), refreshes + 1);
    ASSERT_EQ(factors->size(), 1);
    EXPECT_EQ(factors->first().id, pending);
    EXPECT_EQ(factors->first().factorType, QStringLiteral("totp"));
    // The list does not filter: the unverified factor comes back too, and a caller has to look at
    // the status.
    EXPECT_EQ(factors->first().status, QStringLiteral("unverified"));
    EXPECT_EQ(factors->first().friendlyName, QStringLiteral("Handy"));
}

TEST_F(AuthServiceIntegrationTest, WithoutASessionTheListFailsWithSessionMissing)
{
    // The temporary service lives until the end of the full expression, so it is still there while
    // await() runs the coroutine to its end.
    const auto factors = await(AuthService().listVerifiedFactors());
    ASSERT_FALSE(factors.has_value());
    EXPECT_EQ(factors.error().message, QStringLiteral("Auth session missing!"));
    EXPECT_EQ(factors.error().statusCode, QStringLiteral("400"));
    EXPECT_FALSE(await(AuthService().verifyFactor(QStringLiteral("f"), QStringLiteral("123456"))).has_value());
    // Both calls are refused locally, before anything is sent to the service.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(AuthServiceIntegrationTest, VerifyingAFactorRaisesTheSessionSeenByEveryInstance)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecret, true);
    AuthService first;
    AuthService second;
    ASSERT_TRUE(await(first.signIn(kEmail, kPassword)).has_value());
    // Sign-in through one instance is visible through the other at once.
    ASSERT_TRUE(second.currentUser().has_value());
    EXPECT_EQ(second.currentUser()->id, userId);
    EXPECT_EQ(second.currentAssuranceLevel()->currentLevel, QStringLiteral("aal1"));

    // A wrong code comes back as an authentication error and leaves the session usable, so the
    // right code can follow without a new sign-in.
    const auto wrong = await(first.verifyFactor(factorId, QStringLiteral("000000")));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, nuvra::AppErrorKind::authentication);

    const auto verified = await(first.verifyFactor(factorId, currentCode(kSecret)));
    ASSERT_TRUE(verified.has_value()) << verified.error().toString().toStdString();
    ASSERT_TRUE(verified->session.has_value());
    ASSERT_TRUE(verified->user.has_value());
    // Read through the instance that did not verify, which shows that the level belongs to the
    // shared session.
    EXPECT_EQ(second.currentAssuranceLevel()->currentLevel, QStringLiteral("aal2"));
    // Challenge, verification, then the refresh that stores the raised session.
    const auto requests = fake.requests();
    // The requests are read from the end, because the sign-in and the wrong attempt stand before
    // them. With fewer than three entries the index size() - 3 would be negative, so the test
    // stops here.
    ASSERT_GE(requests.size(), 3);
    EXPECT_TRUE(requests[requests.size() - 3].path.endsWith(QLatin1String("/challenge")));
    EXPECT_TRUE(requests[requests.size() - 2].path.endsWith(QLatin1String("/verify")));
    EXPECT_EQ(requests.last().queryValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
}

TEST_F(AuthServiceIntegrationTest, RegistrationDependsOnTheConfirmationSetting)
{
    AuthService auth;
    fake.setEmailConfirmationRequired(true);
    auto response = await(auth.registerAccount(QStringLiteral("neu@example.org"), kPassword, QJsonObject()));
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->user.has_value());
    // With confirmation pending there is an account but no session, so callers must not take a
    // returned user to mean signed in.
    EXPECT_FALSE(response->session.has_value());
    EXPECT_FALSE(auth.currentUser().has_value());

    fake.setEmailConfirmationRequired(false);
    response = await(auth.registerAccount(QStringLiteral("zwei@example.org"), kPassword, QJsonObject()));
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->session.has_value());
    EXPECT_EQ(auth.currentUser()->id, response->user->id);
}

TEST_F(AuthServiceIntegrationTest, SignOutClearsLocalDataMarksTheFlagAndEndsTheSessionEvenWhenRevokingFails)
{
    AuthService auth;
    ASSERT_TRUE(await(auth.signIn(kEmail, kPassword)).has_value());
    // These two entries are put in place so that their absence after the sign-out means something.
    ASSERT_TRUE(await(nuvra::storeUserPasswordHash(kPassword)).has_value());
    await(store->write(QStringLiteral("user_api_key"), QStringLiteral("key-material")));
    g_cleared = 0;
    AuthService::registerLocalDataClearer(QStringLiteral("test"), countClear);
    // Makes the logout request fail with status 500, while the rest of the service keeps answering
    // normally.
    nuvra::fakes::SupabaseFault failure;
    failure.pathPrefix = QStringLiteral("/auth/v1/logout");
    failure.status = 500;
    failure.body = "{}";
    fake.addFault(failure);

    nuvra::LogCapture logs;
    // The mark is sampled inside the signedOut event, since that is when a listener has to tell a
    // deliberate sign-out from a lost session. Checking after signOut() would not show that it was
    // set in time.
    bool flagWhenSignedOut = false;
    QObject::connect(&client->auth(), &nuvra::SupabaseAuth::authStateChanged,
                     [&flagWhenSignedOut](const nuvra::AuthStateEvent& event) {
                         if (event.event == nuvra::AuthChangeEvent::signedOut) {
                             flagWhenSignedOut = AuthService::userInitiatedSignOut();
                         }
                     });
    const auto result = await(auth.signOut());
    // A failed revocation is only logged. The result stays a success, because local data and
    // session are gone.
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(g_cleared, 1);
    EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
    EXPECT_EQ(store->entries().count(QStringLiteral("user_api_key")), 0u);
    EXPECT_FALSE(auth.currentUser().has_value());
    EXPECT_TRUE(flagWhenSignedOut);
    EXPECT_TRUE(logs.contains(QStringLiteral("Local data cleared.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error during Supabase sign out: ")));
}

TEST_F(AuthServiceIntegrationTest, ALocalDataFailureIsReportedButTheSignOutStillHappens)
{
    AuthService auth;
    ASSERT_TRUE(await(auth.signIn(kEmail, kPassword)).has_value());
    AuthService::registerLocalDataClearer(QStringLiteral("test"), failClear);
    nuvra::LogCapture logs;
    const auto result = await(auth.signOut());
    // The opposite case: a failure to clear local data is returned to the caller, yet the session
    // still ends.
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(auth.currentUser().has_value());
    // The registered name precedes the clearer's own message, so "test" and "cache locked" become
    // "test: cache locked".
    EXPECT_TRUE(logs.contains(QStringLiteral("Error clearing local data: test: cache locked")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error clearing secure storage: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Supabase sign out successful.")));
    EXPECT_FALSE(logs.contains(QStringLiteral("Local data cleared.")));
}

TEST(PasswordHashTest, IsLowerCaseHexOfTheUtf8PasswordAsTyped)
{
    // The spaces at both ends belong to the password. The comparison below, with the same words
    // but no outer spaces, shows that nothing is trimmed before hashing.
    const QString hash = nuvra::hashUserPassword(QStringLiteral(" Passwort mit \u00dcml\u00e4ut "));
    // SHA-256 yields 32 bytes, which makes 64 hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch());
    EXPECT_NE(hash, nuvra::hashUserPassword(QStringLiteral("Passwort mit \u00dcml\u00e4ut")));
    // SHA-256 of "abc".
    EXPECT_EQ(nuvra::hashUserPassword(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // An empty password gives an empty result instead of a 64-digit hash.
    EXPECT_EQ(nuvra::hashUserPassword(QString()), QString());
}

TEST(AuthServiceHolderTest, TheContainerOffersOneServiceOverTheProcessWideClient)
{
    nuvra::GlobalProviderContainer container;
    auto* holder = nuvra::AuthServiceHolder::of(container);
    ASSERT_NE(holder, nullptr);
    // A second lookup returns the same object, so the holder is created once per container.
    EXPECT_EQ(holder, nuvra::AuthServiceHolder::of(container));
    EXPECT_EQ(holder->value().client(), nuvra::SupabaseClient::instance());
}

}  // namespace
