/*
 * Runs action sequences against an in-memory desktop and checks three traces of each run: the
 * returned result, the fields and recorded calls of the desktop, and the log lines. The base
 * fixture hands the executor a window source and a setup loader of its own; the derived fixture
 * leaves both out, so detection and configuration go through the stored file. Many tests inject an
 * event at a numbered desktop call: call 1 checks the window and the first action is call 2. The
 * cancel flag, the backend and the configuration singletons are process-wide and have to be reset
 * between tests. The last part covers warming the element cache and finding a window again after
 * its handle went stale.
 */
#include "automation/automation_service.h"
#include "automation/sequence_executor.h"
#include "integration/automation_config_loader.h"
#include "integration/patient_validator.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// Joins the entries in key order, so equal maps give equal strings and a failed comparison prints
// readable text.
std::string dump(const std::map<QString, QString>& values)
{
    std::string out;
    for (const auto& [key, value] : values) out += key.toStdString() + "=" + value.toStdString() + "; ";
    return out;
}

// Patient detection over the desktop: the first window whose title holds the search text.
class DesktopWindowSource : public EmrWindowSource {
public:
    DesktopWindowSource(std::shared_ptr<InMemoryDesktop> desktop, QString search)
        : desktop_(std::move(desktop)), search_(std::move(search))
    {
    }
    // Ignores the refresh flag and searches anew on every call. A search without a hit still
    // counts as a call and returns handle 0 with the error text.
    QCoro::Task<EmrWindowInfo> extractEmrInfo(bool) override
    {
        ++calls;
        const auto window = co_await desktop_->findWindow(search_);
        if (!window) co_return EmrWindowInfo{false, 0, {}, QStringLiteral("EMR window not found")};
        // Takes everything after the first " - " of the title as the patient: "A - B - C" gives "B
        // - C".
        co_return EmrWindowInfo{true, window->handle, window->title.section(" - ", 1), {}};
    }
    std::shared_ptr<InMemoryDesktop> desktop_;
    QString search_;
    // Lets a test prove how often the executor asked for the window again.
    int calls = 0;
};

// A literal that does not parse is reported with its own text, which finds the bad line among
// many.
SequenceAction action(const char* json)
{
    auto parsed = json::parseObject(QByteArray(json));
    EXPECT_TRUE(parsed) << json;
    auto read = SequenceAction::fromJson(*parsed);
    EXPECT_TRUE(read) << json;
    return *read;
}

std::vector<SequenceAction> actions(std::initializer_list<const char*> list)
{
    std::vector<SequenceAction> out;
    for (const char* json : list) out.push_back(action(json));
    return out;
}

// The values carry the awkward cases: a blank line in the findings, a code with the suffix "+L+G"
// and two billing codes divided by a blank. Diagnosis, therapy and allergies stay unset, so
// placeholders for them are empty.
PatientFormData consultation()
{
    PatientFormData form;
    form.history = "Seit drei Tagen Ohrenschmerzen rechts";
    form.findings = "Trommelfell rechts ger\u00F6tet\n\nlinks reizlos";
    form.icd = R"([{"code":"J06.9","description":"Infekt der oberen Atemwege"},{"code":"H65.0+L+G","description":"Otitis media"}])";
    form.ebmleistung = "03000 03230";
    form.privatleistung = "1 5";
    return form;
}

// Owns the desktop, the window source, the setup and the executor, which share these objects. A
// test can therefore change the desktop, the search text or the setup after the executor exists
// and still affect the next run.
class SequenceExecutorTest : public ::testing::Test {
protected:
    // Also called in the middle of tests to start over with a fresh desktop, setup and executor.
    // Changes made to those before the call are lost, so make them afterwards. The temporary
    // directory stays. The executor is built last because it takes the desktop, the window source
    // and the log path from the members.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto loaded = InMemoryDesktop::fromFile(test::fixturePath("automation/pvs_desktop.json"));
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        desktop = *loaded;
        auto config = json::parseObject(test::readFixture("automation/pvs_automation_config.json"));
        ASSERT_TRUE(config);
        setup = SetupData::fromJson(*config);
        windows = std::make_shared<DesktopWindowSource>(desktop, "Mustermann");
        logPath = dir.filePath("automation_execution.log");
        SequenceExecutor::cancelRequested = false;
        executor = makeExecutor();
    }

    // The log path is copied into the options, so a test that changes logPath has to build a new
    // executor. The setup is read through "this" when a run asks for it, so later edits of the
    // targets count.
    std::unique_ptr<SequenceExecutor> makeExecutor()
    {
        SequenceExecutorOptions options;
        options.backend = desktop;
        options.logFilePath = logPath;
        // A fixed time lets tests compare whole log lines.
        options.clock = [] { return QDateTime(QDate(2026, 12, 31), QTime(10, 15, 30, 250)); };
        options.retryWait = std::chrono::milliseconds(0);
        options.windows = windows;
        options.loadSetup = [this]() -> QCoro::Task<std::optional<SetupData>> { co_return std::optional<SetupData>(setup); };
        return std::make_unique<SequenceExecutor>(std::move(options));
    }

    // Window 1001 is the one with the patient's fields in the desktop fixture. Without a patient
    // argument the run has no confirmed patient to compare a newly found window with.
    ExecutionResult run(const std::vector<SequenceAction>& sequence, std::optional<GroupExecutionConfig> groups = {},
                        std::optional<QString> patient = {}, WindowHandle window = 1001)
    {
        return test::await(executor->executeSequence(sequence, window, true, consultation(), groups, PatientType::gkv, patient));
    }

    // Gives an empty string when the log cannot be opened, so a log that was never written fails
    // comparisons instead of ending the test.
    QString logFile() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Counts calls with one exact status, 0 for success. Failed attempts are recorded too, which
    // is how tests tell a first try from its retry.
    int countCalls(const QString& operation, int status) const
    {
        int n = 0;
        for (const auto& call : desktop->calls()) n += call.operation == operation && call.status == status;
        return n;
    }

    QTemporaryDir dir;
    std::shared_ptr<InMemoryDesktop> desktop;
    std::shared_ptr<DesktopWindowSource> windows;
    std::optional<SetupData> setup;
    QString logPath;
    std::unique_ptr<SequenceExecutor> executor;
};

TEST_F(SequenceExecutorTest, EveryActionTypeActsOnTheDesktop)
{
    // The actions build on each other: a paste without a target goes into the field clicked or
    // filled before it, so changing the order changes the expected fields.
    const ExecutionResult result = run(actions({
        R"({"type":"ensureWindowFocus","parameters":{}})",
        R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"{history}"}})",
        R"({"type":"pasteToTargetWithVerify","targetId":"befund","parameters":{"text":"{findings}","timeoutMs":200}})",
        R"({"type":"clickTarget","targetId":"diagnose","parameters":{}})",
        R"({"type":"pasteToFocused","parameters":{"text":"{icd[0]}, "}})",
        R"({"type":"pasteToFocusedShiftInsert","parameters":{"text":"{icd[1]}"}})",
        R"({"type":"verifySimple","parameters":{"expectedText":"J06.9"}})",
        R"({"type":"pasteShiftInsert","targetId":"leistung","parameters":{"text":"XX"}})",
        R"({"type":"sendKey","parameters":{"vkCode":-1}})",
        R"({"type":"sendKeySequence","parameters":{"sequence":"{leistung}","delayMs":10}})",
        R"({"type":"sendKey","parameters":{"vkCode":13}})",
        R"({"type":"setClipboardText","parameters":{"text":"ende"}})",
        R"({"type":"sendKey","parameters":{"vkCode":-3}})",
        R"j({"type":"pasteToTargetDirect","targetId":"anamnese","parameters":{"text":" (direkt)","mode":1}})j",
        R"({"type":"targetContainsPartialText","targetId":"anamnese","parameters":{"searchText":"direkt"}})",
        R"({"type":"waitForTargetContainsPartialText","targetId":"befund","parameters":{"searchText":"reizlos","timeout":100}})",
        R"({"type":"delay","parameters":{"milliseconds":40}})",
    }));
    EXPECT_TRUE(result.success) << result.toString().toStdString();
    // Texts lose their outer blanks before they are typed: "{icd[0]}, " arrives as "J06.9,", and "
    // (direkt)" follows the history without a gap. "XX" is gone because key code -1 precedes the
    // typed fees, which then replace it. The blank line in the findings shrinks to a single line
    // break.
    EXPECT_EQ(dump(desktop->fieldValues()),
              dump(
              (std::map<QString, QString>{{"txtAnamnese", "Seit drei Tagen Ohrenschmerzen rechts(direkt)"},
                                          {"txtBefund", "Trommelfell rechts ger\u00F6tet\nlinks reizlos"},
                                          {"txtDiagnose", "J06.9,H65.0+L+G"},
                                          {"txtLeistung", "03000 03230\nende"},
                                          {"txtStatus", "bereit"},
                                          {"txtAnamnese2", ""}})));
    // The direct paste runs after this text was set and still leaves the clipboard alone.
    EXPECT_EQ(desktop->clipboard(), "ende");
    // Checks and the clipboard action count as executed, not only those that type.
    EXPECT_EQ(executor->executedActions(), 17);
    // 11 keys 10 ms apart, the 40 ms delay.
    EXPECT_EQ(desktop->nowMs(), 150);
    const auto& calls = desktop->calls();
    // Looks at one recorded call in full, to prove that the stored target reaches the backend
    // unchanged, with its tree path and identification method.
    const auto paste = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.operation == "pasteShiftInsert"; });
    ASSERT_NE(paste, calls.end());
    EXPECT_EQ(paste->elementPath, "2.1");
    EXPECT_EQ(paste->window, 1001);
    ASSERT_TRUE(paste->target);
    EXPECT_EQ(paste->target->identificationMethod, 3);
}

// Each case puts a failing action between one that is skipped and one that must not be reached, so
// the index, the counters and the stop are all tested together.
TEST_F(SequenceExecutorTest, StatusesSkipsAndCounters)
{
    struct Case {
        const char* second;
        const char* message;
        int executed;  // an action that fails with a status counts, one that cannot start does not
    };
    const Case cases[] = {
        {R"({"type":"sendCtrlA","parameters":{}})", "Invalid parameter for action: sendCtrlA", 1},
        {R"({"type":"clickTarget","targetId":"nirgends","parameters":{}})", "Target not found for action: clickTarget", 1},
        {R"({"type":"clickTarget","parameters":{}})", "Target not found for action: clickTarget", 1},
        {R"({"type":"delay","parameters":{"milliseconds":"500"}})",
         "Unexpected error: type '\"500\"' is not a subtype of type 'int' for parameter \"milliseconds\"", 0},
        {R"({"type":"verifySimple","parameters":{"expectedText":"nicht da"}})", "Text verification failed for action: verifySimple", 1},
        {R"({"type":"sendKey","parameters":{"vkCode":999}})", "Invalid parameter for action: sendKey", 1},
        {R"({"type":"clickTarget","targetId":"ohneNative","parameters":{}})", "Target not found for action: clickTarget", 1},
        {R"({"type":"clickTarget","targetId":"kaputterPfad","parameters":{}})", "Target not found for action: clickTarget", 1},
    };
    for (const Case& c : cases) {
        // Reloads the setup, so the two extra targets have to be added after it.
        SetUp();
        // Marked valid but without a native target, so the status alone does not make a target
        // usable.
        setup->targets["ohneNative"] = QJsonObject{{"status", "valid"}};
        // The tree path is an array where a stored target has text such as "2.1"; the action ends
        // as target not found.
        setup->targets["kaputterPfad"] = QJsonObject{
            {"status", "valid"},
            {"nativeTarget", QJsonObject{{"identificationMethod", 3}, {"treePath", QJsonArray{1, 2}}}}};
        // Allergies are unset, so action 0 is skipped. Action 1 fails and gives index 1, because
        // skipped actions keep their place in the count. The delay behind it is neither executed
        // nor skipped: total 3, skipped 1, executed 1, or 0 where the parameter could not even be
        // read.
        const ExecutionResult result = run({action(R"({"type":"pasteToTargetSimple","targetId":"anamnese",
                                                         "parameters":{"text":"x","skipIfEmpty":"{allergies}"}})"),
                                            action(c.second), action(R"({"type":"delay","parameters":{"milliseconds":1}})")});
        EXPECT_EQ(result, ExecutionResult::failure(c.message, 1, logPath)) << c.second;
        EXPECT_TRUE(logFile().endsWith(QStringLiteral("EXECUTION SUMMARY: Total actions: 3, Executed: %1, Skipped: 1\n").arg(c.executed)))
            << c.second << logFile().toStdString();
        EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "");
    }
}

TEST_F(SequenceExecutorTest, ClipboardFailuresNameTheirCause)
{
    for (int status : {-5, -6, -7}) {
        SetUp();
        // Call 2 is the paste, the first action after the window check.
        desktop->setClipboardStatusAtCall(2, status);
        const ExecutionResult result = run(actions({R"({"type":"pasteToFocused","parameters":{"text":"{history}"}})"}));
        EXPECT_EQ(result.errorMessage, statusMessageFor(status, SequenceAction{"pasteToFocused", {}, {}, {}}));
        // The message alone would not prove that the paste stayed out, so the field is checked as
        // well.
        EXPECT_NE(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
    }
}

TEST_F(SequenceExecutorTest, StaleWindowIsRefreshedAndTheClickRetriedOnce)
{
    // The practice system restarts just before the click: the old handle is gone.
    desktop->reopenWindowAtCall(2, 1001);
    // The click is call 2 and meets the dead handle. The executor fetches the new handle and tries
    // the same action once more, so one user-visible click leaves two recorded ones, -3 and then
    // 0.
    const ExecutionResult result = run(actions({
        R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})",
        R"({"type":"pasteToFocused","parameters":{"text":"{history}"}})",
    }));
    EXPECT_TRUE(result.success) << result.toString().toStdString();
    EXPECT_EQ(countCalls("clickTarget", 0), 1);
    EXPECT_EQ(countCalls("clickTarget", -3), 1);
    // One search serves the whole run: the paste after the click already uses the new handle.
    EXPECT_EQ(windows->calls, 1);
    const auto fresh = desktop->windowHandleByTitle("MEDISTAR - Mustermann, Max 01.02.1980");
    ASSERT_TRUE(fresh);
    // The fixture's windows use handles up to 1002, so a higher one proves that this is the
    // reopened window and not the old or the neighbouring one.
    EXPECT_GT(*fresh, 1002);
    EXPECT_EQ(desktop->calls().back().window, *fresh);
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
}

// A refresh searches by text and can hit the window of someone else. With a confirmed patient the
// found name has to match before any action goes there; otherwise data would be written into the
// wrong record.
TEST_F(SequenceExecutorTest, RefreshNeverTakesAnotherPatientsWindow)
{
    desktop->closeWindow(1001);
    windows->search_ = "Musterfrau";
    // The source now finds a different patient, so the refresh is refused and the action keeps the
    // error of the dead window.
    const ExecutionResult result = run(actions({R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})"}),
                                       {}, QStringLiteral("MUSTERMANN | MAX | 01.02.1980"));
    EXPECT_EQ(result.errorMessage, "System error for action: clickTarget");
    EXPECT_EQ(countCalls("clickTarget", 0), 0);

    // Without a confirmed patient the detected window is taken as before.
    SetUp();
    desktop->closeWindow(1001);
    windows->search_ = "Mustermann";
    desktop->reopenWindowAtCall(1, 1001);
    // This run names a confirmed patient too. The window reopened at call 1 shows the same name,
    // so the refresh is accepted and the click succeeds.
    EXPECT_TRUE(run(actions({R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})"}), {},
                    QStringLiteral("Mustermann, Max 01.02.1980")).success);
    // Case, separators and outer blanks do not count in the comparison, so the form with bars
    // equals the form with a comma.
    EXPECT_TRUE(allNamesEquivalent({"Mustermann, Max 01.02.1980", " MUSTERMANN | MAX | 01.02.1980"}));
    EXPECT_FALSE(allNamesEquivalent({"Mustermann, Max 01.02.1980", "Musterfrau, Erika 03.04.1975"}));
    // No names at all is not a match, so a missing name cannot pass for the right patient.
    EXPECT_FALSE(allNamesEquivalent({}));
}

// The flag is read between actions, so an action under way is completed. The reported index is the
// first action that did not start.
TEST_F(SequenceExecutorTest, CancelTakesEffectBeforeTheNextActionAndIsNeverLost)
{
    const auto sequence = actions({
        R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"a"}})",
        R"({"type":"pasteToTargetSimple","targetId":"befund","parameters":{"text":"b"}})",
        R"({"type":"pasteToTargetSimple","targetId":"diagnose","parameters":{"text":"c"}})",
        R"({"type":"pasteToTargetSimple","targetId":"leistung","parameters":{"text":"d"}})",
        R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"e"}})",
    });
    // Call 1 is the window check of the preparation; action i is call i + 2.
    desktop->setHookAtCall(4, [] { SequenceExecutor::cancelRequested = true; });
    // Call 4 is action 2, which still writes "c". The run stops before action 3, so the index is 3
    // and the field for "d" stays empty.
    EXPECT_EQ(run(sequence), ExecutionResult::failure("Cancelled by user", 3, logPath));
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "c");
    EXPECT_EQ(desktop->fieldValue("txtLeistung"), "");
    // The run that was cancelled clears the flag; if it stayed set, the next run would end at
    // index 0.
    EXPECT_FALSE(SequenceExecutor::cancelRequested);

    // Escape during the window search, before the run starts: nothing is typed.
    SetUp();
    // The executor must not clear the flag on entry. Whoever starts a run clears it before
    // searching the window, so a flag that is set here means a cancel meant for this run.
    SequenceExecutor::cancelRequested = true;
    EXPECT_EQ(run(sequence), ExecutionResult::failure("Cancelled by user", 0, logPath));
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "");
    EXPECT_FALSE(SequenceExecutor::cancelRequested);

    // Escape during the run's own preparation.
    SetUp();
    // Call 1 is the window check, so this cancel falls between the start of the run and its first
    // action.
    desktop->setHookAtCall(1, [] { SequenceExecutor::cancelRequested = true; });
    EXPECT_EQ(run(sequence), ExecutionResult::failure("Cancelled by user", 0, logPath));
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "");
}

TEST_F(SequenceExecutorTest, NothingToPerformIsAFailure)
{
    // No action is to blame, so the failure carries no index.
    EXPECT_EQ(run({}), ExecutionResult::failure("No actions to execute", std::nullopt, logPath));
    // The summary is written even when nothing ran, so each attempt leaves a trace in the log.
    EXPECT_EQ(logFile(), "[2026-12-31T10:15:30.250] EXECUTION SUMMARY: Total actions: 0, Executed: 0, Skipped: 0\n");
    GroupExecutionConfig groups;
    groups.groupSkipConditions[0] = "{history}";
    // With a group configuration this delay counts as a separator between groups, not as an
    // action, so nothing is left to perform. The skip condition is not the cause: the history is
    // filled, so it would let the group run.
    EXPECT_EQ(run(actions({R"({"type":"delay","parameters":{"milliseconds":23}})"}), groups).errorMessage,
              "No actions to execute");
}

TEST_F(SequenceExecutorTest, OneRunAtATime)
{
    std::optional<ExecutionResult> second;
    // Starts the second run from inside the first one's click, the only way to overlap two runs on
    // one thread. Its sequence is empty, yet the answer is that a run is active, so that check
    // comes before the one for an empty sequence.
    desktop->setHookAtCall(2, [&] {
        second = test::await(executor->executeSequence({}, 1001, false, {}, {}, {}));
    });
    EXPECT_TRUE(run(actions({R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})"})).success);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, ExecutionResult::failure("A sequence is already running", std::nullopt, logPath));
    // The refused call must not disturb the first run, which succeeds and releases the executor at
    // its end.
    EXPECT_FALSE(executor->isRunning());
}

TEST_F(SequenceExecutorTest, BrowserTargetsAreRefusedOnEveryTargetedAction)
{
    setup->targets["web"] = QJsonObject{
        {"status", "valid"}, {"nativeTarget", QJsonObject{{"automationId", "txtAnamnese"}, {"identificationMethod", 4}}}};
    for (const char* type : {"clickTarget", "pasteToTargetWithVerify", "pasteToTargetDirect", "targetContainsPartialText"}) {
        SetUp();
        // Has to follow SetUp, which reloads the targets.
        setup->targets["web"] = QJsonObject{
            {"status", "valid"}, {"nativeTarget", QJsonObject{{"automationId", "txtAnamnese"}, {"identificationMethod", 4}}}};
        LogCapture logs;
        // Carries both parameter names, so one action fits the paste, the search and the click;
        // the loop then changes only the type.
        SequenceAction a{type, QStringLiteral("web"), json::Object{{"text", "x"}, {"searchText", "x"}}, {}};
        EXPECT_EQ(run({a}).errorMessage, QStringLiteral("System error for action: ") + type);
        EXPECT_TRUE(logs.contains("[SEQUENCE_EXECUTOR] CDP Method 4 not supported - use CDP mode instead"));
        // The target names a field that exists, so an empty field shows that the refusal came
        // before the desktop acted.
        EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "");
    }
}

TEST_F(SequenceExecutorTest, ExecutionLogLines)
{
    // One action for each kind of line: a condition that holds, a condition that skips, a key code
    // with a name, and a text too long for the line.
    const ExecutionResult result = run(actions({
        R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"{history}","skipIfEmpty":"{history}"}})",
        R"({"type":"pasteToFocused","parameters":{"text":"{allergies}","skipIfEmpty":"{allergies}"}})",
        R"({"type":"sendKey","parameters":{"vkCode":-3}})",
        R"({"type":"sendKeySequence","parameters":{"sequence":"Diese Zeile ist deutlich l\u00E4nger als f\u00FCnfzig Zeichen lang"}})",
    }));
    ASSERT_TRUE(result.success);
    // The log shows placeholders, never the text put in their place. It numbers actions from 1,
    // while results count from 0. The last description is cut: 19 characters of label, the opening
    // quote and 30 characters of text make 50, then "..." follows and the closing quote is lost.
    EXPECT_EQ(logFile().toStdString(),
              "[2026-12-31T10:15:30.250] ConditionEvaluator: Expression {history}: EXECUTE\n"
              "[2026-12-31T10:15:30.250] EXECUTED Action 1: Paste to target anamnese: {history}\n"
              "[2026-12-31T10:15:30.250] ConditionEvaluator: Expression {allergies}: SKIP\n"
              "[2026-12-31T10:15:30.250] SKIPPED Action 2: Paste to focused element: {allergies} - empty (empty string) for "
              "expression: {allergies}\n"
              "[2026-12-31T10:15:30.250] EXECUTED Action 3: Send key: Ctrl+V (Paste)\n"
              "[2026-12-31T10:15:30.250] EXECUTED Action 4: Send key sequence: \"Diese Zeile ist deutlich l\u00E4nge...\n"
              "[2026-12-31T10:15:30.250] EXECUTION SUMMARY: Total actions: 4, Executed: 3, Skipped: 1\n");
    // Only the owner may read or write the log; the bits for group and others must all be off.
    EXPECT_EQ(QFile::permissions(logPath) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // A folder in the log's place: the run goes on.
    SetUp();
    // The path names a directory, so the log file cannot be opened. Logging is secondary, and the
    // paste still has to arrive.
    logPath = dir.filePath("folder");
    QDir().mkpath(logPath);
    // The old executor still holds the former path in its options.
    executor = makeExecutor();
    EXPECT_TRUE(run(actions({R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"x"}})"})).success);
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "x");
}

TEST_F(SequenceExecutorTest, GroupedRunsWithBothStrategies)
{
    // Groups and sequence both come from the fixture, so their indices fit together.
    GroupExecutionConfig groups = *GroupExecutionConfig::fromJson(*setup->groupExecutionConfig);
    std::vector<SequenceAction> sequence;
    for (const json::Object& stored : setup->sequence) sequence.push_back(*SequenceAction::fromJson(stored));
    const ExecutionResult result = run(sequence, groups);
    ASSERT_TRUE(result.success) << result.toString().toStdString();
    // Group 0 runs once and pastes its text whole; groups 1 and 2 run twice, once for each code.
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
    EXPECT_EQ(desktop->fieldValue("txtBefund"), "Trommelfell rechts ger\u00F6tet / links reizlos");
    // Each pass adds one code and a semicolon. The suffix "+L+G" of the second code is removed
    // here, though a plain placeholder keeps it.
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "J06.9;H65.0;");
    // The billing text holds two codes divided by a blank and is split there, which gives two
    // passes.
    EXPECT_EQ(desktop->fieldValue("txtLeistung"), "03000;03230;");
    // The delimiters are not performed.
    EXPECT_EQ(countCalls("delay", 0), 0);
    const QString log = logFile();
    EXPECT_TRUE(log.contains("MULTI-SEND: Starting group 1 execution with 2 iterations using SendEachJsonKeyConfig"));
    EXPECT_TRUE(log.contains("MULTI-SEND: Completed group 2 execution - all 2 iterations successful"));
    // Each pass counts its actions again, so more can be executed than the sequence holds. Group 2
    // has two actions and runs twice, which is 4 of the 11; the total of 9 includes the
    // separators.
    EXPECT_TRUE(log.endsWith("EXECUTION SUMMARY: Total actions: 9, Executed: 11, Skipped: 0\n")) << log.toStdString();

    // The billing group is skipped when there is nothing to bill.
    SetUp();
    PatientFormData form = consultation();
    // Only the statutory codes are cleared. The private ones stay filled but do not count for this
    // patient type.
    form.ebmleistung.clear();
    const ExecutionResult skipped =
        test::await(executor->executeSequence(sequence, 1001, true, form, groups, PatientType::gkv));
    ASSERT_TRUE(skipped.success);
    EXPECT_EQ(desktop->fieldValue("txtLeistung"), "");
    // Without the two passes of group 2 the count falls from 11 to 7, while Skipped counts its 2
    // actions once each.
    EXPECT_TRUE(logFile().endsWith("EXECUTION SUMMARY: Total actions: 9, Executed: 7, Skipped: 2\n"));
    EXPECT_TRUE(desktop->traceLines().contains("Groups executed: [0, 1], Groups skipped: [2]"));
}

TEST_F(SequenceExecutorTest, FailingIterationEndsTheGroup)
{
    GroupExecutionConfig groups;
    groups.groupConfigs[0] = SplitLongTextConfig{5};
    // Iteration 2 of 3 meets a field that went away.
    desktop->setStatusAtCall(5, -1);
    // The history has 37 characters, so pieces of 5 make 8 passes. Calls 2 and 3 are the click and
    // paste of the first pass, calls 4 and 5 those of the second, so the status at call 5 hits the
    // second paste.
    const ExecutionResult result = run(actions({
        R"({"type":"clickTarget","targetId":"befund","parameters":{}})",
        R"({"type":"pasteToFocused","parameters":{"text":"{history}"}})",
    }), groups);
    // The index names the action within the sequence, not the pass; the pass is given only in the
    // log.
    EXPECT_EQ(result, ExecutionResult::failure("Target not found for action: pasteToFocused", 1, logPath));
    EXPECT_TRUE(logFile().contains("MULTI-SEND ERROR: Group 0 iteration 2 of 8 failed - Target not found for action: pasteToFocused"))
        << logFile().toStdString();
    EXPECT_EQ(countCalls("clickTarget", 0), 2);
    // Two clicks and two pastes: the failed paste returned a status and so counts as executed.
    EXPECT_TRUE(logFile().contains("EXECUTION SUMMARY: Total actions: 2, Executed: 4, Skipped: 0\n")) << logFile().toStdString();

    SetUp();
    // A length of 0 could never use up the text, so the strategy refuses it with a message instead
    // of starting.
    groups.groupConfigs[0] = SplitLongTextConfig{0};
    EXPECT_EQ(run(actions({R"({"type":"pasteToFocused","parameters":{"text":"{history}"}})"}), groups).errorMessage,
              "Multi-send strategy failed for group 0: Invalid multi-send configuration: Max length must be greater than 0");
    // The strategy sends one value per pass and needs a placeholder to put it in; a group with
    // only a delay has none.
    groups.groupConfigs[0] = SendEachJsonKeyConfig{};
    EXPECT_EQ(run(actions({R"({"type":"delay","parameters":{"milliseconds":1}})"}), groups).errorMessage,
              "No action with placeholder found in group 0 for multi-send execution");
}

// One action repeated for 10000 codes. If the flag were read only between actions or groups,
// Escape would have no effect until all of them were sent.
TEST_F(SequenceExecutorTest, EscapeStopsALongMultiSend)
{
    QStringList codes;
    for (int i = 0; i < 10000; ++i) codes << QStringLiteral(R"({"code":"A%1","description":"d"})").arg(i);
    PatientFormData form = consultation();
    form.icd = QLatin1Char('[') + codes.join(',') + QLatin1Char(']');
    GroupExecutionConfig groups;
    groups.groupConfigs[0] = SendEachJsonKeyConfig{};
    // Call 1 is the window check and each pass is one call, so call 60 is pass 59.
    desktop->setHookAtCall(60, [] { SequenceExecutor::cancelRequested = true; });
    const ExecutionResult result = test::await(executor->executeSequence(
        actions({R"({"type":"pasteToTargetSimple","targetId":"diagnose","parameters":{"text":"{icd};"}})"}), 1001, true, form,
        groups, PatientType::gkv));
    EXPECT_EQ(result, ExecutionResult::failure("Cancelled by user", 0, logPath));
    // The bound leaves a little room after call 60, yet stays far below what the full list would
    // need.
    EXPECT_LT(desktop->calls().size(), 70u);
    // The codes sent before the cancel remain in the field; nothing is rolled back.
    EXPECT_TRUE(desktop->fieldValue("txtDiagnose")->startsWith("A0;A1;A2;"));
}

// Patient text must stay out of all three outputs: the application log, the trace of the desktop
// and the execution log. The run is grouped and contains failures, since error messages are where
// a value slips in most easily.
TEST_F(SequenceExecutorTest, NoPatientDataInAnyLog)
{
    LogCapture logs;
    GroupExecutionConfig groups = *GroupExecutionConfig::fromJson(*setup->groupExecutionConfig);
    std::vector<SequenceAction> sequence;
    for (const json::Object& stored : setup->sequence) sequence.push_back(*SequenceAction::fromJson(stored));
    // Joins the last group behind its two actions, so it is action 2 of that group. The diagnosis
    // set below holds an empty list, on which this preprocessing reports an error.
    sequence.push_back(action(R"({"type":"pasteToFocused","parameters":{"text":"{diagnosis}"},
                                  "preprocessingConfig":{"type":"join_json_keys","delimiter":","}})"));
    sequence.push_back(action(R"({"type":"verifySimple","parameters":{"expectedText":"{history}"}})"));
    PatientFormData form = consultation();
    form.diagnosis = "[]";
    test::await(executor->executeSequence(sequence, 1001, true, form, groups, PatientType::gkv,
                                          QStringLiteral("Mustermann, Max 01.02.1980")));
    const QString everything = logs.lines().join('\n') + desktop->traceLines().join('\n') + logFile();
    // Parts of the history, the findings, the code descriptions, a billing code and the name of
    // the confirmed patient, so each source of data is covered.
    for (const char* secret : {"Ohrenschmerzen", "Trommelfell", "reizlos", "Infekt", "Otitis", "03230", "Mustermann"})
        EXPECT_FALSE(everything.contains(QString::fromUtf8(secret))) << secret;
    // Proves that the error path really ran. The line names the action and its parameter but not
    // the value.
    EXPECT_TRUE(desktop->traceLines().join('\n').contains("TRANSFORMATION_ERROR: Action[2] pasteToFocused.text"))
        << desktop->traceLines().join('\n').toStdString();
}

// A delay needs no window, so it works with handle 0 on a backend that can do nothing else.
TEST_F(SequenceExecutorTest, OnTheUnavailableBackendOnlyWaitsSucceed)
{
    auto unavailable = std::make_shared<UnavailableUiAutomation>();
    SequenceExecutorOptions options;
    options.backend = unavailable;
    options.logFilePath = logPath;
    options.retryWait = std::chrono::milliseconds(0);
    options.windows = windows;
    options.loadSetup = [this]() -> QCoro::Task<std::optional<SetupData>> { co_return std::optional<SetupData>(setup); };
    SequenceExecutor executor(options);
    EXPECT_TRUE(test::await(executor.executeSequence(actions({R"({"type":"delay","parameters":{"milliseconds":2}})",
                                                                R"({"type":"delay","parameters":{"milliseconds":1}})"}),
                                                     0, true, {}, {}, {}))
                    .success);
    const ExecutionResult failed = test::await(executor.executeSequence(
        actions({R"({"type":"delay","parameters":{"milliseconds":1}})",
                 R"({"type":"pasteToTargetSimple","targetId":"anamnese","parameters":{"text":"x"}})"}),
        0, true, {}, {}, {}));
    // Index 1 shows that the delay before the paste was still performed.
    EXPECT_EQ(failed, ExecutionResult::failure("System error for action: pasteToTargetSimple", 1, logPath))
        << failed.toString().toStdString();
}

// An unreadable sequence must be told apart from an empty or absent one; otherwise damaged data
// would look like a sequence nobody recorded.
TEST_F(SequenceExecutorTest, StoredSequenceThatCannotBeReadIsNotEmpty)
{
    // Created before ConfigPaths, so the configuration path lies in the isolated home and not in
    // that of the user.
    test::IsolatedHome home;
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    const QString path = ConfigPaths::instance().cachedConfigFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Installs a new ConfigPaths before each write, so nothing an earlier instance kept carries
    // over to the next case. The path stays the same throughout.
    const auto write = [&](const char* text) {
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    using Status = AutomationSequenceLoad::Status;
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    EXPECT_EQ(test::await(loadAutomationSequence()).status, Status::noConfiguration);
    write(R"({"sequence":[]})");
    EXPECT_EQ(test::await(loadAutomationSequence()).status, Status::empty);
    write(R"({"sequence":[{"type":"delay","parameters":{"b":1,"a":2}}]})");
    const auto loaded = test::await(loadAutomationSequence());
    ASSERT_EQ(loaded.status, Status::loaded);
    // The parameters keep the order in which they were stored; a QJsonObject would sort them and
    // give a before b.
    EXPECT_EQ(json::write(loaded.actions[0].parameters).value(), R"({"b":1,"a":2})");
    // One bad action rejects the whole sequence. Loading the first one alone would run a shortened
    // sequence on a real record.
    write(R"({"sequence":[{"type":"delay","parameters":{}},{"type":"delay","parameters":"x"}]})");
    const auto broken = test::await(loadAutomationSequence());
    EXPECT_EQ(broken.status, Status::unreadable);
    EXPECT_EQ(broken.failedIndex, 1);
    EXPECT_TRUE(broken.actions.empty());
    // The message counts from 1 for the reader, so index 1 is called action 2.
    EXPECT_EQ(broken.failureMessage(), "Stored sequence is unreadable (action 2): \"parameters\" is not an object");
    // An entry that is no object at all is reported with its index, just like one with bad
    // parameters.
    write(R"({"sequence":[{"type":"delay","parameters":{}},7]})");
    EXPECT_EQ(test::await(loadAutomationSequence()).failedIndex, 1);
    // Here and in the truncated file below the fault lies outside any single action, and the
    // status is still unreadable rather than empty.
    write(R"({"sequence":{}})");
    EXPECT_EQ(test::await(loadAutomationSequence()).status, Status::unreadable);
    write(R"({"sequence":[)");
    EXPECT_EQ(test::await(loadAutomationSequence()).status, Status::unreadable);
    ConfigPaths::setInstance(nullptr);
}

// The refresh and the warm-up through the real patient detection, over the installed desktop and
// the stored configuration.
class DetectedWindowTest : public SequenceExecutorTest {
protected:
    // The order matters: the paths come first, the loader and the file rely on them, and the
    // backend has to be installed before detection runs. The executor of the base class is
    // replaced by one without a window source and setup loader, so it uses the real ones.
    void SetUp() override
    {
        SequenceExecutorTest::SetUp();
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
        AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>());
        writeConfig(test::readFixture("automation/pvs_automation_config.json"));
        AutomationService::setBackend(desktop);
        SequenceExecutorOptions options;
        options.backend = desktop;
        options.logFilePath = logPath;
        options.retryWait = std::chrono::milliseconds(0);
        executor = std::make_unique<SequenceExecutor>(std::move(options));
    }
    void TearDown() override
    {
        // The cached window belongs to this test's desktop and would mislead the next test.
        PatientValidator::clearWindowCache();
        AutomationService::setBackend(nullptr);
        AutomationConfigLoader::setInstance(nullptr);
        ConfigPaths::setInstance(nullptr);
    }
    // Replaces the stored configuration and then drops what was read from the old one: the paths,
    // the loader's cache and the cached window. Without these steps a later run could still use
    // the former targets or search text.
    void writeConfig(QByteArray bytes)
    {
        const QString path = ConfigPaths::instance().cachedConfigFilePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closed before anything reads the file, so the bytes are no longer waiting in the buffer.
        file.close();
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
        AutomationConfigLoader::instance().clearCache();
        PatientValidator::clearWindowCache();
    }
    // Swaps the search text by an exact match on the fixture's bytes. If the spelling or spacing
    // there changes, nothing is replaced and the old search text stays in force.
    void searchFor(const char* criterion)
    {
        QByteArray bytes = test::readFixture("automation/pvs_automation_config.json");
        bytes.replace(R"("searchCriteria": "Mustermann")", QByteArray(R"("searchCriteria": ")") + criterion + '"');
        writeConfig(bytes);
    }

    // A member, so the isolated home exists before SetUp creates ConfigPaths and outlives
    // TearDown.
    test::IsolatedHome home;
};

// Adds nothing to the fixture; these tests hand the warm-up a window source of their own instead
// of using patient detection.
class WarmUpTest : public DetectedWindowTest {};

// Detection that yields to the event loop once, as the real one does while it reads the window.
class YieldingWindowSource : public DesktopWindowSource {
public:
    using DesktopWindowSource::DesktopWindowSource;
    QCoro::Task<EmrWindowInfo> extractEmrInfo(bool refresh) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        // Hands control back to the event loop. Without this pause the first warm-up could finish
        // before the second one starts, and the two would never overlap.
        co_await timer;
        co_return co_await DesktopWindowSource::extractEmrInfo(refresh);
    }
};

TEST_F(WarmUpTest, WarmsValidTargetsAndSkipsASecondWarmUp)
{
    WarmUpOptions options{std::make_shared<YieldingWindowSource>(desktop, "Mustermann"), {}};
    LogCapture logs;
    // Not awaited yet: the task runs up to its first wait and stays there, so the next call finds
    // a warm-up in progress and returns at once.
    auto first = warmAutomationElementCache(options);
    test::await(warmAutomationElementCache(options));
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Cache warming already in progress, skipping"));
    // Moved because a task has a single owner; awaiting it lets the first warm-up finish.
    test::await(std::move(first));
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Found 5 valid targets (excluded 2 targets)"));
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Cache warming completed: 5 successful, 0 errors"));
    EXPECT_EQ(countCalls("warmTarget", 0), 5);
    // The warmed elements are found again without a new search.
    const int resolved = desktop->resolvedElementCount();
    // Uses the same window handle as the warm-up, so the elements found then can be used again.
    const ExecutionResult clicked = run(actions({R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})"}));
    EXPECT_TRUE(clicked.success) << clicked.toString().toStdString();
    // An unchanged count means that the click took its element from the cache.
    EXPECT_EQ(desktop->resolvedElementCount(), resolved);
    AutomationService::setBackend(nullptr);
}

TEST_F(WarmUpTest, RebuiltSubtreeIsResolvedAgainNeverTouched)
{
    WarmUpOptions options{windows, {}};
    test::await(warmAutomationElementCache(options));
    const int resolved = desktop->resolvedElementCount();
    // The panel holding diagnosis and billing fields is rebuilt after the warm-up.
    desktop->rebuildSubtreeAtCall(int(desktop->calls().size()) + 2, "txtDiagnose");
    // The window check is the next call and the first paste the one after, so the subtree changes
    // just as the paste begins. Both cached fields are then outdated.
    const ExecutionResult result = run(actions({
        R"({"type":"pasteToTargetSimple","targetId":"diagnose","parameters":{"text":"a"}})",
        R"({"type":"pasteToTargetSimple","targetId":"leistung","parameters":{"text":"b"}})",
    }));
    EXPECT_TRUE(result.success) << result.toString().toStdString();
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "a");
    EXPECT_EQ(desktop->fieldValue("txtLeistung"), "b");
    // The higher count proves a new search. Success alone would not show whether the old elements
    // had been used.
    EXPECT_GT(desktop->resolvedElementCount(), resolved);
    AutomationService::setBackend(nullptr);
}

TEST_F(WarmUpTest, UnavailableBackendAndClosedWindow)
{
    AutomationService::setBackend(std::make_shared<UnavailableUiAutomation>());
    // Two of the five valid targets are removed, so the expected 3 errors can come only from the
    // stored configuration and not from a fixed number.
    QJsonObject config = QJsonDocument::fromJson(test::readFixture("automation/pvs_automation_config.json")).object();
    QJsonObject targets = config.value("targets").toObject();
    targets.remove("speichern");
    targets.remove("leistung");
    config.insert("targets", targets);
    writeConfig(QJsonDocument(config).toJson());
    auto unavailableWindows = std::make_shared<DesktopWindowSource>(desktop, "kein Fenster");
    LogCapture logs;
    // Finding no window is only a warning: the warm-up goes on, and each of the three targets then
    // fails with -3.
    test::await(warmAutomationElementCache({unavailableWindows, {}}));
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Cache warming completed: 0 successful, 3 errors"));
    EXPECT_EQ(logs.count("(error: -3)"), 3);
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Warning: extractEMRInfo failed - EMR window not found"));

    AutomationService::setBackend(desktop);
    // The window closes between its detection and the validity check.
    desktop->setHookAtCall(int(desktop->calls().size()) + 2, [this] { desktop->closeWindow(1001); });
    logs.clear();
    // The search of the window source is the next call and the validity check the one after, where
    // the hook closes the window.
    test::await(warmAutomationElementCache({windows, {}}));
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Error: Window handle is invalid (window may be closed)"))
        << logs.lines().join('\n').toStdString();
    // A window that has become invalid ends the warm-up before the first target, unlike a search
    // that found nothing.
    EXPECT_EQ(countCalls("warmTarget", 0), 0);
    AutomationService::setBackend(nullptr);
}

TEST_F(DetectedWindowTest, StaleWindowIsFoundAgainByPatientDetection)
{
    // The same restart as in the base fixture's test, but here the new handle comes from real
    // detection with the stored search text.
    desktop->reopenWindowAtCall(2, 1001);
    LogCapture logs;
    const ExecutionResult result = run(actions({
        R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})",
        R"({"type":"pasteToFocused","parameters":{"text":"{history}"}})",
    }), {}, QStringLiteral("Mustermann, Max 01.02.1980"));
    ASSERT_TRUE(result.success) << result.toString().toStdString() << logs.lines().join('\n').toStdString();
    const auto fresh = desktop->windowHandleByTitle("MEDISTAR - Mustermann, Max 01.02.1980");
    // Checked before fresh is dereferenced below.
    ASSERT_TRUE(fresh);
    EXPECT_EQ(countCalls("clickTarget", -3), 1);
    EXPECT_EQ(countCalls("clickTarget", 0), 1);
    EXPECT_EQ(desktop->calls().back().window, *fresh);
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Final extraction method used: window_title_regex"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[HWND_RETRY] Window refreshed, new handle: %1").arg(*fresh)));
    // Detection remembers the new handle, so later steps start from the reopened window.
    EXPECT_EQ(PatientValidator::lastWindowHandle(), *fresh);
    // Detection reads the window title, which holds the name and birth date, so its log lines are
    // checked together with those of the run.
    const QString everything = logs.lines().join('\n') + desktop->traceLines().join('\n') + logFile();
    for (const char* secret : {"Ohrenschmerzen", "01.02.1980", "Max "}) EXPECT_FALSE(everything.contains(secret)) << secret;
}

TEST_F(DetectedWindowTest, DetectionOfAnotherPatientsWindowIsRefused)
{
    // The recorded search text matches every window of the practice system; the patient's own is closed.
    searchFor("medistar.exe");
    desktop->closeWindow(1001);
    LogCapture logs;
    const auto click = actions({R"({"type":"clickTarget","targetId":"anamnese","parameters":{}})"});
    // The search succeeds, but on the window of another patient, so the refresh is refused and the
    // click ends with the error of the closed window.
    EXPECT_EQ(run(click, {}, QStringLiteral("Mustermann, Max 01.02.1980")).errorMessage,
              "System error for action: clickTarget");
    EXPECT_TRUE(logs.contains("[HWND_RETRY] Failed to refresh window: the window found shows another patient"));
    // The search may come across the other window; no other operation may be sent to it, not even
    // one that would fail.
    for (const auto& call : desktop->calls()) {
        if (call.operation != "findWindow") {
            EXPECT_NE(call.window, 1002) << call.operation.toStdString();
        }
    }

    // Confirmed for the patient whose window it is, the same window is taken (it has no such field).
    EXPECT_EQ(run(click, {}, QStringLiteral("Musterfrau, Erika 03.04.1975")).errorMessage,
              "Target not found for action: clickTarget");
    // The click really went to window 1002. Its different error, target not found, shows that the
    // window was accepted and only the field is absent.
    EXPECT_EQ(desktop->calls().back().window, 1002);

    // No window at all.
    desktop->closeWindow(1002);
    logs.clear();
    EXPECT_EQ(run(click, {}, QStringLiteral("Musterfrau, Erika 03.04.1975")).errorMessage,
              "System error for action: clickTarget");
    // The caller sees the same error as for another patient's window; only the log tells the two
    // reasons apart.
    EXPECT_TRUE(logs.contains("[HWND_RETRY] Failed to refresh window: EMR window not found"));
}

TEST_F(DetectedWindowTest, WarmUpTakesTheWindowOfPatientDetection)
{
    LogCapture logs;
    // Without options the warm-up uses the installed backend, the stored configuration and patient
    // detection.
    test::await(warmAutomationElementCache());
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Cache warming completed: 5 successful, 0 errors"))
        << logs.lines().join('\n').toStdString();
    int warmed = 0;
    for (const auto& call : desktop->calls()) {
        if (call.operation != "warmTarget") continue;
        ++warmed;
        // Warming any other window would fill the cache with elements the run cannot use.
        EXPECT_EQ(call.window, 1001);
    }
    EXPECT_EQ(warmed, 5);

    // The targets are still tried without a window, so all five count as errors and the warm-up
    // ends normally.
    searchFor("Kein Fenster");
    logs.clear();
    test::await(warmAutomationElementCache());
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Warning: extractEMRInfo failed - EMR window not found"));
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Cache warming completed: 0 successful, 5 errors"))
        << logs.lines().join('\n').toStdString();

    // Here the targets are a list instead of an object. The warm-up logs the error and ends
    // without an exception reaching the caller.
    writeConfig(R"({"version":"2.0","targets":["anamnese"]})");
    logs.clear();
    const std::size_t before = desktop->calls().size();
    test::await(warmAutomationElementCache());
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Error during cache warming: ")) << logs.lines().join('\n').toStdString();
    // The configuration is read before the window is searched, so a broken one causes no desktop
    // call at all.
    EXPECT_EQ(desktop->calls().size(), before);
}

}  // namespace
