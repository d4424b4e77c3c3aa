#pragma once

#include "accounts/auth_service.h"
#include "ui/app_page.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace nuvra {

class BusyButton;
class FormField;
class PageTitleBar;

// The page at "/forgot-password": asks for the address and has the reset link sent. Only its title
// follows the language; the rest is German.
class ForgotPasswordPage : public AppPage {
    Q_OBJECT
public:
    explicit ForgotPasswordPage(QWidget* parent = nullptr);

    void submit();

    bool isLoading() const { return loading_; }
    bool emailSent() const { return emailSent_; }
    std::optional<QString> errorText() const { return errorText_; }
    FormField* emailField() const { return email_; }
    BusyButton* sendButton() const { return send_; }
    QPushButton* loginButton() const { return login_; }
    QPushButton* backButton() const { return back_; }
    QString title() const;

signals:
    void attemptFinished();

protected:
    void retranslate() override;

private:
    QCoro::Task<void> submitFlow();
    void goBack();

    AuthService authService_;
    bool loading_ = false;
    bool emailSent_ = false;
    std::optional<QString> errorText_;
    PageTitleBar* titleBar_;
    QStackedWidget* views_;
    FormField* email_;
    QLabel* error_;
    BusyButton* send_;
    QPushButton* login_;
    QPushButton* back_;
};

}  // namespace nuvra
