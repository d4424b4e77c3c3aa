// "/automatisierung": the tab the practice's PVS suggests, what a tap saves, and the cards.

#include "hosted_config_fixture.h"

#include "integration/automation_settings_page.h"
#include "integration/hotkey_preferences.h"

#include "ui/route_table.h"

#include <QJsonArray>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

class AutomationSettingsPageUiTest : public test::HostedConfigFixture {
protected:
    std::unique_ptr<AutomationSettingsPage> open()
    {
        auto page = std::make_unique<AutomationSettingsPage>();
        page->resize(1100, 800);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    void practicePvs(const char* pvs)
    {
        fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", pvs}}});
        forgetUserPvs();
    }
};

TEST_F(AutomationSettingsPageUiTest, TheSuggestedTabAndTheFirstRunCard)
{
    struct Row {
        const char* pvs;
        const char* saved;  // "" for nothing saved
        const char* selected;
        bool firstRun;
    };
    const Row rows[] = {
        {"PegaMed", "", "file_transfer", true},
        {"Medistar", "", "cdp", true},  // "native" has no tab: the first one
        {"duria", "", "api", true},
        {"PegaMed", "gdt", "file_transfer", false},
        {"PegaMed", "word_com", "cdp", false},
        {"unknown-pvs", "", "cdp", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pvs) + " / " + row.saved);
        for (const QString& key : preferences->keys())
            ASSERT_TRUE(preferences->remove(key));
        if (*row.saved) {
            ASSERT_TRUE(preferences->setString("automation_mode", row.saved));
        }
        practicePvs(row.pvs);
        auto page = open();
        EXPECT_EQ(page->selectedMode(), QString::fromLatin1(row.selected));
        EXPECT_EQ(page->firstRunCard()->isVisible(), row.firstRun);
        // The load's selection saves nothing.
        EXPECT_EQ(preferences->getString("automation_mode"), *row.saved ? std::optional<QString>(row.saved) : std::nullopt);
        EXPECT_FALSE(page->grab().isNull());
    }
}

TEST_F(AutomationSettingsPageUiTest, OnlyATapSavesAndCardsOnlyForBuiltPages)
{
    practicePvs("PegaMed");
    auto page = open();
    ASSERT_FALSE(preferences->contains("automation_mode"));
    // A tap on the tab that is already selected saves it too.
    QTabBar* tabs = page->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(preferences->getString("automation_mode"), QStringLiteral("file_transfer"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    EXPECT_EQ(preferences->getString("automation_mode"), QStringLiteral("api"));
    EXPECT_EQ(page->selectedMode(), QStringLiteral("api"));
    EXPECT_TRUE(page->firstRunCard()->isVisible());  // until the next load

    QStringList routes;
    for (QWidget* card : page->findChildren<QWidget*>("modeCard"))
        routes << card->property("route").toString();
    for (const QString& route : routes)
        EXPECT_TRUE(RouteTable::routes().contains(route)) << route.toStdString();
    EXPECT_EQ(routes.contains("/file-transfer/configuration"), RouteTable::routes().contains("/file-transfer/configuration"));
    EXPECT_TRUE(routes.contains("/api-integrations/configuration"));
    // The desktop automation's pages, which have no tab, are reached from their own card.
    for (const char* route : {"/automatisierung/setup", "/automatisierung/sequence-builder", "/automatisierung/execution"})
        EXPECT_TRUE(routes.contains(route)) << route;
}

TEST_F(AutomationSettingsPageUiTest, AHungLookUpEndsTheLoadingAtItsLimit)
{
    forgetUserPvs();
    setUserPvsLimit(std::chrono::milliseconds(50));
    fakes::SupabaseFault stall;
    stall.method = "GET";
    stall.pathPrefix = "/rest/v1/users";
    stall.stall = true;
    fake.addFault(stall);
    auto page = open();
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->selectedMode(), QStringLiteral("cdp"));
    EXPECT_TRUE(page->firstRunCard()->isVisible());
}

}  // namespace
