/*
 * Declares a page whose operations are public, so that they can be started directly as well as
 * through the buttons. The state accessors return copies, while the widget accessors give out
 * pointers that the page continues to own. Since the coroutines return before their work is done,
 * operationFinished() is the signal to wait for when one is started without awaiting it.
 */
#pragma once

#include "accounts/auth_service.h"
#include "ui/app_page.h"

#include <QImage>
#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

class BusyButton;
class FormField;
class PageTitleBar;

// The QR code of an enrolment, drawn from its SVG text: a null image when the SVG cannot be read.
QImage renderQrCode(const QString& svgText, int size = 200);

// The page at "/mfa-setup": the user's second factors, adding one (name, QR code and secret, first
// code), removing one, and signing out. A first confirmed factor leads on to "/home" or "/profile".
class MfaManagementPage : public AppPage {
    Q_OBJECT
public:
    // Sent as the factor's name when the name field is empty or holds only blanks.
    static inline const QString kDefaultFactorName = QStringLiteral("My Authenticator");

    explicit MfaManagementPage(QWidget* parent = nullptr);

    // Page operations.
    QCoro::Task<void> loadFactors();
    void openAddForm();
    void cancelAddForm();
    QCoro::Task<void> startEnrollment();
    void copySecretKey();
    QCoro::Task<void> verifyAndEnable();
    void cancelSetup();
    QCoro::Task<void> finishSetup();
    QCoro::Task<void> removeFactor(QString factorId);

    bool isLoading() const { return isLoading_; }
    QList<SupabaseFactor> factors() const { return factors_; }
    std::optional<TotpEnrollment> enrollmentDetails() const { return enrollmentDetails_; }
    bool isEnrolling() const { return isEnrolling_; }
    bool isSetupComplete() const { return isSetupComplete_; }
    bool showsAddFactorForm() const { return showAddFactorForm_; }
    std::optional<QString> errorMessage() const { return errorMessage_; }

    FormField* friendlyNameField() const { return friendlyName_; }
    FormField* codeField() const { return code_; }
    QPushButton* addFactorButton() const { return addFactor_; }
    BusyButton* nextButton() const { return next_; }
    QPushButton* cancelAddButton() const { return cancelAdd_; }
    BusyButton* verifyButton() const { return verify_; }
    QPushButton* cancelSetupButton() const { return cancelSetup_; }
    QPushButton* finishButton() const { return finish_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* logoutButton() const { return logout_; }
    QLabel* qrCodeLabel() const { return qr_; }
    QString secretText() const;
    QString panelErrorText() const;
    // The delete button of the factor's card.
    QToolButton* removeButtonFor(const QString& factorId) const;
    QStringList factorCardTitles() const;
    QStringList factorCardSubtitles() const;
    bool showsNoFactorsText() const;

signals:
    // Emitted when a load, an enrolment, a code check or a removal has ended, with or without
    // success, and when a removal is declined. Calls that return early because the page is busy or
    // the code is empty do not emit it, and neither does finishSetup().
    void operationFinished();

protected:
    void startPage() override;
    void retranslate() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Brings the widgets into line with the fields below; to be called after changing them.
    void rebuild();
    void rebuildFactorCards();
    void resetSetupState();
    void setLoading(bool loading);

    AuthService authService_;
    // Shared by loading, enrolling, verifying and removing. While it is set, startEnrollment() and
    // verifyAndEnable() return at once.
    bool isLoading_ = false;
    // Replaced as a whole by a successful load; a failed one keeps the earlier list.
    QList<SupabaseFactor> factors_;
    // Filled by a successful enrolment and cleared by the next attempt or by resetSetupState().
    // Its TOTP part can be absent even then.
    std::optional<TotpEnrollment> enrollmentDetails_;
    // Set once the service has answered, not when the request starts, and kept through the
    // completed state until resetSetupState().
    bool isEnrolling_ = false;
    bool isSetupComplete_ = false;
    bool showAddFactorForm_ = false;
    std::optional<QString> errorMessage_;
    // True when the current enrolment came without TOTP data; the set-up panel then shows its
    // error text alone.
    bool unreadableEnrollment_ = false;

    PageTitleBar* titleBar_;
    QToolButton* logout_;
    QLabel* registeredHeading_;
    QWidget* listSpinner_;
    QWidget* cards_;
    // Belongs to cards_ and holds a spacer after each card, so its item count is twice the number
    // of factors.
    QVBoxLayout* cardsLayout_;
    QLabel* noFactors_;
    QWidget* addForm_;
    QLabel* addHeading_;
    FormField* friendlyName_;
    QPushButton* cancelAdd_;
    BusyButton* next_;
    QWidget* setupPanel_;
    QLabel* setupHeading_;
    QLabel* setupInstructions_;
    QLabel* qr_;
    QLabel* secret_;
    QToolButton* copy_;
    FormField* code_;
    BusyButton* verify_;
    QPushButton* cancelSetup_;
    QWidget* completePanel_;
    QLabel* completeHeading_;
    QLabel* completeText_;
    QPushButton* finish_;
    QLabel* panelError_;
    QLabel* error_;
    QPushButton* addFactor_;
    QWidget* bottomSpinner_;
};

}  // namespace nuvra
