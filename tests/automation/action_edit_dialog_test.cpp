// The action dialog: which inputs a type shows, when it may be saved, and what it builds.

#include "automation_pages_fixture.h"

#include "automation/action_edit_dialog.h"
#include "automation/automation_action_catalog.h"
#include "automation/placeholder_insert_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// Both parse results are dereferenced without a check, so the literal has to be a JSON object with
// a string type and a parameters object.
SequenceAction action(const QString& json)
{
    return *SequenceAction::fromJson(*json::parseObject(json.toUtf8()));
}

// Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the signal is
// sent by hand to reach handlers of either kind. A failed ASSERT leaves only this helper; the
// calling test runs on.
void choose(QComboBox* box, const QVariant& data)
{
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << data.toString().toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The second argument says whether an expression is required. Each row expects only the first
// problem found, so the order of the checks is pinned along with the wording: "{a]x[}" does not
// end in a bracket and is reported as missing one, while "{a][1]}" does and is reported as
// misplaced.
TEST(PlaceholderExpressionTest, FirstProblemOfAnExpression)
{
    // An index has to parse as a number before its range of 0 to 3 is checked. That is why the
    // twenty-digit index counts as "must be a number", while 4 gets the range message.
    const std::vector<std::pair<QString, std::optional<QString>>> rows{
        {"{icd}", std::nullopt},
        {"  {icd[2]} ", std::nullopt},
        {"{icd[0]}", std::nullopt},
        {"", "Please enter a placeholder expression"},
        {"icd", "Expression must be wrapped in curly braces: {placeholder}"},
        {"{icd", "Expression must be wrapped in curly braces: {placeholder}"},
        {"{}", "Placeholder name cannot be empty"},
        {"{a[1]b}", "Invalid array notation - missing closing bracket"},
        {"{a]x[}", "Invalid array notation - missing closing bracket"},
        {"{a][1]}", "Invalid array notation - misplaced closing bracket"},
        {"{a[]}", "Array index cannot be empty"},
        {"{a[x]}", "Array index must be a number"},
        {"{a[-1]}", "Array index must be a positive number"},
        {"{icd[4]}", "Array index must be between 0 and 3"},
        {"{[1]}", "Placeholder name cannot be empty"},
        {"{a{b}", "Nested braces are not allowed"},
        {"{a]}", "Mismatched brackets in array notation"},
        {"{any:icd,ebm}", std::nullopt},
        {"{a[99999999999999999999]}", "Array index must be a number"},
    };
    for (const auto& [expression, problem] : rows)
        EXPECT_EQ(validatePlaceholderExpression(expression, true), problem) << expression.toStdString();
    // The empty text that is a problem in the table above is accepted once the expression is
    // optional.
    EXPECT_EQ(validatePlaceholderExpression("", false), std::nullopt);
}

TEST(AutomationActionCatalogTest, TypesAndKeys)
{
    ASSERT_EQ(AutomationActionCatalog::entries().size(), 17u);
    EXPECT_EQ(AutomationActionCatalog::entries().front().type, "ensureWindowFocus");
    EXPECT_FALSE(AutomationActionCatalog::find("sendCtrlA"));
    ASSERT_EQ(SendKeyChoices().size(), 75u);
    // Key codes may be negative, so they have to stay signed wherever they are stored or compared.
    EXPECT_TRUE(isSendKeyChoice(-17));
    EXPECT_TRUE(isSendKeyChoice(57));
    EXPECT_FALSE(isSendKeyChoice(124));
    EXPECT_EQ(AutomationActionCatalog::parameterLabel("timeoutMs"), "Verification Timeout (ms)");
    // A key without a label of its own comes back unchanged.
    EXPECT_EQ(AutomationActionCatalog::parameterLabel("custom"), "custom");
}

class ActionEditDialogUiTest : public test::AutomationPagesTest {
protected:
    // The base SetUp has to run first: it installs the ConfigPaths instance from which writeConfig
    // takes the file's path.
    void SetUp() override
    {
        AutomationPagesTest::SetUp();
        // The three targets differ in what names they store: a friendly name and a name, a name
        // only, and nothing. The name with markup shows whether the picker would render it.
        writeConfig(R"({"version":"2.0","targets":{)"
                    R"("patient_name":{"friendlyName":"Patient Name 1","name":"Mustermann, Max"},)"
                    R"("target_1":{"name":"<b>Befund</b>"},"target_2":{}},"sequence":[]})");
    }
    // Without an argument the dialog adds a new step, with one it edits that step. Targets load
    // after the dialog is shown, so callers get it back only when loading has ended or the wait
    // has run out, which is recorded as a failure.
    std::unique_ptr<ActionEditDialog> open(std::optional<SequenceAction> edited = std::nullopt)
    {
        auto dialog = std::make_unique<ActionEditDialog>(std::move(edited));
        dialog->show();
        EXPECT_TRUE(waitUntil([&] { return !dialog->isLoadingTargets(); }));
        return dialog;
    }
};

TEST_F(ActionEditDialogUiTest, ANewStepStartsEmptyAndDelayIsReadyAtOnce)
{
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), "Add Action");
    EXPECT_EQ(dialog->primaryButton()->text(), "Add Action");
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    EXPECT_FALSE(dialog->selectedType());
    EXPECT_FALSE(dialog->targetPicker());
    EXPECT_FALSE(dialog->skipBox()->isChecked());
    EXPECT_TRUE(dialog->preprocessingPanel());
    // Grabbing renders the whole dialog, so painting is exercised as well.
    EXPECT_FALSE(dialog->grab().isNull());

    // The delay arrives with 50 filled in, which is why it can be saved without any typing.
    choose(dialog->typePicker(), "delay");
    auto* ms = qobject_cast<QLineEdit*>(dialog->parameterField("milliseconds"));
    ASSERT_TRUE(ms);
    EXPECT_EQ(ms->text(), "50");
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());

    // Numbers: digits only, at least 1, and 32 bits.
    struct Row {
        const char* typed;
        // What the field holds after refusing characters: typing "+5" leaves "5", and "12a" leaves
        // "12".
        QString shown;
        bool valid;
    };
    // Eleven nines are cut to ten digits, and 9999999999 is still above the 32-bit limit of
    // 2147483647, so the step can't be saved. The limit itself is accepted.
    for (const Row& row : std::vector<Row>{{"0", "0", false},
                                           {"12a", "12", true},
                                           {"+5", "5", true},
                                           {"", "", false},
                                           {"99999999999", "9999999999", false},
                                           {"2147483647", "2147483647", true}}) {
        SCOPED_TRACE(row.typed);
        ms->clear();
        // Real key events are used so that each character passes the field's input filter as it
        // would for a user.
        QTest::keyClicks(ms, row.typed);
        EXPECT_EQ(ms->text(), row.shown);
        EXPECT_EQ(dialog->primaryButton()->isEnabled(), row.valid);
        EXPECT_EQ(dialog->fieldMessage("milliseconds"), row.valid ? "" : "Please enter a valid positive number");
    }
    // Relies on the last row above, whose value is still in the field.
    EXPECT_EQ(dialog->buildAction().integerParameter("milliseconds").value(), 2147483647);

    choose(dialog->typePicker(), "sendKey");
    EXPECT_EQ(dialog->keyPicker()->currentIndex(), -1);
    EXPECT_EQ(dialog->fieldMessage("vkCode"), "Please select a key");
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    choose(dialog->keyPicker(), QVariant::fromValue(qint64(-15)));
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    // The whole map is compared, so this also shows that the milliseconds of the delay chosen
    // before are gone.
    EXPECT_EQ(json::write(dialog->buildAction().parameters).value(), QByteArray(R"({"vkCode":-15})"));

    // A type without parameters builds an empty map, plus the skip condition when set.
    choose(dialog->typePicker(), "ensureWindowFocus");
    // Ticking the box with an empty field is an error at once, since a ticked condition needs an
    // expression.
    clickButton(dialog->skipBox());
    EXPECT_EQ(dialog->skipError(), "Please enter a placeholder expression");
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    QTest::keyClicks(dialog->skipField(), " {icd[1]} ");
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    // The blanks typed around the expression are trimmed before it is stored.
    EXPECT_EQ(json::write(dialog->buildAction().parameters).value(), QByteArray(R"({"skipIfEmpty":"{icd[1]}"})"));
}

TEST_F(ActionEditDialogUiTest, TargetStepsNeedARecordedTargetAndText)
{
    auto dialog = open();
    choose(dialog->typePicker(), "pasteToTargetWithVerify");
    ASSERT_TRUE(dialog->targetPicker());
    // Names are the stored friendly names, else the stored name, else the id, and stay plain text.
    QStringList names;
    // Items are compared in the order of the stored targets.
    for (int i = 0; i < dialog->targetPicker()->count(); ++i)
        names << dialog->targetPicker()->itemText(i);
    EXPECT_EQ(names, QStringList({"Patient Name 1", "<b>Befund</b>", "target_2"}));
    EXPECT_EQ(qobject_cast<QLineEdit*>(dialog->parameterField("timeoutMs"))->text(), "500");
    auto* text = qobject_cast<QPlainTextEdit*>(dialog->parameterField("text"));
    ASSERT_TRUE(text);
    EXPECT_EQ(dialog->fieldMessage("text"), "Please enter text");
    // While the text is empty the preview shows a fixed sample; once something is typed it shows
    // that text instead.
    EXPECT_EQ(dialog->previewSampleContent(), "Sample text with\nmultiple lines\nfor preview");
    QTest::keyClicks(text, "Befund: ");
    // Text alone isn't enough: the step still lacks a target.
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    choose(dialog->targetPicker(), "target_1");
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    // The placeholder button inserts at the cursor.
    auto* button = dialog->findChild<PlaceholderInsertButton*>();
    ASSERT_TRUE(button);
    button->insertPlaceholder(PlaceholderInsertButton::menuEntries().first());
    // The menu entry is a bare name, and the insertion adds the braces.
    EXPECT_EQ(text->toPlainText(), "Befund: {" + PlaceholderInsertButton::menuEntries().first() + "}");
    EXPECT_EQ(dialog->previewSampleContent(), text->toPlainText());
    const SequenceAction built = dialog->buildAction();
    EXPECT_EQ(built.targetId, "target_1");
    EXPECT_EQ(built.textParameter("text"), text->toPlainText());
    EXPECT_EQ(built.integerParameter("timeoutMs").value(), 500);

    // Another type forgets target, texts and skip settings.
    choose(dialog->typePicker(), "clickTarget");
    // Both types need a target, yet the choice is not carried from one to the other.
    EXPECT_EQ(dialog->targetPicker()->currentIndex(), -1);
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    EXPECT_FALSE(dialog->buildAction().parameters.contains("text"));
}

// Opens stored steps whose target or parameters have no input in the dialog and checks what
// buildAction returns for them.
TEST_F(ActionEditDialogUiTest, AnEditedStepKeepsWhatTheDialogDoesNotShow)
{
    auto dialog = open(action(R"({"type":"clickTarget","targetId":"gone_3","parameters":{"skipIfEmpty":"{icd[2]}",)"
                              R"("extra":7,"flag":true,"note":"x"}})"));
    EXPECT_EQ(dialog->windowTitle(), "Edit Action");
    EXPECT_TRUE(dialog->skipBox()->isChecked());
    EXPECT_EQ(dialog->skipField()->text(), "{icd[2]}");
    EXPECT_FALSE(dialog->skipError());
    // A target that is no longer recorded keeps its id and says so.
    ASSERT_TRUE(dialog->targetPicker());
    EXPECT_EQ(dialog->targetPicker()->currentText(), "gone_3 (not recorded)");
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
    const SequenceAction built = dialog->buildAction();
    EXPECT_EQ(built.targetId, "gone_3");
    // The byte comparison fixes the order too: the string note, then the number extra, with the
    // skip condition last. The stored order is not kept, and the boolean flag is not in the
    // result.
    EXPECT_EQ(json::write(built.parameters).value(), QByteArray(R"({"note":"x","extra":7,"skipIfEmpty":"{icd[2]}"})"));

    // Selecting everything first makes the typed text replace the old expression instead of
    // extending it.
    dialog->skipField()->selectAll();
    QTest::keyClicks(dialog->skipField(), "{icd[5]}");
    EXPECT_EQ(dialog->skipError(), "Array index must be between 0 and 3");
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    EXPECT_FALSE(dialog->grab().isNull());

    // A type without a target keeps a stored target id.
    auto focus = open(action(R"({"type":"ensureWindowFocus","targetId":"t","parameters":{}})"));
    EXPECT_EQ(focus->buildAction().targetId, "t");
}

TEST_F(ActionEditDialogUiTest, WithoutRecordedTargetsTheSectionSaysSo)
{
    QFile::remove(configPath());
    // The setup is cached, so removing the file has to be followed by this call for the dialog to
    // see that no targets are left.
    ConfigPaths::instance().invalidateSetupCache();
    auto dialog = open();
    choose(dialog->typePicker(), "clickTarget");
    EXPECT_EQ(dialog->sectionMessage(), "No targets available. Please record some targets first.");
    EXPECT_FALSE(dialog->primaryButton()->isEnabled());
    // Setting the clipboard needs no target, so the lack of recorded ones must not block this
    // type.
    choose(dialog->typePicker(), "setClipboardText");
    auto* text = qobject_cast<QPlainTextEdit*>(dialog->parameterField("text"));
    ASSERT_TRUE(text);
    QTest::keyClicks(text, "x");
    EXPECT_TRUE(dialog->primaryButton()->isEnabled());
}

}  // namespace
