/*
 * Signs a user in and leads on to the second factor. submit() starts submitFlow(), which validates
 * the form, signs in, stores the password hash, loads the categories and lists the verified
 * factors, then replaces this page with the setup or the code page. Each wait can outlast the
 * page, so the flow tests a QPointer after it before touching members. Apart from that, the page
 * looks for an update when it starts and shows it in a banner driven by update_, downloading_ and
 * bannerDismissed_.
 */
#include "accounts/login_screen.h"

#include "accounts/factor_dialogs.h"
#include "accounts/mfa_route_arguments.h"
#include "platform/log.h"
#include "settings/category_configuration_service.h"
#include "settings/update_banner.h"
#include "ui/dialog_support.h"
#include "ui/error_messages.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// Runs during static initialisation, so the route is known before the navigator asks for it; the
// factory builds a new page on each call.
const bool registered = [] {
    RouteTable::registerRoute(routes::kLogin, [](const QVariant&) -> QWidget* { return new LoginScreen; });
    return true;
}();

}  // namespace

// For keys known only at run time, such as those carried by errors. The raw key goes along with
// the lookup result as the second argument.
QString translateKeyText(const QObject* context, const QString& key)
{
    return AppTranslator::of(context).translate(TranslationTable::builtIn().find(key), key);
}

LoginScreen::LoginScreen(QWidget* parent)
    : AppPage(parent), banner_(new UpdateBanner),
      email_(new FormField(QString(), theme::icon(QStringLiteral("email")))),
      password_(new FormField(QString(), theme::icon(QStringLiteral("lock")), {}, true)), error_(errorTextLabel()),
      loginButton_(new BusyButton(QString())), forgot_(new QPushButton), noAccount_(new QLabel),
      register_(new QPushButton)
{
    setObjectName(QStringLiteral("LoginScreen"));
    email_->setObjectName(QStringLiteral("EmailField"));
    password_->setObjectName(QStringLiteral("PasswordField"));
    loginButton_->setObjectName(QStringLiteral("LoginButton"));
    forgot_->setObjectName(QStringLiteral("ForgotPasswordButton"));
    register_->setObjectName(QStringLiteral("RegisterButton"));
    forgot_->setStyleSheet(theme::textButtonStyle());
    register_->setStyleSheet(theme::textButtonStyle());

    const ScrollingPage frame = buildScrollingPage(this, {new LanguageMenu}, 800, 20);
    titleBar_ = frame.titleBar;

    auto* column = new QVBoxLayout(frame.column);
    column->setSpacing(16);
    column->addWidget(banner_);
    column->addWidget(buildAppLogo(), 0, Qt::AlignHCenter);
    column->addWidget(email_);
    column->addWidget(password_);
    column->addWidget(error_);
    column->addWidget(loginButton_);
    column->addWidget(forgot_, 0, Qt::AlignHCenter);
    auto* registerRow = new QHBoxLayout;
    registerRow->addStretch(1);
    registerRow->addWidget(noAccount_);
    registerRow->addWidget(register_);
    registerRow->addStretch(1);
    column->addLayout(registerRow);
    column->addStretch(1);

    connect(loginButton_, &BusyButton::clicked, this, &LoginScreen::submit);
    connect(email_->edit(), &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(password_->edit(), &QLineEdit::returnPressed, this, &LoginScreen::submit);
    // Pushed on top, unlike the replacements at the end of submitFlow(), so this page stays
    // underneath.
    connect(forgot_, &QPushButton::clicked, this, [this] {
        if (Navigator* nav = navigator()) {
            nav->pushNamed(routes::kForgotPassword);
        }
    });
    connect(register_, &QPushButton::clicked, this, [this] {
        if (Navigator* nav = navigator()) {
            nav->pushNamed(routes::kRegister);
        }
    });
    connect(banner_, &UpdateBanner::downloadRequested, this, [this] { downloadUpdate(); });
    connect(banner_, &UpdateBanner::dismissed, this, [this] {
        // Lasts as long as this page object: an update found later stays hidden here, while a new
        // LoginScreen starts with its own flag.
        bannerDismissed_ = true;
        refreshBanner();
    });
    // The widgets were created with empty texts; this first call fills them in, and it needs
    // titleBar_ to be set.
    retranslate();
}

void LoginScreen::retranslate()
{
    titleBar_->setTitle(text("auth.login"));
    email_->setLabel(text("auth.email"));
    // Validators hold texts already translated, so they are replaced along with the labels. An
    // address of the wrong form gets the "auth.invalidCredentials" text.
    email_->setValidator(combinedFieldValidator(
        {requiredFieldValidator(text("auth.emailRequired")), emailFieldValidator(text("auth.invalidCredentials"))}));
    password_->setLabel(text("auth.password"));
    password_->setValidator(requiredFieldValidator(text("auth.passwordRequired")));
    loginButton_->setText(text("auth.loginButton"));
    forgot_->setText(text("auth.forgotPassword"));
    noAccount_->setText(text("auth.dontHaveAccount"));
    register_->setText(text("auth.register"));
}

void LoginScreen::startPage()
{
    checkPublicUpdateForScreen();
}

QCoro::Task<void> LoginScreen::checkPublicUpdateForScreen()
{
    QPointer<LoginScreen> self(this);
    const std::optional<UpdateInfo> found = co_await UpdateService::fetchPublicManifest();
    // No update and a failed look-up are treated alike: the banner stays as it was and the user
    // sees no message.
    if (!self || !found) {
        co_return;
    }
    update_ = found;
    refreshBanner();
}

void LoginScreen::refreshBanner()
{
    // Pushes all three states at once, so callers change a field and call this without caring
    // which part it affects.
    banner_->setUpdate(update_);
    banner_->setDownloading(downloading_);
    banner_->setVisible(update_.has_value() && !bannerDismissed_);
}

QCoro::Task<void> LoginScreen::downloadUpdate()
{
    // Blocks a second download while one is running, and a request without a found update.
    if (!update_ || downloading_) {
        co_return;
    }
    QPointer<LoginScreen> self(this);
    downloading_ = true;
    refreshBanner();
    const bool installed = co_await UpdateService::downloadAndInstall(*update_);
    if (!self) {
        co_return;
    }
    downloading_ = false;
    refreshBanner();
    if (!installed) {
        // The service may name the reason by key; without one the general update text is shown.
        const std::optional<QString> key = UpdateService::lastErrorKey();
        showErrorSnackBar(this, key ? translateKeyText(this, *key) : text("error.update"));
    }
}

void LoginScreen::setLoading(bool loading)
{
    loading_ = loading;
    loginButton_->setBusy(loading);
}

void LoginScreen::setError(std::optional<QString> message)
{
    errorText_ = std::move(message);
    setErrorText(error_, errorText_);
}

void LoginScreen::submit()
{
    // The button and the return key in either field both end here, so this check is what stops a
    // second sign-in during a running one.
    if (loading_) {
        return;
    }
    submitFlow();
}

void LoginScreen::showError(const AppError& error)
{
    log(QStringLiteral("Login Error: ") + error.toString());
    // Authentication errors get a further line with the status code, written as "null" when there
    // is none.
    if (error.kind == AppErrorKind::authentication) {
        log(QStringLiteral("AuthException Details: {message: %1, statusCode: %2}")
                .arg(error.message, error.statusCode.value_or(QStringLiteral("null"))));
    }
    log(QStringLiteral("Login error: ") + error.toString());
    setError(errorMessageFor(this, error));
}

QCoro::Task<void> LoginScreen::submitFlow()
{
    // Leaves before loading is set, so an invalid form neither shows the busy button nor emits
    // attemptFinished.
    if (!validateForm({email_, password_})) {
        co_return;
    }
    QPointer<LoginScreen> self(this);
    setLoading(true);
    setError(std::nullopt);
    // Both values are copied before the first wait, as the fields stay editable meanwhile. The
    // address is trimmed; the password is not, since blanks can belong to it.
    const QString email = email_->text().trimmed();
    const QString password = password_->text();
    // Called on the exits that keep the user on this page. The exits that replace the page skip
    // it, so loading_ stays set and further submits are ignored.
    const auto finish = [self] {
        if (self) {
            self->setLoading(false);
            emit self->attemptFinished();
        }
    };

    const auto response = co_await authService_.signIn(email, password);
    if (!self) {
        co_return;
    }
    if (!response) {
        showError(response.error());
        finish();
        co_return;
    }
    // A response without an error can still lack a user, which counts as a failed login.
    if (!response->user) {
        setError(text("auth.loginFailed"));
        finish();
        co_return;
    }
    // Needs the signed-in user, so it follows the sign-in; a failure stops the flow before any
    // second-factor page opens.
    const auto stored = co_await authService_.storeNewUsersPasswordHash(password);
    if (!self) {
        co_return;
    }
    if (!stored) {
        log(QStringLiteral("Login Error: ") + stored.error().toString());
        setError(translateKeyText(this, stored.error().messageKey));
        finish();
        co_return;
    }
    log(QStringLiteral("[LoginScreen] Loading category configurations after login"));
    co_await CategoryConfigurationService::instance().loadCategories(true);
    if (!self) {
        co_return;
    }
    const auto factors = co_await authService_.listVerifiedFactors();
    if (!self) {
        co_return;
    }
    if (!factors) {
        showError(factors.error());
        finish();
        co_return;
    }
    // Only "totp" factors count from here on. With one "totp" and one "phone" factor the list has
    // 1 entry and no choice is offered; with "phone" alone it is empty and setup opens.
    QList<MfaFactorChoice> totp;
    for (const SupabaseFactor& factor : *factors) {
        if (factor.factorType == QLatin1String("totp")) {
            totp << MfaFactorChoice{factor.id, factor.friendlyName};
        }
    }
    Navigator* nav = navigator();
    if (nav == nullptr) {
        finish();
        co_return;
    }
    if (totp.isEmpty()) {
        nav->pushReplacementNamed(routes::kMfaSetup);
        co_return;
    }
    if (totp.size() == 1) {
        nav->pushReplacementNamed(routes::kMfa,
                                  MfaRouteArguments{totp.first().id, totp.first().name, std::nullopt}.toVariant());
        co_return;
    }
    // The page is the dialog's parent, so destroying the page takes the dialog with it; the
    // QPointer notices that.
    QPointer<FactorChoiceDialog> dialog = new FactorChoiceDialog(totp, this);
    co_await showDialog(dialog);
    if (!self) {
        co_return;
    }
    // The choice must be read before deleteLater(), which is needed because the dialog would
    // otherwise live on as a child of the page.
    const std::optional<MfaFactorChoice> chosen = dialog ? dialog->chosen() : std::nullopt;
    if (dialog) {
        dialog->deleteLater();
    }
    // Closing the dialog without choosing ends the attempt and makes the button usable again.
    if (!chosen) {
        finish();
        co_return;
    }
    // Looked up afresh, since the pointer fetched before the dialog may be out of date after the
    // wait. The full list goes along with the chosen factor, unlike the single-factor case.
    nav = navigator();
    if (nav != nullptr) {
        nav->pushReplacementNamed(routes::kMfa, MfaRouteArguments{chosen->id, chosen->name, totp}.toVariant());
    }
}

}  // namespace nuvra
