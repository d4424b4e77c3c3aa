/*
 * Checks the way from cached settings to a finished send: which field mappings the stored
 * configuration yields, what patient detection returns, and how the send branch reports its
 * result. The first tests need only in-memory preferences, while the fixture drives a real
 * Chromium tab on a page from a local server. Detection hands its client, mappings and patient
 * name over in one value, which the branch then takes as input. The client is also reachable
 * process-wide, so the fixture clears it after each test.
 */
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_send_branch.h"
#include "chromium_harness.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

// Page double that is always shown and keeps each message in order, so a test can check both the
// number of messages and their title keys. It reports no patient type.
class BranchPage final : public ExportPageView {
public:
    std::vector<ExportMessage> messages;
    bool isShown() const override { return true; }
    QString encryptedPatientIdentifier() const override { return {}; }
    QString patientId() const override { return QStringLiteral("p"); }
    std::optional<PatientType> patientType() const override { return std::nullopt; }
    QString gender() const override { return {}; }
    void showMessage(const ExportMessage& message) override { messages.push_back(message); }
};

// Sets only the key and leaves the other members at their defaults, since the mapping test
// compares nothing but keys and selectors.
CategoryConfiguration category(const char* key)
{
    CategoryConfiguration entry;
    entry.key = QString::fromUtf8(key);
    return entry;
}

TEST(CdpSendBranchTest, MappingsFollowTheCachedCategories)
{
    InMemoryPreferences preferences;
    EXPECT_FALSE(cdpConfigurationComplete(preferences));
    // The configuration counts as complete only once both the address and the field mappings are
    // stored, so the address alone still gives false.
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QStringLiteral("localhost:8085")));
    EXPECT_FALSE(cdpConfigurationComplete(preferences));
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings),
                                      QStringLiteral(R"({"history":"#h","transcript":"#t","old":"#o","findings":null})")));
    EXPECT_TRUE(cdpConfigurationComplete(preferences));
    const auto whole = cdpMappingsForCategories(preferences, std::nullopt);
    ASSERT_TRUE(whole.has_value());
    // Without a category list nothing is filtered: the four stored entries come back, and the null
    // of "findings" stays an entry without a selector.
    EXPECT_EQ(whole->size(), 4);
    // A category list decides content and order. The two transcript keys come first, then the
    // categories as listed. "old" is dropped because no category has that key, and "reason" is
    // added without a selector because nothing is stored for it.
    const auto narrowed = cdpMappingsForCategories(preferences, QList<CategoryConfiguration>{category("findings"), category("history"), category("reason")});
    const CdpFieldMapping expected = {{QStringLiteral("transcript"), QStringLiteral("#t")},
                                      {QStringLiteral("temporaryTranscript"), std::nullopt},
                                      {QStringLiteral("findings"), std::nullopt},
                                      {QStringLiteral("history"), QStringLiteral("#h")},
                                      {QStringLiteral("reason"), std::nullopt}};
    EXPECT_EQ(narrowed.value(), expected);
    // Text that does not parse gives no mapping at all, which a caller can tell apart from an
    // empty one.
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings), QStringLiteral("[")));
    EXPECT_FALSE(cdpMappingsForCategories(preferences, std::nullopt).has_value());
}

TEST(CdpSendBranchTest, BranchWithoutConnectionFails)
{
    // A default detection carries neither a connection nor mappings. The branch reports this
    // through the error of its result, so a caller has to check the result and not just the page
    // messages.
    BranchPage page;
    const auto result = test::await(runCdpSendBranch(&page, PatientFormData{}, CdpDetection{}, std::chrono::minutes(1), {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), QStringLiteral("CDP connection or field mappings not available"));
}

class CdpSendBranchBrowserTest : public ::testing::Test {
protected:
    // Opens no tab, because one test needs detection to run without one; the others open theirs
    // first. A failed ASSERT ends only this method, and TearDown still runs.
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
        options.port = harness->port();
        // Zero delays keep the waits before verifying and retrying out of the test time.
        options.verifyDelay = 0ms;
        options.retryDelay = 0ms;
        ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("libreosteo.html"))));
        // The backslashes survive the raw string and are resolved by the JSON parser, so the
        // selector ends up with plain quotes around model.diagnosis. It matches only inside the
        // active tab pane.
        ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings),
                                          QStringLiteral(R"({"diagnosis":".tab-pane.active [ng-model=\"model.diagnosis\"]"})")));
        ASSERT_TRUE(preferences.setStringList(QLatin1String(cdp_keys::patientNameSelectors),
                                              libreOsteoPreset().patientNameSelectors));
    }
    void TearDown() override
    {
        // The shared client outlives a single test. Dropping it before the tab closes keeps a
        // client bound to this tab from reaching the next test.
        setSharedCdpClient(nullptr);
        tab.reset();
        test::endPendingWork();
    }

    // Borrowed from instance(), so the fixture must not delete it.
    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
    CdpClientOptions options;
    InMemoryPreferences preferences;
};

TEST_F(CdpSendBranchBrowserTest, DetectionWithoutTabKeepsMappingsOnly)
{
    // No tab shows the stored address, so there is no client and none is shared. The mappings come
    // from the preferences and are still filled in.
    const CdpDetection detection = test::await(detectCdpPatient(&preferences, std::nullopt, options));
    EXPECT_FALSE(detection.connected);
    EXPECT_EQ(detection.client, nullptr);
    EXPECT_TRUE(detection.fieldMappings.has_value());
    EXPECT_EQ(sharedCdpClient(), nullptr);
}

TEST_F(CdpSendBranchBrowserTest, DetectsThePatientThenSendsAndDisconnects)
{
    tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("libreosteo.html")));
    ASSERT_TRUE(tab->isOpen());
    std::optional<QString> name;
    CdpDetection detection;
    // The name may not be on the page yet right after the tab opens, so detection is repeated.
    // Each round replaces the previous result, and the send below uses the last one.
    ASSERT_TRUE(test::waitUntil([&] {
        detection = test::await(detectCdpPatient(&preferences, std::nullopt, options));
        return detection.patientName == QStringLiteral("Beispiel Erika");
    }));
    EXPECT_TRUE(detection.connected);
    EXPECT_EQ(sharedCdpClient(), detection.client);
    // The form is put into edit mode by hand, since this test stores no preset whose actions could
    // do it.
    ASSERT_TRUE(test::await(detection.client->clickElement(QStringLiteral("#edit"))).value());

    BranchPage page;
    PatientFormData form;
    form.diagnosis = QStringLiteral("Lumbago");
    QStringList modes;
    CdpSendContext context;
    context.preferences = &preferences;
    // Takes the place of the real finishing step: it records the mode and calls onSuccess itself.
    // It holds a reference to modes, which is fine because await returns only after the branch has
    // ended.
    context.finish = [&modes](std::chrono::minutes, QString mode, std::function<void()> onSuccess) -> QCoro::Task<void> {
        modes.append(mode);
        onSuccess();
        co_return;
    };
    const auto result = test::await(runCdpSendBranch(&page, form, detection, std::chrono::minutes(30), context));
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(modes, QStringList{QStringLiteral("cdp")});
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.sendSuccess"));
    // The branch closes the connection when it is done, although the detection still holds the
    // client. Another send needs a new detection.
    EXPECT_FALSE(detection.client->isConnected());
}

TEST_F(CdpSendBranchBrowserTest, ASendTheTabRefusedIsNotLoggedAsASuccess)
{
    tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("libreosteo.html")));
    ASSERT_TRUE(tab->isOpen());
    CdpDetection detection;
    ASSERT_TRUE(test::waitUntil([&] {
        detection = test::await(detectCdpPatient(&preferences, std::nullopt, options));
        return detection.patientName.has_value();
    }));

    BranchPage page;
    PatientFormData form;
    form.diagnosis = QStringLiteral("Lumbago");
    CdpSendContext context;
    context.preferences = &preferences;
    // The doctor confirmed another patient than the tab shows now: nothing is written.
    context.checkedPatientName = QStringLiteral("Mustermann Max");
    // Capturing starts after detection, so only log lines of the send itself are searched.
    LogCapture capture;
    const auto result = test::await(runCdpSendBranch(&page, form, detection, std::chrono::minutes(30), context));
    // A value here means only that the branch ran. That nothing was written shows in the page
    // message and in the log, so the result alone must not be read as success.
    EXPECT_TRUE(result.has_value());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.sendFailed"));
    const QString all = capture.lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("CDP send completed successfully")));
    EXPECT_TRUE(all.contains(QStringLiteral("CDP send did not complete")));
}

}  // namespace
}  // namespace nuvra
