#pragma once

#include "record/patient_form_data.h"

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace nuvra {

class HttpClient;

// A free-text message to the maker, by default with the open documentation and the patient id so
// that the maker sees what it refers to. The text stays in the dialog until it was accepted.
class FeedbackDialog : public QDialog {
    Q_OBJECT
public:
    FeedbackDialog(std::optional<PatientFormData> record, std::optional<QString> patientId, QWidget* parent = nullptr,
                   HttpClient* http = nullptr);

    QCoro::Task<void> submit();

    bool isSending() const { return sending_; }
    QPlainTextEdit* messageField() const { return message_; }
    QCheckBox* includeOutput() const { return include_; }
    QPushButton* submitButton() const { return submit_; }
    const std::optional<PatientFormData>& record() const { return record_; }
    const std::optional<QString>& patientId() const { return patientId_; }

    static constexpr std::chrono::milliseconds kTimeout{5000};
    void setTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }

private:
    void refresh();

    std::optional<PatientFormData> record_;
    std::optional<QString> patientId_;
    HttpClient* http_;
    bool sending_ = false;
    std::chrono::milliseconds timeout_ = kTimeout;
    QPlainTextEdit* message_;
    QCheckBox* include_;
    QPushButton* cancel_;
    QPushButton* submit_;
};

}  // namespace nuvra
