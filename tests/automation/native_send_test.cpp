/*
 * Runs native sends end to end over a stored configuration and the in-memory desktop, and checks
 * the outcome, the running flag, the log lines and the final field values. The configuration
 * loader, executor and backend are shared instances, so SetUp installs new ones and TearDown takes
 * them away again. Hooks at a given desktop call let a test act in the middle of a run, for
 * example to request a cancel or start a second send. Runs are refused, cancelled, failed or
 * completed, and setRunning is expected to be called in a pair, true then false, only for runs
 * that really start.
 */
#include "automation/automation_service.h"
#include "automation/native_send.h"
#include "integration/automation_config_loader.h"
#include "integration/patient_validator.h"
#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// The native branch of a send over the stored configuration and the fixture desktop, as the send
// flow calls it.
class NativeSendTest : public ::testing::Test {
protected:
    // The isolated home is a member and thus exists before this runs, so the paths created here
    // point into it. The configuration is written before the executor is set up and before any
    // test reads it.
    void SetUp() override
    {
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
        AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>());
        PatientValidator::clearWindowCache();
        writeConfig(test::readFixture("automation/pvs_automation_config.json"));
        desktop = InMemoryDesktop::fromFile(test::fixturePath("automation/pvs_desktop.json")).value();
        AutomationService::setBackend(desktop);
        // The retry wait is zero, so that failing actions do not slow the tests down.
        SequenceExecutor::setInstance(std::make_unique<SequenceExecutor>(
            SequenceExecutorOptions{.logFilePath = home.path() + "/automation_execution.log",
                                    .retryWait = std::chrono::milliseconds(0)}));
        // The cancel request is static and would otherwise carry over from one test into the next.
        SequenceExecutor::cancelRequested = false;
    }
    void TearDown() override
    {
        SequenceExecutor::cancelRequested = false;
        SequenceExecutor::setInstance(nullptr);
        PatientValidator::clearWindowCache();
        AutomationService::setBackend(nullptr);
        AutomationConfigLoader::setInstance(nullptr);
        ConfigPaths::setInstance(nullptr);
    }

    // Replaces the stored configuration; a null array deletes the file, which is different from
    // writing an empty one.
    void writeConfig(const QByteArray& bytes)
    {
        const QString path = ConfigPaths::instance().cachedConfigFilePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (bytes.isNull()) {
            QFile::remove(path);
        } else {
            // The block ends the file's life, so the bytes are flushed and closed before anything
            // below reads them.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        }
        // Paths and the loader's cache are renewed, so that the next load reads what was just
        // written and not an earlier copy.
        ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
        AutomationConfigLoader::instance().clearCache();
    }

    // A valid request for the fixture's main window. Both billing fields are filled, so the
    // patient type alone decides which one is sent.
    NativeSendRequest request()
    {
        NativeSendRequest r;
        r.form.history = "Seit drei Tagen Ohrenschmerzen rechts";
        r.form.findings = "Trommelfell rechts ger\u00F6tet";
        r.form.icd = R"([{"code":"J06.9","description":"a"}])";
        r.form.ebmleistung = "03000";
        r.form.privatleistung = "1";
        r.patientType = PatientType::gkv;
        r.window = 1001;
        r.confirmedPatient = QStringLiteral("Mustermann, Max 01.02.1980");
        // Records each change of the running flag in the fixture, so the order of calls can be
        // compared afterwards.
        r.setRunning = [this](bool running) { flags.push_back(running); };
        return r;
    }

    // Declared first, so it is destroyed after the other members.
    test::IsolatedHome home;
    std::shared_ptr<InMemoryDesktop> desktop;
    InMemoryPreferences preferences;
    std::vector<bool> flags;
};

TEST_F(NativeSendTest, TheStoredSequenceRunsWithTheRunningFlagAroundIt)
{
    // Escape pressed during an earlier send, after its run had ended.
    SequenceExecutor::cancelRequested = true;
    // Stays empty if the hook never fires, which the comparison with true below would catch.
    std::optional<bool> flagDuringRun;
    // At the third desktop call the flag must have been set once and not yet cleared.
    desktop->setHookAtCall(3, [this, &flagDuringRun] { flagDuringRun = flags.size() == 1 && flags.back(); });
    LogCapture logs;
    const NativeSendOutcome outcome = test::await(runNativeSend(request(), &preferences));
    EXPECT_EQ(outcome, (NativeSendOutcome{NativeSendOutcome::Kind::succeeded, {}}))
        << outcome.message.toStdString();
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(flagDuringRun, true);
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
    // The field gets the code from the JSON list followed by a semicolon; the description "a" is
    // left out.
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "J06.9;");
    // A statutory patient is billed by the EBM.
    EXPECT_EQ(desktop->fieldValue("txtLeistung"), "03000;");
    for (const char* line : {"\U0001F4E4 [NATIVE] Entering native automation mode block",
                             "\U0001F4E4 [AUTOMATION] Generated 19 placeholders",
                             "\U0001F4E4 [AUTOMATION] Using window handle: 1001",
                             "DEBUG [ConversationPage]: Automation ready: 2 groups configured",
                             "[SEQUENCE] Coordinate cache cleared for fresh execution",
                             "\U0001F4E4 [AUTOMATION] Automation completed successfully"})
        EXPECT_TRUE(logs.contains(QString::fromUtf8(line))) << line;
    // What was said about the patient must not reach the log, although the same text was pasted
    // into a field.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains("Ohrenschmerzen")) << line.toStdString();

    // The practice's choice to keep the coordinate cache is handed on.
    ASSERT_TRUE(preferences.setBool(QLatin1String(kClearCacheBeforeExecutionKey), false));
    NativeSendRequest withoutWindow = request();
    // Handle 0 leads to a warning in the log, and an empty setRunning is allowed. The outcome is
    // not checked here, as the log lines are the point.
    withoutWindow.window = 0;
    withoutWindow.setRunning = nullptr;
    logs.clear();
    test::await(runNativeSend(withoutWindow, &preferences));
    EXPECT_TRUE(logs.contains("[SEQUENCE] Skipping cache clear (warm cache mode)"));
    EXPECT_TRUE(logs.contains("\U0001F4E4 [AUTOMATION] WARNING: No valid window handle available"));
}

TEST_F(NativeSendTest, EscapeDuringTheRunIsACancellationAndFailuresKeepTheirText)
{
    // The request comes in at the third desktop call, before the diagnosis is pasted, so that
    // field stays empty.
    desktop->setHookAtCall(3, [] { SequenceExecutor::cancelRequested = true; });
    LogCapture logs;
    const NativeSendOutcome cancelled = test::await(runNativeSend(request(), &preferences));
    EXPECT_EQ(cancelled, (NativeSendOutcome{NativeSendOutcome::Kind::cancelled, "Cancelled by user"}));
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    // The run takes the request back when it ends, so the next send starts without it.
    EXPECT_FALSE(SequenceExecutor::cancelRequested);
    EXPECT_TRUE(logs.contains("\U0001F4E4 [AUTOMATION] Automation cancelled: Cancelled by user"));
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "");

    // The practice system's window has gone and none shows the patient.
    desktop->closeWindow(1001);
    // Dropped, so that the comparison below shows the flags of the second run alone.
    flags.clear();
    const NativeSendOutcome failed = test::await(runNativeSend(request(), &preferences));
    EXPECT_EQ(failed.kind, NativeSendOutcome::Kind::failed);
    EXPECT_EQ(failed.message, "System error for action: ensureWindowFocus");
    // The flag is cleared after a failure as well; otherwise the caller would stay in the running
    // state.
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logs.contains(
        "\U0001F4E4 [AUTOMATION] Automation failed: System error for action: ensureWindowFocus"));
}

TEST_F(NativeSendTest, ASecondSendLeavesTheRunningOneAlone)
{
    std::optional<NativeSendOutcome> second;
    std::vector<bool> secondFlags;
    // Starts a second send from within the first. The cancel request is set beforehand to show
    // that the refused send does not reset it, although a send that starts does drop an old one.
    desktop->setHookAtCall(3, [&] {
        SequenceExecutor::cancelRequested = true;
        NativeSendRequest again = request();
        again.setRunning = [&](bool running) { secondFlags.push_back(running); };
        second = test::await(runNativeSend(again, &preferences));
    });
    const NativeSendOutcome first = test::await(runNativeSend(request(), &preferences));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (NativeSendOutcome{NativeSendOutcome::Kind::failed, "A sequence is already running"}));
    // A refused send must not touch the running flag, or its "false" would end the state of the
    // run still in progress.
    EXPECT_TRUE(secondFlags.empty());
    // The Escape pressed during the first run still stops it.
    EXPECT_EQ(first, (NativeSendOutcome{NativeSendOutcome::Kind::cancelled, "Cancelled by user"}));
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST_F(NativeSendTest, NoSequenceOrAnUnreadableOneNeverRuns)
{
    struct Case {
        QByteArray config;
        NativeSendOutcome outcome;
    };
    // No file and an empty list both count as "no sequence", which is not an error. In the third
    // row the first action is readable, yet the unreadable second one refuses the whole list; its
    // number in the message counts from 1.
    const Case cases[] = {
        {QByteArray(), {NativeSendOutcome::Kind::noSequence, {}}},
        {R"({"version":"2.0","sequence":[]})", {NativeSendOutcome::Kind::noSequence, {}}},
        {R"({"version":"2.0","sequence":[{"type":"ensureWindowFocus","parameters":{}},{"type":7}]})",
         {NativeSendOutcome::Kind::failed,
          "Stored sequence is unreadable (action 2): \"type\" is not a text"}},
        {R"({"version":"2.0","sequence":{"type":"ensureWindowFocus"}})",
         {NativeSendOutcome::Kind::failed, "Stored sequence is unreadable: sequence is not a list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.toStdString());
        writeConfig(c.config);
        flags.clear();
        // The desktop is shared by the rows, so the number of calls is compared with the one
        // before instead of with zero.
        const std::size_t before = desktop->calls().size();
        const NativeSendOutcome outcome = test::await(runNativeSend(request(), &preferences));
        EXPECT_EQ(outcome, c.outcome) << outcome.message.toStdString();
        // The flag is not raised at all when there is nothing to run.
        EXPECT_TRUE(flags.empty());
        EXPECT_EQ(desktop->calls().size(), before);
    }
}

TEST_F(NativeSendTest, ConfirmationWarmsTheCacheAndReadsTheSequence)
{
    LogCapture logs;
    const AutomationSequenceLoad load = test::await(confirmNativeSend());
    EXPECT_EQ(load.status, AutomationSequenceLoad::Status::loaded);
    EXPECT_EQ(load.actions.size(), 9u);
    EXPECT_TRUE(logs.contains("[SEND_CONFIRMATION] Automation sequence loaded: 9 actions"));
    EXPECT_TRUE(logs.contains("[CACHE_SERVICE] Starting cache warming operation"));
    // The warming goes on after the sequence has been returned, so its end has to be waited for.
    // Five targets are resolved for the nine actions.
    ASSERT_TRUE(test::waitUntil([&] {
        return logs.contains("[CACHE_SERVICE] Cache warming completed: 5 successful");
    })) << logs.lines().join('\n').toStdString();

    // Without targets and actions, the load reports "empty" and the warming ends with a message of
    // its own.
    writeConfig(R"({"version":"2.0","sequence":[]})");
    logs.clear();
    EXPECT_EQ(test::await(confirmNativeSend()).status, AutomationSequenceLoad::Status::empty);
    EXPECT_TRUE(logs.contains("[SEND_CONFIRMATION] No automation sequence configured"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return logs.contains("[CACHE_SERVICE] No valid targets found in configuration"); }));
}

}  // namespace
