/*
 * Presses the transfer hotkey and checks which action HotkeyService asks for, which toast it shows
 * and when its key is registered. RecordedActions plays the rest of the application: a test
 * scripts its answers and delays, the service calls it, and the calls are read back from one
 * ordered list. The fixture joins it to in-memory preferences and hotkeys, sets short time limits
 * and calls loadAndRegister before each test. The registration tests build the service themselves,
 * because they look at what happens before, during and just after that call.
 */
#include "dictation/hotkey_service.h"
#include "dictation/memory_hotkeys.h"

#include "dictation/hotkey_preferences.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::await;

// The scripted delays go through here, with the object the wait belongs to passed on to
// PendingWork::sleep.
QCoro::Task<void> waitOr(QObject* owner, std::chrono::milliseconds delay)
{
    co_await PendingWork::sleep(owner, delay);
}

// Records what the press asked for; each answer is scripted, a delay makes it slow.
class RecordedActions final : public TransferHotkeyActions {
public:
    std::optional<Recording> state = Recording{};
    // Empty means the settings load; a text is the error that loading them reports.
    std::optional<QString> settingsError;
    std::vector<PvsWindow> windows;
    std::optional<DetectedPatient> browserPatient;
    // Empty plays a user who cancels the window choice.
    std::optional<PvsWindow> picked;
    bool configExists = true;
    std::optional<QString> recordedTitle;
    // Slows both the browser lookup and the window listing. At zero these coroutines do not wait
    // at all and answer at once.
    std::chrono::milliseconds detectionDelay{0};
    std::chrono::milliseconds importDelay{0};
    // Holds the requests in the order they came. Plain queries such as recordedWindowTitle,
    // automationConfigExists and patientNameTargetIds leave no entry, so expected lists need not
    // mention them.
    QStringList calls;
    std::vector<DetectedPatient> imported;
    QObject owner;

    // The overrides returning tasks pass this on to static coroutines as a raw pointer, so this
    // object must outlive any task still running.
    QCoro::Task<std::optional<QString>> loadSettings() override { return settings(this); }
    std::optional<Recording> recording() override { return state; }
    QCoro::Task<void> stopRecordingAndShowSendDialog() override { return note(this, "stopAndSend"); }
    void requestSendDialog() override { calls << QStringLiteral("sendDialog"); }
    QCoro::Task<void> startRecording(QString patientId) override { return note(this, "record " + patientId); }
    QCoro::Task<void> importFromWord() override { return note(this, "word"); }
    QCoro::Task<std::optional<DetectedPatient>> extractEmrInfoViaCdp() override { return browser(this); }
    QCoro::Task<std::vector<PvsWindow>> findPvsWindows() override { return listWindows(this); }
    QString pvsSearchCriterion() override { return QStringLiteral("praxis"); }
    std::optional<QString> recordedWindowTitle() override { return recordedTitle; }
    bool automationConfigExists() override { return configExists; }
    QCoro::Task<std::optional<PvsWindow>> pickWindow(std::vector<PvsWindow> offered) override
    {
        // The number of windows offered is part of the entry, so "pick 2" also proves that none
        // was filtered out beforehand.
        calls << QStringLiteral("pick %1").arg(offered.size());
        return pick(this);
    }
    QCoro::Task<void> importPatient(DetectedPatient patient) override { return import(this, patient); }
    QCoro::Task<QStringList> patientNameTargetIds() override { return nameTargets(this); }

    // None: reading the configuration fails.
    std::optional<QStringList> patientNameTargets = QStringList{};

private:
    static QCoro::Task<QStringList> nameTargets(RecordedActions* self)
    {
        // The short wait keeps the answer from being ready at once, which lets a test see that the
        // hotkey is registered without waiting for it.
        co_await waitOr(&self->owner, 1ms);
        // The exception is thrown inside the coroutine and so reaches whoever awaits the task.
        if (!self->patientNameTargets)
            throw std::runtime_error("automation_config.json: unexpected end of input");
        // A copy: GCC 12 moves out of a dereferenced member named in co_return.
        QStringList answer = *self->patientNameTargets;
        co_return answer;
    }
    static QCoro::Task<std::optional<QString>> settings(RecordedActions* self)
    {
        self->calls << QStringLiteral("loadSettings");
        co_return self->settingsError;
    }
    static QCoro::Task<void> note(RecordedActions* self, QString call)
    {
        self->calls << call;
        co_return;
    }
    static QCoro::Task<std::optional<DetectedPatient>> browser(RecordedActions* self)
    {
        self->calls << QStringLiteral("browser");
        // Copied before the wait, so a test that changes the script meanwhile does not alter a
        // lookup already running.
        const std::optional<DetectedPatient> answer = self->browserPatient;
        QPointer<QObject> alive(&self->owner);
        if (self->detectionDelay.count() > 0)
            co_await waitOr(&self->owner, self->detectionDelay);
        co_return answer;
    }
    static QCoro::Task<std::vector<PvsWindow>> listWindows(RecordedActions* self)
    {
        self->calls << QStringLiteral("windows");
        const std::vector<PvsWindow> answer = self->windows;
        if (self->detectionDelay.count() > 0)
            co_await waitOr(&self->owner, self->detectionDelay);
        co_return answer;
    }
    static QCoro::Task<std::optional<PvsWindow>> pick(RecordedActions* self)
    {
        co_return self->picked;
    }
    static QCoro::Task<void> import(RecordedActions* self, DetectedPatient patient)
    {
        self->calls << QStringLiteral("import");
        // Recorded before the wait, so an import that later runs into its time limit still counts
        // as started.
        self->imported.push_back(patient);
        if (self->importDelay.count() > 0)
            co_await waitOr(&self->owner, self->importDelay);
    }
};

struct RecordedToast {
    ToastKind kind;
    QString title;
    QString description;
};

class HotkeyServiceTest : public ::testing::Test {
protected:
    // Each test gets a service that is already registered. The limits of 60 ms fit the scripted
    // delays: 40 ms finishes in time, 500 ms does not.
    void SetUp() override
    {
        HotkeyServiceOptions options;
        options.preferences = &preferences;
        options.hotkeys = &hotkeys;
        options.actions = &actions;
        // Toasts are copied into the fixture, so a test can check them after the press has ended.
        options.toast = [this](const Toast& toast) { toasts.push_back({toast.kind, toast.title, toast.description}); };
        options.detectionLimit = 60ms;
        options.importLimit = 60ms;
        options.settingsLimit = 60ms;
        service = std::make_unique<HotkeyService>(options);
        service->loadAndRegister();
    }
    QString de(TextKey key) const { return AppTranslator().translate(key); }
    // Finds a text by its key at run time, since the case table holds keys as plain strings. An
    // unknown key returns itself, so a misspelt one shows up by name in the failed comparison.
    static QString byName(const char* key)
    {
        const std::optional<TextKey> found = TranslationTable::builtIn().find(QString::fromLatin1(key));
        return found ? AppTranslator().translate(*found) : QString::fromLatin1(key);
    }
    // An empty string stands for no toast, which keeps back() off an empty vector.
    QString lastTitle() const { return toasts.empty() ? QString() : toasts.back().title; }
    // Waits for the whole press, so calls and toasts are complete when it returns.
    void press() { await(service->handleHotkeyPress()); }

    InMemoryPreferences preferences;
    MemoryHotkeys hotkeys;
    RecordedActions actions;
    std::vector<RecordedToast> toasts;
    // Declared last and so destroyed first, while the preferences, hotkeys and actions it points
    // to still exist.
    std::unique_ptr<HotkeyService> service;
};

TEST_F(HotkeyServiceTest, ModesAndRecordingStatesChooseTheAction)
{
    // A null toastTitle means that no toast may appear. A null toastDescription means only that
    // the description is not compared.
    struct Case {
        const char* mode;
        RecordingState state;
        const char* patient;
        bool content;
        QStringList calls;
        const char* toastTitle;
        const char* toastDescription;
    };
    // In api mode a running recording is stopped and sent, a connecting one gives the processing
    // toast, and an idle one depends on patient and content. In file_transfer and gdt mode a press
    // starts a recording for the open patient, here "record p7" and "record p8". An unknown mode
    // takes the window path, which finds nothing because no windows are scripted.
    const Case cases[] = {
        {"api", RecordingState::recording, "p1", true, {"stopAndSend"}, "hotkey.toast.recordingStopped.title", nullptr},
        {"native", RecordingState::recording, "p1", false, {"stopAndSend"}, "hotkey.toast.recordingStopped.title", nullptr},
        {"api", RecordingState::connecting, "p1", true, {}, "hotkey.toast.processing.title", nullptr},
        {"api", RecordingState::idle, "p1", true, {"sendDialog"}, nullptr, nullptr},
        {"api", RecordingState::idle, "p1", false, {}, "hotkey.toast.nothingToSend.title", nullptr},
        {"api", RecordingState::idle, "", false, {}, "hotkey.toast.openPatientFirst.title", "hotkey.toast.openPatientFirst.sendDescription"},
        {"file_transfer", RecordingState::idle, "", false, {}, "hotkey.toast.openPatientFirst.title", "hotkey.toast.openPatientFirst.description"},
        {"file_transfer", RecordingState::idle, "p7", false, {"record p7"}, nullptr, nullptr},
        {"gdt", RecordingState::processing, "p8", false, {"record p8"}, nullptr, nullptr},
        {"word_com", RecordingState::idle, "", false, {"word"}, nullptr, nullptr},
        {"somethingElse", RecordingState::idle, "", false, {"windows"}, "windowSelection.noWindowFound", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + toString(c.state).toStdString());
        // The mode changes after the service has loaded its settings, so each press has to work
        // with the current value.
        preferences.setString("automation_mode", QString::fromLatin1(c.mode));
        actions.state = TransferHotkeyActions::Recording{c.state, QString::fromLatin1(c.patient), c.content};
        // One service handles the whole table, so traces of the previous row are removed first.
        actions.calls.clear();
        toasts.clear();
        press();
        EXPECT_EQ(actions.calls, c.calls);
        if (c.toastTitle) {
            ASSERT_EQ(toasts.size(), 1u);
            EXPECT_EQ(toasts[0].title, byName(c.toastTitle));
            if (c.toastDescription) {
                EXPECT_EQ(toasts[0].description, byName(c.toastDescription));
            }
        } else {
            EXPECT_TRUE(toasts.empty());
        }
        // The flag must be down again after each outcome; left up, the next press would give only
        // the processing toast.
        EXPECT_FALSE(service->isProcessing());
    }
}

TEST_F(HotkeyServiceTest, TheWindowPathHandsNameInsuranceAndHandleToTheImport)
{
    // This patient has neither insurance nor window handle; both are filled in on the way to the
    // import.
    const DetectedPatient mueller{QStringLiteral("Müller, Anna"), QString(), QString(), 0};
    actions.windows = {PvsWindow{4711, QStringLiteral("Medistar - Müller, Anna"), mueller}};
    press();
    ASSERT_EQ(actions.imported.size(), 1u);
    // The empty insurance became "GKV" and the handle 4711 was taken from the window.
    EXPECT_EQ(actions.imported[0], (DetectedPatient{QStringLiteral("Müller, Anna"), QString(), QStringLiteral("GKV"), 4711}));

    // Windows without a patient name: nobody is imported.
    actions.imported.clear();
    // Windows were found but none names a patient, which gives a different toast from finding no
    // window.
    actions.windows = {PvsWindow{1, QStringLiteral("Medistar"), std::nullopt}, PvsWindow{2, QStringLiteral("Medistar 2"), std::nullopt}};
    press();
    EXPECT_TRUE(actions.imported.empty());
    EXPECT_EQ(lastTitle(), QStringLiteral("Kein Patient erkannt"));

    // Several patients: the user picks; cancelling imports nobody.
    const DetectedPatient schmidt{QStringLiteral("Schmidt, Jan"), QString(), QStringLiteral("Privat"), 0};
    // Two different patients must not be decided by the service, so the choice goes to pickWindow.
    actions.windows = {PvsWindow{1, QStringLiteral("A"), mueller}, PvsWindow{2, QStringLiteral("B"), schmidt}};
    actions.picked = std::nullopt;
    press();
    EXPECT_TRUE(actions.imported.empty());
    actions.picked = actions.windows[1];
    press();
    ASSERT_EQ(actions.imported.size(), 1u);
    // An insurance that is already known stays "Privat"; only the handle is added, 2 from the
    // chosen window.
    EXPECT_EQ(actions.imported[0], (DetectedPatient{QStringLiteral("Schmidt, Jan"), QString(), QStringLiteral("Privat"), 2}));
}

TEST_F(HotkeyServiceTest, WindowsOfOnePatientAreToldApartByTheRecordedTitle)
{
    const DetectedPatient anna{QStringLiteral("Müller, Anna"), QString(), QString(), 0};
    // Differs from anna in capitals and surrounding spaces, and must still count as the same
    // patient.
    const DetectedPatient annaSpaced{QStringLiteral("  MÜLLER, Anna "), QString(), QString(), 0};
    const DetectedPatient jan{QStringLiteral("Schmidt, Jan"), QString(), QString(), 0};
    struct Case {
        const char* name;
        std::vector<PvsWindow> windows;
        std::optional<QString> recorded;
        QStringList calls;
        qint64 importedHandle;  // 0: none imported
    };
    // The title decides only among windows of one patient. In the first row it equals that of
    // window 1, which is imported without asking. In the last row it also matches window 1
    // exactly, but the other window shows another patient, so the user is asked all the same.
    const Case cases[] = {
        {"the title settles it", {{1, "Praxis - Müller, Anna", anna}, {2, "Befund - Müller, Anna", annaSpaced}},
         QStringLiteral("Praxis - Müller, Anna"), {"windows", "import"}, 1},
        // The numbers are dropped and the prefixes alike: no clear lead, so the doctor chooses.
        {"too close to call", {{1, "Müller, Anna (4711)", anna}, {2, "Müller, Anna (4712)", anna}},
         QStringLiteral("Müller, Anna (4711)"), {"windows", "pick 2"}, 0},
        {"no recorded window", {{1, "Praxis - Müller, Anna", anna}, {2, "Befund - Müller, Anna", anna}},
         std::nullopt, {"windows", "pick 2"}, 0},
        {"two patients", {{1, "Praxis - Müller, Anna", anna}, {2, "Praxis - Schmidt, Jan", jan}},
         QStringLiteral("Praxis - Müller, Anna"), {"windows", "pick 2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions.windows = c.windows;
        actions.recordedTitle = c.recorded;
        // Cancelling the choice means that a row reaching the picker must end without an import.
        actions.picked = std::nullopt;
        actions.calls.clear();
        actions.imported.clear();
        press();
        EXPECT_EQ(actions.calls, c.calls);
        if (c.importedHandle != 0) {
            ASSERT_EQ(actions.imported.size(), 1u);
            EXPECT_EQ(actions.imported[0].windowHandle, c.importedHandle);
        } else {
            EXPECT_TRUE(actions.imported.empty());
        }
    }
}

TEST_F(HotkeyServiceTest, TheBrowserPathAndItsLimits)
{
    LogCapture logs;
    preferences.setString("automation_mode", "cdp");
    // The browser finds nobody in either press. With a configuration present the toast says the
    // window was not found, without one it asks for setup.
    actions.configExists = true;
    press();
    EXPECT_EQ(lastTitle(), de("hotkey.toast.emrWindowNotFound.title"));
    actions.configExists = false;
    press();
    EXPECT_EQ(lastTitle(), de("hotkey.toast.setupRequired.title"));

    // Found, but only after the limit: no result.
    toasts.clear();
    actions.browserPatient = DetectedPatient{QStringLiteral("Weber, Eva"), QStringLiteral("eva@example.org"), QString(), 0};
    // Far beyond the detection limit of 60 ms, so the patient arrives too late and must be
    // ignored.
    actions.detectionDelay = 500ms;
    press();
    EXPECT_TRUE(actions.imported.empty());
    EXPECT_TRUE(logs.contains("HotkeyService: CDP EMR extraction timed out after 3s"));
    // The late answer is treated like none, and the configuration is still marked as missing, so
    // the setup toast returns.
    EXPECT_EQ(lastTitle(), de("hotkey.toast.setupRequired.title"));

    actions.detectionDelay = 0ms;
    // Detection is immediate again and the import is the slow step, which moves the time-out to
    // the second limit.
    actions.importDelay = 500ms;
    press();
    // The import had begun before its limit ran out, hence one entry along with the time-out
    // toast.
    ASSERT_EQ(actions.imported.size(), 1u);
    EXPECT_EQ(lastTitle(), QStringLiteral("Operation Timed Out"));
    // Patient data must stay out of the log. The capture covers the whole test, including the
    // timed-out lookup and the import.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Weber"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("eva@"))) << line.toStdString();
    }
}

TEST_F(HotkeyServiceTest, ASecondPressWhileTheFirstRunsOnlyShowsTheProcessingToast)
{
    actions.windows = {PvsWindow{9, QStringLiteral("PVS"), DetectedPatient{QStringLiteral("Kurz, Udo"), {}, {}, 0}}};
    // Long enough for a second press to fall into the import, yet under the limit of 60 ms, so the
    // first press can finish.
    actions.importDelay = 40ms;
    // The task is kept and not awaited: it runs up to its first wait, so the service is already
    // busy when the call returns.
    QCoro::Task<void> first = service->handleHotkeyPress();
    EXPECT_TRUE(service->isProcessing());
    press();
    EXPECT_EQ(lastTitle(), de("hotkey.toast.processing.title"));
    await(std::move(first));
    // One pair of entries for two presses: the second reached neither the window listing nor the
    // import.
    EXPECT_EQ(actions.calls, (QStringList{"windows", "import"}));
    EXPECT_FALSE(service->isProcessing());
}

TEST_F(HotkeyServiceTest, TheAlternateHandlerGetsThePressAlone)
{
    int handled = 0;
    service->setAlternateHandler([&] { ++handled; });
    // Goes through the registered hotkey and not through handleHotkeyPress, because the alternate
    // handler is chosen on that route. The handler has run by the time press returns.
    hotkeys.press(true);
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(actions.calls.isEmpty());
    service->clearAlternateHandler();
    hotkeys.press(true);
    // This route returns no task to await, so the test runs the event loop until the service is
    // idle.
    test::waitUntil([&] { return !service->isProcessing(); });
    EXPECT_EQ(actions.calls, QStringList{"windows"});
}

TEST_F(HotkeyServiceTest, ARefusedTransferKeyKeepsTheOldOneRegisteredAndStored)
{
    ASSERT_EQ(hotkeys.registered.size(), 1u);
    // Copied now, to be compared with the registration after the refused change.
    const int old = hotkeys.registered.begin()->second.keycode;
    HotkeyDefinition f9;
    f9.key = *physicalKeyForUsage(0x70042);
    // Marks the key without modifiers as owned by another program, which is exactly the
    // combination f9 asks for.
    hotkeys.takenElsewhere.insert(GlobalHotkeyCombination{f9.key.xKeycode(), false, false, false, false});
    // A refusal must leave three places unchanged: the service's current hotkey, the registration
    // and the stored preference.
    EXPECT_FALSE(service->updateHotkey(f9));
    EXPECT_EQ(service->hotkey(), HotkeyDefinition::defaultCustom());
    ASSERT_EQ(hotkeys.registered.size(), 1u);
    EXPECT_EQ(hotkeys.registered.begin()->second.keycode, old);
    EXPECT_EQ(HotkeyPreferences::loadCustomHotkey(preferences), HotkeyDefinition::defaultCustom());
    // The next usage is free, so the same call now succeeds and the new key is stored.
    f9.key = *physicalKeyForUsage(0x70043);
    EXPECT_TRUE(service->updateHotkey(f9));
    EXPECT_EQ(HotkeyPreferences::loadCustomHotkey(preferences), f9);
}

TEST(HotkeyServiceRegistrationTest, SettingsLoadedOnDemandAndATakenKeyAtStartIsToasted)
{
    InMemoryPreferences preferences;
    MemoryHotkeys hotkeys;
    // The flags have to match the default Alt+Super+R, otherwise the key would still be free at
    // registration.
    hotkeys.takenElsewhere.insert(GlobalHotkeyCombination{HotkeyDefinition::defaultCustom().key.xKeycode(), false, true, false, true});
    RecordedActions actions;
    actions.settingsError = QStringLiteral("config unreadable");
    std::vector<QString> titles;
    HotkeyServiceOptions options;
    options.preferences = &preferences;
    options.hotkeys = &hotkeys;
    options.actions = &actions;
    options.toast = [&](const Toast& toast) { titles.push_back(toast.title); };
    HotkeyService service(options);
    // A press before loadAndRegister loads the settings on demand; a failure ends it with a toast.
    await(service.handleHotkeyPress());
    // loadSettings is the only entry, so the failed load ended the press before any transfer
    // began.
    EXPECT_EQ(actions.calls, QStringList{"loadSettings"});
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], AppTranslator().translate("hotkey.toast.settingsLoading.title"));
    service.loadAndRegister();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[1], AppTranslator().translate("hotkey.toast.error.title"));
    // A taken key leaves nothing registered, and the user learns of it from the second toast.
    EXPECT_TRUE(hotkeys.registered.empty());
}

TEST(HotkeyServiceRegistrationTest, ThePatientDetectionCheckOnlyLogsAndNeverHoldsTheKeyBack)
{
    // targets without a value makes reading the configuration throw; an empty list means it was
    // read and names no targets. lines holds the log lines one check writes, in order.
    struct Case {
        std::optional<QStringList> targets;
        bool configured;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {QStringList{"patient_name", "vorname"}, true,
         {"HotkeyService: PatientValidator configured with targets: patient_name, vorname"}},
        {QStringList{}, false,
         {"HotkeyService: PatientValidator not configured. Patient extraction will not work.",
          "HotkeyService: Please configure patient name targets using the setup screen."}},
        {std::nullopt, false,
         {"HotkeyService: Error checking PatientValidator configuration: automation_config.json: unexpected end of input"}},
    };
    for (const Case& c : cases) {
        QStringList logged;
        // The sink writes into a list that lives for one round of the loop, so the previous sink
        // must be back before the round ends. The checks in between are EXPECT and not ASSERT,
        // because an early return would skip that step.
        const LogSink previous = setLogSink([&logged](const QString& line) { logged << line; });
        InMemoryPreferences preferences;
        MemoryHotkeys hotkeys;
        RecordedActions actions;
        actions.patientNameTargets = c.targets;
        HotkeyServiceOptions options;
        options.preferences = &preferences;
        options.hotkeys = &hotkeys;
        options.actions = &actions;
        options.toast = [](const Toast&) {};
        HotkeyService service(options);
        service.loadAndRegister();
        // The key is in place before the check has an answer.
        EXPECT_EQ(hotkeys.registered.size(), 1u);
        // A configuration that cannot be read also gives false here; the exception ends inside the
        // check and shows only in the log.
        EXPECT_EQ(await(service.checkPatientValidatorConfigured()), c.configured);
        // The start's own check ends on its own; both leave their lines.
        EXPECT_TRUE(test::waitUntil([&] { return logged.count(c.lines.constLast()) == 2; }));
        setLogSink(previous);
        for (const QString& line : c.lines)
            EXPECT_EQ(logged.count(line), 2) << line.toStdString();  // from the start and from the call
        // Holds in all three cases: the outcome of the patient check does not stop the settings
        // from loading.
        EXPECT_TRUE(logged.contains(QStringLiteral("HotkeyService: Settings loaded successfully")));
    }
}

}  // namespace
}  // namespace nuvra
