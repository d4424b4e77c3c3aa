/*
 * Drives the login page against a fake sign-in service, from the field checks to the route that
 * follows a sign-in. The fixture creates the account and opens the page; each test then adds
 * factors or faults, submits the form and waits for a route, a dialog or a message. Since a submit
 * only starts the work, results are read after a wait, while checks directly after the click
 * describe the state in between. Much of what is compared lies outside the page: the navigator's
 * routes, the credential store, the requests the fake recorded and the captured log.
 */
#include "accounts/login_screen.h"
#include "accounts/mfa_route_arguments.h"

#include "accounts/factor_dialogs.h"
#include "platform/log.h"
#include "settings/category_configuration_service.h"
#include "settings/update_banner.h"
#include "ui/error_messages.h"

#include "account_pages_fixture.h"

#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvra::LoginScreen;
using nuvra::MfaRouteArguments;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");
const QString kSecretA = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");

QString tr(nuvra::TextKey key)
{
    return nuvra::AppTranslator::of().translate(key);
}

TEST(FormValidatorTest, EmailChecksKeepTheirOrderAndDoNotTrim)
{
    // The validators run in the order given and the first message wins: an empty text gets
    // "required" and never reaches the format check.
    const auto validator = nuvra::combinedFieldValidator(
        {nuvra::requiredFieldValidator(QStringLiteral("required")), nuvra::emailFieldValidator(QStringLiteral("format"))});
    struct Case {
        QString text;
        std::optional<QString> message;
    };
    const QList<Case> cases = {
        {QString(), QStringLiteral("required")},
        {QStringLiteral(" praxis@example.org"), QStringLiteral("format")},
        {QStringLiteral("praxis@example.org "), QStringLiteral("format")},
        {QStringLiteral("Dr.Mueller@Praxis-Nord.DE"), std::nullopt},
        {QStringLiteral("m\u00fcller@praxis.de"), std::nullopt},
        {QStringLiteral("praxis@localhost"), QStringLiteral("format")},
        {QStringLiteral("a@b.c"), std::nullopt},
        {QStringLiteral("no-at-sign.de"), QStringLiteral("format")},
        {QStringLiteral("two@@example.org"), QStringLiteral("format")},
        {QStringLiteral("praxis@example.org\n"), QStringLiteral("format")},
        {QStringLiteral("\"quoted name\"@example.org"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(validator(c.text), c.message);
    }
    // On its own the format check lets an empty text through. A field that must be filled
    // therefore needs the required check in front of it.
    EXPECT_EQ(nuvra::emailFieldValidator(QStringLiteral("format"))(QString()), std::nullopt);
}

class LoginUiTest : public nuvra::test::AccountPagesFixture {
protected:
    void SetUp() override
    {
        AccountPagesFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
        // The configuration service is one instance for the whole process, so what an earlier test
        // loaded would still be there without this.
        nuvra::CategoryConfigurationService::instance().clearCache();
        page = open<LoginScreen>(QStringLiteral("/login"));
        ASSERT_NE(page, nullptr);
    }

    // Only starts the sign-in. The click returns while the request is still under way, so callers
    // wait for the outcome themselves.
    void signIn(const QString& email = kEmail, const QString& password = kPassword)
    {
        type(page->emailField(), email);
        type(page->passwordField(), password);
        page->loginButton()->click();
    }

    bool leftTheLoginPage() const { return currentRoute() != QLatin1String("/login"); }

    // Becomes null by itself when the page is destroyed, which lets a test wait for exactly that.
    QPointer<LoginScreen> page;
    QString userId;
};

TEST_F(LoginUiTest, FieldMessagesComeFromTheValidatorsAndNothingIsSent)
{
    page->loginButton()->click();
    // One click reports both fields, so the check does not stop at the first one that fails.
    EXPECT_EQ(page->emailField()->errorText(), tr("auth.emailRequired"));
    EXPECT_EQ(page->passwordField()->errorText(), tr("auth.passwordRequired"));
    type(page->emailField(), QStringLiteral(" ") + kEmail);
    page->loginButton()->click();
    // A badly formed address gets the text for wrong credentials, not one of its own.
    EXPECT_EQ(page->emailField()->errorText(), tr("auth.invalidCredentials"));
    EXPECT_TRUE(fake.requests("POST", QStringLiteral("/auth/v1/token")).isEmpty());
    EXPECT_FALSE(page->isLoading());
}

TEST_F(LoginUiTest, WithoutFactorsTheUserGoesToTheSetUpAndThePasswordHashIsStored)
{
    nuvra::LogCapture logs;
    signIn(kEmail.toUpper(), kPassword);  // capitals pass the check
    ASSERT_TRUE(waitUntil([this] { return leftTheLoginPage(); }));
    // The list has a single entry: the set-up has replaced the login page, so nothing is left
    // below it to go back to.
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/mfa-setup")});
    const QString hash = store->entries().at(QStringLiteral("user_password"));
    // 64 lowercase hexadecimal digits. The next check ties the value to the shared hash function,
    // so a change to either the form or the function shows up.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch());
    EXPECT_EQ(hash, nuvra::hashUserPassword(kPassword));
    EXPECT_TRUE(logs.contains(QStringLiteral("[LoginScreen] Loading category configurations after login")));
    // The address is sent as typed; capitals are not folded on the way.
    EXPECT_EQ(fake.requests("POST", QStringLiteral("/auth/v1/token")).first().json().object().value("email"),
              kEmail.toUpper());
    // Neither the password nor its stored hash may appear in any line logged during the sign-in.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
        EXPECT_FALSE(line.contains(hash)) << line.toStdString();
    }
}

TEST_F(LoginUiTest, BlanksAroundTheAddressFailTheCheckButAreNotSent)
{
    type(page->emailField(), QStringLiteral(" ") + kEmail);
    // The password is filled in, so the blank before the address is the only thing that can hold
    // the form back.
    type(page->passwordField(), kPassword);
    page->loginButton()->click();
    EXPECT_FALSE(page->isLoading());
    EXPECT_TRUE(fake.requests("POST", QStringLiteral("/auth/v1/token")).isEmpty());
}

TEST_F(LoginUiTest, OneFactorOfAnyStatusLeadsToTheCheckWithoutTheList)
{
    // The factor is unverified, and the user is still sent to the code check and not to the
    // set-up.
    const QString factorId = fake.addFactor(userId, QStringLiteral("Offen"), kSecretA, false);
    signIn();
    ASSERT_TRUE(waitUntil([this] { return leftTheLoginPage(); }));
    EXPECT_EQ(currentRoute(), QStringLiteral("/mfa"));
    const QVariant arguments = navigator.currentRoute()->arguments;
    // Looked up in the raw map: with a single factor the key itself is left out, so the next page
    // has no list to offer a choice from.
    EXPECT_FALSE(arguments.toMap().contains(QStringLiteral("allFactors")));
    EXPECT_EQ(MfaRouteArguments::fromVariant(arguments)->factorId, factorId);
    EXPECT_EQ(MfaRouteArguments::fromVariant(arguments)->factorName, QStringLiteral("Offen"));
}

TEST_F(LoginUiTest, SeveralFactorsAskForTheDeviceAndCancellingStaysSignedIn)
{
    const QString verified = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    // Without a name, so the dialog has to fall back to the translated "unnamed" text for its row.
    const QString open = fake.addFactor(userId, QString(), kSecretA, false);
    signIn();
    nuvra::FactorChoiceDialog* dialog = nullptr;
    // The predicate keeps the dialog it finds, so the pointer is ready for use as soon as the wait
    // succeeds.
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<nuvra::FactorChoiceDialog>()) != nullptr; }));
    ASSERT_EQ(dialog->rows().size(), 2);
    EXPECT_EQ(dialog->rows()[0]->text(), QStringLiteral("Handy"));
    EXPECT_EQ(dialog->rows()[1]->text(), tr("mfa.unnamedFactor"));
    // The page stays in its loading state while the choice is open, because the sign-in is not
    // finished before a device is picked.
    EXPECT_TRUE(page->isLoading());
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !page->isLoading(); }));
    EXPECT_EQ(currentRoute(), QStringLiteral("/login"));
    // The password was accepted before the dialog came up, so cancelling gives up the choice of
    // device but not the session.
    EXPECT_TRUE(client->auth().session().has_value());

    // The next attempt signs in again and this time a device is chosen.
    page->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<nuvra::FactorChoiceDialog>()) != nullptr; }));
    dialog->rows()[1]->click();
    ASSERT_TRUE(waitUntil([this] { return leftTheLoginPage(); }));
    const auto arguments = MfaRouteArguments::fromVariant(navigator.currentRoute()->arguments);
    // The second row was clicked and the second factor's id arrives. The full list travels along
    // in the order in which the factors were added.
    EXPECT_EQ(arguments->factorId, open);
    ASSERT_TRUE(arguments->allFactors.has_value());
    ASSERT_EQ(arguments->allFactors->size(), 2);
    EXPECT_EQ(arguments->allFactors->at(0).id, verified);
    // Refreshes use the same endpoint and are subtracted; what remains is one request for each of
    // the two attempts.
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/token")) - fake.refreshCount(), 2);
}

TEST_F(LoginUiTest, RefusalsAndOutagesShowOneTranslatedMessageAndKeepTheFields)
{
    struct Case {
        const char* name;
        std::optional<nuvra::fakes::SupabaseFault> fault;
        QString password;
    };
    // The faults that follow are copies of this one with a few members changed, so they all hit
    // the token endpoint.
    nuvra::fakes::SupabaseFault html;
    html.pathPrefix = QStringLiteral("/auth/v1/token");
    html.status = 502;
    html.body = "<html>Bad Gateway</html>";
    html.contentType = "text/html";
    nuvra::fakes::SupabaseFault limited = html;
    limited.status = 429;
    limited.body = R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})";
    limited.contentType = "application/json";
    nuvra::fakes::SupabaseFault cut = html;
    // Without a status there is no HTTP answer at all: the connection breaks instead of returning
    // an error page.
    cut.status.reset();
    cut.cut = true;
    cut.times = -1;
    const QList<Case> cases = {
        {"wrong password", std::nullopt, QStringLiteral("falsch")},
        {"gateway page", html, kPassword},
        {"rate limit", limited, kPassword},
        {"connection cut", cut, kPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left behind. The first case needs no fault, since the fake
        // itself refuses a wrong password.
        fake.clearFaults();
        if (c.fault) {
            fake.addFault(*c.fault);
        }
        nuvra::LogCapture logs;
        signIn(kEmail, c.password);
        // The message of the case before may still be there when the new attempt starts, so the
        // first condition alone could end the wait too early. The second holds it until this
        // attempt is over.
        ASSERT_TRUE(waitUntil([this] { return page->errorText().has_value() && !page->isLoading(); }));
        EXPECT_FALSE(page->errorText()->isEmpty());
        EXPECT_EQ(currentRoute(), QStringLiteral("/login"));
        EXPECT_EQ(page->emailField()->text(), kEmail);
        // A failed attempt must not cost the user the typed input, not even the password.
        EXPECT_EQ(page->passwordField()->text(), c.password);
        EXPECT_TRUE(logs.contains(QStringLiteral("Login Error: ")));
        EXPECT_TRUE(page->loginButton()->isClickable());
    }
    fake.clearFaults();
    signIn(kEmail, QStringLiteral("falsch"));
    ASSERT_TRUE(waitUntil([this] { return !page->isLoading(); }));
    // Built from the error's code as the service reports it, so the page must show the text for
    // wrong credentials and not a general failure.
    EXPECT_EQ(*page->errorText(),
              nuvra::errorMessageFor(page, nuvra::AppError::authentication(QStringLiteral("Invalid login credentials"),
                                                                           QStringLiteral("400"),
                                                                           QStringLiteral("invalid_credentials"))));
}

TEST_F(LoginUiTest, AnAnswerWithoutAUserIsALoginFailure)
{
    nuvra::fakes::SupabaseFault noUser;
    noUser.pathPrefix = QStringLiteral("/auth/v1/token");
    noUser.status = 200;
    // A successful status with tokens but no user. Status 200 alone must not count as a sign-in.
    noUser.body = R"({"access_token":"a.b.c","refresh_token":"r","expires_in":3600})";
    fake.addFault(noUser);
    signIn();
    ASSERT_TRUE(waitUntil([this] { return page->errorText().has_value(); }));
    EXPECT_EQ(*page->errorText(), tr("auth.loginFailed"));
    // The hash may only be stored once the sign-in has succeeded.
    EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
}

// An answer whose access token cannot be read is no session: nothing is stored (no keyring write),
// and the page says that the sign-in failed.
TEST_F(LoginUiTest, AnAnswerWithAnUnreadableTokenIsALoginFailureAndNothingIsStored)
{
    const char* tokens[] = {
        "eyJ!!!.eyJ%%%.sig",
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.",     // no signature
        "bm90IGpzb24.eyJzdWIiOiIxIn0.c2ln",           // header is not JSON
        "eyJhbGciOiJIUzI1NiJ9.WyJhIl0.c2ln",           // claims are not an object
        "opaque-token",
    };
    for (const char* token : tokens) {
        SCOPED_TRACE(token);
        fake.clearFaults();
        nuvra::fakes::SupabaseFault unreadable;
        unreadable.pathPrefix = QStringLiteral("/auth/v1/token");
        unreadable.status = 200;
        // The user is present and has the real id, so the token is the only thing wrong with the
        // answer. A failure here cannot be the missing user of the test before.
        unreadable.body = QByteArray(R"({"access_token":")") + token +
                          R"(","refresh_token":"r","expires_in":3600,"user":{"id":")" + userId.toUtf8() + R"("}})";
        fake.addFault(unreadable);
        nuvra::LogCapture logs;
        signIn();
        ASSERT_TRUE(waitUntil([this] { return page->errorText().has_value() && !page->isLoading(); }));
        EXPECT_EQ(*page->errorText(), tr("auth.loginFailed"));
        EXPECT_EQ(currentRoute(), QStringLiteral("/login"));
        EXPECT_EQ(store->entries().count(QStringLiteral("supabase.auth.token")), 0u);
        EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
        EXPECT_FALSE(client->auth().session().has_value());
        EXPECT_TRUE(logs.contains(QStringLiteral("[SupabaseAuth] Sign-in answer refused")));
        // The refusal is logged, but the token it is about must not be.
        EXPECT_FALSE(logs.lines().join(u'\n').contains(QString::fromLatin1(token)));
    }
}

TEST_F(LoginUiTest, TheBannerOffersANewerBuildAndADownloadFailureSaysSo)
{
    fake.putObject(QStringLiteral("installers"), QStringLiteral("latest.json"),
                   R"({"linux":{"version":"1.4.0+29","download_url":"https://dl.example.org/n.zip",
                       "sha256":"abababababababababababababababababababababababababababababababab","signature":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
                       "release_notes":"Fehlerbehebungen"}})",
                   true);
    // The page opened during set-up was created before the update file existed, so a new one is
    // opened in its place and `page` is pointed at it.
    navigator.pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const nuvra::RouteInfo&) { return false; });
    page = qobject_cast<LoginScreen*>(navigator.currentPage());
    ASSERT_TRUE(waitUntil([this] { return page->update().has_value(); }));
    EXPECT_TRUE(page->updateBanner()->isVisible());
    // Without a version name the banner names the download address.
    EXPECT_EQ(page->updateBanner()->headline(), QStringLiteral("Update available (vhttps://dl.example.org/n.zip)"));
    EXPECT_EQ(page->updateBanner()->notes(), QStringLiteral("Fehlerbehebungen"));
    EXPECT_FALSE(page->grab().isNull());

    page->updateBanner()->downloadButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !snackBarText().isEmpty(); }));
    // The test program is no AppImage: the reason says so.
    EXPECT_EQ(snackBarText(), tr("update.linuxNotAppImage"));
    // A failed download leaves the button usable for another try.
    EXPECT_TRUE(page->updateBanner()->downloadButton()->isClickable());

    page->updateBanner()->closeButton()->click();
    EXPECT_TRUE(page->bannerDismissed());
    EXPECT_FALSE(page->updateBanner()->isVisible());
}

TEST_F(LoginUiTest, TheLinksOpenRegistrationAndPasswordReset)
{
    page->registerButton()->click();
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("/login"), QStringLiteral("/register")}));
    // Back to the login page first, so the second link is judged from the same starting point and
    // its route list again has just two entries.
    navigator.pop();
    page->forgotPasswordButton()->click();
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("/login"), QStringLiteral("/forgot-password")}));
}

}  // namespace

namespace {

TEST_F(LoginUiTest, APageClosedDuringTheSignInChangesNothingWhenTheAnswerComes)
{
    nuvra::fakes::SupabaseFault slow;
    slow.pathPrefix = QStringLiteral("/auth/v1/token");
    // Holds the answer back long enough to replace the page while the request is still under way.
    slow.delayMs = 150;
    fake.addFault(slow);
    signIn();
    EXPECT_TRUE(page->isLoading());
    navigator.pushNamedAndRemoveUntil(QStringLiteral("/register"), [](const nuvra::RouteInfo&) { return false; });
    // The page must really be destroyed, not just hidden, before the answer comes; otherwise the
    // test would not cover an answer whose page is gone.
    ASSERT_TRUE(waitUntil([this] { return page.isNull(); }));
    // Twice the delay of the answer, so it has arrived by the time the checks run and could have
    // changed the route.
    nuvra::test::spinFor(300ms);
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/register")});
    // The sign-in itself went through at the service; only the page's steps were skipped.
    EXPECT_TRUE(client->auth().session().has_value());
    // Storing the hash is one of the page's own steps after the sign-in, so it does not happen
    // once the page is gone.
    EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
}

TEST_F(LoginUiTest, SilenceFromTheServiceEndsAtTheRequestLimitWithAMessage)
{
    // A client with a short request limit, so the test sees the timeout after 300 ms; the 5 s of
    // the wait below are only an upper bound.
    makeClient(300ms);
    nuvra::fakes::SupabaseFault silent;
    silent.pathPrefix = QStringLiteral("/auth/v1/token");
    silent.stall = true;
    fake.addFault(silent);
    signIn();
    ASSERT_TRUE(waitUntil([this] { return !page->isLoading(); }, 5s));
    ASSERT_TRUE(page->errorText().has_value());
    // The text "x" is arbitrary: what the user reads depends on the error being a timeout, not on
    // its internal message.
    EXPECT_EQ(*page->errorText(), nuvra::errorMessageFor(page, nuvra::AppError::timeout(QStringLiteral("x"))));
}

}  // namespace
