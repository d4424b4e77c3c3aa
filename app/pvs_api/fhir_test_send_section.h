#pragma once

#include "pvs_api/fhir_bundle_builder.h"
#include "pvs_api/fhir_client.h"
#include "settings/category_configuration_service.h"
#include "ui/snack_bar_messenger.h"

#include <QSet>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

class TestSendTickList;

class BusyButton;

// The latest T2med context while it is fresh, with the Patient id it was stored under.
struct FreshT2medContext {
    T2medSessionContext context;
    QString patientId;
};

// "icd" becomes a coded test diagnosis; section keys their section; other keys custom fields.
PatientFormData buildFhirMockRecord(const QStringList& keys, const QString& text);
// "3 resource(s) (Observation x2, Condition x1)", with skipped billing sections when there are any.
QString describeFhirBundle(const FhirBundleBuild& build);
// "family, given *birth", or "(unnamed patient)".
QString formatFhirPatientLabel(const QJsonObject& patient);

struct FhirTestSendOptions {
    std::function<QDateTime()> clock;  // UTC; the system clock when empty
    std::chrono::milliseconds refreshInterval = std::chrono::seconds(30);
    FhirClientOptions fhir;
    std::function<QCoro::Task<QList<CategoryConfiguration>>()> categories;
};

// Mock documentation through the real FHIR bundle path: a dry run by default, a live POST to the
// chart of the patient of the latest T2med context on demand. Fixed English texts, like the other
// test pages.
class FhirTestSendSection : public QWidget {
    Q_OBJECT
public:
    explicit FhirTestSendSection(FhirTestSendOptions options = {}, QWidget* parent = nullptr);

    std::optional<FreshT2medContext> freshContext() const;
    QCoro::Task<void> checkPatient();
    QCoro::Task<void> testSend();
    void toggleCategory(const QString& key, bool ticked);
    void toggleAll();
    void setDryRun(bool dryRun);

    bool isLoading() const { return loading_; }
    bool isDryRun() const { return dryRun_; }
    const QList<CategoryConfiguration>& categories() const { return categories_; }
    const QSet<QString>& ticked() const { return ticked_; }
    const std::optional<QString>& patientLabel() const { return patientLabel_; }
    const std::optional<QString>& resultText() const { return resultText_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    QString lastMessage() const { return lastMessage_; }
    QPlainTextEdit* testTextField() const { return testText_; }
    BusyButton* sendButton() const { return send_; }
    QLabel* contextLabel() const { return contextLabel_; }

private:
    QCoro::Task<void> load();
    void rebuild();
    void message(const QString& text, SnackBarColour colour, std::chrono::milliseconds duration);
    QDateTime now() const { return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc(); }

    FhirTestSendOptions options_;
    bool loading_ = true;
    bool sending_ = false;
    bool checking_ = false;
    bool dryRun_ = true;
    QList<CategoryConfiguration> categories_;
    QSet<QString> ticked_;
    std::optional<QString> patientLabel_;
    std::optional<QString> resultText_;
    std::optional<QString> errorText_;
    QString lastMessage_;
    QTimer refresh_;

    QWidget* content_;
    QLabel* contextLabel_;
    BusyButton* check_;
    QLabel* patientLabelView_;
    QLabel* noCategories_;
    TestSendTickList* categoriesBox_;
    QPlainTextEdit* testText_;
    QCheckBox* dryRunSwitch_;
    QLabel* dryRunLine_;
    BusyButton* send_;
    QWidget* resultBox_;
    QLabel* resultView_;
    QWidget* errorBox_;
    QLabel* errorView_;
};

}  // namespace nuvra
