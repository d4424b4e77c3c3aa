/*
 * Runs the automation path from a configuration file on disk to the field values of an in-memory
 * desktop, and checks what the backend start answers when it gets no usable desktop. The
 * configuration paths, the executor and the backend are process-wide instances, so the tests set
 * them up first and reset them at the end. Order counts: the backend has to be installed before a
 * window can be looked up, and the run needs the handle of that window.
 */
#include "automation/automation_service.h"
#include "automation/automation_startup.h"
#include "automation/patient_form_data_adapter.h"
#include "automation/sequence_executor.h"
#include "platform/log.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// The native send's chain as the send flow runs it: the stored sequence and group settings from
// automation_config.json, the record adjusted to the insurance, the run on the installed backend.
TEST(AutomationSendChainIntegrationTest, StoredConfigurationEndsInTheFieldsOfTheDesktop)
{
    test::IsolatedHome home;
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    const QString path = ConfigPaths::instance().cachedConfigFilePath();
    // QFile::copy neither creates missing directories nor overwrites a file, so the directory is
    // made first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(QFile::copy(test::fixturePath("automation/pvs_automation_config.json"), path));

    LogCapture logs;
    EXPECT_EQ(test::await(startAutomationBackend({"nuvra", "--automation-desktop",
                                                  test::fixturePath("automation/pvs_desktop.json")})),
              0);
    // The pointer form of dynamic_cast gives null if another backend was installed, and the
    // assertion then ends the test before a field is read through it.
    auto* desktop = dynamic_cast<InMemoryDesktop*>(&UiAutomation::instance());
    ASSERT_NE(desktop, nullptr);
    SequenceExecutor::setInstance(std::make_unique<SequenceExecutor>(SequenceExecutorOptions{
        .logFilePath = home.path() + "/automation_execution.log", .retryWait = std::chrono::milliseconds(0)}));

    PatientFormData form;
    form.history = "Seit drei Tagen Ohrenschmerzen rechts";
    form.findings = "Trommelfell rechts ger\u00F6tet\nlinks reizlos";
    form.icd = R"([{"code":"J06.9","description":"a"},{"code":"H65.0+L+G","description":"b"}])";
    // Both schedules are filled, so the private run has a code to leave out as well as one to
    // enter.
    form.ebmleistung = "03000 03230";
    form.privatleistung = "1";

    const auto window = test::await(UiAutomation::instance().findWindow("Mustermann"));
    ASSERT_TRUE(window);
    // section(" - ", 1) passes on the title from behind its first " - " to the end; a title
    // without that separator would give an empty text.
    const ExecutionResult result = test::await(executeStoredSequence(
        {form, PatientType::privat, {}, window->handle, true, window->title.section(" - ", 1)}));
    ASSERT_TRUE(result.success) << result.toString().toStdString();
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
    // The line break in the findings arrives as " / ", which keeps the value on one line.
    EXPECT_EQ(desktop->fieldValue("txtBefund"), "Trommelfell rechts ger\u00F6tet / links reizlos");
    // H65.0+L+G arrives as H65.0, without its additions, and each code ends in a semicolon, the
    // last one too.
    EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "J06.9;H65.0;");
    // A private patient is billed by the private schedule.
    EXPECT_EQ(desktop->fieldValue("txtLeistung"), "1;");

    // A sequence that cannot be read is never run as an empty one.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"sequence":[{"type":"ensureWindowFocus","parameters":{}},{"type":"delay","parameters":[]}]})");
    file.close();
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    const ExecutionResult unreadable = test::await(executeStoredSequence({form, PatientType::gkv, {}, window->handle}));
    EXPECT_EQ(unreadable.errorMessage, "Stored sequence is unreadable (action 2): \"parameters\" is not an object");
    // The message counts actions from one and the index from zero, so the second action is "action
    // 2" and index 1.
    EXPECT_EQ(unreadable.failedStepIndex, 1);
    QFile::remove(path);
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    // A missing file counts as an empty sequence and gets its own message, unlike the unreadable
    // file above.
    EXPECT_EQ(test::await(executeStoredSequence({form, PatientType::gkv, {}, window->handle})).errorMessage,
              "No actions to execute");

    SequenceExecutor::setInstance(nullptr);
    AutomationService::setBackend(nullptr);
    ConfigPaths::setInstance(nullptr);
}

TEST(AutomationSendChainIntegrationTest, WithoutTheDevelopmentDesktopTheBackendIsUnavailable)
{
    AutomationService::setBackend(nullptr);
    LogCapture logs;
    EXPECT_EQ(test::await(startAutomationBackend({"nuvra"})), -3);
    EXPECT_TRUE(logs.contains("AutomationService: Skipping initialization (unsupported platform)"));
    EXPECT_TRUE(logs.contains("AutomationService.initializeAutomation: Error: Native UI Automation is only available on Windows"));
    // A desktop file that cannot be read gives the same -3 as a start without the option; the log
    // line is what tells the two apart.
    EXPECT_EQ(test::await(startAutomationBackend({"nuvra", "--automation-desktop", "/nonexistent.json"})), -3);
    EXPECT_TRUE(logs.contains("AutomationService: In-memory desktop not loaded: Cannot read /nonexistent.json"));
}

}  // namespace
