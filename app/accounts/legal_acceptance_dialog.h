#pragma once

#include "accounts/legal_service.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace nuvra {

class BusyButton;

// A signer name: at least three characters and two words once trimmed.
bool isValidSignerName(const QString& name);

// The pending document with its summary and PDF, the signer's name and role and the explicit
// acceptance. Closes with Accepted after a stored acceptance and Rejected on "later".
class LegalAcceptanceDialog : public QDialog {
    Q_OBJECT
public:
    explicit LegalAcceptanceDialog(LegalDocument document, LegalService service = LegalService(),
                                   QWidget* parent = nullptr);

    // The dialog's accept action ("accept" is QDialog's own slot).
    QCoro::Task<void> acceptDocument();
    QCoro::Task<void> openDocumentPdf();

    bool isBusy() const { return busy_; }
    std::optional<QString> errorText() const { return errorText_; }
    bool canAccept() const;

    QLineEdit* signerNameField() const { return name_; }
    QRadioButton* roleButton(SignerRole role) const;
    QCheckBox* acceptCheckbox() const { return checkbox_; }
    BusyButton* acceptButton() const { return acceptButton_; }
    QPushButton* laterButton() const { return later_; }
    QPushButton* pdfButton() const { return pdf_; }

signals:
    void acceptFinished();

private:
    std::optional<SignerRole> chosenRole() const;
    void refresh();

    LegalDocument document_;
    LegalService service_;
    bool busy_ = false;
    std::optional<QString> errorText_;
    QLineEdit* name_;
    QRadioButton* owner_;
    QRadioButton* representative_;
    QCheckBox* checkbox_;
    QLabel* error_;
    QPushButton* pdf_;
    QPushButton* later_;
    BusyButton* acceptButton_;
};

}  // namespace nuvra
