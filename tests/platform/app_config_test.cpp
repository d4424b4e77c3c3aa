/*
 * Checks how the server mode is loaded, migrated and stored, which backend addresses follow from
 * it, and when an access token is refreshed before use. Mode, endpoints and session source are
 * reached through static calls and outlive a single test, so the fixture puts them back.
 * Preferences are in memory and passed in, coroutines are run to their end by test::await, and log
 * output is read through LogCapture.
 */
#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// GoogleTest runs TearDown even after a failed ASSERT, so endpoints and the session source set by
// one test do not leak into the next.
struct AppConfigFixture : ::testing::Test {
    InMemoryPreferences preferences;
    void SetUp() override { AppConfig::resetForTesting(); }
    void TearDown() override
    {
        AppConfig::resetForTesting();
        AppConfig::setEndpoints({});
        AuthSessionSource::setInstance(nullptr);
    }
};

using AppConfigTest = AppConfigFixture;

TEST_F(AppConfigTest, StoredModeNamesAreExact)
{
    struct Case {
        QString stored;
        ServerMode expected;
    };
    // Names match by case: "Staging" and "LOCAL" fall back to production, as does an empty string.
    const Case cases[] = {{"staging", ServerMode::staging}, {"dev", ServerMode::dev}, {"local", ServerMode::local},
                          {"production", ServerMode::production}, {"Staging", ServerMode::production},
                          {"LOCAL", ServerMode::production}, {"", ServerMode::production}};
    for (const Case& c : cases) {
        // Without this reset a mode left by the previous row could decide the result of the next.
        AppConfig::resetForTesting();
        ASSERT_TRUE(preferences.setString("server_mode", c.stored));
        test::await(AppConfig::loadServerMode(preferences));
        EXPECT_EQ(AppConfig::serverMode(), c.expected) << c.stored.toStdString();
    }
}

TEST_F(AppConfigTest, LegacyDevFlagIsMigrated)
{
    ASSERT_TRUE(preferences.setBool("dev_mode_enabled", true));
    LogCapture logs;
    test::await(AppConfig::loadServerMode(preferences));
    EXPECT_EQ(AppConfig::serverMode(), ServerMode::dev);
    EXPECT_EQ(preferences.getString("server_mode"), "dev");
    EXPECT_FALSE(preferences.contains("dev_mode_enabled"));
    // The whole list is compared, so an extra line or a changed order fails too.
    EXPECT_EQ(logs.lines(),
              (QStringList{"AppConfig: Migrated from dev_mode_enabled to server_mode",
                           "AppConfig: Server mode = dev - using https://dev-api.nuvra.invalid"}));

    // A false flag or none leaves production, silently.
    AppConfig::resetForTesting();
    // A fresh store is needed, because the first one now holds "dev" under the new key.
    InMemoryPreferences other;
    ASSERT_TRUE(other.setBool("dev_mode_enabled", false));
    logs.clear();
    test::await(AppConfig::loadServerMode(other));
    EXPECT_EQ(AppConfig::serverMode(), ServerMode::production);
    // A false flag is not migrated, so its key stays where it was.
    EXPECT_TRUE(other.contains("dev_mode_enabled"));
    EXPECT_TRUE(logs.lines().isEmpty());
}

TEST_F(AppConfigTest, LocalModeLogsItsAddress)
{
    ASSERT_TRUE(preferences.setString("server_mode", "local"));
    LogCapture logs;
    test::await(AppConfig::loadServerMode(preferences));
    EXPECT_TRUE(logs.contains("AppConfig: Server mode = local - using http://127.0.0.1:8000"));
}

TEST_F(AppConfigTest, AddressesFollowModeAndHostAtEveryCall)
{
    BackendEndpoints endpoints;
    // The trailing slash is part of the test: the base address must come out without it.
    endpoints.production = QUrl("https://primary.example.test/");
    endpoints.legacy = QUrl("https://legacy.example.test");
    AppConfig::setEndpoints(endpoints);
    EXPECT_EQ(backendBaseUrl(), "https://primary.example.test");
    EXPECT_EQ(backendWebSocketBaseUrl(), "wss://primary.example.test");
    AppConfig::setUseLegacyHost(true);
    EXPECT_EQ(backendBaseUrl(), "https://legacy.example.test");
    EXPECT_EQ(backendWebSocketBaseUrl(), "wss://legacy.example.test");
    // Setting a mode also stores it. The legacy flag is still on here, yet local mode wins, while
    // the primary WebSocket address keeps to the production host whatever the mode and flag say.
    test::await(AppConfig::setServerMode(ServerMode::local, preferences));
    EXPECT_EQ(backendBaseUrl(), "http://127.0.0.1:8000") << "the legacy flag applies to production only";
    EXPECT_EQ(backendWebSocketBaseUrl(), "ws://127.0.0.1:8000");
    EXPECT_EQ(preferences.getString("server_mode"), "local");
    EXPECT_EQ(AppConfig::primaryWebSocketBaseUrl(), "wss://primary.example.test");
}

TEST_F(AppConfigTest, UnconfiguredHostsNeverResolve)
{
    const BackendEndpoints defaults;
    for (const QUrl& url : {defaults.production, defaults.legacy, defaults.staging, defaults.dev}) {
        // The top-level domain .invalid is reserved and cannot resolve, so a build with no
        // configured hosts contacts no real server.
        EXPECT_TRUE(url.host().endsWith(".invalid")) << url.toString().toStdString();
        EXPECT_EQ(url.scheme(), "https");
    }
}

TEST_F(AppConfigTest, ModeWriteFailureEscapesButModeIsSet)
{
    preferences.setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "disk full"});
    // The write error comes out of the await as an exception, but the new mode is already in force
    // for the running process.
    EXPECT_THROW(test::await(AppConfig::setServerMode(ServerMode::staging, preferences)), std::runtime_error);
    EXPECT_EQ(AppConfig::serverMode(), ServerMode::staging);
}

class ScriptedSession : public AuthSessionSource {
public:
    std::optional<AuthSession> session;
    std::optional<AuthSession> refreshed;  // nullopt: the refresh fails
    int refreshes = 0;
    std::optional<AuthSession> currentSession() const override { return session; }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override
    {
        // Counted before the outcome is known, so failed attempts show up as well.
        ++refreshes;
        if (!refreshed) {
            co_return std::unexpected(QStringLiteral("refresh_token_not_found"));
        }
        // A successful refresh also becomes the current session, so later reads see the new token.
        session = refreshed;
        co_return *refreshed;
    }
};

TEST_F(AppConfigTest, ValidTokenRefreshRules)
{
    constexpr qint64 now = 1'800'000'000;
    struct Case {
        // No value means a session without an expiry time, which is used as it is and not
        // refreshed.
        std::optional<qint64> expiresIn;
        bool refreshWorks;
        std::optional<QString> expected;
        int refreshes;
        QStringList logFragments;
    };
    // The limit is 60 seconds: with 60 left the token is used as it is, with 59 it is refreshed.
    // When the refresh fails, the old token still serves while at least one second is left; at 0
    // or below the answer is empty.
    const Case cases[] = {
        {std::nullopt, false, "old", 0, {}},
        {60, false, "old", 0, {}},
        {59, true, "new", 1, {"[AUTH] Token expires in 59s, refreshing...", "[AUTH] Token refreshed successfully"}},
        {30, false, "old", 1, {"[AUTH] Token refresh failed: refresh_token_not_found"}},
        {1, false, "old", 1, {"[AUTH] Token expires in 1s"}},
        {0, false, std::nullopt, 1, {"[AUTH] Token already expired and refresh failed, returning null"}},
        {-5, false, std::nullopt, 1, {"[AUTH] Token expires in -5s, refreshing..."}},
        {-5, true, "new", 1, {"[AUTH] Token refreshed successfully"}},
    };
    for (const Case& c : cases) {
        auto source = std::make_shared<ScriptedSession>();
        source->session = AuthSession{"old", "refresh", "user-1", std::nullopt};
        if (c.expiresIn) {
            source->session->expiresAt = now + *c.expiresIn;
        }
        if (c.refreshWorks) {
            source->refreshed = AuthSession{"new", "refresh2", "user-1", now + 3600};
        }
        AuthSessionSource::setInstance(source);
        LogCapture logs;
        // The clock is passed in, so the remaining seconds are exact and do not depend on how long
        // the test takes.
        const auto token = test::await(getValidToken([] { return now; }));
        // 9999 only labels the row without an expiry in a failure message.
        EXPECT_EQ(token, c.expected) << (c.expiresIn ? *c.expiresIn : 9999);
        EXPECT_EQ(source->refreshes, c.refreshes);
        for (const QString& fragment : c.logFragments) {
            EXPECT_TRUE(logs.contains(fragment)) << fragment.toStdString();
        }
        // The token is the text "old" itself, so even a log message with a word such as
        // "threshold" would fail here.
        EXPECT_FALSE(logs.lines().join("\n").contains("old")) << "tokens stay out of the log";
    }
    AuthSessionSource::setInstance(nullptr);
    // With no session source installed, both the token and the headers are empty.
    EXPECT_FALSE(test::await(getValidToken()));
    EXPECT_FALSE(backendJsonHeaders());
}

TEST_F(AppConfigTest, JsonHeadersUseTheCurrentTokenAsIs)
{
    auto source = std::make_shared<ScriptedSession>();
    // Expiry 0 lies far in the past, yet the headers carry this token: backendJsonHeaders neither
    // checks the expiry nor refreshes, as the zero count below confirms.
    source->session = AuthSession{"tok", "r", "u", 0};
    AuthSessionSource::setInstance(source);
    const auto headers = backendJsonHeaders();
    ASSERT_TRUE(headers);
    EXPECT_EQ(*headers, (QList<std::pair<QByteArray, QByteArray>>{{"Authorization", "Bearer tok"},
                                                                 {"Content-Type", "application/json"}}));
    EXPECT_EQ(source->refreshes, 0);
}

}  // namespace
