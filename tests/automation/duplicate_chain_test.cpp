// Duplicating chains: the dialog's chains, summaries and checks, and what the builder appends.

#include "automation_pages_fixture.h"

#include "automation/duplicate_chain_dialog.h"
#include "automation/sequence_builder_page.h"
#include "automation/sequence_executor.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// Builds small action sequences in memory and checks how they are cut into chains, described,
// edited in the dialog and copied onto the end of a stored sequence. The static helpers run on
// plain vectors; the dialog is driven through its fields and asked for a request of indices, count
// and overrides, like the one the builder page applies. Requests and field lookups count positions
// from 0, while the dialog's messages count actions from 1. The builder tests store a
// configuration first, open the page and wait until loading ends, because the page works on the
// list it has loaded.
SequenceAction action(const QString& json)
{
    return *SequenceAction::fromJson(*json::parseObject(json.toUtf8()));
}

SequenceAction paste(const QString& text, const QString& skip = {})
{
    // The skip key is left out when there is no condition, so a plain paste differs from one whose
    // condition was set to an empty text.
    json::Object parameters{{"text", text}};
    if (!skip.isEmpty())
        parameters.append("skipIfEmpty", skip);
    SequenceAction a;
    a.type = "pasteToTargetSimple";
    a.targetId = "t";
    a.parameters = parameters;
    return a;
}

// The amount decides the role of the step: below, 23, 123, 523 and 1023 cut chains, while 2 and 5
// are ordinary actions that belong to one.
SequenceAction delay(qint64 ms)
{
    SequenceAction a;
    a.type = "delay";
    a.parameters = json::Object{{"milliseconds", ms}};
    return a;
}

TEST(DuplicateChainDialogTest, ChainsSummariesAndSkipExpressions)
{
    const SequenceAction focus = action(R"({"type":"ensureWindowFocus","parameters":{}})");
    const SequenceAction click = action(R"({"type":"clickTarget","targetId":"t","parameters":{}})");
    // Positions 0, 3 and 4 are delimiters, so the chains are {1, 2} and {5}. A leading delimiter
    // or two in a row must not produce an empty chain.
    const std::vector<SequenceAction> sequence{delay(23), focus, click, delay(123), delay(523), paste("x")};
    EXPECT_EQ(DuplicateChainDialog::buildChains(sequence), (std::vector<std::vector<int>>{{1, 2}, {5}}));
    EXPECT_TRUE(DuplicateChainDialog::buildChains({delay(23), delay(1023)}).empty());
    // An amount stored as the text "23" or as 23.5 does not cut, so these three delays stay
    // together as one chain.
    EXPECT_EQ(DuplicateChainDialog::buildChains({action(R"({"type":"delay","parameters":{"milliseconds":"23"}})"),
                                                 action(R"({"type":"delay","parameters":{"milliseconds":23.5}})"), delay(2)})
                  .size(),
              1u);
    EXPECT_EQ(DuplicateChainDialog::chainSummary({focus, click}), "2 actions: ensureWindowFocus → clickTarget");
    EXPECT_EQ(DuplicateChainDialog::chainSummary({paste("x")}), "Single action: pasteToTargetSimple");
    EXPECT_EQ(DuplicateChainDialog::chainSummary({}), "Empty chain");
    EXPECT_EQ(DuplicateChainDialog::actionSummary(delay(500)), "Delay: 500ms");
    // The limit for quoted text is 30 characters: 31 are cut to 30 plus dots, and exactly 30 stay
    // whole without dots.
    EXPECT_EQ(DuplicateChainDialog::actionSummary(paste(QString(31, 'a'))), "Paste to Target (Simple): \"" + QString(30, 'a') + "...\"");
    EXPECT_EQ(DuplicateChainDialog::actionSummary(paste(QString(30, 'a'))), "Paste to Target (Simple): \"" + QString(30, 'a') + "\"");
    EXPECT_EQ(DuplicateChainDialog::actionSummary(action(R"({"type":"waitForFieldEmpty","targetId":"t","parameters":{"timeout":150}})")),
              "Wait for Field Empty: 150ms timeout");
    // A type without a display name of its own comes back unchanged.
    EXPECT_EQ(DuplicateChainDialog::actionDisplayName("pasteShiftInsert"), "pasteShiftInsert");

    // Pairs of an expression and the expected error, where nullopt means accepted. The 20-digit
    // index is all digits but too large for a signed 64-bit number, so it has to be reported as an
    // invalid index.
    const std::vector<std::pair<QString, std::optional<QString>>> skips{
        {"", std::nullopt},
        {"any:{a},{b}", std::nullopt},
        {"{history}}", "Mismatched braces in expression"},
        {"{history", "Invalid format. Use {placeholder} or {placeholder[0]}"},
        {"{icd[12345678901234567890]}", "Invalid array index in {icd[12345678901234567890]}"},
    };
    for (const auto& [expression, error] : skips)
        EXPECT_EQ(DuplicateChainDialog::validateSkipExpression(expression), error) << expression.toStdString();
}

class DuplicateChainUiTest : public test::AutomationPagesTest {};

TEST_F(DuplicateChainUiTest, TheDialogChecksItsEditsAndTheSizeLimit)
{
    // Two chains, {0, 1, 2} and {4}, with the delimiter at position 3 between them. Both start out
    // selected, which gives the 4 actions in the counter.
    DuplicateChainDialog dialog({paste("a"), paste("b", "{history}"), paste("c"), delay(123), paste("d")});
    dialog.show();
    EXPECT_EQ(dialog.counter()->text(), "2 of 2 chains (4 actions)");
    EXPECT_TRUE(dialog.duplicateButton()->isEnabled());
    EXPECT_FALSE(dialog.grab().isNull());
    // Fields are looked up by position in the whole sequence, so field 2 is the one the banner
    // calls "Action 3".
    QPlainTextEdit* third = dialog.textField(2);
    ASSERT_TRUE(third);
    third->clear();
    EXPECT_EQ(dialog.banner()->text(), "Text parameter for Action 3 cannot be empty");
    EXPECT_FALSE(dialog.duplicateButton()->isEnabled());
    // Typing any text again must lift the block at once, without the chain being selected anew.
    QTest::keyClicks(third, "neu");
    EXPECT_TRUE(dialog.duplicateButton()->isEnabled());
    ASSERT_TRUE(dialog.skipField(1));
    dialog.skipField(1)->setText("{a");
    EXPECT_EQ(dialog.banner()->text(), "Action 2 skip condition: Invalid format. Use {placeholder} or {placeholder[0]}");
    // An empty condition is valid, so this removes the error before requests are built.
    dialog.skipField(1)->setText("");

    // Clearing a chain drops its edits; the select-all box keeps them.
    dialog.setChainSelected(0, false);
    auto request = dialog.buildRequest();
    ASSERT_TRUE(request);
    // Position 4 is the single action of the second chain; the delimiter at 3 is never part of a
    // request.
    EXPECT_EQ(request->actionIndices, std::vector<int>{4});
    // The edits to actions 2 and 3 belonged to the cleared chain, so there is nothing left to
    // override.
    EXPECT_FALSE(request->parameterOverrides);
    dialog.setChainSelected(0, true);
    dialog.textField(0)->setPlainText("A");
    dialog.pressSelectAll();  // all were set: clears every chain
    dialog.pressSelectAll();
    dialog.setCount(3);
    request = dialog.buildRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->duplicateCount, 3);
    // Overrides are keyed by position in the sequence. The "A" typed before both presses of the
    // select-all box has survived them.
    EXPECT_EQ(request->parameterOverrides->at(0).at("text"), "A");

    // Individual mode, then back: half a chain shows unticked but still counts.
    dialog.setIndividualMode(true);
    // Actions 1, 2 and 4 remain selected. The first chain is now incomplete, so the counter shows
    // 1 chain but still 3 actions.
    dialog.setActionSelected(0, false);
    dialog.setIndividualMode(false);
    EXPECT_EQ(dialog.counter()->text(), "1 of 2 chains (3 actions)");

    // 10 copies of 50 in 600 is 1100: said, but the button stays usable and the press refuses.
    std::vector<SequenceAction> big;
    // Positions 0 to 49 form the first chain, 50 is the delimiter, and the 549 short delays after
    // it form the second.
    for (int i = 0; i < 600; ++i)
        big.push_back(i < 50 ? paste("x") : (i == 50 ? delay(123) : delay(5)));
    DuplicateChainDialog large(big);
    // Without the second chain, 50 actions are selected. The estimate is 600 + 10 * 50 = 1100 and
    // leaves out the delimiters that the builder adds.
    large.setChainSelected(1, false);
    large.setCount(10);
    EXPECT_EQ(large.banner()->text(), "This would create a sequence with 1100 actions. Maximum recommended is 1000.");
    EXPECT_TRUE(large.duplicateButton()->isEnabled());
    EXPECT_FALSE(large.buildRequest());
}

TEST_F(DuplicateChainUiTest, TheBuilderAppendsCopiesWithDelimitersAndUndoesThemWhenTheSaveFails)
{
    writeConfig(R"({"version":"2.0","targets":{"t":{}},"sequence":[)"
                R"({"type":"pasteToTargetSimple","targetId":"t","parameters":{"text":"{icd}","skipIfEmpty":"{icd}"}},)"
                R"({"type":"clickTarget","targetId":"t","parameters":{}},)"
                R"({"type":"ensureWindowFocus","parameters":{}}]})");
    SequenceBuilderPage page(SequenceBuilderOptions{40});
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
    test::AutomationPagesTest::Messages messages;
    watchMessages(&page, messages);
    // The positions are out of order on purpose, the text of action 0 is replaced, and its skip
    // condition is overridden with an empty text.
    ChainDuplicationRequest request{{2, 0, 1}, 2, std::map<int, std::map<QString, QString>>{{0, {{"text", "{therapy}"}}}},
                                    std::map<int, QString>{{0, ""}}};
    test::await(page.applyChainDuplication(request));
    // Each copy brings its own delimiter in front: 3 + 2 * (1 + 3) = 11, with delimiters at 3 and
    // 7.
    ASSERT_EQ(page.actions().size(), 11u);
    EXPECT_TRUE(isChainDelimiter(page.actions()[3]));
    EXPECT_TRUE(isChainDelimiter(page.actions()[7]));
    // Copies follow the order of the sequence and not that of the request: position 4, the first
    // after the delimiter, holds the copy of action 0.
    EXPECT_EQ(page.actions()[4].textParameter("text"), "{therapy}");
    // An empty override counts as a value and clears the condition; it is not taken as "no
    // change".
    EXPECT_EQ(page.actions()[4].textParameter("skipIfEmpty"), "");
    // Overrides apply to the copies, so the original keeps its text.
    EXPECT_EQ(page.actions()[0].textParameter("text"), "{icd}");
    // The 6 added actions in the message are 2 copies of 3; the two delimiters are not counted.
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Successfully duplicated 3 actions 2 times (6 total actions added)"); }))
        << messages.seen.join('|').toStdString();
    EXPECT_TRUE(storedSequence().contains("{therapy}"));

    // Checks refuse before anything changes.
    messages.seen.clear();
    // Position 0 is valid and 40 is not. One bad position refuses the whole request, so no partial
    // copy is appended.
    test::await(page.applyChainDuplication(ChainDuplicationRequest{{0, 40}, 1, {}, {}}));
    EXPECT_EQ(page.actions().size(), 11u);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_EQ(messages.seen.first(), "Error duplicating chain: Invalid action index: 40. Sequence has 11 actions.");

    // A failed save puts the list back.
    blockConfigFile();
    messages.seen.clear();
    // The request itself is valid, so the page gets as far as saving before it fails.
    test::await(page.applyChainDuplication(ChainDuplicationRequest{{1}, 1, {}, {}}));
    EXPECT_EQ(page.actions().size(), 11u);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.size() >= 2; }));
    // The error is the second message here, hence the wait for two of them.
    EXPECT_TRUE(messages.seen[1].startsWith("Error duplicating chain: Failed to save duplicated chain: ")) << messages.seen.join('|').toStdString();
    // The busy state has to end on failure too, or the page would go on reporting a running
    // duplication.
    EXPECT_FALSE(page.isDuplicating());
}

TEST_F(DuplicateChainUiTest, TheLimitIsAThousandActions)
{
    std::vector<SequenceAction> many;
    // 986 ordinary delays and the four focus actions added below make 990, with no delimiter among
    // them.
    for (int i = 0; i < 986; ++i)
        many.push_back(delay(5));
    many.push_back(action(R"({"type":"ensureWindowFocus","parameters":{}})"));
    many.push_back(action(R"({"type":"ensureWindowFocus","parameters":{}})"));
    many.push_back(action(R"({"type":"ensureWindowFocus","parameters":{}})"));
    many.push_back(action(R"({"type":"ensureWindowFocus","parameters":{}})"));
    // Stored before the page is created, because the page reads its list from the configuration.
    ASSERT_TRUE(test::await(saveAutomationSequence(many, std::nullopt)));
    SequenceBuilderPage page(SequenceBuilderOptions{40});
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
    ASSERT_EQ(page.actions().size(), 990u);
    // Three copies of 4 actions already reach 1002 without delimiters, so the request is refused
    // and the list stays at 990.
    test::await(page.applyChainDuplication(ChainDuplicationRequest{{986, 987, 988, 989}, 3, {}, {}}));
    EXPECT_EQ(page.actions().size(), 990u);
    // Two copies with their delimiters add 2 * (4 + 1) = 10. The result is exactly 1000, which is
    // still allowed.
    test::await(page.applyChainDuplication(ChainDuplicationRequest{{986, 987, 988, 989}, 2, {}, {}}));
    EXPECT_EQ(page.actions().size(), 1000u);
}

}  // namespace
