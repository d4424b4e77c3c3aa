#include "accounts/forgot_password_page.h"

#include "platform/log.h"
#include "ui/error_messages.h"
#include "ui/form_fields.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nuvra {
namespace {

const bool registered = [] {
    RouteTable::registerRoute(routes::kForgotPassword,
                              [](const QVariant&) -> QWidget* { return new ForgotPasswordPage; });
    return true;
}();

QLabel* iconLabel(const QString& role, int size)
{
    auto* label = new QLabel;
    label->setPixmap(theme::icon(role).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* textLabel(const QString& text, int pointSize, bool bold, const QColor& colour = theme::kText)
{
    auto* label = new QLabel(text);
    label->setFont(theme::font(pointSize, bold ? QFont::Bold : QFont::Normal));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    return label;
}

}  // namespace

ForgotPasswordPage::ForgotPasswordPage(QWidget* parent)
    : AppPage(parent), views_(new QStackedWidget),
      email_(new FormField(QStringLiteral("E-Mail"), theme::icon(QStringLiteral("email")),
                           combinedFieldValidator({requiredFieldValidator(QStringLiteral("E-Mail ist erforderlich")),
                                                   emailFieldValidator(QStringLiteral(
                                                       "Geben Sie eine g\u00fcltige E-Mail-Adresse ein"))}))),
      error_(errorTextLabel()), send_(new BusyButton(QStringLiteral("LINK ZUM ZUR\u00dcCKSETZEN SENDEN"))),
      login_(new QPushButton(QStringLiteral("Login"))), back_(new QPushButton(QStringLiteral("Zur\u00fcck zum Login")))
{
    setObjectName(QStringLiteral("ForgotPasswordPage"));
    email_->setObjectName(QStringLiteral("EmailField"));
    const ScrollingPage frame = buildScrollingPage(this, {new LanguageMenu}, 800, 20);
    titleBar_ = frame.titleBar;
    auto* column = new QVBoxLayout(frame.column);
    column->addWidget(views_);
    column->addStretch(1);

    auto* request = new QWidget;
    auto* requestLayout = new QVBoxLayout(request);
    requestLayout->setSpacing(16);
    requestLayout->addWidget(iconLabel(QStringLiteral("lockReset"), 80));
    requestLayout->addWidget(textLabel(QStringLiteral("Passwort vergessen?"), 24, true));
    requestLayout->addWidget(textLabel(QStringLiteral("Geben Sie Ihre E-Mail-Adresse ein und wir senden Ihnen einen "
                                                      "Link zum Zur\u00fccksetzen Ihres Passworts."),
                                       16, false, theme::kSecondaryText));
    requestLayout->addWidget(email_);
    requestLayout->addWidget(error_);
    requestLayout->addWidget(send_);
    auto* rememberRow = new QHBoxLayout;
    rememberRow->addStretch(1);
    rememberRow->addWidget(new QLabel(QStringLiteral("Erinnern Sie sich an Ihr Passwort?")));
    login_->setStyleSheet(theme::textButtonStyle());
    rememberRow->addWidget(login_);
    rememberRow->addStretch(1);
    requestLayout->addLayout(rememberRow);

    auto* confirmation = new QWidget;
    confirmation->setObjectName(QStringLiteral("ConfirmationView"));
    auto* confirmationLayout = new QVBoxLayout(confirmation);
    confirmationLayout->setSpacing(16);
    auto* check = iconLabel(QStringLiteral("checkCircle"), 60);
    confirmationLayout->addWidget(check);
    confirmationLayout->addWidget(textLabel(QStringLiteral("Link zum Zur\u00fccksetzen gesendet!"), 20, true));
    confirmationLayout->addWidget(textLabel(QStringLiteral("Bitte \u00fcberpr\u00fcfen Sie Ihre E-Mails und folgen "
                                                           "Sie den Anweisungen, um Ihr Passwort zur\u00fcckzusetzen."),
                                            16, false));
    back_->setStyleSheet(theme::filledButtonStyle());
    confirmationLayout->addWidget(back_);

    views_->addWidget(request);
    views_->addWidget(confirmation);
    connect(send_, &BusyButton::clicked, this, &ForgotPasswordPage::submit);
    connect(email_->edit(), &QLineEdit::returnPressed, this, &ForgotPasswordPage::submit);
    connect(login_, &QPushButton::clicked, this, &ForgotPasswordPage::goBack);
    connect(back_, &QPushButton::clicked, this, &ForgotPasswordPage::goBack);
    retranslate();
}

void ForgotPasswordPage::retranslate()
{
    titleBar_->setTitle(text("forgotPassword.title"));
}

QString ForgotPasswordPage::title() const
{
    return titleBar_->title();
}

void ForgotPasswordPage::goBack()
{
    if (Navigator* nav = navigator()) {
        nav->pop();
    }
}

void ForgotPasswordPage::submit()
{
    if (loading_ || emailSent_) {
        return;
    }
    submitFlow();
}

QCoro::Task<void> ForgotPasswordPage::submitFlow()
{
    if (!email_->validate()) {
        co_return;
    }
    QPointer<ForgotPasswordPage> self(this);
    loading_ = true;
    send_->setBusy(true);
    errorText_.reset();
    setErrorText(error_, errorText_);
    const auto result = co_await authService_.requestPasswordReset(email_->text().trimmed());
    if (!self) {
        co_return;
    }
    if (result) {
        emailSent_ = true;
        views_->setCurrentIndex(1);
    } else {
        log(QStringLiteral("Password reset error: ") + result.error().toString());
        errorText_ = errorMessageFor(this, result.error());
        setErrorText(error_, errorText_);
    }
    loading_ = false;
    send_->setBusy(false);
    emit attemptFinished();
}

}  // namespace nuvra
