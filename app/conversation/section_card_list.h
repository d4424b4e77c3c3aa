#pragma once

#include "record/patient_form_data.h"
#include "record/patient_type.h"
#include "settings/category_configuration_service.h"
#include "conversation/section_card.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace nuvra {

class EmptyRecordingPlaceholder;

// The user's report categories as the page holds them.
struct ReportCategoriesState {
    bool loading = true;
    std::optional<QString> error;
    QList<CategoryConfiguration> categories;
};

// One entry of the card column.
struct SectionListEntry {
    enum class Kind { card, separator, billingNotes, placeholder };
    Kind kind = Kind::card;
    QString key;
    QString name;
    QString text;
    bool operator==(const SectionListEntry&) const = default;
};

// The text a card shows for a key; none when no card is to be shown.
std::optional<QString> sectionTextForKey(const PatientFormData& record, const QString& key);
// The column in order: cards by category order, separators between entries, billing notes after the
// billing cards, the placeholder when nothing is shown and the view is not loading. Cards are keyed
// by section key: a repeated key shows once.
QList<SectionListEntry> buildSectionCards(const QList<CategoryConfiguration>& categories, const PatientFormData& record,
                                          PatientType patientType, bool loading);
// The notes of a billing-message text (a JSON list of texts); nothing for anything else.
QStringList parseBillingMessages(const QString& text);
// Whether the page offers the patient-type selector.
bool showPatientTypeSelector(const ReportCategoriesState& state);
// Whether the page offers the gender selector: a gender is set, or the user has a Word template
// (`hasWordTemplates` none while it loads or when it failed).
bool showGenderSelector(const std::optional<QString>& gender, const std::optional<bool>& hasWordTemplates);
// Reads whether the signed-in user has a quick template with a document map; none on failure.
QCoro::Task<std::optional<bool>> loadHasWordTemplates();

// The column of section cards of the conversation page. Cards are made once per section key and
// reused; a record change touches only the cards whose text changed.
class SectionCardList : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QString& key, const QString& text)>;

    explicit SectionCardList(ChangeCallback onChanged, PatientFormNotifier* holder = nullptr,
                             SectionCardOptions cardOptions = {}, QWidget* parent = nullptr);

    void setCategories(const ReportCategoriesState& state);
    void setRecord(const PatientFormData& record);
    void setInputs(const SectionCardInputs& inputs);
    const SectionCardInputs& inputs() const { return inputs_; }
    void setViewLoading(bool loading);
    void setRecordingState(const RecordingStateData& state);
    // Every card, also those made later, re-dictates through this controller for this patient.
    void setRedictation(RecordingSessionController* controller, std::function<QString()> patientId);
    // The profile's specialty: the partner hint under the private-billing messages follows it.
    void setSpecialty(const std::optional<QString>& specialty);
    // Every card hands on an open edit (before a send reads the record).
    void flushPendingEdits();
    // Sections whose re-run is in flight show themselves busy; the retry control starts one.
    void setRecategorizing(const QSet<QString>& keys);
    void setRetryAction(std::function<void(const QString& key)> action);
    // The line a copied section gets added, by section key.
    void setCopyExtraLine(std::function<std::optional<QString>(const QString& key)> line);

    SectionCard* cardFor(const QString& key) const;
    QList<SectionCard*> cards() const;
    const QList<SectionListEntry>& entries() const { return entries_; }
    QString statusText() const;
    bool isShowingLoading() const;
    EmptyRecordingPlaceholder* recordingPlaceholder() const { return recordingPlaceholder_; }

private:
    void rebuild();
    QWidget* widgetFor(const SectionListEntry& entry, int index);
    SectionCardInputs inputsFor(const QString& key) const;
    void installCardActions(SectionCard* card);

    ChangeCallback onChanged_;
    QPointer<PatientFormNotifier> holder_;
    SectionCardOptions cardOptions_;
    ReportCategoriesState categories_;
    PatientFormData record_;
    SectionCardInputs inputs_;
    QSet<QString> recategorizing_;
    std::function<void(const QString& key)> retryAction_;
    std::function<std::optional<QString>(const QString& key)> copyExtraLine_;
    RecordingStateData recording_;
    QPointer<RecordingSessionController> redictation_;
    std::function<QString()> redictationPatient_;
    bool viewLoading_ = false;
    std::optional<QString> specialty_;
    QList<SectionListEntry> entries_;
    QMap<QString, SectionCard*> cards_;
    QList<QWidget*> placed_;
    QList<QWidget*> extras_;
    QVBoxLayout* column_;
    QLabel* status_;
    QProgressBar* loadingBar_;
    QLabel* emptyText_;
    EmptyRecordingPlaceholder* recordingPlaceholder_;
};

}  // namespace nuvra
