#include "accounts/forgot_password_page.h"
#include "accounts/password_rules.h"
#include "accounts/registration_page.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/error_messages.h"
#include "ui/language_setting.h"
#include "ui/page_frame.h"

#include "account_pages_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvra::ForgotPasswordPage;
using nuvra::PasswordRuleViolation;
using nuvra::PasswordStrength;
using nuvra::RegistrationPage;
using nuvra::test::waitUntil;

namespace {

const QString kPassword = QStringLiteral("Sprechstunde-2024!");

QString tr(nuvra::TextKey key)
{
    return nuvra::AppTranslator::of().translate(key);
}

TEST(PasswordRulesTest, TheFirstBrokenRuleWins)
{
    struct Case {
        QString password;
        QString email;
        std::optional<PasswordRuleViolation> violation;
    };
    const QList<Case> cases = {
        {QStringLiteral("Abcdefghij1"), QStringLiteral("x@y.de"), PasswordRuleViolation::tooShort},
        {QStringLiteral("Abcdefghijk1"), QStringLiteral("x@y.de"), std::nullopt},
        {QStringLiteral("meinNUVRApasswort1"), QStringLiteral("nu@y.de"), PasswordRuleViolation::containsAppName},
        // The app's name is looked at before the address.
        {QStringLiteral("mueller-nuvra-2024"), QStringLiteral("mueller@y.de"), PasswordRuleViolation::containsAppName},
        {QStringLiteral("ich-bin-MUELLER-24"), QStringLiteral("Mueller@praxis.de"), PasswordRuleViolation::containsEmailName},
        {QStringLiteral("ich-bin-mu-gesund!"), QStringLiteral("mu@praxis.de"), std::nullopt},
        {QStringLiteral("praxisnord-sicher"), QStringLiteral("praxisnord"), PasswordRuleViolation::containsEmailName},
        {QStringLiteral("ein-langes-kennwort"), QStringLiteral(" ab @x.de"), std::nullopt},
        // UTF-16 code units: an emoji counts twice.
        {QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"), QStringLiteral("x@y.de"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(nuvra::checkPasswordRules(c.password, c.email), c.violation);
    }
}

TEST(PasswordRulesTest, StrengthScoresLengthVarietyAndCommonShapes)
{
    struct Case {
        QString password;
        PasswordStrength strength;
    };
    const QList<Case> cases = {
        {QStringLiteral("Abcdefghij1"), PasswordStrength::none},
        {QStringLiteral("Abcdefghijk1"), PasswordStrength::weak},      // 1 + 1 (three classes) - 1 (weak shape)
        {QStringLiteral("aaaaaaaaaaaaaaaaaaaa"), PasswordStrength::medium},  // 1 + 1 + 1 - 1 (few distinct)
        {QStringLiteral("abcdefghijkl"), PasswordStrength::weak},
        {QStringLiteral("abcdefgh1234!?"), PasswordStrength::weak},    // 1 + 1 - 1
        {QStringLiteral("Kaffee-Tasse-7"), PasswordStrength::strong},  // 1 + 1 + 1 (all four)
        // Umlauts count as "other" and as letters of the weak shape: 1 + 1 - 1.
        {QStringLiteral("\u00e4\u00f6\u00fcabcdefghi1"), PasswordStrength::weak},
        {QStringLiteral("korrekt pferd batterie"), PasswordStrength::strong},  // 1 + 1 + 1, two classes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        EXPECT_EQ(nuvra::evaluatePasswordStrength(c.password), c.strength);
    }
}

class AccountFormsUiTest : public nuvra::test::AccountPagesFixture {
protected:
    void SetUp() override
    {
        AccountPagesFixture::SetUp();
        preferences = std::make_shared<nuvra::InMemoryPreferences>();
        auto container = std::make_unique<nuvra::GlobalProviderContainer>();
        auto store = preferences;
        container->registerFactory(QString::fromLatin1(nuvra::LanguageSetting::kContainerKey),
                                   [store](nuvra::GlobalProviderContainer&) -> std::unique_ptr<QObject> {
                                       nuvra::LanguageSetting::Options options;
                                       options.preferences = store;
                                       options.localeSource = [] { return QStringLiteral("de_DE"); };
                                       options.switchToolkitTranslator = true;
                                       auto holder = std::make_unique<nuvra::LanguageSetting>(options);
                                       holder->loadLanguagePreference();
                                       return holder;
                                   });
        nuvra::setGlobalProviderContainer(std::move(container));
        navigator.pushNamed(QStringLiteral("/login"));
    }

    void TearDown() override
    {
        if (auto container = nuvra::takeGlobalProviderContainer()) {
            container->dispose();
        }
        AccountPagesFixture::TearDown();
    }

    std::shared_ptr<nuvra::InMemoryPreferences> preferences;
};

TEST_F(AccountFormsUiTest, ResetChecksTheAddressBeforeSendingAndConfirmsInGerman)
{
    auto* page = open<ForgotPasswordPage>(QStringLiteral("/forgot-password"));
    ASSERT_NE(page, nullptr);
    const struct {
        QString typed;
        QString message;
    } invalid[] = {
        {QString(), QStringLiteral("E-Mail ist erforderlich")},
        {QStringLiteral("praxis@"), QStringLiteral("Geben Sie eine g\u00fcltige E-Mail-Adresse ein")},
        {QStringLiteral(" praxis@example.org "), QStringLiteral("Geben Sie eine g\u00fcltige E-Mail-Adresse ein")},
    };
    for (const auto& c : invalid) {
        type(page->emailField(), c.typed);
        page->sendButton()->click();
        EXPECT_EQ(page->emailField()->errorText(), c.message);
    }
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/recover")), 0);

    // While the request runs the button is busy and a second press sends nothing more.
    nuvra::fakes::SupabaseFault slow;
    slow.pathPrefix = QStringLiteral("/auth/v1/recover");
    slow.delayMs = 200;
    fake.addFault(slow);
    type(page->emailField(), QStringLiteral("praxis@example.org"));
    page->sendButton()->click();
    EXPECT_TRUE(page->sendButton()->isBusy());
    EXPECT_FALSE(page->sendButton()->isClickable());
    page->sendButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->emailSent(); }));
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/recover")), 1);
    ASSERT_EQ(fake.outbox().size(), 1);
    EXPECT_EQ(fake.outbox().first().value(QLatin1String("email")).toString(), QStringLiteral("praxis@example.org"));
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("ConfirmationView"))->isVisible());
    EXPECT_FALSE(page->loginButton()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
    page->backButton()->click();
    EXPECT_EQ(currentRoute(), QStringLiteral("/login"));
}

TEST_F(AccountFormsUiTest, AResetRefusalShowsTheTranslatedErrorAndKeepsTheAddress)
{
    auto* page = open<ForgotPasswordPage>(QStringLiteral("/forgot-password"));
    nuvra::fakes::SupabaseFault refused;
    refused.pathPrefix = QStringLiteral("/auth/v1/recover");
    refused.status = 429;
    refused.body = R"({"code":429,"error_code":"over_email_send_rate_limit","msg":"Email rate limit exceeded"})";
    fake.addFault(refused);
    nuvra::LogCapture logs;
    type(page->emailField(), QStringLiteral("praxis@example.org"));
    page->sendButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->errorText().has_value(); }));
    EXPECT_FALSE(page->emailSent());
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(page->emailField()->text(), QStringLiteral("praxis@example.org"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Password reset error: ")));
}

TEST_F(AccountFormsUiTest, OnlyTheResetTitleFollowsTheLanguage)
{
    auto* page = open<ForgotPasswordPage>(QStringLiteral("/forgot-password"));
    const QString germanTitle = page->title();
    EXPECT_EQ(germanTitle, tr("forgotPassword.title"));
    auto* menu = page->findChild<nuvra::LanguageMenu*>();
    ASSERT_NE(menu, nullptr);
    menu->choose(QStringLiteral("fr"));
    ASSERT_TRUE(waitUntil([&] { return page->title() != germanTitle; }));
    EXPECT_EQ(page->title(), nuvra::AppTranslator(QStringLiteral("fr")).translate("forgotPassword.title"));
    EXPECT_EQ(preferences->getString(QStringLiteral("language")), QStringLiteral("fr"));
    page->sendButton()->click();
    EXPECT_EQ(page->emailField()->errorText(), QStringLiteral("E-Mail ist erforderlich"));
}

// The menu is sized without measuring its entries; every entry, flag included, must still fit.
TEST_F(AccountFormsUiTest, LanguageMenuHasRoomForEveryEntry)
{
    auto* page = open<ForgotPasswordPage>(QStringLiteral("/forgot-password"));
    auto* menu = page->findChild<nuvra::LanguageMenu*>();
    ASSERT_NE(menu, nullptr);
    auto* combo = menu->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 3);
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = QRect(QPoint(0, 0), combo->sizeHint());
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    for (int i = 0; i < combo->count(); ++i) {
        EXPECT_GE(field.width(), combo->fontMetrics().horizontalAdvance(combo->itemText(i))) << combo->itemText(i).toStdString();
    }
}

TEST_F(AccountFormsUiTest, RegistrationFieldsFollowTheirRulesAndTheMeterFollowsTheTyping)
{
    auto* page = open<RegistrationPage>(QStringLiteral("/register"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->strengthMeter()->isVisible());
    type(page->emailField(), QStringLiteral("dr.mueller@praxis.de"));
    type(page->confirmEmailField(), QStringLiteral("Dr.Mueller@praxis.de"));
    type(page->passwordField(), QStringLiteral("Abcdefghij1"));
    type(page->confirmPasswordField(), QStringLiteral("Abcdefghij2"));
    EXPECT_TRUE(page->strengthMeter()->isVisible());
    EXPECT_EQ(page->strengthMeter()->strength(), PasswordStrength::none);
    EXPECT_EQ(page->strengthMeter()->colour(), QColor(0xF4, 0x43, 0x36));
    EXPECT_DOUBLE_EQ(page->strengthMeter()->fill(), 0.15);
    EXPECT_EQ(page->strengthMeter()->label(), tr("auth.passwordMinLength"));
    page->registerButton()->click();
    EXPECT_EQ(page->confirmEmailField()->errorText(), QStringLiteral("E-Mail-Adressen stimmen nicht \u00fcberein"));
    EXPECT_EQ(page->passwordField()->errorText(), tr("auth.passwordMinLength"));
    EXPECT_EQ(page->confirmPasswordField()->errorText(), tr("auth.passwordsDoNotMatch"));

    type(page->passwordField(), QStringLiteral("dr.mueller-geheim"));
    page->registerButton()->click();
    EXPECT_EQ(page->passwordField()->errorText(), tr("auth.passwordContainsEmail"));
    type(page->passwordField(), QStringLiteral("Kaffee-Tasse-7"));
    EXPECT_EQ(page->strengthMeter()->strength(), PasswordStrength::strong);
    EXPECT_EQ(page->strengthMeter()->label(), tr("auth.passwordStrengthStrong"));
    EXPECT_FALSE(page->grab().isNull());
    EXPECT_EQ(fake.count("POST", QStringLiteral("/auth/v1/signup")), 0);
}

TEST_F(AccountFormsUiTest, AnAddressToConfirmLeadsBackToSignInAndAReadyAccountToTheSetUp)
{
    for (const bool confirmation : {true, false}) {
        SCOPED_TRACE(confirmation);
        fake.setEmailConfirmationRequired(confirmation);
        auto* page = open<RegistrationPage>(QStringLiteral("/register"));
        const QString email = confirmation ? QStringLiteral("eins@praxis.de") : QStringLiteral("zwei@praxis.de");
        type(page->emailField(), email);
        type(page->confirmEmailField(), email);
        type(page->passwordField(), kPassword);
        type(page->confirmPasswordField(), kPassword);
        nuvra::LogCapture logs;
        page->registerButton()->click();
        const QString target = confirmation ? QStringLiteral("/login") : QStringLiteral("/mfa-setup");
        ASSERT_TRUE(waitUntil([&] { return currentRoute() == target; }));
        EXPECT_EQ(snackBarText(),
                  confirmation ? tr("auth.registrationSuccessCanLogin") : tr("auth.registrationSuccess"));
        EXPECT_EQ(store->entries().at(QStringLiteral("user_password")), nuvra::hashUserPassword(kPassword));
        EXPECT_TRUE(logs.contains(QStringLiteral("Registration response - Session: ") +
                                  (confirmation ? QStringLiteral("false") : QStringLiteral("true"))));
        for (const QString& line : logs.lines()) {
            EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
        }
        EXPECT_TRUE(fake.userByEmail(email).has_value());
    }
    // The registration page was replaced; the sign-in page it was opened from stays below.
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("/login"), QStringLiteral("/mfa-setup")}));
}

TEST_F(AccountFormsUiTest, ARefusedSignUpShowsTheServicesReasonAndKeepsTheFields)
{
    fake.setLeakedPasswords({kPassword});
    auto* page = open<RegistrationPage>(QStringLiteral("/register"));
    type(page->emailField(), QStringLiteral("neu@praxis.de"));
    type(page->confirmEmailField(), QStringLiteral("neu@praxis.de"));
    type(page->passwordField(), kPassword);
    type(page->confirmPasswordField(), kPassword);
    nuvra::LogCapture logs;
    page->registerButton()->click();
    ASSERT_TRUE(waitUntil([page] { return page->errorText().has_value(); }));
    EXPECT_EQ(*page->errorText(), nuvra::errorMessageFor(page, nuvra::AppError::weakPassword(
                                                                    QStringLiteral("Password is too weak"),
                                                                    {QStringLiteral("pwned")}, QStringLiteral("422"))));
    EXPECT_TRUE(logs.contains(QStringLiteral("AuthException Details: ")));
    EXPECT_EQ(page->passwordField()->text(), kPassword);
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
}

}  // namespace
