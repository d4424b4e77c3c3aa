// The group page: groups cut at delimiters, their settings, the checks and what is stored.

#include "automation_pages_fixture.h"

#include "automation/group_configuration_page.h"
#include "automation/sequence_builder_page.h"
#include "ui/navigator.h"
#include "ui/route_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// Checks how a sequence is split into groups, how settings per group are validated, and how the
// page loads, edits, stores and hands on those settings. The text tests call the static and free
// functions directly; the page tests start from a configuration written in SetUp and open the page
// with a callback that records its result. "Next" validates, stores settings and sequence, and
// then calls the callback, while "Cancel" leaves without calling it. Group keys count from 0 in
// the settings and from 1 in "Group 2" style messages. The fixture has to outlive the page, since
// the callback writes into the fixture's members.
SequenceAction action(const QString& json)
{
    return *SequenceAction::fromJson(*json::parseObject(json.toUtf8()));
}

// Gives two groups, {0, 1} and {4}: the doubled delimiter in the middle and the one at the end
// open no empty group. The first group contains the placeholder {icd}; the second has none, which
// the validation tests depend on.
std::vector<SequenceAction> twoGroups()
{
    return {action(R"({"type":"pasteToFocused","parameters":{"text":"{icd}"}})"),
            action(R"({"type":"sendKey","parameters":{"vkCode":9}})"),
            action(R"({"type":"delay","parameters":{"milliseconds":123}})"),
            action(R"({"type":"delay","parameters":{"milliseconds":123}})"),
            action(R"({"type":"clickTarget","targetId":"t","parameters":{}})"),
            action(R"({"type":"delay","parameters":{"milliseconds":1023}})")};
}

// Stands in for a user's choice. Setting the index from code does not emit activated, so the
// signal is sent by hand, and the events are processed so that queued updates are done on return.
// A failed assertion here ends this helper but not the calling test.
void choose(QComboBox* box, const QString& data)
{
    ASSERT_TRUE(box);
    const int index = box->findData(data);
    box->setCurrentIndex(index);
    emit box->activated(index);
    QCoreApplication::processEvents();
}

TEST(GroupConfigurationTextsTest, SummariesPlaceholdersAndChecks)
{
    EXPECT_EQ(GroupConfigurationPage::groupSummary({}), "Empty group");
    // Covers the forms of a summary in one line: 31 characters of text become 27 plus three dots,
    // a click without a target falls back to "Click target", key 13 is named, key 65 is given as a
    // number, and a missing key code reads "Unknown".
    EXPECT_EQ(GroupConfigurationPage::groupSummary(
                  {action(QStringLiteral(R"({"type":"pasteToTargetSimple","targetId":"a","parameters":{"text":"%1"}})")
                              .arg(QString(31, 'x'))),
                   action(R"({"type":"clickTarget","parameters":{}})"), action(R"({"type":"clickTarget","targetId":"b","parameters":{}})"),
                   action(R"({"type":"sendKey","parameters":{"vkCode":13}})"), action(R"({"type":"sendKey","parameters":{"vkCode":65}})"),
                   action(R"({"type":"sendKey","parameters":{}})"), action(R"({"type":"delay","parameters":{"milliseconds":40}})"),
                   action(R"({"type":"ensureWindowFocus","parameters":{}})")}),
              "Paste \"" + QString(27, 'x') + "...\", Click target, Click b, Key Enter, Key 65, Key Unknown, Delay 40ms, "
                                              "ensureWindowFocus");

    // Rows are the current condition, the placeholder to add and the expected result. A second
    // placeholder turns the condition into an "any:" list, one that is already there is not
    // repeated, and stray spaces and empty entries vanish. A malformed condition such as "{a" gets
    // the placeholder attached as plain text.
    const std::vector<std::tuple<QString, QString, QString>> appends{
        {"", "{history}", "{history}"},
        {"{history}", "{findings}", "any:{history},{findings}"},
        {"any:{history},{findings}", "{history}", "any:{history},{findings}"},
        {"any: {history} ,", "{icd}", "any:{history},{icd}"},
        {"{history}", "{history}", "{history}"},
        {"{a", "{history}", "{a{history}"},
    };
    for (const auto& [current, item, result] : appends)
        EXPECT_EQ(appendPlaceholderToSkipCondition(current, item), result) << current.toStdString();

    const auto groups = buildGroups(twoGroups());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 2u);
    // A sequence made of delimiters alone has no groups.
    EXPECT_TRUE(buildGroups({action(R"({"type":"delay","parameters":{"milliseconds":23}})")}).empty());

    // With two groups, key 0 has a bad length, key 1 has both a multi-send without placeholders
    // and a malformed condition, and key 5 points past the end.
    GroupExecutionConfig config;
    config.groupConfigs[0] = SplitLongTextConfig{0};
    config.groupConfigs[1] = SplitLongTextConfig{80};
    config.groupConfigs[5] = SplitLongTextConfig{80};
    config.groupSkipConditions[1] = "{nope";
    config.groupSkipConditions[0] = "{icd}";
    const auto problems = validateGroupExecutionConfig(config, groups);
    EXPECT_EQ(problems.at(0), "Max length must be greater than 0");
    // One message is kept per group, and the multi-send problem wins over the skip condition of
    // the same group.
    EXPECT_EQ(problems.at(1), "Group 2 has multi-send configuration but no actions with placeholders");
    EXPECT_EQ(problems.at(5), "Group index 5 is out of range");
    // With the multi-send gone, the problem in the condition of group 1 comes to light.
    config.groupConfigs.erase(1);
    EXPECT_TRUE(validateGroupExecutionConfig(config, groups).at(1).startsWith("Skip condition: "));
}

class GroupConfigurationPageUiTest : public test::AutomationPagesTest {
protected:
    void SetUp() override
    {
        AutomationPagesTest::SetUp();
        // Key 5 belongs to no group of twoGroups(), which lets tests see whether old entries are
        // replaced or kept. The stored sequence is empty, so any action found in it later was
        // written by the page.
        writeConfig(R"({"version":"2.0","targets":{"t":{}},"sequence":[],"groupExecutionConfig":{"groupConfigs":)"
                    R"({"0":{"type":"send_each_json_key","removePlusSigns":true},"5":{"type":"split_long_text","maxLength":9}},)"
                    R"("groupSkipConditions":{"1":"{therapy}"}}})");
    }
    // Returns the page once the stored settings have been loaded; reading its states earlier could
    // show defaults. The check is an EXPECT because a fatal assertion cannot be used in a function
    // that returns a value.
    std::unique_ptr<GroupConfigurationPage> open(std::vector<SequenceAction> sequence = twoGroups())
    {
        GroupConfigurationArguments arguments{std::move(sequence), [this](std::optional<GroupExecutionConfig> config) {
                                                  // Counting the calls tells "not called" apart from
                                                  // "called without settings", as both leave handed
                                                  // empty.
                                                  ++completions;
                                                  handed = std::move(config);
                                              }};
        auto page = std::make_unique<GroupConfigurationPage>(std::move(arguments));
        page->resize(900, 800);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return page->isLoaded(); }));
        return page;
    }
    int completions = 0;
    std::optional<GroupExecutionConfig> handed;
};

TEST_F(GroupConfigurationPageUiTest, StoredSettingsAreShownAndNextStoresAndHandsThemOn)
{
    auto page = open();
    ASSERT_EQ(page->groups().size(), 2u);
    // The stored entries for groups 0 and 1 appear in the matching states and fields.
    EXPECT_EQ(page->states()[0].execution, "send_each_json_key");
    EXPECT_TRUE(page->flagBox(0, "removePlusSigns")->isChecked());
    EXPECT_EQ(page->skipField(1)->text(), "{therapy}");
    EXPECT_FALSE(page->grab().isNull());

    // The two key options exclude each other.
    clickButton(page->flagBox(0, "extractIcdCodesOnly"));
    EXPECT_FALSE(page->flagBox(0, "removePlusSigns")->isChecked());
    EXPECT_TRUE(page->states()[0].extractIcdCodesOnly);

    // A multi-send on a group without placeholders blocks going on.
    choose(page->executionPicker(1), "split_long_text");
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    // The prefix "Group 2: " is put in front of the validator's own text, which names the group
    // again.
    EXPECT_EQ(messages.seen.first(), "Configuration validation failed:\nGroup 2: Group 2 has multi-send configuration "
                                     "but no actions with placeholders");
    // A refused "Next" must not let the caller go on.
    EXPECT_EQ(completions, 0);

    // Taking the multi-send back removes what blocked the page, so the next press can succeed.
    choose(page->executionPicker(1), "none");
    // The group already has the condition {therapy}, so choosing a second placeholder yields the
    // "any:" form.
    page->choosePlaceholder(1, "{history}");
    EXPECT_EQ(page->skipField(1)->text(), "any:{therapy},{history}");
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return completions == 1; })) << messages.seen.join('|').toStdString();
    // Group 0 counts for its send setting and group 1 for its condition.
    EXPECT_TRUE(waitUntil([&] { return messages.seen.contains("Sequence saved with 1 configured groups and 1 skip conditions"); }));
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->groupSkipConditions.at(1), "any:{therapy},{history}");
    // The stored entry for a group the page does not have is replaced; the sequence is stored with it.
    EXPECT_FALSE(configBytes().contains("\"maxLength\":9"));
    EXPECT_TRUE(configBytes().contains("\"extractIcdCodesOnly\":true"));
    EXPECT_TRUE(storedSequence().contains("{icd}"));
    // Saving rewrites the group settings and the sequence and leaves the other parts of the
    // configuration as they were.
    EXPECT_TRUE(configBytes().contains("\"targets\":{\"t\":{}}"));
}

TEST_F(GroupConfigurationPageUiTest, BadNumbersAndFailedSavesKeepThePage)
{
    auto page = open();
    choose(page->executionPicker(0), "split_long_text");
    QLineEdit* length = page->maxLengthField(0);
    ASSERT_TRUE(length);
    // Splitting was not configured for this group, so the field starts with the default length.
    EXPECT_EQ(length->text(), "255");
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    // Pairs of typed text and expected message. 0 is a number but out of range; 99999999999 does
    // not fit into 32 bits and is reported like an empty field, as not being a whole number.
    for (const auto& [typed, line] : std::vector<std::pair<QString, QString>>{
             {"0", "Group 1: Max length must be greater than 0"}, {"99999999999", "Group 1: Max length must be a whole number"},
             {"", "Group 1: Max length must be a whole number"}}) {
        length->clear();
        QTest::keyClicks(length, typed);
        // Emptied before each press, so that first() belongs to this row and not to the previous
        // one.
        messages.seen.clear();
        QTest::mouseClick(page->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); })) << typed.toStdString();
        EXPECT_TRUE(messages.seen.first().contains(line)) << messages.seen.first().toStdString();
    }
    // A valid length is needed here, so that what follows fails on the write and not on the
    // validation.
    length->clear();
    QTest::keyClicks(length, "80");

    // A write that fails keeps the page and says so, on "Next" and on "Back" alike.
    blockConfigFile();
    Navigator navigator;
    navigator.resize(900, 800);
    navigator.show();
    // Gives the navigator a page to return to, so staying and leaving can be told apart.
    auto* below = new QWidget;
    navigator.push(below);
    // The navigator takes the page over, so the unique_ptr has to let go of it first.
    GroupConfigurationPage* raw = page.release();
    navigator.push(raw);
    messages.seen.clear();
    watchMessages(raw, messages);
    QTest::mouseClick(raw->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_TRUE(messages.seen.first().startsWith("Error saving group configuration: ")) << messages.seen.first().toStdString();
    // "Back" stores as well, and a failed write keeps the group page on top, where the edits can
    // still be seen.
    EXPECT_EQ(navigator.currentPage(), raw);
    EXPECT_EQ(completions, 0);
    // "Cancel" leaves without telling the caller to go on and writes nothing.
    QTest::mouseClick(raw->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(navigator.currentPage(), below);
    EXPECT_EQ(completions, 0);
    // Clears the block by removing the path as a directory, after which no stored bytes remain to
    // be read.
    QDir(configPath()).removeRecursively();
    EXPECT_TRUE(configBytes().isEmpty());
}

TEST_F(GroupConfigurationPageUiTest, SettingsClearedOnThePageAreNoLongerStored)
{
    auto page = open();
    ASSERT_EQ(page->states()[0].execution, "send_each_json_key");
    choose(page->executionPicker(0), "none");
    QLineEdit* skip = page->skipField(1);
    ASSERT_TRUE(skip);
    // Select and delete like a user, so that the page's own edit handling updates the state
    // checked below.
    skip->selectAll();
    QTest::keyClick(skip, Qt::Key_Delete);
    ASSERT_TRUE(page->states()[1].skipCondition.isEmpty());
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    // The caller is told to go on, but without settings, because neither group has any left.
    EXPECT_FALSE(handed);
    // A send must not go on splitting or skipping groups by settings the page showed as cleared.
    EXPECT_FALSE(configBytes().contains("groupExecutionConfig")) << configBytes().toStdString();
    EXPECT_TRUE(storedSequence().contains("{icd}"));
}

TEST_F(GroupConfigurationPageUiTest, WithoutGroupsNextStoresTheSequenceAlone)
{
    // A lone delimiter gives no groups, so the page has nothing to configure.
    auto page = open({action(R"({"type":"delay","parameters":{"milliseconds":123}})")});
    EXPECT_TRUE(page->groups().empty());
    EXPECT_FALSE(page->grab().isNull());
    QTest::mouseClick(page->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_FALSE(handed);
    // Unlike settings that were cleared by hand, stored settings stay untouched when the page had
    // no groups to show.
    EXPECT_TRUE(configBytes().contains("\"maxLength\":9"));
    EXPECT_TRUE(storedSequence().contains("123"));
}

TEST_F(GroupConfigurationPageUiTest, TheRouteWithoutArgumentsShowsTheBuilder)
{
    const auto& routes = RouteTable::routes();
    ASSERT_TRUE(routes.contains(kGroupConfigurationRoute));
    // An empty QVariant carries no sequence to configure, so the route falls back to the builder
    // page instead of an empty group page.
    std::unique_ptr<QWidget> page(routes.at(kGroupConfigurationRoute)(QVariant()));
    EXPECT_TRUE(qobject_cast<SequenceBuilderPage*>(page.get()));
    // The second member is the completion callback, left empty here.
    GroupConfigurationArguments arguments{twoGroups(), {}};
    std::unique_ptr<QWidget> groups(routes.at(kGroupConfigurationRoute)(QVariant::fromValue(arguments)));
    auto* groupPage = qobject_cast<GroupConfigurationPage*>(groups.get());
    ASSERT_TRUE(groupPage);
    // Nobody waits for a result: there is no "Next".
    groupPage->show();
    EXPECT_FALSE(groupPage->nextButton()->isVisible());
}

}  // namespace
