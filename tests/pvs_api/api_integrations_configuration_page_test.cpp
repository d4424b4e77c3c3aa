/*
 * Drives the API integrations page and the Duria practitioner switcher as real widgets against
 * in-memory preferences and an in-memory secure store. A test stores an automation mode and a
 * configuration, then builds the widget, which is expected to reflect what was stored by then. It
 * triggers an action and reads the result back from the widget and through
 * ApiIntegrationConfiguration::load(). The fixture and the code under test share one preferences
 * object through the process-wide instance. Whether a provider is active depends on the mode and
 * the stored provider together.
 */
#include "pvs_api/api_integrations_configuration_page.h"

#include "integration/config_backup_trigger.h"
#include "integration/automation_mode_preferences.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "pvs_api/duria_connection_section.h"
#include "support/test_support.h"
#include "ui/form_fields.h"
#include "ui/route_table.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

class ApiIntegrationsPageUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::setInstance(preferences);
        SecureStore::setInstance(std::make_shared<InMemorySecureStore>());
    }
    // Clears the process-wide hooks so that nothing carries over into the next test. The backup
    // trigger matters most: tests install lambdas that refer to their own local lists, and those
    // lists are gone by the time this runs.
    void TearDown() override
    {
        setConfigBackupTrigger({});
        SecureStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    // Passing no configuration leaves the stored one as it is. A failed ASSERT here only leaves
    // this helper; the calling test carries on.
    void store(const QString& mode, std::optional<ApiIntegrationConfiguration> configuration)
    {
        ASSERT_TRUE(preferences->setString(QStringLiteral("automation_mode"), mode));
        if (configuration) {
            ASSERT_TRUE(ApiIntegrationConfiguration::save(*configuration));
        }
    }

    static ApiIntegrationConfiguration duriaConfiguration()
    {
        DuriaConnectionSettings duria;
        duria.baseUrl = QStringLiteral("http://10.0.0.5:52773/api/duria");
        duria.availablePractitioners = {{QStringLiteral("11"), QStringLiteral("Dr. Eva Lind")}, {QStringLiteral("12"), QStringLiteral("Jan Ott")}};
        duria.practicionerId = QStringLiteral("11");
        return ApiIntegrationConfiguration{ApiProvider::duria, std::nullopt, duria};
    }

    // Returns the page only after its asynchronous load has ended, so callers can check its state
    // at once. If the wait runs out, the test is marked failed but the page is still returned.
    std::unique_ptr<ApiIntegrationsConfigurationPage> open(ApiIntegrationsPageOptions options = {})
    {
        auto page = std::make_unique<ApiIntegrationsConfigurationPage>(std::move(options));
        page->resize(900, 700);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }

    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
};

TEST_F(ApiIntegrationsPageUiTest, RouteShowsThePage)
{
    ASSERT_TRUE(RouteTable::routes().contains(QStringLiteral("/api-integrations/configuration")));
    // The contains() check above has to stop the test first, since at() has no entry to return for
    // an unknown route. The unique_ptr takes over the widget the route's factory creates.
    std::unique_ptr<QWidget> page(RouteTable::routes().at(QStringLiteral("/api-integrations/configuration"))(QVariant()));
    EXPECT_NE(qobject_cast<ApiIntegrationsConfigurationPage*>(page.get()), nullptr);
}

// The stored provider is Duria, but the mode is "native", so neither provider counts as active and
// the page opens on the T2med card instead of the configured one.
TEST_F(ApiIntegrationsPageUiTest, ConfiguredButNotInApiModeIsNotActive)
{
    store(QStringLiteral("native"), duriaConfiguration());
    auto page = open();
    EXPECT_FALSE(page->t2medActive());
    EXPECT_FALSE(page->duriaActive());
    EXPECT_EQ(page->shownProvider(), ApiProvider::t2med);
    EXPECT_FALSE(page->card(ApiProvider::t2med)->isHidden());
    EXPECT_TRUE(page->activeBadge(ApiProvider::t2med)->isHidden());
    EXPECT_FALSE(page->grab().isNull());

    // The raw stored string is kept and compared at the end, which shows that switching between
    // the segments is only a change of view and writes nothing.
    const QString before = *preferences->getString(QStringLiteral("api_integration_configuration"));
    QTest::mouseClick(page->segmentButton(ApiProvider::duria), Qt::LeftButton);
    EXPECT_FALSE(page->card(ApiProvider::duria)->isHidden());
    EXPECT_TRUE(page->card(ApiProvider::t2med)->isHidden());
    // The section exists only while the Duria card is shown, so the pointer must be fetched again
    // after each switch and not kept.
    ASSERT_NE(page->duriaSection(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !page->duriaSection()->isLoading(); }));
    QTest::mouseClick(page->segmentButton(ApiProvider::t2med), Qt::LeftButton);
    EXPECT_EQ(page->duriaSection(), nullptr);  // left behind with its card
    QTest::mouseClick(page->segmentButton(ApiProvider::duria), Qt::LeftButton);
    EXPECT_TRUE(page->activeBadge(ApiProvider::duria)->isHidden());
    EXPECT_EQ(*preferences->getString(QStringLiteral("api_integration_configuration")), before);
    EXPECT_FALSE(page->grab().isNull());
}

TEST_F(ApiIntegrationsPageUiTest, ActiveDuriaIsShownFirst)
{
    store(QStringLiteral("api"), duriaConfiguration());
    auto page = open();
    EXPECT_TRUE(page->duriaActive());
    EXPECT_EQ(page->shownProvider(), ApiProvider::duria);
    EXPECT_FALSE(page->activeBadge(ApiProvider::duria)->isHidden());
    EXPECT_FALSE(page->grab().isNull());
}

TEST_F(ApiIntegrationsPageUiTest, ActivatingT2medKeepsDuriaSettings)
{
    store(QStringLiteral("api"), duriaConfiguration());
    int saves = 0;
    int reloads = 0;
    ApiIntegrationsPageOptions options;
    options.afterSave = [&] { ++saves; };
    // co_return is what makes this lambda a coroutine; without it the body would be a plain
    // function that returns no Task. The counters are captured by reference and are declared
    // before the page, so they outlive it.
    options.reloadWatcher = [&]() -> QCoro::Task<void> {
        ++reloads;
        co_return;
    };
    auto page = open(options);
    page->showProvider(ApiProvider::t2med);
    page->activateT2medButton()->click();
    // The click only starts the activation. The save and both hooks are finished once
    // isActivating() is false again, so the counts are read after that.
    ASSERT_TRUE(waitUntil([&] { return !page->isActivating(); }));
    EXPECT_TRUE(page->t2medActive());
    EXPECT_FALSE(page->duriaActive());
    EXPECT_FALSE(page->activeBadge(ApiProvider::t2med)->isHidden());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reloads, 1);
    const auto stored = ApiIntegrationConfiguration::load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->activeProvider, ApiProvider::t2med);
    // T2med had no settings before, so it gets default ones, while the Duria block must come back
    // unchanged, including its practitioner list and the chosen id "11". Activation replaces the
    // active provider, not the whole configuration.
    EXPECT_EQ(stored->t2med, T2medSettings{});
    EXPECT_EQ(stored->duria, duriaConfiguration().duria);
    EXPECT_FALSE(page->grab().isNull());
}

TEST_F(ApiIntegrationsPageUiTest, ActivatingT2medFromNothing)
{
    // Declared before the page and filled by reference, so the list is still there whenever the
    // page calls the trigger.
    QStringList backups;
    setConfigBackupTrigger([&backups](const QString& type) { backups << type; });
    auto page = open();
    // With nothing stored, the mode reads as "native"; activation therefore has to write both the
    // mode and a configuration.
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("native"));
    await(page->activateT2med());
    // Without a caller's own hook, the save is backed up to the cloud.
    EXPECT_EQ(backups, QStringList{QStringLiteral("api_integration")});
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("api"));
    EXPECT_EQ(ApiIntegrationConfiguration::load(), ApiIntegrationConfiguration::defaults());
    EXPECT_TRUE(page->t2medActive());
}

TEST_F(ApiIntegrationsPageUiTest, ActivationFailureIsShownAndChangesNothing)
{
    auto page = open();
    // Set after the page has loaded, so that the activation is what meets the failure and not the
    // load.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    await(page->activateT2med());
    EXPECT_FALSE(page->t2medActive());
    EXPECT_FALSE(page->isActivating());
    // The failure is lifted before reading back, so the empty result shows that nothing was saved
    // and not merely that reading failed.
    preferences->setFailure(std::nullopt);
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
}

TEST_F(ApiIntegrationsPageUiTest, PractitionerSwitcherFollowsTheActiveDuria)
{
    store(QStringLiteral("native"), duriaConfiguration());
    {
        DuriaPractitionerSwitcher hidden;
        EXPECT_FALSE(hidden.isShown());
    }
    // Storing again overwrites the mode and keeps the same configuration. The switcher is built
    // after each store, as it is checked against the state it finds when created.
    store(QStringLiteral("api"), duriaConfiguration());
    int saves = 0;
    DuriaPractitionerSwitcher switcher([&] { ++saves; });
    switcher.resize(240, 40);
    switcher.show();
    ASSERT_TRUE(switcher.isShown());
    EXPECT_EQ(switcher.labelText(), QStringLiteral("Dr. Eva Lind"));
    EXPECT_EQ(switcher.button()->menu()->actions().size(), 2);
    EXPECT_FALSE(switcher.grab().isNull());
    // The menu follows the order of availablePractitioners, so index 1 is "Jan Ott" with id "12".
    // The choice is saved at once and the hook runs one time.
    switcher.button()->menu()->actions().at(1)->trigger();
    EXPECT_EQ(switcher.selectedId(), QStringLiteral("12"));
    EXPECT_EQ(ApiIntegrationConfiguration::load()->duria->practicionerId, QStringLiteral("12"));
    EXPECT_EQ(saves, 1);

    // Id "99" is not in the practitioner list, so there is no name to show and the label falls
    // back to the id itself.
    ApiIntegrationConfiguration unknown = duriaConfiguration();
    unknown.duria->practicionerId = QStringLiteral("99");
    store(QStringLiteral("api"), unknown);
    DuriaPractitionerSwitcher byId;
    EXPECT_EQ(byId.labelText(), QStringLiteral("99"));
    // The title bar's switcher, made without a hook, backs its choice up to the cloud.
    QStringList backups;
    setConfigBackupTrigger([&backups](const QString& type) { backups << type; });
    byId.selectPractitioner(QStringLiteral("12"));
    EXPECT_EQ(backups, QStringList{QStringLiteral("api_integration")});

    // Even with Duria active, an empty practitioner list leaves nothing to choose from, so the
    // switcher stays hidden.
    ApiIntegrationConfiguration none = duriaConfiguration();
    none.duria->availablePractitioners.clear();
    store(QStringLiteral("api"), none);
    DuriaPractitionerSwitcher empty;
    EXPECT_FALSE(empty.isShown());
}

}  // namespace
