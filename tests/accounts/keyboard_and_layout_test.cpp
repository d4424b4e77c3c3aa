// The account pages by keyboard alone: Enter sends every form from its fields and its focused
// buttons, Tab walks the page top to bottom, the focused button shows it, and the frame offers no
// way back where there is none.

#include "accounts/forgot_password_page.h"
#include "accounts/login_screen.h"
#include "accounts/mfa_management_page.h"
#include "accounts/mfa_route_arguments.h"
#include "accounts/mfa_verification_page.h"
#include "accounts/registration_page.h"
#include "ui/page_frame.h"

#include "account_pages_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using nuvra::BusyButton;
using nuvra::ForgotPasswordPage;
using nuvra::FormField;
using nuvra::LoginScreen;
using nuvra::MfaManagementPage;
using nuvra::MfaRouteArguments;
using nuvra::MfaVerificationPage;
using nuvra::RegistrationPage;
using nuvra::test::spinFor;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");

// Expected messages are looked up in the translator's current language, so an assertion through
// this helper does not pin the wording.
QString tr(nuvra::TextKey key)
{
    return nuvra::AppTranslator::of().translate(key);
}

class KeyboardUiTest : public nuvra::test::AccountPagesFixture {
protected:
    void SetUp() override
    {
        AccountPagesFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
        // Qt reports a focus widget only inside the active window. Without this line
        // QApplication::focusWidget() could be null and tabWalk would have nothing to send its
        // keys to.
        navigator.activateWindow();
    }

    // Counts password sign-ins alone. The token endpoint also serves session refreshes, so a plain
    // request count could rise without a form having been sent.
    int signIns() const
    {
        int n = 0;
        for (const auto& request : fake.requests("POST", QStringLiteral("/auth/v1/token"))) {
            n += request.queryValue(QStringLiteral("grant_type")) == QLatin1String("password") ? 1 : 0;
        }
        return n;
    }

    // The widgets that take the focus, in the order Tab visits them from `start`.
    static QList<QWidget*> tabWalk(QWidget* start, int steps)
    {
        // Each Tab goes to whatever widget holds the focus at that moment, so the list follows the
        // real focus chain and not an assumed one. The start widget is not in the result: 4 steps
        // from the e-mail field give 4 entries, the first being the password field.
        QList<QWidget*> visited;
        start->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        return visited;
    }

    // Set anew for each test; the factor test needs it to attach a factor to this account.
    QString userId;
};

TEST_F(KeyboardUiTest, TheSignInWalksTopToBottomAndEnterSendsItFromTheFieldsAndTheButton)
{
    auto* page = open<LoginScreen>(QStringLiteral("/login"));
    ASSERT_NE(page, nullptr);
    const QList<QWidget*> walk = tabWalk(page->emailField()->edit(), 4);
    EXPECT_EQ(walk, (QList<QWidget*>{page->passwordField()->edit(), page->loginButton()->button(),
                                     page->forgotPasswordButton(), page->registerButton()}));

    // Tab onto the button, Enter.
    page->emailField()->setText(kEmail);
    // A refused password keeps the page on the login route, so the same page can go on to the next
    // attempt.
    page->passwordField()->setText(QStringLiteral("wrong-password"));
    page->loginButton()->button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->loginButton()->button(), Qt::Key_Return);
    // The request is recorded before its answer has been handled, so the wait also asks for the
    // button to be idle. Typing and pressing Enter while it is still busy would test something
    // else.
    ASSERT_TRUE(waitUntil([&] { return signIns() == 1 && !page->loginButton()->isBusy(); }));

    // Enter in the e-mail field sends too; an empty password stops it at the check.
    page->passwordField()->setText(QString());
    QTest::keyClick(page->emailField()->edit(), Qt::Key_Return);
    // A request that must not happen cannot be waited for. The loop runs briefly to give a wrongly
    // sent one time to arrive, and the count must still be 1 from the first attempt.
    spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(signIns(), 1);
    EXPECT_EQ(page->passwordField()->errorText(), tr("auth.passwordRequired"));
    page->passwordField()->setText(kPassword);
    QTest::keyClick(page->emailField()->edit(), Qt::Key_Return);
    // The account has no factors, so a successful sign-in ends at the set-up and not at the code
    // check.
    ASSERT_TRUE(waitUntil([&] { return currentRoute() == QLatin1String("/mfa-setup"); }));
    // One refused and one accepted attempt; the one with the empty password added nothing.
    EXPECT_EQ(signIns(), 2);
}

TEST_F(KeyboardUiTest, TheFocusedButtonShowsItsFocus)
{
    auto* page = open<LoginScreen>(QStringLiteral("/login"));
    ASSERT_NE(page, nullptr);
    QPushButton* button = page->loginButton()->button();
    page->emailField()->edit()->setFocus();
    spinFor(std::chrono::milliseconds(5));
    // Taken while the e-mail field holds the focus. Only the focus moves between the two images,
    // so a difference in pixels must come from the way the button paints it.
    const QImage unfocused = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    spinFor(std::chrono::milliseconds(5));
    // Without the focus the two images could be equal for the wrong reason, so the test stops here
    // before comparing them.
    ASSERT_TRUE(button->hasFocus());
    EXPECT_NE(button->grab().toImage(), unfocused);
    for (QPushButton* text : {page->forgotPasswordButton(), page->registerButton()}) {
        // The focus goes back to the e-mail field in each round, so every "before" image shows its
        // button without focus, whatever the round before left behind.
        page->emailField()->edit()->setFocus();
        spinFor(std::chrono::milliseconds(5));
        const QImage before = text->grab().toImage();
        text->setFocus(Qt::TabFocusReason);
        spinFor(std::chrono::milliseconds(5));
        EXPECT_NE(text->grab().toImage(), before) << text->text().toStdString();
    }
}

TEST_F(KeyboardUiTest, RegistrationSendsOnEnterAndAFieldsMessageGoesWhenItChanges)
{
    auto* page = open<RegistrationPage>(QStringLiteral("/register"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(tabWalk(page->emailField()->edit(), 5),
              (QList<QWidget*>{page->confirmEmailField()->edit(), page->passwordField()->edit(),
                               page->confirmPasswordField()->edit(), page->registerButton()->button(),
                               page->loginButton()}));
    // All four fields are empty, so a single Enter in the last one must put a message on the first
    // one as well: the check covers the whole form, not just the field with the cursor.
    QTest::keyClick(page->confirmPasswordField()->edit(), Qt::Key_Return);
    EXPECT_EQ(page->emailField()->errorText(), QStringLiteral("E-Mail ist erforderlich"));
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/signup")), 0);

    // Typing into a field takes its stale message away; the others keep theirs.
    QTest::keyClicks(page->emailField()->edit(), QStringLiteral("neu@example.org"));
    EXPECT_TRUE(page->emailField()->errorText().isEmpty());
    EXPECT_FALSE(page->passwordField()->errorText().isEmpty());

    QTest::keyClicks(page->confirmEmailField()->edit(), QStringLiteral("neu@example.org"));
    QTest::keyClicks(page->passwordField()->edit(), QStringLiteral("Lange-Sprechstunde-77"));
    QTest::keyClicks(page->confirmPasswordField()->edit(), QStringLiteral("Lange-Sprechstunde-77"));
    // Key_Enter is the key on the number pad, Key_Return the one on the main block. Qt reports
    // them as different keys, so both need a test. This one is sent from the second field, not the
    // last.
    QTest::keyClick(page->confirmEmailField()->edit(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", QStringLiteral("/auth/v1/signup")) == 1; }));
}

TEST_F(KeyboardUiTest, TheResetFormSendsOnEnterFromItsFieldAndItsButton)
{
    auto* page = open<ForgotPasswordPage>(QStringLiteral("/forgot-password"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(tabWalk(page->emailField()->edit(), 2),
              (QList<QWidget*>{page->sendButton()->button(), page->loginButton()}));
    // Empty: Enter asks for the address and sends nothing.
    QTest::keyClick(page->emailField()->edit(), Qt::Key_Return);
    EXPECT_FALSE(page->emailField()->errorText().isEmpty());
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/recover")), 0);

    QTest::keyClicks(page->emailField()->edit(), kEmail);
    EXPECT_TRUE(page->emailField()->errorText().isEmpty()) << "the message goes when the field changes";
    // The number pad's Enter again; the empty attempt above used Return.
    QTest::keyClick(page->emailField()->edit(), Qt::Key_Enter);
    ASSERT_TRUE(waitUntil([&] { return page->emailSent(); }));
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/recover")), 1);
}

TEST_F(KeyboardUiTest, EnterChecksTheFactorCodeInTheCheckAndInTheSetUp)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), QStringLiteral("JBSWY3DPEHPK3PXP"), true);
    // Signs in through the service and not through the login page, so the test decides itself
    // which page comes next.
    ASSERT_TRUE(nuvra::test::await(nuvra::AuthService().signIn(kEmail, kPassword)).has_value());
    navigator.pushNamed(QStringLiteral("/login"));
    // The third argument stays unset, as it does when the login page finds a single factor and has
    // no list to hand on.
    auto* check = open<MfaVerificationPage>(QStringLiteral("/mfa"),
                                            MfaRouteArguments{factorId, QStringLiteral("Handy"), std::nullopt}.toVariant());
    ASSERT_NE(check, nullptr);
    QTest::keyClicks(check->codeInput(0), QStringLiteral("1"));
    // One digit is in the first box and Enter comes from the second, still empty one. The
    // incomplete code has to be answered with a message whichever box has the cursor.
    QTest::keyClick(check->codeInput(1), Qt::Key_Return);
    EXPECT_EQ(check->errorText(), tr("mfa.enterCode"));

    // A second account without factors sets one up.
    fake.addUser(QStringLiteral("zweite@example.org"), kPassword);
    ASSERT_TRUE(nuvra::test::await(nuvra::AuthService().signIn(QStringLiteral("zweite@example.org"), kPassword)).has_value());
    auto* setup = open<MfaManagementPage>(QStringLiteral("/mfa-setup"));
    ASSERT_NE(setup, nullptr);
    // Asking for isStarted() as well keeps the wait from ending on a page that is not loading
    // merely because it has not begun.
    ASSERT_TRUE(waitUntil([setup] { return setup->isStarted() && !setup->isLoading(); }));
    setup->addFactorButton()->click();
    QTest::keyClicks(setup->friendlyNameField()->edit(), QStringLiteral("Laptop"));
    QTest::keyClick(setup->friendlyNameField()->edit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([setup] { return setup->isEnrolling() && !setup->isLoading(); }));
    // The code is computed from the secret the enrolment has just delivered, so this can only run
    // after the wait above; before it, enrollmentDetails() may have nothing to dereference.
    QTest::keyClicks(setup->codeField()->edit(), currentCode(setup->enrollmentDetails()->totp->secret));
    QTest::keyClick(setup->codeField()->edit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([setup] { return setup->isSetupComplete() && !setup->isLoading(); }));
}

TEST_F(KeyboardUiTest, TheSignInAfterASignOutOffersNoWayBackAndTheLanguageBoxShowsWholeLabels)
{
    navigator.pushNamed(QStringLiteral("/register"));
    spinFor(std::chrono::milliseconds(5));
    // As the sign-out does: the sign-in goes on top, then everything below it goes.
    navigator.pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const nuvra::RouteInfo&) { return false; });
    spinFor(std::chrono::milliseconds(5));
    auto* page = qobject_cast<LoginScreen*>(navigator.currentPage());
    ASSERT_NE(page, nullptr);
    auto* back = page->findChild<QToolButton*>(QStringLiteral("PageBack"));
    ASSERT_NE(back, nullptr);
    // The button is part of the page even here and is only hidden, which is why it must be found
    // first and then be invisible.
    EXPECT_FALSE(back->isVisible());

    // With a page below, the way back is offered.
    navigator.pushNamed(QStringLiteral("/register"));
    spinFor(std::chrono::milliseconds(5));
    auto* above = navigator.currentPage()->findChild<QToolButton*>(QStringLiteral("PageBack"));
    ASSERT_NE(above, nullptr);
    EXPECT_TRUE(above->isVisible());
    // Brings the login page back to the top, so the language box is measured on a page that is
    // shown.
    navigator.pop();
    spinFor(std::chrono::milliseconds(5));

    auto* combo = page->findChild<QComboBox*>(QStringLiteral("LanguageMenu"));
    ASSERT_NE(combo, nullptr);
    for (int i = 0; i < combo->count(); ++i) {
        // Measured in the box's own font, so the check follows the font of the machine and does
        // not rely on a fixed pixel width. Each language's label must fit, not just the selected
        // one.
        const int needed = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
        EXPECT_GE(combo->width(), needed) << combo->itemText(i).toStdString();
    }
}

}  // namespace
