/*
 * Runs the in-memory desktop through target lookup, text editing, scripted events and waits, and
 * checks the status codes the automation relies on. Calls act on a window handle, return a status
 * and are recorded with the path of the element they reached. In these tests 0 is success, -1
 * means not found or timed out, -2 marks a browser selector, and -3 a missing window or an element
 * that refuses text. Time is the desktop's own clock, advanced by scripted delays and waits, so
 * results do not depend on the machine's speed.
 */
#include "platform/ui_automation/in_memory_desktop.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// Loads a new desktop on each call, so focus, field values and recorded calls do not carry over
// between tests.
std::shared_ptr<InMemoryDesktop> desktop()
{
    return InMemoryDesktop::fromFile(test::fixturePath("automation/pvs_desktop.json")).value();
}

TEST(InMemoryDesktopTest, ResolvesRecordedTargetsLikeTheWindowsBackend)
{
    struct Case {
        const char* what;
        // The fifth argument of make picks the lookup: 0 automation id, 1 name, 2 point, 3 tree
        // path, 4 browser selector.
        TargetInfo target;
        WindowHandle window;
        int status;
        // Child positions from the window down: "2.1" is child 1 of child 2. For a tree path the
        // last number of each level is that position, so 2 and then 0 give "2.0".
        const char* path;
    };
    // Twenty levels are more than the fixture's tree has, so the walk must stop with "not found"
    // when the children run out.
    std::vector<TreePathLevel> deep(20, TreePathLevel{0, {}, 0});
    const Case cases[] = {
        {"automation id", TargetInfo::make("txtBefund", 0, 0, 0, 0, {}), 1001, 0, "1"},
        {"name in the id field", TargetInfo::make("Leistung", 0, 0, 0, 1, {}), 1001, 0, "2.1"},
        {"deepest element at the point", TargetInfo::make({}, 0, 25, 305, 2, {}), 1001, 0, "2.1"},
        {"tree path", TargetInfo::make({}, 0, 0, 0, 3, {{50033, "TPanel", 2}, {50004, "TEdit", 0}}), 1001, 0, "2.0"},
        {"a point on the window only", TargetInfo::make({}, 0, 900, 500, 2, {}), 1001, -1, ""},
        {"a point outside everything", TargetInfo::make({}, 0, -5, -5, 2, {}), 1001, -1, ""},
        {"tree path of depth 0", TargetInfo::make({}, 0, 0, 0, 3, {}), 1001, -1, ""},
        {"tree path of the wrong class", TargetInfo::make({}, 0, 0, 0, 3, {{50033, "TGroup", 2}}), 1001, -1, ""},
        {"tree path past the children", TargetInfo::make({}, 0, 0, 0, 3, {{50033, "TPanel", 9}}), 1001, -1, ""},
        {"tree path deeper than the tree", TargetInfo::make({}, 0, 0, 0, 3, deep), 1001, -1, ""},
        {"unknown automation id", TargetInfo::make("nirgends", 0, 0, 0, 0, {}), 1001, -1, ""},
        {"empty automation id", TargetInfo::make({}, 0, 0, 0, 0, {}), 1001, -1, ""},
        {"browser selector", TargetInfo::make("#x", 0, 0, 0, 4, {}), 1001, -2, ""},
        {"null handle", TargetInfo::make("txtBefund", 0, 0, 0, 0, {}), 0, -3, ""},
        {"unknown handle", TargetInfo::make("txtBefund", 0, 0, 0, 0, {}), 4711, -3, ""},
    };
    for (const Case& c : cases) {
        // A new desktop per row, so that the last recorded call is this row's click. Failed clicks
        // are recorded too, with an empty path.
        auto d = desktop();
        EXPECT_EQ(test::await(d->clickTarget(c.target, c.window)), c.status) << c.what;
        EXPECT_EQ(d->calls().back().elementPath, QString::fromUtf8(c.path)) << c.what;
    }
    // A closed window refuses before anything happens.
    auto d = desktop();
    d->closeWindow(1001);
    EXPECT_EQ(test::await(d->pasteToTargetSimple(TargetInfo::make("txtBefund", 0, 0, 0, 0, {}), 1001, "x")), -3);
    // The empty clipboard shows that the window is checked before the text is copied.
    EXPECT_EQ(d->clipboard(), "");
}

TEST(InMemoryDesktopTest, FieldsBehaveAsTextFields)
{
    auto d = desktop();
    const TargetInfo status = TargetInfo::make("txtStatus", 0, 0, 0, 0, {});
    EXPECT_EQ(test::await(d->clickTarget(status, 1001)), 0);
    EXPECT_EQ(test::await(d->sendKeySequence(1001, "!", 0)), 0);
    EXPECT_EQ(d->fieldValue("txtStatus"), "bereit!");
    // Shortcut -1 selects the whole text: the paste that follows replaces "bereit!" instead of
    // being added to it.
    EXPECT_EQ(test::await(d->sendShortcut(1001, -1)), 0);
    EXPECT_EQ(test::await(d->pasteToFocused(1001, "fertig")), 0);
    EXPECT_EQ(d->fieldValue("txtStatus"), "fertig");
    // Key 0x08 is Backspace and removes the last character.
    EXPECT_EQ(test::await(d->sendKey(1001, 0x08)), 0);
    EXPECT_EQ(d->fieldValue("txtStatus"), "ferti");
    // Tab moves to the next field of the window.
    EXPECT_EQ(test::await(d->clickTarget(TargetInfo::make("txtAnamnese", 0, 0, 0, 0, {}), 1001)), 0);
    EXPECT_EQ(test::await(d->sendKey(1001, 0x09)), 0);
    EXPECT_EQ(d->focusedAutomationId(), "txtBefund");
    // A button takes no text.
    EXPECT_EQ(test::await(d->pasteToTargetSimple(TargetInfo::make("btnSave", 0, 0, 0, 0, {}), 1001, "x")), -3);
    // Reading from a button still works and gives its caption.
    EXPECT_EQ(test::await(d->getTargetText(TargetInfo::make("btnSave", 0, 0, 0, 0, {}), 1001)), "Speichern");
}

TEST(InMemoryDesktopTest, ScriptedFocusStealAndDelays)
{
    auto d = desktop();
    d->setOperationDelay("clickTarget", 30);
    // Calls are counted from 1: the click is call 1, and the focus moves to txtStatus at call 2,
    // the paste.
    d->stealFocusAtCall(2, "txtStatus");
    EXPECT_EQ(test::await(d->clickTarget(TargetInfo::make("txtAnamnese", 0, 0, 0, 0, {}), 1001)), 0);
    // Another control took the focus: the paste lands there, as it would on the real desktop.
    EXPECT_EQ(test::await(d->pasteToFocused(1001, " X")), 0);
    EXPECT_EQ(d->fieldValue("txtAnamnese"), "");
    EXPECT_EQ(d->fieldValue("txtStatus"), "bereit X");
    // The click is stamped with the clock after its 30 ms delay.
    EXPECT_EQ(d->calls().front().timeMs, 30);
    EXPECT_EQ(d->calls().back().elementPath, "4");
}

TEST(InMemoryDesktopTest, WindowsWaitsAndTheRecordingPoint)
{
    auto d = desktop();
    // The same window is found by "@" with its class or by its program name. "@TEdit" names the
    // class of a field and not of a window, so it finds nothing.
    EXPECT_EQ(test::await(d->findWindow("@TMedistarMain"))->handle, 1001);
    EXPECT_EQ(test::await(d->findWindow("erika"))->handle, 1002);
    EXPECT_EQ(test::await(d->findWindow("medistar.exe"))->handle, 1001);
    EXPECT_FALSE(test::await(d->findWindow("@TEdit")));

    const TargetInfo befund = TargetInfo::make("txtBefund", 0, 0, 0, 0, {});
    // The value appears at 250 ms. The first wait gives up at 100; the second could last until 300
    // but ends at 250, as soon as the text is there.
    d->setValueAt(250, "txtBefund", "geladen");
    EXPECT_EQ(test::await(d->waitForTargetContainsText(befund, 1001, "geladen", 100)), -1);
    EXPECT_EQ(d->nowMs(), 100);
    EXPECT_EQ(test::await(d->waitForTargetContainsText(befund, 1001, "geladen", 200)), 0);
    EXPECT_EQ(d->nowMs(), 250);
    // The field already holds "geladen" and nothing else is scripted, so no change comes within
    // the 50 ms.
    EXPECT_EQ(test::await(d->waitForFieldChange(befund, 1001, "geladen", 50)), -1);

    const auto element = test::await(d->elementAtPoint(25, 255));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->automationId, "txtDiagnose");
    EXPECT_EQ(element->window, 1001);
    EXPECT_EQ(element->treePath, (std::vector<TreePathLevel>{{50033, "TPanel", 2}, {50004, "TEdit", 0}}));
    // The recorded path finds the element again.
    EXPECT_EQ(test::await(d->clickTarget(TargetInfo::make({}, 0, 0, 0, 3, element->treePath), 1001)), 0);
    EXPECT_EQ(d->focusedAutomationId(), "txtDiagnose");

    // Refused as a whole: a top level that is not an object, two windows sharing a handle, and an
    // unknown kind of script step.
    EXPECT_FALSE(InMemoryDesktop::fromJson("[]"));
    EXPECT_FALSE(InMemoryDesktop::fromJson(R"({"windows":[{"handle":1},{"handle":1}]})"));
    EXPECT_FALSE(InMemoryDesktop::fromJson(R"({"script":[{"kind":"explode"}]})"));
}

}  // namespace
