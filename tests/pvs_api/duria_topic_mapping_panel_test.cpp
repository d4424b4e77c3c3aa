/*
 * Tests the panel that assigns a Duria topic to each documentation category. Topics and mapping
 * come from the saved configuration, categories from an asynchronous callback, and open() waits
 * until both are shown. A choice is saved at once and then reported through the changed callback;
 * if the save is refused, the panel goes back to the stored mapping. The tests therefore compare
 * the rows on screen with what ApiIntegrationConfiguration::load() returns.
 */
#include "pvs_api/duria_topic_mapping_panel.h"

#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"

#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

class DuriaTopicMappingPanelUiTest : public ::testing::Test {
protected:
    // The connection settings are kept in these preferences, so no secure store or server is
    // needed.
    void SetUp() override { Preferences::setInstance(preferences); }
    void TearDown() override { Preferences::setInstance(nullptr); }

    // Must be called before open(), because the panel reads topics and mapping while loading.
    void storeDuria(OrderedTextMap topics, OrderedTextMap mapping)
    {
        DuriaConnectionSettings duria;
        duria.availableTopics = std::move(topics);
        duria.categoryTopicMap = std::move(mapping);
        ASSERT_TRUE(ApiIntegrationConfiguration::save(ApiIntegrationConfiguration{ApiProvider::duria, std::nullopt, duria}));
    }

    std::unique_ptr<DuriaTopicMappingPanel> open(QList<CategoryConfiguration> categories = {})
    {
        DuriaTopicMappingOptions options;
        // The list is captured by value, so it stays valid after open() has returned.
        options.categories = [categories]() -> QCoro::Task<QList<CategoryConfiguration>> { co_return categories; };
        options.changed = [this] { ++changes; };
        auto panel = std::make_unique<DuriaTopicMappingPanel>(0, options);
        panel->resize(600, 800);
        panel->show();
        EXPECT_TRUE(waitUntil([&] { return !panel->isLoading(); }));
        return panel;
    }

    // Display names go through fromUtf8() so that they may contain umlauts; keys are plain ASCII.
    static CategoryConfiguration category(const char* key, const char* name, int order, bool enabled = true)
    {
        CategoryConfiguration c;
        c.key = QLatin1String(key);
        c.displayName = QString::fromUtf8(name);
        c.order = order;
        c.enabled = enabled;
        return c;
    }

    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    int changes = 0;
};

TEST_F(DuriaTopicMappingPanelUiTest, WithoutCategoriesTheSixteenSectionsShow)
{
    storeDuria({{QStringLiteral("A"), QStringLiteral("Anamnese")}}, {});
    // A transcript category alone leaves nothing to map, so the panel falls back to the built-in
    // sections.
    auto panel = open({category("transcript", "Transkript", 0)});
    ASSERT_EQ(panel->categories().size(), 16);
    EXPECT_EQ(panel->categories()[6].displayName, QStringLiteral("ICD Codes"));
    EXPECT_EQ(DuriaTopicMappingPanel::fallbackLabel(QStringLiteral("transcript")), QStringLiteral("Transcript"));
    // A key without a built-in label is returned unchanged.
    EXPECT_EQ(DuriaTopicMappingPanel::fallbackLabel(QStringLiteral("reason")), QStringLiteral("reason"));
    EXPECT_FALSE(panel->grab().isNull());
}

TEST_F(DuriaTopicMappingPanelUiTest, NoTopicsShowsOnlyTheNote)
{
    storeDuria({}, {{QStringLiteral("history"), QStringLiteral("A")}});
    auto panel = open({category("history", "Anamnese", 1)});
    EXPECT_FALSE(panel->noTopicsNote()->isHidden());
    // A stored mapping does not bring up a row when there are no topics to choose from.
    EXPECT_EQ(panel->choiceFor(QStringLiteral("history")), nullptr);
}

TEST_F(DuriaTopicMappingPanelUiTest, RowsSortedAndVanishedTopicsMarked)
{
    storeDuria({{QStringLiteral("B"), QStringLiteral("Befund")}, {QStringLiteral("A"), QStringLiteral("Anamnese")}},
               {{QStringLiteral("history"), QStringLiteral("GONE")}});
    // Given out of order and with one disabled entry: "off" is dropped although its order is
    // lowest, and history (1) comes before findings (2).
    auto panel = open({category("findings", "Befund", 2), category("history", "Anamnese", 1), category("off", "Aus", 0, false)});
    ASSERT_EQ(panel->categories().size(), 2);
    EXPECT_EQ(panel->categories()[0].key, QStringLiteral("history"));
    QComboBox* history = panel->choiceFor(QStringLiteral("history"));
    ASSERT_NE(history, nullptr);
    // Four entries: no topic at index 0, then A and B, and last the mapped topic that Duria no
    // longer offers.
    ASSERT_EQ(history->count(), 4);
    EXPECT_EQ(history->itemText(1), QStringLiteral("A — Anamnese"));
    EXPECT_EQ(history->itemText(3), QStringLiteral("GONE (?)"));
    // The vanished topic stays selected, so opening the panel does not silently change the
    // mapping.
    EXPECT_EQ(history->currentText(), QStringLiteral("GONE (?)"));
    EXPECT_FALSE(panel->grab().isNull());

    // Saves without a separate button and leaves the other row's vanished topic untouched.
    panel->chooseTopic(QStringLiteral("findings"), QStringLiteral("B"));
    EXPECT_EQ(ApiIntegrationConfiguration::load()->duria->categoryTopicMap,
              (OrderedTextMap{{QStringLiteral("history"), QStringLiteral("GONE")}, {QStringLiteral("findings"), QStringLiteral("B")}}));
    // No topic removes the entry rather than storing an empty one.
    panel->chooseTopic(QStringLiteral("history"), QString());
    EXPECT_EQ(ApiIntegrationConfiguration::load()->duria->categoryTopicMap,
              (OrderedTextMap{{QStringLiteral("findings"), QStringLiteral("B")}}));
    // One notice for each of the two saved choices; opening the panel sends none.
    EXPECT_EQ(changes, 2);
}

// A change the store refuses must not stay on screen as if it were the mapping the sender uses.
TEST_F(DuriaTopicMappingPanelUiTest, ARefusedSaveShowsTheStoredMappingAndSaysSo)
{
    storeDuria({{QStringLiteral("A"), QStringLiteral("Anamnese")}, {QStringLiteral("B"), QStringLiteral("Befund")}},
               {{QStringLiteral("history"), QStringLiteral("A")}});
    auto panel = open({category("history", "Anamnese", 1)});
    // Set after the panel has loaded, so the setup succeeds and the failure hits the save that
    // follows.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    QComboBox* history = panel->choiceFor(QStringLiteral("history"));
    ASSERT_NE(history, nullptr);
    const int b = history->findData(QStringLiteral("B"));
    ASSERT_GE(b, 0);
    history->setCurrentIndex(b);
    // Qt sends activated() for a user's choice but not for setCurrentIndex(), so the signal is
    // emitted by hand.
    emit history->activated(b);

    EXPECT_EQ(ApiIntegrationConfiguration::load()->duria->categoryTopicMap,
              (OrderedTextMap{{QStringLiteral("history"), QStringLiteral("A")}}));
    // The panel's own copy must be rolled back as well, or a later save would write the refused
    // choice.
    EXPECT_EQ(panel->mapping(), (OrderedTextMap{{QStringLiteral("history"), QStringLiteral("A")}}));
    // The rows of the refused choice are deleted later; look at the ones that replaced them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The old combo box is gone by now and its pointer must not be used, so the row is looked up
    // again.
    ASSERT_NE(panel->choiceFor(QStringLiteral("history")), nullptr);
    EXPECT_EQ(panel->choiceFor(QStringLiteral("history"))->currentData().toString(), QStringLiteral("A"));
    SnackBarMessenger* messenger = SnackBarMessenger::of(panel.get());
    ASSERT_NE(messenger, nullptr);
    ASSERT_NE(messenger->current(), nullptr);
    EXPECT_EQ(messenger->current()->messageText(), AppTranslator::of().translate("api.config.duriaMappingSaveFailed"));
    // A refused save is not reported as a change.
    EXPECT_EQ(changes, 0);
}

}  // namespace
