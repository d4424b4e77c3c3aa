// After a night in sleep the session's access token has expired: the linkage and register calls
// refresh it before sending, and the backend takes only live tokens of the hosted service.

#include "content/billing_linkages.h"
#include "content/icd_register_client.h"

#include "accounts/hosted_fixture.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_billing_linkages.h"
#include "fakes/fake_icd_register.h"
#include "platform/http_client.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::await;

// The token is taken by value so that the coroutine frame owns it; a reference could dangle once
// the lambda that made the call has returned.
QCoro::Task<std::optional<QString>> tokenOf(std::optional<QString> token)
{
    co_return token;
}

// Gives each test a signed-in user whose access token has already expired, and two fakes on one
// backend that both ask the hosted service whether a bearer is live. The tests differ in how the
// token reaches the clients: through a session that can be refreshed, as a fixed stale value, or
// from a session that has been revoked.
class BillingLinkageAndIcdRegisterExpiredSessionIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        // The base comes first, because the hosted service, the client and the HTTP object used
        // below are inherited from it.
        HostedFixture::SetUp();
        ASSERT_TRUE(backend.listen());
        // The check asks the service anew for each token it is given, so a token issued later by a
        // refresh is accepted without registering anything again.
        const auto live = [this](const QString& token) { return fake.acceptsAccessToken(token); };
        billing.setTokenCheck(live);
        registerFake.setTokenCheck(live);
        billing.setGlobalRules("01100", QJsonArray{QJsonObject{{"satisfying_prefixes", QJsonArray{"J06"}},
                                                               {"default_icd", "J06.9"},
                                                               {"default_description", QJsonValue()},
                                                               {"context_pattern", QJsonValue()},
                                                               {"enabled", true}}});
        userId = fake.addUser(QStringLiteral("schlaf@example.org"), QStringLiteral("Sprechstunde-2024!"));
        // Signed in an hour and more ago, by the service's clock and by the app's.
        const qint64 wall = QDateTime::currentSecsSinceEpoch();
        // The session is issued with the service's clock 4000 s back, and the clock is then put to
        // the present. The token is thus 4000 s old without any waiting.
        fake.setNow(wall - 4000);
        seedSession(userId);
        fake.setNow(wall);
        ASSERT_TRUE(client->auth().session().has_value());
        staleToken = client->auth().session()->accessToken;
        // This is a precondition of the tests: with a token that was still live they would say
        // nothing about expiry.
        ASSERT_FALSE(fake.acceptsAccessToken(staleToken));
    }
    BillingLinkagesApiOptions linkageOptions()
    {
        // No token source is set here, so the client falls back on the session, which it refreshes
        // when needed. The lambda holds the fixture, so the options must not outlive it.
        BillingLinkagesApiOptions o;
        o.timeout = 2s;
        o.baseUrl = [this] { return backend.httpBase().toString(); };
        o.http = &http;
        return o;
    }
    IcdRegisterClientOptions registerOptions()
    {
        IcdRegisterClientOptions o;
        o.baseUrl = [this] { return backend.httpBase().toString(); };
        o.http = &http;
        o.statusTimeout = 2s;
        o.uploadTimeout = 2s;
        o.seedTimeout = 2s;
        o.enableTimeout = 2s;
        return o;
    }
    QList<QByteArray> bearers() const
    {
        // Only requests that reached the backend are listed, in its recorded order. The refresh
        // goes to the hosted service and does not appear here.
        QList<QByteArray> out;
        for (const fakes::RecordedRequest& request : backend.requests())
            out << request.header("Authorization");
        return out;
    }

    // The backend is declared before the two fakes because they take it in their constructors, and
    // members are built in order of declaration.
    fakes::FakeBackend backend;
    fakes::FakeBillingLinkages billing{backend};
    fakes::FakeIcdRegister registerFake{backend, &fake};
    QString userId;
    QString staleToken;
};

TEST_F(BillingLinkageAndIcdRegisterExpiredSessionIntegrationTest, LinkageAndRegisterCallsRefreshTheTokenFirst)
{
    BillingLinkagesApi linkages(linkageOptions());
    const auto listed = await(linkages.fetchLinkages());
    ASSERT_TRUE(listed.has_value()) << listed.error().message.toStdString();
    ASSERT_EQ(listed->size(), 1);
    EXPECT_EQ(fake.refreshCount(), 1);
    ASSERT_TRUE(client->auth().session().has_value());
    // The new token is read back from the session, so the refresh was stored there and not merely
    // used for one request.
    const QString fresh = client->auth().session()->accessToken;
    EXPECT_NE(fresh, staleToken);
    EXPECT_TRUE(fake.acceptsAccessToken(fresh));

    BillingLinkageRule rule;
    rule.satisfyingPrefixes = {"J20"};
    rule.defaultIcd = "J20.9";
    ASSERT_TRUE(await(linkages.saveRules("01100", {rule})).has_value());
    ASSERT_TRUE(await(linkages.revertLinkage("01100")).has_value());

    IcdRegisterClient registerClient(registerOptions());
    const auto uploads = await(registerClient.fetchUploads());
    ASSERT_TRUE(uploads.has_value()) << uploads.error().message.toStdString();
    const auto uploaded = await(registerClient.upload("H93.1;Tinnitus\n", QStringLiteral("register.csv")));
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message.toStdString();

    // The fresh token is kept: one refresh for all five calls, and the stale token never sent.
    EXPECT_EQ(fake.refreshCount(), 1);
    const QList<QByteArray> sent = bearers();
    // Fetch, save, revert, list and upload make five. A call that was refused first and then
    // repeated after a refresh would make it six.
    ASSERT_EQ(sent.size(), 5);
    for (const QByteArray& bearer : sent)
        EXPECT_EQ(bearer, "Bearer " + fresh.toUtf8());
}

TEST_F(BillingLinkageAndIcdRegisterExpiredSessionIntegrationTest, TheStaleTokenItselfIsRefusedWithTheBackendsDetail)
{
    // What every call met after sleep while the token was taken as it stood.
    BillingLinkagesApiOptions asItStands = linkageOptions();
    // The lambda carries its own copy of the stale token and bypasses the session, so no refresh
    // can step in.
    asItStands.token = [token = staleToken] { return tokenOf(token); };
    const auto listed = await(BillingLinkagesApi(asItStands).fetchLinkages());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message, QStringLiteral("Could not validate credentials"));

    IcdRegisterClientOptions registerAsItStands = registerOptions();
    registerAsItStands.token = asItStands.token;
    const auto uploads = await(IcdRegisterClient(registerAsItStands).fetchUploads());
    ASSERT_FALSE(uploads.has_value());
    EXPECT_EQ(uploads.error().message, QStringLiteral("Could not validate credentials"));
}

TEST_F(BillingLinkageAndIcdRegisterExpiredSessionIntegrationTest, AnExpiredSessionThatCannotBeRefreshedSendsNothing)
{
    // The session is still present on the client, but the service no longer renews it.
    fake.revokeSessions(userId);
    const auto listed = await(BillingLinkagesApi(linkageOptions()).fetchLinkages());
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message, QStringLiteral("Nicht angemeldet"));
    const auto uploads = await(IcdRegisterClient(registerOptions()).fetchUploads());
    ASSERT_FALSE(uploads.has_value());
    EXPECT_EQ(uploads.error().message, QStringLiteral("Nicht angemeldet"));
    // With no request recorded, both messages above must be the clients' own and not a refusal by
    // the backend.
    EXPECT_TRUE(backend.requests().isEmpty());
}

}  // namespace
}  // namespace nuvra
