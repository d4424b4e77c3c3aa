// The road `scripts/run` offers a new user, walked as one: the real devstack program with the seeding
// the script uses, the host's window with the app offscreen, a README account, the second factor
// with the devstack's printed code, a new patient, a recording from the bundled WAV, an edit that
// survives leaving the patient, a second patient recorded in the same run, and the sign-out.

#include "accounts/login_screen.h"
#include "export/file_transfer_configuration_screen.h"
#include "integration/automation_mode_preferences.h"
#include "export/gdt_file_watcher_service.h"
#include "export/gdt_parser.h"
#include "export/report_email_dialog.h"
#include "export/report_email_service.h"
#include "fakes/fake_pvs_peer.h"
#include "ui/snack_bar_messenger.h"
#include "conversation/send_slide_track.h"
#include "accounts/mfa_management_page.h"
#include "fakes/demo_practices.h"
#include "fakes/fake_backend.h"
#include "main_window.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/record_providers.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "platform/http_client.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "recorder/audiotap_test_support.h"
#include "recorder/wav_file_audio_input.h"
#include "settings/help_button.h"
#include "shell/startup.h"
#include "support/test_support.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "conversation/conversation_page.h"
#include "conversation/section_card.h"
#include "conversation/section_card_entries.h"
#include "conversation/section_card_read_view.h"
#include "patients/patient_list_screen.h"
#include "wav_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include "support/child_process.h"
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// The path is joined at compile time from the build directory macro, so a test runs the devstack
// of its own build tree whatever the working directory is. SetUp skips the test if there is no
// executable there.
QString devstackProgram()
{
    return QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra_devstack");
}

// Gives two digits for each byte, so randomHex(24) is 48 characters long. If the random source
// fails, the result is an empty string rather than an error.
QString randomHex(int bytes)
{
    const auto random = crypto::randomBytes(bytes);
    return random ? QString::fromLatin1(random->toHex()) : QString();
}

// assets/test_audio.pcm as the WAV file that `scripts/run` makes of it.
QByteArray testAudioWav()
{
    // The path is built from the source directory, so the test does not depend on where it is
    // started. If the file can't be opened the result is an empty array, and the tests assert on
    // what readWav makes of it before they start the app.
    QFile file(QStringLiteral(NUVRA_SOURCE_DIR "/assets/test_audio.pcm"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray pcm = file.readAll();
    return test::wavOf16kMono(pcm);
}

// Null means either that there is no navigator yet or that another type of page is on top, so the
// same call serves as lookup and as wait condition. The pointer belongs to the navigator's current
// page: ask again after each navigation instead of keeping the old one.
template <typename Page>
Page* currentPage()
{
    Navigator* navigator = appNavigator();
    return navigator ? qobject_cast<Page*>(navigator->currentPage()) : nullptr;
}

// Used in failure messages to tell where the app got stuck. It is empty when there is no navigator
// or no current route, so it can be called at any stage of start-up.
QString currentRouteName()
{
    Navigator* navigator = appNavigator();
    const auto route = navigator ? navigator->currentRoute() : std::nullopt;
    return route ? route->name : QString();
}

// A dialog with a parent is still a top-level window in Qt, so the application's list is enough
// here. The visibility check matters because a closed dialog can live on for a while, and a test
// that opens the same kind twice must not get the earlier one.
template <typename Dialog>
Dialog* visibleDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Each test gets its own devstack process, ports, secrets and state folder. The members outlive a
// single run of the app, which lets a test dispose the window, restart the devstack and call
// startApp again on the same stores. Many helpers use ASSERT, which only leaves the helper itself,
// so a caller that must not go on wraps the call in ASSERT_NO_FATAL_FAILURE.
class NewcomerRoadIntegrationTest : public ::testing::Test {
protected:
    // The ports and secrets have to be set before startDevstack, which puts them on the command
    // line. A fatal failure or a skip in here keeps the test body from running, but TearDown still
    // runs.
    void SetUp() override
    {
        // A build without the devstack skips these tests instead of failing them.
        if (!QFileInfo(devstackProgram()).isExecutable()) {
            GTEST_SKIP() << "nuvra_devstack is not built: " << devstackProgram().toStdString();
        }
        ASSERT_TRUE(state.isValid());
        // The three ports are asked for in one call, and the size is checked before the list is
        // indexed. The zero checks after it matter because port 0 would make a server listen on a
        // port the test doesn't know.
        const QList<quint16> ports = fakes::closedPorts(3);
        ASSERT_EQ(ports.size(), 3);
        backendPort = ports[0];
        hostedPort = ports[1];
        errorsPort = ports[2];
        ASSERT_NE(backendPort, 0);
        ASSERT_NE(hostedPort, 0);
        ASSERT_NE(errorsPort, 0);
        // Used twice: on the devstack's command line and in the app's environment file. Both sides
        // have to carry the same value.
        anonKey = randomHex(24);
        // The prefix gives the password capitals, small letters and a sign besides the 12 random
        // hex digits. It is seeded into the devstack and typed into the login form later.
        password = QStringLiteral("Praxis-") + randomHex(6);
        jwtSecret = randomHex(32);
        // An ASSERT that fails in startDevstack returns only from there. As this is the last step
        // of SetUp, nothing else runs on a half-started devstack, and the test body is left out.
        startDevstack();
    }

    // As scripts/run starts it, on ports of this test, with its state in the run's folder.
    void startDevstack()
    {
        // The text of an earlier process has to go first. After a restart the old ready line would
        // otherwise end the wait below at once, before the new process listens.
        output.clear();
        // The arguments are built from members that don't change during a test. A second start
        // therefore has the same ports, signing secret and state file as the first, which the
        // restart in the first test depends on.
        devstack.start(devstackProgram(),
                       {QStringLiteral("--port"), QString::number(backendPort), QStringLiteral("--hosted-port"),
                        QString::number(hostedPort), QStringLiteral("--errors-port"), QString::number(errorsPort),
                        QStringLiteral("--anon-key"), anonKey, QStringLiteral("--jwt-secret"), jwtSecret,
                        QStringLiteral("--token-lifetime"), QStringLiteral("120"), QStringLiteral("--seed-password"),
                        password, QStringLiteral("--state-file"), state.filePath(QStringLiteral("devstack-state.json"))});
        // This only tells that the process exists. Whether it can answer is known from the line it
        // prints, which the next wait looks for.
        ASSERT_TRUE(devstack.waitForStarted(5000));
        ASSERT_TRUE(waitForOutput("devstack: hosted auth and tables on", 40s)) << output.toStdString();
    }

    // The signal asks the process to end by itself, and the wait makes sure it is gone before
    // startDevstack takes the same ports and state file again.
    void stopDevstack()
    {
        ASSERT_EQ(::kill(pid_t(devstack.processId()), SIGTERM), 0);
        ASSERT_TRUE(devstack.waitForFinished(10000));
    }

    // The host's window with the app, on this run's preferences and key store.
    void startApp(const AudioInputFactory& microphone)
    {
        // The options are built anew for each start, while the preferences and the key store are
        // shared pointers held by the fixture. A second start thus finds what the first one saved,
        // as a real restart would.
        auto options = std::make_unique<StartupOptions>();
        options->envAssetPath = envAsset();
        options->preferences = preferences;
        options->secureStore = keyStore;
        // The co_return makes this a coroutine that finishes at once and looks for no host. The
        // backend's address is the one written by envAsset.
        options->resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
        window = std::make_unique<host::MainWindow>();
        window->setAudioInputFactory(microphone);
        window->awakeFromNib({}, std::move(options));
        window->show();
    }

    // This also runs after a failed or skipped SetUp, so the window may be null and the devstack
    // may never have been started. The app is disposed before the devstack is stopped, so it
    // doesn't lose its server while it is still at work.
    void TearDown() override
    {
        if (window) {
            window->disposeApp();
            window.reset();
        }
        // These are process-wide. Left as they are, the next test in the same program would begin
        // with this test's preferences, keys and endpoints.
        Preferences::setInstance(nullptr);
        SecureStore::setInstance(nullptr);
        AppConfig::resetForTesting();
        AppConfig::setEndpoints({});
        // The state is checked before the signal because processId() is 0 for a process that isn't
        // running, and kill() with 0 signals the whole process group, the test program included.
        if (devstack.state() != QProcess::NotRunning) {
            ::kill(pid_t(devstack.processId()), SIGTERM);
            devstack.waitForFinished(10000);
        }
    }

    // Returns false if the marker hasn't come within the limit. A marker that is already in the
    // collected output is found on the first look.
    bool waitForOutput(const QByteArray& marker, std::chrono::milliseconds limit = 10s)
    {
        return waitUntil(
            [&] {
                // Reading takes the bytes out of the process's buffer, so they are appended and
                // the whole text is searched. A marker split over two reads is still found, and
                // printedCode can see lines that were read here.
                output += devstack.readAllStandardOutput();
                return output.contains(marker);
            },
            limit);
    }

    // The code the devstack printed for the account's factor in the current 30-second step.
    QString printedCode(const QString& email, const QString& factorName)
    {
        const QRegularExpression line(QStringLiteral("devstack: TOTP code for %1 \\(%2, \\w+\\): (\\d{6})")
                                          .arg(QRegularExpression::escape(email), QRegularExpression::escape(factorName)));
        QString code;
        waitUntil(
            [&] {
                output += devstack.readAllStandardOutput();
                auto matches = line.globalMatch(QString::fromUtf8(output));
                // Each match overwrites the one before, so the last printed code wins. The output
                // can hold codes of earlier time steps, and those may have run out.
                while (matches.hasNext()) {
                    code = matches.next().captured(1);
                }
                return !code.isEmpty();
            },
            5s);
        // Empty if no line came within five seconds. The callers check for six digits and print
        // the devstack's output if that fails.
        return code;
    }

    // Signs in with the first demo account and sets up its second factor with the devstack's
    // printed code, up to the patient list.
    void signInWithANewFactor()
    {
        // Expects an app that has just been started and is on its way to the login page. It ends
        // on the patient list, with the session and the new factor in place.
        const QString email = fakes::demoPractices().first().email;
        // The limit is generous because it covers the app's whole start-up, not only a page
        // change.
        ASSERT_TRUE(waitUntil([] { return currentPage<LoginScreen>() != nullptr; }, 20s)) << currentRouteName().toStdString();
        auto* login = currentPage<LoginScreen>();
        auto* emailField = login->findChild<FormField*>(QStringLiteral("EmailField"));
        auto* passwordField = login->findChild<FormField*>(QStringLiteral("PasswordField"));
        ASSERT_NE(emailField, nullptr);
        ASSERT_NE(passwordField, nullptr);
        // The keys go straight to the line edits inside the form fields, so the order of focus
        // plays no part here. The first test walks that path with Tab.
        QTest::keyClicks(emailField->edit(), email);
        QTest::keyClicks(passwordField->edit(), password);
        QTest::keyClick(passwordField->edit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([] { return currentPage<MfaManagementPage>() != nullptr; }, 20s)) << currentRouteName().toStdString();
        auto* setup = currentPage<MfaManagementPage>();
        // The page loads its data after it is shown. Both conditions are needed: before the start
        // isLoading() alone could be false as well.
        ASSERT_TRUE(waitUntil([setup] { return setup->isStarted() && !setup->isLoading(); }));
        setup->addFactorButton()->click();
        setup->nextButton()->click();
        ASSERT_TRUE(waitUntil([setup] { return setup->isEnrolling(); }));
        // Asked for only after the enrolment has begun, since the devstack prints codes for a
        // factor by its name. The name has to be the one the page gives a new factor.
        const QString code = printedCode(email, QStringLiteral("My Authenticator"));
        ASSERT_EQ(code.size(), 6) << output.toStdString();
        QTest::keyClicks(setup->codeField()->edit(), code);
        QTest::keyClick(setup->codeField()->edit(), Qt::Key_Return);
        // The code is checked by the server, so the finish button is pressed only when the page
        // reports the set-up as complete and no request is running.
        ASSERT_TRUE(waitUntil([setup] { return setup->isSetupComplete() && !setup->isLoading(); }));
        setup->finishButton()->click();
        ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));
    }

    // The list's row of that title once it is shown; null if it never comes.
    static PatientListRow* rowTitled(PatientListScreen* list, const QString& title)
    {
        PatientListRow* found = nullptr;
        waitUntil([&] {
            for (PatientListRow* row : list->rowWidgets())
                if (row->title() == title)
                    found = row;
            return found != nullptr;
        }, 10s);
        return found;
    }

    // The practice system's exchange folders below the run's folder, made: the one it hands patients
    // over in, the one it takes files in from, and the archive.
    struct ExchangeFolders {
        // The names take the practice system's side, while the app's settings take the other: this
        // folder is the app's import folder. The tests unpack the struct by position into import,
        // export and archive, so the order of the fields counts.
        QString handedOver;
        // The app's export folder, which the tests also give to FakePvsPeer to watch.
        QString takenIn;
        QString archive;
    };
    // The argument names a subfolder of the run's temporary folder, so "pvs" gives pvs/out, pvs/in
    // and pvs/archive. They disappear with the temporary folder.
    ExchangeFolders exchangeFolders(const QString& below)
    {
        const ExchangeFolders folders{state.filePath(below + QStringLiteral("/out")),
                                      state.filePath(below + QStringLiteral("/in")),
                                      state.filePath(below + QStringLiteral("/archive"))};
        // EXPECT is used because gtest's ASSERT can't stand in a function that returns a value.
        // mkpath makes the parent folder too and also succeeds if the folder is already there.
        for (const QString& folder : {folders.handedOver, folders.takenIn, folders.archive})
            EXPECT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
        return folders;
    }

    // The app on the run's preferences (the store the running program reads its settings from, as
    // start-up makes its own file the one), signed in, in the exchange-file mode.
    void startInExchangeMode(const AudioInputFactory& microphone)
    {
        // Stored before startApp, so that the app finds the value when it starts.
        ASSERT_TRUE(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("local")));
        Preferences::setInstance(preferences);
        startApp(microphone);
        // Without this wrapper a failed sign-in would only leave the helper, and the mode below
        // would be saved in an app that still stands at the login page.
        ASSERT_NO_FATAL_FAILURE(signInWithANewFactor());
        // Written through Preferences::instance(), the store the running app reads, and only after
        // the sign-in has ended on the patient list.
        ASSERT_TRUE(AutomationModePreferences::save(Preferences::instance(), QStringLiteral("file_transfer")));
    }

    // Whether a shown name is the seeded patient's, however the app writes her identity.
    static bool namesSeededPatient(const QString& shown)
    {
        // Looks for both names separately, so "last, first" and "first last" both count. The
        // expected names come from the same demo data the devstack is built on, not from literals
        // here.
        const fakes::DemoPatient erika = fakes::demoPatient();
        return shown.contains(erika.lastName) && shown.contains(erika.firstName);
    }

    // The list's row of the seeded patient once it is shown; null if it never comes.
    static PatientListRow* seededRow(PatientListScreen* list)
    {
        // The list fills after it is shown, so the rows are fetched anew on each turn of the wait
        // instead of being looked at once. If two rows matched, the later one would be taken.
        PatientListRow* found = nullptr;
        waitUntil([&] {
            for (PatientListRow* row : list->rowWidgets())
                if (namesSeededPatient(row->title()))
                    found = row;
            return found != nullptr;
        }, 10s);
        return found;
    }

    // Opens the seeded patient from the list with a click: her page once it is ready, else null.
    static ConversationPage* openSeededPatient(PatientListScreen* list)
    {
        PatientListRow* seeded = seededRow(list);
        // A function that returns a pointer can't use ASSERT, so each failed step records its own
        // failure and returns null. The callers then assert on the pointer, which ends the test
        // with the reason already in the report.
        if (seeded == nullptr) {
            ADD_FAILURE() << "the seeded patient is not in the list";
            return nullptr;
        }
        QTest::mouseClick(seeded, Qt::LeftButton);
        ConversationPage* page = nullptr;
        // The condition assigns the pointer as it tests it, so the page that ended the wait is the
        // one used below.
        if (!waitUntil([&] { return (page = currentPage<ConversationPage>()) != nullptr; }, 10s)) {
            ADD_FAILURE() << "no conversation page";
            return nullptr;
        }
        // The page is on screen before the patient's record is loaded. Reading names or cards
        // earlier would see an empty page.
        if (!waitUntil([page] { return page->patientReady() && !page->isLoading(); }, 10s)) {
            ADD_FAILURE() << "her page never got ready: " << page->errorText().toStdString();
            return nullptr;
        }
        return page;
    }

    // What the devstack saw the app read from a seeded row that lacked it.
    QByteArray missingColumns()
    {
        // Gives the raw JSON body, or the words "no answer" if the request failed. The last check
        // of the first test compares with an exact body, so a devstack that doesn't answer fails
        // it too.
        HttpClient http;
        const auto answer = test::await(http.getJson(
            QUrl(QStringLiteral("http://127.0.0.1:%1/devstack/hosted/missing-columns").arg(backendPort)), {}, 5s));
        return answer.has_value() ? answer->body : QByteArray("no answer");
    }

    QString envAsset()
    {
        // Written anew for each start of the app. Opening for writing empties the file first, so a
        // second start gets the same three lines and not six.
        const QString path = state.filePath(QStringLiteral("env.devstack"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The tables and sign-in are on one port and the speech backend on another, so the two
        // URLs must not be swapped. The chained arg() calls are fine with this key because it is
        // hex and can't contain a percent marker that a later call would fill.
        file.write(QStringLiteral("SUPABASE_URL=http://127.0.0.1:%1\nSUPABASE_ANON_KEY=%2\nBACKEND_LOCAL_URL=http://127.0.0.1:%3\n")
                       .arg(hostedPort)
                       .arg(anonKey)
                       .arg(backendPort)
                       .toUtf8());
        return path;
    }

    // Declared first and so destroyed last: the folder with the state file and the exchange
    // folders is removed only after the members below it are gone.
    QTemporaryDir state;
    test::IsolatedHome home;
    test::ChildProcess devstack;
    // What has been read from the devstack since its last start. waitForOutput and printedCode
    // both add to it and search it, and failure messages print it.
    QByteArray output;
    quint16 backendPort = 0;
    quint16 hostedPort = 0;
    quint16 errorsPort = 0;
    QString anonKey;
    // Known to the devstack only; the app gets tokens but not this value. It stays the same over a
    // restart, so tokens signed before it can still be verified after it.
    QString jwtSecret;
    QString password;
    // Held by the fixture as well as by the app's options, so the contents outlive a disposed
    // window. The tests also write settings into it directly.
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecureStore> keyStore = std::make_shared<InMemorySecureStore>();
    // Null before startApp and after the first test's reset. As the last member it is destroyed
    // first, while the stores and the devstack are still there.
    std::unique_ptr<host::MainWindow> window;
};

// One long walk in which each stage needs the one before: the first patient's id is used later to
// tell the second patient's page from hers, and the restart at the end relies on what both runs
// stored. A failed ASSERT therefore ends the walk, while EXPECT is used where the rest still makes
// sense.
TEST_F(NewcomerRoadIntegrationTest, FromSignInToADocumentedPatientAndBack)
{
    const auto wav = readWav(testAudioWav());
    ASSERT_TRUE(wav.has_value()) << wav.error().toStdString();
    // Gives the app an input that plays this WAV only as far as the test steps it. last() is the
    // most recent input the app asked for, so it changes with each new recording.
    test::InputScript microphones(*wav);

    ASSERT_TRUE(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("local")));
    startApp(microphones.factory());

    // Sign in with the README's first account: Tab to the password, Enter.
    const QString email = fakes::demoPractices().first().email;
    // Ties the demo data to the address a new user is told to type. If the seed changes, this
    // fails here and not as an unexplained failed login.
    ASSERT_EQ(email, QStringLiteral("praxis@devstack.local"));
    ASSERT_TRUE(waitUntil([] { return currentPage<LoginScreen>() != nullptr; }, 20s)) << currentRouteName().toStdString();
    auto* login = currentPage<LoginScreen>();
    auto* emailField = login->findChild<FormField*>(QStringLiteral("EmailField"));
    auto* passwordField = login->findChild<FormField*>(QStringLiteral("PasswordField"));
    ASSERT_NE(emailField, nullptr);
    ASSERT_NE(passwordField, nullptr);
    // Tab moves on from the widget that has the focus, so the address field needs it first.
    emailField->edit()->setFocus();
    QTest::keyClicks(emailField->edit(), email);
    QTest::keyClick(emailField->edit(), Qt::Key_Tab);
    // Checks the tab order itself: nothing may stand between the address and the password.
    ASSERT_TRUE(passwordField->edit()->hasFocus());
    QTest::keyClicks(passwordField->edit(), password);
    QTest::keyClick(passwordField->edit(), Qt::Key_Return);

    // The second factor is required: set one up with the devstack's printed code.
    ASSERT_TRUE(waitUntil([] { return currentPage<MfaManagementPage>() != nullptr; }, 20s))
        << currentRouteName().toStdString() << "\n" << output.toStdString();
    // The same steps as in signInWithANewFactor, written out here so that a failure can print the
    // page's own error text.
    auto* setup = currentPage<MfaManagementPage>();
    ASSERT_TRUE(waitUntil([setup] { return setup->isStarted() && !setup->isLoading(); }));
    setup->addFactorButton()->click();
    setup->nextButton()->click();
    ASSERT_TRUE(waitUntil([setup] { return setup->isEnrolling(); })) << setup->errorMessage().value_or(QString()).toStdString();
    const QString code = printedCode(email, QStringLiteral("My Authenticator"));
    ASSERT_EQ(code.size(), 6) << output.toStdString();
    QTest::keyClicks(setup->codeField()->edit(), code);
    QTest::keyClick(setup->codeField()->edit(), Qt::Key_Return);
    // A refused code can be shown by the page or at the code field, so the message falls back from
    // one to the other.
    ASSERT_TRUE(waitUntil([setup] { return setup->isSetupComplete() && !setup->isLoading(); }))
        << setup->errorMessage().value_or(setup->codeField()->errorText()).toStdString();
    setup->finishButton()->click();

    // A seeded practice has its specialty: the patient list, not the profile.
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s))
        << currentRouteName().toStdString();
    auto* list = currentPage<PatientListScreen>();
    // The page appears before its rows are loaded. The greeting and the width are read only in the
    // ready state.
    ASSERT_TRUE(waitUntil([list] { return list->listState() == PatientListScreen::ListState::ready; }));
    EXPECT_TRUE(list->greeting().contains(fakes::demoPractices().first().username)) << list->greeting().toStdString();
    EXPECT_GE(list->bodyWidget()->width(), 780) << "the list takes the window's width up to its maximum";
    auto* add = list->findChild<QPushButton*>(QStringLiteral("AddPatientButton"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->toolTip().isEmpty());
    add->click();
    // Kept for both patients of this test. visibleDialog fills it again the second time, as the
    // first dialog is closed by then.
    AddPatientDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = visibleDialog<AddPatientDialog>()) != nullptr; }));
    QTest::keyClicks(dialog->field(), QStringLiteral("Erika Musterfrau"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);

    // Her consultation page: record the bundled WAV, the sections fill.
    ConversationPage* page = nullptr;
    // A page that doesn't open can be due to a column the app reads and the seed lacks, so the
    // failure message asks the devstack for those.
    ASSERT_TRUE(waitUntil([&] { return (page = currentPage<ConversationPage>()) != nullptr; }, 10s))
        << "no conversation page; missing columns: " << missingColumns().toStdString();
    ASSERT_TRUE(waitUntil([page] { return page->patientReady() && !page->isLoading(); }, 10s))
        << page->errorText().toStdString();
    EXPECT_EQ(page->patientName(), QStringLiteral("Erika Musterfrau"));
    // Kept to read her row directly from the tables and to recognise that a later page belongs to
    // somebody else.
    const QString patientId = page->patientId();
    page->recordButton()->click();
    // The click only begins the start of a recording. Audio may be stepped once the app has asked
    // for an input and that input is running.
    ASSERT_TRUE(waitUntil([&] { return microphones.last() != nullptr && microphones.last()->isRunning(); }, 10s))
        << page->errorText().toStdString();
    WavFileAudioInput* microphone = microphones.last();
    // Samples, not bytes: the audio is 16-bit mono, two bytes a sample.
    const qint64 total = wav->data.size() / 2;
    // Each block is 1600 samples, a tenth of a second at 16 kHz, and is followed by two
    // milliseconds for the app to pass it on. The count is rounded up to whole blocks: 4000
    // samples take three steps, at 0, 1600 and 3200.
    for (qint64 sent = 0; sent < total; sent += 1600) {
        microphone->step(1600);
        test::spinFor(2ms);
    }
    // The same button stops a running recording.
    page->recordButton()->click();
    // The cards have to exist before their text can be asked for, and the history card is kept as
    // a pointer from here on.
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("history")) != nullptr &&
                                       page->cardFor(QStringLiteral("diagnosis")) != nullptr; }, 10s));
    SectionCard* historyCard = page->cardFor(QStringLiteral("history"));
    // The texts come from the backend after the stop, one section perhaps later than another, so
    // both are polled in one condition. On failure the message shows how far the history got.
    ASSERT_TRUE(waitUntil([&] {
        return historyCard->text().contains(QStringLiteral("Halsschmerzen")) &&
               !page->cardFor(QStringLiteral("diagnosis"))->text().isEmpty();
    }, 20s)) << "history: " << historyCard->text().toStdString() << "\nerror: " << page->errorText().toStdString();

    // Sections carry their practice's titles; a code section shows code and description, never JSON.
    EXPECT_EQ(historyCard->title(), QStringLiteral("Anamnese"));
    SectionCard* icd = page->cardFor(QStringLiteral("icd"));
    ASSERT_NE(icd, nullptr);
    // The card counts as filled only when it is in code mode and has at least one row, since
    // rowText(0) below needs that row.
    ASSERT_TRUE(waitUntil([&] { return icd->isCodeMode() && !icd->entryList()->shownIndexes().isEmpty(); }, 10s))
        << icd->text().toStdString();
    EXPECT_EQ(icd->entryList()->rowText(0), QStringLiteral("J03.9: Akute Tonsillitis, nicht näher bezeichnet"));
    // In code mode the entry list takes the place of the plain text view. isVisibleTo() asks about
    // the view within its card, even if the card itself is scrolled out of sight.
    EXPECT_FALSE(icd->readView()->isVisibleTo(icd));

    // A swipe on the findings held while speaking: devstack's sentence replaces them and locks them.
    GlobalProviderContainer* container = globalProviderContainer();
    ASSERT_NE(container, nullptr);
    RecordingSessionController* recording = RecordingSessionController::of(*container);
    // The first recording ends in the background after its texts have come. The swipe starts a new
    // one, so the controller has to be idle again.
    ASSERT_TRUE(waitUntil([&] { return recording->state().state == RecordingState::idle; }, 10s));
    SectionCard* findingsCard = page->cardFor(QStringLiteral("findings"));
    ASSERT_NE(findingsCard, nullptr);
    // The drag goes from x = 4 to x = 4 plus half the card's width: on a card 600 wide, from 4 to
    // 304. The height stays the same, which makes it a purely horizontal swipe.
    const QPoint held(4 + findingsCard->width() / 2, findingsCard->height() / 2);
    QTest::mousePress(findingsCard, Qt::LeftButton, {}, QPoint(4, held.y()));
    // Built by hand so that the event says the left button is still down while no button caused
    // it, as a real drag does. The card sees the movement as part of the press above.
    QMouseEvent drag(QEvent::MouseMove, QPointF(held), findingsCard->mapToGlobal(QPointF(held)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(findingsCard, &drag);
    // The earlier input stays the last one until the app asks for another. Comparing with it makes
    // sure the blocks below go into the new recording, and the target field shows that it belongs
    // to this section alone.
    ASSERT_TRUE(waitUntil([&] {
        return recording->state().targetFieldName == QStringLiteral("findings") && microphones.last() != microphone &&
               microphones.last() != nullptr && microphones.last()->isRunning();
    }, 10s)) << page->errorText().toStdString();
    // Twenty blocks of 1600 samples are two seconds of speech, given while the mouse button is
    // still down.
    for (int block = 0; block < 20; ++block) {
        microphones.last()->step(1600);
        test::spinFor(2ms);
    }
    // Letting go ends the dictation.
    QTest::mouseRelease(findingsCard, Qt::LeftButton, {}, held);
    const QString dictated =
        QStringLiteral("Neu diktiert: Beschwerden seit drei Tagen, kein Fieber, keine Vorerkrankungen.");
    // Compared as a whole: had the sentence been added to the old findings instead of replacing
    // them, the texts would differ.
    ASSERT_TRUE(waitUntil([&] { return findingsCard->text() == dictated; }, 15s))
        << findingsCard->text().toStdString() << "\nerror: " << page->errorText().toStdString();
    EXPECT_TRUE(container->read<FieldProtection>(providers::fieldProtection)->isLocked(QStringLiteral("findings")));
    // The leave and the edit below should not meet a recording that is still being finished.
    ASSERT_TRUE(waitUntil([&] { return recording->state().state == RecordingState::idle; }, 10s));

    // The doctor adds a line, leaves, and finds it again.
    const QString edit = QStringLiteral(" Kein Fieber gemessen.");
    historyCard->enterEditMode();
    QPlainTextEdit* history = historyCard->editor();
    history->setFocus();
    // Puts the typed words after the backend's text; typed at the start they would fail the
    // endsWith check.
    history->moveCursor(QTextCursor::End);
    QTest::keyClicks(history, edit);
    // Taken from the editor because the text before the edit is the backend's. It is the reference
    // for the stored row as well as for the card when the page is opened again.
    const QString typed = history->toPlainText();
    ASSERT_TRUE(typed.endsWith(edit));
    auto* back = page->findChild<QPushButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    // Leaves without an explicit save, so what follows proves that going back stores the open
    // edit.
    back->click();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));
    list = currentPage<PatientListScreen>();
    // Saved at the hosted tables, not only held in memory.
    ASSERT_TRUE(waitUntil([&] {
        // The app's own client is used, so the read runs under her session. The write may still be
        // on its way when the list appears, so the row is polled; no client or a failed read
        // counts as not yet.
        SupabaseClient* hosted = SupabaseClient::instance();
        if (hosted == nullptr) return false;
        // The page holds the id as text and the table as a number, hence the conversion.
        const auto row = test::await(hosted->from(QStringLiteral("patients")).select(QStringLiteral("history"))
                                         .eq(QStringLiteral("id"), patientId.toLongLong()).single());
        return row.has_value() && row->value(QStringLiteral("history")).toString() == typed;
    }, 10s));
    PatientListRow* row = nullptr;
    // The rows are fetched again on each turn, as the list may still be loading. She is expected
    // at the top, above the seeded patient.
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = list->rowWidgets();
        row = rows.isEmpty() ? nullptr : rows.first();
        return row != nullptr && row->title() == QStringLiteral("Erika Musterfrau");
    }, 10s));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (page = currentPage<ConversationPage>()) != nullptr; }, 10s));
    ASSERT_TRUE(waitUntil([page] { return page->patientReady() && !page->isLoading(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("history")) != nullptr; }, 10s));
    // The card shows the text without outer spaces, while the row above was compared with the text
    // exactly as typed.
    EXPECT_EQ(page->cardFor(QStringLiteral("history"))->text(), typed.trimmed());
    // Calls the page's handler directly; the visible button was already used above.
    page->onBackPressed();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));

    // The next patient in the same run: the devstack says the same for her, and her cards fill too.
    list = currentPage<PatientListScreen>();
    add = list->findChild<QPushButton*>(QStringLiteral("AddPatientButton"));
    ASSERT_NE(add, nullptr);
    add->click();
    ASSERT_TRUE(waitUntil([&] { return (dialog = visibleDialog<AddPatientDialog>()) != nullptr; }));
    QTest::keyClicks(dialog->field(), QStringLiteral("Maria Beispiel"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // The first patient's page was open before, so the different id is what tells that the new one
    // is there. The page is looked up on each turn and may be null in between.
    ASSERT_TRUE(waitUntil([&] {
        page = currentPage<ConversationPage>();
        return page != nullptr && page->patientId() != patientId && page->patientReady() && !page->isLoading();
    }, 10s));
    EXPECT_EQ(page->patientName(), QStringLiteral("Maria Beispiel"));
    // The stored row of this patient is read by this id further down.
    const QString secondId = page->patientId();
    page->recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return microphones.last() != nullptr && microphones.last()->isRunning(); }, 10s))
        << page->errorText().toStdString();
    microphone = microphones.last();
    // The same number of blocks as for the first patient, from a new input that begins with the
    // WAV again.
    for (qint64 sent = 0; sent < total; sent += 1600) {
        microphone->step(1600);
        test::spinFor(2ms);
    }
    page->recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("history")) != nullptr; }, 10s));
    // The diagnosis card is tested for null inside the condition because only the history card has
    // been waited for here.
    ASSERT_TRUE(waitUntil([&] {
        return page->cardFor(QStringLiteral("history"))->text().contains(QStringLiteral("Halsschmerzen")) &&
               page->cardFor(QStringLiteral("diagnosis")) != nullptr &&
               !page->cardFor(QStringLiteral("diagnosis"))->text().isEmpty();
    }, 20s)) << "history: " << page->cardFor(QStringLiteral("history"))->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return recording->state().state == RecordingState::idle; }, 10s));
    // Nobody edited this history, so finding it in the row shows that the backend's text is stored
    // without a change by hand.
    EXPECT_TRUE(waitUntil([&] {
        SupabaseClient* hosted = SupabaseClient::instance();
        if (hosted == nullptr) return false;
        const auto row = test::await(hosted->from(QStringLiteral("patients")).select(QStringLiteral("history"))
                                         .eq(QStringLiteral("id"), secondId.toLongLong()).single());
        return row.has_value() && row->value(QStringLiteral("history")).toString().contains(QStringLiteral("Halsschmerzen"));
    }, 10s));
    page->onBackPressed();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));

    // scripts/run again: the devstack remembers, and the app is signed in without a new factor.
    window->disposeApp();
    window.reset();
    // The process of the first run would end here; what its cancelled work started is ended too.
    test::endPendingWork();
    // The old process has to be gone before the new one starts, since both use the same ports and
    // state file.
    stopDevstack();
    startDevstack();
    // Searched without a further wait: startDevstack has emptied the output and read up to the
    // ready line, so the line about the restored state must have come by then.
    EXPECT_TRUE(output.contains("devstack: restored")) << output.toStdString();
    // The same preferences and key store as before, but a new window.
    startApp(microphones.factory());
    // The list has to come without any input. An app that lost its session would stop at the login
    // page, and the message names the page it is at.
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 20s))
        << "after the restart the app is at " << currentRouteName().toStdString();
    list = currentPage<PatientListScreen>();
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = list->rowWidgets();
        // Theirs and the patient the devstack seeds, newest first.
        return rows.size() == 3 && rows.first()->title() == QStringLiteral("Maria Beispiel") &&
               rows[1]->title() == QStringLiteral("Erika Musterfrau") && namesSeededPatient(rows.last()->title());
    }, 10s));

    // Sign out: back at the sign-in, with nowhere to go back to.
    QToolButton* logout = nullptr;
    // The button is found by its translated tooltip, so the search works in whatever language the
    // app runs. If none matches, the pointer stays null and the assertion below stops the test.
    for (QToolButton* button : list->titleBar()->findChildren<QToolButton*>()) {
        if (button->toolTip() == AppTranslator::of().translate("patients.logoutTooltip")) {
            logout = button;
        }
    }
    ASSERT_NE(logout, nullptr);
    logout->click();
    ConfirmationDialog* confirm = nullptr;
    // Signing out asks first; until this dialog is confirmed the list stays.
    ASSERT_TRUE(waitUntil([&] { return (confirm = visibleDialog<ConfirmationDialog>()) != nullptr; }));
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([] { return currentPage<LoginScreen>() != nullptr; }, 10s));
    auto* signIn = currentPage<LoginScreen>();
    auto* backArrow = signIn->findChild<QToolButton*>(QStringLiteral("PageBack"));
    ASSERT_NE(backArrow, nullptr);
    // The button is part of the page but hidden, so it is looked up and then checked for
    // visibility. The route count below proves the same from the navigator's side: the list must
    // not lie beneath the login page.
    EXPECT_FALSE(backArrow->isVisible());
    EXPECT_EQ(appNavigator()->routes().size(), 1u);

    // Every column the app read was seeded.
    EXPECT_EQ(missingColumns(), QByteArray(R"({"missing":[]})"));
}

// A consultation on the running app: the sections fill while she speaks, her edit of the history
// holds against the backend's newer text (which waits as the AI version), the stop is acknowledged,
// and the row holds her history beside the AI's findings.
// The conversation page's own end to end: `ctest -L ui -R ConversationPage` selects it with the page's suites.
class ConversationPageEndToEndUiTest : public NewcomerRoadIntegrationTest {};

// The texts are set by a script on the devstack and released by the amount of audio received, so
// the test decides what arrives before and after the edit by how many blocks it steps.
TEST_F(ConversationPageEndToEndUiTest, LiveSectionsFillAndAnEditedSectionKeepsTheDoctorsText)
{
    // Created before the app starts, so the lines of the sign-in are among those searched for her
    // name at the end.
    LogCapture logs;
    const auto wav = readWav(testAudioWav());
    ASSERT_TRUE(wav.has_value()) << wav.error().toStdString();
    test::InputScript microphones(*wav);
    ASSERT_TRUE(preferences->setString(QStringLiteral("server_mode"), QStringLiteral("local")));
    startApp(microphones.factory());

    ASSERT_NO_FATAL_FAILURE(signInWithANewFactor());
    auto* list = currentPage<PatientListScreen>();
    // The help button and the rows are looked at only after the list has loaded.
    ASSERT_TRUE(waitUntil([list] { return list->listState() == PatientListScreen::ListState::ready; }));
    ASSERT_NE(list->findChild<HelpButton*>(), nullptr);
    EXPECT_EQ(list->findChild<HelpButton*>()->mode(), HelpMode::patientList);
    // The patient the devstack seeds: her name decrypted in the list, a click opens her page.
    const fakes::DemoPatient erika = fakes::demoPatient();
    ConversationPage* page = openSeededPatient(list);
    ASSERT_NE(page, nullptr);
    const QString patientId = page->patientId();
    EXPECT_TRUE(namesSeededPatient(page->patientName())) << page->patientName().toStdString();
    // patientReady doesn't promise that the section cards are there, so the card is waited for on
    // its own.
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("diagnosis")) != nullptr; }, 10s));
    // A text from the seed, shown before any recording: it proves that the stored record is read
    // and decrypted.
    EXPECT_EQ(page->cardFor(QStringLiteral("diagnosis"))->text(), QStringLiteral("Akute Tonsillitis"));
    EXPECT_EQ(page->helpButton()->mode(), HelpMode::patientPage);

    // The backend's texts of this consultation, by the audio it has received.
    const QByteArray script = R"([
        {"on": "audio", "bytes": 64000, "text": {"transcript": "Doc: Was führt Sie her? Pat: Halsschmerzen.",
            "history": "Seit drei Tagen Halsschmerzen.", "findings": "Rachen gerötet."}},
        {"on": "audio", "bytes": 192000, "text": {"transcript": "Doc: Was führt Sie her? Pat: Halsschmerzen, Schlucken tut weh.",
            "history": "Seit drei Tagen Halsschmerzen und Schluckbeschwerden.",
            "findings": "Rachen gerötet, Tonsillen geschwollen."}},
        {"on": "recording_stopped", "text": {"status": "recording_stopped_acknowledged"}},
        {"on": "recording_stopped", "text": {"status": "transcription_complete"}}
    ])";
    // Used for the script now and for the status after the stop. Both addresses are on the
    // backend's port, not on the hosted one.
    HttpClient http;
    const QUrl control(QStringLiteral("http://127.0.0.1:%1/devstack/speech/script").arg(backendPort));
    HttpRequest request;
    request.method = "POST";
    request.url = control;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = script;
    request.timeout = 5s;
    const auto scripted = test::await(http.send(request));
    // The script has to be in place before the record button is clicked, otherwise the recording
    // would get the devstack's usual answers. A refused script ends the test here.
    ASSERT_TRUE(scripted.has_value() && scripted->status == 200);

    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return microphones.last() != nullptr && microphones.last()->isRunning(); }, 10s))
        << page->errorText().toStdString();
    WavFileAudioInput* microphone = microphones.last();
    SectionCard* history = page->cardFor(QStringLiteral("history"));
    SectionCard* findings = page->cardFor(QStringLiteral("findings"));
    ASSERT_NE(history, nullptr);
    ASSERT_NE(findings, nullptr);
    // The first text's audio and no more: the newer text is to come only after her edit (a text
    // that comes while her editor is open has its own test with the card).
    qint64 stepped = 0;
    // Counted in bytes, as the script does: 1600 samples are 3200 bytes. The first text comes
    // after 20 blocks (64000 bytes). The guard allows 59 blocks, 188800 bytes, and holds back the
    // 60th, which would reach 192000 and release the second text too early.
    ASSERT_TRUE(waitUntil([&] {
        if (stepped + 3200 < 192000) {
            microphone->step(1600);
            stepped += 3200;
        }
        return history->text() == QStringLiteral("Seit drei Tagen Halsschmerzen.");
    }, 20s)) << history->text().toStdString();
    // Checked without a wait because both sections came in the same message as the history above.
    EXPECT_EQ(findings->text(), QStringLiteral("Rachen gerötet."));

    history->enterEditMode();
    QPlainTextEdit* editor = history->editor();
    // The edit is committed when the editor loses the focus, so it has to have it first.
    ASSERT_TRUE(waitUntil([editor] { return editor->hasFocus(); }));
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral(" Kein Fieber."));
    const QString hers = QStringLiteral("Seit drei Tagen Halsschmerzen. Kein Fieber.");
    ASSERT_EQ(editor->toPlainText(), hers);
    page->recordButton()->setFocus();  // her edit is committed as she leaves the field
    // Only after the commit is the section protected. The audio that brings the newer text is
    // stepped after this point.
    ASSERT_TRUE(waitUntil([history] { return !history->isEditing(); }));

    // One block on each turn until the second text is there. The findings are watched because
    // nobody edited them: once they have changed, the message that also carries the newer history
    // has arrived, and the check on the history below can't be too early.
    ASSERT_TRUE(waitUntil([&] {
        microphone->step(1600);
        return findings->text() == QStringLiteral("Rachen gerötet, Tonsillen geschwollen.");
    }, 20s)) << findings->text().toStdString();
    EXPECT_EQ(history->text(), hers) << "the newer AI text must not replace her edit";
    // Read from the form's notifier, so it is the protection of the patient on this page.
    FieldProtection* protection = PatientFormNotifier::of(*globalProviderContainer())->fieldProtection();
    ASSERT_NE(protection, nullptr);
    EXPECT_TRUE(protection->isLocked(QStringLiteral("history")));
    // The newer text is not dropped: it waits as a whole under the section's name until she takes
    // it.
    EXPECT_EQ(protection->state().pendingAiVersions.value(QStringLiteral("history")),
              QStringLiteral("Seit drei Tagen Halsschmerzen und Schluckbeschwerden."));

    // Stop: the backend holds the stop, the button is the record button again.
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    RecordingSessionController* controller = RecordingSessionController::of(*globalProviderContainer());
    // The script answers the stop twice, first with the acknowledgement and then with the
    // completion. The wait is for the controller to be done, not only for the click.
    ASSERT_TRUE(waitUntil([&] { return controller->state().state == RecordingState::idle; }, 20s));
    // Only the beginning is compared, so anything the button shows after its title doesn't matter.
    EXPECT_TRUE(page->recordButton()->text().startsWith(AppTranslator::of().translate("recording.title")));
    // Asks the devstack itself whether it received the stop, as the app's state alone would not
    // prove that.
    const auto status = test::await(http.getJson(
        QUrl(QStringLiteral("http://127.0.0.1:%1/devstack/speech/status").arg(backendPort)), {}, 5s));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->body.contains(R"("recording_stopped":true)")) << status->body.toStdString();

    // The row holds her history and the AI's findings.
    const auto rowHolds = [&](const QString& column, const QString& text) {
        // The client is looked up on each call, and every failure is simply false. The helper is
        // used inside waitUntil, which turns false into another try.
        SupabaseClient* hosted = SupabaseClient::instance();
        if (hosted == nullptr)
            return false;
        const auto row = test::await(hosted->from(QStringLiteral("patients")).select(column)
                                         .eq(QStringLiteral("id"), patientId.toLongLong()).single());
        return row.has_value() && row->value(column).toString() == text;
    };
    // What is stored has to be her text and not the waiting AI version.
    EXPECT_TRUE(waitUntil([&] { return rowHolds(QStringLiteral("history"), hers); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return rowHolds(QStringLiteral("findings"), QStringLiteral("Rachen gerötet, Tonsillen geschwollen.")); }, 10s));

    // Taking the AI version on her card gives its text and frees the section.
    ASSERT_TRUE(history->acceptButton()->isVisibleTo(history));
    QTest::mouseClick(history->acceptButton(), Qt::LeftButton);
    // The change on the card and the unlocking happen within the click, so these checks need no
    // wait. The write to the table does, and is polled below.
    EXPECT_EQ(history->text(), QStringLiteral("Seit drei Tagen Halsschmerzen und Schluckbeschwerden."));
    EXPECT_FALSE(protection->isLocked(QStringLiteral("history")));
    EXPECT_FALSE(history->acceptButton()->isVisibleTo(history));
    EXPECT_TRUE(waitUntil([&] {
        return rowHolds(QStringLiteral("history"), QStringLiteral("Seit drei Tagen Halsschmerzen und Schluckbeschwerden."));
    }, 10s));

    // After the recording she edits once more, leaves and opens the patient again: her text and
    // the AI's findings are what the page shows.
    history->enterEditMode();
    // Asked for again after entering edit mode instead of relying on the pointer from the first
    // edit.
    editor = history->editor();
    ASSERT_TRUE(waitUntil([editor] { return editor->hasFocus(); }));
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral(" Kein Fieber."));
    const QString reopened = QStringLiteral("Seit drei Tagen Halsschmerzen und Schluckbeschwerden. Kein Fieber.");
    ASSERT_EQ(editor->toPlainText(), reopened);
    // She leaves while the editor is still open, so going back has to commit the text as well as
    // store it.
    auto* back = page->findChild<QPushButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    back->click();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));
    // Waits for the stored row before the patient is opened again, so the page can't load the row
    // as it was before the edit.
    EXPECT_TRUE(waitUntil([&] { return rowHolds(QStringLiteral("history"), reopened); }, 10s));
    list = currentPage<PatientListScreen>();
    page = openSeededPatient(list);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("history")) != nullptr; }, 10s));
    // The untouched findings are checked beside the history below, which shows that saving one
    // section leaves the other as it was.
    EXPECT_EQ(page->cardFor(QStringLiteral("history"))->text(), reopened);
    ASSERT_NE(page->cardFor(QStringLiteral("findings")), nullptr);
    EXPECT_EQ(page->cardFor(QStringLiteral("findings"))->text(), QStringLiteral("Rachen gerötet, Tonsillen geschwollen."));
    page->onBackPressed();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));

    // Covers the whole test, sign-in and both visits included. Each line with her name is reported
    // on its own.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(erika.lastName)) << line.toStdString();
}

// A GDT line: its length, the field, the content, CR LF.
QByteArray gdtLine(const char* field, const QByteArray& content)
{
    // The length counts the whole line: 3 digits for itself, 4 for the field, the content and 2
    // for CR LF. For field 3102 with "Erika" that is 3 + 4 + 5 + 2 = 14, so the line is
    // "0143102Erika" and CR LF. The content is measured in bytes, so it has to be in the file's
    // encoding already.
    const int length = 3 + 4 + int(content.size()) + 2;
    // The number is filled with zeros to three digits, so a line can hold at most 990 bytes of
    // content.
    return QByteArray::number(length).rightJustified(3, '0') + field + content + "\r\n";
}

// A practice that works with exchange files: its practice system hands over a patient with her birth
// date, she is documented, the report goes to her by e-mail and the documentation back as a GDT file.
TEST_F(NewcomerRoadIntegrationTest, APatientFromThePracticeSystemGetsHerReportAndGoesBackAsAGdtFile)
{
    LogCapture logs;
    // Unpacked by position: what the practice system hands over is the app's import, what it takes
    // in is the app's export.
    const auto [importFolder, exportFolder, archiveFolder] = exchangeFolders(QStringLiteral("pvs"));
    // Set to watch the folder before the app can write there, so no file comes before it.
    test::FakePvsPeer pvs(exportFolder);
    ASSERT_TRUE(pvs.isWatching());
    // The prefix and the extension decide which files count as requests, so the file written below
    // is called GDT0001.gdt. The encoding is the one used to parse the exported file at the end.
    const QJsonObject exchange{{"importFolder", importFolder}, {"exportFolder", exportFolder},
                               {"archiveFolder", archiveFolder}, {"filePrefix", "GDT"},
                               {"exportPrefix", "NUVRA"}, {"importExtension", ".gdt"},
                               {"exportExtension", ".gdt"}, {"encoding", "iso-8859-1"},
                               {"format", "gdt"}, {"formatSettings", QJsonObject{{"multilineMode", "separate_fields"}}}};
    const auto wav = readWav(testAudioWav());
    ASSERT_TRUE(wav.has_value()) << wav.error().toStdString();
    test::InputScript microphones(*wav);
    // She chooses the exchange files and saves their folders, as the exchange-file page does.
    ASSERT_NO_FATAL_FAILURE(startInExchangeMode(microphones.factory()));
    // Written into the store behind the running app's back, in the compact JSON form.
    ASSERT_TRUE(preferences->setString(QStringLiteral("file_transfer_configuration"),
                                       QString::fromUtf8(QJsonDocument(exchange).toJson(QJsonDocument::Compact))));
    // The watcher is already running by now, so it is told to read its settings again. The request
    // is written only after this has finished, when the folder is being watched.
    test::await(GDTFileWatcherService::instance().reload());

    // The practice system hands her over, birth date included, as it does when she is called in.
    const QByteArray body = gdtLine("8315", "NUVRA") + gdtLine("8316", "PVS1") + gdtLine("9218", "02.10") +
                            gdtLine("3000", "1001") + gdtLine("3101", "Musterfrau") + gdtLine("3102", "Erika") +
                            gdtLine("3103", "12031985") + gdtLine("8609", "K");
    // Kept apart from the body because the line with the total length goes between the two.
    const QByteArray head = gdtLine("8000", "6311");
    // The total includes the line that states it, which is 3 + 4 + 5 + 2 = 14 bytes long. Here the
    // head has 13 bytes and the body 114, so the total is 141 and is written as "00141".
    const int total = int(head.size() + body.size()) + 14;
    QFile request(QDir(importFolder).filePath(QStringLiteral("GDT0001.gdt")));
    ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    request.write(head + gdtLine("8100", QByteArray::number(total).rightJustified(5, '0')) + body);
    // Closing writes out what is still buffered. The object is kept because its file name is used
    // later to see that the request has left the folder.
    request.close();

    ConversationPage* page = nullptr;
    // Nobody clicks anything: the page has to open by itself because the file arrived. On failure
    // the log lines about the import are printed.
    ASSERT_TRUE(waitUntil([&] { return (page = currentPage<ConversationPage>()) != nullptr; }, 20s))
        << currentRouteName().toStdString() << "\n"
        << logs.lines().filter(QStringLiteral("GDT")).join('\n').toStdString() << "\n"
        << logs.lines().filter(QStringLiteral("IMPORT")).join('\n').toStdString();
    ASSERT_TRUE(waitUntil([page] { return page->patientReady() && !page->isLoading(); }, 10s)) << page->errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("history")) != nullptr; }, 10s));

    SectionCard* history = page->cardFor(QStringLiteral("history"));
    history->enterEditMode();
    // The card is new and empty, so the keys can go in where the cursor stands once the editor has
    // the focus.
    ASSERT_TRUE(waitUntil([history] { return history->editor()->hasFocus(); }));
    QTest::keyClicks(history->editor(), QStringLiteral("Halsschmerzen seit gestern, kein Fieber."));

    // The report by e-mail: its password is shown, kept and shown again; no log holds it.
    const auto findDialog = [] {
        // Looks through the children of each window as well as the windows themselves, so the
        // dialog is found whether it is a window of its own or lies inside one. Hidden ones are
        // passed over, so null means that none is open.
        ReportEmailDialog* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<ReportEmailDialog*>(widget); dialog && dialog->isVisible())
                found = dialog;
            for (ReportEmailDialog* dialog : widget->findChildren<ReportEmailDialog*>())
                if (dialog->isVisible())
                    found = dialog;
        }
        return found;
    };
    // She drags the send button along its track, past half of it.
    {
        QPushButton* button = page->sendButton();
        const QPointF start(button->width() / 2.0, button->height() / 2.0);
        // The movement is kept in screen coordinates. The button may move along with the drag, so
        // its local position is worked out afresh for each event.
        QPointF global = button->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        // Thirty moves of 5 pixels are 150 pixels. The progress of 0.75 checked below corresponds
        // to a track of 200 pixels, well past the half at which letting go counts.
        for (int step = 0; step < 30; ++step) {
            global.rx() += 5;
            QMouseEvent move(QEvent::MouseMove, button->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(button, &move);
        }
        EXPECT_DOUBLE_EQ(page->sendSlideTrack()->progress(), 0.75);
        // At the release the left button is the cause but no longer held, so the last two
        // arguments differ from those of the moves.
        QMouseEvent release(QEvent::MouseButtonRelease, button->mapFromGlobal(global), global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &release);
    }
    ReportEmailDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = findDialog()) != nullptr; }, 10s));
    QTest::keyClicks(dialog->emailField(), QStringLiteral("erika.musterfrau@example.org"));
    QTest::keyClicks(dialog->doctorNameField(), QStringLiteral("Dr. Anna Schmidt"));
    // Consent is given with a real click before the send button is pressed.
    QTest::mouseClick(dialog->consentBox(), Qt::LeftButton);
    // Connected before the click on send, so the signal can't be missed even if it comes at once.
    QSignalSpy reported(page, &ConversationPage::reportEmailFinished);
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    QString shownPassword;
    // The password is only shown in a message bar, so it is picked up while that bar is current.
    // The title is compared so that another message isn't taken for it.
    ASSERT_TRUE(waitUntil([&] {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        SnackBarView* bar = messenger ? messenger->current() : nullptr;
        if (bar && bar->titleText() == AppTranslator::of().translate("report.passwordLabel"))
            shownPassword = bar->messageText();
        return !shownPassword.isEmpty();
    }, 10s));
    // The first dialog has to be closed before the second is opened, or findDialog would return
    // the old one.
    ASSERT_TRUE(waitUntil([&] { return findDialog() == nullptr; }));
    // Her name is offered again once its write is through.
    ASSERT_TRUE(waitUntil([&] { return reported.count() == 1; }, 10s));
    // Opens the dialog through the page's handler, without dragging again.
    page->onReportSlideCompleted();
    ASSERT_TRUE(waitUntil([&] { return (dialog = findDialog()) != nullptr; }, 10s));
    // The label is there only if a password was kept for her, so it is checked for null before its
    // text is read.
    ASSERT_NE(dialog->previousPasswordLabel(), nullptr);
    EXPECT_EQ(dialog->previousPasswordLabel()->text(), shownPassword);
    EXPECT_EQ(dialog->emailField()->text(), QStringLiteral("erika.musterfrau@example.org"));
    EXPECT_EQ(dialog->doctorNameField()->text(), QStringLiteral("Dr. Anna Schmidt"));
    // Closes without sending, so no second report is made and the password remains the one shown.
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return findDialog() == nullptr; }));

    // Send: the documentation goes into the practice system's folder as GDT, and she leaves the screen.
    page->sendButton()->setFocus();
    QTest::keyClick(page->sendButton(), Qt::Key_Return);
    // Exactly one file may have come; the report by e-mail must not have left one in this folder.
    ASSERT_TRUE(waitUntil([&] { return pvs.received().size() == 1; }, 20s)) << page->errorText().toStdString();
    const auto record = GdtParser::parseBytes(pvs.received().front().bytes, QStringLiteral("iso-8859-1"));
    ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
    EXPECT_EQ(record->valueOf(QStringLiteral("3000")), QStringLiteral("1001"));
    EXPECT_EQ(record->valueOf(QStringLiteral("3101")), QStringLiteral("Musterfrau"));
    EXPECT_EQ(record->valueOf(QStringLiteral("3103")), QStringLiteral("12031985"));
    // A longer text can be spread over several fields, so all contents are put together before her
    // sentence is looked for.
    QStringList contents;
    for (const auto& field : record->fields)
        contents << field.content;
    EXPECT_TRUE(contents.join('\n').contains(QStringLiteral("Halsschmerzen seit gestern, kein Fieber.")))
        << contents.join('|').toStdString();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s)) << currentRouteName().toStdString();
    // The request was taken in and archived.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(request.fileName()); }, 10s));

    // Checked at the very end, when the password has been made, shown and shown again, and the
    // file has been read and written.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(shownPassword)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Musterfrau"))) << line.toStdString();
    }
}

// The README's first send, as a practice with exchange files makes it: the exchange folders set on
// their page (whose test export writes a file as well), then the patient the devstack seeds, sent
// into the practice system's folder as GDT and read back there.
TEST_F(NewcomerRoadIntegrationTest, TheSeededPatientGoesIntoThePracticeSystemAsAGdtFile)
{
    LogCapture logs;
    // Expected values for the exported file and the name no log line may hold.
    const fakes::DemoPatient erika = fakes::demoPatient();
    const auto [importFolder, exportFolder, archiveFolder] = exchangeFolders(QStringLiteral("praxis"));
    // Counts both files of this test: the test export first, the patient's second.
    test::FakePvsPeer pvs(exportFolder);
    ASSERT_TRUE(pvs.isWatching());
    const auto wav = readWav(testAudioWav());
    ASSERT_TRUE(wav.has_value()) << wav.error().toStdString();
    test::InputScript microphones(*wav);
    ASSERT_NO_FATAL_FAILURE(startInExchangeMode(microphones.factory()));

    // The exchange page, as `--open-route` opens it: GDT, the three folders, saved.
    ASSERT_TRUE(appNavigator()->pushNamed(QString::fromLatin1(kFileTransferConfigurationRoute)));
    FileTransferConfigurationScreen* exchange = nullptr;
    // The page is looked up on each turn, and typing waits until its stored settings are loaded.
    ASSERT_TRUE(waitUntil([&] {
        exchange = currentPage<FileTransferConfigurationScreen>();
        return exchange != nullptr && !exchange->isLoading();
    }, 10s));
    // The format is chosen by position, so the next line checks that the first button really is
    // GDT.
    exchange->formatButtons().first()->click();
    ASSERT_EQ(exchange->state().format, FileTransferFormat::gdt);
    // In the order of the page's folder rows: import, export, archive.
    const QStringList folders{importFolder, exportFolder, archiveFolder};
    for (int row = 0; row < 3; ++row) {
        exchange->folderField(row)->setFocus();
        QTest::keyClicks(exchange->folderField(row), folders[row]);
    }
    exchange->saveButton()->click();
    // isSaving() is also false before a save has begun, so the stored key is required as well.
    ASSERT_TRUE(waitUntil([&] {
        return !exchange->isSaving() && preferences->contains(QStringLiteral("file_transfer_configuration"));
    }, 10s));
    // With the three folders saved nothing may stand in the way of sending, and the page says so
    // by hiding its notice.
    EXPECT_FALSE(exchange->sendReadinessNotice()->isVisible()) << exchange->sendReadinessNotice()->text().toStdString();

    // The test export writes the sample consultation for the page's test patient.
    ASSERT_TRUE(exchange->testExportCard()->isVisible());
    exchange->testExportButton()->click();
    // The end of the export alone doesn't tell how it went: the message exists after a success,
    // and the error text is printed otherwise.
    ASSERT_TRUE(waitUntil([&] { return !exchange->isTestExporting(); }, 10s));
    ASSERT_TRUE(exchange->testExportMessage()) << exchange->testExportError().value_or(QString()).toStdString();
    ASSERT_TRUE(waitUntil([&] { return pvs.received().size() == 1; }, 10s));
    // Parsed with the encoding chosen on the page, since no encoding was set by the test.
    const auto testFile = GdtParser::parseBytes(pvs.received().front().bytes, exchange->state().encoding);
    ASSERT_TRUE(testFile.has_value()) << testFile.error().message.toStdString();
    // The file is for the page's own test patient, which keeps it apart from the real one sent
    // later.
    EXPECT_EQ(testFile->valueOf(QStringLiteral("3000")), exchange->state().testPatientId);
    // Copied before the page is left, because the second file is parsed when the page is gone.
    const QString encoding = exchange->state().encoding;
    ASSERT_TRUE(appNavigator()->pop());

    // The seeded patient, sent from her page.
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s));
    ConversationPage* page = openSeededPatient(currentPage<PatientListScreen>());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->cardFor(QStringLiteral("history")) != nullptr; }, 10s));
    // Whatever the seed holds is the reference. It must not be empty: an empty text is contained
    // in every string, and the check on the exported file would then prove nothing.
    const QString history = page->cardFor(QStringLiteral("history"))->text();
    ASSERT_FALSE(history.isEmpty());
    page->sendButton()->setFocus();
    QTest::keyClick(page->sendButton(), Qt::Key_Return);
    // The test export is still counted, so the patient's file is the second and back() is the one
    // to read.
    ASSERT_TRUE(waitUntil([&] { return pvs.received().size() == 2; }, 20s)) << page->errorText().toStdString();
    const auto record = GdtParser::parseBytes(pvs.received().back().bytes, encoding);
    ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
    EXPECT_EQ(record->valueOf(QStringLiteral("3000")), erika.patientNumber);
    EXPECT_EQ(record->valueOf(QStringLiteral("3101")), erika.lastName);
    EXPECT_EQ(record->valueOf(QStringLiteral("3102")), erika.firstName);
    // The seed writes the date with dots and the file without them, so a date like 01.02.1990 is
    // expected as 01021990.
    EXPECT_EQ(record->valueOf(QStringLiteral("3103")), QString(erika.dateOfBirth).remove(QLatin1Char('.')));
    QStringList contents;
    for (const auto& field : record->fields)
        contents << field.content;
    EXPECT_TRUE(contents.join('\n').contains(history)) << contents.join('|').toStdString();
    ASSERT_TRUE(waitUntil([] { return currentPage<PatientListScreen>() != nullptr; }, 10s)) << currentRouteName().toStdString();
    // The list could also be reached by leaving the page, so the log confirms that the export
    // itself was completed.
    EXPECT_TRUE(logs.contains(QStringLiteral("File-transfer export completed successfully")));

    // Goes over the lines of the whole test, the set-up of the folders and both exports included.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(erika.lastName)) << line.toStdString();
}

}  // namespace
