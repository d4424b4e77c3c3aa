#pragma once

// The whole app started in a widget against the demo practices on the hosted fake, signed in as
// "praxis@devstack.local", for the suites that drive its real pages.

#include "accounts/auth_service.h"
#include "fakes/demo_practices.h"
#include "fakes/fake_supabase.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "ui/route_table.h"
#include "patients/patient_name_cipher.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace nuvra::test {

class DemoPracticeApp : public ::testing::Test {
protected:
    // The demo practices on the fake, their password made from `passwordPrefix` and the fake's port.
    void seedDemoPractices(const QString& passwordPrefix)
    {
        ASSERT_TRUE(fake.listen());
        password = passwordPrefix + QString::number(fake.port());
        userId = fakes::seedDemoPractices(fake, password).value(QStringLiteral("praxis@devstack.local"));
        ASSERT_FALSE(userId.isEmpty());
        ASSERT_TRUE(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("local")));
    }
    // Starts the app at 1280 x 720 with the fake as its hosted service and signs in.
    void startSignedIn()
    {
        const QString asset = home.path() + QStringLiteral("/asset.env");
        QFile file(asset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SUPABASE_URL=" + fake.baseUrl().toString().toUtf8() + "\nSUPABASE_ANON_KEY=" +
                   fake.anonKey().toUtf8() + "\nBACKEND_LOCAL_URL=" + backendUrl.toUtf8() + "\n");
        file.close();
        StartupOptions options;
        options.envAssetPath = asset;
        options.preferences = preferences;
        options.secureStore = std::make_shared<InMemorySecureStore>();
        options.resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
        root.resize(1280, 720);
        root.show();
        startup = std::make_unique<Startup>(AppHostContext{&root, nullptr, {}}, std::move(options));
        await(startup->runStartup());
        ASSERT_NE(appNavigator(), nullptr);
        ASSERT_TRUE(await(AuthService().signIn(QStringLiteral("praxis@devstack.local"), password)).has_value());
    }
    // Erika Musterfrau as the practice's one patient (id 41), with a history; gives her stored name,
    // empty when it could not be encrypted.
    QString seedErika()
    {
        const QString hash = QString::fromLatin1(crypto::sha256(password.toUtf8()).toHex());
        const QString stored = await(PatientNameCipher().encrypt(QStringLiteral("Musterfrau, Erika"), hash));
        if (stored.isEmpty())
            return stored;
        fake.setRows(QStringLiteral("patients"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), 41},
                                            {QStringLiteral("user_id"), userId},
                                            {QStringLiteral("patientnumber"), stored},
                                            {QStringLiteral("history"), QStringLiteral("Halsschmerzen seit drei Tagen.")},
                                            {QStringLiteral("created_at"), QStringLiteral("2026-01-02T08:00:00Z")}}});
        return stored;
    }
    void stopApp()
    {
        if (startup) {
            startup->disposeAppRoot();
            startup.reset();
        }
        takeGlobalProviderContainer();
        SecureStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
        AppConfig::resetForTesting();
        AppConfig::setEndpoints({});
    }

    IsolatedHome home;
    fakes::FakeSupabase fake;
    // Where the app finds the maker's backend; by default a port where nobody answers.
    QString backendUrl = QStringLiteral("http://127.0.0.1:1");
    QString password;
    QString userId;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    QWidget root;
    std::unique_ptr<Startup> startup;
};

}  // namespace nuvra::test
