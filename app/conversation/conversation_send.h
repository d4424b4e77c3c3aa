#pragma once

#include "cdp/cdp_send_branch.h"
#include "export/documentation_export_service.h"
#include "export/export_result_messages.h"
#include "pvs_api/api_export_branch.h"
#include "record/patient_form_data.h"
#include "record/patient_type.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace nuvra {

class AppTranslator;
class ConversationPage;

// Raised before a send saves: every section card hands its open edit to the record at once.
class FieldFlushSignal : public QObject {
    Q_OBJECT
public:
    static FieldFlushSignal& instance();
    int value() const { return value_; }
    void raise();

signals:
    void raised(int value);

private:
    int value_ = 0;
};

// The mode classes of the stored "automation_mode" text (any other text reads as native).
bool isDirectTransferMode(QStringView storedMode);
bool isSequenceFreeMode(QStringView storedMode);
bool isWordComMode(QStringView storedMode);

// The consent line under the history, once: a history that already holds it stays as it is.
PatientFormData appendConsentLine(const QString& consentText, const PatientFormData& form, bool consentGiven);
PatientFormData appendRecommendationLine(const QString& line, const PatientFormData& form);
// The sixteen sections outside the key set emptied; an empty set changes nothing.
PatientFormData withInactiveSectionsBlanked(const PatientFormData& form, const QSet<QString>& keys);
QStringList sectionsToBlank(const PatientFormData& form, const QSet<QString>& keys);
// Equal comparison keys of both names; no name on either side is no match.
bool sendPatientMatches(const std::optional<QString>& pvsName, const QString& pageName);
// "AD: " and the codes, the raw text when it holds none, "ui.noIcdCodes" when empty.
QString sendIcdLine(const PatientFormData& form, const AppTranslator& translator);

// One mode's sender as the dispatch calls it: it shows its own outcome and calls `finish` after a
// success; an error is a failure it left to the dispatch ("error.automationError").
using ModeSender = std::function<QCoro::Task<std::expected<void, QString>>(
    QPointer<ExportPageView> page, PatientFormData form, std::chrono::minutes expiration, FinishAfterSend finish)>;

struct ConversationSendOptions {
    // Empty: an exchange-file export with the process-wide store and pick-up watch.
    std::shared_ptr<DocumentationExportService> fileTransfer{};
    // Empty: the API, desktop-sequence and Word senders of the running program.
    ModeSender api{};
    ApiExportOptions apiExport{};
    ModeSender native{};
    ModeSender word{};
    // Empty: the options the app's browser pages use.
    std::optional<CdpClientOptions> cdp{};
    // The patient open in the practice system in desktop mode; empty: read from its window.
    std::function<QCoro::Task<std::optional<QString>>()> detectNativePatient{};
};

// What the send dialog shows and hands on.
struct SendConfirmationContext {
    PatientFormData form;
    std::optional<QString> pvsPatientName;
    CdpDetection cdp;
    bool patientMatches = false;
    QString icdLine;
};

// The page as the senders see it.
class ConversationExportView final : public ExportPageView {
    Q_OBJECT
public:
    explicit ConversationExportView(ConversationPage* page);
    bool isShown() const override;
    QString encryptedPatientIdentifier() const override;
    QString patientId() const override;
    std::optional<PatientType> patientType() const override;
    QString gender() const override;
    void showMessage(const ExportMessage& message) override;

signals:
    void messageShown(const nuvra::ExportMessage& message);

private:
    ConversationPage* page_;
};

// The last question before a browser or desktop send: who is sent, with which codes, and whether
// the practice system shows that patient. A mismatch blocks the send until "send anyway" is ticked.
class SendDocumentationDialog final : public QDialog {
    Q_OBJECT
public:
    SendDocumentationDialog(const QString& patientName, PatientType type, SendConfirmationContext context,
                            QWidget* parent);

    const SendConfirmationContext& context() const { return context_; }
    bool sendEnabled() const { return context_.patientMatches || sendAnyway_; }
    QPushButton* sendButton() const { return sendButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QCheckBox* sendAnywayBox() const { return sendAnywayBox_; }
    QLabel* warningLabel() const { return warning_; }
    // The send button, as a click does.
    void pressSend();

signals:
    void sendConfirmed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void cancel();

    SendConfirmationContext context_;
    bool sendAnyway_ = false;
    QPushButton* sendButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QCheckBox* sendAnywayBox_ = nullptr;
    QLabel* warning_ = nullptr;
};

}  // namespace nuvra
