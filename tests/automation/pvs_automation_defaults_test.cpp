/*
 * Checks against a fake Supabase server how the signed-in user's PVS fills in unset automation
 * preferences, and how the start-up backup follows. The first fixture signs in, seeds the user's
 * row and calls the defaults directly or through the home hook. The second goes through the
 * process-wide instances set up by its base fixture, then counts stored backups. The user's PVS is
 * remembered between calls, so a test that needs a fresh lookup must forget it first.
 */
#include "automation/pvs_automation_defaults.h"
#include "fakes/fake_supabase.h"
#include "integration/config_backup_scheduler.h"
#include "integration/hosted_config_fixture.h"
#include "integration/user_pvs.h"
#include "platform/http_client.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/startup_hooks.h"
#include "platform/supabase/supabase_client.h"
#include "support/test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

class PvsDefaultsIntegrationTest : public ::testing::Test {
protected:
    // The server has to be listening before its URL is read, and the client is built last from the
    // finished options. Auto-refresh is off, so no background token request mixes with the
    // requests being counted.
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        user = fake.addUser("praxis@example.org", "geheim123");
        SupabaseOptions options;
        options.url = fake.baseUrl();
        options.anonKey = fake.anonKey();
        options.autoRefresh = false;
        options.requestTimeout = 3s;
        client = std::make_unique<SupabaseClient>(http, store, options);
        forgetUserPvs();
    }
    // The remembered PVS outlives the fixture, so it is dropped here as well as in SetUp;
    // otherwise the next test could start with this one's answer.
    void TearDown() override { forgetUserPvs(); }

    void signIn()
    {
        ASSERT_TRUE(test::await(client->auth().signInWithPassword("praxis@example.org", "geheim123")).has_value());
    }
    void seedPvs(const char* pvs)
    {
        fake.setRows("users", QJsonArray{QJsonObject{{"user_id", user}, {"pvs", pvs}}});
    }

    // Declaration order matters: the client is built on http and store, and members are destroyed
    // in reverse, so the client goes first.
    fakes::FakeSupabase fake;
    HttpClient http;
    InMemorySecureStore store;
    std::unique_ptr<SupabaseClient> client;
    QString user;
};

TEST_F(PvsDefaultsIntegrationTest, DefaultsFollowThePvsAndNeverOverrideAChoice)
{
    signIn();
    // An expected std::nullopt means the key must still be absent after the call, not that it
    // holds an empty value.
    struct Case {
        const char* pvs;
        Preferences::Values before;
        std::optional<QString> mode;
        std::optional<QString> patternSet;
    };
    // The PVS name is matched without regard to case: "PegaMed" gives file_transfer. A value
    // already present wins, so "pegamed" with "cdp" stays "cdp". Names without a default, such as
    // "albis", write nothing.
    const Case cases[] = {
        {"PegaMed", {}, "file_transfer", std::nullopt},
        {"pegamed", {{"automation_mode", QString("cdp")}}, "cdp", std::nullopt},
        {"duria", {}, "api", std::nullopt},
        {"medistar", {}, std::nullopt, "C"},
        {"medistar", {{"windowTitleRegexPatternSet", QString("A")}}, std::nullopt, "A"},
        {"albis", {}, std::nullopt, std::nullopt},
        {"unbekannt", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this the first case's PVS would answer for the later ones and their seeded rows
        // would not be read.
        forgetUserPvs();
        seedPvs(c.pvs);
        InMemoryPreferences preferences(c.before);
        test::await(applyPvsAutomationDefaults(&preferences, client.get()));
        EXPECT_EQ(preferences.getString("automation_mode"), c.mode) << c.pvs;
        EXPECT_EQ(preferences.getString("windowTitleRegexPatternSet"), c.patternSet) << c.pvs;
    }
    // The lookup is limited to the signed-in user by PostgREST's equality filter, "eq." followed
    // by the id.
    EXPECT_EQ(fake.requests("GET", "/rest/v1/users").last().queryValue("user_id"), "eq." + user);
}

// The request count tells a new lookup from a remembered one: 0 while signed out, 1 after the
// server error, 2 after the successful read, and still 2 once the preference is finally written.
TEST_F(PvsDefaultsIntegrationTest, FailuresWriteNothingAndAreAskedAgain)
{
    InMemoryPreferences preferences;
    test::await(applyPvsAutomationDefaults(&preferences, client.get()));
    EXPECT_EQ(fake.count("GET", "/rest/v1/users"), 0);

    signIn();
    seedPvs("pegamed");
    // The fault answers one request only; the next call already reads the PVS and fails at the
    // write instead.
    fake.addFault({.method = "GET", .pathPrefix = "/rest/v1/users", .status = 500, .body = R"({"message":"down"})"});
    test::await(applyPvsAutomationDefaults(&preferences, client.get()));
    EXPECT_FALSE(preferences.contains("automation_mode"));

    // A store that refuses writes: nothing escapes.
    preferences.setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "disk full"});
    test::await(applyPvsAutomationDefaults(&preferences, client.get()));
    EXPECT_FALSE(preferences.contains("automation_mode"));
    EXPECT_EQ(fake.count("GET", "/rest/v1/users"), 2);

    preferences.setFailure(std::nullopt);
    test::await(applyPvsAutomationDefaults(&preferences, client.get()));
    EXPECT_EQ(preferences.getString("automation_mode"), "file_transfer");
    // The PVS is kept once found.
    EXPECT_EQ(fake.count("GET", "/rest/v1/users"), 2);
}

// The hook takes no arguments and finds preferences and client through their global instances. Its
// work may finish after the call returns, hence the wait.
TEST_F(PvsDefaultsIntegrationTest, OpeningTheHomePageAppliesTheDefaults)
{
    signIn();
    seedPvs("pegamed");
    auto preferences = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(preferences);
    SupabaseClient::setInstance(client.get());
    StartupHooks::runHomeOpenedHooks();
    EXPECT_TRUE(test::waitUntil([&] { return preferences->contains("automation_mode"); }));
    EXPECT_EQ(preferences->getString("automation_mode"), "file_transfer");
    // The client belongs to the fixture, so the global pointer is cleared before the fixture
    // destroys it.
    SupabaseClient::setInstance(nullptr);
    Preferences::setInstance(nullptr);
}

// The home page's start: whatever becomes of the defaults, the start-up backup follows them.
class HomeStartBackupIntegrationTest : public test::HostedConfigFixture {
protected:
    // The base fixture comes first because the scheduler's clock reads its fake server. The
    // one-millisecond delay lets the start-up backup run within the test.
    void SetUp() override
    {
        HostedConfigFixture::SetUp();
        ConfigBackupOptions options;
        options.startupDelay = std::chrono::milliseconds(1);
        options.now = [this] { return QDateTime::fromSecsSinceEpoch(fake.now()); };
        ConfigBackupScheduler::setInstance(std::make_unique<ConfigBackupScheduler>(options));
        writeConfig(test::readFixture("automation/pvs_automation_config.json"));
    }
    void TearDown() override
    {
        // The scheduler's clock captures this fixture, so the scheduler is removed before the base
        // tears down.
        ConfigBackupScheduler::setInstance(nullptr);
        HostedConfigFixture::TearDown();
    }
    int nativeBackups() const
    {
        int count = 0;
        // Adds the comparison's result, 1 for a native row and 0 for another type.
        for (const QJsonValue& row : rows("automation_config_backups"))
            count += row.toObject().value("config_type").toString() == "native";
        return count;
    }
};

// The failed lookup is made once and leaves both preferences unset, yet exactly one native backup
// is stored.
TEST_F(HomeStartBackupIntegrationTest, BackupRunsWhenThePvsCannotBeRead)
{
    fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", "pegamed"}}});
    fake.addFault({.method = "GET", .pathPrefix = "/rest/v1/users", .status = 500, .body = R"({"message":"down"})"});
    test::await(applyPvsAutomationDefaultsThenBackUp());
    EXPECT_EQ(fake.count("GET", "/rest/v1/users"), 1);
    EXPECT_FALSE(preferences->contains("automation_mode"));
    EXPECT_FALSE(preferences->contains("windowTitleRegexPatternSet"));
    EXPECT_EQ(nativeBackups(), 1);
}

TEST_F(HomeStartBackupIntegrationTest, BackupFollowsTheDefaults)
{
    fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", "medistar"}}});
    test::await(applyPvsAutomationDefaultsThenBackUp());
    EXPECT_EQ(preferences->getString("windowTitleRegexPatternSet"), "C");
    EXPECT_FALSE(preferences->contains("automation_mode"));
    ASSERT_EQ(nativeBackups(), 1);
    // The PVS is read before anything is backed up.
    QStringList order;
    // Requests are walked in the order they are listed, keeping just the two kinds of interest, so
    // the first entry shows which came first.
    for (const auto& request : fake.requests()) {
        if (request.path.startsWith("/rest/v1/users")) order << "users";
        if (request.method == "POST" && request.path.startsWith("/rest/v1/automation_config_backups")) order << "backup";
    }
    ASSERT_FALSE(order.isEmpty());
    EXPECT_EQ(order.first(), "users");
    EXPECT_TRUE(order.contains("backup"));
}

TEST(UserPvsTest, ModesByPvs)
{
    EXPECT_EQ(integrationModeForPvs("turbomed"), "native");
    EXPECT_EQ(integrationModeForPvs("s3"), "file_transfer");
    // No integration mode here, although the automation default for the same PVS is "api": the two
    // lookups answer differently.
    EXPECT_EQ(integrationModeForPvs("Duria"), std::nullopt);
    EXPECT_EQ(integrationModeForPvs(std::nullopt), std::nullopt);
    // The spelling must match exactly: "file_transfer" counts, "fileTransfer" does not.
    for (const char* mode : {"file_transfer", "gdt", "cdp", "api"}) EXPECT_TRUE(integrationKindSendsItself(QString(mode)));
    for (const char* mode : {"native", "word_com", "fileTransfer", ""}) EXPECT_FALSE(integrationKindSendsItself(QString(mode)));
}

}  // namespace
