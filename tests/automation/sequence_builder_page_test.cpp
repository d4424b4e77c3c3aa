// The sequence builder: its list, row operations, auto-save, and what a failed save keeps.

#include "automation_pages_fixture.h"

#include "automation/action_edit_dialog.h"
#include "automation/group_configuration_page.h"
#include "automation/sequence_builder_page.h"
#include "automation/sequence_executor.h"
#include "ui/navigator.h"
#include "ui/route_table.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::await;
using nuvra::test::waitUntil;
using Button = SequenceRowDelegate::Button;

namespace {

// Both parse results are dereferenced unchecked, so the text must be a valid action object.
SequenceAction action(const QString& json)
{
    return *SequenceAction::fromJson(*json::parseObject(json.toUtf8()));
}

TEST(SequenceBuilderTextsTest, TitlesKeysAndShortening)
{
    struct IdRow {
        std::optional<QString> in, out;
    };
    // The trailing number goes up by one and loses its zero padding: "target007" becomes
    // "target8". The long run of nines does not fit a signed 64-bit integer and must still carry
    // correctly. An id without trailing digits, or no id, comes back unchanged.
    for (const IdRow& row : std::vector<IdRow>{{"field_1", "field_2"},
                                               {"btn09", "btn10"},
                                               {"target007", "target8"},
                                               {"42", "43"},
                                               {"name", "name"},
                                               {"x99", "x100"},
                                               {"big99999999999999999999", "big100000000000000000000"},
                                               {std::nullopt, std::nullopt}})
        EXPECT_EQ(SequenceBuilderPage::nextTargetId(row.in), row.out) << row.in.value_or("none").toStdString();

    // Negative codes stand for key combinations, such as -15 for Ctrl+L. A code without a name,
    // positive or negative, is shown as its plain number, as 48 and -16 are.
    for (const auto& [code, name] : std::vector<std::pair<qint64, QString>>{
             {13, "Enter"}, {-15, "Ctrl+L"}, {48, "48"}, {-16, "-16"}, {65, "A"}, {123, "F12"}, {-14, "Alt+Z"}})
        EXPECT_EQ(SequenceBuilderPage::keyName(code), name) << code;

    // Fifty characters is the longest text left alone. At 51 the result is 47 characters plus
    // three dots, which is 50 again.
    EXPECT_EQ(SequenceBuilderPage::shortenText(QString(50, 'a')), QString(50, 'a'));
    EXPECT_EQ(SequenceBuilderPage::shortenText(QString(51, 'a')), QString(47, 'a') + "...");

    struct TitleRow {
        QString json, title;
    };
    // Missing values have fixed substitutes: a missing target or key reads "Unknown", a missing
    // text gives empty quotes, a missing timeout gives 0ms and a missing key sequence delay 2ms. A
    // key code stored as text is shown as it stands, and a type without a title of its own falls
    // back to "Unknown Action".
    const std::vector<TitleRow> titles{
        {R"({"type":"ensureWindowFocus","parameters":{}})", "Ensure Window Focus"},
        {R"({"type":"clickTarget","parameters":{}})", "Click Target: Unknown"},
        {R"({"type":"pasteToTargetSimple","targetId":"t","parameters":{"text":"Hallo"}})", "Paste to Target: t - \"Hallo\""},
        {R"({"type":"pasteToTargetWithVerify","targetId":"t","parameters":{}})", "Paste to Target (Verify): t - \"\""},
        {R"({"type":"pasteShiftInsert","targetId":"t","parameters":{"text":"x"}})", "Paste (Shift+Insert): t - \"x\""},
        {R"({"type":"pasteToTargetDirect","targetId":"t","parameters":{"text":"x"}})", "Paste Direct: t - \"x\""},
        {R"({"type":"verifySimple","parameters":{"expectedText":"ok"}})", "Verify Focused Element: \"ok\""},
        {R"({"type":"pasteToFocused","parameters":{"text":"x"}})", "Paste to Focused Element: \"x\""},
        {R"({"type":"pasteToFocusedShiftInsert","parameters":{"text":"x"}})", "Paste to Focused (Shift+Insert): \"x\""},
        {R"({"type":"sendKey","parameters":{"vkCode":48}})", "Send Key: 48"},
        {R"({"type":"sendKey","parameters":{"vkCode":"abc"}})", "Send Key: abc"},
        {R"({"type":"sendKey","parameters":{}})", "Send Key: Unknown"},
        {R"({"type":"sendKeySequence","parameters":{"sequence":"{TAB}"}})", "Send Key Sequence: \"{TAB}\" (2ms delay)"},
        {R"({"type":"delay","parameters":{"milliseconds":500}})", "Delay: 500ms"},
        {R"({"type":"waitForFieldEmpty","targetId":"t","parameters":{"timeout":150}})", "Wait for Field Empty: t (150ms)"},
        {R"({"type":"waitForFieldChange","parameters":{}})", "Wait for Field Change: Unknown (0ms)"},
        {R"({"type":"waitForTargetContainsPartialText","targetId":"t","parameters":{"searchText":"a","timeout":9}})",
         "Wait for Target Contains: t - \"a\" (9ms)"},
        {R"({"type":"setClipboardText","parameters":{"text":"x"}})", "Set Clipboard: \"x\""},
        {R"({"type":"targetContainsPartialText","targetId":"t","parameters":{"searchText":"a"}})", "Target Contains: t - \"a\""},
        {R"({"type":"sendCtrlA","parameters":{}})", "Unknown Action: sendCtrlA"},
    };
    for (const TitleRow& row : titles)
        EXPECT_EQ(SequenceBuilderPage::actionTitle(action(row.json)), row.title) << row.json.toStdString();
    EXPECT_EQ(SequenceBuilderPage::actionSubtitle(action(R"({"type":"delay","parameters":{"skipIfEmpty":"{icd[1]}"}})")),
              "Type: delay • Skip: {icd[1]}");
    // A skip condition made up of blanks counts as none, so the subtitle leaves the skip part out.
    EXPECT_EQ(SequenceBuilderPage::actionSubtitle(action(R"({"type":"delay","parameters":{"skipIfEmpty":"  "}})")),
              "Type: delay");
}

// Identities belong to rows, not to their contents: they travel with a move, survive a replacement
// and are new for an inserted row, even when that row copies an existing action.
TEST(SequenceListModelTest, RowsKeepTheirIdentityWhileTheyMoveAndADropIsOneMove)
{
    SequenceListModel model;
    std::vector<SequenceAction> four;
    for (int i = 1; i <= 4; ++i)
        four.push_back(action(QStringLiteral(R"({"type":"delay","parameters":{"milliseconds":%1}})").arg(i)));
    model.reset(four);
    const std::vector<quint64> ids = model.identities();
    std::vector<std::pair<int, int>> drops;
    QObject::connect(&model, &SequenceListModel::reorderRequested, [&](int from, int to) { drops.emplace_back(from, to); });
    // The caller owns the object returned by mimeData, so it is held in a unique_ptr.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0)}));
    // A drop only emits reorderRequested and changes no row itself. Returning false keeps the Qt
    // view from taking the drop as a completed move and removing the source row on its own.
    EXPECT_FALSE(model.dropMimeData(data.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_EQ(drops, (std::vector<std::pair<int, int>>{{0, 3}}));
    // The drop reported gap 3, counted while the dragged row was still in place; moveAction takes
    // the final index. Once row 0 is taken out, gap 3 is index 2, giving the second, third, first
    // and fourth action.
    model.moveAction(0, 2);
    EXPECT_EQ(model.identities(), (std::vector<quint64>{ids[1], ids[2], ids[0], ids[3]}));
    EXPECT_EQ(model.actions()[2].integerParameter("milliseconds").value(), 1);
    model.replaceAction(2, action(R"({"type":"delay","parameters":{"milliseconds":9}})"));
    EXPECT_EQ(model.identities()[2], ids[0]);
    model.insertAction(1, four[0]);
    EXPECT_EQ(model.size(), 5);
    // The inserted copy of the first action must carry an identity that none of the four original
    // rows had.
    EXPECT_TRUE(std::ranges::find(ids, model.identities()[1]) == ids.end());
    // A foreign drop is refused.
    QMimeData foreign;
    // The text looks like a row number, but plain text is not the model's own drag format.
    foreign.setText("0");
    EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, 0, 0, {}));
}

// Opens the builder on a stored five-row sequence and drives it with real mouse clicks. The
// auto-save delay is passed to each page, so a test can make it short to see the save or long to
// act before it.
class SequenceBuilderPageUiTest : public test::AutomationPagesTest {
protected:
    void SetUp() override
    {
        AutomationPagesTest::SetUp();
        // The delays of 123 and 1023 milliseconds are separators and the one of 40 is an ordinary
        // delay, so rows 0 and 3 divide the sequence into three groups. The page does not edit
        // patientNameConfig, which shows whether a save keeps foreign keys.
        writeConfig(R"({"version":"2.0","emrWindow":{"title":"PVS"},"targets":{"input_9":{"friendlyName":"Feld 9"}},)"
                    R"("sequence":[)"
                    R"({"type":"delay","parameters":{"milliseconds":123}},)"
                    R"({"type":"clickTarget","targetId":"input_9","parameters":{}},)"
                    R"({"type":"pasteToFocused","parameters":{"text":"{anamnese}","skipIfEmpty":"{anamnese}"}},)"
                    R"({"type":"delay","parameters":{"milliseconds":1023}},)"
                    R"({"type":"delay","parameters":{"milliseconds":40}}],)"
                    R"("patientNameConfig":{"mode":"single"}})");
    }
    std::unique_ptr<SequenceBuilderPage> open(int autoSaveMs = 40)
    {
        auto page = std::make_unique<SequenceBuilderPage>(SequenceBuilderOptions{autoSaveMs});
        page->resize(900, 700);
        page->show();
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    void click(SequenceBuilderPage& page, int row, Button button)
    {
        // The list lays its rows out after the event loop has run.
        ASSERT_TRUE(waitUntil([&] { return !page.listView()->visualRect(page.model()->index(row)).isEmpty(); }));
        // The row buttons are clicked by position inside the list's viewport, using the rectangle
        // the page reports for them. The row must actually have that button, since a missing one
        // has a null rectangle.
        QTest::mouseClick(page.listView()->viewport(), Qt::LeftButton, {}, page.rowButtonRect(row, button).center());
        QCoreApplication::processEvents();
    }
};

TEST_F(SequenceBuilderPageUiTest, ShowsActionRowsAndSeparatorsWithPositionsCountingBoth)
{
    auto page = open();
    ASSERT_EQ(page->actions().size(), 5u);
    EXPECT_FALSE(page->grab().isNull());
    SequenceListModel* model = page->model();
    EXPECT_TRUE(model->index(0).data(SequenceListModel::DelimiterRole).toBool());
    EXPECT_TRUE(model->index(3).data(SequenceListModel::DelimiterRole).toBool());
    EXPECT_EQ(model->index(1).data(SequenceListModel::TitleRole).toString(), "Click Target: input_9");
    EXPECT_TRUE(model->index(2).data(SequenceListModel::SkipRole).toBool());
    // A separator has no move or edit buttons; the first row's "Move Up" does nothing.
    EXPECT_TRUE(page->rowButtonRect(0, Button::edit).isNull());
    // Row 4 is the last one, so moving it down changes nothing and must not mark the page as
    // edited.
    click(*page, 4, Button::moveDown);
    EXPECT_FALSE(page->hasUnsavedChanges());
    // The click action trades places with the separator above it. A second move up at row 0 then
    // has nowhere to go.
    click(*page, 1, Button::moveUp);
    EXPECT_EQ(page->actions()[0].type, "clickTarget");
    click(*page, 0, Button::moveUp);
    EXPECT_EQ(page->actions()[0].type, "clickTarget");
    EXPECT_TRUE(page->actions()[1].type == "delay" && isChainDelimiter(page->actions()[1]));
    for (const char* label : {"Add Action", "Save Sequence", "Duplicate Chain", "Clear All", "Configure Groups", "Adjust Delays"})
        EXPECT_TRUE(page->toolbarButton(label) && page->toolbarButton(label)->isEnabled()) << label;
    EXPECT_TRUE(page->nextButton()->isVisible());
    EXPECT_TRUE(page->nextButton()->isEnabled());
}

// Quick edits restart one shared delay and end in a single store, while a duplicate is stored
// without waiting for it.
TEST_F(SequenceBuilderPageUiTest, QuickMovesAreStoredOnceAndADuplicateAtOnce)
{
    auto page = open(80);
    const int before = int(backups.size());
    // The paste goes up to row 1, back down to row 2 and then past the 1023 separator to row 3.
    // The order is now 123, click, 1023, paste, 40.
    click(*page, 2, Button::moveUp);
    click(*page, 1, Button::moveDown);
    click(*page, 2, Button::moveDown);
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_TRUE(page->isAutoSavePending());
    ASSERT_TRUE(waitUntil([&] { return !page->hasUnsavedChanges() && !page->isSaving(); }));
    // The number of new backups counts the stores, so three moves must add exactly one.
    EXPECT_EQ(int(backups.size()) - before, 1);
    EXPECT_EQ(page->actions()[3].type, "pasteToFocused");
    // Looks for the separator directly followed by the paste in the stored text, which proves the
    // order on disk and not just in the model.
    EXPECT_TRUE(storedSequence().contains(R"({"milliseconds":1023}},{"type":"pasteToFocused")")) << storedSequence().toStdString();
    EXPECT_TRUE(configBytes().contains("patientNameConfig"));

    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    click(*page, 1, Button::duplicate);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Sequence saved successfully"); }));
    // The copy lands right below its source, and its target id is counted up from input_9 to
    // input_10.
    EXPECT_EQ(page->actions()[2].targetId, "input_10");
    EXPECT_EQ(page->actions()[2].type, "clickTarget");
    EXPECT_TRUE(storedSequence().contains(R"("targetId":"input_10")"));
    // A separator's copy is a separator with the same milliseconds.
    click(*page, 0, Button::duplicate);
    // Five rows plus the two copies make seven. Waiting for the save to end as well keeps it from
    // running on into the teardown.
    ASSERT_TRUE(waitUntil([&] { return page->actions().size() == 7u && !page->isSaving(); }));
    EXPECT_EQ(page->actions()[1].integerParameter("milliseconds").value(), 123);
}

// Group settings are stored under group numbers, and these shift when separators or groups move.
// The settings must follow the actions they were made for instead of staying with the number.
TEST_F(SequenceBuilderPageUiTest, StoredGroupSettingsFollowTheirGroupsThroughEdits)
{
    // Groups: the history paste, the findings paste, the billing codes.
    writeConfig(R"({"version":"2.0","targets":{},"sequence":[)"
                R"({"type":"pasteToFocused","parameters":{"text":"{history}"}},)"
                R"({"type":"delay","parameters":{"milliseconds":123}},)"
                R"({"type":"pasteToFocused","parameters":{"text":"{findings}"}},)"
                R"({"type":"delay","parameters":{"milliseconds":123}},)"
                R"({"type":"pasteToFocused","parameters":{"text":"{icd}"}}],)"
                R"("groupExecutionConfig":{"groupConfigs":{"2":{"type":"send_each_json_key"}},)"
                R"("groupSkipConditions":{"0":"{history}","1":"{findings}"}}})");
    auto page = open();
    const auto storedGroups = [this] {
        // Keeps the document in a local, so the pointer returned by find stays valid while the
        // groups are parsed.
        const auto document = storedDocument();
        const json::Value* groups = document.find(QStringLiteral("groupExecutionConfig"));
        return groups && std::holds_alternative<json::Object>(groups->storage())
                   ? GroupExecutionConfig::fromJson(std::get<json::Object>(groups->storage()))
                   : std::nullopt;
    };
    // The history group goes: the findings and billing groups move up and keep their own settings.
    click(*page, 0, Button::remove);
    // The first removal took the history paste, so row 0 is now its separator. With both gone,
    // findings is group 0 and billing is group 1.
    click(*page, 0, Button::remove);
    ASSERT_TRUE(waitUntil([&] { return !page->hasUnsavedChanges() && !page->isSaving(); }));
    auto groups = storedGroups();
    ASSERT_TRUE(groups);
    // The condition for the history group is gone together with its group, and the one for
    // findings has moved from 1 to 0.
    EXPECT_EQ(groups->groupSkipConditions, (std::map<int, QString>{{0, "{findings}"}}));
    ASSERT_EQ(groups->groupConfigs.size(), 1u);
    ASSERT_TRUE(groups->groupConfigs.contains(1));
    EXPECT_TRUE(std::holds_alternative<SendEachJsonKeyConfig>(groups->groupConfigs.at(1)));

    // Dragged in front of the findings, the billing codes take their settings along.
    page->reorderAction(2, 0);
    // After the first move both pastes share one group, with the separator last. This second move
    // puts the separator back between them. The settings of both must survive that in-between
    // state; no auto-save can run between the two direct calls.
    page->reorderAction(2, 1);
    ASSERT_TRUE(waitUntil([&] { return !page->hasUnsavedChanges() && !page->isSaving(); }));
    ASSERT_EQ(page->actions()[0].textParameter("text"), "{icd}");
    groups = storedGroups();
    ASSERT_TRUE(groups);
    // Billing is now group 0 and findings group 1, so the two settings have swapped numbers.
    EXPECT_EQ(groups->groupSkipConditions, (std::map<int, QString>{{1, "{findings}"}}));
    EXPECT_TRUE(groups->groupConfigs.contains(0));
    EXPECT_FALSE(groups->groupConfigs.contains(1));
}

TEST_F(SequenceBuilderPageUiTest, ClearAllAsksAndStoresTheEmptyListLater)
{
    auto page = open();
    QTest::mouseClick(page->toolbarButton("Clear All"), Qt::LeftButton);
    QDialog* dialog = modal<QDialog>("clearAllDialog");
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->grab().isNull());
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    // Twice the auto-save delay of 40 milliseconds, so a save wrongly started by the cancelled
    // dialog would have shown by now.
    test::spinFor(std::chrono::milliseconds(80));
    EXPECT_EQ(page->actions().size(), 5u);
    EXPECT_FALSE(page->hasUnsavedChanges());

    QTest::mouseClick(page->toolbarButton("Clear All"), Qt::LeftButton);
    // The dialog is looked up again because the earlier pointer belongs to the one already
    // answered.
    dialog = modal<QDialog>("clearAllDialog");
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->actions().empty(); }));
    EXPECT_TRUE(page->emptyView()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
    // Clearing is stored through the delayed auto-save, so the file still has the old sequence for
    // a moment.
    ASSERT_TRUE(waitUntil([&] { return storedSequence() == "[]"; }));
    // Only the sequence is emptied; the targets stay in the configuration.
    EXPECT_TRUE(configBytes().contains("input_9"));
}

// A failed store must leave the page marked as edited with its rows intact, for an auto-save and
// for a manual save alike, so that a later save can still write them.
TEST_F(SequenceBuilderPageUiTest, AFailedSaveSaysSoAndKeepsTheEditsAlsoForAutoSaves)
{
    auto page = open();
    blockConfigFile();
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    page->deleteAction(4);
    // This first message comes from the auto-save that the deletion started; nobody has pressed
    // the save button yet.
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_TRUE(messages.seen.first().startsWith("Error saving sequence: ")) << messages.seen.first().toStdString();
    EXPECT_TRUE(page->hasUnsavedChanges());
    EXPECT_TRUE(page->findChild<QLabel*>("unsavedNote")->isVisible());
    EXPECT_EQ(page->actions().size(), 4u);

    QTest::mouseClick(page->toolbarButton("Save Sequence"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.size() >= 2; }));
    EXPECT_TRUE(messages.seen[1].startsWith("Error saving sequence: "));
    EXPECT_TRUE(page->hasUnsavedChanges());
    // The button has to be usable again after the failure, or the edits could not be saved by
    // hand.
    EXPECT_TRUE(page->toolbarButton("Save Sequence")->isEnabled());

    // The folder goes; the next save writes the kept edits.
    QDir(configPath()).removeRecursively();
    // The path was changed behind the application's back, so what it remembers about the setup has
    // to be dropped before the next save.
    ConfigPaths::instance().invalidateSetupCache();
    QTest::mouseClick(page->toolbarButton("Save Sequence"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->hasUnsavedChanges(); }));
    // Four rows on disk show that the deletion made before the failure was written. A missing
    // sequence counts as 0 and fails the comparison.
    EXPECT_EQ(storedDocument().find("sequence") ? json::asArray(*storedDocument().find("sequence"))->size() : 0u, 4u);
}

TEST_F(SequenceBuilderPageUiTest, ClosingRightAfterAnEditKeepsTheEdit)
{
    // The long delay guarantees that the auto-save is still pending when the page is destroyed.
    auto page = open(500);
    page->deleteAction(0);
    EXPECT_TRUE(page->isAutoSavePending());
    page.reset();
    // The page is gone, so the wait is on the shared store, which finishes the write. The
    // remaining 1023 separator does not contain the text "123", so the check looks at the deleted
    // row alone.
    ASSERT_TRUE(waitUntil([&] { return AutomationSetupStore::instance().isIdle() && !storedSequence().contains("123"); }));
    EXPECT_TRUE(storedSequence().startsWith(R"([{"type":"clickTarget")")) << storedSequence().toStdString();
}

// A sequence that cannot be parsed shows as empty, but the file still holds it. Writing the
// empty-looking list back would destroy it, so replacing it takes an explicit confirmation.
TEST_F(SequenceBuilderPageUiTest, AnUnreadableStoredSequenceIsShownAndReplacedOnlyWhenConfirmed)
{
    const QByteArray broken = R"({"version":"2.0","targets":{"a":{}},"sequence":[{"type":"delay","parameters":{}},)"
                              R"({"type":"delay","parameters":"<b>x</b>"}]})";
    writeConfig(broken);
    auto page = open();
    // The message counts actions from 1: the second entry is at fault because its parameters are a
    // string.
    EXPECT_EQ(messageOn(page.get()), "Error loading sequence: Stored sequence is unreadable (action 2): \"parameters\" is not an object");
    EXPECT_TRUE(page->emptyView()->isVisible());

    // An auto-save never replaces it; a save asks, and "Cancel" keeps the file.
    page->model()->insertAction(0, action(R"({"type":"ensureWindowFocus","parameters":{}})"));
    // The row was put straight into the model, past the page's own edit methods, so the auto-save
    // is requested by hand.
    page->scheduleAutoSave();
    test::spinFor(std::chrono::milliseconds(120));
    EXPECT_EQ(configBytes(), broken);
    EXPECT_TRUE(page->hasUnsavedChanges());
    // The save is started but not awaited yet. It waits for the dialog, and the dialog is answered
    // by this same thread, so awaiting here would block.
    auto save = page->saveSequence(true);
    QDialog* ask = modal<QDialog>("replaceUnreadableDialog");
    ASSERT_TRUE(ask);
    QTest::mouseClick(ask->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    // A returned value means that nothing was stored, as after this cancel; an empty result
    // further down means success.
    EXPECT_TRUE(await(std::move(save)).has_value());
    EXPECT_EQ(configBytes(), broken);

    save = page->saveSequence(true);
    ask = modal<QDialog>("replaceUnreadableDialog");
    ASSERT_TRUE(ask);
    QTest::mouseClick(ask->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    EXPECT_FALSE(await(std::move(save)).has_value());
    EXPECT_EQ(storedSequence(), R"([{"type":"ensureWindowFocus","targetId":null,"parameters":{}}])");
    // Confirming replaces only the sequence, and the other keys of the file are kept.
    EXPECT_TRUE(configBytes().contains(R"("targets":{"a":{}})"));
}

TEST_F(SequenceBuilderPageUiTest, AddAndEditGoThroughTheDialog)
{
    auto page = open();
    QTest::mouseClick(page->toolbarButton("Add Action"), Qt::LeftButton);
    // The cast gives null both when no dialog is open and when it is of another type, so the
    // following assertion covers both.
    auto* dialog = qobject_cast<ActionEditDialog*>(modal<QDialog>("actionEditDialog"));
    ASSERT_TRUE(dialog);
    dialog->typePicker()->setCurrentIndex(dialog->typePicker()->findData("delay"));
    // Setting the index from code does not emit activated, which Qt reserves for a choice made by
    // the user, so it is sent by hand.
    emit dialog->typePicker()->activated(dialog->typePicker()->currentIndex());
    ASSERT_TRUE(dialog->primaryButton()->isEnabled());
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->actions().size() == 6u; }));
    // The new action goes to the end of the list, with the 50 milliseconds the dialog offers for a
    // delay.
    EXPECT_EQ(page->actions().back().integerParameter("milliseconds").value(), 50);
    EXPECT_TRUE(page->hasUnsavedChanges());

    // Cancelling an edit changes nothing.
    click(*page, 1, Button::edit);
    dialog = qobject_cast<ActionEditDialog*>(modal<QDialog>("actionEditDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Edit Action");
    EXPECT_EQ(dialog->primaryButton()->text(), "Save Changes");
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(page->actions()[1].type, "clickTarget");

    // Taken before the edit, to show afterwards that the row was replaced in place and not removed
    // and inserted anew.
    const quint64 identity = page->model()->identities()[4];
    click(*page, 4, Button::edit);
    dialog = qobject_cast<ActionEditDialog*>(modal<QDialog>("actionEditDialog"));
    ASSERT_TRUE(dialog);
    auto* ms = qobject_cast<QLineEdit*>(dialog->parameterField("milliseconds"));
    ASSERT_TRUE(ms);
    EXPECT_EQ(ms->text(), "40");
    // Selecting the old text makes the typing replace it instead of adding digits to the 40.
    ms->selectAll();
    QTest::keyClicks(ms, "75");
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->actions()[4].integerParameter("milliseconds").value() == 75; }));
    EXPECT_EQ(page->model()->identities()[4], identity);
    ASSERT_TRUE(waitUntil([&] { return storedSequence().contains(R"("milliseconds":75)"); }));
}

}  // namespace

namespace {

// Results are rounded to whole milliseconds, kept at 1 or more, and moved off any value that would
// turn an ordinary delay into a separator.
TEST(DelayAdjustmentTest, ScaledDelaysStayOrdinaryAndAtLeastOne)
{
    struct Row {
        qint64 ms;
        double factor;
        qint64 result;
    };
    // 3 x 0.5 is 1.5 and rounds up to 2; 100 / 1.5 is 66.7 and gives 67. 186 x 1.2 is 223.2, which
    // would round to the separator 223, so it becomes 224. A negative delay ends at 1, and the
    // last row needs more than 32 bits.
    for (const Row& row : std::vector<Row>{{500, 1.2, 600},
                                           {186, 1.2, 224},  // 223 would be a separator
                                           {1, 0.5, 1},
                                           {3, 0.5, 2},
                                           {100, 1 / 1.5, 67},
                                           {-77, 2.0, 1},
                                           {2147483647, 2.0, 4294967294}})
        EXPECT_EQ(SequenceBuilderPage::adjustedDelay(row.ms, row.factor), row.result) << row.ms << " x " << row.factor;
}

class SequenceBuilderBulkUiTest : public test::AutomationPagesTest {
protected:
    // The sequence is pasted into the document as it stands, so it must be a complete JSON array.
    std::unique_ptr<SequenceBuilderPage> open(const QByteArray& sequence)
    {
        writeConfig(R"({"version":"2.0","targets":{"t":{}},"sequence":)" + sequence + "}");
        auto page = std::make_unique<SequenceBuilderPage>(SequenceBuilderOptions{40});
        page->resize(900, 700);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
};

// The factor applies to ordinary delays only: 500 becomes 600 and 186 becomes 224, while the 1023
// separator keeps its value and is reported as skipped. The click action counts as neither.
TEST_F(SequenceBuilderBulkUiTest, AdjustingDelaysSkipsSeparatorsAndStoresAtOnce)
{
    auto page = open(R"([{"type":"delay","parameters":{"milliseconds":500}},{"type":"delay","parameters":{"milliseconds":1023}},)"
                     R"({"type":"delay","parameters":{"milliseconds":186}},{"type":"clickTarget","targetId":"t","parameters":{}}])");
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    QTest::mouseClick(page->toolbarButton("Adjust Delays"), Qt::LeftButton);
    QDialog* dialog = modal<QDialog>("adjustDelaysDialog");
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->grab().isNull());
    QTest::mouseClick(dialog->findChild<QPushButton*>("×1.2"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Adjusted 2 delays by ×1.2 (skipped 1 delimiter)"); }))
        << messages.seen.join('|').toStdString();
    EXPECT_EQ(page->actions()[0].integerParameter("milliseconds").value(), 600);
    EXPECT_EQ(page->actions()[1].integerParameter("milliseconds").value(), 1023);
    EXPECT_EQ(page->actions()[2].integerParameter("milliseconds").value(), 224);
    // If the scaled value had become a separator, the sequence would have gained a group boundary.
    EXPECT_FALSE(isChainDelimiter(page->actions()[2]));
    EXPECT_TRUE(storedSequence().contains("\"milliseconds\":224"));

    // A failed store says so, shows no success and leaves the values unsaved.
    blockConfigFile();
    // Clears the earlier success text, so the checks below see only what the failing store
    // reports.
    messages.seen.clear();
    page->adjustDelays(0.5);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty() && !page->isSaving(); }));
    // Waits past the 40 millisecond auto-save as well, so a late success message would still be
    // caught.
    test::spinFor(std::chrono::milliseconds(60));
    EXPECT_TRUE(messages.seen.first().startsWith("Error saving sequence: "));
    EXPECT_FALSE(messages.seen.join('|').contains("Adjusted"));
    EXPECT_TRUE(page->hasUnsavedChanges());
    // The new values stay on the page although the store failed: 600 x 0.5 is 300.
    EXPECT_EQ(page->actions()[0].integerParameter("milliseconds").value(), 300);
}

// The only delay here is a separator, so the page reports this directly and does not ask for a
// factor.
TEST_F(SequenceBuilderBulkUiTest, OnlySeparatorsLeaveNothingToAdjust)
{
    auto page = open(R"([{"type":"delay","parameters":{"milliseconds":123}},{"type":"clickTarget","targetId":"t","parameters":{}}])");
    QTest::mouseClick(page->toolbarButton("Adjust Delays"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messageOn(page.get()) == "No adjustable delays found in sequence"; }));
    EXPECT_FALSE(modal<QDialog>("adjustDelaysDialog"));
}

TEST_F(SequenceBuilderBulkUiTest, ConfiguringGroupsStoresTheirSettingsAndCancelSaysSo)
{
    auto page = open(R"([{"type":"pasteToFocused","parameters":{"text":"{icd}"}},{"type":"delay","parameters":{"milliseconds":123}},)"
                     R"({"type":"clickTarget","targetId":"t","parameters":{}}])");
    Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    // The test gives up its ownership before the push, so the unique_ptr does not delete a page
    // that is now shown by the navigator.
    SequenceBuilderPage* builder = page.release();
    navigator.push(builder);
    test::AutomationPagesTest::Messages messages;
    watchMessages(builder, messages);

    QTest::mouseClick(builder->toolbarButton("Configure Groups"), Qt::LeftButton);
    auto* groups = qobject_cast<GroupConfigurationPage*>(navigator.currentPage());
    ASSERT_TRUE(groups);
    ASSERT_TRUE(waitUntil([&] { return groups->isLoaded(); }));
    // Leaving through Cancel must bring the builder back and be reported there, not pass silently.
    QTest::mouseClick(groups->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Group configuration cancelled"); }));
    EXPECT_EQ(navigator.currentPage(), builder);

    QTest::mouseClick(builder->toolbarButton("Configure Groups"), Qt::LeftButton);
    // The configuration page is fetched again, because the cancelled one has left the navigator
    // and its pointer must not be used any more.
    groups = qobject_cast<GroupConfigurationPage*>(navigator.currentPage());
    ASSERT_TRUE(groups);
    ASSERT_TRUE(waitUntil([&] { return groups->isLoaded(); }));
    // Group 0 is the paste of the billing codes in front of the separator. Group 1, the click
    // action, keeps its default, so the message below counts one configured group.
    QComboBox* picker = groups->executionPicker(0);
    picker->setCurrentIndex(picker->findData("send_each_json_key"));
    // As with the action type, the choice has to be announced by hand after the index is set from
    // code.
    emit picker->activated(picker->currentIndex());
    QCoreApplication::processEvents();
    QTest::mouseClick(groups->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return messages.seen.contains("Sequence and group configuration saved with 1 configured groups");
    })) << messages.seen.join('|').toStdString();
    EXPECT_EQ(navigator.currentPage(), builder);
    // The message alone does not prove the store, so the chosen mode is also looked up in the
    // file.
    EXPECT_TRUE(configBytes().contains("send_each_json_key"));
}

}  // namespace
