// The desktop automation as a practice sets it up in the started app: from "/automatisierung" the
// window, then a sequence, then a test run on the development desktop and its log.

#include "fakes/fake_supabase.h"
#include "automation/action_edit_dialog.h"
#include "automation/automation_service.h"
#include "automation/automation_setup_page.h"
#include "automation/sequence_builder_page.h"
#include "automation/sequence_execution_page.h"
#include "automation/sequence_executor.h"
#include "integration/patient_validator.h"
#include "platform/app_config.h"
#include "platform/app_temp_directory.h"
#include "platform/config_paths.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "shell/env_asset.h"
#include "shell/nuvra_deep_link_service.h"
#include "shell/startup.h"
#include "started_app_reset.h"
#include "support/test_support.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;
using nuvra::test::waitUntil;

namespace {

// Waits for the current route's page to be a visible Page. The route may show that page directly
// or wrap it in another widget, so the children are searched when the cast fails.
template <class Page>
Page* currentPage(Navigator& navigator)
{
    Page* page = nullptr;
    waitUntil([&] {
        QWidget* current = navigator.currentPage();
        page = current ? qobject_cast<Page*>(current) : nullptr;
        if (!page && current)
            page = current->findChild<Page*>();
        return page != nullptr && page->isVisible();
    });
    return page;
}

// Searches all widgets of the application, because a dialog is a window of its own and need not be
// found below the current page. Returns null when none appears in time, which the callers check.
QDialog* modal(const char* name)
{
    QDialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QLatin1String(name) && widget->isVisible())
                found = qobject_cast<QDialog*>(widget);
        return found != nullptr;
    });
    return found;
}

// The cards share one object name, so the right one is told by its "route" property. The search is
// repeated from the current page on each try, since the cards may be built after the page is
// shown.
void openCard(Navigator& navigator, const QString& route)
{
    QWidget* card = nullptr;
    waitUntil([&] {
        QWidget* current = navigator.currentPage();
        if (current)
            for (QWidget* candidate : current->findChildren<QWidget*>(QStringLiteral("modeCard")))
                if (candidate->property("route").toString() == route)
                    card = candidate;
        return card != nullptr;
    });
    ASSERT_NE(card, nullptr) << route.toStdString();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(waitUntil([&] { return navigator.currentRoute() && navigator.currentRoute()->name == route; }))
        << route.toStdString();
}

// setCurrentIndex emits no activated signal, which Qt keeps for a choice made by the user. It is
// emitted by hand so that code listening for such a choice runs as well.
void pick(QComboBox* box, const QString& data)
{
    ASSERT_NE(box, nullptr);
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Hidden buttons of the same name are passed over; with several visible ones the last found is
// returned.
QPushButton* visibleButton(QWidget& page, const char* name)
{
    QPushButton* found = nullptr;
    waitUntil([&] {
        for (QPushButton* button : page.findChildren<QPushButton*>(QString::fromLatin1(name)))
            if (button->isVisible())
                found = button;
        return found != nullptr;
    });
    return found;
}

struct Step {
    const char* type;
    const char* target;  // "" for none
    const char* text;    // "" for none
};

// Adds one step through the edit dialog, as a user would, and waits until the builder holds one
// action more. A failed check leaves this function alone, so the caller has to ask for a fatal
// failure before it goes on.
void addStep(SequenceBuilderPage& builder, const Step& step)
{
    const std::size_t before = builder.actions().size();
    // An empty sequence offers its first step in the middle of the page.
    QPushButton* add = visibleButton(builder, before == 0 ? "Add First Action" : "Add Action");
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    auto* dialog = qobject_cast<ActionEditDialog*>(modal("actionEditDialog"));
    ASSERT_NE(dialog, nullptr);
    pick(dialog->typePicker(), QString::fromLatin1(step.type));
    // An empty string starts with its terminating zero, so the test is false and the picker is
    // left alone. The "delay" step has neither target nor text and keeps the dialog's own default,
    // which the log later shows as 50ms.
    if (*step.target)
        pick(dialog->targetPicker(), QString::fromLatin1(step.target));
    if (*step.text) {
        QWidget* field = dialog->parameterField(QStringLiteral("text"));
        // The text parameter may be edited in a field of several lines or of one, and the two
        // classes have no common base for typing, so both are tried.
        if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
            edit->setFocus();
            QTest::keyClicks(edit, QString::fromLatin1(step.text));
        } else if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->setFocus();
            QTest::keyClicks(line, QString::fromLatin1(step.text));
        } else {
            FAIL() << "no text field for " << step.type;
        }
    }
    ASSERT_TRUE(dialog->primaryButton()->isEnabled()) << step.type;
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return builder.actions().size() == before + 1; })) << step.type;
}

TEST(AutomationRoadTest, FromTheAutomationPageTheBuiltSequenceRunsOnTheDevelopmentDesktop)
{
    test::IsolatedHome home;
    test::resetBeforeAppStart();
    // Both are process-wide. Clearing the backend first makes sure that the desktop found after
    // the start was installed by this start and not left by another test.
    AutomationService::setBackend(nullptr);
    SequenceExecutor::setInstance(nullptr);

    // The practice has recorded its targets; window and sequence come from the pages.
    const QString configPath = ConfigPaths::instance().cachedConfigFilePath();
    // QFile creates the file but not its directory, so the path has to exist before the
    // configuration is written.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(configPath).absolutePath()));
    {
        const QJsonObject fixture = QJsonDocument::fromJson(test::readFixture("automation/pvs_automation_config.json")).object();
        ASSERT_TRUE(fixture.contains("targets"));
        QFile file(configPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Just the targets come from the fixture. The window is missing and the sequence is empty,
        // so a run can succeed only with what the pages add, and the builder begins with its
        // button for the first action.
        file.write(QJsonDocument(QJsonObject{{"version", "2.0"}, {"targets", fixture.value("targets")}, {"sequence", QJsonArray()}})
                       .toJson(QJsonDocument::Compact));
    }
    // A practice whose session is kept from its last sign-in.
    fakes::FakeSupabase fake;
    ASSERT_TRUE(fake.listen());
    const QString userId = fake.addUser(QStringLiteral("praxis@example.org"), QStringLiteral("Sprechstunde-2024!"));
    fake.addFactor(userId, QStringLiteral("Praxis"), QStringLiteral("JBSWY3DPEHPK3PXP"), true);
    const QString envPath = home.path() + "/asset.env";
    {
        // The block closes the file, so its content is written out before the app reads it.
        QFile env(envPath);
        ASSERT_TRUE(env.open(QIODevice::WriteOnly));
        env.write("SUPABASE_URL=" + fake.baseUrl().toString().toUtf8() + "\nSUPABASE_ANON_KEY=" + fake.anonKey().toUtf8() + "\n");
    }
    auto secrets = std::make_shared<InMemorySecureStore>();
    // The session is written before the start, so that the app finds it as kept from an earlier
    // run. It is at the second level, which lets the gate go to "/home" without asking for the
    // factor.
    test::await(secrets->write(QStringLiteral("supabase.auth.token"),
                               QString::fromUtf8(QJsonDocument(fake.issueSession(userId, QStringLiteral("aal2"))).toJson())));
    StartupOptions options;
    options.envAssetPath = envPath;
    // No store given: the app opens its settings file in the home, as it does when started.
    options.preloadLimit = 150ms;
    // The limits are short and the resolver returns at once, so the start depends on no name
    // lookup and doesn't wait long for preloading.
    options.hostResolutionLimit = 150ms;
    options.resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
    options.secureStore = secrets;
    options.commandLine = QStringList{"nuvra", "--automation-desktop", test::fixturePath("automation/pvs_desktop.json")};
    // Declared outside the inner block, so that the container outlives the Startup object that
    // builds the root into it.
    QWidget container;
    container.resize(1200, 900);
    container.show();
    LogCapture logs;
    {
        // The options are moved into the startup and must not be read afterwards. The inner block
        // destroys the app before the shared instances are cleared below.
        Startup startup(AppHostContext{&container, nullptr, {}}, std::move(options));
        test::await(startup.runStartup());
        ASSERT_NE(startup.root(), nullptr);
        // The cast gives null for another kind of backend, which tells whether the command line
        // switch took effect. The pointer is used within this block alone, before the backend is
        // cleared.
        auto* desktop = dynamic_cast<InMemoryDesktop*>(&AutomationService::backend());
        ASSERT_NE(desktop, nullptr) << "the development desktop was not installed";
        Navigator& navigator = startup.root()->navigator();
        // The kept session opens the patient list; the automation page is reached over it.
        ASSERT_TRUE(waitUntil([&] { return navigator.currentRoute() && navigator.currentRoute()->name == "/home"; }))
            << (navigator.currentRoute() ? navigator.currentRoute()->name.toStdString() : "no route");
        ASSERT_TRUE(navigator.pushNamed(QStringLiteral("/automatisierung")));

        // The window, found by its program.
        openCard(navigator, QStringLiteral("/automatisierung/setup"));
        // A QPointer turns null when the page is deleted. The waits below also end in that case,
        // and the check after them then names the route the app went to instead of touching a dead
        // page.
        QPointer<AutomationSetupPage> setup = currentPage<AutomationSetupPage>(navigator);
        ASSERT_NE(setup, nullptr);
        ASSERT_TRUE(waitUntil([&] { return setup->selectWindowButton()->isVisible() && setup->selectWindowButton()->isEnabled(); }));
        QTest::mouseClick(setup->selectWindowButton(), Qt::LeftButton);
        auto* search = qobject_cast<EmrWindowSearchDialog*>(modal("emrWindowSearchDialog"));
        ASSERT_NE(search, nullptr);
        QTest::keyClicks(search->field(), QStringLiteral("medistar.exe"));
        QTest::mouseClick(search->searchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !setup || setup->emrWindow().has_value(); }));
        ASSERT_TRUE(setup) << navigator.currentRoute()->name.toStdString();
        // The window handle found through the program name. The recorded click on the target is
        // later expected in the same window, 1001, which ties the run to this choice.
        EXPECT_EQ(setup->emrWindow()->value("hwnd").toInteger(), 1001);

        // The sequence, built step by step in the builder.
        QTest::mouseClick(setup->nextButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return navigator.currentRoute()->name == "/automatisierung/sequence-builder"; }));
        QPointer<SequenceBuilderPage> builder = currentPage<SequenceBuilderPage>(navigator);
        ASSERT_NE(builder, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !builder || !builder->isLoading(); }));
        ASSERT_TRUE(builder) << navigator.currentRoute()->name.toStdString() << "\n" << logs.lines().join('\n').toStdString();
        // The texts in braces are placeholders and are stored as typed. The run puts the record's
        // values in their place, so "{history}" ends up as record.history in the field
        // "txtAnamnese".
        const std::vector<Step> steps{{"pasteToTargetSimple", "anamnese", "{history}"},
                                      {"delay", "", ""},
                                      {"pasteToTargetSimple", "diagnose", "{diagnosis}"},
                                      {"clickTarget", "speichern", ""}};
        for (const Step& step : steps) {
            SCOPED_TRACE(step.type);
            ASSERT_TRUE(builder) << navigator.currentRoute()->name.toStdString();
            addStep(*builder, step);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        QPushButton* save = visibleButton(*builder, "Save Sequence");
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        // Waits for the save to finish, because the execution page takes its sequence from what
        // was saved and not from the builder.
        ASSERT_TRUE(waitUntil([&] { return !builder->hasUnsavedChanges(); }));

        // The test run, from the automation page.
        ASSERT_TRUE(navigator.pushNamed(QStringLiteral("/automatisierung")));
        openCard(navigator, QStringLiteral("/automatisierung/execution"));
        auto* execution = currentPage<SequenceExecutionPage>(navigator);
        ASSERT_NE(execution, nullptr);
        // The page loads its sequence first; the play button is pressed once it is ready. The
        // count of 4 in the status shows that all steps built above were saved and read back.
        ASSERT_TRUE(waitUntil([&] { return execution->state() == ExecutionState::ready; })) << execution->statusText().toStdString();
        EXPECT_EQ(execution->statusText(), "Ready to execute 4 actions");
        QTest::mouseClick(execution->playButton(), Qt::LeftButton);
        // A failed run ends the wait too, so that the check below reports the page's own message
        // and not just a timeout.
        ASSERT_TRUE(waitUntil([&] {
            return execution->state() == ExecutionState::completed || execution->state() == ExecutionState::failed;
        }));
        EXPECT_EQ(execution->statusText(), "Execution complete") << execution->message().value_or("").toStdString();
        // The same record the test run fills in, so the fields of the desktop can be compared with
        // it directly.
        const PatientFormData record = sequenceTestRecord();
        EXPECT_EQ(desktop->fieldValue("txtAnamnese"), record.history);
        EXPECT_EQ(desktop->fieldValue("txtDiagnose"), record.diagnosis);
        const auto& calls = desktop->calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const InMemoryDesktop::Call& call) {
            return call.operation == "clickTarget" && call.window == 1001 && call.status == 0;
        }));

        // The log, at the path the page names: every step, and nothing of the patient in the window title.
        ASSERT_TRUE(execution->logFilePath().has_value());
        EXPECT_TRUE(execution->logSection()->isVisible());
        QFile logFile(*execution->logFilePath());
        ASSERT_TRUE(logFile.open(QIODevice::ReadOnly)) << execution->logFilePath()->toStdString();
        const QString log = QString::fromUtf8(logFile.readAll());
        // The log names a step by its placeholder and not by the inserted text: the first line
        // ends in "{history}", while the history itself must not occur. Four steps built and none
        // skipped give the numbers of the summary.
        for (const char* line : {"] EXECUTED Action 1: Paste to target anamnese: {history}\n",
                                 "] EXECUTED Action 2: Delay: 50ms\n",
                                 "] EXECUTED Action 3: Paste to target diagnose: {diagnosis}\n",
                                 "] EXECUTED Action 4: Click target: speichern\n",
                                 "] EXECUTION SUMMARY: Total actions: 4, Executed: 4, Skipped: 0"})
            EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line << "\n" << log.toStdString();
        EXPECT_FALSE(log.contains(record.history)) << log.toStdString();
        EXPECT_FALSE(log.contains(record.diagnosis)) << log.toStdString();
        for (const char* secret : {"Mustermann", "Musterfrau", "01.02.1980", "03.04.1975"})
            EXPECT_FALSE(log.contains(QString::fromLatin1(secret))) << secret << "\n" << log.toStdString();
        // The cache is static and would otherwise carry this desktop's windows into later tests.
        PatientValidator::clearWindowCache();
    }
    // Takes back the shared instances used during this run after the app is gone, so that a later
    // test in the same process starts without them.
    SequenceExecutor::setInstance(nullptr);
    AutomationService::setBackend(nullptr);
    Preferences::setInstance(nullptr);
    SecureStore::setInstance(nullptr);
    test::resetAfterAppStart();
}

}  // namespace
