#include "workspace/patient_form_notifier.h"

#include "platform/log.h"
#include "recording/icd_provenance_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "shell/global_provider_container.h"
#include "workspace/field_protection.h"
#include "workspace/patient_tables.h"
#include "workspace/workspace_providers.h"

#include <qcoro/qcorosignal.h>

#include <exception>

namespace nuvra {
namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The row spelling of the sections a backend result may carry.
const QStringList& mergeableColumns()
{
    static const QStringList columns{
        QStringLiteral("transcript"),     QStringLiteral("history"),        QStringLiteral("findings"),
        QStringLiteral("procedures"),     QStringLiteral("recommendation"), QStringLiteral("diagnosis"),
        QStringLiteral("rezept"),         QStringLiteral("icd"),            QStringLiteral("ebmleistung"),
        QStringLiteral("privatleistung"), QStringLiteral("therapy"),        QStringLiteral("ultrasound"),
        QStringLiteral("op_indikation"),  QStringLiteral("roentgen"),       QStringLiteral("allergies"),
        QStringLiteral("vorderabschnitt"), QStringLiteral("augenhintergrund")};
    return columns;
}

}  // namespace

PatientFormNotifier::PatientFormNotifier(FieldProtection* protection, IcdProvenanceNotifier* icdProvenance,
                                         VoiceModeNotifier* voiceMode, PatientFormNotifierOptions options,
                                         QObject* parent)
    : QObject(parent), protection_(protection), icdProvenance_(icdProvenance), voiceMode_(voiceMode),
      options_(std::move(options))
{
    debounce_.setSingleShot(true);
    maxWait_.setSingleShot(true);
    connect(&debounce_, &QTimer::timeout, this, [this] { savePatient(); });
    connect(&maxWait_, &QTimer::timeout, this, [this] { savePatient(); });
}

PatientFormNotifier::~PatientFormNotifier() = default;

PatientFormNotifier* PatientFormNotifier::of(GlobalProviderContainer& container)
{
    return container.read<PatientFormNotifier>(providers::patientForm);
}

PatientRowUpdater PatientFormNotifier::updater() const
{
    return options_.updateRow ? options_.updateRow : PatientTables::documentationUpdater();
}

void PatientFormNotifier::replaceState(PatientFormData next)
{
    state_ = std::move(next);
    ++version_;
    dirty_ = true;
    emit changed();
}

void PatientFormNotifier::setSection(const QString& key, const QString& value, FieldUpdateSource source)
{
    if (protection_) {
        if (source == FieldUpdateSource::doctorTyping && value != state_.sectionByKey(key))
            protection_->lock(key);
        else if (source == FieldUpdateSource::voiceCorrection)
            protection_->lock(key);
    }
    PatientFormData next = state_;
    if (!next.setKnownField(key, value)) {
        QJsonObject custom = next.customFields;  // a new map; the old record keeps its own
        custom.insert(key, value);
        next.customFields = custom;
    }
    replaceState(std::move(next));
    scheduleSave();
}

void PatientFormNotifier::scheduleSave()
{
    debounce_.start(options_.saveDebounce);
    if (!maxWait_.isActive())
        maxWait_.start(options_.maxSaveWait);
}

void PatientFormNotifier::cancelTimers()
{
    debounce_.stop();
    maxWait_.stop();
}

QCoro::Task<void> PatientFormNotifier::savePatient()
{
    cancelTimers();
    if (patientId_.isEmpty()) {
        log(QStringLiteral("[PATIENT_SAVE] Skipping save: no patient ID"));
        co_return;
    }
    if (!state_.hasAnyContent() && !storedContent_) {
        log(QStringLiteral("[PATIENT_SAVE] Skipping save: no content"));
        co_return;
    }
    dirty_ = false;
    Snapshot snapshot;
    snapshot.patientId = patientId_;
    snapshot.record = state_;
    snapshot.storedContentBefore = storedContent_;
    co_await write(std::move(snapshot));
}

QCoro::Task<void> PatientFormNotifier::write(Snapshot snapshot)
{
    QPointer<PatientFormNotifier> self(this);
    // Writes go out one after the other, so an older record never lands after a newer one.
    const quint64 ticket = nextTicket_++;
    ++writesInFlight_;
    while (self && servingTicket_ != ticket)
        co_await qCoro(this, &PatientFormNotifier::writeEnded);
    if (!self)
        co_return;

    json::Object row = snapshot.record.toDatabaseRow();
    if (!snapshot.record.temporaryTranscript.isEmpty()) {
        const QString& base = snapshot.record.transcript;
        row.set(QStringLiteral("transcript"), base.isEmpty() ? snapshot.record.temporaryTranscript
                                                             : base + QLatin1Char('\n') +
                                                                   snapshot.record.temporaryTranscript);
    }
    row.set(QStringLiteral("updated_at"), options_.nowUtc().toString(Qt::ISODateWithMs));

    std::expected<void, AppError> result = std::unexpected(AppError::programming(QStringLiteral("not written")));
    try {
        result = co_await updater()(snapshot.patientId, row);
    } catch (const std::exception& e) {
        result = std::unexpected(AppError::programming(QString::fromUtf8(e.what())));
    }
    if (!self)
        co_return;

    const bool samePatient = snapshot.patientId == patientId_;
    if (result) {
        QStringList written;
        for (const auto& [key, value] : row.fields()) {
            const auto* text = std::get_if<QString>(&value.storage());
            if (text && !text->isEmpty() && key != QLatin1StringView("updated_at"))
                written.append(key);
        }
        log(QStringLiteral("[PATIENT_SAVE] Updated fields: ") + written.join(QStringLiteral(", ")));
        if (samePatient && snapshot.record.hasAnyContent())
            storedContent_ = true;
    } else {
        log(QStringLiteral("[PATIENT_SAVE] Save failed for patient ") + snapshot.patientId + QStringLiteral(": ") +
            result.error().toString());
        if (samePatient) {
            // Keep the record; the next change saves it again.
            dirty_ = true;
            PatientFormData next = state_;
            next.errorMessage = QStringLiteral("Fehler beim Speichern: ") + result.error().toString();
            state_ = std::move(next);
            ++version_;
            emit changed();
        }
    }
    --writesInFlight_;
    ++servingTicket_;
    emit saveCompleted(bool(result));
    emit writeEnded();
}

QCoro::Task<void> PatientFormNotifier::flushPendingSave()
{
    QPointer<PatientFormNotifier> self(this);
    if (debounce_.isActive() || maxWait_.isActive())
        co_await savePatient();
    while (self && writesInFlight_ > 0)
        co_await qCoro(this, &PatientFormNotifier::writeEnded);
}

void PatientFormNotifier::loadFromRow(const QJsonObject& row)
{
    PatientFormData next = PatientFormData::fromDatabaseRow(row);
    if (next.hasAnyContent())
        storedContent_ = true;
    replaceState(std::move(next));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Template data loaded, scheduling save to Supabase"));
    scheduleSave();
}

void PatientFormNotifier::mergeServerFields(const QJsonObject& result)
{
    PatientFormData next = state_;
    for (const QString& column : mergeableColumns()) {
        if (!result.contains(column))
            continue;
        const QString key = column == QLatin1StringView("op_indikation") ? QStringLiteral("opIndikation") : column;
        next.setKnownField(key, PatientFormData::textOf(result.value(column)));
    }
    if (result.contains(QStringLiteral("custom_fields")))
        next.customFields = PatientFormData::customFieldsFrom(result.value(QStringLiteral("custom_fields")));
    replaceState(std::move(next));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Merged %1 fields, scheduling save").arg(result.size()));
    scheduleSave();
}

bool PatientFormNotifier::acceptRegenerated(const QString& key, const QJsonObject& result,
                                            const QString& requestedPatientId)
{
    if (patientId_.isEmpty() || patientId_ != requestedPatientId) {
        log(QStringLiteral("[FIELD_PROTECTION] regenerate discarded - patient changed (now ") + quoted(patientId_) +
            QStringLiteral(", requested for ") + quoted(requestedPatientId) + QStringLiteral(")"));
        return false;
    }
    const QJsonValue resultPatient = result.value(QStringLiteral("patientID"));
    if (resultPatient.isString() && !resultPatient.toString().isEmpty() && resultPatient.toString() != patientId_) {
        log(QStringLiteral("[FIELD_PROTECTION] regenerate discarded - result patientID ") +
            quoted(resultPatient.toString()) + QStringLiteral(" does not match ") + quoted(patientId_));
        return false;
    }
    const bool hasField = result.contains(key) ||
                          (key == QLatin1StringView("opIndikation") && result.contains(QStringLiteral("op_indikation")));
    if (!hasField) {
        log(QStringLiteral("[FIELD_PROTECTION] regenerate for ") + quoted(key) +
            QStringLiteral(" returned no such field - keeping the doctor version"));
        return false;
    }
    mergeServerFields(result);
    if (protection_)
        protection_->unlock(key);
    return true;
}

void PatientFormNotifier::resetForNewPatient(const QString& reason)
{
    log(reason);
    // Edits not yet written belong to the old patient: their save starts now, under the old id.
    if (!patientId_.isEmpty() && (dirty_ || debounce_.isActive() || maxWait_.isActive()) &&
        (state_.hasAnyContent() || storedContent_)) {
        cancelTimers();
        dirty_ = false;
        Snapshot snapshot;
        snapshot.patientId = patientId_;
        snapshot.record = state_;
        snapshot.storedContentBefore = storedContent_;
        write(std::move(snapshot));
    }
    cancelTimers();
    state_ = PatientFormData();
    ++version_;
    dirty_ = false;
    storedContent_ = false;
    emit changed();
    if (icdProvenance_)
        icdProvenance_->clear();
    try {
        if (protection_)
            protection_->clear();
    } catch (const std::exception& e) {
        log(QStringLiteral("[PATIENT_FORM_SERVICE] protection clear failed (non-fatal): ") +
            QString::fromUtf8(e.what()));
    }
    try {
        if (voiceMode_)
            voiceMode_->reset();
    } catch (const std::exception& e) {
        log(QStringLiteral("[PATIENT_FORM_SERVICE] voice_mode reset failed (non-fatal): ") +
            QString::fromUtf8(e.what()));
    }
}

void PatientFormNotifier::setPatientId(const QString& id)
{
    log(QStringLiteral("[PATIENT_FORM_SERVICE] setPatientId called with: ") + quoted(id));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Previous patient ID: ") + quoted(patientId_));
    if (id != patientId_)
        resetForNewPatient(
            QStringLiteral("[PATIENT_FORM_SERVICE] Patient ID changed - canceling pending saves and resetting form data"));
    if (id.isEmpty())
        log(QStringLiteral("[PATIENT_FORM_SERVICE] WARNING: Setting empty patient ID!"));
    patientId_ = id;
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Patient ID updated to: ") + quoted(id));
}

void PatientFormNotifier::reset()
{
    resetForNewPatient(QStringLiteral("[PATIENT_FORM_SERVICE] Resetting patient form state"));
    patientId_.clear();
}

}  // namespace nuvra
