/*
 * Clicks through a real settings page inside a navigator and checks switches, developer options,
 * routes and the account deletion, then tests the removal of local account data and the version
 * text on their own. The page reaches the account through static actions, which the fixture
 * replaces with lambdas that answer from its fields, so a test sets a field first and acts
 * afterwards. Much of the page works in coroutines; tests therefore spin the event loop until a
 * dialog, a snack bar or a stored value appears. Preferences, server mode and account actions are
 * process-wide and are put back after each page test.
 */
#include "settings/settings_page.h"
#include "settings/account_local_data.h"

#include "platform/app_config.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Finds a dialog that the page opened by itself, by searching the top-level widgets for its object
// name. The visibility test skips a dialog that was closed but not yet destroyed. Gives null when
// none matches, so it can serve as a polling condition and as proof of absence.
template <typename T = QDialog>
T* openDialog(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible() && dialog->objectName() == name) {
            return dialog;
        }
    }
    return nullptr;
}

// Builds the page as the app does, by pushing its route, and keeps the answers of the faked
// account actions in fields that a test may change at any time before the action runs.
class SettingsPageUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both hold process-wide state that the page reads, so they are set before the page is
        // built. The reset also drops a server mode chosen by an earlier test.
        Preferences::setInstance(preferences);
        AppConfig::resetForTesting();
        actions.currentEmail = [] { return QStringLiteral("praxis@example.org"); };
        // Plays the second step of a deletion, without a dialog: it notes the address it was asked
        // about and answers with typedConfirmation. An empty confirmedFor thus proves that the
        // first step stopped the deletion.
        actions.confirmDeletion = [this](QWidget*, QString email) -> QCoro::Task<std::optional<bool>> {
            confirmedFor << email;
            co_return typedConfirmation;
        };
        // Counts the call before looking at deletionError, so that a failed attempt counts too. A
        // returned list means the account is gone; its entries name local data that stayed behind.
        actions.deleteAccount = [this]() -> QCoro::Task<std::expected<QStringList, QString>> {
            ++deletions;
            if (deletionError) {
                co_return std::unexpected(*deletionError);
            }
            co_return notRemoved;
        };
        actions.signOut = [](QWidget*) {};
        // Has to come before the push below, since the actions should be in place when the page is
        // built.
        SettingsPage::setAccountActions(actions);
        navigator.registerRoute(QStringLiteral("/login"), [](const QVariant&) -> QWidget* {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("login"));
            return page;
        });
        // Makes a new page on each push, which is what lets a test check that a reopened page
        // starts locked again.
        navigator.registerRoute(QStringLiteral("/settings"), [](const QVariant&) -> QWidget* { return new SettingsPage; });
        navigator.registerRoute(QStringLiteral("/profile"), [](const QVariant&) -> QWidget* {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("profile"));
            return page;
        });
        navigator.resize(900, 1400);
        navigator.show();
        navigator.pushNamed(QStringLiteral("/settings"));
        page = qobject_cast<SettingsPage*>(navigator.currentPage());
        ASSERT_NE(page, nullptr);
        // Lets the events of showing and laying out the page run before the first click.
        test::spinFor(std::chrono::milliseconds(1));
    }
    void TearDown() override
    {
        // The stored lambdas capture this fixture and would point at a destroyed object in the
        // next test, so they are replaced here.
        SettingsPage::setAccountActions({});
        AppConfig::resetForTesting();
        Preferences::setInstance(nullptr);
    }

    // Text of the snack bar now showing for the given widget, or an empty string when there is no
    // messenger or no message. Tests wait for it to become non-empty.
    QString snackText(QWidget* on) const
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(on);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }
    // Needs a living page; once the deletion has led away from it, tests ask the navigator for the
    // translator instead.
    QString tr(TextKey key) const { return AppTranslator::of(page).translate(key); }

    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    SettingsAccountActions actions;
    QStringList confirmedFor;
    std::optional<bool> typedConfirmation = true;
    std::optional<QString> deletionError;
    QStringList notRemoved;
    int deletions = 0;
    // Declared after the preferences and the actions, so it is destroyed before them.
    Navigator navigator;
    // Turns null by itself when the page is destroyed, for instance after a pop.
    QPointer<SettingsPage> page;
};

TEST_F(SettingsPageUiTest, SwitchesShowTheirDefaultsAndStoreWhatIsChosen)
{
    EXPECT_FALSE(page->grab().isNull());
    const std::pair<const char*, bool> defaults[] = {{"auto_record_on_hotkey", false}, {"maximize_nuvra_enabled", true},
                                                     {"no_audio_warning_enabled", true}, {"show_consent_checkbox", false},
                                                     {"show_duration_documentation", false}};
    // Some of the switches sit in the advanced section, which must be open for a simulated click
    // to reach them.
    page->setAdvancedExpanded(true);
    for (const auto& [key, value] : defaults) {
        SCOPED_TRACE(key);
        QCheckBox* toggle = page->switchFor(QString::fromLatin1(key));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->isChecked(), value);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The write happens after the click returns, so the stored value is awaited. One expecting
        // true and one expecting false are both covered: no_audio_warning_enabled starts on and
        // must be stored as false.
        ASSERT_TRUE(test::waitUntil([&] { return preferences->getBool(QString::fromLatin1(key)) == !value; }));
        EXPECT_EQ(toggle->isChecked(), !value);
    }
    // The message belongs to the first switch of the loop and is still the current one after the
    // other four were toggled.
    EXPECT_EQ(snackText(page), tr("settings.autoRecordEnabled"));
}

TEST_F(SettingsPageUiTest, AFailedWriteSaysSoAndTheSwitchShowsTheValueInForce)
{
    // From now on writes to the preferences fail, for the whole test.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    page->setAdvancedExpanded(true);
    for (const QString& key : {QStringLiteral("auto_record_on_hotkey"), QStringLiteral("maximize_nuvra_enabled"),
                              QStringLiteral("no_audio_warning_enabled"), QStringLiteral("show_consent_checkbox")}) {
        SCOPED_TRACE(key.toStdString());
        // Without this, the wait below would be met at once by the message of the previous key.
        SnackBarMessenger::of(page)->clear();
        QCheckBox* toggle = page->switchFor(key);
        const bool before = toggle->isChecked();
        LogCapture logs;
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return !snackText(page).isEmpty(); }));
        EXPECT_EQ(snackText(page), tr("error.save"));
        // The click has flipped the box, so the page must set it back after the failed write;
        // otherwise it would show a value that is not in force.
        EXPECT_EQ(toggle->isChecked(), before);
        EXPECT_FALSE(preferences->contains(key));
        EXPECT_FALSE(logs.lines().isEmpty());
    }
}

TEST_F(SettingsPageUiTest, FiveTapsUnlockTheDeveloperOptionsUntilThePageCloses)
{
    ASSERT_NE(page->entryFor(QStringLiteral("/automatisierung")), nullptr);
    page->setAdvancedExpanded(true);
    // Four taps are one short of the limit: the card and the entry exist from the start, and have
    // to stay hidden.
    for (int tap = 1; tap <= 4; ++tap) {
        QTest::mouseClick(page->versionLabel(), Qt::LeftButton);
    }
    EXPECT_FALSE(page->developerOptionsUnlocked());
    // isVisibleTo asks whether the widget is hidden within the page, whatever the state of the
    // window around it.
    EXPECT_FALSE(page->developerCard()->isVisibleTo(page));
    EXPECT_FALSE(page->entryFor(QStringLiteral("/automatisierung"))->isVisibleTo(page));
    QTest::mouseClick(page->versionLabel(), Qt::LeftButton);
    EXPECT_TRUE(page->developerOptionsUnlocked());
    EXPECT_TRUE(page->developerCard()->isVisibleTo(page));
    EXPECT_TRUE(page->entryFor(QStringLiteral("/automatisierung"))->isVisibleTo(page));
    EXPECT_EQ(snackText(page), QStringLiteral("Developer options unlocked"));
    EXPECT_EQ(page->versionLabel()->text(), QStringLiteral("App-Version: 1.4.28"));

    auto* local = page->developerCard()->findChild<QPushButton*>(QStringLiteral("server-local"));
    ASSERT_NE(local, nullptr);
    QTest::mouseClick(local, Qt::LeftButton);
    // Choosing a server changes the mode in force and stores it as well; both are checked, as the
    // stored value is what a restart can read.
    ASSERT_TRUE(test::waitUntil([&] { return AppConfig::serverMode() == ServerMode::local; }));
    EXPECT_EQ(preferences->getString(QStringLiteral("server_mode")), QStringLiteral("local"));
    ASSERT_TRUE(test::waitUntil([&] { return snackText(page).startsWith(QLatin1String("Switched to LOCAL server")); }));
    EXPECT_EQ(snackText(page), QStringLiteral("Switched to LOCAL server (Local (127.0.0.1:8000)). Restart app for full effect."));

    // The pop ends the page that was unlocked. From here on the new page is used through its own
    // pointer, not through the fixture's.
    navigator.pop();
    navigator.pushNamed(QStringLiteral("/settings"));
    auto* reopened = qobject_cast<SettingsPage*>(navigator.currentPage());
    ASSERT_NE(reopened, nullptr);
    EXPECT_FALSE(reopened->developerOptionsUnlocked());
    EXPECT_FALSE(reopened->developerCard()->isVisibleTo(reopened));
}

TEST_F(SettingsPageUiTest, EntriesOpenTheirRoutes)
{
    // The profile page now lies on top, while the settings page stays alive beneath it and can
    // still be asked for its entries.
    QTest::mouseClick(page->entryFor(QStringLiteral("/profile")), Qt::LeftButton);
    ASSERT_NE(navigator.currentPage(), nullptr);
    EXPECT_EQ(navigator.currentPage()->objectName(), QStringLiteral("profile"));
    for (const char* route : {"/settings/hotkeys", "/settings/textbausteine", "/settings/linux-dictation",
                              "/settings/abrechnung", "/settings/icd-register", "/mfa-setup"}) {
        EXPECT_NE(page->entryFor(QString::fromLatin1(route)), nullptr) << route;
    }
    // The auto-deletion period opens its dialog, and nothing else.
    page->setAdvancedExpanded(true);
    // click() triggers the button directly. A simulated mouse click would need the page to be
    // visible, and it is covered by the profile page here.
    qobject_cast<QPushButton*>(page->findChild<QWidget*>(QStringLiteral("settings-expiration")))->click();
    ASSERT_TRUE(test::waitUntil([] { return openDialog(QStringLiteral("ExpirationMinutesDialog")) != nullptr; }));
    EXPECT_EQ(openDialog(QStringLiteral("DeleteAccountWarningDialog")), nullptr);
    // Closes this dialog before the next button is pressed.
    openDialog(QStringLiteral("ExpirationMinutesDialog"))->reject();

    // The referral dialog on demand: no milestone, nothing marked as seen.
    qobject_cast<QPushButton*>(page->findChild<QWidget*>(QStringLiteral("settings-referral")))->click();
    ASSERT_TRUE(test::waitUntil([] { return openDialog(QStringLiteral("referral-dialog")) != nullptr; }));
    // Opened by hand, the dialog has no milestone to announce, so a later milestone can still
    // appear by itself: no key with the seen prefix may be stored.
    EXPECT_EQ(openDialog(QStringLiteral("referral-dialog"))->findChild<QWidget*>(QStringLiteral("referral-milestone")), nullptr);
    const QStringList keys = preferences->keys();
    EXPECT_TRUE(std::none_of(keys.begin(), keys.end(),
                             [](const QString& key) { return key.startsWith(QStringLiteral("referral_milestone_seen_")); }));
    openDialog(QStringLiteral("referral-dialog"))->reject();
}

TEST_F(SettingsPageUiTest, DeletionCancelledAtEitherStepChangesNothing)
{
    auto* entry = page->findChild<QWidget*>(QStringLiteral("settings-delete-account"));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    QDialog* warning = nullptr;
    // The condition also keeps the pointer it found, so the dialog is looked up once per poll and
    // used right after.
    ASSERT_TRUE(test::waitUntil([&] { return (warning = openDialog(QStringLiteral("DeleteAccountWarningDialog"))) != nullptr; }));
    warning->findChild<QPushButton*>(QStringLiteral("delete-warning-cancel"))->click();
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
    // wrongly continued deletion the chance to show itself.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(confirmedFor.isEmpty());

    // Second round: the warning is accepted, and the typed confirmation says no.
    typedConfirmation = false;
    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return (warning = openDialog(QStringLiteral("DeleteAccountWarningDialog"))) != nullptr; }));
    warning->findChild<QPushButton*>(QStringLiteral("delete-warning-proceed"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return confirmedFor.size() == 1; }));
    EXPECT_EQ(confirmedFor.front(), QStringLiteral("praxis@example.org"));
    test::spinFor(std::chrono::milliseconds(20));
    // The counter runs over both rounds, so this covers the cancelled warning too.
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(navigator.currentPage(), page);
}

TEST_F(SettingsPageUiTest, AFailedDeletionNamesItsReasonAndASuccessGoesToSignInOnce)
{
    deletionError = QStringLiteral("No user logged in");
    // The page comes in as a parameter because a coroutine keeps copies of its parameters, whereas
    // captures live in the lambda object and would be gone once that is destroyed.
    auto run = [](QPointer<SettingsPage> p) -> QCoro::Task<void> { co_await p->confirmAccountDeletion(); };
    // Must be called after the deletion was started: its wait spins the event loop, in which the
    // started coroutine opens the warning.
    auto proceed = [] {
        QDialog* warning = nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return (warning = openDialog(QStringLiteral("DeleteAccountWarningDialog"))) != nullptr; }));
        if (warning) {
            warning->findChild<QPushButton*>(QStringLiteral("delete-warning-proceed"))->click();
        }
    };
    fireAndForget(run(page));
    proceed();
    ASSERT_TRUE(test::waitUntil([&] { return !snackText(page).isEmpty(); }));
    EXPECT_EQ(snackText(page), AppTranslator::of(page).translateWith("settings.deleteErrorWithReason",
                                                                      {{QStringLiteral("error"), QStringLiteral("No user logged in")}}));
    EXPECT_EQ(navigator.currentPage(), page);
    // The progress dialog must be gone after a failure as well, or it would block the page.
    EXPECT_EQ(openDialog(QStringLiteral("DeletingAccountDialog")), nullptr);

    // The same page tries again, now with success, which shows that a failure leaves it usable.
    deletionError.reset();
    fireAndForget(run(page));
    proceed();
    ASSERT_TRUE(test::waitUntil([&] { return navigator.currentPage() && navigator.currentPage()->objectName() == "login"; }));
    // One call per attempt, the failed one included.
    EXPECT_EQ(deletions, 2);
    // Sign-in is the sole route left, so there is no way back to the settings of a deleted
    // account.
    ASSERT_EQ(navigator.routes().size(), 1u);
    EXPECT_EQ(navigator.routes().front().name, QStringLiteral("/login"));
    // The message has to outlive the settings page, hence it is looked up from the sign-in page.
    EXPECT_EQ(snackText(navigator.currentPage()), AppTranslator::of(&navigator).translate("settings.deleteSuccess"));
}

TEST_F(SettingsPageUiTest, LocalDataThatStayedBehindIsNamedAfterTheDeletion)
{
    // Leftover files do not make the deletion a failure: the page still goes to sign-in, but its
    // message names them instead of reporting plain success.
    notRemoved = QStringList{QStringLiteral("automation_config.json")};
    fireAndForget([](QPointer<SettingsPage> p) -> QCoro::Task<void> { co_await p->confirmAccountDeletion(); }(page));
    QDialog* warning = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (warning = openDialog(QStringLiteral("DeleteAccountWarningDialog"))) != nullptr; }));
    warning->findChild<QPushButton*>(QStringLiteral("delete-warning-proceed"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return navigator.currentPage() && navigator.currentPage()->objectName() == "login"; }));
    EXPECT_EQ(snackText(navigator.currentPage()),
              AppTranslator::of(&navigator).translateWith("settings.localDataNotRemoved",
                                                           {{QStringLiteral("items"), QStringLiteral("automation_config.json")}}));
}

// Calls the removal directly on a temporary folder. The cache of user u1 and the automation file
// go, the cache of u2 stays, and of four settings just the language and the server mode are left.
TEST(AccountLocalDataTest, TheAccountsFilesAndSettingsGoButLanguageAndServerStay)
{
    QTemporaryDir folder;
    const QString cache = folder.filePath(QStringLiteral("icd_register_vocabulary_u1.json"));
    const QString otherCache = folder.filePath(QStringLiteral("icd_register_vocabulary_u2.json"));
    const QString automation = folder.filePath(QStringLiteral("automation_config.json"));
    for (const QString& path : {cache, otherCache, automation}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The content carries a patient's name, so that the check on the log further down can tell
        // whether file contents leak into it.
        file.write("{\"windowTitle\":\"Mustermann, Max\"}");
    }
    InMemoryPreferences preferences;
    ASSERT_TRUE(preferences.setString(QStringLiteral("language"), QStringLiteral("fr")).has_value());
    ASSERT_TRUE(preferences.setString(QStringLiteral("server_mode"), QStringLiteral("local")).has_value());
    ASSERT_TRUE(preferences.setString(QStringLiteral("export_pickup_pending"), QStringLiteral("[\"42\"]")).has_value());
    ASSERT_TRUE(preferences.setBool(QStringLiteral("auto_record_on_hotkey"), true).has_value());
    LogCapture logs;
    const QStringList failures = removeAccountLocalData({QStringLiteral("u1"), folder.path(), automation}, &preferences);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(',').toStdString();
    EXPECT_FALSE(QFile::exists(cache));
    EXPECT_FALSE(QFile::exists(automation));
    EXPECT_TRUE(QFile::exists(otherCache));
    EXPECT_EQ(preferences.keys(), (QStringList{QStringLiteral("language"), QStringLiteral("server_mode")}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[AccountDeletion] removed automation_config.json")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[AccountDeletion] removed the setting export_pickup_pending")));
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("Mustermann")));

    // What could not be removed is named, so that the page can say so.
    ASSERT_TRUE(preferences.setBool(QStringLiteral("show_consent_checkbox"), true).has_value());
    preferences.setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    // The files went in the first call and are not reported again: a missing file is no failure,
    // and the list holds the one setting that could not be removed.
    EXPECT_EQ(removeAccountLocalData({QStringLiteral("u1"), folder.path(), automation}, &preferences),
              QStringList{QStringLiteral("show_consent_checkbox")});
}

TEST(VersionDisplayTextTest, TheBuildNumberBecomesTheThirdNumber)
{
    // The number after the plus takes the place of the third number, so 1.4.0+28 reads 1.4.28.
    // Without a plus, or without a second number as in 2+7, the text stays as it is.
    EXPECT_EQ(versionDisplayText(QStringLiteral("1.4.0+28")), QStringLiteral("1.4.28"));
    EXPECT_EQ(versionDisplayText(QStringLiteral("1.4")), QStringLiteral("1.4"));
    EXPECT_EQ(versionDisplayText(QStringLiteral("2+7")), QStringLiteral("2+7"));
    EXPECT_EQ(versionDisplayText(QStringLiteral("1.5+")), QStringLiteral("1.5."));
}

}  // namespace
}  // namespace nuvra
