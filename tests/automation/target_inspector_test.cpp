// The recorded tree path of a target as the edit dialog shows it, and re-recording from there.

#include "automation_pages_fixture.h"

#include "automation/automation_service.h"
#include "automation/automation_setup_page.h"
#include "automation/target_inspector_panel.h"
#include "dictation/hotkey_service.h"
#include "platform/ui_automation/in_memory_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// Anything that isn't a JSON array comes back as an empty one, which the panel treats as having no
// path.
QJsonArray pathOf(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// Fixes the indentation, the order of the members and the missing newline at the end. QJsonObject
// keeps its keys sorted by name, so the order level, controlType, controlTypeName, className,
// index would not survive a plain trip through it.
TEST(TargetInspectorTest, TreePathJsonByteForByte)
{
    EXPECT_EQ(TargetInspectorPanel::treePathJson(std::nullopt), QByteArray("[]"));
    EXPECT_EQ(TargetInspectorPanel::treePathJson(QJsonArray()), QByteArray("[]"));
    // Missing members stay null; the name of a missing type is that of type 0.
    const QJsonArray path = pathOf(R"([{"controlType":50033,"className":"T\"Panel","index":2},{"className":"X"},)"
                                   R"({"controlType":12345,"index":0}])");
    // Level is the position in the array, counted from 0. The second entry has no type, so
    // controlType is null while its name reads "Control(0)", and the quote in the first class name
    // is escaped again on output.
    EXPECT_EQ(TargetInspectorPanel::treePathJson(path), QByteArray(R"json([
  {
    "level": 0,
    "controlType": 50033,
    "controlTypeName": "Pane",
    "className": "T\"Panel",
    "index": 2
  },
  {
    "level": 1,
    "controlType": null,
    "controlTypeName": "Control(0)",
    "className": "X",
    "index": null
  },
  {
    "level": 2,
    "controlType": 12345,
    "controlTypeName": "Control(12345)",
    "className": null,
    "index": 0
  }
])json"));
}

TEST(TargetInspectorTest, ControlTypesAndMethods)
{
    struct Type {
        int id;
        const char* name;
        const char* icon;
    };
    // Id 50010 lies between two named types and still gets the fallback, so a gap inside the range
    // is treated like a number outside it. The fallback name carries the number as it is, negative
    // ones included.
    for (const Type& type : std::vector<Type>{{50000, "Button", "smart_button"},
                                              {50003, "ComboBox", "arrow_drop_down_circle"},
                                              {50004, "Edit", "edit_note"},
                                              {50006, "Image", "image_outlined"},
                                              {50007, "ListItem", "list_alt"},
                                              {50008, "List", "list"},
                                              {50009, "Menu", "menu"},
                                              {50011, "MenuItem", "menu_open"},
                                              {50020, "Text", "text_fields"},
                                              {50021, "ToolBar", "construction"},
                                              {50026, "Group", "folder_outlined"},
                                              {50032, "Window", "window"},
                                              {50033, "Pane", "dashboard_outlined"},
                                              {50010, "Control(50010)", "widgets"},
                                              {0, "Control(0)", "widgets"},
                                              {-1, "Control(-1)", "widgets"}}) {
        SCOPED_TRACE(type.id);
        EXPECT_EQ(TargetInspectorPanel::controlTypeName(type.id), type.name);
        EXPECT_EQ(TargetInspectorPanel::controlTypeIcon(type.id), type.icon);
    }
    struct Method {
        int method;
        const char* name;
    };
    for (const Method& method : std::vector<Method>{
             {0, "AutomationId"}, {1, "Name"}, {2, "Coordinates"}, {3, "Tree Path"}, {4, "Unknown"}, {-1, "Unknown"}}) {
        EXPECT_EQ(TargetInspectorPanel::methodName(method.method), method.name);
    }
    // Methods 4 and 9 are both unknown and share one colour, whereas the known methods 2 and 3
    // must differ.
    EXPECT_EQ(TargetInspectorPanel::methodColour(4), TargetInspectorPanel::methodColour(9));
    EXPECT_NE(TargetInspectorPanel::methodColour(2), TargetInspectorPanel::methodColour(3));
}

TEST(TargetInspectorTest, WithoutAPathTheBlockSaysWhy)
{
    struct Case {
        std::optional<QJsonArray> path;
        int method;
        const char* badge;
        const char* info;
    };
    // The text follows the method, not the kind of emptiness: method 3 suggests recording again,
    // and any other number here, even the unknown 4, says that the path belongs to method 3.
    for (const Case& shown : std::vector<Case>{
             {std::nullopt, 2, "Method 2: Coordinates", "Tree path is only available for Method 3 (Tree Path)."},
             {QJsonArray(), 3, "Method 3: Tree Path", "No tree path data available. Try re-recording the target."},
             {std::nullopt, 4, "Method 4: Unknown", "Tree path is only available for Method 3 (Tree Path)."}}) {
        SCOPED_TRACE(shown.badge);
        TargetInspectorPanel panel(shown.path, shown.method);
        // The panel has to be shown before the visibility checks, because a child of a hidden
        // parent reports itself as not visible and the check on the depth label would prove
        // nothing.
        panel.show();
        EXPECT_EQ(panel.methodBadge()->text(), shown.badge);
        // The colour is kept as a property in the text form of QColor::name, so it can be compared
        // without looking at pixels.
        EXPECT_EQ(panel.methodBadge()->property("colour").toString(),
                  TargetInspectorPanel::methodColour(shown.method).name());
        ASSERT_TRUE(panel.infoLabel());
        EXPECT_EQ(panel.infoLabel()->text(), shown.info);
        // Without a path the copy button and the level rows don't exist at all, while the depth
        // label exists and is merely hidden.
        EXPECT_FALSE(panel.copyButton());
        EXPECT_FALSE(panel.depthLabel()->isVisible());
        EXPECT_FALSE(panel.levelRow(0));
        EXPECT_FALSE(panel.grab().isNull());
    }
    // Switching the method changes the text too.
    TargetInspectorPanel panel(std::nullopt, 2);
    panel.setMethod(3);
    EXPECT_EQ(panel.infoLabel()->text(), "No tree path data available. Try re-recording the target.");
}

TEST(TargetInspectorTest, LevelsWithConnectorsAndTheTargetLast)
{
    // Each level tests something different: the first is complete, the second has an empty class
    // name, and the third has no type and a class name that looks like markup.
    const QJsonArray path =
        pathOf(R"([{"controlType":50032,"className":"TMain","index":0},{"controlType":50033,"className":"",)"
               R"("index":3},{"className":"<b>TEdit</b>","index":1}])");
    TargetInspectorPanel panel(path, 0);
    panel.resize(500, 500);
    panel.show();
    // The path shows whatever the method.
    EXPECT_EQ(panel.methodBadge()->text(), "Method 0: AutomationId");
    EXPECT_EQ(panel.depthLabel()->text(), "Depth: 3");
    ASSERT_TRUE(panel.copyButton());
    EXPECT_EQ(panel.copyButton()->toolTip(), "Copy tree path to clipboard");
    EXPECT_FALSE(panel.infoLabel());

    ASSERT_TRUE(panel.levelRow(0) && panel.levelRow(1) && panel.levelRow(2));
    EXPECT_FALSE(panel.levelRow(3));
    const auto connectors = panel.findChildren<TreeConnectorPainter*>();
    // Three levels give two connectors, and just one of them is marked as the last.
    ASSERT_EQ(connectors.size(), 2);
    EXPECT_EQ(std::ranges::count_if(connectors, [](auto* c) { return c->isLastLevel(); }), 1);
    EXPECT_FALSE(panel.levelRow(0)->findChild<QLabel*>("targetBadge"));
    // An empty class name leaves the line out instead of showing empty quotes.
    EXPECT_FALSE(panel.levelRow(1)->findChild<QLabel*>("classLine"));
    auto* target = panel.levelRow(2);
    ASSERT_TRUE(target->findChild<QLabel*>("targetBadge"));
    EXPECT_EQ(target->findChild<QLabel*>("controlTypeName")->text(), "Control(0)");
    EXPECT_EQ(target->findChild<QLabel*>("classLine")->text(), "Class: \"<b>TEdit</b>\"");
    // By default a QLabel guesses the format and would render the tags as bold text. Plain text
    // shows the class name exactly as recorded.
    EXPECT_EQ(target->findChild<QLabel*>("classLine")->textFormat(), Qt::PlainText);
    EXPECT_EQ(target->findChild<QLabel*>("indexLine")->text(), "Child Index: 1");
    EXPECT_EQ(target->findChild<QLabel*>("levelBadge")->text(), "L2");
    EXPECT_EQ(panel.levelRow(0)->findChild<QLabel*>("controlTypeName")->text(), "Window");
    EXPECT_FALSE(panel.grab().isNull());

    // A change of method updates the badge and leaves the level rows in place.
    panel.setMethod(3);
    EXPECT_EQ(panel.methodBadge()->text(), "Method 3: Tree Path");
    EXPECT_TRUE(panel.levelRow(2));

    // Cleared first, so text left over from earlier can't satisfy the comparison below.
    QApplication::clipboard()->clear();
    QTest::mouseClick(panel.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), TargetInspectorPanel::treePathJson(path));
}

// Stores two targets. "befund" was recorded by tree path and is referred to by patientNameConfig,
// so a re-record has to keep its id; "target_1" shows whether a neighbour is disturbed.
class TargetRerecordTest : public test::DemoDesktopPagesTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base call would only leave that call, so this wrapper stops
        // the set-up here as well.
        ASSERT_NO_FATAL_FAILURE(DemoDesktopPagesTest::SetUp());
        writeConfig(R"({"version":"2.0","targets":{"befund":{"friendlyName":"Befund","type":"generic","status":"valid",)"
                    R"("nativeTarget":{"automationId":"","hwnd":1001,"x":5,"y":6,"identificationMethod":3,)"
                    R"("treePath":[{"controlType":50032,"className":"TMedistarMain","index":0},)"
                    R"({"controlType":50004,"className":"TEdit","index":1}]}},)"
                    R"("target_1":{"friendlyName":"Anderes","type":"generic","status":"valid"}},)"
                    R"("sequence":[],"patientNameConfig":{"targetIds":["befund"]}})");
    }
    static TargetEditDialog* editDialog() { return modal<TargetEditDialog>("targetEditDialog"); }
};

// Follows one target from the edit dialog through the hotkey to the file. The dialog only closes
// and hands over to the page, which records at the pointer and then writes the result under the
// old id.
TEST_F(TargetRerecordTest, TheEditDialogShowsThePathAndReRecordReplacesItsTarget)
{
    HotkeyService hotkeys(HotkeyServiceOptions{});
    // Set before the page is built, because without a service the dialog hides its re-record
    // button.
    HotkeyService::setInstance(&hotkeys);
    QPoint pointer(50, 50);
    AutomationSetupPageOptions options;
    // Supplies a fixed point in place of the real mouse. The callback holds a reference, so the
    // point is declared before the page and outlives it.
    options.pointer = [&pointer] { return pointer; };
    auto page = std::make_unique<AutomationSetupPage>(options);
    page->resize(1000, 1200);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    test::spinFor(std::chrono::milliseconds(20));

    // The task stays open while the dialog is up. The dialog is looked up straight away, so it
    // must already be open when editTarget returns.
    auto edit = page->editTarget("befund");
    TargetEditDialog* dialog = editDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->inspector());
    EXPECT_EQ(dialog->inspector()->methodBadge()->text(), "Method 3: Tree Path");
    EXPECT_EQ(dialog->inspector()->depthLabel()->text(), "Depth: 2");
    // Choosing another method changes the badge at once, but the recorded levels stay visible.
    clickButton(dialog->findChild<QRadioButton*>("method_2"));
    EXPECT_EQ(dialog->inspector()->methodBadge()->text(), "Method 2: Coordinates");
    EXPECT_TRUE(dialog->inspector()->levelRow(1));
    ASSERT_TRUE(dialog->rerecordButton()->isVisible());
    EXPECT_FALSE(dialog->grab().isNull());
    // Taken after the switch to method 2, so the later comparison also shows that this unsaved
    // choice was dropped when the dialog closed.
    const QByteArray before = configBytes();
    QTest::mouseClick(dialog->rerecordButton(), Qt::LeftButton);
    test::await(std::move(edit));
    // Closing for a re-record writes nothing; the page waits for the hotkey.
    EXPECT_EQ(configBytes(), before);
    ASSERT_TRUE(page->isRecording());
    EXPECT_EQ(page->recordButton("generic")->text(), "Press F3 over target...");

    test::await(hotkeys.handleHotkeyPress());
    ASSERT_TRUE(waitUntil([&] { return !page->isRecording(); }));
    // The end of recording and the write to the file are waited for separately, so the checks
    // below don't depend on which comes first.
    ASSERT_TRUE(waitUntil([&] { return configBytes() != before; }));
    ASSERT_EQ(page->targets().size(), 2u);
    // The replaced target keeps its place in the order as well as its id.
    EXPECT_EQ(page->targets().front().first, "befund");
    const QJsonObject befund = page->targets().front().second;
    EXPECT_EQ(befund.value("friendlyName").toString(), "Befund");
    // The id was empty before and the method was 3. Both now come from the element under the
    // pointer, while the friendly name above is carried over.
    EXPECT_EQ(befund.value("nativeTarget").toObject().value("automationId").toString(), "txtAnamnese");
    EXPECT_EQ(befund.value("nativeTarget").toObject().value("identificationMethod").toInt(), 0);
    const QByteArray stored = configBytes();
    EXPECT_TRUE(stored.contains("txtAnamnese"));
    EXPECT_TRUE(stored.contains("Anderes"));
    EXPECT_TRUE(stored.contains("patientNameConfig"));
    // With "target_1" taken, this guards against the recording being stored as an additional
    // target under the next number.
    EXPECT_FALSE(stored.contains("target_2"));
    // The service is a local variable, so the global pointer is cleared before it goes out of
    // scope.
    HotkeyService::setInstance(nullptr);
}

TEST_F(TargetRerecordTest, WithoutTheHotkeyServiceReRecordIsHidden)
{
    auto page = std::make_unique<AutomationSetupPage>();
    page->show();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    auto edit = page->editTarget("befund");
    TargetEditDialog* dialog = editDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->rerecordButton()->isVisible());
    // Cancelling closes the dialog, which lets the pending task finish; awaiting it first would
    // wait for an answer that nobody gives.
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    test::await(std::move(edit));
    EXPECT_FALSE(page->isRecording());
}

}  // namespace
