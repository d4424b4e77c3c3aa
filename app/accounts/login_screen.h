#pragma once

#include "accounts/auth_service.h"
#include "settings/update_service.h"
#include "ui/app_page.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace nuvra {

class BusyButton;
class FormField;
class LanguageMenu;
class PageTitleBar;
class UpdateBanner;

// The page at "/login": e-mail and password, then on by the user's TOTP factors to the set-up, the
// check, or a device choice. Also offers an available update and the ways to register and reset.
class LoginScreen : public AppPage {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget* parent = nullptr);

    // The sign-in button's action.
    void submit();

    bool isLoading() const { return loading_; }
    std::optional<QString> errorText() const { return errorText_; }
    std::optional<UpdateInfo> update() const { return update_; }
    bool bannerDismissed() const { return bannerDismissed_; }

    FormField* emailField() const { return email_; }
    FormField* passwordField() const { return password_; }
    BusyButton* loginButton() const { return loginButton_; }
    UpdateBanner* updateBanner() const { return banner_; }
    QPushButton* forgotPasswordButton() const { return forgot_; }
    QPushButton* registerButton() const { return register_; }

signals:
    // After every sign-in attempt that stayed on this page.
    void attemptFinished();

protected:
    void startPage() override;
    void retranslate() override;

private:
    QCoro::Task<void> submitFlow();
    QCoro::Task<void> checkPublicUpdateForScreen();
    QCoro::Task<void> downloadUpdate();
    void setLoading(bool loading);
    void setError(std::optional<QString> text);
    void showError(const AppError& error);
    void refreshBanner();

    AuthService authService_;
    bool loading_ = false;
    std::optional<QString> errorText_;
    std::optional<UpdateInfo> update_;
    bool downloading_ = false;
    bool bannerDismissed_ = false;

    PageTitleBar* titleBar_;
    UpdateBanner* banner_;
    FormField* email_;
    FormField* password_;
    QLabel* error_;
    BusyButton* loginButton_;
    QPushButton* forgot_;
    QLabel* noAccount_;
    QPushButton* register_;
};

// The text of a translation key known only at run time; the key itself when the table lacks it.
QString translateKeyText(const QObject* context, const QString& key);

}  // namespace nuvra
