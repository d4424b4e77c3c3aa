#pragma once

#include "accounts/auth_service.h"
#include "ui/app_page.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace nuvra {

class BusyButton;
class FormField;
class PageTitleBar;
class PasswordStrengthMeter;

// The page at "/register": the address twice, the password twice under the password rules, with a
// strength meter; then back to sign-in (the address must be confirmed) or on to the factor set-up.
class RegistrationPage : public AppPage {
    Q_OBJECT
public:
    explicit RegistrationPage(QWidget* parent = nullptr);

    void submit();
    // The password field's check.
    std::optional<QString> validatePassword(const QString& text) const;

    bool isLoading() const { return loading_; }
    std::optional<QString> errorText() const { return errorText_; }
    FormField* emailField() const { return email_; }
    FormField* confirmEmailField() const { return confirmEmail_; }
    FormField* passwordField() const { return password_; }
    FormField* confirmPasswordField() const { return confirmPassword_; }
    PasswordStrengthMeter* strengthMeter() const { return meter_; }
    BusyButton* registerButton() const { return register_; }
    QPushButton* loginButton() const { return login_; }

signals:
    void attemptFinished();

protected:
    void retranslate() override;

private:
    QCoro::Task<void> submitFlow();
    void setError(std::optional<QString> text);

    AuthService authService_;
    bool loading_ = false;
    std::optional<QString> errorText_;
    QString typedPassword_;
    PageTitleBar* titleBar_;
    FormField* email_;
    FormField* confirmEmail_;
    FormField* password_;
    PasswordStrengthMeter* meter_;
    FormField* confirmPassword_;
    QLabel* error_;
    BusyButton* register_;
    QLabel* haveAccount_;
    QPushButton* login_;
};

}  // namespace nuvra
