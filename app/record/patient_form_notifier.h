#pragma once

#include "platform/app_error.h"
#include "platform/json_writer.h"
#include "platform/pending_work.h"
#include "record/field_update_source.h"
#include "record/patient_form_data.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class FieldProtection;
class GlobalProviderContainer;
class IcdProvenanceNotifier;
class VoiceModeControl;

// Writes the documentation columns of one `patients` row.
using PatientRowUpdater =
    std::function<QCoro::Task<std::expected<void, AppError>>(QString patientId, json::Object row)>;

struct PatientFormNotifierOptions {
    // A burst of changes saves once, this long after the last one...
    std::chrono::milliseconds saveDebounce{2000};
    // ...but never later than this after the first unsaved change, so that a live session whose
    // frames keep restarting the debounce still saves.
    std::chrono::milliseconds maxSaveWait{10000};
    // Empty: the hosted `patients` table of the signed-in session.
    PatientRowUpdater updateRow;
    std::function<QDateTime()> nowUtc = [] { return QDateTime::currentDateTimeUtc(); };
};

// The one observable holder of the open patient's documentation record.
class PatientFormNotifier : public QObject {
    Q_OBJECT
public:
    PatientFormNotifier(FieldProtection* protection, IcdProvenanceNotifier* icdProvenance,
                        VoiceModeControl* voiceMode, PatientFormNotifierOptions options = {},
                        QObject* parent = nullptr);
    ~PatientFormNotifier() override;

    // The holder of the process-wide container (created on first use with its companions).
    static PatientFormNotifier* of(GlobalProviderContainer& container);

    const PatientFormData& state() const { return state_; }
    const QString& patientId() const { return patientId_; }
    // Grows by one with every published record; lets a late loader see that the record changed.
    quint64 version() const { return version_; }
    FieldProtection* fieldProtection() const { return protection_; }

    void setSection(const QString& key, const QString& value, FieldUpdateSource source);
    void scheduleSave();
    bool hasPendingSave() const { return debounce_.isActive(); }
    bool isSaving() const { return writesInFlight_ > 0; }
    // Edits of the open patient that no finished save holds yet (pending, running or failed).
    bool hasUnsavedChanges() const;

    // Writes the record as it is now for the current patient; never fails (a failure becomes the
    // record's error text).
    QCoro::Task<void> savePatient();
    // Saves now when a save is pending, then waits until every write of this holder has ended.
    QCoro::Task<void> flushPendingSave();

    void loadFromRow(const QJsonObject& row);
    void mergeServerFields(const QJsonObject& result);
    // Merges one result or category frame of the live session into the record: sections the doctor
    // locked keep the doctor's text (the server's becomes the pending AI version), "command" results lock,
    // "regenerate" results unlock. `categoryKeys` are the loaded report categories, none when not loaded.
    void applyServerResult(const QString& text, const std::optional<QStringList>& categoryKeys = std::nullopt);
    // The same for a frame the caller has already read.
    void applyServerResult(const json::Object& message, const std::optional<QStringList>& categoryKeys = std::nullopt);
    bool acceptRegenerated(const QString& key, const QJsonObject& result, const QString& requestedPatientId);

    void setPatientId(const QString& id);
    void reset();

    // Publishes a record as a whole (the server merge and tests use it); schedules no save.
    void replaceState(PatientFormData next);

signals:
    void changed();
    void saveCompleted(bool success);
    void writeEnded();

private:
    struct Snapshot {
        QString patientId;
        PatientFormData record;
        bool storedContentBefore = false;
    };

    void cancelTimers();
    void resetForNewPatient(const QString& reason);
    QCoro::Task<void> write(Snapshot snapshot);
    PatientRowUpdater updater() const;

    QPointer<FieldProtection> protection_;
    QPointer<IcdProvenanceNotifier> icdProvenance_;
    QPointer<VoiceModeControl> voiceMode_;
    PatientFormNotifierOptions options_;
    PatientFormData state_;
    QString patientId_;
    quint64 version_ = 0;
    QTimer debounce_;
    QTimer maxWait_;
    // Changes since the last save started.
    bool dirty_ = false;
    // Something non-empty was loaded or saved since the patient was bound: clearing it all must
    // then be written too.
    bool storedContent_ = false;
    int writesInFlight_ = 0;
    quint64 nextTicket_ = 0;
    quint64 servingTicket_ = 0;
    // Writes waiting for their turn and flushes waiting for the writes.
    Wakeup writeTurns_;
    // Set by the destructor: writes queued behind another end instead of waiting for it.
    bool closing_ = false;
};

}  // namespace nuvra
