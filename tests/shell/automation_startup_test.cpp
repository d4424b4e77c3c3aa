#include "automation/automation_service.h"
#include "automation/native_send.h"
#include "integration/patient_validator.h"
#include "automation/sequence_executor.h"
#include "platform/app_config.h"
#include "platform/config_paths.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "platform/app_temp_directory.h"
#include "shell/env_asset.h"
#include "shell/nuvra_deep_link_service.h"
#include "shell/startup.h"
#include "started_app_reset.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

// Start-up initialises the installed automation backend; a native send then runs the stored
// configuration, groups included, into the practice system's fields.
TEST(AutomationStartupTest, StartedAppRunsTheStoredSequenceIntoTheDesktop)
{
    test::IsolatedHome home;
    test::resetBeforeAppStart();
    auto desktop = InMemoryDesktop::fromFile(test::fixturePath("automation/pvs_desktop.json")).value();
    AutomationService::setBackend(desktop);

    const QString configPath = ConfigPaths::instance().cachedConfigFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(configPath).absolutePath()));
    ASSERT_TRUE(QFile::copy(test::fixturePath("automation/pvs_automation_config.json"), configPath));
    const QString envPath = home.path() + "/asset.env";
    {
        QFile env(envPath);
        ASSERT_TRUE(env.open(QIODevice::WriteOnly));
        env.write("SUPABASE_URL=http://127.0.0.1:1\nSUPABASE_ANON_KEY=anon\n");
    }
    StartupOptions options;
    options.envAssetPath = envPath;
    options.preferences = std::make_shared<InMemoryPreferences>();
    options.preloadLimit = 150ms;
    options.hostResolutionLimit = 150ms;
    options.resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
    options.secureStore = std::make_shared<InMemorySecureStore>();
    QWidget container;
    LogCapture logs;
    {
        Startup startup(AppHostContext{&container, nullptr, {}}, std::move(options));
        test::await(startup.runStartup());
        EXPECT_TRUE(logs.contains("AutomationService.initializeAutomation: Starting COM initialization"));
        EXPECT_FALSE(logs.contains("AutomationService.initializeAutomation: Failed"));

        SequenceExecutor::setInstance(std::make_unique<SequenceExecutor>(SequenceExecutorOptions{
            .logFilePath = home.path() + "/automation_execution.log", .retryWait = 0ms}));
        PatientFormData form;
        form.history = "Seit drei Tagen Ohrenschmerzen rechts";
        form.findings = "Trommelfell rechts ger\u00F6tet";
        form.icd = R"([{"code":"J06.9","description":"a"}])";
        form.ebmleistung = "03000";
        const ExecutionResult result =
            test::await(executeStoredSequence({form, PatientType::gkv, {}, 1001, true, QStringLiteral("Mustermann, Max 01.02.1980")}));
        EXPECT_TRUE(result.success) << result.toString().toStdString();
        EXPECT_EQ(desktop->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
        EXPECT_EQ(desktop->fieldValue("txtDiagnose"), "J06.9;");
        EXPECT_EQ(desktop->fieldValue("txtLeistung"), "03000;");

        // The send flow's road on a fresh desktop: detection finds the window, the confirmation
        // warms the cache, the dispatch runs the sequence.
        auto fresh = InMemoryDesktop::fromFile(test::fixturePath("automation/pvs_desktop.json")).value();
        AutomationService::setBackend(fresh);
        PatientValidator::clearWindowCache();
        const EMRInfo detected = test::await(PatientValidator::extractEMRInfo());
        ASSERT_TRUE(detected.isValid) << detected.toString().toStdString();
        EXPECT_EQ(detected.windowHandle, 1001);
        const AutomationSequenceLoad confirmed = test::await(confirmNativeSend());
        EXPECT_EQ(confirmed.status, AutomationSequenceLoad::Status::loaded);
        ASSERT_TRUE(test::waitUntil([&] { return logs.contains("[CACHE_SERVICE] Cache warming completed: 5 successful"); }));
        NativeSendRequest send;
        send.form = form;
        send.patientType = PatientType::gkv;
        send.window = detected.windowHandle;
        send.confirmedPatient = detected.patientName;
        const NativeSendOutcome outcome = test::await(runNativeSend(send));
        EXPECT_EQ(outcome.kind, NativeSendOutcome::Kind::succeeded) << outcome.message.toStdString();
        EXPECT_EQ(fresh->fieldValue("txtAnamnese"), "Seit drei Tagen Ohrenschmerzen rechts");
        EXPECT_EQ(fresh->fieldValue("txtDiagnose"), "J06.9;");
        EXPECT_EQ(fresh->fieldValue("txtLeistung"), "03000;");
        PatientValidator::clearWindowCache();
    }
    SequenceExecutor::setInstance(nullptr);
    AutomationService::setBackend(nullptr);
    test::resetAfterAppStart();
}

}  // namespace
