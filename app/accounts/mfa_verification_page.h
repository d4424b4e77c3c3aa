#pragma once

#include "accounts/auth_service.h"
#include "accounts/mfa_route_arguments.h"
#include "ui/app_page.h"
#include "ui/route_table.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace nuvra {

class BusyButton;
class PageTitleBar;

// Signs out and leaves the whole stack to the sign-in page; a failure to clear the local data shows
// "mfa.logoutError" and keeps the page. Shared by the factor check and the factor management.
QCoro::Task<void> signOutAndReturnToLogin(AppPage* page);

// The page at "/mfa": six code boxes for the current TOTP factor; a correct code continues home.
class MfaVerificationPage : public AppPage {
    Q_OBJECT
public:
    using ResultCallback = std::function<void(bool verified)>;

    MfaVerificationPage(MfaRouteArguments arguments, ResultCallback onResult, QWidget* parent = nullptr);

    void setOnResult(ResultCallback onResult) { onResult_ = std::move(onResult); }

    void verify();
    QString joinedCode() const;
    void clearCode();
    void switchFactor(const QString& id, const std::optional<QString>& name);

    QString currentFactorId() const { return currentFactorId_; }
    std::optional<QString> currentFactorName() const { return currentFactorName_; }
    std::optional<QString> errorText() const { return errorText_; }
    bool isVerifying() const { return verifying_; }
    QLineEdit* codeInput(int index) const { return inputs_[std::size_t(index)]; }
    BusyButton* confirmButton() const { return confirm_; }
    QPushButton* switchDeviceButton() const { return switchDevice_; }
    QPushButton* cancelButton() const { return cancel_; }
    QToolButton* logoutButton() const { return logout_; }
    QString verifyingWithText() const;

signals:
    void verificationFinished();

protected:
    void startPage() override;
    void retranslate() override;

private:
    QCoro::Task<void> verifyFlow();
    QCoro::Task<void> openDeviceSwitch();
    void onInputChanged(int index, const QString& text);
    void setError(std::optional<QString> text);
    void refresh();

    MfaRouteArguments arguments_;
    ResultCallback onResult_;
    AuthService authService_;
    bool verifying_ = false;
    bool autoSubmitted_ = false;
    bool spreading_ = false;
    QString currentFactorId_;
    std::optional<QString> currentFactorName_;
    std::optional<QString> errorText_;

    PageTitleBar* titleBar_;
    QToolButton* logout_;
    QLabel* heading_;
    QLabel* subheading_;
    QLabel* verifyingWith_;
    std::array<QLineEdit*, 6> inputs_{};
    QLabel* error_;
    BusyButton* confirm_;
    QPushButton* switchDevice_;
    QPushButton* cancel_;
};

}  // namespace nuvra
