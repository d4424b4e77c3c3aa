#pragma once

// A process-wide hosted client against the loopback fake, the way start-up sets it up, for the
// account tests of this folder.

#include "accounts/auth_service.h"
#include "platform/auth_session.h"
#include "platform/http_client.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"

#include "fakes/fake_supabase.h"
#include "fakes/totp_code.h"
#include "support/test_support.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>

namespace nuvra::test {

inline constexpr qint64 kFakeStart = 1'700'000'000;

class HostedFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setNow(kFakeStart);
        store = std::make_shared<InMemorySecureStore>();
        SecureStore::setInstance(store);
        makeClient();
    }

    void TearDown() override
    {
        // A sign-out with no session-end watcher to read the mark would leave it for the next test.
        AuthService::takeUserInitiatedSignOut();
        AuthSessionSource::setInstance(nullptr);
        SupabaseClient::setInstance(nullptr);
        client.reset();
        SecureStore::setInstance(nullptr);
    }

    void makeClient(std::chrono::milliseconds requestTimeout = std::chrono::seconds(3))
    {
        AuthSessionSource::setInstance(nullptr);
        SupabaseClient::setInstance(nullptr);
        client.reset();
        SupabaseOptions options;
        options.url = fake.baseUrl();
        options.anonKey = fake.anonKey();
        options.nowSeconds = [this] { return fake.now(); };
        options.autoRefresh = false;
        options.requestTimeout = requestTimeout;
        client = std::make_unique<SupabaseClient>(http, *store, options);
        SupabaseClient::setInstance(client.get());
        AuthSessionSource::setInstance(
            std::shared_ptr<AuthSessionSource>(&client->auth(), [](AuthSessionSource*) {}));
    }

    // A signed-in session at the given level, as if the user had signed in before.
    void seedSession(const QString& userId, const QString& aal = QStringLiteral("aal1"))
    {
        const QJsonObject session = fake.issueSession(userId, aal);
        await(store->write(QStringLiteral("supabase.auth.token"),
                           QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact))));
        makeClient();
        await(client->auth().initialize());
    }

    QString currentCode(const QString& secret) const { return fakes::totp::codeAt(secret, fake.now()); }

    fakes::FakeSupabase fake;
    HttpClient http;
    std::shared_ptr<InMemorySecureStore> store;
    std::unique_ptr<SupabaseClient> client;
};

}  // namespace nuvra::test
