#pragma once

#include "platform/app_error.h"
#include "platform/json_writer.h"
#include "platform/pending_work.h"
#include "record/field_update_source.h"
#include "record/patient_form_data.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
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
    // After a failed save the holder writes again on its own: first this long after, each further
    // wait twice the one before, up to `retryMaxWait`, until the record is written.
    std::chrono::milliseconds retryFirstWait{2000};
    std::chrono::milliseconds retryMaxWait{60000};
    // A flush with a limit (closing, sign-out) tries again much sooner: first this long after a
    // failure, each further wait twice the one before, up to `flushRetryMaxWait`.
    std::chrono::milliseconds flushRetryFirstWait{100};
    std::chrono::milliseconds flushRetryMaxWait{1000};
    // How long a sign-out waits for the record to be written before the doctor decides.
    std::chrono::milliseconds signOutSaveLimit{5000};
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
    // Grows with every change of patient and with every sign-out: a record of another generation is
    // another consultation, even for the same patient id.
    quint64 generation() const { return binding_; }
    FieldProtection* fieldProtection() const { return protection_; }
    IcdProvenanceNotifier* icdProvenance() const;
    VoiceModeControl* voiceMode() const;

    void setSection(const QString& key, const QString& value, FieldUpdateSource source);
    void scheduleSave();
    bool hasPendingSave() const { return debounce_.isActive(); }
    bool isSaving() const { return writesInFlight_ > 0; }
    // The record holds text the row is not known to hold: typed and not yet written, on its way, or
    // refused by the last save. A load must not replace such a record.
    bool hasUnsavedChanges() const;
    // The last save of the open patient's record failed and none has succeeded since; the holder
    // is trying again on its own.
    bool lastSaveFailed() const { return failed_; }
    // Records not known to be written: the open one and those of patients left while their save
    // failed (these are written with the retries and with every flush).
    int unsavedRecordCount() const;
    // The patients of those records, the open one first.
    QStringList unsavedPatientIds() const;

    // Writes the record as it is now for the current patient; never fails (a failure is kept and
    // retried, see lastSaveFailed()).
    QCoro::Task<void> savePatient();
    // The one way to write out what is pending: saves the record now when a save is pending or
    // its last save failed, writes the records of patients left with a failed save, then waits until
    // every write of this holder has ended. hasUnsavedChanges() and unsavedRecordCount() tell the
    // outcome.
    QCoro::Task<void> flushPendingSave();
    // The flush of the end and of sign-out: flushes, and while a save fails tries again after a
    // short back-off, until every record is written or `limit` has passed (a write still under
    // way then goes on). Gives unsavedRecordCount().
    QCoro::Task<int> flushWithin(std::chrono::milliseconds limit);
    std::chrono::milliseconds signOutSaveLimit() const { return options_.signOutSaveLimit; }

    void loadFromRow(const QJsonObject& row);
    // The open patient's row as the table holds it: loaded as by loadFromRow, and remembered as
    // what is stored, so that only later changes count as unsaved.
    void loadStoredRow(const QJsonObject& row);
    void mergeServerFields(const QJsonObject& result);
    // Merges one result or category frame of the live session into the record: sections the doctor
    // locked keep the doctor's text (the server's becomes the pending AI version), "command" results lock,
    // "regenerate" results unlock. `categoryKeys` are the loaded report categories, none when not loaded.
    void applyServerResult(const QString& text, const std::optional<QStringList>& categoryKeys = std::nullopt);
    // The same for a frame the caller has already read.
    void applyServerResult(const json::Object& message, const std::optional<QStringList>& categoryKeys = std::nullopt);
    // A single re-run's answer: only `key` is written (a custom key from the answer's custom fields)
    // and its lock lifted; refused for another patient or when the answer lacks the key.
    bool acceptRegenerated(const QString& key, const QJsonObject& result, const QString& requestedPatientId);
    // A re-run of all sections: present sections replace the record's unless locked (then a differing
    // text becomes the pending AI version), missing ones keep theirs, custom fields merge per key.
    bool mergeRecategorized(const QJsonObject& result, const QString& requestedPatientId);

    void setPatientId(const QString& id);
    void reset();
    // The open page has created the row of its patient (which had none, or whose row had gone): the
    // record typed meanwhile stays and is saved into the new row.
    void adoptCreatedPatient(const QString& id);
    // Sign-out, after the final flush: the record, every record still unsaved and every retry go.
    // What is dropped is logged as counts, never as text.
    void clearForSignOut();

    // Publishes a record as a whole (the server merge and tests use it); schedules no save.
    void replaceState(PatientFormData next);

signals:
    void changed();
    void saveCompleted(bool success);
    void writeEnded();
    // lastSaveFailed(), hasUnsavedChanges() or unsavedRecordCount() may have changed.
    void saveStateChanged();

private:
    struct Snapshot {
        QString patientId;
        PatientFormData record;
        // The binding (see binding_) the record was taken in.
        quint64 binding = 0;
    };

    void cancelTimers();
    bool answerIsForOpenPatient(const QJsonObject& result, const QString& requestedPatientId) const;
    // Moves to the next patient (the empty id: none); the old record's unsaved text is written under
    // its own id when `writeUnsaved`.
    void resetForNewPatient(const QString& reason, bool writeUnsaved, const QString& nextId);
    // A write is due: a change not yet handed to a write, or a failed save.
    bool needsWrite() const;
    Snapshot snapshot() const;
    QCoro::Task<void> write(Snapshot snapshot);
    QCoro::Task<void> flushUntil(std::chrono::steady_clock::time_point deadline);
    void onWriteFailed(const Snapshot& snapshot);
    void writeParked();
    void startRetry();
    void retryNow();
    void adoptParked();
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
    QTimer retry_;
    std::chrono::milliseconds retryWait_;
    // Raised with every change of patient: outcomes of writes taken before no longer touch the
    // record on screen.
    quint64 binding_ = 0;
    // What the row is known to hold (loaded from it or written to it) in this binding; clearing it
    // all must be written too when it has content.
    PatientFormData stored_;
    // The record of the last write handed out in this binding (or stored_ when none).
    PatientFormData handedOut_;
    bool failed_ = false;
    // Writes of bindings before this one belong to a signed-out user: their failures are not kept.
    quint64 droppedBefore_ = 0;
    // Records of patients the holder has left while their save failed, by patient id.
    QMap<QString, Snapshot> parked_;
    // Writes under way, by ticket: until one ends its record is unsaved, also when the holder has
    // left its patient or a retry took it out of parked_.
    QMap<quint64, Snapshot> inFlight_;
    int writesInFlight_ = 0;
    quint64 nextTicket_ = 0;
    quint64 servingTicket_ = 0;
    // Writes waiting for their turn and flushes waiting for the writes.
    Wakeup writeTurns_;
    // Set by the destructor: writes queued behind another end instead of waiting for it.
    bool closing_ = false;
};

}  // namespace nuvra
