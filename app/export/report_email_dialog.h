#pragma once

#include "export/report_email_prefill.h"
#include "export/report_email_service.h"

#include <QDialog>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace nuvra {

// The password as the patient has to type it: large, bold, monospace, widely spaced, selectable.
void stylePasswordLabel(QLabel* label);

// Asks for the patient's address, the doctor's name and the patient's consent before a report
// e-mail; shows the last one sent for this patient with its password.
class ReportEmailDialog final : public QDialog {
    Q_OBJECT
public:
    ReportEmailDialog(const QString& initialEmail, const QStringList& doctorNames,
                      const std::optional<ReportEmailMeta>& previous, QWidget* parent);

    // Set once the send button closed the dialog.
    const std::optional<ReportEmailRequest>& request() const { return request_; }
    const ReportEmailPrefill& prefill() const { return prefill_; }

    QLineEdit* emailField() const { return email_; }
    QLineEdit* doctorNameField() const { return doctorName_; }
    QLabel* emailError() const { return emailError_; }
    QToolButton* historyButton() const { return historyButton_; }
    QMenu* historyMenu() const { return historyMenu_; }
    QCheckBox* consentBox() const { return consent_; }
    QWidget* consentRow() const { return consentRow_; }
    QFrame* previousBox() const { return previousBox_; }
    QLabel* previousPasswordLabel() const { return previousPassword_; }
    QLabel* previousDateLabel() const { return previousDate_; }
    QLabel* previousAddressLabel() const { return previousAddress_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void submit();

    ReportEmailPrefill prefill_;
    std::optional<ReportEmailRequest> request_;
    QLineEdit* email_ = nullptr;
    QLabel* emailError_ = nullptr;
    QLineEdit* doctorName_ = nullptr;
    QToolButton* historyButton_ = nullptr;
    QMenu* historyMenu_ = nullptr;
    QCheckBox* consent_ = nullptr;
    QWidget* consentRow_ = nullptr;
    QFrame* previousBox_ = nullptr;
    QLabel* previousPassword_ = nullptr;
    QLabel* previousDate_ = nullptr;
    QLabel* previousAddress_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Opens the dialog over the context's window and waits for it: the request, or none when cancelled
// or when the context went meanwhile.
QCoro::Task<std::optional<ReportEmailRequest>> showReportEmailDialog(QWidget* context, QString initialEmail,
                                                                      QStringList doctorNames,
                                                                      std::optional<ReportEmailMeta> previous);

}  // namespace nuvra
