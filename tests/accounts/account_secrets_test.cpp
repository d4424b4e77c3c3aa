// Credentials never leave in a log line or an error report: a whole sign-in with registration,
// reset, factor set-up and check, under a capturing log sink and with a live error service.

#include "accounts/forgot_password_page.h"
#include "accounts/login_screen.h"
#include "accounts/mfa_management_page.h"
#include "accounts/mfa_verification_page.h"
#include "accounts/registration_page.h"

#include "platform/error_reporter.h"
#include "platform/log.h"

#include "account_pages_fixture.h"
#include "fakes/fake_error_service.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis.nord@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-Nord-24!");

// The reporter is installed before the base fixture builds its client and pages, so breadcrumbs
// are collected from the first request on.
class AccountSecretsUiTest : public nuvra::test::AccountPagesFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(errors.listen());
        nuvra::ErrorReporterOptions options;
        // Read only after listen(), when the service is up and can say where it is reached.
        options.dsn = errors.dsn();
        reporter = std::make_unique<nuvra::ErrorReporter>(options);
        nuvra::ErrorReporter::setInstance(reporter.get());
        AccountPagesFixture::SetUp();
    }
    void TearDown() override
    {
        AccountPagesFixture::TearDown();
        // The global pointer is withdrawn before the reporter it refers to is destroyed.
        nuvra::ErrorReporter::setInstance(nullptr);
        reporter.reset();
    }

    nuvra::fakes::FakeErrorService errors;
    std::unique_ptr<nuvra::ErrorReporter> reporter;
};

// Each credential is added to one list at the moment it comes into being, because later steps
// replace it. At the end the whole list is searched for in the last report and in every captured
// log line.
TEST_F(AccountSecretsUiTest, NoCredentialReachesALogLineOrAnErrorReport)
{
    nuvra::LogCapture logs;
    // The hash is treated like the password itself, because it too must not leave the device.
    QStringList secrets{kPassword, nuvra::hashUserPassword(kPassword)};

    // Registration (no confirmation needed) straight into the factor set-up.
    navigator.pushNamed(QStringLiteral("/login"));
    // Opened above the login route, which stays underneath as the page a user would come from.
    auto* registration = open<nuvra::RegistrationPage>(QStringLiteral("/register"));
    type(registration->emailField(), kEmail);
    type(registration->confirmEmailField(), kEmail);
    type(registration->passwordField(), kPassword);
    type(registration->confirmPasswordField(), kPassword);
    registration->registerButton()->click();
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/mfa-setup"); }));
    // Read now because the reset request further down uses the same key, and its value is
    // collected separately there.
    secrets << store->entries().at(QStringLiteral("supabase.auth.token-code-verifier"));
    secrets << client->auth().session()->accessToken << client->auth().session()->refreshToken;

    auto* setup = qobject_cast<nuvra::MfaManagementPage*>(navigator.currentPage());
    ASSERT_TRUE(waitUntil([setup] { return setup->isStarted() && !setup->isLoading(); }));
    setup->addFactorButton()->click();
    type(setup->friendlyNameField(), QStringLiteral("Praxis-Handy"));
    setup->nextButton()->click();
    ASSERT_TRUE(waitUntil([setup] { return setup->isEnrolling(); }));
    // A copy, so that secret and URI stay usable after the page has closed.
    const nuvra::TotpData totp = *setup->enrollmentDetails()->totp;
    const QString firstCode = currentCode(totp.secret);
    secrets << totp.secret << totp.uri << firstCode;
    type(setup->codeField(), firstCode);
    setup->verifyButton()->click();
    ASSERT_TRUE(waitUntil([setup] { return setup->isSetupComplete() && !setup->isLoading(); }));
    // Verifying the factor raises the session and brings new tokens, so this pair is collected in
    // addition to the one from registration.
    secrets << client->auth().session()->accessToken << client->auth().session()->refreshToken;
    setup->logoutButton()->click();
    // Sign-out is complete only when the login route is alone on the stack, which the steps below
    // build on.
    ASSERT_TRUE(waitUntil([this] { return routeNames() == QStringList{QStringLiteral("/login")}; }));

    // A reset request, then the sign-in with the second factor.
    auto* reset = open<nuvra::ForgotPasswordPage>(QStringLiteral("/forgot-password"));
    type(reset->emailField(), kEmail);
    reset->sendButton()->click();
    ASSERT_TRUE(waitUntil([reset] { return reset->emailSent(); }));
    secrets << store->entries().at(QStringLiteral("supabase.auth.token-code-verifier"));
    navigator.pop();

    auto* login = qobject_cast<nuvra::LoginScreen*>(navigator.currentPage());
    type(login->emailField(), kEmail);
    type(login->passwordField(), kPassword);
    login->loginButton()->click();
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/mfa"); }));
    auto* check = qobject_cast<nuvra::MfaVerificationPage*>(navigator.currentPage());
    // The fake clock starts at 1'700'000'000, 20 seconds into a TOTP step, and 30 more seconds
    // land at the same point of the following step.
    fake.advance(30);  // the next step's code, so that it differs from the first
    const QString secondCode = currentCode(totp.secret);
    secrets << secondCode;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClicks(check->codeInput(i), secondCode.mid(i, 1));
    }
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/home"); }));
    secrets << client->auth().session()->accessToken << client->auth().session()->refreshToken;

    // A report now carries every breadcrumb the flow left.
    reporter->captureMessage(QStringLiteral("account flow finished"));
    // The report is sent asynchronously, so the search has to wait until the service has received
    // it.
    ASSERT_TRUE(waitUntil([this] { return !errors.envelopes().isEmpty(); }));
    const QByteArray envelope = errors.envelopes().last().raw;
    // Guards against an empty success: a report without breadcrumbs would contain no secret either
    // and would prove nothing.
    EXPECT_TRUE(envelope.contains("/auth/v1/token"));  // the HTTP breadcrumbs are there
    secrets << kEmail;
    for (const QString& secret : secrets) {
        // Every text contains the empty string, so a value that was never filled in would look
        // like a leak in every line. Stopping here names the real cause.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(envelope.contains(secret.toUtf8())) << secret.toStdString();
        for (const QString& line : logs.lines()) {
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
    }
}

}  // namespace
