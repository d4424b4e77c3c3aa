#pragma once

// A signed-in client against the loopback tables, with the configuration folder, preferences and
// device of one test.

#include "fakes/fake_supabase.h"
#include "integration/automation_config_loader.h"
#include "integration/device_identity.h"
#include "integration/supabase_config_store.h"
#include "integration/user_pvs.h"
#include "platform/auth_session.h"
#include "platform/config_paths.h"
#include "platform/http_client.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nuvra::test {

class HostedConfigFixture : public ::testing::Test {
protected:
    static constexpr qint64 kStart = 1'780'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setNow(kStart);
        userId = fake.addUser(QStringLiteral("praxis@example.org"), QStringLiteral("Sprechstunde-2024!"));
        otherUserId = fake.addUser(QStringLiteral("other@example.org"), QStringLiteral("Sprechstunde-2024!"));
        SupabaseOptions options;
        options.url = fake.baseUrl();
        options.anonKey = fake.anonKey();
        options.nowSeconds = [this] { return fake.now(); };
        options.autoRefresh = false;
        options.requestTimeout = std::chrono::seconds(5);
        client = std::make_unique<SupabaseClient>(http, store, options);
        const auto signedIn =
            await(client->auth().signInWithPassword(QStringLiteral("praxis@example.org"), QStringLiteral("Sprechstunde-2024!")));
        ASSERT_TRUE(signedIn.has_value());
        SupabaseClient::setInstance(client.get());
        Preferences::setInstance(preferences);
        QFile machineId(home.path() + "/machine-id");
        ASSERT_TRUE(machineId.open(QIODevice::WriteOnly));
        machineId.write("0123456789abcdef0123456789abcdef\n");
        machineId.close();
        DeviceIdentityOptions identity;
        identity.machineIdPath = machineId.fileName();
        identity.hostName = [] { return QStringLiteral("praxis-pc-1"); };
        identity.preferences = preferences;
        DeviceIdentity::setInstance(std::make_unique<DeviceIdentity>(identity));
        ConfigPathOptions pathOptions;
        pathOptions.environment = [this](const char* name) {
            return QByteArray(name) == "HOME" ? home.path().toUtf8() : QByteArray();
        };
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>(pathOptions));
        AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>());
        forgetUserPvs();
    }

    void TearDown() override
    {
        forgetUserPvs();
        setUserPvsLimit(std::chrono::seconds(10));
        SupabaseConfigStore::setLimits({});
        AutomationConfigLoader::setInstance(nullptr);
        ConfigPaths::setInstance(nullptr);
        DeviceIdentity::setInstance(nullptr);
        SupabaseClient::setInstance(nullptr);
        Preferences::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
    }

    QString configPath() const { return home.path() + "/.config/Quorvel Labs/Quorvel/automation_config.json"; }
    void writeConfig(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(configPath()).absolutePath());
        QFile file(configPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QJsonArray rows(const QString& table) const { return fake.rows(table); }

    fakes::FakeSupabase fake;
    HttpClient http;
    InMemorySecureStore store;
    std::unique_ptr<SupabaseClient> client;
    QString userId;
    QString otherUserId;
    QTemporaryDir home;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
};

}  // namespace nuvra::test
