// The integration records: mode rules, copies, hashes and the reader's edge cases.

#include "dictation/hotkey_service.h"
#include "integration/api_integration_configuration.h"
#include "integration/automation_mode.h"
#include "integration/automation_mode_preferences.h"

#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "support/record_conformance.h"

#include <gtest/gtest.h>

#include <string>

using namespace nuvra;

namespace {

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

TEST(IntegrationRecordsTest, ModeTextsAndHotkeyActions)
{
    struct Row {
        const char* stored;
        AutomationMode mode;
        bool known;
        IdleHotkeyAction action;
    };
    const Row rows[] = {
        {"native", AutomationMode::native, true, IdleHotkeyAction::findPatientInEmr},
        {"cdp", AutomationMode::cdp, true, IdleHotkeyAction::findPatientInEmr},
        {"word_com", AutomationMode::wordCom, true, IdleHotkeyAction::importFromWord},
        {"gdt", AutomationMode::gdtLegacy, true, IdleHotkeyAction::recordOpenPatient},
        {"file_transfer", AutomationMode::fileTransfer, true, IdleHotkeyAction::recordOpenPatient},
        {"api", AutomationMode::api, true, IdleHotkeyAction::sendOpenPatient},
        // Only stored texts match: the member name is unknown and acts as native.
        {"fileTransfer", AutomationMode::native, false, IdleHotkeyAction::findPatientInEmr},
        {"API", AutomationMode::native, false, IdleHotkeyAction::findPatientInEmr},
        {"", AutomationMode::native, false, IdleHotkeyAction::findPatientInEmr},
        {"pdf", AutomationMode::native, false, IdleHotkeyAction::findPatientInEmr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        const QString text = QString::fromUtf8(row.stored);
        EXPECT_EQ(automationModeFromName(text), row.mode);
        EXPECT_EQ(isKnownAutomationModeName(text), row.known);
        EXPECT_EQ(idleHotkeyActionForMode(text), row.action);
    }
    EXPECT_EQ(toString(AutomationMode::gdtLegacy), QStringLiteral("AutomationMode.gdtLegacy"));
}

TEST(IntegrationRecordsTest, ReaderEdgeCases)
{
    struct Row {
        const char* name;
        const char* stored;
        // The stored form written back, byte for byte; empty when the read must fail.
        const char* written;
    };
    const Row rows[] = {
        {"only a provider", R"({"activeProvider":"duria"})", R"({"activeProvider":"duria"})"},
        {"no provider", R"({})", R"({"activeProvider":"t2med"})"},
        {"unknown provider", R"({"activeProvider":"fhir"})", ""},
        {"provider not a text", R"({"activeProvider":1})", ""},
        {"duria a text", R"({"activeProvider":"duria","duria":"x"})", R"({"activeProvider":"duria"})"},
        {"number as topic name", R"({"duria":{"availableTopics":{"7":12,"8":true}}})",
         R"({"activeProvider":"t2med","duria":{"baseUrl":"","applicationId":"","allowInsecureTransport":false,)"
         R"("categoryTopicMap":{},"availableTopics":{"7":"12","8":"true"},"praxis":"PRAX1","practicionerId":"",)"
         R"("availablePractitioners":{},"textEncoding":"utf8_as_latin1"}})"},
        {"list as topic name", R"({"duria":{"availableTopics":{"7":[1]}}})", ""},
        {"object as practitioner", R"({"duria":{"availablePractitioners":{"p":{"n":1}}}})", ""},
        {"flag of the wrong type", R"({"duria":{"allowInsecureTransport":"yes"}})", ""},
        {"t2med defaults, unknown ICD mode",
         R"({"t2med":{"icdDescriptionMode":"odd","prettyPrint":false}})",
         R"({"activeProvider":"t2med","t2med":{"prettyPrint":false,"treatWarningAsError":true,)"
         R"("icdDescriptionMode":"both","ebmKuerzel":"","privatKuerzel":""}})"},
        {"unknown encoding kept as stored", R"({"duria":{"textEncoding":"ebcdic","praxis":"P2"}})",
         R"({"activeProvider":"t2med","duria":{"baseUrl":"","applicationId":"","allowInsecureTransport":false,)"
         R"("categoryTopicMap":{},"availableTopics":{},"praxis":"P2","practicionerId":"",)"
         R"("availablePractitioners":{},"textEncoding":"ebcdic"}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = json::parse(QByteArray(row.stored));
        ASSERT_TRUE(parsed);
        const auto read = ApiIntegrationConfiguration::fromJson(*json::asObject(*parsed));
        if (QByteArray(row.written).isEmpty()) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read) << read.error().toStdString();
        EXPECT_EQ(text(json::write(read->toJson()).value()), std::string(row.written));
    }
    const auto unknownEncoding = DuriaConnectionSettings::fromJson(json::Object{{"textEncoding", "ebcdic"}});
    ASSERT_TRUE(unknownEncoding);
    EXPECT_EQ(unknownEncoding->encoding(), DuriaTextEncoding::utf8AsLatin1);
}

TEST(IntegrationRecordsTest, CopiesKeepWhatIsLeftOutAndHashesFollowTheRules)
{
    T2medSettings t2med;
    t2med.prettyPrint = false;
    const T2medSettings copied = t2med.copyWith(IcdDescriptionMode::textOnly, QStringLiteral("LZ"));
    EXPECT_FALSE(copied.prettyPrint);
    EXPECT_EQ(copied.icdDescriptionMode, IcdDescriptionMode::textOnly);
    EXPECT_EQ(copied.ebmKuerzel, QStringLiteral("LZ"));
    EXPECT_EQ(copied.privatKuerzel, QString());
    EXPECT_EQ(copied.copyWith(std::nullopt), copied);

    DuriaConnectionSettings duria;
    duria.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")}};
    DuriaConnectionSettings::Changes changes;
    changes.baseUrl = QStringLiteral("https://duria.local");
    changes.textEncoding = QStringLiteral("latin1");
    const DuriaConnectionSettings moved = duria.copyWith(changes);
    EXPECT_EQ(moved.baseUrl, QStringLiteral("https://duria.local"));
    EXPECT_EQ(moved.categoryTopicMap, duria.categoryTopicMap);
    EXPECT_EQ(moved.praxis, QStringLiteral("PRAX1"));
    EXPECT_EQ(moved.encoding(), DuriaTextEncoding::latin1);

    ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
    const ApiIntegrationConfiguration withDuria = configuration.copyWith(std::nullopt, std::nullopt, moved);
    ASSERT_TRUE(withDuria.t2med);
    EXPECT_EQ(withDuria.activeProvider, ApiProvider::t2med);

    test::expectRecordConforms(withDuria, configuration,
                               {.className = "ApiIntegrationConfiguration", .fields = {"activeProvider", "t2med", "duria"}});
    const T2medSettings t2medCopy = copied;
    EXPECT_EQ(qHash(t2medCopy), qHash(copied));
    EXPECT_NE(qHash(copied), qHash(t2med));
    const DuriaConnectionSettings duriaCopy = moved;
    EXPECT_EQ(qHash(duriaCopy), qHash(moved));

    // Maps enter the hash by their sizes: same sizes, other content, same hash.
    DuriaConnectionSettings otherTopics = duria;
    otherTopics.categoryTopicMap = OrderedTextMap{{"findings", "BEF"}};
    EXPECT_NE(otherTopics, duria);
    EXPECT_EQ(qHash(otherTopics), qHash(duria));
    DuriaConnectionSettings moreTopics = duria;
    moreTopics.categoryTopicMap = OrderedTextMap{{"findings", "BEF"}, {"history", "ANA"}};
    EXPECT_NE(qHash(moreTopics), qHash(duria));
}

TEST(IntegrationRecordsTest, AutomationModePreferenceOfTheWrongTypeReadsAsNative)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(preferences);
    LogCapture logs;
    ASSERT_TRUE(preferences->setInt(QStringLiteral("automation_mode"), 3));
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("native"));
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Error loading automation mode: ")));
    ASSERT_TRUE(preferences->setString(QStringLiteral("api_integration_configuration"), QStringLiteral("{not json")));
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    EXPECT_TRUE(logs.contains(QStringLiteral("ApiIntegrationConfiguration: Error loading configuration: ")));
    Preferences::setInstance(nullptr);
}

}  // namespace
