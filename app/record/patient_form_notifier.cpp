#include "record/patient_form_notifier.h"

#include "platform/global_provider_container.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "record/code_section.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_row_store.h"
#include "record/placeholder_tokens.h"
#include "record/record_providers.h"
#include "record/voice_mode_control.h"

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

// Server keys of the sections when no report categories are loaded, with the record's field.
const QList<std::pair<QString, QString>>& fixedSectionKeys()
{
    static const QList<std::pair<QString, QString>> keys = [] {
        QList<std::pair<QString, QString>> out;
        for (const QString& field : PatientFormData::sectionKeys()) {
            out.append({PatientFormData::columnForKey(field), field});
        }
        return out;
    }();
    return keys;
}

QString mergeText(const QString& field, const json::Value& value)
{
    const QString text = json::textOf(value);
    return PatientFormData::isCodeSection(field) ? normalizeCodeSectionText(text) : text;
}

}  // namespace

PatientFormNotifier::PatientFormNotifier(FieldProtection* protection, IcdProvenanceNotifier* icdProvenance,
                                         VoiceModeControl* voiceMode, PatientFormNotifierOptions options,
                                         QObject* parent)
    : QObject(parent), protection_(protection), icdProvenance_(icdProvenance), voiceMode_(voiceMode),
      options_(std::move(options))
{
    debounce_.setSingleShot(true);
    maxWait_.setSingleShot(true);
    connect(&debounce_, &QTimer::timeout, this, [this] { savePatient(); });
    connect(&maxWait_, &QTimer::timeout, this, [this] { savePatient(); });
}

PatientFormNotifier::~PatientFormNotifier()
{
    // A write waiting for its turn, and a flush waiting for the writes: woken now, they end instead
    // of staying suspended for good.
    closing_ = true;
    writeTurns_.wakeAll();
}

bool PatientFormNotifier::hasUnsavedChanges() const
{
    if (patientId_.isEmpty() || (!state_.hasAnyContent() && !storedContent_)) {
        return false;
    }
    return dirty_ || writesInFlight_ > 0 || debounce_.isActive() || maxWait_.isActive();
}

PatientFormNotifier* PatientFormNotifier::of(GlobalProviderContainer& container)
{
    return container.read<PatientFormNotifier>(providers::patientForm);
}

PatientRowUpdater PatientFormNotifier::updater() const
{
    return options_.updateRow ? options_.updateRow : PatientRowStore::documentationUpdater();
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
    while (self && !closing_ && servingTicket_ != ticket)
        co_await writeTurns_.next();
    if (!self || closing_)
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
    if (!self || closing_)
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
    if (!self)
        co_return;
    emit writeEnded();
    if (self)
        writeTurns_.wakeAll();
}

QCoro::Task<void> PatientFormNotifier::flushPendingSave()
{
    QPointer<PatientFormNotifier> self(this);
    if (debounce_.isActive() || maxWait_.isActive())
        co_await savePatient();
    while (self && !closing_ && writesInFlight_ > 0)
        co_await writeTurns_.next();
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

void PatientFormNotifier::applyServerResult(const QString& text, const std::optional<QStringList>& categoryKeys)
{
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed) {
        log(QStringLiteral("Error parsing server message: ") + parsed.error().toString());
        PatientFormData failed = state_;
        failed.errorMessage = QStringLiteral("Error parsing server message.");
        replaceState(std::move(failed));
        return;
    }
    applyServerResult(*parsed, categoryKeys);
}

void PatientFormNotifier::applyServerResult(const json::Object& message, const std::optional<QStringList>& categoryKeys)
{
    if (!state_.errorMessage.isEmpty()) {
        PatientFormData cleared = state_;
        cleared.errorMessage.clear();
        replaceState(std::move(cleared));
    }

    // Field name to text, and custom-field key to text; later members of a repeated key win.
    QMap<QString, QString> updates;
    QMap<QString, QString> extras;
    if (const json::Value* value = message.find(QStringLiteral("transcript"))) {
        updates.insert(QStringLiteral("transcript"), json::textOf(*value));
    }
    if (const json::Value* value = message.find(QStringLiteral("temporarytranscript"))) {
        updates.insert(QStringLiteral("temporaryTranscript"), json::textOf(*value));
    }
    if (const json::Value* value = message.find(QStringLiteral("error"))) {
        const QString error = value->isNull() ? QStringLiteral("Unknown server error") : json::textOf(*value);
        updates.insert(QStringLiteral("errorMessage"), error);
        log(QStringLiteral("Received server error: ") + error);
    }
    for (const QString& key : {QStringLiteral("billing_messages"), QStringLiteral("ebm_billing_messages"),
                               QStringLiteral("privat_billing_messages")}) {
        if (const json::Value* value = message.find(key)) {
            extras.insert(key, json::textOf(*value));
        }
    }
    if (const json::Value* value = message.find(QStringLiteral("icd_provenance")); value && icdProvenance_) {
        icdProvenance_->applyFrame(*value);
    }
    if (!categoryKeys) {
        for (const auto& [serverKey, field] : fixedSectionKeys()) {
            if (const json::Value* value = message.find(serverKey)) {
                updates.insert(field, mergeText(field, *value));
            }
        }
    } else {
        for (const QString& key : *categoryKeys) {
            const json::Value* value = message.find(key);
            if (value) {
                if (PatientFormData::isKnownKey(key)) {
                    updates.insert(key, mergeText(key, *value));
                } else {
                    extras.insert(key, json::textOf(*value));
                }
            }
            if (key == QLatin1StringView("opIndikation")) {
                if (const json::Value* alias = message.find(QStringLiteral("op_indikation"))) {
                    updates.insert(key, json::textOf(*alias));
                }
            }
        }
    }

    QStringList sectionKeys;
    const QStringList& neverProtected = PatientFormData::nonProtectableKeys();
    for (const QString& key : updates.keys() + extras.keys()) {
        if (!neverProtected.contains(key) && !sectionKeys.contains(key)) {
            sectionKeys.append(key);
        }
    }

    const json::Value* sourceValue = message.find(QStringLiteral("source"));
    const std::optional<QString> source = sourceValue ? std::optional<QString>(json::textOf(*sourceValue)) : std::nullopt;
    if (protection_) {
        if (source == QLatin1StringView("command")) {
            for (const QString& key : sectionKeys) {
                protection_->lock(key);
            }
        } else if (source == QLatin1StringView("regenerate")) {
            for (const QString& key : sectionKeys) {
                protection_->unlock(key);
            }
        } else {
            QMap<QString, QJsonValue> extraValues;
            for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
                extraValues.insert(it.key(), QJsonValue(it.value()));
            }
            protection_->sweepServerUpdate(sectionKeys, updates, extraValues, state_);
            QMap<QString, QString> kept;
            for (auto it = extraValues.cbegin(); it != extraValues.cend(); ++it) {
                kept.insert(it.key(), it.value().toString());
            }
            extras = kept;
        }
        if (!source) {
            for (const QString& key : protection_->state().templateGuardKeys) {
                if (neverProtected.contains(key) || (!updates.contains(key) && !extras.contains(key))) {
                    continue;
                }
                const QString incoming = updates.contains(key) ? updates.value(key) : extras.value(key);
                if (!sameTextOutsideTemplateTokens(state_.sectionByKey(key), incoming)) {
                    updates.remove(key);
                    extras.remove(key);
                    log(QStringLiteral("[TEMPLATE] merge guard dropped non-marker update for ") + quoted(key));
                }
            }
        }
    }

    PatientFormData next = state_;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        next.setKnownField(it.key(), it.value());
    }
    if (!extras.isEmpty()) {
        QJsonObject custom = next.customFields;
        for (auto it = extras.cbegin(); it != extras.cend(); ++it) {
            custom.insert(it.key(), it.value());
        }
        next.customFields = custom;
    }
    replaceState(std::move(next));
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
