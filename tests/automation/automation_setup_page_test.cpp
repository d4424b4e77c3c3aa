// The set-up page: the service's start, the PVS window search and the recorded targets.

#include "automation_pages_fixture.h"

#include "automation/automation_service.h"
#include "automation/automation_setup_page.h"
#include "dictation/hotkey_service.h"
#include "platform/log.h"
#include "platform/ui_automation/in_memory_desktop.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// Each test starts from a stored document with two targets, a sequence and the name settings, so a
// test that saves one section can check that the others survive. patient_name has a native record
// and markup in its friendly name; target_1 has neither a native record nor a friendly name.
class AutomationSetupPageUiTest : public test::DemoDesktopPagesTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone. The macro ends this
        // one as well, so no configuration is written into a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(DemoDesktopPagesTest::SetUp());
        writeConfig(R"({"version":"2.0","targets":{)"
                    R"("patient_name":{"friendlyName":"<img src=x>Patient Name 1","type":"patient_name","status":"valid",)"
                    R"("nativeTarget":{"automationId":"txtName","hwnd":1001,"identificationMethod":0}},)"
                    R"("target_1":{"type":"generic","status":"valid"}},)"
                    R"("sequence":[{"type":"delay","parameters":{"milliseconds":5}}],"patientNameConfig":{"mode":"single"}})");
    }
    std::unique_ptr<AutomationSetupPage> open()
    {
        auto page = std::make_unique<AutomationSetupPage>();
        page->resize(1000, 800);
        page->show();
        // Loading can still be under way after show(). The check is an EXPECT because ASSERT
        // cannot be used in a function that returns a value, so after a timeout the test still
        // gets the page.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
};

TEST_F(AutomationSetupPageUiTest, WithoutTheServiceTheErrorViewOffersRetry)
{
    // The backend is replaced before the page is built, so the page's first load already meets the
    // unavailable one.
    AutomationService::setBackend(std::make_shared<UnavailableUiAutomation>());
    auto page = open();
    const QString message = "Failed to initialize automation service: Native UI Automation is only available on Windows";
    EXPECT_EQ(page->errorMessage(), message);
    EXPECT_TRUE(page->errorLabel()->isVisible());
    EXPECT_EQ(page->errorLabel()->text(), message);
    EXPECT_FALSE(page->grab().isNull());
    // Retry meets the same backend and has to end in the same message. The way back stays open
    // while the way on stays closed.
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->errorMessage(), message);
    EXPECT_TRUE(page->backButton()->isEnabled());
    EXPECT_FALSE(page->nextButton()->isEnabled());
}

TEST_F(AutomationSetupPageUiTest, AFoundWindowIsSavedAtOnceAndKeepsTheOtherSections)
{
    auto page = open();
    ASSERT_FALSE(page->errorMessage()) << page->errorMessage()->toStdString();
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_EQ(page->targets().size(), 2u);
    EXPECT_FALSE(page->grab().isNull());

    // Only spaces keep the dialog open; "Cancel" ends without a message.
    QTest::mouseClick(page->selectWindowButton(), Qt::LeftButton);
    auto* dialog = modal<EmrWindowSearchDialog>("emrWindowSearchDialog");
    ASSERT_TRUE(dialog);
    // While the dialog is open the button is disabled and relabelled, so a second search cannot be
    // started beside the first.
    EXPECT_FALSE(page->selectWindowButton()->isEnabled());
    EXPECT_EQ(page->selectWindowButton()->text(), "Selecting...");
    QTest::keyClicks(dialog->field(), "   ");
    QTest::mouseClick(dialog->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isSearchingWindow(); }));
    EXPECT_EQ(messageOn(page.get()), "");

    test::AutomationPagesTest::Messages messages;
    // Watching begins before the click, so a message of this search cannot appear unnoticed.
    watchMessages(page.get(), messages);
    QTest::mouseClick(page->selectWindowButton(), Qt::LeftButton);
    dialog = modal<EmrWindowSearchDialog>("emrWindowSearchDialog");
    ASSERT_TRUE(dialog);
    QTest::keyClicks(dialog->field(), "nirgendwo");
    QTest::mouseClick(dialog->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isSearchingWindow(); }));
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("No window found matching \"nirgendwo\""); }));
    // A search without a match leaves the window unset; nothing is taken over from the text that
    // was typed.
    EXPECT_FALSE(page->emrWindow());

    QTest::mouseClick(page->selectWindowButton(), Qt::LeftButton);
    dialog = modal<EmrWindowSearchDialog>("emrWindowSearchDialog");
    ASSERT_TRUE(dialog);
    // The spaces around the text are cut before it is stored, so searchCriteria holds
    // "medistar.exe".
    QTest::keyClicks(dialog->field(), " medistar.exe ");
    QTest::mouseClick(dialog->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isSearchingWindow(); }));
    ASSERT_TRUE(page->emrWindow());
    EXPECT_EQ(page->emrWindow()->value("searchCriteria").toString(), "medistar.exe");
    EXPECT_EQ(page->emrWindow()->value("hwnd").toInteger(), 1001);
    EXPECT_TRUE(page->nextButton()->isEnabled());
    // The file is read without any save step in between: finding the window is what writes it.
    // emrWindow joins the document, while the three sections from SetUp have to remain.
    const json::Object document = storedDocument();
    const json::Value* window = document.find("emrWindow");
    // Both checks stand in one assertion because the next line dereferences the entry and its
    // object form.
    ASSERT_TRUE(window && json::asObject(*window));
    EXPECT_EQ(json::asInteger(*json::asObject(*window)->find("hwnd")), 1001);
    for (const char* key : {"targets", "sequence", "patientNameConfig"})
        EXPECT_TRUE(document.contains(key)) << key;
    EXPECT_FALSE(document.contains("windowTitlePatternSet"));
    EXPECT_TRUE(storedSequence().contains("\"milliseconds\":5"));
    EXPECT_FALSE(page->grab().isNull());
}

// The deletion asks first, then writes the file, and drops the row after the write has succeeded.
// With the file blocked the row stays and a failure is reported; once the file can be written, the
// row and the stored entry both go.
TEST_F(AutomationSetupPageUiTest, ATargetLeavesThePageOnlyOnceTheFileNoLongerHoldsIt)
{
    auto page = open();
    ASSERT_TRUE(page->targetRow("patient_name"));
    // A stored name that looks like markup stays text.
    for (QLabel* label : page->targetRow("patient_name")->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // The content is kept because blocking the file makes it unavailable, and the second half of
    // the test needs the same document again.
    const QByteArray before = configBytes();
    blockConfigFile();
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    // The task waits for an answer in its dialog, so it is held here and awaited after the click.
    // Awaiting it at once would wait for a click that has not been made yet.
    auto removal = page->deleteTarget("target_1");
    auto* ask = modal<QDialog>("deleteTargetDialog");
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->grab().isNull());
    QTest::mouseClick(ask->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    test::await(std::move(removal));
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_TRUE(messages.seen.first().startsWith("Failed to save configuration: ")) << messages.seen.first().toStdString();
    // All messages seen are joined, so a "Deleted" in any of them fails the check, not just one in
    // the first.
    EXPECT_FALSE(messages.seen.join('|').contains("Deleted"));
    EXPECT_TRUE(page->targetRow("target_1"));

    // While the file is blocked a directory stands at its path. It has to go before writeConfig
    // can put the saved bytes back.
    QDir(configPath()).removeRecursively();
    writeConfig(before);
    removal = page->deleteTarget("target_1");
    ask = modal<QDialog>("deleteTargetDialog");
    ASSERT_TRUE(ask);
    QTest::mouseClick(ask->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    test::await(std::move(removal));
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Deleted target_1"); }));
    EXPECT_FALSE(page->targetRow("target_1"));
    EXPECT_FALSE(configBytes().contains("target_1"));
    EXPECT_TRUE(configBytes().contains("patientNameConfig"));

    // "Cancel" keeps it.
    removal = page->deleteTarget("patient_name");
    ask = modal<QDialog>("deleteTargetDialog");
    ASSERT_TRUE(ask);
    QTest::mouseClick(ask->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    test::await(std::move(removal));
    EXPECT_TRUE(page->targetRow("patient_name"));
}

TEST_F(AutomationSetupPageUiTest, AnUnreadableFileIsReportedNotShownEmpty)
{
    // Here targets is an array instead of an object keyed by id, so the JSON is well formed but
    // its shape is wrong.
    writeConfig(R"({"targets":[1,2]})");
    auto page = open();
    ASSERT_TRUE(page->errorMessage());
    EXPECT_TRUE(page->errorMessage()->startsWith("Error loading configuration: ")) << page->errorMessage()->toStdString();
    // The bytes have to be unchanged: a page that wrote back an empty document after the failed
    // load would destroy the user's content.
    EXPECT_EQ(configBytes(), QByteArray(R"({"targets":[1,2]})"));
}

TEST_F(AutomationSetupPageUiTest, EditingATargetChecksItsNumbersAndWritesOnlyItsFiveKeys)
{
    // befund carries a treePath that this test never edits, so its presence after saving shows
    // that the record was changed in place and not rebuilt. bare has no nativeTarget at all.
    writeConfig(R"({"version":"2.0","targets":{"befund":{"friendlyName":"Befund","type":"generic","status":"valid",)"
                R"("nativeTarget":{"automationId":"txtBefund","hwnd":1001,"x":5,"y":6,"identificationMethod":0,)"
                R"("treePath":[{"controlType":50004,"className":"TEdit","index":1}]}},"bare":{"status":"valid"}},)"
                R"("sequence":[],"patientNameConfig":{"mode":"single"}})");
    auto page = open();
    ASSERT_FALSE(page->errorMessage());
    // Test locates it through the automation layer.
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    test::await(page->testTarget("befund"));
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_EQ(messages.seen.first(), "✅ Target found (Befund)");
    // A target without its native record offers no edit.
    EXPECT_FALSE(page->targetRow("bare")->findChild<QAction*>("editTarget"));

    // The edit task stays pending through all the rejected saves below and is awaited after the
    // accepted one.
    auto edit = page->editTarget("befund");
    auto* dialog = modal<TargetEditDialog>("targetEditDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->xField()->text(), "5");
    EXPECT_FALSE(dialog->grab().isNull());
    struct Row {
        const char* x;
        const char* hwnd;
        bool accepted;
    };
    // Each row has one value that is no usable number: a letter after digits, an empty text,
    // 99999999999 beyond the 2147483647 of a 32-bit integer, 99999999999999999999 beyond 64 bits,
    // and plain letters. Either field alone is enough to refuse the save.
    for (const Row& row : std::vector<Row>{{"12a", "1001", false},
                                           {"", "1001", false},
                                           {"99999999999", "1001", false},
                                           {"5", "99999999999999999999", false},
                                           {"+5", "abc", false}}) {
        SCOPED_TRACE(row.x);
        dialog->xField()->setText(row.x);
        dialog->hwndField()->setText(row.hwnd);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // A refused save keeps the dialog open with the input in place, so it can be corrected.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->errorText(), "Please enter valid numeric values");
    }
    // Validation uses the edited fields: a wrong id is not found.
    dialog->xField()->setText("-5");
    dialog->hwndField()->setText("1001");
    dialog->automationIdField()->setText("gibtEsNicht");
    test::await(dialog->validateTarget());
    ASSERT_TRUE(dialog->validationResult());
    EXPECT_TRUE(dialog->validationResult()->startsWith("❌ ")) << dialog->validationResult()->toStdString();
    dialog->automationIdField()->setText("txtBefund");
    // The method goes from 0 to 2 and x from 5 to -5, so both new values can be told from the old
    // ones in the file.
    dialog->chooseMethod(2);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    test::await(std::move(edit));
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Updated target properties for Befund"); }));
    const QByteArray stored = configBytes();
    EXPECT_TRUE(stored.contains(R"("x":-5)"));
    EXPECT_TRUE(stored.contains(R"("identificationMethod":2)"));
    EXPECT_TRUE(stored.contains("treePath"));
    EXPECT_TRUE(stored.contains("patientNameConfig"));

    // A failed write keeps the old values on the page and says so.
    blockConfigFile();
    // The earlier messages are cleared so that first() below is the one from the failed write.
    messages.seen.clear();
    edit = page->editTarget("befund");
    dialog = modal<TargetEditDialog>("targetEditDialog");
    ASSERT_TRUE(dialog);
    dialog->xField()->setText("77");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    test::await(std::move(edit));
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_TRUE(messages.seen.first().startsWith("Failed to save configuration: "));
    EXPECT_FALSE(messages.seen.join('|').contains("Updated"));
    const auto& targets = page->targets();
    // The targets are a list of pairs of id and record, not a map, so the entry is searched by its
    // id.
    const auto befund = std::ranges::find_if(targets, [](const auto& t) { return t.first == "befund"; });
    // The page still holds -5, the last value that reached the file, and not the 77 typed before
    // the failed write.
    EXPECT_EQ(befund->second.value("nativeTarget").toObject().value("x").toInt(), -5);
}

TEST(TargetRecordingTest, IdsAndTreePaths)
{
    std::vector<std::pair<QString, QJsonObject>> targets;
    EXPECT_EQ(AutomationSetupPage::nextTargetId("patient_name", targets), "patient_name");
    EXPECT_EQ(AutomationSetupPage::nextTargetId("generic", targets), "target_1");
    // The lowest free number is used. patient_name and patient_name_2 are taken, which gives
    // patient_name_3; target_1 and target_3 leave a gap, which gives target_2. insurance_type gets
    // no number and is returned even though it is already in the list.
    targets = {{"patient_name", {}}, {"patient_name_2", {}}, {"target_1", {}}, {"target_3", {}}, {"insurance_type", {}}};
    EXPECT_EQ(AutomationSetupPage::nextTargetId("patient_name", targets), "patient_name_3");
    EXPECT_EQ(AutomationSetupPage::nextTargetId("generic", targets), "target_2");
    EXPECT_EQ(AutomationSetupPage::nextTargetId("insurance_type", targets), "insurance_type");
    // The bytes are compared as a whole, so the order of the keys counts: a QJsonObject would sort
    // className ahead of controlType. The quote in the second class name shows that text is
    // escaped.
    EXPECT_EQ(treePathJson({{50033, "TPanel", 2}, {50004, "T\"Edit", 0}}),
              QByteArray(R"([{"controlType":50033,"className":"TPanel","index":2},{"controlType":50004,"className":"T\"Edit","index":0}])"));
    EXPECT_EQ(treePathJson({}), QByteArray("[]"));
}

TEST_F(AutomationSetupPageUiTest, TheTransferHotkeyRecordsTheElementUnderThePointer)
{
    // The service lives on the stack of this test, so the global instance has to be unset again
    // before it ends.
    HotkeyService hotkeys(HotkeyServiceOptions{});
    HotkeyService::setInstance(&hotkeys);
    LogCapture logs;
    QPoint pointer(50, 50);
    AutomationSetupPageOptions options;
    // The variable is captured by reference, so assigning to it moves the pointer for the page. It
    // is declared before the page and therefore outlives it.
    options.pointer = [&pointer] { return pointer; };
    // open() builds the page without options, so the page is set up by hand here.
    auto page = std::make_unique<AutomationSetupPage>(options);
    page->resize(1000, 800);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    test::spinFor(std::chrono::milliseconds(20));
    ASSERT_TRUE(page->recordButton("patient_name")->isVisible());
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);

    QTest::mouseClick(page->recordButton("patient_name"), Qt::LeftButton);
    EXPECT_TRUE(page->isRecording());
    EXPECT_EQ(page->recordButton("patient_name")->text(), "Press F3 over target...");
    // One recording runs at a time: the other record button is disabled until this one has ended.
    EXPECT_FALSE(page->recordButton("generic")->isEnabled());
    EXPECT_FALSE(page->grab().isNull());
    // Nothing under the pointer: said, and still recording.
    pointer = QPoint(5000, 5000);
    // The press is handed to the service directly, so the test needs no real key, and the page
    // receives it while it is recording.
    test::await(hotkeys.handleHotkeyPress());
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_TRUE(messages.seen.first().startsWith("No element found under the pointer"));
    EXPECT_TRUE(page->isRecording());
    pointer = QPoint(50, 50);
    test::await(hotkeys.handleHotkeyPress());
    // SetUp stored two targets, so the recorded one is the third. The wait covers both the end of
    // the recording and the new entry.
    ASSERT_TRUE(waitUntil([&] { return !page->isRecording() && page->targets().size() == 3u; }));
    const auto& [id, target] = page->targets().back();
    EXPECT_EQ(id, "patient_name_2");
    // The shown name takes its number from the id: patient_name_2 becomes "Patient Name 2", next
    // to the stored first target.
    EXPECT_EQ(target.value("friendlyName").toString(), "Patient Name 2");
    EXPECT_EQ(target.value("type").toString(), "patient_name");
    const QJsonObject native = target.value("nativeTarget").toObject();
    EXPECT_EQ(native.value("automationId").toString(), "txtAnamnese");
    // The element under (50, 50) has an automation id, so method 0 is stored with it, together
    // with the handle 1001 of its window.
    EXPECT_EQ(native.value("identificationMethod").toInt(), 0);
    EXPECT_EQ(native.value("hwnd").toInteger(), 1001);
    EXPECT_TRUE(configBytes().contains("patient_name_2"));

    // An element without an automation id is found by its tree path.
    QTest::mouseClick(page->recordButton("insurance_type"), Qt::LeftButton);
    // The pointer moves after the click on the button, because the place that counts is the one it
    // has when the hotkey arrives.
    pointer = QPoint(500, 500);
    test::await(hotkeys.handleHotkeyPress());
    ASSERT_TRUE(waitUntil([&] { return page->targets().size() == 4u; }));
    const QJsonObject insurance = page->targets().back().second;
    EXPECT_EQ(page->targets().back().first, "insurance_type");
    // Without an automation id the record falls back to method 3, which needs the tree path, so
    // that path must not be empty.
    EXPECT_EQ(insurance.value("nativeTarget").toObject().value("identificationMethod").toInt(), 3);
    EXPECT_FALSE(insurance.value("nativeTarget").toObject().value("treePath").toArray().isEmpty());
    EXPECT_EQ(insurance.value("friendlyName").toString(), "Insurance Type");
    // The log names no patient: neither the window title nor a field's name.
    for (const char* secret : {"Mustermann", "MEDISTAR -", "\"Anamnese\""})
        EXPECT_FALSE(logs.lines().join('\n').contains(QString::fromUtf8(secret))) << secret;
    HotkeyService::setInstance(nullptr);
}

}  // namespace
