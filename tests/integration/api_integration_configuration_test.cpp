#include "integration/api_integration_configuration.h"
#include "integration/automation_mode_preferences.h"

#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

json::Object parsed(const char* text)
{
    return *json::asObject(*json::parse(QByteArray(text)));
}

class ApiIntegrationConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { Preferences::setInstance(preferences); }
    void TearDown() override { Preferences::setInstance(nullptr); }
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
};

TEST_F(ApiIntegrationConfigurationTest, ReadsAndWritesInTheStoredOrder)
{
    const auto configuration = ApiIntegrationConfiguration::fromJson(parsed(
        R"({"activeProvider":"duria","duria":{"baseUrl":"http://10.0.0.5:52773/api/duria","categoryTopicMap":{"findings":"BEF","history":"ANA"},"availableTopics":{"7":12}}})"));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->activeProvider, ApiProvider::duria);
    EXPECT_FALSE(configuration->t2med);
    ASSERT_TRUE(configuration->duria);
    const DuriaConnectionSettings& duria = *configuration->duria;
    EXPECT_EQ(duria.praxis, QStringLiteral("PRAX1"));
    EXPECT_EQ(duria.textEncoding, QStringLiteral("utf8_as_latin1"));
    ASSERT_EQ(duria.categoryTopicMap.size(), 2u);
    EXPECT_EQ(duria.categoryTopicMap[0].first, QStringLiteral("findings"));  // stored order, not sorted
    EXPECT_EQ(duria.availableTopics, (OrderedTextMap{{QStringLiteral("7"), QStringLiteral("12")}}));
    EXPECT_EQ(json::write(duria.toJson()).value(),
              QByteArray(R"({"baseUrl":"http://10.0.0.5:52773/api/duria","applicationId":"","allowInsecureTransport":false,)"
                         R"("categoryTopicMap":{"findings":"BEF","history":"ANA"},"availableTopics":{"7":"12"},"praxis":"PRAX1",)"
                         R"("practicionerId":"","availablePractitioners":{},"textEncoding":"utf8_as_latin1"})"));

    const auto bare = ApiIntegrationConfiguration::fromJson(parsed(R"({"activeProvider":"duria"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(json::write(bare->toJson()).value(), QByteArray(R"({"activeProvider":"duria"})"));
    const auto noProvider = ApiIntegrationConfiguration::fromJson(parsed(R"({"duria":"text"})"));
    ASSERT_TRUE(noProvider);
    EXPECT_EQ(noProvider->activeProvider, ApiProvider::t2med);
    EXPECT_FALSE(noProvider->duria);
    EXPECT_FALSE(ApiIntegrationConfiguration::fromJson(parsed(R"({"duria":{"baseUrl":5}})")));
    const auto t2med = T2medSettings::fromJson(parsed(R"({"icdDescriptionMode":"odd"})"));
    ASSERT_TRUE(t2med);
    EXPECT_EQ(*t2med, T2medSettings{});
}

TEST_F(ApiIntegrationConfigurationTest, LoadGivesNoneForUnknownProvider)
{
    LogCapture logs;
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    EXPECT_TRUE(logs.lines().isEmpty());
    ASSERT_TRUE(preferences->setString(QStringLiteral("api_integration_configuration"), QStringLiteral(R"({"activeProvider":"fhir"})")));
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    EXPECT_TRUE(logs.contains(QStringLiteral("ApiIntegrationConfiguration: Error loading configuration: Invalid ApiProvider: fhir")));

    ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
    configuration = configuration.copyWith(ApiProvider::duria, std::nullopt, DuriaConnectionSettings{});
    ASSERT_TRUE(configuration.t2med);  // a copy never clears a member
    ASSERT_TRUE(ApiIntegrationConfiguration::save(configuration));
    EXPECT_EQ(ApiIntegrationConfiguration::load(), configuration);
    EXPECT_TRUE(logs.contains(QStringLiteral("ApiIntegrationConfiguration: Saved configuration for duria")));
    EXPECT_EQ(configuration.toString(), QStringLiteral("ApiIntegrationConfiguration(activeProvider: duria, t2med: true, duria: true)"));
}

TEST_F(ApiIntegrationConfigurationTest, AutomationModeIsReadUnchecked)
{
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("native"));
    AutomationModePreferences::save(QStringLiteral("something"));
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("something"));
}

}  // namespace
