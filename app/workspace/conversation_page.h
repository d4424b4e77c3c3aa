#pragma once

#include "workspace/conversation_page_arguments.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace nuvra {

class Navigator;
class PatientFormNotifier;
class PatientKeyDerivation;
class QuickTemplatesList;
class RecordingSessionController;
class WebSocketCoordinator;

struct ConversationPageOptions {
    // Empty: the holder of the process-wide container.
    std::function<PatientFormNotifier*()> holder = {};
    // Null: the process-wide key derivation.
    PatientKeyDerivation* keys = nullptr;
    // Empty: the recording controller and the coordinator of the process-wide container.
    std::function<RecordingSessionController*()> recording = {};
    std::function<WebSocketCoordinator*()> coordinator = {};
    // A patient that could not be created is tried again on its own: first this long after,
    // then twice as long each time, up to the second value.
    std::chrono::milliseconds createRetryFirstWait{2000};
    std::chrono::milliseconds createRetryMaxWait{60000};
};

// The workspace of one consultation (route "/conversation", or opened from the list without a
// route name). It binds the documentation holder to its patient, loads the stored record, lets
// the doctor edit the sections and saves when it is left. Later parts grow the rest of the page.
class ConversationPage : public QWidget {
    Q_OBJECT
public:
    explicit ConversationPage(ConversationPageArguments arguments, ConversationPageOptions options = {},
                              QWidget* parent = nullptr);
    ~ConversationPage() override;

    const ConversationPageArguments& arguments() const { return arguments_; }
    const QString& patientId() const { return patientId_; }
    const QString& storedPatientName() const { return storedPatientName_; }
    QString patientName() const;
    QString patientNameNotice() const;
    QString errorText() const;
    bool isLoading() const { return loading_; }
    bool patientReady() const { return patientReady_; }
    QPlainTextEdit* editorFor(const QString& sectionKey) const { return editors_.value(sectionKey); }
    QPushButton* recordButton() const { return recordButton_; }
    QuickTemplatesList* quickTemplateBar() const { return quickTemplates_; }
    // The notice of a save, creation or load that failed, with its retry; hidden while all is well.
    QString problemText() const;
    QPushButton* problemRetryButton() const { return problemRetry_; }
    // An existing patient's stored text is not on the page yet (loading, or the load failed):
    // editing and recording wait for it, so that nothing is saved over it.
    bool isEditingLocked() const;

    // Writes what waits to be saved, then loads the patient's row into the holder. A record that
    // holds unsaved text, or changed while the row was on its way, is kept instead.
    QCoro::Task<void> loadInitialData();
    QCoro::Task<void> loadPatientName();
    // Back on top after the page above it closed: bind again and reload, losing nothing unsaved.
    QCoro::Task<void> restorePatientContext();
    // Saves without waiting, stops a recording, and closes the page.
    QCoro::Task<void> leavePage();
    // The record button: starts a recording for the open patient, or stops the running one.
    QCoro::Task<void> toggleRecording();
    // The recording's error callback: the text goes to the record and on screen.
    void showRecordingError(const QString& message);
    void clearRecordingState();

    static constexpr const char* kLoadColumns =
        "patientnumber, transcript, history, findings, procedures, recommendation, diagnosis, rezept, icd, "
        "ebmleistung, privatleistung, therapy, ultrasound, op_indikation, roentgen, allergies, "
        "vorderabschnitt, "
        "augenhintergrund, custom_fields";

signals:
    // The start-up steps ended (the patient is prepared or could not be).
    void prepared();

private:
    QCoro::Task<void> startAsync();
    QCoro::Task<void> preparePatient();
    struct CreateFailure {
        QString message;
        bool retryable = false;
    };
    QCoro::Task<std::expected<void, CreateFailure>> createPatientFromIdentifier(QString prefix);
    // Creates the patient, and on a failure that may pass shows it and tries again.
    QCoro::Task<void> createPatient(QString prefix);
    void bindPatientAfterFrame();
    void updateProblem();
    void retryProblem();
    void setLoading(bool loading);
    void setPatientNameText(const QString& name, const QString& notice);
    void setError(const QString& text);
    void syncEditorsFromRecord();
    void onPageUncovered(QWidget* page);
    PatientFormNotifier* holder() const;
    RecordingSessionController* recording() const;
    WebSocketCoordinator* coordinator() const;
    void updateRecordButton();
    Navigator* navigator() const;
    void retranslate();

    ConversationPageArguments arguments_;
    ConversationPageOptions options_;
    QString patientId_;
    QString storedPatientName_;
    bool loading_ = true;
    bool patientReady_ = false;
    bool syncing_ = false;
    QLabel* nameLabel_;
    QLabel* noticeLabel_;
    QLabel* errorLabel_;
    QProgressBar* loadingBar_;
    QPushButton* backButton_;
    QPushButton* recordButton_;
    QuickTemplatesList* quickTemplates_ = nullptr;
    QWidget* problem_;
    QLabel* problemLabel_;
    QPushButton* problemRetry_;
    QTimer* createRetry_;
    std::chrono::milliseconds createRetryWait_;
    QString createPrefix_;
    // The encrypted name of the row being created, kept across attempts: a retry first looks for a
    // row with it, so that an insert whose answer was lost does not make a second patient.
    QString creationStored_;
    bool creating_ = false;
    bool createFailed_ = false;
    // Creating the patient failed for good (no sign-in, no key material): nothing can be saved.
    bool createGaveUp_ = false;
    bool loadFailed_ = false;
    // The page holds its patient's text: loaded from the row, kept from an earlier visit, or the
    // patient has no row yet. Until then editing waits.
    bool recordReady_ = false;
    // Reset with every recording; the transcript's quality check counts from zero again.
    bool audioQualityWarningShown_ = false;
    int audioQualityMarkerCount_ = 0;
    QMap<QString, QPlainTextEdit*> editors_;
    QPointer<Navigator> navigator_;
};

}  // namespace nuvra
