/*
 * Collects an address and a password, each entered twice, and registers an account with them.
 * submit() ignores repeated triggers and starts submitFlow(), which validates the form, registers,
 * stores the password hash and then navigates, stopping at the first step that fails. loading_ and
 * the busy button span the whole attempt, and after each wait the coroutine tests whether the page
 * still exists. With a session the user goes on to the second-factor setup, without one back to
 * the previous page.
 */
#include "accounts/registration_page.h"

#include "accounts/login_screen.h"
#include "accounts/password_rules.h"
#include "platform/log.h"
#include "settings/update_banner.h"
#include "ui/error_messages.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// Registers the route during static initialisation; the arguments are ignored, as the page needs
// none.
const bool registered = [] {
    RouteTable::registerRoute(routes::kRegister, [](const QVariant&) -> QWidget* { return new RegistrationPage; });
    return true;
}();

}  // namespace

RegistrationPage::RegistrationPage(QWidget* parent)
    : AppPage(parent),
      email_(new FormField(QString(), theme::icon(QStringLiteral("email")),
                           combinedFieldValidator({requiredFieldValidator(QStringLiteral("E-Mail ist erforderlich")),
                                                   emailFieldValidator(QStringLiteral(
                                                       "Geben Sie eine g\u00fcltige E-Mail-Adresse ein"))}))),
      confirmEmail_(new FormField(QString(), theme::icon(QStringLiteral("email")))),
      password_(new FormField(QString(), theme::icon(QStringLiteral("lock")), {}, true)),
      meter_(new PasswordStrengthMeter),
      confirmPassword_(new FormField(QString(), theme::icon(QStringLiteral("lock")), {}, true)),
      error_(errorTextLabel()), register_(new BusyButton(QString())), haveAccount_(new QLabel), login_(new QPushButton)
{
    setObjectName(QStringLiteral("RegistrationPage"));
    email_->setObjectName(QStringLiteral("EmailField"));
    confirmEmail_->setObjectName(QStringLiteral("ConfirmEmailField"));
    password_->setObjectName(QStringLiteral("PasswordField"));
    confirmPassword_->setObjectName(QStringLiteral("ConfirmPasswordField"));
    // The validators of the repeated fields are set here because they read the first field through
    // this, at the moment of validation. They therefore compare with its current text and not with
    // a copy.
    confirmEmail_->setValidator([this](const QString& text) -> std::optional<QString> {
        if (text.isEmpty()) {
            return QStringLiteral("E-Mail-Best\u00e4tigung ist erforderlich");
        }
        // Compares the raw texts, so a trailing space in only one of the two fields counts as a
        // difference, although submitFlow() trims the address later.
        if (text != email_->text()) {
            return QStringLiteral("E-Mail-Adressen stimmen nicht \u00fcberein");
        }
        return std::nullopt;
    });
    password_->setValidator([this](const QString& text) { return validatePassword(text); });
    confirmPassword_->setValidator([this](const QString& text) -> std::optional<QString> {
        // Two empty fields match here; the missing password is reported by validatePassword().
        if (text == password_->text()) {
            return std::nullopt;
        }
        return this->text("auth.passwordsDoNotMatch");
    });

    const ScrollingPage frame = buildScrollingPage(this, {new LanguageMenu}, 800, 20);
    titleBar_ = frame.titleBar;
    auto* column = new QVBoxLayout(frame.column);
    column->setSpacing(12);
    column->addWidget(buildAppLogo(), 0, Qt::AlignHCenter);
    column->addWidget(email_);
    column->addWidget(confirmEmail_);
    column->addWidget(password_);
    column->addWidget(meter_);
    column->addWidget(confirmPassword_);
    column->addWidget(error_);
    column->addWidget(register_);
    auto* loginRow = new QHBoxLayout;
    loginRow->addStretch(1);
    loginRow->addWidget(haveAccount_);
    login_->setStyleSheet(theme::textButtonStyle());
    loginRow->addWidget(login_);
    loginRow->addStretch(1);
    column->addLayout(loginRow);
    column->addStretch(1);

    connect(password_, &FormField::textChanged, this, [this](const QString& typed) {
        typedPassword_ = typed;
        meter_->setPassword(typed);
    });
    connect(register_, &BusyButton::clicked, this, &RegistrationPage::submit);
    for (FormField* field : {email_, confirmEmail_, password_, confirmPassword_}) {
        connect(field->edit(), &QLineEdit::returnPressed, this, &RegistrationPage::submit);
    }
    connect(login_, &QPushButton::clicked, this, [this] {
        // Leaves by popping, so the page that opened this one appears again and no second sign-in
        // page is stacked on top.
        if (Navigator* nav = navigator()) {
            nav->pop();
        }
    });
    // The fields and buttons were created with empty texts, so this call gives them their first
    // labels.
    retranslate();
}

void RegistrationPage::retranslate()
{
    titleBar_->setTitle(text("auth.createAccountTitle"));
    email_->setLabel(text("auth.email"));
    confirmEmail_->setLabel(text("auth.confirmEmail"));
    password_->setLabel(text("auth.password"));
    password_->setHelper(text("auth.passwordMinLengthHelper"));
    confirmPassword_->setLabel(text("auth.confirmPassword"));
    register_->setText(text("auth.registerButton"));
    haveAccount_->setText(text("auth.alreadyHaveAccount"));
    login_->setText(text("auth.login"));
    meter_->update();
}

std::optional<QString> RegistrationPage::validatePassword(const QString& typed) const
{
    if (typed.isEmpty()) {
        return text("auth.passwordRequired");
    }
    // The address is trimmed just as for the registration, so the name check sees what will be
    // sent. It uses the address as it stands at validation time.
    const auto violation = checkPasswordRules(typed, email_->text().trimmed());
    if (!violation) {
        return std::nullopt;
    }
    switch (*violation) {
    case PasswordRuleViolation::tooShort:
        return text("auth.passwordMinLength");
    case PasswordRuleViolation::containsAppName:
        return text("auth.passwordContainsAppName");
    case PasswordRuleViolation::containsEmailName:
        return text("auth.passwordContainsEmail");
    }
    return std::nullopt;
}

void RegistrationPage::setError(std::optional<QString> message)
{
    errorText_ = std::move(message);
    setErrorText(error_, errorText_);
}

void RegistrationPage::submit()
{
    // The button and Return in any field all end here, so this test is what keeps one attempt from
    // starting while another is running.
    if (loading_) {
        return;
    }
    submitFlow();
}

QCoro::Task<void> RegistrationPage::submitFlow()
{
    // Validation comes before loading_ is set, so returning here leaves nothing to reset.
    if (!validateForm({email_, confirmEmail_, password_, confirmPassword_})) {
        co_return;
    }
    QPointer<RegistrationPage> self(this);
    loading_ = true;
    register_->setBusy(true);
    setError(std::nullopt);
    // Copied before the first wait: the hash stored later must belong to the password that was
    // registered, even if the field changes in between.
    const QString password = password_->text();
    // Ends an attempt that leaves the user on this page. The signal comes last, so its receivers
    // find the page idle and any error already set.
    const auto finish = [self] {
        if (self) {
            self->loading_ = false;
            self->register_->setBusy(false);
            emit self->attemptFinished();
        }
    };
    const auto failed = [self](const AppError& error) {
        log(QStringLiteral("Registration Error: ") + error.toString());
        if (error.kind == AppErrorKind::authentication) {
            log(QStringLiteral("AuthException Details: {message: %1, statusCode: %2}")
                    .arg(error.message, error.statusCode.value_or(QStringLiteral("null"))));
        }
        // The error is logged in any case, but shown only while the page exists.
        if (self) {
            self->setError(errorMessageFor(self, error));
        }
    };

    const auto response = co_await authService_.registerAccount(email_->text().trimmed(), password, QJsonObject());
    if (!self) {
        co_return;
    }
    if (!response) {
        failed(response.error());
        finish();
        co_return;
    }
    log(QStringLiteral("Registration response - User: ") +
        (response->user ? response->user->id : QStringLiteral("null")));
    log(QStringLiteral("Registration response - Session: ") +
        (response->session ? QStringLiteral("true") : QStringLiteral("false")));
    log(QStringLiteral("Registration response - User email confirmed: ") +
        (response->user && response->user->emailConfirmedAt ? *response->user->emailConfirmedAt
                                                             : QStringLiteral("null")));
    // A successful call may still bring no user, and then there is no account to go on with.
    if (!response->user) {
        setError(text("auth.registrationFailed"));
        finish();
        co_return;
    }
    // Runs with or without a session. If it fails, the account has already been registered, yet
    // the user stays here with the error.
    const auto stored = co_await authService_.storeNewUsersPasswordHash(password);
    if (!self) {
        co_return;
    }
    if (!stored) {
        log(QStringLiteral("Registration Error: ") + stored.error().toString());
        // This error carries a translation key instead of finished text, so it is translated for
        // the page's language.
        setError(translateKeyText(this, stored.error().messageKey));
        finish();
        co_return;
    }
    Navigator* nav = navigator();
    if (nav == nullptr) {
        finish();
        co_return;
    }
    const bool signedIn = response->session.has_value();
    // Fetched before navigating, because text() belongs to this page, which the next step may
    // remove. For the same reason the notice uses the local nav and message, and nothing
    // afterwards touches a member.
    const QString message = signedIn ? text("auth.registrationSuccess") : text("auth.registrationSuccessCanLogin");
    if (signedIn) {
        // Replaces this page, so going back from the setup does not lead to the filled-in form.
        // The other branch needs no new page, since the user returns to where registration was
        // opened.
        nav->pushReplacementNamed(routes::kMfaSetup);
    } else {
        nav->pop();
    }
    // The notice belongs to the page the user now sees.
    showSnackBar(nav->currentPage(), message, SnackBarColour::green);
}

}  // namespace nuvra
