#pragma once

#include "content/quick_template.h"
#include "conversation/template_apply_result.h"
#include "conversation/template_fill_outcome.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace nuvra {

class HttpClient;
class PatientFormNotifier;
class PatientTables;
class RecordingSessionController;

using TemplateFields = QList<std::pair<QString, QString>>;

struct TemplateReplaceRequest {
    QString newName;
    std::optional<QString> currentName;  // the template bound before, if any
    bool operator==(const TemplateReplaceRequest&) const = default;
};

struct TemplateFillResult {
    TemplateFillOutcome outcome = TemplateFillOutcome::unchanged;
    // Runs the fill again for the keys that are still open; yields a new result with its own retry.
    std::function<QCoro::Task<TemplateFillResult>()> retry;
};

struct TemplateFillServiceOptions {
    std::chrono::milliseconds fillTimeout{45000};
    // The backend's HTTP base; the selected backend's when empty.
    std::function<QString()> backendBase{};
    // The signed-in session's token; getValidToken when empty.
    std::function<QCoro::Task<std::optional<QString>>()> token{};
    // The process-wide client and tables when null.
    HttpClient* http = nullptr;
    PatientTables* tables = nullptr;
};

// Applies quick templates to the open consultation and fills their fields from the stored transcript
// when no live session takes them.
class TemplateFillService {
public:
    using Confirm = std::function<QCoro::Task<bool>(TemplateReplaceRequest)>;
    using OutcomeCallback = std::function<void(TemplateFillResult)>;

    explicit TemplateFillService(TemplateFillServiceOptions options = {});

    QCoro::Task<TemplateApplyResult> applyTemplate(Confirm confirm, PatientFormData current, OutcomeCallback onOutcome,
                                                   PatientFormNotifier* form, RecordingSessionController* controller,
                                                   std::function<bool()> stillValid, QuickTemplate quickTemplate,
                                                   std::optional<QJsonObject> wordDocument = std::nullopt);
    QCoro::Task<TemplateFillOutcome> requestFill(PatientFormNotifier* form, QString patientId, TemplateFields fields);
    QCoro::Task<TemplateFillResult> fillWithRetry(PatientFormNotifier* form, QString patientId, TemplateFields fields);
    // Binds the template to the recording (its keys exempt from the doctor's locks, the patient's Word
    // template stored) and announces it; true when "template_applied" went out over the session socket.
    bool recordBinding(PatientFormNotifier* form, RecordingSessionController* controller,
                       const std::optional<QJsonObject>& documentMap, const std::optional<QJsonObject>& wordDocument,
                       const TemplateFields& values, const QString& templateId, const QString& templateName);
    // Drops the binding (exempt keys, the patient's Word template) and tells the live session.
    bool clearTemplate(RecordingSessionController* controller);

    // Stores or clears the quick template whose Word map is bound to the patient; never fails.
    QCoro::Task<void> saveWordTemplateBinding(QString patientId, std::optional<QString> templateId);

    // The text of a key in a record: its section, else its custom field, else "".
    static QString currentText(const PatientFormData& record, const QString& key);

    // The service of the app; it outlives every fill it starts.
    static TemplateFillService& instance();

private:
    static QCoro::Task<void> fillInBackground(TemplateFillService* self, QPointer<PatientFormNotifier> form,
                                              QString patientId, TemplateFields fields, OutcomeCallback onOutcome);
    static QCoro::Task<TemplateFillResult> retryOpenFields(TemplateFillService* self, QPointer<PatientFormNotifier> form,
                                                           QString patientId, QStringList keys);
    TemplateFillServiceOptions options_;
};

}  // namespace nuvra
