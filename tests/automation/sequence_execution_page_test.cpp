// The execution page: its start, the group choice, a test run on the in-memory desktop and Escape.

#include "automation_pages_fixture.h"

#include "automation/automation_service.h"
#include "automation/sequence_execution_page.h"
#include "automation/sequence_executor.h"
#include "platform/automation_log.h"
#include "platform/ui_automation/in_memory_desktop.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// The text must be a JSON object that SequenceAction::fromJson accepts: both results are
// dereferenced unchecked, so pass only literals known to parse.
SequenceAction action(const QString& json)
{
    return *SequenceAction::fromJson(*json::parseObject(json.toUtf8()));
}

// Covers the page's logic that needs no window: the caption of a group and the cutting of a
// sequence down to the groups the user ticked.
TEST(SequenceExecutionTextsTest, SummariesAndTheRunOfChosenGroups)
{
    EXPECT_EQ(SequenceExecutionPage::groupSummary({}), "Empty group");
    // The paste decides the caption although the click comes first, and of its text only the first
    // placeholder is shown: "x {findings} {therapy}" becomes "Paste: {findings}".
    EXPECT_EQ(SequenceExecutionPage::groupSummary({action(R"({"type":"clickTarget","targetId":"a","parameters":{}})"),
                                                   action(R"({"type":"pasteToFocused","parameters":{"text":"x {findings} {therapy}"}})")}),
              "Paste: {findings}");
    // A long key sequence is cut so that text and dots make 30 characters: of 40 letters, 27 stay
    // and "..." follows.
    EXPECT_EQ(SequenceExecutionPage::groupSummary(
                  {action(QStringLiteral(R"({"type":"sendKeySequence","parameters":{"sequence":"%1"}})").arg(QString(40, 'k')))}),
              "Send: " + QString(27, 'k') + "...");
    // With neither a paste nor a key sequence in the group, the caption falls back to the raw
    // action type.
    EXPECT_EQ(SequenceExecutionPage::groupSummary({action(R"({"type":"clickTarget","targetId":"a","parameters":{}})")}),
              "clickTarget");

    // One action per group, so a group's index here is also the key under which the configuration
    // below refers to it.
    const std::vector<std::vector<SequenceAction>> groups{
        {action(R"({"type":"pasteToFocused","parameters":{"text":"{history}"}})")},
        {action(R"({"type":"pasteToFocused","parameters":{"text":"{findings}"}})")},
        {action(R"({"type":"pasteToFocused","parameters":{"text":"{icd}"}})")}};
    GroupExecutionConfig config;
    config.groupConfigs[2] = SplitLongTextConfig{40};
    config.groupSkipConditions[0] = "{history}";
    config.groupSkipConditions[1] = "{findings}";
    // Groups 1 and 2 become groups 0 and 1 of the shorter run, and the configuration keys must
    // move with them. The two actions plus the delimiter put between them make 3.
    const GroupSelectionRun run = selectGroupsToRun(groups, {1, 2}, config);
    ASSERT_EQ(run.actions.size(), 3u);
    EXPECT_TRUE(isChainDelimiter(run.actions[1]));
    ASSERT_TRUE(run.groups);
    // The condition of group 1 now sits under key 0. The condition of group 0 went with its group;
    // had the keys stayed as they were, "{history}" would have decided about the findings.
    EXPECT_EQ(run.groups->groupSkipConditions, (std::map<int, QString>{{0, "{findings}"}}));
    EXPECT_EQ(run.groups->groupConfigs.size(), 1u);
    // The split configuration moved from key 2 to key 1, the new index of its group.
    EXPECT_TRUE(run.groups->groupConfigs.contains(1));
    // Without a group configuration on input there is none on output, even when every group is
    // chosen.
    EXPECT_FALSE(selectGroupsToRun(groups, {0, 1, 2}, std::nullopt).groups);

    const PatientFormData record = sequenceTestRecord();
    // The tests below search the desktop's fields for "TEST" to tell whether the page typed into
    // them, so each of these texts has to begin with that marker.
    for (const QString* text : {&record.history, &record.findings, &record.diagnosis, &record.therapy, &record.transcript})
        EXPECT_TRUE(text->startsWith("TEST"));
}

// Opens the real page over the in-memory desktop and a stored five-step sequence. The executor,
// the log overrides and the cancel flag are process-wide, so SetUp replaces them and TearDown puts
// them back; otherwise one test would leak into the next.
class SequenceExecutionPageUiTest : public test::DemoDesktopPagesTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base class only leaves that function. The wrapper stops here
        // too, before home and desktop are used half prepared.
        ASSERT_NO_FATAL_FAILURE(DemoDesktopPagesTest::SetUp());
        logPath = home->path() + "/automation_execution.log";
        setExecutionLogOverrides(logPath, {});
        SequenceExecutorOptions options;
        options.backend = desktop;
        options.logFilePath = logPath;
        // Retries follow at once, so a test does not spend real time on them.
        options.retryWait = std::chrono::milliseconds(0);
        SequenceExecutor::setInstance(std::make_unique<SequenceExecutor>(options));
        SequenceExecutor::cancelRequested = false;
        const QByteArray fixture = test::readFixture("automation/pvs_automation_config.json");
        auto config = json::parseObject(fixture);
        ASSERT_TRUE(config);
        SetupData data = SetupData::fromJson(*config);
        // Drops the fixture's own steps and group settings; its targets and window stay. The
        // counts in the tests therefore depend only on the five steps listed here.
        data.sequence.clear();
        data.groupExecutionConfig.reset();
        // The delay separates two groups: group 0 is the paste into anamnese, group 1 the pastes
        // into diagnose and leistung plus the click. A test that counts groups or desktop calls
        // depends on this order.
        for (const char* step : {R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"{history}"}})",
                                 R"({"type":"delay","parameters":{"milliseconds":123}})",
                                 R"({"type":"pasteToTargetSimple","targetId":"diagnose","parameters":{"text":"{diagnosis}"}})",
                                 R"({"type":"pasteToTargetSimple","targetId":"leistung","parameters":{"text":"{leistung}"}})",
                                 R"({"type":"clickTarget","targetId":"speichern","parameters":{}})"})
            data.sequence.push_back(*json::parseObject(QByteArray(step)));
        setup = data;
        store(setup);
    }
    // The executor holds the desktop and a log path inside the home directory, so it is removed
    // before the base class tears down.
    void TearDown() override
    {
        SequenceExecutor::setInstance(nullptr);
        setExecutionLogOverrides(std::nullopt, {});
        SequenceExecutor::cancelRequested = false;
        DemoDesktopPagesTest::TearDown();
    }
    // Returns void because ASSERT_TRUE needs that. A failed save ends only this helper, though the
    // test is still marked as failed.
    void store(const SetupData& data)
    {
        ASSERT_TRUE(test::await(saveNativeAutomationConfig(data)).has_value());
    }
    // Returns the page once it has left its starting states, whichever state follows. That may be
    // failed as well as ready, so callers check the state themselves. Store the configuration and
    // set the backend before calling it.
    std::unique_ptr<SequenceExecutionPage> open()
    {
        auto page = std::make_unique<SequenceExecutionPage>();
        page->resize(900, 800);
        page->show();
        EXPECT_TRUE(waitUntil([&] {
            return page->state() != ExecutionState::noSequence && page->state() != ExecutionState::initializing;
        }));
        return page;
    }
    QString logPath;
    SetupData setup;
};

TEST_F(SequenceExecutionPageUiTest, WithoutTheServiceItFailsAndOffersRetryButNoPlay)
{
    // Set before the page opens, because the page asks for the service during its start.
    AutomationService::setBackend(std::make_shared<UnavailableUiAutomation>());
    auto page = open();
    const QString message = "Failed to initialize Automation Service: Native UI Automation is only available on Windows";
    EXPECT_EQ(page->state(), ExecutionState::failed);
    EXPECT_EQ(page->statusLabel()->text(), message);
    EXPECT_TRUE(page->retryButton()->isVisible());
    EXPECT_FALSE(page->playButton()->isVisible());
    // The failed start hides only what needs a sequence; the patient choice and the log stay
    // within reach.
    EXPECT_TRUE(page->patientRow()->isVisible());
    EXPECT_TRUE(page->logSection()->isVisible());
    EXPECT_FALSE(page->groupCard()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
    // A retry that succeeds loads the sequence instead of staying in its start.
    AutomationService::setBackend(desktop);
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->state() == ExecutionState::ready; }));
    // The delay counts as an action here, so the five stored steps give 5.
    EXPECT_EQ(page->statusText(), "Ready to execute 5 actions");
}

TEST_F(SequenceExecutionPageUiTest, PlayRunsTheChosenGroupsWithTestTextsOnTheFoundWindow)
{
    auto page = open();
    ASSERT_EQ(page->state(), ExecutionState::ready) << page->statusText().toStdString();
    ASSERT_EQ(page->groups().size(), 2u);
    EXPECT_TRUE(page->groupCard()->isVisible());
    EXPECT_FALSE(page->grab().isNull());

    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    // An empty choice must be refused before anything touches the desktop: the message appears,
    // the state stays ready and no call is recorded, not even a window search.
    QTest::mouseClick(page->deselectAllButton(), Qt::LeftButton);
    QTest::mouseClick(page->playButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_EQ(messages.seen.first(), "Please select at least one group to execute.");
    EXPECT_EQ(page->state(), ExecutionState::ready);
    EXPECT_TRUE(desktop->calls().empty());

    ASSERT_TRUE(waitUntil([&] { return page->groupBox(1) != nullptr; }));
    clickButton(page->groupBox(1));
    EXPECT_EQ(page->selectedGroups(), std::set<int>{1});
    clickButton(page->privatButton());
    EXPECT_EQ(page->testPatientType(), PatientType::privat);
    QTest::mouseClick(page->playButton(), Qt::LeftButton);
    // Waits for either outcome, so a failed run ends the wait at once and reports its status
    // instead of running into the timeout.
    ASSERT_TRUE(waitUntil([&] {
        return page->state() == ExecutionState::completed || page->state() == ExecutionState::failed;
    })) << page->statusText().toStdString() << " " << messages.seen.join('|').toStdString();
    EXPECT_EQ(page->statusText(), "Execution complete") << page->message().value_or("").toStdString();
    // Group 0 was not ticked, so its field has no test text, while the diagnosis of group 1
    // arrives.
    EXPECT_FALSE(desktop->fieldValue("txtAnamnese").value_or("").contains("TEST"));
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "TEST Diagnose");
    const QString fees = desktop->fieldValue("txtLeistung").value_or("");
    // The private patient type was chosen above, so the text for the fees must not contain this
    // entry.
    EXPECT_FALSE(fees.contains("Grundpauschale")) << fees.toStdString();
    EXPECT_EQ(page->logFilePath(), logPath);
    EXPECT_TRUE(page->logSection()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
}

// A full run without group settings performs the delay like any other action, which gives the test
// a known moment to press the key. Two calls come before the first action, so action 1 is call 3
// and the delay is call 4.
TEST_F(SequenceExecutionPageUiTest, EscapeStopsTheRunBeforeItsNextStep)
{
    auto page = open();
    ASSERT_EQ(page->state(), ExecutionState::ready);
    // The desktop presses Escape while it performs action 2 (the delay), so action 3 never starts.
    constexpr int kDelayCall = 4;
    bool pressed = false;
    // The hook runs inside the desktop call, so the key reaches the page while the run is in
    // progress. The flag proves that the hook was reached at all.
    desktop->setHookAtCall(kDelayCall, [&] {
        pressed = true;
        QTest::keyClick(page.get(), Qt::Key_Escape);
    });
    QTest::mouseClick(page->playButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->state() == ExecutionState::failed; })) << page->statusText().toStdString();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(page->statusText().contains("Cancelled by user")) << page->statusText().toStdString();
    const auto& calls = desktop->calls();
    QStringList operations;
    for (const InMemoryDesktop::Call& call : calls)
        operations << call.operation;
    // The call under way is finished and recorded; a fifth call would mean that the run went on
    // after Escape.
    ASSERT_EQ(calls.size(), std::size_t(kDelayCall)) << operations.join(' ').toStdString();
    EXPECT_EQ(calls.back().operation, "delay");
    EXPECT_EQ(calls.back().text, "123");
    // Action 1 ran; actions 3 to 5 did not.
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), sequenceTestRecord().history);
    EXPECT_FALSE(desktop->fieldValue("txtDiagnose").value_or("").contains("TEST"));
    EXPECT_FALSE(desktop->fieldValue("txtLeistung").value_or("").contains("TEST"));
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [](const InMemoryDesktop::Call& call) { return call.operation == "clickTarget"; }));
    // Escape while nothing runs does nothing.
    QTest::keyClick(page.get(), Qt::Key_Escape);
    EXPECT_FALSE(SequenceExecutor::cancelRequested);
}

TEST_F(SequenceExecutionPageUiTest, EscapeDuringASlowWindowSearchStopsTheRunBeforeAnyField)
{
    auto page = open();
    ASSERT_EQ(page->state(), ExecutionState::ready);
    // A cancel left from before the run never counts; only the press during the search does.
    SequenceExecutor::cancelRequested = true;
    // Keeps the search pending, so the keys below arrive after Play but before any action can
    // start.
    desktop->holdWindowSearch(true);
    QTest::mouseClick(page->playButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return desktop->isWindowSearchWaiting(); }));
    EXPECT_EQ(page->state(), ExecutionState::executing);
    // Play clears the flag before the search begins. Clearing it any later, between the search and
    // the run, would lose an Escape pressed while the search waits.
    EXPECT_FALSE(SequenceExecutor::cancelRequested);
    // Another key changes nothing; Escape, delivered while the search waits, cancels.
    QTest::keyClick(page.get(), Qt::Key_A);
    EXPECT_FALSE(SequenceExecutor::cancelRequested);
    QTest::keyClick(page.get(), Qt::Key_Escape);
    EXPECT_TRUE(SequenceExecutor::cancelRequested);
    desktop->holdWindowSearch(false);
    ASSERT_TRUE(waitUntil([&] { return page->state() == ExecutionState::failed; }));
    EXPECT_TRUE(page->statusText().contains("Cancelled by user")) << page->statusText().toStdString();
    for (const char* field : {"txtAnamnese", "txtDiagnose", "txtLeistung"})
        EXPECT_FALSE(desktop->fieldValue(field).value_or("").contains("TEST")) << field;
    const auto& calls = desktop->calls();
    // The search itself may be recorded; what must not appear is a call that types or clicks.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const InMemoryDesktop::Call& call) {
        return call.operation.startsWith("paste") || call.operation == "clickTarget";
    }));
    // The cancelled run resets the flag as it ends, which the second run below relies on.
    EXPECT_FALSE(SequenceExecutor::cancelRequested);

    // The next run is not cancelled by the Escape of this one.
    QTest::mouseClick(page->playButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return page->state() == ExecutionState::completed || page->state() == ExecutionState::failed;
    }));
    EXPECT_EQ(page->statusText(), "Execution complete") << page->message().value_or("").toStdString();
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "TEST Diagnose");
}

TEST_F(SequenceExecutionPageUiTest, AMissingWindowOrSearchTextEndsTheRunWithItsReason)
{
    struct Row {
        std::optional<QJsonObject> window;
        QString message;
    };
    // Each row stores its own configuration and opens a new page, since the window settings are
    // taken from what is stored.
    for (const Row& row : std::vector<Row>{
             {std::nullopt, "No target window configured"},
             {QJsonObject{{"searchCriteria", ""}}, "No search criteria for EMR window in configuration"},
             {QJsonObject{{"searchCriteria", "Kein Fenster"}}, "EMR window not found. Make sure it is running."}}) {
        SCOPED_TRACE(row.message.toStdString());
        SetupData data = setup;
        data.emrWindow = row.window;
        store(data);
        auto page = open();
        // A window problem does not keep the page from becoming ready; it shows only when Play
        // looks for the window.
        ASSERT_EQ(page->state(), ExecutionState::ready);
        QTest::mouseClick(page->playButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page->state() == ExecutionState::failed; }));
        EXPECT_EQ(page->statusText(), row.message);
        // The user can start the practice system and press Play again without reopening the page.
        EXPECT_TRUE(page->playButton()->isEnabled());
    }
    // Checked once after all three rows: none of the failed runs typed anything.
    EXPECT_TRUE(desktop->fieldValues().at("txtAnamnese").isEmpty());
}

}  // namespace
