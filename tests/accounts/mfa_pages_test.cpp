/*
 * Drives the verification page and the management page through real key presses and clicks against
 * a fake sign-in service, then compares what is shown, which route is current and which requests
 * arrived. Each test registers a user through its fixture, adds factors or faults to the fake,
 * signs in and opens a page through the shared navigator. Page work is asynchronous, so a check of
 * a result usually follows a waitUntil on the page, the route or the fake. Faults must be added
 * before the action that sends the request they answer. The later groups hold answers back to
 * delete a page in mid-operation, and compare the text of each refusal.
 */
#include "accounts/mfa_management_page.h"
#include "accounts/mfa_route_arguments.h"
#include "accounts/mfa_verification_page.h"

#include "accounts/factor_dialogs.h"
#include "platform/log.h"
#include "settings/category_configuration_service.h"

#include "account_pages_fixture.h"

#include <QClipboard>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>
#include <zbar.h>

using namespace std::chrono_literals;
using nuvra::MfaManagementPage;
using nuvra::MfaRouteArguments;
using nuvra::MfaVerificationPage;
using nuvra::test::spinFor;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");
// Two different secrets give the two factors different codes, so a code accepted after a device
// switch shows that the page really uses the newly chosen factor.
const QString kSecretA = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
const QString kSecretB = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// Expected texts are looked up through the same translator as the pages use, so the assertions do
// not depend on the wording of one language.
QString tr(nuvra::TextKey key)
{
    return nuvra::AppTranslator::of().translate(key);
}

// What a phone's camera would read from the rendered code.
QString decodeQr(const QImage& rendered)
{
    const QImage gray = rendered.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    // Rows are copied one by one because QImage pads each scan line to a multiple of four bytes,
    // while the scanner expects packed rows. An image 201 pixels wide has 204 bytes per line, and
    // only the first 201 are appended.
    for (int y = 0; y < gray.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(gray.constScanLine(y)), gray.width());
    }
    zbar::ImageScanner scanner;
    // The order matters: ZBAR_NONE addresses all symbol types and switches them off, then QR codes
    // alone are switched on again. Reversed, the second call would disable the QR decoder too.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The image refers to the bytes of the array without copying them, so pixels must stay alive
    // and unchanged until the scan and the reading of the symbols are done.
    zbar::Image image(unsigned(gray.width()), unsigned(gray.height()), "Y800", pixels.constData(),
                      unsigned(pixels.size()));
    scanner.scan(image);
    // Returns at the first symbol found. An image without a readable code skips the loop and gives
    // an empty string, which then fails the comparison with the expected address.
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) {
        return QString::fromStdString(symbol->get_data());
    }
    return {};
}

// Gives each test one registered user without factors. Tests add their own factors before opening
// the page, since the check is told through its route arguments which factor to use.
class MfaPagesUiTest : public nuvra::test::AccountPagesFixture {
protected:
    void SetUp() override
    {
        AccountPagesFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
        // Clearers are registered through static functions and so can outlive a fixture. Removing
        // this one before and after each test keeps a test that stopped at a failed ASSERT from
        // making later sign-outs fail.
        nuvra::AuthService::removeLocalDataClearer(QStringLiteral("test"));
    }
    void TearDown() override
    {
        nuvra::AuthService::removeLocalDataClearer(QStringLiteral("test"));
        AccountPagesFixture::TearDown();
    }

    // A failed ASSERT leaves only this function: the test is marked as failed, but the calling
    // test body goes on with its next line.
    void signIn() { ASSERT_TRUE(nuvra::test::await(nuvra::AuthService().signIn(kEmail, kPassword)).has_value()); }

    // Pushes the sign-in route first, so the check lies on top of it as it would after a password
    // sign-in. Tests that compare the whole route list count on this lower entry.
    MfaVerificationPage* openCheck(const MfaRouteArguments& arguments)
    {
        navigator.pushNamed(QStringLiteral("/login"));
        return open<MfaVerificationPage>(QStringLiteral("/mfa"), arguments.toVariant());
    }

    // Sends each digit to its box by index instead of following the focus, so it can also type
    // part of a code. The sixth digit makes the page submit by itself; callers must not call
    // verify() afterwards.
    static void typeCode(MfaVerificationPage* page, const QString& code)
    {
        for (int i = 0; i < code.size(); ++i) {
            QTest::keyClicks(page->codeInput(i), code.mid(i, 1));
        }
    }

    int verifications() const { return fake.count("POST", QStringLiteral("/auth/v1/factors")) ; }
    // A check posts to both ".../challenge" and ".../verify" below the same prefix, so only paths
    // with the second ending are counted. One complete check adds 1, not 2.
    int verifyRequests() const
    {
        int n = 0;
        for (const auto& request : fake.requests("POST", QStringLiteral("/auth/v1/factors/"))) {
            n += request.path.endsWith(QLatin1String("/verify")) ? 1 : 0;
        }
        return n;
    }

    // The id the fake gave the user in SetUp; factors and table rows are attached to the user
    // through it.
    QString userId;
};

// --- the factor check ---

TEST_F(MfaPagesUiTest, SixDigitsSubmitOnceByThemselvesAndAgainAfterAnError)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    signIn();
    auto* page = openCheck(MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->verifyingWithText(),
              nuvra::AppTranslator::of().translateWith("mfa.verifyingWith", {{u"name", QStringLiteral("Handy")}}));
    // Without a list of choices in the route arguments there is nothing to switch to, so the
    // button stays hidden.
    EXPECT_FALSE(page->switchDeviceButton()->isVisible());
    EXPECT_FALSE(page->confirmButton()->isClickable());

    // Five of six digits must send nothing and leave the focus in the last box, index 5.
    typeCode(page, QStringLiteral("00000"));
    EXPECT_EQ(verifyRequests(), 0);
    EXPECT_TRUE(page->codeInput(5)->hasFocus());
    QTest::keyClicks(page->codeInput(5), QStringLiteral("0"));
    EXPECT_TRUE(page->codeInput(5)->hasFocus());  // the last box moves the focus nowhere
    ASSERT_TRUE(waitUntil([page] { return page->errorText().has_value(); }));
    // One request for six digits shows that filling the last box submits exactly once. After the
    // second code the total must be 2.
    EXPECT_EQ(verifyRequests(), 1);
    EXPECT_EQ(page->errorText(), tr("mfa.invalidCode"));
    // An error empties the boxes and puts the focus back in the first one, which is what lets the
    // next code be typed from the start and submit itself again.
    EXPECT_TRUE(page->joinedCode().isEmpty());
    EXPECT_TRUE(page->codeInput(0)->hasFocus());
    EXPECT_EQ(currentRoute(), QStringLiteral("/mfa"));

    typeCode(page, currentCode(kSecretA));
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/home"); }));
    EXPECT_EQ(verifyRequests(), 2);
    // The level rises to the second one only through an accepted factor, so this checks the
    // session itself and not just the change of route.
    EXPECT_EQ(client->auth().assuranceLevel()->currentLevel, QStringLiteral("aal2"));
}

TEST_F(MfaPagesUiTest, OnlyDigitsGetInAndAPastedCodeFillsTheBoxes)
{
    const QString factorId = fake.addFactor(userId, QString(), kSecretA, true);
    signIn();
    auto* page = openCheck(MfaRouteArguments{factorId, std::nullopt, std::nullopt});
    EXPECT_TRUE(page->verifyingWithText().isEmpty());
    // A letter, a blank and a dash are all refused, so the first box stays empty and the joined
    // code has no characters.
    QTest::keyClicks(page->codeInput(0), QStringLiteral("a -"));
    EXPECT_TRUE(page->joinedCode().isEmpty());
    // Calling verify() directly with an empty code covers the page's own check: the message
    // appears at once and no request leaves the client.
    page->verify();
    EXPECT_EQ(*page->errorText(), tr("mfa.enterCode"));
    EXPECT_EQ(verifyRequests(), 0);

    page->codeInput(0)->setFocus();
    // Inserting six characters into the first box at once acts like a paste. The page must spread
    // them over the boxes and submit once, without any further key.
    page->codeInput(0)->insert(currentCode(kSecretA));
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/home"); }));
    EXPECT_EQ(verifyRequests(), 1);
}

TEST_F(MfaPagesUiTest, SwitchingTheDeviceEmptiesTheCodeButTheSameDeviceKeepsIt)
{
    const QString first = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    const QString second = fake.addFactor(userId, QString(), kSecretB, true);
    signIn();
    auto* page = openCheck(MfaRouteArguments{
        first, QStringLiteral("Handy"),
        QList<nuvra::MfaFactorChoice>{{first, QStringLiteral("Handy")}, {second, std::nullopt}}});
    ASSERT_TRUE(page->switchDeviceButton()->isVisible());
    // Two digits are too few to submit, so they stay in the boxes and show whether a choice in the
    // dialog cleared them.
    typeCode(page, QStringLiteral("12"));

    page->switchDeviceButton()->click();
    nuvra::DeviceSwitchDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<nuvra::DeviceSwitchDialog>()) != nullptr; }));
    ASSERT_EQ(dialog->rows().size(), 2);
    // Rows follow the order of the choices in the arguments. The factor in use is marked by a
    // property and by bold type, and a choice without a name gets the placeholder text.
    EXPECT_TRUE(dialog->rows()[0]->property("current").toBool());
    EXPECT_TRUE(dialog->rows()[0]->font().bold());
    EXPECT_EQ(dialog->rows()[1]->text(), tr("mfa.unnamedFactor"));
    dialog->rows()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return openDialog<nuvra::DeviceSwitchDialog>() == nullptr; }));
    // That nothing changes cannot be waited for, so the event loop runs briefly to let the page
    // handle the dialog's result before the digits are compared.
    spinFor(10ms);
    EXPECT_EQ(page->joinedCode(), QStringLiteral("12"));

    page->switchDeviceButton()->click();
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<nuvra::DeviceSwitchDialog>()) != nullptr; }));
    dialog->rows()[1]->click();
    // The page takes over the choice only after the dialog has closed, so the test waits for the
    // new factor id before it looks at the boxes and the name.
    ASSERT_TRUE(waitUntil([page, &second] { return page->currentFactorId() == second; }));
    EXPECT_TRUE(page->joinedCode().isEmpty());
    EXPECT_TRUE(page->verifyingWithText().isEmpty());  // the new factor has no name

    // This code belongs to the second secret, so reaching home shows that the request went to the
    // second factor.
    typeCode(page, currentCode(kSecretB));
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/home"); }));
}

TEST_F(MfaPagesUiTest, GivingUpReturnsToSignInWithoutSigningOut)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    signIn();
    auto* page = openCheck(MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt});
    page->cancelButton()->click();
    // Only the check is replaced: the list goes from /login, /mfa to /login, /login. The lower
    // entry comes from openCheck, the upper one from giving up.
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("/login"), QStringLiteral("/login")}));
    EXPECT_TRUE(client->auth().session().has_value());
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/logout")), 0);
}

// A clearer that ends at once with an error, used to make the sign-out fail on the client side
// without a fault in the service.
QCoro::Task<std::expected<void, QString>> failingClearer()
{
    co_return std::unexpected(QStringLiteral("locked"));
}

// Two attempts run on the same page: the first fails in the clearer and must leave the page
// usable, the second must succeed from there.
TEST_F(MfaPagesUiTest, SigningOutLeavesOnlySignInAndAFailureKeepsThePage)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    signIn();
    auto* page = openCheck(MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt});
    nuvra::AuthService::registerLocalDataClearer(QStringLiteral("test"), failingClearer);
    page->logoutButton()->click();
    ASSERT_TRUE(waitUntil([this] { return !snackBarText().isEmpty(); }));
    EXPECT_EQ(snackBarText(), tr("mfa.logoutError"));
    EXPECT_EQ(currentRoute(), QStringLiteral("/mfa"));
    // Without this removal the second attempt would meet the same failing clearer.
    nuvra::AuthService::removeLocalDataClearer(QStringLiteral("test"));

    // Signing in again makes sure that the second attempt starts with a session, whatever the
    // failed one left behind.
    signIn();
    page->logoutButton()->click();
    // Unlike giving up, signing out removes the lower routes as well, so exactly one /login
    // remains.
    ASSERT_TRUE(waitUntil([this] { return routeNames() == QStringList{QStringLiteral("/login")}; }));
    EXPECT_FALSE(client->auth().session().has_value());
}

// --- the factor management ---

class MfaManagementUiTest : public MfaPagesUiTest {
protected:
    MfaManagementPage* openManagement()
    {
        auto* page = open<MfaManagementPage>(QStringLiteral("/mfa-setup"));
        // Both conditions are needed, because a page that has not started yet may also report that
        // it is not loading. EXPECT is used since gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(waitUntil([page] { return page->isStarted() && !page->isLoading(); }));
        return page;
    }

    // Opens the form, enters the name and waits for either outcome, the set-up panel or an error
    // message. The caller has to check which of the two it got.
    void enrol(MfaManagementPage* page, const QString& name)
    {
        page->addFactorButton()->click();
        ASSERT_TRUE(page->friendlyNameField()->isVisible());
        type(page->friendlyNameField(), name);
        page->nextButton()->click();
        ASSERT_TRUE(waitUntil([page] { return page->isEnrolling() || page->errorMessage().has_value(); }));
    }
};

TEST_F(MfaManagementUiTest, ANewUserEnrolsScansTheCodeAndGoesOnToTheProfile)
{
    signIn();
    auto* page = openManagement();
    EXPECT_TRUE(page->showsNoFactorsText());
    EXPECT_FALSE(page->grab().isNull());

    // The capture starts before the enrolment, so the search for the secret and the code further
    // down covers the log lines of the whole set-up.
    nuvra::LogCapture logs;
    // A name of blanks alone counts as no name, and the page sends its default instead.
    enrol(page, QStringLiteral("   "));
    ASSERT_TRUE(page->isEnrolling());
    // A new user has no earlier challenge, so the first POST below this prefix is the enrolment
    // itself.
    const auto sent = fake.requests("POST", QStringLiteral("/auth/v1/factors")).first().json().object();
    EXPECT_EQ(sent.value(QLatin1String("friendly_name")).toString(), QStringLiteral("My Authenticator"));
    // While the set-up runs and nothing is listed, neither the list nor the empty text shows.
    EXPECT_FALSE(page->showsNoFactorsText());
    // Copied out of the page because the secret is still needed after the set-up has completed.
    const nuvra::TotpData totp = *page->enrollmentDetails()->totp;
    EXPECT_TRUE(page->secretText().endsWith(totp.secret));
    const QImage qr = page->qrCodeLabel()->pixmap().toImage();
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.size(), QSize(200, 200));
    // Reading the displayed picture back covers the whole path from the service's SVG to the
    // pixmap, including whether it is still readable at 200 by 200 pixels.
    EXPECT_EQ(decodeQr(qr), totp.uri);
    page->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), totp.secret);
    EXPECT_EQ(snackBarText(), tr("mfa.secretKeyCopied"));

    page->verifyButton()->click();
    EXPECT_EQ(page->errorMessage(), tr("mfa.enterCode"));
    EXPECT_EQ(verifyRequests(), 0);

    // The blanks around the code must be trimmed before sending; the body of the verify request is
    // compared with the bare code below.
    type(page->codeField(), QStringLiteral(" ") + currentCode(totp.secret) + QStringLiteral(" "));
    page->verifyButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->isSetupComplete() && !page->isLoading(); }));
    // The challenge is posted before the verification, so the last POST below this prefix is the
    // one that carries the code.
    const auto verify = fake.requests("POST", QStringLiteral("/auth/v1/factors/")).last();
    EXPECT_EQ(verify.json().object().value(QLatin1String("code")).toString(), currentCode(totp.secret));
    EXPECT_TRUE(page->finishButton()->isVisible());
    // The status word comes from the service untranslated and is joined to the translated label.
    EXPECT_EQ(page->factorCardSubtitles(), QStringList{tr("mfa.factorStatus") + QStringLiteral(" verified")});
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(totp.secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(currentCode(totp.secret))) << line.toStdString();
    }

    page->finishButton()->click();
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/profile"); }));
    // The user has no row with a specialty, so finishing leads to the profile and leaves it as the
    // only route.
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/profile")});
}

TEST_F(MfaManagementUiTest, WithASpecialtyTheSetUpEndsAtHome)
{
    // The stored specialty is the one difference that sends the finished set-up to /home instead
    // of /profile.
    fake.setRows(QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("user_id"), userId},
                                                                 {QStringLiteral("specialty"), QStringLiteral("hno")}}});
    signIn();
    // An extra route below the page makes the last check meaningful: /settings and /mfa-setup must
    // both be gone, leaving /home alone.
    navigator.pushNamed(QStringLiteral("/settings"));
    auto* page = openManagement();
    enrol(page, QStringLiteral("Praxis"));
    type(page->codeField(), currentCode(page->enrollmentDetails()->totp->secret));
    page->verifyButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->isSetupComplete() && !page->isLoading(); }));
    page->finishButton()->click();
    ASSERT_TRUE(waitUntil([this] { return currentRoute() == QLatin1String("/home"); }));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/home")});
}

TEST_F(MfaManagementUiTest, CancellingTheSetUpLeavesAnUnverifiedFactorAndAWrongCodeKeepsThePanel)
{
    signIn();
    auto* page = openManagement();
    enrol(page, QStringLiteral("Tablet"));
    type(page->codeField(), QStringLiteral("000000"));
    page->verifyButton()->click();
    // The wait includes the end of loading, so the checks below see the settled page and not a
    // state in the middle of the request.
    ASSERT_TRUE(waitUntil([page] { return !page->codeField()->errorText().isEmpty() && !page->isLoading(); }));
    // A wrong code is said beside the field, not as an update failure below the panel.
    EXPECT_EQ(page->codeField()->errorText(), tr("mfa.invalidCode"));
    EXPECT_FALSE(page->errorMessage().has_value());
    EXPECT_TRUE(page->isEnrolling());
    EXPECT_EQ(page->codeField()->text(), QStringLiteral("000000"));
    type(page->codeField(), QStringLiteral("1"));
    EXPECT_TRUE(page->codeField()->errorText().isEmpty()) << "the message goes with the text it was about";

    // Cancelling takes effect on the page at once, without a wait, and does not remove the factor
    // from the service.
    page->cancelSetupButton()->click();
    EXPECT_FALSE(page->isEnrolling());
    EXPECT_FALSE(page->enrollmentDetails().has_value());
    // F5 loads the list again. The factor of the cancelled set-up now appears, because the service
    // stored it as unverified when the enrolment was answered.
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(waitUntil([page] { return !page->factors().isEmpty(); }));
    EXPECT_EQ(page->factorCardTitles(), QStringList{QStringLiteral("Tablet")});
    EXPECT_EQ(page->factorCardSubtitles(), QStringList{tr("mfa.factorStatus") + QStringLiteral(" unverified")});
}

TEST_F(MfaManagementUiTest, RemovingAFactorAsksFirstAndRefusalsAreShown)
{
    // One unverified factor without a name and one verified factor cover both outcomes of a
    // removal, and the placeholder title as well.
    const QString open = fake.addFactor(userId, QString(), kSecretA, false);
    const QString verified = fake.addFactor(userId, QStringLiteral("Handy"), kSecretB, true);
    signIn();
    auto* page = openManagement();
    EXPECT_EQ(page->factorCardTitles(), (QStringList{tr("mfa.unnamedFactor"), QStringLiteral("Handy")}));

    page->removeButtonFor(open)->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<QDialog>()) != nullptr; }));
    dialog->reject();  // closed without a button: no answer
    // Gives a wrongly sent request time to reach the fake before the count of zero is checked.
    spinFor(20ms);
    EXPECT_EQ(fake.count("DELETE", QStringLiteral("/auth/v1/factors")), 0);

    page->removeButtonFor(open)->click();
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<QDialog>()) != nullptr; }));
    // The button is found by its object name, so the test does not depend on the translated label.
    dialog->findChild<QPushButton*>(QStringLiteral("UnenrollButton"))->click();
    ASSERT_TRUE(waitUntil([page] { return page->factors().size() == 1 && !page->isLoading(); }));
    EXPECT_EQ(snackBarText(), tr("mfa.factorRemoved"));

    // A verified factor cannot go at the first level.
    page->removeButtonFor(verified)->click();
    // The user has signed in with the password only, so the service refuses to remove a verified
    // factor even after the question was confirmed.
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<QDialog>()) != nullptr; }));
    dialog->findChild<QPushButton*>(QStringLiteral("UnenrollButton"))->click();
    ASSERT_TRUE(waitUntil([page] { return page->errorMessage().has_value() && !page->isLoading(); }));
    EXPECT_TRUE(page->errorMessage()->startsWith(tr("error.delete") + QStringLiteral(": ")));
    EXPECT_EQ(page->factors().size(), 1);
}

TEST_F(MfaManagementUiTest, AnEnrolmentWithoutTotpDataOrWithABrokenPictureIsHandled)
{
    signIn();
    auto* page = openManagement();
    nuvra::fakes::SupabaseFault bare;
    bare.method = "POST";
    bare.pathPrefix = QStringLiteral("/auth/v1/factors");
    bare.status = 200;
    // The answer has a secret and an address but no picture. The page treats such data as
    // incomplete and shows an error in the panel instead of half a set-up.
    bare.body = R"({"id":"f-bare","type":"totp","totp":{"secret":"SECRETPART","uri":"otpauth://totp/x?secret=SECRETPART"}})";
    fake.addFault(bare);
    nuvra::LogCapture logs;
    enrol(page, QStringLiteral("x"));
    EXPECT_EQ(page->panelErrorText(), tr("error.unexpected"));
    EXPECT_FALSE(page->cancelSetupButton()->isVisible());
    // Incomplete data is logged in exactly four debug lines. One of them prints the enrolment
    // details, so the loop below checks that the secret is left out of it.
    EXPECT_EQ(logs.count(QStringLiteral("DEBUG: ")), 4);
    EXPECT_TRUE(logs.contains(QStringLiteral("DEBUG: _enrollmentDetails value: ")));
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("SECRETPART"))) << line.toStdString();
    }

    // The title bar still works: the page can be left.
    navigator.pushNamed(QStringLiteral("/login"));
    navigator.pop();
    page = openManagement();
    // Copying the first fault keeps its method, path and status; only the body differs.
    nuvra::fakes::SupabaseFault broken = bare;
    broken.body = R"({"id":"f-broken","type":"totp","totp":{"qr_code":"<svg broken","secret":"ABCDEF","uri":"otpauth://totp/x"}})";
    fake.addFault(broken);
    // Emptied so that the message about the picture can only come from the second enrolment.
    logs.clear();
    enrol(page, QStringLiteral("y"));
    // A picture that cannot be drawn is no panel error: the label stays empty, while the secret is
    // still shown for typing in by hand.
    EXPECT_TRUE(page->panelErrorText().isEmpty());
    EXPECT_TRUE(page->qrCodeLabel()->pixmap().isNull());
    EXPECT_TRUE(page->secretText().endsWith(QStringLiteral("ABCDEF")));
    EXPECT_TRUE(logs.contains(QStringLiteral("QR code of the enrolment could not be drawn")));

    nuvra::fakes::SupabaseFault refused = bare;
    refused.body = R"({"code":422,"error_code":"mfa_factor_name_conflict","msg":"name taken"})";
    refused.status = 422;
    // The running set-up is closed first, because enrol() begins with the button that adds a
    // factor.
    page->cancelSetupButton()->click();
    fake.addFault(refused);
    enrol(page, QStringLiteral("z"));
    EXPECT_TRUE(page->errorMessage()->startsWith(tr("error.create") + QStringLiteral(": ")));
    EXPECT_FALSE(page->isEnrolling());
    // A refused enrolment closes the form and brings the add button back, so the user can start
    // again.
    EXPECT_FALSE(page->showsAddFactorForm());
    EXPECT_TRUE(page->addFactorButton()->isVisible());
}

// Tests the drawing function without a page: an address with an escaped character and an ampersand
// must survive the way through SVG, pixels and decoder unchanged, and text that is no SVG must
// give a null image.
TEST(QrRenderingTest, TheServicesSvgIsDrawnAtTwoHundredPixels)
{
    const QString uri = QStringLiteral("otpauth://totp/Nuvra:praxis%40example.org?secret=JBFHX9CSUMMI2IFV&issuer=Nuvra");
    const QImage image = nuvra::renderQrCode(nuvra::fakes::totp::qrSvg(uri));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(200, 200));
    EXPECT_EQ(decodeQr(image), uri);
    EXPECT_TRUE(nuvra::renderQrCode(QStringLiteral("not svg")).isNull());
}

}  // namespace

namespace {

// Counts the requests of this process whose answer has arrived, by method and path.
class FinishedRequests {
public:
    FinishedRequests()
    {
        // The callback keeps the address of this object, which is why copying is forbidden and the
        // destructor takes the observer away again.
        nuvra::HttpClient::setRequestObserver(
            [this](const QByteArray& method, const QUrl& url, const nuvra::HttpResult&) {
                // Only the path is stored, so a query string does not matter for the count.
                finished_.append(method + ' ' + url.path().toUtf8());
            });
    }
    ~FinishedRequests() { nuvra::HttpClient::setRequestObserver({}); }
    FinishedRequests(const FinishedRequests&) = delete;
    FinishedRequests& operator=(const FinishedRequests&) = delete;

    // Compares whole entries such as "POST /auth/v1/factors". A request to a longer path below it
    // is not counted, unlike the prefix matching of the fake.
    int count(const QByteArray& method, const QString& path) const
    {
        return int(finished_.count(method + ' ' + path.toUtf8()));
    }

private:
    QList<QByteArray> finished_;
};

// Builds a fault whose answer the fake keeps until releaseHeld(). This gives a test a fixed moment
// at which the request has been received and the page is still waiting.
nuvra::fakes::SupabaseFault heldAnswer(const QByteArray& method, const QString& path)
{
    nuvra::fakes::SupabaseFault fault;
    fault.method = method;
    fault.pathPrefix = path;
    fault.hold = true;
    return fault;
}

TEST_F(MfaManagementUiTest, LeavingDuringAnEnrolmentOrACheckChangesNothingAfterwards)
{
    signIn();
    auto* page = openManagement();
    // The pointer turns null when the page is destroyed, so the test can wait for the real
    // deletion and not just for the route change.
    QPointer<MfaManagementPage> guard(page);
    FinishedRequests finished;
    fake.addFault(heldAnswer("POST", QStringLiteral("/auth/v1/factors")));
    // The buttons are clicked directly because enrol() waits for an outcome, which cannot come
    // while the answer is held.
    page->addFactorButton()->click();
    page->nextButton()->click();
    EXPECT_TRUE(page->isLoading());
    // Leaving before the fake has received the request would test a different case, so the page is
    // removed only once one answer is held.
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
    // The predicate accepts no route, so the whole stack is removed and /login is the only one
    // left.
    navigator.pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const nuvra::RouteInfo&) { return false; });
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    fake.releaseHeld();
    // Waits until the answer has reached the client; a route check made earlier would pass without
    // testing anything.
    ASSERT_TRUE(waitUntil([&] { return finished.count("POST", QStringLiteral("/auth/v1/factors")) == 1; }));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    EXPECT_EQ(fake.user(userId)->factors.size(), 1);  // the enrolment itself went through

    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    auto* check = openCheck(MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt});
    QPointer<MfaVerificationPage> checkGuard(check);
    const QString verifyPath = QStringLiteral("/auth/v1/factors/%1/verify").arg(factorId);
    fake.addFault(heldAnswer("POST", verifyPath));
    // The expected refresh is measured as a difference, so token requests counted before the check
    // do not matter.
    const int refreshesBefore = finished.count("POST", QStringLiteral("/auth/v1/token"));
    typeCode(check, currentCode(kSecretA));
    EXPECT_TRUE(check->isVerifying());
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
    navigator.pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const nuvra::RouteInfo&) { return false; });
    ASSERT_TRUE(waitUntil([&] { return checkGuard.isNull(); }));
    fake.releaseHeld();
    // The check goes on to its refresh; its answer is the last one the check waits for.
    ASSERT_TRUE(waitUntil(
        [&] { return finished.count("POST", QStringLiteral("/auth/v1/token")) == refreshesBefore + 1; }));
    // The observer reports the answer, but work waiting on it may still be queued; this lets it
    // run before the routes are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    // The verification completes for the session even though its page is gone.
    EXPECT_EQ(client->auth().assuranceLevel()->currentLevel, QStringLiteral("aal2"));
}

// The page is deleted while the service's answer is held back at each wait of the check and of
// the sign-out; once released, the rest of the work runs without its page and changes no route.
TEST_F(MfaPagesUiTest, APageDeletedWhileTheAnswerIsHeldIsNotTouchedWhenItArrives)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    // heldPath is the request at which the page is deleted, lastPath the one that ends the
    // operation. For the held challenge they differ, since verification and refresh still follow
    // after the release.
    struct Case {
        const char* name;
        QByteArray method;
        QString heldPath;
        bool signOut;
        QString lastPath;  // the answer after which nothing of the operation is left
    };
    const QString factors = QStringLiteral("/auth/v1/factors/") + factorId;
    // A check sends challenge, verify and token refresh in this order, and the first three cases
    // stop it at each of these steps.
    const QList<Case> cases = {
        {"challenge", "POST", factors + QStringLiteral("/challenge"), false, QStringLiteral("/auth/v1/token")},
        {"verification", "POST", factors + QStringLiteral("/verify"), false, QStringLiteral("/auth/v1/token")},
        {"refresh", "POST", QStringLiteral("/auth/v1/token"), false, QStringLiteral("/auth/v1/token")},
        {"sign-out", "POST", QStringLiteral("/auth/v1/logout"), true, QStringLiteral("/auth/v1/logout")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        auto* check = openCheck(MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt});
        ASSERT_NE(check, nullptr);
        QPointer<MfaVerificationPage> guard(check);
        // Created after signIn() in each round, so it starts at zero and the token request of the
        // sign-in cannot be mistaken for the refresh of the check.
        FinishedRequests finished;
        fake.addFault(heldAnswer(c.method, c.heldPath));
        if (c.signOut) {
            check->logoutButton()->click();
        } else {
            typeCode(check, currentCode(kSecretA));
        }
        ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
        // A route that neither a finished check nor a sign-out leads to: a late change to /home or
        // /login would show up in the list.
        navigator.pushNamedAndRemoveUntil(QStringLiteral("/register"), [](const nuvra::RouteInfo&) { return false; });
        ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
        fake.releaseHeld();
        ASSERT_TRUE(waitUntil([&] { return finished.count(c.method, c.lastPath) >= 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/register")});
        if (c.signOut) {
            EXPECT_FALSE(client->auth().session().has_value());
        } else {
            EXPECT_EQ(client->auth().assuranceLevel()->currentLevel, QStringLiteral("aal2"));
        }
        // Each round begins with its own sign-in, so the session and the faults of this round are
        // cleared away first.
        nuvra::test::await(client->auth().signOut());
        fake.clearFaults();
    }
}

}  // namespace

namespace {

// What the factor pages show for each refusal the hosted service can give: a wrong code is expected
// input ("mfa.invalidCode"); every other failure is its page's prefix and the error's own message,
// never the record form of the error.
void expectNoErrorRecord(const QString& shown)
{
    for (const char* part : {"AuthError(", "statusCode", "Exception:", "DatabaseError("}) {
        EXPECT_FALSE(shown.contains(QLatin1String(part))) << shown.toStdString();
    }
}

// Answers POST requests below the path with status 500 and the given message. The message goes
// into the JSON text as it is, so it must not contain quotes or backslashes.
nuvra::fakes::SupabaseFault serverFault(const QString& path, const QByteArray& message)
{
    nuvra::fakes::SupabaseFault fault;
    fault.method = "POST";
    fault.pathPrefix = path;
    fault.status = 500;
    fault.body = R"({"code":500,"error_code":"unexpected_failure","msg":")" + message + R"("})";
    return fault;
}

TEST_F(MfaPagesUiTest, EachRefusalOfTheCheckShowsItsOwnText)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    signIn();
    // The fields are functions so that they run in their turn: a code depends on the current time,
    // and changing the fake while the table is built would affect the earlier cases.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<QString()> code;
        std::function<QString()> expected;
    };
    const QString unexpected = tr("error.unexpected") + QStringLiteral(": ");
    const std::vector<Case> cases{
        {"wrong code", [] {}, [] { return QStringLiteral("000000"); }, [] { return tr("mfa.invalidCode"); }},
        {"expired challenge", [this] { fake.setChallengeLifetime(0); },
         [this] { return currentCode(kSecretA); },
         [unexpected] { return unexpected + QStringLiteral("Challenge and verify must occur within 300 seconds"); }},
        {"service failure",
         [this] {
             // Undoes the zero lifetime of the case before, so the refusal comes from the added
             // fault and not from an expired challenge.
             fake.setChallengeLifetime(300);
             fake.addFault(serverFault(QStringLiteral("/auth/v1/factors/"), "Database is down"));
         },
         [this] { return currentCode(kSecretA); }, [unexpected] { return unexpected + QStringLiteral("Database is down"); }},
    };
    // All cases share one page, so each also relies on the boxes being empty again after the error
    // before it.
    auto* page = openCheck(MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt});
    ASSERT_NE(page, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        typeCode(page, c.code());
        // The message of the case before may still be there; waiting for the end of the
        // verification as well keeps it from being taken for the new one.
        ASSERT_TRUE(waitUntil([page] { return page->errorText().has_value() && !page->isVerifying(); }));
        EXPECT_EQ(page->errorText(), c.expected());
        expectNoErrorRecord(*page->errorText());
        EXPECT_EQ(currentRoute(), QStringLiteral("/mfa"));
    }

    // A broken connection: the prefix and the network's own words.
    nuvra::fakes::SupabaseFault cut;
    cut.pathPrefix = QStringLiteral("/auth/v1/factors/");
    cut.cut = true;
    cut.times = -1;  // the client may try a cut request again
    fake.addFault(cut);
    typeCode(page, currentCode(kSecretA));
    ASSERT_TRUE(waitUntil([page] { return page->errorText().has_value() && !page->isVerifying(); }))
        << currentRoute().toStdString();
    EXPECT_TRUE(page->errorText()->startsWith(unexpected)) << page->errorText()->toStdString();
    // The network's wording can vary, so the test asks only that something follows the prefix.
    EXPECT_GT(page->errorText()->size(), unexpected.size());
    expectNoErrorRecord(*page->errorText());
}

TEST_F(MfaManagementUiTest, EachRefusalOfTheSetUpShowsItsOwnTextWhereItBelongs)
{
    fake.addFactor(userId, QStringLiteral("Tablet"), kSecretA, false);
    signIn();
    auto* page = openManagement();
    ASSERT_EQ(page->factors().size(), 1);

    // Enrolling a name that is taken.
    enrol(page, QStringLiteral("Tablet"));
    ASSERT_TRUE(page->errorMessage().has_value());
    EXPECT_EQ(*page->errorMessage(),
              tr("error.create") + QStringLiteral(": A factor with the friendly name \"Tablet\" for this user already exists"));
    expectNoErrorRecord(*page->errorMessage());

    // A code that comes too late for its challenge is no wrong code: it is an update failure.
    enrol(page, QStringLiteral("Laptop"));
    ASSERT_TRUE(page->isEnrolling());
    // With a lifetime of zero the challenge has expired by the time the correct code arrives, so
    // the refusal is about time and not about the digits.
    fake.setChallengeLifetime(0);
    type(page->codeField(), currentCode(page->enrollmentDetails()->totp->secret));
    page->verifyButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->errorMessage().has_value() && !page->isLoading(); }));
    EXPECT_EQ(*page->errorMessage(),
              tr("error.update") + QStringLiteral(": Challenge and verify must occur within 300 seconds"));
    EXPECT_TRUE(page->codeField()->errorText().isEmpty());
    // Below the tall set-up panel, the message is scrolled into view.
    auto* shown = page->findChild<QLabel*>(QStringLiteral("ErrorMessage"));
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(shown != nullptr && scroll != nullptr);
    // The label's rectangle is converted to viewport coordinates and must lie wholly inside the
    // visible area. It is waited for because layout and scrolling may finish after the message is
    // set.
    ASSERT_TRUE(waitUntil([&] {
        const QRect at(shown->mapTo(scroll->viewport(), QPoint(0, 0)), shown->size());
        return scroll->viewport()->rect().contains(at);
    })) << "the message is out of view";
    // Restores the usual lifetime for the steps that follow.
    fake.setChallengeLifetime(300);
    page->cancelSetupButton()->click();

    // Removing a verified factor at the first level.
    const QString verified = fake.addFactor(userId, QStringLiteral("Handy"), kSecretB, true);
    QTest::keyClick(page, Qt::Key_F5);
    // Three factors are expected: Tablet from the start, Laptop left unverified by the cancelled
    // set-up, and Handy added just now.
    ASSERT_TRUE(waitUntil([page] { return page->factors().size() == 3 && !page->isLoading(); }));
    page->removeButtonFor(verified)->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog<QDialog>()) != nullptr; }));
    dialog->findChild<QPushButton*>(QStringLiteral("UnenrollButton"))->click();
    // The prefix is part of the condition, so a message from an earlier step cannot end the wait
    // too soon.
    ASSERT_TRUE(waitUntil([page] {
        return page->errorMessage().has_value() && page->errorMessage()->startsWith(tr("error.delete")) && !page->isLoading();
    }));
    EXPECT_EQ(*page->errorMessage(), tr("error.delete") + QStringLiteral(": AAL2 required to unenroll verified factor"));

    // Loading the list when the service fails.
    fake.addFault(serverFault(QStringLiteral("/auth/v1/token"), "Token service down"));
    page->loadFactors();
    ASSERT_TRUE(waitUntil([page] {
        return page->errorMessage().has_value() && page->errorMessage()->startsWith(tr("error.load")) && !page->isLoading();
    })) << page->errorMessage().value_or(QStringLiteral("no message")).toStdString();
    EXPECT_EQ(*page->errorMessage(), tr("error.load") + QStringLiteral(": Token service down"));
}

}  // namespace
