// Cloud backups: what leaves the device (anonymised, fingerprinted, per device), when, and how often.

#include "hosted_config_fixture.h"

#include "integration/api_integration_configuration.h"
#include "integration/cdp_automation_config.h"
#include "integration/config_backup_scheduler.h"
#include "integration/config_privacy_sanitizer.h"

#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::await;

namespace {

TEST(ConfigPrivacySanitizerTest, WhatLeavesTheDevice)
{
    struct Row {
        const char* input;
        const char* output;
    };
    const Row titles[] = {
        {"Müller, Anna (12345) 01.02.1980", "Mustermann, Max (000000) 01.01.1900"},
        {"Medistar - Müller-Lüdenscheidt, Hans-Peter 3.4.1975", "Medistar - Mustermann, Max 01.01.1900"},
        {"O’Brien, Seán", "Mustermann, Max"},
        // Every number beside the patient goes, the age and a short file number too.
        {"von Stein, Anna-Lena *7.8.2001 (23 J)", "Mustermann, Max *01.01.1900 (000000 J)"},
        {"MÜLLER, HANS", "Mustermann, Max"},
        // Read by every pattern set as a name, without a comma.
        {"(123) Erika Beispiel 12.3.1970 Alter: 54", "(000000) Max Mustermann 01.01.1900 Alter: 000000"},
        {"(4711) Erika Beispiel Alter: 54", "(000000) Max Mustermann Alter: 000000"},
        // Given name first, surname first behind a file number, the app's own identifier form: the
        // program's part, the separators and the birth marks stay.
        {"Medistar - Anna Müller geb. 01.02.1980", "Medistar - Max Mustermann geb. 01.01.1900"},
        {"Akte 123 Müller Anna * 1.2.1980", "Akte 000000 Max Mustermann * 01.01.1900"},
        {"T2med 5.2 - von Berg | Anna | 1980-04-03 | 4711", "T2med 5.2 - Mustermann | Max | 1900-01-01 | 000000"},
        {"CGM M1 PRO 10:30 - Weiß, Jörg, 31.12.1999, P-77", "CGM M1 PRO 10:30 - Mustermann, Max, 01.01.1900, 000000"},
        // A title or an abbreviation after the comma is no first name.
        {"Praxis, Dr. Schmidt", "Praxis, Dr. Schmidt"},
        {"Medistar", "Medistar"},
        {"", ""},
    };
    for (const Row& row : titles) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(ConfigPrivacySanitizer::sanitizeWindowTitle(QString::fromUtf8(row.input)).toStdString(),
                  std::string(row.output));
    }
    const Row urls[] = {
        {"localhost:8080/praxis/patient/4711/akte?tab=2#top", "localhost:8080/praxis/patient/000000/akte"},
        {"https://pvs.example/praxis/patient/4711/akte", "https://pvs.example/praxis/patient/000000/akte"},
        {"https://pvs.example/p/3f2c9a1e-77b0-4c1d-9e2a-0d6f5b8c4a11/x", "https://pvs.example/p/000000/x"},
        {"https://pvs.example/p/deadbeef/a1", "https://pvs.example/p/deadbeef/a1"},
        {"https://pvs.example/search?name=Mueller", "https://pvs.example/search"},
        {"https://arzt:geheim@pvs.example:8443/akte/12", "https://pvs.example:8443/akte/000000"},
        {"arzt:geheim@pvs.example", "pvs.example"},
        {"localhost:9222", "localhost:9222"},
        {"localhost:9222#x", "localhost:9222"},
        {"file:///home/dr-weiss/praxis/akte.html", "file:///home/dr-weiss/praxis/akte.html"},
        {"https://duria.praxis.local/api/duria", "https://duria.praxis.local/api/duria"},
        {"", ""},
    };
    for (const Row& row : urls) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(ConfigPrivacySanitizer::sanitizeUrl(QString::fromUtf8(row.input)).toStdString(),
                  std::string(row.output));
    }
    // The native document keeps its search text and targets; only the title is changed.
    const json::Object native{{"emrWindow", json::Object{{"searchCriteria", "Medistar"},
                                                          {"windowTitle", "Medistar - Muster, Erika 1.2.1960"}}},
                              {"targets", json::Object{}}};
    EXPECT_EQ(json::write(ConfigPrivacySanitizer::sanitizeNativeDocument(native)).value(),
              QByteArray(R"({"emrWindow":{"searchCriteria":"Medistar","windowTitle":"Medistar - Mustermann, Max 01.01.1900"},"targets":{}})"));
}

TEST(ConfigFingerprintTest, TheCanonicalFormIsPinned)
{
    const auto parsed = json::parse(QByteArray(R"({"version":"2.0","lastModified":"2026-01-01T10:00:00.000","b":{"z":1,"a":[{"y":true,"x":null}]},"a":"é\""})"));
    ASSERT_TRUE(parsed);
    // SHA-256 of {"a":"é\"","b":{"a":[{"x":null,"y":true}],"z":1}}
    EXPECT_EQ(configFingerprint(*json::asObject(*parsed)),
              QStringLiteral("e8a6038393fbf45473ef0e094746ee39527d81516c92ab63ff1c98402264ebcf"));
    // Time and version aside, and keys in any order, give the same fingerprint; a nested "version" counts.
    const auto later = json::parse(QByteArray(R"({"a":"é\"","lastModified":"2027","b":{"a":[{"x":null,"y":true}],"z":1},"version":"3"})"));
    EXPECT_EQ(configFingerprint(*json::asObject(*later)), configFingerprint(*json::asObject(*parsed)));
    const auto nested = json::parse(QByteArray(R"({"a":"é\"","b":{"a":[{"x":null,"y":true}],"z":1,"version":"1"}})"));
    EXPECT_NE(configFingerprint(*json::asObject(*nested)), configFingerprint(*json::asObject(*parsed)));
}

TEST(DeviceIdentityTest, DerivedStoredAndRefused)
{
    QTemporaryDir dir;
    QFile machine(dir.path() + "/machine-id");
    ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
    machine.write("0123456789abcdef0123456789abcdef\n");
    machine.close();
    auto preferences = std::make_shared<InMemoryPreferences>();
    DeviceIdentityOptions options{machine.fileName(), [] { return QString(); }, preferences};
    DeviceIdentity derived(options);
    EXPECT_EQ(derived.deviceId(), QStringLiteral("0bd5f182-b2df-85a1-9e4d-92b244ebd04e"));
    EXPECT_FALSE(derived.deviceId().remove('-').contains(QStringLiteral("0123456789abcdef")));
    EXPECT_TRUE(preferences->keys().isEmpty());
    EXPECT_FALSE(derived.deviceName().isEmpty());

    options.machineIdPath = dir.path() + "/missing";
    DeviceIdentity fallback(options);
    const QString id = fallback.deviceId();
    EXPECT_EQ(preferences->getString(kDeviceIdentityFallbackKey), id);
    EXPECT_EQ(DeviceIdentity(options).deviceId(), id);  // kept across starts

    // An edited id that would reshape a filter is replaced.
    ASSERT_TRUE(preferences->setString(kDeviceIdentityFallbackKey, QStringLiteral("x),user_id.neq.(0")));
    LogCapture logs;
    const QString replaced = DeviceIdentity(options).deviceId();
    EXPECT_TRUE(isWellFormedDeviceId(replaced));
    EXPECT_NE(replaced, QStringLiteral("x),user_id.neq.(0"));
    EXPECT_EQ(preferences->getString(kDeviceIdentityFallbackKey), replaced);
    EXPECT_TRUE(logs.contains(QStringLiteral("[DEVICE_IDENTITY] Stored fallback id is malformed")));
}

class ConfigBackupIntegrationTest : public test::HostedConfigFixture {
protected:
    void SetUp() override
    {
        HostedConfigFixture::SetUp();
        ConfigBackupOptions options;
        options.debounce = std::chrono::milliseconds(30);
        options.startupDelay = std::chrono::milliseconds(1);
        options.now = [this] { return QDateTime::fromSecsSinceEpoch(fake.now()); };
        ConfigBackupScheduler::setInstance(std::make_unique<ConfigBackupScheduler>(options));
    }
    void TearDown() override
    {
        ConfigBackupScheduler::setInstance(nullptr);
        HostedConfigFixture::TearDown();
    }
    ConfigBackupScheduler& scheduler() { return ConfigBackupScheduler::instance(); }
    void saveApi(const QString& praxis)
    {
        ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
        DuriaConnectionSettings duria;
        duria.praxis = praxis;
        configuration.duria = duria;
        ASSERT_TRUE(ApiIntegrationConfiguration::save(configuration));
    }
    int backupsOf(const QString& type) const
    {
        int count = 0;
        for (const QJsonValue& row : rows("automation_config_backups"))
            count += row.toObject().value("config_type").toString() == type;
        return count;
    }
};

TEST_F(ConfigBackupIntegrationTest, SavesInQuickSuccessionGiveOneRowPerType)
{
    saveApi("P1");
    scheduler().scheduleApiIntegration();
    saveApi("P2");
    scheduler().scheduleApiIntegration();
    saveApi("P3");
    scheduler().scheduleApiIntegration();
    scheduler().scheduleFileTransfer();  // no local exchange-file configuration
    LogCapture logs;
    ASSERT_TRUE(test::waitUntil([&] { return backupsOf("api_integration") == 1 && logs.contains("[AUTO_BACKUP] No local file_transfer config, skipping"); }));
    test::spinFor(std::chrono::milliseconds(80));
    EXPECT_EQ(backupsOf("api_integration"), 1);
    const QJsonObject row = rows("automation_config_backups").first().toObject();
    EXPECT_EQ(row.value("user_id").toString(), userId);
    EXPECT_EQ(row.value("device_id").toString(), QStringLiteral("0bd5f182-b2df-85a1-9e4d-92b244ebd04e"));
    EXPECT_EQ(row.value("device_name").toString(), QStringLiteral("praxis-pc-1"));
    EXPECT_EQ(row.value("config_json").toObject().value("apiIntegrationConfig").toObject().value("duria").toObject().value("praxis").toString(),
              QStringLiteral("P3"));
    EXPECT_EQ(row.value("config_hash").toString(), configFingerprint(json::Object::fromQt(row.value("config_json").toObject())));

    // The same configuration again, later: the fingerprint ignores the time.
    fake.advance(60);
    await(scheduler().runChained(QStringLiteral("api_integration")));
    EXPECT_EQ(backupsOf("api_integration"), 1);
    EXPECT_TRUE(logs.contains("[AUTO_BACKUP] api_integration unchanged (hash "));
    // Another device's latest row is not this device's.
    DeviceIdentityOptions other;
    other.machineIdPath = home.path() + "/none";
    other.preferences = std::make_shared<InMemoryPreferences>();
    DeviceIdentity::setInstance(std::make_unique<DeviceIdentity>(other));
    await(scheduler().runChained(QStringLiteral("api_integration")));
    EXPECT_EQ(backupsOf("api_integration"), 2);
}

TEST_F(ConfigBackupIntegrationTest, RunsOfOneTypeNeverOverlap)
{
    saveApi("P1");
    bool firstDone = false;
    bool secondDone = false;
    [](ConfigBackupScheduler* s, bool* done) -> QCoro::Task<void> {
        co_await s->runChained(QStringLiteral("api_integration"));
        *done = true;
    }(&scheduler(), &firstDone);
    [](ConfigBackupScheduler* s, bool* done) -> QCoro::Task<void> {
        co_await s->runChained(QStringLiteral("api_integration"));
        *done = true;
    }(&scheduler(), &secondDone);
    ASSERT_TRUE(test::waitUntil([&] { return firstDone && secondDone; }));
    const auto requests = fake.requests(QByteArray(), QStringLiteral("/rest/v1/automation_config_backups"));
    QByteArrayList methods;
    for (const auto& request : requests)
        methods << request.method;
    // Look-up and insert of the first run, then the second run's look-up finds its row.
    EXPECT_EQ(methods, (QByteArrayList{"GET", "POST", "GET"}));
    EXPECT_EQ(backupsOf("api_integration"), 1);
}

TEST_F(ConfigBackupIntegrationTest, StartupRunsOnceAndTheNativeDocumentIsAnonymised)
{
    writeConfig(R"({"version":"2.0","emrWindow":{"id":"emr_window","searchCriteria":"Medistar","windowTitle":"Medistar - Müller, Hans 12.3.1970","status":"valid"},"targets":{}})");
    ASSERT_TRUE(preferences->setString(cdp_keys::emrUrl, QStringLiteral("https://arzt:geheim@pvs.example/patient/4711")));
    LogCapture logs;
    await(scheduler().backupAllAtStartup());
    EXPECT_EQ(backupsOf("native"), 1);
    EXPECT_EQ(backupsOf("cdp"), 1);
    EXPECT_TRUE(logs.contains("[AUTO_BACKUP] No local file_transfer config, skipping"));
    EXPECT_TRUE(logs.contains("[AUTO_BACKUP] No local api_integration config, skipping"));
    await(scheduler().backupAllAtStartup());
    EXPECT_EQ(rows("automation_config_backups").size(), 2);
    // No recorded insert holds the name, the birth date, the patient number or the password.
    for (const auto& request : fake.requests("POST", QStringLiteral("/rest/v1/automation_config_backups"))) {
        for (const char* secret : {"Müller", "Hans", "12.3.1970", "4711", "geheim", "arzt:"})
            EXPECT_FALSE(QString::fromUtf8(request.body).contains(QString::fromUtf8(secret))) << secret;
    }
}

TEST_F(ConfigBackupIntegrationTest, FailuresAreLoggedAndSignedOutIsSilent)
{
    saveApi("P1");
    fake.addFault({"POST", QStringLiteral("/rest/v1/automation_config_backups"), 1, 0, 500,
                   R"({"code":"XX000","message":"disk full"})"});
    LogCapture logs;
    await(scheduler().runChained(QStringLiteral("api_integration")));
    EXPECT_TRUE(logs.contains("[SUPABASE_CONFIG] Insert attempt 1 failed: "));
    EXPECT_TRUE(logs.contains("[AUTO_BACKUP] Backup of api_integration failed: Failed to insert config backup after 1 attempts: "));
    EXPECT_EQ(backupsOf("api_integration"), 0);

    await(client->auth().signOut());
    logs.clear();
    await(scheduler().runBackup(QStringLiteral("api_integration")));
    EXPECT_TRUE(logs.lines().filter("[AUTO_BACKUP]").isEmpty());
    EXPECT_EQ(backupsOf("api_integration"), 0);
}

}  // namespace
