/*
 * Checks how the patient's name and email are read from a browser tab using stored settings. The
 * first test needs no browser: it walks through the reasons for giving no answer and the values
 * that do not count as read. The others run against a fixture page in Chromium, where the fixture
 * stores address, selectors and preset and installs a client shared by the whole process. The
 * validator fetches that client itself, so each test has to install it before reading and clear it
 * afterwards.
 */
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_patient_validator.h"
#include "chromium_harness.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

TEST(CdpPatientValidatorTest, EmptySlotOrSettingsAnswerNone)
{
    InMemoryPreferences preferences;
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QStringLiteral("localhost:8085")));
    ASSERT_TRUE(preferences.setStringList(QLatin1String(cdp_keys::patientNameSelectors), {QString(), QStringLiteral(" ")}));
    // Blank slots do not count as configured.
    EXPECT_FALSE(CdpPatientValidator::isConfigured(&preferences));
    // An address alone is not enough: with nothing but blank slots the answer is nullopt, just as
    // isConfigured is false.
    EXPECT_EQ(test::await(CdpPatientValidator::loadCdpSettings(&preferences)), std::nullopt);

    // One real selector gets past the configuration check, so the next calls reach the point where
    // the client is needed.
    ASSERT_TRUE(preferences.setStringList(QLatin1String(cdp_keys::patientNameSelectors), {QStringLiteral("#a")}));
    ASSERT_TRUE(saveCdpPreset(preferences, libreOsteoPreset()));
    setSharedCdpClient(nullptr);
    // Capturing starts here, so the count below covers the two extract calls and nothing logged by
    // the earlier load.
    LogCapture capture;
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientName(&preferences)), std::nullopt);
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientEmail(&preferences)), std::nullopt);
    EXPECT_EQ(capture.count(QStringLiteral("[CDP_PATIENT_VALIDATOR] Services not initialized")), 2);

    // Now a client exists but is not connected. The empty address has to end the call first, which
    // the log line shows.
    setSharedCdpClient(CdpClient::create());
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QString()));
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientName(&preferences)), std::nullopt);
    EXPECT_TRUE(capture.contains(QStringLiteral("[CDP_PATIENT_VALIDATOR] No EMR URL configured")));
    setSharedCdpClient(nullptr);
    // Besides blank text, two strings that scripts hand back in place of a value are refused: the
    // invalid-selector error, which getFields returns as a field's value, and the pending marker.
    // Without this check they could pass for a patient's name.
    for (const char* value : {"", "  ", "ERROR: Invalid selector", "[[X_EDITABLE_PENDING]]"}) {
        EXPECT_FALSE(isCdpReadValue(QString::fromUtf8(value))) << value;
    }
    EXPECT_TRUE(isCdpReadValue(QStringLiteral("Erika")));
}

class CdpPatientValidatorBrowserTest : public ::testing::Test {
protected:
    // The page is opened before the shared client is created, because the validator connects to a
    // tab that already shows the address. The client is installed unconnected; the first read in a
    // test connects it.
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
        openTab();
        CdpClientOptions options;
        options.port = harness->port();
        options.tabSwitchDelay = 0ms;
        setSharedCdpClient(CdpClient::create(options));
        ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("libreosteo.html"))));
        // Three slots yield nothing: a blank one, an invalid selector and one without a match.
        // They must leave no gap or stray separator, so the result is "Beispiel, Erika" and not ",
        // , , Beispiel, Erika".
        ASSERT_TRUE(preferences.setStringList(QLatin1String(cdp_keys::patientNameSelectors),
                                              {QString(), QStringLiteral("["), QStringLiteral("#missing"),
                                               QStringLiteral("[editable-text=\"patient.family_name\"]"),
                                               QStringLiteral("[editable-text=\"patient.first_name\"]")}));
        ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::patientNameSeparator), QStringLiteral(", ")));
        ASSERT_TRUE(saveCdpPreset(preferences, libreOsteoPreset()));
    }
    // The client is disconnected while its tab still exists, and the shared pointer is cleared so
    // that the next test does not inherit this connection.
    void TearDown() override
    {
        if (auto client = sharedCdpClient()) {
            client->disconnect();
        }
        setSharedCdpClient(nullptr);
        tab.reset();
        test::endPendingWork();
    }
    // Also called in the middle of a test to bring the page back after its tab was closed, so it
    // leaves the shared client alone and uses a probe of its own.
    void openTab()
    {
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("libreosteo.html")));
        ASSERT_TRUE(tab->isOpen());
        // Angular has rendered the names once the heading holds no template text.
        auto probe = CdpClient::create(CdpClientOptions{.port = harness->port()});
        ASSERT_TRUE(test::await(probe->connectToTab(server.address(QStringLiteral("libreosteo.html")))));
        // A failed evaluation counts as not ready yet and is tried again, because the heading may
        // not exist at the first attempts.
        ASSERT_TRUE(test::waitUntil([&] {
            const CdpResult text = test::await(probe->evaluate(QStringLiteral("document.querySelector('h1').textContent")));
            return text && json::textOf(*text).contains(QLatin1String("Beispiel"));
        }));
        probe->disconnect();
    }

    // Taken from instance() and not owned by the fixture, so TearDown leaves it alone.
    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
    InMemoryPreferences preferences;
};

TEST_F(CdpPatientValidatorBrowserTest, ReadsNameAndEmailWithoutLoggingThem)
{
    LogCapture capture;
    EXPECT_EQ(test::await(CdpPatientValidator::loadCdpSettings(&preferences)), QStringLiteral("Beispiel, Erika"));
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientEmail(&preferences)), QStringLiteral("erika@example.org"));
    // The values were read correctly above; now no captured log line may contain the family name
    // or the start of the email address.
    const QString all = capture.lines().join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("Beispiel"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("erika@")));
}

TEST_F(CdpPatientValidatorBrowserTest, TheDetectionsBrowserStepReadsOnlyInTheBrowserMode)
{
    LogCapture capture;
    // Everything needed for a read is in place, so the mode alone decides. The missing start
    // message shows that the extraction was not even begun, rather than begun and failed.
    for (const char* mode : {"native", "file_transfer", "api"}) {
        ASSERT_TRUE(preferences.setString(QStringLiteral("automation_mode"), QString::fromLatin1(mode)));
        EXPECT_EQ(test::await(CdpPatientValidator::readInBrowserMode(&preferences)), std::nullopt) << mode;
    }
    EXPECT_FALSE(capture.contains(QStringLiteral("[CDP_PATIENT_VALIDATOR] Starting patient name extraction")));
    ASSERT_TRUE(preferences.setString(QStringLiteral("automation_mode"), QStringLiteral("cdp")));
    EXPECT_EQ(test::await(CdpPatientValidator::readInBrowserMode(&preferences)), QStringLiteral("Beispiel, Erika"));
}

TEST_F(CdpPatientValidatorBrowserTest, EmailTabThatCannotBeClickedAnswersNone)
{
    BrowserEmrConfig preset = libreOsteoPreset();
    // A "text:" selector clicks a tab link by its exact label. When that click fails, the read has
    // to answer nullopt instead of going on with whichever tab is open.
    preset.emailTabClickSelector = QStringLiteral("text:Contact");
    ASSERT_TRUE(saveCdpPreset(preferences, preset));
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientEmail(&preferences)), std::nullopt);
}

TEST_F(CdpPatientValidatorBrowserTest, ReconnectsAfterThePracticeTabWasClosed)
{
    ASSERT_TRUE(test::await(CdpPatientValidator::extractPatientName(&preferences)).has_value());
    tab.reset();
    // Waits until the client has noticed the closed tab. Otherwise the next read could still start
    // on the old connection and the reconnect would not be tested.
    ASSERT_TRUE(test::waitUntil([] { return !sharedCdpClient()->isConnected(); }));
    openTab();
    // The test makes no connect call of its own: the extraction finds the client disconnected and
    // attaches it to the new tab.
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientName(&preferences)), QStringLiteral("Beispiel, Erika"));
}

TEST_F(CdpPatientValidatorBrowserTest, ReconnectsWhenTheAddressChanged)
{
    // This read leaves the client connected to the first page, which still holds a readable name
    // when the address changes.
    ASSERT_TRUE(test::await(CdpPatientValidator::extractPatientName(&preferences)).has_value());
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("fields.html"))));
    // No tab shows the new address: nothing is read from the old one.
    EXPECT_EQ(test::await(CdpPatientValidator::extractPatientName(&preferences)), std::nullopt);
}

}  // namespace
}  // namespace nuvra
