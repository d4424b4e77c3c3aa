// "/automatisierung": the tab the practice's PVS suggests, what a tap saves, and the cards.

#include "hosted_config_fixture.h"

#include "integration/pvs_template_picker_dialog.h"
#include "integration/automation_settings_page.h"
#include "integration/automation_mode_preferences.h"

#include "ui/app_translator.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"

#include <QJsonArray>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

PvsPreset medistarPreset()
{
    PvsPreset preset;
    preset.id = 7;
    preset.pvs = QStringLiteral("medistar");
    preset.displayName = QStringLiteral("Medistar");
    preset.configType = QStringLiteral("file_transfer");
    preset.automationMode = QStringLiteral("file_transfer");
    return preset;
}

class AutomationSettingsPageUiTest : public test::HostedConfigFixture {
protected:
    // The picker and the register offer are counted; the picker answers `picked`.
    AutomationSettingsPageOptions counted()
    {
        AutomationSettingsPageOptions options;
        options.pickTemplate = [this](QWidget*) -> QCoro::Task<std::optional<PvsPreset>> {
            ++pickerOpenings;
            if (picked) {
                EXPECT_TRUE(preferences->setString("automation_mode", *picked->automationMode));
            }
            co_return picked;
        };
        options.offerRegister = [this](QWidget*, QString pvs) -> QCoro::Task<void> {
            offers << pvs;
            co_return;
        };
        return options;
    }
    std::unique_ptr<AutomationSettingsPage> open(AutomationSettingsPageOptions options = {})
    {
        auto page = std::make_unique<AutomationSettingsPage>(std::move(options));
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
    static QString snackText(QWidget* page)
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }

    int pickerOpenings = 0;
    std::optional<PvsPreset> picked;
    QStringList offers;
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

// The PVS templates and the register offer on this page.
class PvsTemplatePageUiTest : public AutomationSettingsPageUiTest {};

TEST_F(PvsTemplatePageUiTest, ThePickerIsReachedFromTheFirstRunCardAndTheEntry)
{
    practicePvs("PegaMed");
    auto page = open(counted());
    ASSERT_TRUE(page->firstRunCard()->isVisible());
    ASSERT_TRUE(page->firstRunPickerButton()->isVisible());
    EXPECT_EQ(page->firstRunPickerButton()->text(), AppTranslator::of().translate("pvsTemplate.pickerTitle"));
    ASSERT_TRUE(page->templatePickerEntry()->isVisible());

    // Closed without a template: nothing follows.
    QTest::mouseClick(page->firstRunPickerButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pickerOpenings == 1; }));
    EXPECT_TRUE(snackText(page.get()).isEmpty());
    EXPECT_TRUE(page->firstRunCard()->isVisible());

    // A Medistar template: the message, the page reads the applied mode again, then the offer.
    picked = medistarPreset();
    QTest::mouseClick(page->firstRunPickerButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return offers.size() == 1; }));
    EXPECT_EQ(pickerOpenings, 2);
    EXPECT_EQ(offers, QStringList{"medistar"});
    EXPECT_EQ(snackText(page.get()), AppTranslator::of().translate("pvsTemplate.applied"));
    EXPECT_FALSE(page->firstRunCard()->isVisible());
    EXPECT_EQ(page->selectedMode(), QStringLiteral("file_transfer"));

    // With a mode saved the entry still offers the picker; a template of another PVS offers nothing.
    picked->pvs = QStringLiteral("pegamed");
    ASSERT_TRUE(page->templatePickerEntry()->isVisible());
    QTest::mouseClick(page->templatePickerEntry(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pickerOpenings == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(offers.size(), 1);
    EXPECT_FALSE(page->grab().isNull());
}

TEST_F(PvsTemplatePageUiTest, AMedistarPracticeWithoutASavedModeIsOfferedTheRegisterOncePerOpening)
{
    practicePvs("Medistar");
    {
        auto page = open(counted());
        ASSERT_TRUE(waitUntil([&] { return offers.size() == 1; }));
        EXPECT_EQ(offers, QStringList{"medistar"});
        // The default mode stays: "native" has no tab, and nothing is saved.
        EXPECT_FALSE(preferences->contains("automation_mode"));
        // Loading again on the same page does not offer a second time.
        test::await(page->detectPvsFromProfile());
        QCoreApplication::processEvents();
        EXPECT_EQ(offers.size(), 1);
    }
    {
        auto page = open(counted());
        ASSERT_TRUE(waitUntil([&] { return offers.size() == 2; }));
    }
    // Once a mode is saved the profile is not read and nothing is offered.
    ASSERT_TRUE(preferences->setString("automation_mode", "cdp"));
    {
        auto page = open(counted());
        QCoreApplication::processEvents();
        EXPECT_EQ(offers.size(), 2);
    }
    // Another PVS is never offered the register.
    ASSERT_TRUE(preferences->remove("automation_mode"));
    practicePvs("PegaMed");
    {
        auto page = open(counted());
        QCoreApplication::processEvents();
        EXPECT_EQ(offers.size(), 2);
    }
}

class PvsTemplateApplyIntegrationTest : public test::HostedConfigFixture {};

TEST_F(PvsTemplateApplyIntegrationTest, APresetIsLoadedByIdAndAppliedWithItsTypeAndMode)
{
    fake.setRows("pvs_automation_presets",
                 QJsonArray{QJsonObject{{"id", 1}, {"pvs", "pegamed"}, {"display_name", "PegaMed"},
                                        {"config_type", "file_transfer"}, {"automation_mode", "file_transfer"},
                                        {"config_json", QJsonObject{{"fileTransferConfig", QJsonObject{{"format", "pegamed"}}}}},
                                        {"sort_order", 1}, {"is_active", true}}});
    PvsPreset preset;
    preset.id = 1;
    preset.pvs = QStringLiteral("pegamed");
    preset.configType = QStringLiteral("file_transfer");
    preset.automationMode = QStringLiteral("file_transfer");
    ASSERT_FALSE(preferences->contains("automation_mode"));
    const auto applied = test::await(applyPvsPreset(preset));
    ASSERT_TRUE(applied.has_value()) << applied.error().toStdString();
    EXPECT_EQ(preferences->getString("automation_mode"), QStringLiteral("file_transfer"));

    // A preset whose document is gone fails with its reason and changes nothing.
    ASSERT_TRUE(preferences->remove("automation_mode"));
    preset.id = 99;
    const auto missing = test::await(applyPvsPreset(preset));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), QStringLiteral("Template payload not found"));
    EXPECT_FALSE(preferences->contains("automation_mode"));
}

TEST_F(PvsTemplateApplyIntegrationTest, ThePracticesPvsStaysKnownAcrossLookUps)
{
    fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", "Medistar"}}});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(test::await(fetchUserPvs()), QStringLiteral("medistar")) << "look-up " << i;
    EXPECT_EQ(fake.count("GET", QStringLiteral("/rest/v1/users")), 1);
}

}  // namespace
