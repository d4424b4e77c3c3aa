// The account flows through the real start-up and root, against the loopback auth service: first
// sign-in with the factor set-up, a restart, a session ended elsewhere, the factor check, sign-out,
// registration and reset.

#include "accounts/forgot_password_page.h"
#include "accounts/login_screen.h"
#include "accounts/mfa_management_page.h"
#include "accounts/mfa_verification_page.h"
#include "accounts/registration_page.h"
#include "shell/startup.h"

#include "accounts/auth_service.h"
#include "platform/app_config.h"
#include "platform/config_paths.h"
#include "platform/global_provider_container.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "shell/env_asset.h"
#include "shell/nuvra_deep_link_service.h"
#include "ui/form_fields.h"

#include "fakes/fake_supabase.h"
#include "fakes/totp_code.h"
#include "support/test_support.h"

#include <QDialog>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis@devstack.local");
const QString kPassword = QStringLiteral("Praxis-5f3a9c1e");

// Startup, window and root are rebuilt on each start(), while home, fake, preferences and store
// belong to the fixture and live through stop(). That is what makes stop() followed by start() a
// restart: the second run finds the session that the first one stored. A second store created in
// start() would make every start a first start.
class AccountEndToEndIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setNow(1'800'000'000);
        fake.setTokenLifetime(120);
        userId = fake.addUser(kEmail, kPassword);
        // The mark of a user's own sign-out is process-wide, so a value left by an earlier test is
        // consumed here before it can influence how a session end is presented.
        AuthService::takeUserInitiatedSignOut();
        NuvraDeepLinkService::resetForTesting();
        EnvAsset::resetForTesting();
        AppConfig::resetForTesting();
        ConfigPaths::setInstance(nullptr);
    }

    void TearDown() override
    {
        // The running app goes first, while the secure store and configuration it was started with
        // are still installed. The resets below then leave nothing process-wide for the next test.
        stop();
        SecureStore::setInstance(nullptr);
        NuvraDeepLinkService::resetForTesting();
        EnvAsset::resetForTesting();
        AppConfig::resetForTesting();
        ConfigPaths::setInstance(nullptr);
    }

    void start()
    {
        // The address comes from the running fake, so the file is written at every start. Truncate
        // lets a restart replace the earlier content instead of leaving old bytes behind it.
        QFile asset(home.path() + "/asset.env");
        ASSERT_TRUE(asset.open(QIODevice::WriteOnly | QIODevice::Truncate));
        asset.write("SUPABASE_URL=" + fake.baseUrl().toString().toUtf8() + "\nSUPABASE_ANON_KEY=" +
                    fake.anonKey().toUtf8() + "\n");
        // Closing flushes the buffered text to disk. Startup opens the file by its path and could
        // otherwise read it empty or cut short.
        asset.close();
        StartupOptions options;
        options.envAssetPath = asset.fileName();
        options.preferences = preferences;
        options.preloadLimit = 2s;
        options.hostResolutionLimit = 100ms;
        // This coroutine finishes at once, so start-up does no name lookup of its own for the
        // backend host.
        options.resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
        options.secureStore = store;
        SupabaseOptions hosted;
        // Client and fake read the same clock. Token expiry, with a lifetime of 120 seconds, is
        // therefore judged by fake time, and the machine's clock plays no part.
        hosted.nowSeconds = [this] { return fake.now(); };
        // Without background refreshes the test decides when a revoked session is noticed, namely
        // at its explicit refresh() call.
        hosted.autoRefresh = false;
        hosted.requestTimeout = 3s;
        options.supabaseOptions = hosted;
        window = std::make_unique<QWidget>();
        window->resize(1280, 720);
        window->show();
        // The context holds a plain pointer to the window, so the window has to outlive Startup.
        // Both stop() and the order of the members see to that.
        startup = std::make_unique<Startup>(AppHostContext{window.get(), nullptr, {}}, std::move(options));
        test::await(startup->runStartup());
        ASSERT_NE(startup->root(), nullptr);
    }

    // Takes the app down from the inside out: dialogs, root, Startup, provider container, window.
    // It may run when nothing was started or after an earlier stop(), because each step tolerates
    // an absent object. TearDown relies on this after a test that has already restarted.
    void stop()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                dialog->reject();
            }
        }
        if (startup) {
            startup->disposeAppRoot();
            startup.reset();
        }
        if (auto container = takeGlobalProviderContainer()) {
            container->dispose();
        }
        window.reset();
    }

    Navigator& navigator() { return startup->root()->navigator(); }
    // Gives an empty string while no route is open, so the waits can poll it at any moment.
    QString route() { return navigator().currentRoute() ? navigator().currentRoute()->name : QString(); }
    // Demands a stack of exactly one entry. A login page lying on top of the old patient list has
    // the right name but two routes, and fails here.
    bool onlyRoute(const QString& name)
    {
        return navigator().routes().size() == 1 && route() == name;
    }
    // The result is null when the current page has another type, so the call serves both as an
    // accessor and as a test of what is showing.
    template <typename Page>
    Page* page()
    {
        return qobject_cast<Page*>(navigator().currentPage());
    }
    // Clears first, because key clicks insert into the text already there. Real key events also
    // raise the signals of user editing, which setting the text directly would not.
    static void type(FormField* field, const QString& text)
    {
        field->edit()->clear();
        QTest::keyClicks(field->edit(), text);
    }
    // Returns right after the click, while the sign-in is still under way. Callers have to wait
    // for the route they expect next.
    void signInOnThePage()
    {
        auto* login = page<LoginScreen>();
        ASSERT_NE(login, nullptr);
        type(login->emailField(), kEmail);
        type(login->passwordField(), kPassword);
        login->loginButton()->click();
    }
    // Looks the dialog up by object name, visible or not, and gives null if none exists.
    QDialog* sessionEndedDialog()
    {
        return startup->root()->window()->findChild<QDialog*>(QStringLiteral("SessionEndedDialog"));
    }

    test::IsolatedHome home;
    fakes::FakeSupabase fake;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<QWidget> window;
    std::unique_ptr<Startup> startup;
    QString userId;
};

TEST_F(AccountEndToEndIntegrationTest, FromTheFirstSignInToTheFactorCheckAfterASessionEndedElsewhere)
{
    start();
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/login")); }));

    // First sign-in: no factor yet, so the set-up follows with its QR code.
    signInOnThePage();
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/mfa-setup")); }));
    auto* setup = page<MfaManagementPage>();
    // Not loading can also be true of a page that has not begun yet, so the wait asks for both.
    ASSERT_TRUE(waitUntil([setup] { return setup->isStarted() && !setup->isLoading(); }));
    setup->addFactorButton()->click();
    type(setup->friendlyNameField(), QStringLiteral("Praxis-Handy"));
    setup->nextButton()->click();
    ASSERT_TRUE(waitUntil([setup] { return setup->isEnrolling(); }));
    EXPECT_FALSE(setup->qrCodeLabel()->pixmap().isNull());
    // Copied out of the page's details because the page is gone by the time the last sign-in needs
    // a code from the same secret.
    const QString secret = setup->enrollmentDetails()->totp->secret;
    type(setup->codeField(), fakes::totp::codeAt(secret, fake.now()));
    setup->verifyButton()->click();
    ASSERT_TRUE(waitUntil([setup] { return setup->isSetupComplete() && !setup->isLoading(); }));
    setup->finishButton()->click();
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/profile")); }));

    // A restart with the stored session at the second level opens the patient list.
    stop();
    start();
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/home")); }));

    // The session is revoked elsewhere; the next refresh notices, the notice shows over sign-in.
    fake.revokeSessions(userId);
    test::await(SupabaseClient::instance()->auth().refresh());
    ASSERT_TRUE(waitUntil([this] { return sessionEndedDialog() != nullptr; }));
    EXPECT_TRUE(onlyRoute(QStringLiteral("/login")));
    EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
    sessionEndedDialog()->findChild<QPushButton*>()->click();

    // Signing in again asks for the code; signing out from there ends on sign-in.
    ASSERT_TRUE(waitUntil([this] { return page<LoginScreen>() != nullptr; }));
    signInOnThePage();
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/mfa")); }));
    page<MfaVerificationPage>()->logoutButton()->click();
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/login")) && page<LoginScreen>() != nullptr; }));
    EXPECT_FALSE(SupabaseClient::instance()->auth().session().has_value());
    EXPECT_EQ(sessionEndedDialog(), nullptr);  // a sign-out of her own shows nothing

    // And with the code the patient list opens.
    signInOnThePage();
    ASSERT_TRUE(waitUntil([this] { return route() == QLatin1String("/mfa"); }));
    // TOTP steps last 30 seconds. The clock was set to 1'800'000'000, the start of step
    // 60'000'000, so this moves into the next step and gives a code other than the one used at
    // set-up. It also stays well within the 120-second token lifetime.
    fake.advance(30);
    const QString code = fakes::totp::codeAt(secret, fake.now());
    auto* check = page<MfaVerificationPage>();
    // Each input takes one digit, and no button is clicked afterwards. Reaching the patient list
    // thus also shows that the page submits the complete code by itself.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClicks(check->codeInput(i), code.mid(i, 1));
    }
    ASSERT_TRUE(waitUntil([this] { return onlyRoute(QStringLiteral("/home")); }));
}

TEST_F(AccountEndToEndIntegrationTest, RegistrationLeadsToTheSetUpAndAResetLeavesAMail)
{
    start();
    ASSERT_TRUE(waitUntil([this] { return page<LoginScreen>() != nullptr; }));
    page<LoginScreen>()->forgotPasswordButton()->click();
    // Fetched without waiting, so the click must have opened the page before it returns.
    auto* reset = page<ForgotPasswordPage>();
    ASSERT_NE(reset, nullptr);
    type(reset->emailField(), kEmail);
    reset->sendButton()->click();
    ASSERT_TRUE(waitUntil([reset] { return reset->emailSent(); }));
    ASSERT_EQ(fake.outbox().size(), 1);
    EXPECT_EQ(fake.outbox().first().value(QLatin1String("email")).toString(), kEmail);
    reset->backButton()->click();

    page<LoginScreen>()->registerButton()->click();
    auto* registration = page<RegistrationPage>();
    ASSERT_NE(registration, nullptr);
    // A fresh address is needed, since SetUp has already given kEmail an account.
    const QString email = QStringLiteral("neue.praxis@devstack.local");
    type(registration->emailField(), email);
    type(registration->confirmEmailField(), email);
    type(registration->passwordField(), kPassword);
    type(registration->confirmPasswordField(), kPassword);
    registration->registerButton()->click();
    ASSERT_TRUE(waitUntil([this] { return route() == QLatin1String("/mfa-setup"); }));
    EXPECT_TRUE(fake.userByEmail(email).has_value());
}

}  // namespace
