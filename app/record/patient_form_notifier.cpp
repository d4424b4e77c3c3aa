/*
 * Holds the documentation record of the open patient and carries it to the database. Edits, loaded
 * rows and merged backend answers swap in a new state_ through replaceState and start the save
 * timers; savePatient then takes a snapshot, which write sends when its ticket comes up. stored_
 * is what the row is known to hold, handedOut_ what was last loaded or given to a write, and
 * failed_ marks a save that went wrong. binding_ goes up with each patient change, so a write that
 * ends late is recognised as belonging to an earlier visit. Failed records of other patients wait
 * in parked_ until a retry takes them or their patient is opened again. The coroutines can outlive
 * this object, so they test self and closing_ after waiting.
 */
#include "record/patient_form_notifier.h"

#include "platform/global_provider_container.h"
#include "platform/json_values.h"
#include "platform/limited_wait.h"
#include "platform/log.h"
#include "record/code_section.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_row_store.h"
#include "record/placeholder_tokens.h"
#include "record/record_providers.h"
#include "record/voice_mode_control.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>
#include <utility>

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
    // Built once, on first use, from the record's own section list; each pair is the column name
    // the server uses and the field it fills.
    static const QList<std::pair<QString, QString>> keys = [] {
        QList<std::pair<QString, QString>> out;
        for (const QString& field : PatientFormData::sectionKeys()) {
            out.append({PatientFormData::columnForKey(field), field});
        }
        return out;
    }();
    return keys;
}

// Code sections are brought into their normal form before they enter the record; other sections
// take the text as it came.
QString mergeText(const QString& field, const json::Value& value)
{
    const QString text = json::textOf(value);
    return PatientFormData::isCodeSection(field) ? normalizeCodeSectionText(text) : text;
}

// A task that is already finished, for a caller that must return one when the notifier is gone.
QCoro::Task<void> nothingLeft()
{
    co_return;
}

// The same text for the row: the error text belongs to the page and is never stored.
bool sameStoredText(PatientFormData a, const PatientFormData& b)
{
    // Works on the by-value copy: with the error text made equal, the plain comparison covers the
    // remaining members and the caller's record stays untouched.
    a.errorMessage = b.errorMessage;
    return a == b;
}

}  // namespace

// The first retry wait is copied from the options, since startRetry changes the copy and a success
// sets it back. The three timers are single-shot: savePatient cancels both save timers at its
// start, and scheduleSave or startRetry must arm them anew.
PatientFormNotifier::PatientFormNotifier(FieldProtection* protection, IcdProvenanceNotifier* icdProvenance,
                                         VoiceModeControl* voiceMode, PatientFormNotifierOptions options,
                                         QObject* parent)
    : QObject(parent), protection_(protection), icdProvenance_(icdProvenance), voiceMode_(voiceMode),
      options_(std::move(options)), retryWait_(options_.retryFirstWait)
{
    debounce_.setSingleShot(true);
    maxWait_.setSingleShot(true);
    retry_.setSingleShot(true);
    // The returned task is dropped on purpose: a QCoro task starts running when called and goes on
    // without an owner.
    connect(&debounce_, &QTimer::timeout, this, [this] { savePatient(); });
    connect(&maxWait_, &QTimer::timeout, this, [this] { savePatient(); });
    connect(&retry_, &QTimer::timeout, this, &PatientFormNotifier::retryNow);
}

IcdProvenanceNotifier* PatientFormNotifier::icdProvenance() const
{
    return icdProvenance_;
}

VoiceModeControl* PatientFormNotifier::voiceMode() const
{
    return voiceMode_;
}

PatientFormNotifier::~PatientFormNotifier()
{
    // A write waiting for its turn, and a flush waiting for the writes: woken now, they end instead
    // of staying suspended for good.
    closing_ = true;
    // closing_ has to be set before this call, because the woken coroutines test it to decide
    // between ending and waiting again.
    writeTurns_.wakeAll();
}

PatientFormNotifier* PatientFormNotifier::of(GlobalProviderContainer& container)
{
    return container.read<PatientFormNotifier>(providers::patientForm);
}

// An updater given in the options takes precedence; the row store's own is the fallback. It is
// looked up again for each write.
PatientRowUpdater PatientFormNotifier::updater() const
{
    return options_.updateRow ? options_.updateRow : PatientRowStore::documentationUpdater();
}

// The version goes up before the signal, so a slot of changed() already sees the new record
// together with its new number.
void PatientFormNotifier::replaceState(PatientFormData next)
{
    state_ = std::move(next);
    ++version_;
    emit changed();
}

// Compares with stored_, so a record whose write is still under way counts as unsaved. failed_ is
// needed as well: after a failed save the text may equal stored_ again while the row's content is
// uncertain.
bool PatientFormNotifier::hasUnsavedChanges() const
{
    return failed_ || !sameStoredText(state_, stored_);
}

int PatientFormNotifier::unsavedRecordCount() const
{
    return int(unsavedPatientIds().size());
}

// Collects from three places without repeating an id: the open record, the parked ones, and writes
// of earlier visits still under way. An open record with no patient id yet is listed under the
// empty id, so it counts as one.
QStringList PatientFormNotifier::unsavedPatientIds() const
{
    QStringList ids;
    if (hasUnsavedChanges())
        ids.append(patientId_);
    for (auto it = parked_.cbegin(); it != parked_.cend(); ++it) {
        if (!ids.contains(it.key()))
            ids.append(it.key());
    }
    // Writes of the current visit are left out because the open record's own check covers them.
    // Numbers below droppedBefore_ belong to a signed-out user and no longer count.
    for (const Snapshot& writing : inFlight_) {
        if (writing.binding != binding_ && writing.binding >= droppedBefore_ && !ids.contains(writing.patientId))
            ids.append(writing.patientId);
    }
    return ids;
}

// Compares with handedOut_ rather than stored_, so text already travelling in a write is not sent
// twice. A running save timer counts as work to do even when the text is unchanged.
bool PatientFormNotifier::needsWrite() const
{
    return failed_ || debounce_.isActive() || maxWait_.isActive() || !sameStoredText(state_, handedOut_);
}

PatientFormNotifier::Snapshot PatientFormNotifier::snapshot() const
{
    return Snapshot{.patientId = patientId_, .record = state_, .binding = binding_};
}

// Typing locks a field only if the text really changes, so the comparison must come before the new
// state is set. A voice correction locks it even when the text is the same.
void PatientFormNotifier::setSection(const QString& key, const QString& value, FieldUpdateSource source)
{
    if (protection_) {
        if (source == FieldUpdateSource::doctorTyping && value != state_.sectionByKey(key))
            protection_->lock(key);
        else if (source == FieldUpdateSource::voiceCorrection)
            protection_->lock(key);
    }
    PatientFormData next = state_;
    // A key the record does not know becomes a custom field, so sections outside the fixed set are
    // kept too.
    if (!next.setKnownField(key, value)) {
        QJsonObject custom = next.customFields;  // a new map; the old record keeps its own
        custom.insert(key, value);
        next.customFields = custom;
    }
    replaceState(std::move(next));
    scheduleSave();
}

// Each edit restarts the debounce, but the maximum wait runs on from the first unsaved edit. With
// a debounce of 2 s and a maximum of 10 s, someone typing every second would keep pushing the
// first timer back, yet a save still starts after 10 s.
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

// Both timers are stopped first, even if the save is then skipped; otherwise the second one would
// start another save of the same text. The text is not compared with the stored one here, so a
// scheduled save of a record with content writes it in any case.
QCoro::Task<void> PatientFormNotifier::savePatient()
{
    cancelTimers();
    if (patientId_.isEmpty()) {
        log(QStringLiteral("[PATIENT_SAVE] Skipping save: no patient ID"));
        co_return;
    }
    // An empty record is written only to clear stored text, or when its last save failed.
    if (!state_.hasAnyContent() && !stored_.hasAnyContent() && !failed_) {
        log(QStringLiteral("[PATIENT_SAVE] Skipping save: no content"));
        co_return;
    }
    co_await write(snapshot());
}

// Takes the snapshot by value, so it lives in the coroutine's frame and later edits or a patient
// change cannot alter what is written. Failures are not thrown to the caller: they go to
// onWriteFailed and show in saveCompleted(false).
QCoro::Task<void> PatientFormNotifier::write(Snapshot snapshot)
{
    QPointer<PatientFormNotifier> self(this);
    // Writes go out one after the other, so an older record never lands after a newer one.
    const quint64 ticket = nextTicket_++;
    ++writesInFlight_;
    inFlight_.insert(ticket, snapshot);
    // A parked record or one left behind carries an older binding and must not be taken for the
    // text of the patient now open.
    if (snapshot.binding == binding_)
        handedOut_ = snapshot.record;
    // Waking reaches all waiters, so each checks its number again. If ticket 4 is being served, 5
    // and 6 wait; when 4 ends, servingTicket_ becomes 5, ticket 5 goes on and 6 waits once more.
    while (self && !closing_ && servingTicket_ != ticket)
        co_await writeTurns_.next();
    if (!self || closing_)
        co_return;

    json::Object row = snapshot.record.toDatabaseRow();
    // The pending transcript is joined to the stored one in the row only, the record keeps them
    // apart. "A" with pending "B" is written as "A", a line break, "B"; with an empty transcript
    // just "B" is written.
    if (!snapshot.record.temporaryTranscript.isEmpty()) {
        const QString& base = snapshot.record.transcript;
        row.set(QStringLiteral("transcript"), base.isEmpty() ? snapshot.record.temporaryTranscript
                                                             : base + QLatin1Char('\n') +
                                                                   snapshot.record.temporaryTranscript);
    }
    row.set(QStringLiteral("updated_at"), options_.nowUtc().toString(Qt::ISODateWithMs));

    std::expected<void, AppError> result = std::unexpected(AppError::programming(QStringLiteral("not written")));
    // An exception is turned into an ordinary failure, because the lines that advance
    // servingTicket_ must still run. If it escaped, the writes queued behind this one would wait
    // until the object closes.
    try {
        result = co_await updater()(snapshot.patientId, row);
    } catch (const std::exception& e) {
        result = std::unexpected(AppError::programming(QString::fromUtf8(e.what())));
    }
    if (!self || closing_)
        co_return;

    if (result) {
        // Gathers the names of the columns that carry text, leaving out the timestamp, so the log
        // line shows what was saved without its content.
        QStringList written;
        for (const auto& [key, value] : row.fields()) {
            const auto* text = std::get_if<QString>(&value.storage());
            if (text && !text->isEmpty() && key != QLatin1StringView("updated_at"))
                written.append(key);
        }
        log(QStringLiteral("[PATIENT_SAVE] Updated fields: ") + written.join(QStringLiteral(", ")));
        // The binding alone is not enough: adoptCreatedPatient changes the id within the same
        // visit, and a write to the former id says nothing about the new row.
        if (snapshot.binding == binding_ && snapshot.patientId == patientId_) {
            // Writes end in the order they were taken: a later one, if any, decides next.
            stored_ = snapshot.record;
            failed_ = false;
        }
    } else {
        log(QStringLiteral("[PATIENT_SAVE] Save failed for patient ") + snapshot.patientId + QStringLiteral(": ") +
            result.error().toString());
        onWriteFailed(snapshot);
    }
    // The books are brought up to date before the signals go out, so a slot that asks for the
    // unsaved records no longer finds this write among those under way.
    inFlight_.remove(ticket);
    --writesInFlight_;
    ++servingTicket_;
    // The growing wait starts over only when neither the open record nor a parked one is left with
    // a failure. Otherwise one successful write would cancel the retry the others depend on.
    if (!failed_ && parked_.isEmpty()) {
        retry_.stop();
        retryWait_ = options_.retryFirstWait;
    }
    // A slot may delete this object, hence the check of self after each signal. The next writer is
    // woken last, once the listeners have heard how this one ended.
    emit saveCompleted(bool(result));
    if (!self)
        co_return;
    emit saveStateChanged();
    if (!self)
        co_return;
    emit writeEnded();
    if (self)
        writeTurns_.wakeAll();
}

// Decides by the snapshot's binding what becomes of a record that could not be written: dropped
// after a sign-out, marked as failed if its visit is still open, restored or given up if its
// patient was opened again, and parked otherwise.
void PatientFormNotifier::onWriteFailed(const Snapshot& snapshot)
{
    if (snapshot.binding < droppedBefore_) {
        log(QStringLiteral(
            "[PATIENT_SAVE] A documentation record of the signed-out user could not be saved"));
        return;
    }
    if (snapshot.binding == binding_) {
        // The record stays as it is; the retries write it (under the patient's current id).
        failed_ = true;
    } else if (snapshot.patientId == patientId_) {
        // A write from an earlier visit of the patient now open.
        if (!hasUnsavedChanges()) {
            // The old record comes back into the form, but an error message now on the page stays
            // there.
            PatientFormData restored = snapshot.record;
            restored.errorMessage = state_.errorMessage;
            // Set before the state is replaced, so that slots of changed() already find the
            // restored record unsaved.
            failed_ = true;
            replaceState(std::move(restored));
            log(QStringLiteral("[PATIENT_SAVE] Restored the unsaved record of patient ") +
                snapshot.patientId);
        } else {
            log(QStringLiteral("[PATIENT_SAVE] An older unsaved record of patient ") + snapshot.patientId +
                QStringLiteral(" gave way to the newer edits"));
            return;
        }
    } else {
        // One record is kept per patient; a later failure for the same id replaces the earlier
        // one.
        parked_.insert(snapshot.patientId, snapshot);
        log(QStringLiteral("[PATIENT_SAVE] Keeping the unsaved record of patient ") + snapshot.patientId +
            QStringLiteral(" for another try"));
    }
    startRetry();
}

// A retry already running keeps its time, so several failures in a row share one attempt. The wait
// doubles up to the limit: with 5 s first and 30 s at most, the attempts are spaced 5, 10, 20, 30,
// 30 s.
void PatientFormNotifier::startRetry()
{
    if (retry_.isActive())
        return;
    log(QStringLiteral("[PATIENT_SAVE] Next save attempt in %1 ms").arg(retryWait_.count()));
    retry_.start(retryWait_);
    retryWait_ = std::min(retryWait_ * 2, options_.retryMaxWait);
}

// The open record takes its ticket first, so it is written ahead of the parked ones.
void PatientFormNotifier::retryNow()
{
    if (!patientId_.isEmpty() && needsWrite())
        savePatient();
    writeParked();
}

void PatientFormNotifier::writeParked()
{
    // parked_ is emptied before the writes start, because one that fails puts its record back
    // there. Meanwhile the records are still counted through inFlight_.
    const QMap<QString, Snapshot> parked = std::exchange(parked_, {});
    for (const Snapshot& snapshot : parked)
        write(snapshot);
}

// Sends what is waiting and returns when no write is under way, whether or not the writes
// succeeded. Text already handed to a running write is not sent again, but the loop at the end
// waits for it, and for writes that join meanwhile.
QCoro::Task<void> PatientFormNotifier::flushPendingSave()
{
    QPointer<PatientFormNotifier> self(this);
    if (needsWrite())
        co_await savePatient();
    if (!self || closing_)
        co_return;
    writeParked();
    while (self && !closing_ && writesInFlight_ > 0)
        co_await writeTurns_.next();
}

// Repeats the flush until nothing is unsaved or the deadline is reached, waiting longer after each
// failed round. With a first wait of 200 ms and a limit of 1000 ms the pauses are 200, 400, 800,
// 1000 ms, the last one cut to the time left.
QCoro::Task<void> PatientFormNotifier::flushUntil(std::chrono::steady_clock::time_point deadline)
{
    QPointer<PatientFormNotifier> self(this);
    std::chrono::milliseconds wait = options_.flushRetryFirstWait;
    for (;;) {
        co_await flushPendingSave();
        if (!self || closing_ || unsavedRecordCount() == 0)
            co_return;
        // A record without a patient id has nowhere to go; trying again changes nothing.
        if (patientId_.isEmpty() && parked_.isEmpty())
            co_return;
        // The cast drops fractions, so with 0.7 ms left the result is 0 and the loop ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return;
        if (!co_await PendingWork::sleep(this, std::min(wait, left)) || !self)
            co_return;
        // Whoever waits has given up at the deadline: nothing goes out after it.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return;
        wait = std::min(wait * 2, options_.flushRetryMaxWait);
    }
}

// Returns how many records are still unsaved, or 0 if the notifier is gone. The limit is turned
// into a deadline as well, so the flush itself starts no new round once the caller has stopped
// waiting.
QCoro::Task<int> PatientFormNotifier::flushWithin(std::chrono::milliseconds limit)
{
    QPointer<PatientFormNotifier> self(this);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<Work> flush;
    // The lambda is not a coroutine itself: it passes the deadline on by value and returns the
    // task, so its captures need not outlive the call. self covers the case that the object has
    // gone before the work starts.
    flush.push_back([self, deadline] { return self ? self->flushUntil(deadline) : nothingLeft(); });
    const LimitedWaitOutcome outcome = co_await waitAllWithLimit(std::move(flush), limit);
    if (outcome.timedOut)
        log(QStringLiteral("[PATIENT_SAVE] The last save did not end within %1 ms").arg(limit.count()));
    co_return self ? self->unsavedRecordCount() : 0;
}

// Replaces the whole record without touching stored_, so what differs from the row counts as
// unsaved until the scheduled save succeeds.
void PatientFormNotifier::loadFromRow(const QJsonObject& row)
{
    replaceState(PatientFormData::fromDatabaseRow(row));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Template data loaded, scheduling save to Supabase"));
    scheduleSave();
}

// For a row that came from the database. stored_ and handedOut_ must be set before loadFromRow
// signals the change, or listeners would see the fresh record as unsaved. The save scheduled there
// keeps needsWrite true until it has run.
void PatientFormNotifier::loadStoredRow(const QJsonObject& row)
{
    stored_ = PatientFormData::fromDatabaseRow(row);
    handedOut_ = stored_;
    failed_ = false;
    loadFromRow(row);
    emit saveStateChanged();
}

// Takes over the sections the answer contains and leaves the others alone. Field locks are not
// consulted here, unlike in mergeRecategorized.
void PatientFormNotifier::mergeServerFields(const QJsonObject& result)
{
    PatientFormData next = state_;
    for (const QString& column : mergeableColumns()) {
        if (!result.contains(column))
            continue;
        const QString key = column == QLatin1StringView("op_indikation") ? QStringLiteral("opIndikation") : column;
        next.setKnownField(key, PatientFormData::textOf(result.value(column)));
    }
    // The answer's custom fields replace the whole map; keys it does not carry are gone
    // afterwards.
    if (result.contains(QStringLiteral("custom_fields")))
        next.customFields = PatientFormData::customFieldsFrom(result.value(QStringLiteral("custom_fields")));
    replaceState(std::move(next));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Merged %1 fields, scheduling save").arg(result.size()));
    scheduleSave();
}

// Text that cannot be parsed changes nothing but the error message. No save is scheduled for it,
// as that message is not part of the stored record.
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

// Works in three steps: gather the texts by field, let the field protection take out or lock some
// of them depending on the message's source, then apply the rest in one new state. Gathering first
// matters because the protection compares the incoming texts with the record as it still stands.
void PatientFormNotifier::applyServerResult(const json::Object& message, const std::optional<QStringList>& categoryKeys)
{
    // An error from an earlier message ends with the next one that can be read; if this one
    // carries an error too, it is set again further down.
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
    // The provenance goes straight to its own notifier and does not pass through the field
    // protection below.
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
        // With report categories loaded, the list decides which members are read. A key the record
        // does not know becomes a custom field instead of being lost.
        for (const QString& key : *categoryKeys) {
            const json::Value* value = message.find(key);
            if (value) {
                if (PatientFormData::isKnownKey(key)) {
                    updates.insert(key, mergeText(key, *value));
                } else {
                    extras.insert(key, json::textOf(*value));
                }
            }
            // The server may use the row spelling for this one key. It is read second, so it wins
            // if both spellings are present.
            if (key == QLatin1StringView("opIndikation")) {
                if (const json::Value* alias = message.find(QStringLiteral("op_indikation"))) {
                    updates.insert(key, json::textOf(*alias));
                }
            }
        }
    }

    // The keys that locks apply to, each listed once even if it is both a field and a custom
    // field.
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
        // A command locks the sections it writes, so later updates do not overwrite them, and a
        // regenerated text lifts the lock. Neither is held back by existing locks. Every other
        // message, with or without a source, is swept against them.
        if (source == QLatin1StringView("command")) {
            for (const QString& key : sectionKeys) {
                protection_->lock(key);
            }
        } else if (source == QLatin1StringView("regenerate")) {
            for (const QString& key : sectionKeys) {
                protection_->unlock(key);
            }
        } else {
            // The sweep takes custom fields as JSON values and may remove entries, so they are
            // converted for the call and the remaining ones converted back.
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
        // Applies only to messages without a source member. While a template is guarded, an update
        // for its section passes if it leaves the text outside the template tokens as it is;
        // otherwise it is dropped and the section keeps its text.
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

    // Starts from state_ as it is now, with the old error already cleared; sections the message
    // did not bring, or that were held back, keep their text.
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

// Takes one regenerated section or custom field into the record. False means nothing was changed
// and an existing lock stays, so the doctor's text remains protected.
bool PatientFormNotifier::acceptRegenerated(const QString& key, const QJsonObject& result,
                                            const QString& requestedPatientId)
{
    if (!answerIsForOpenPatient(result, requestedPatientId))
        return false;
    // Only the requested key is written: further members of the answer would overwrite sections the
    // doctor edited, and its custom fields would replace billing notes that came meanwhile.
    PatientFormData next = state_;
    const bool section = PatientFormData::sectionKeys().contains(key);
    if (section) {
        const QString column = PatientFormData::columnForKey(key);
        // The record's spelling is tried first, then the column's, so an answer for opIndikation
        // is also found under op_indikation.
        const QJsonValue value = result.contains(key) ? result.value(key) : result.value(column);
        if (!result.contains(key) && !result.contains(column)) {
            log(QStringLiteral("[FIELD_PROTECTION] regenerate for ") + quoted(key) +
                QStringLiteral(" returned no such field - keeping the doctor version"));
            return false;
        }
        next.setKnownField(key, PatientFormData::textOf(value));
    } else {
        // If custom_fields is absent or not an object this is empty, and the answer is refused
        // like one without the key.
        const QJsonObject custom = result.value(QStringLiteral("custom_fields")).toObject();
        if (!custom.contains(key)) {
            log(QStringLiteral("[FIELD_PROTECTION] regenerate for ") + quoted(key) +
                QStringLiteral(" returned no such field - keeping the doctor version"));
            return false;
        }
        next.customFields.insert(key, PatientFormData::textOf(custom.value(key)));
    }
    replaceState(std::move(next));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Merged 1 fields, scheduling save"));
    scheduleSave();
    // Unlocked last, after the new text is in place; the early returns above leave the lock
    // untouched.
    if (protection_)
        protection_->unlock(key);
    return true;
}

// Guards against an answer that arrives after the user moved on: asked for "12" while "15" is
// open, it is discarded. If the answer names a patient, that must match as well, with the number
// 12 read as "12"; an answer naming none passes on the requested id alone.
bool PatientFormNotifier::answerIsForOpenPatient(const QJsonObject& result, const QString& requestedPatientId) const
{
    if (patientId_.isEmpty() || patientId_ != requestedPatientId) {
        log(QStringLiteral("[FIELD_PROTECTION] regenerate discarded - patient changed (now ") + quoted(patientId_) +
            QStringLiteral(", requested for ") + quoted(requestedPatientId) + QStringLiteral(")"));
        return false;
    }
    const QJsonValue resultPatient = result.value(QStringLiteral("patientID"));
    // A numeric id names a patient as well as a text one.
    const QString named = resultPatient.isDouble() ? resultPatient.toVariant().toString() : resultPatient.toString();
    if (!named.isEmpty() && named != patientId_) {
        log(QStringLiteral("[FIELD_PROTECTION] regenerate discarded - result patientID ") + quoted(named) +
            QStringLiteral(" does not match ") + quoted(patientId_));
        return false;
    }
    return true;
}

// Merges a whole answer while respecting the doctor's locks and keeping custom fields it does not
// mention. It returns false, with the record unchanged, if the answer belongs to another patient.
bool PatientFormNotifier::mergeRecategorized(const QJsonObject& result, const QString& requestedPatientId)
{
    if (!answerIsForOpenPatient(result, requestedPatientId))
        return false;
    QMap<QString, QString> texts;
    // Stays empty: the sweep expects custom values too, but here they are merged separately below,
    // without it.
    QMap<QString, QJsonValue> others;
    QStringList keys;
    for (const QString& column : mergeableColumns()) {
        if (!result.contains(column))
            continue;
        const QString key = column == QLatin1StringView("op_indikation") ? QStringLiteral("opIndikation") : column;
        texts.insert(key, PatientFormData::textOf(result.value(column)));
        keys << key;
    }
    // A section the doctor locked keeps the doctor's text; a differing answer waits as its AI version.
    if (protection_)
        protection_->sweepServerUpdate(keys, texts, others, state_);
    PatientFormData next = state_;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        next.setKnownField(it.key(), it.value());
    // Custom fields by key: billing notes the answer does not carry stay.
    const QJsonObject custom = PatientFormData::customFieldsFrom(result.value(QStringLiteral("custom_fields")));
    for (auto it = custom.begin(); it != custom.end(); ++it)
        next.customFields.insert(it.key(), it.value());
    // The answer's transcript holds what was still pending.
    if (result.contains(QStringLiteral("transcript")))
        next.temporaryTranscript.clear();
    next.errorMessage.clear();
    replaceState(std::move(next));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Merged %1 fields, scheduling save").arg(result.size()));
    scheduleSave();
    return true;
}

// Moves the form to another patient, or to none with an empty id. The order matters: the snapshot
// needs the old id, record and binding, and its write must start after they have changed, so that
// it counts as one of an earlier visit.
void PatientFormNotifier::resetForNewPatient(const QString& reason, bool writeUnsaved, const QString& nextId)
{
    log(reason);
    // Edits not yet written belong to the old patient: their save starts once the holder has moved
    // on, under the old id, and should it fail the record is kept for another try.
    std::optional<Snapshot> leftBehind;
    // The same condition as in savePatient: a record without content is written only to clear
    // stored text or after a failed save.
    if (writeUnsaved && !patientId_.isEmpty() && needsWrite() &&
        (state_.hasAnyContent() || stored_.hasAnyContent() || failed_)) {
        leftBehind = snapshot();
    } else if (writeUnsaved && patientId_.isEmpty() && hasUnsavedChanges()) {
        log(QStringLiteral("[PATIENT_SAVE] The record of a patient that was never created is dropped"));
    }
    cancelTimers();
    // From here on, writes still under way belong to an earlier visit; if one fails, its record is
    // parked instead of marking the new patient's as failed.
    ++binding_;
    patientId_ = nextId;
    state_ = PatientFormData();
    ++version_;
    stored_ = PatientFormData();
    handedOut_ = PatientFormData();
    failed_ = false;
    // Started before changed() is emitted, so the old record is already counted among the writes
    // under way when listeners ask what is unsaved.
    if (leftBehind)
        write(std::move(*leftBehind));
    emit changed();
    if (icdProvenance_)
        icdProvenance_->clear();
    // Locks of the old patient must not hold back texts of the new one. An exception here is
    // logged and swallowed, so the voice mode is still reset and the last signal still goes out.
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
    emit saveStateChanged();
}

// Setting the id already open only logs and keeps the record. An empty id is accepted and leaves
// the form without a patient, where savePatient skips saving.
void PatientFormNotifier::setPatientId(const QString& id)
{
    log(QStringLiteral("[PATIENT_FORM_SERVICE] setPatientId called with: ") + quoted(id));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Previous patient ID: ") + quoted(patientId_));
    const bool changedPatient = id != patientId_;
    if (changedPatient)
        resetForNewPatient(QStringLiteral("[PATIENT_FORM_SERVICE] Patient ID changed - canceling pending "
                                          "saves and resetting form data"),
                           true, id);
    if (id.isEmpty())
        log(QStringLiteral("[PATIENT_FORM_SERVICE] WARNING: Setting empty patient ID!"));
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Patient ID updated to: ") + quoted(id));
    // Comes after the reset, which would otherwise wipe the restored record and its failed mark.
    if (changedPatient)
        adoptParked();
}

// Brings back a record that could not be saved earlier when its patient is opened again. One being
// written at this moment is not in parked_; if that write fails, onWriteFailed restores it.
void PatientFormNotifier::adoptParked()
{
    const auto it = parked_.find(patientId_);
    if (it == parked_.end())
        return;
    // Copied out before the entry is erased, as the iterator is no longer valid afterwards.
    PatientFormData restored = it->record;
    parked_.erase(it);
    // The row may not hold it: written again with the next attempt, and no load replaces it.
    failed_ = true;
    replaceState(std::move(restored));
    log(QStringLiteral("[PATIENT_SAVE] Restored the unsaved record of patient ") + patientId_);
    startRetry();
    emit saveStateChanged();
}

// Leaves the form without a patient; unsaved edits are still written under the old id.
void PatientFormNotifier::reset()
{
    resetForNewPatient(QStringLiteral("[PATIENT_FORM_SERVICE] Resetting patient form state"), true,
                       QString());
}

// Gives an id to the record typed before its patient existed. In contrast to setPatientId, the
// record stays and binding_ does not change, since it is the same visit.
void PatientFormNotifier::adoptCreatedPatient(const QString& id)
{
    log(QStringLiteral("[PATIENT_FORM_SERVICE] Patient ") + quoted(id) +
        QStringLiteral(" created - the record typed meanwhile is saved there"));
    patientId_ = id;
    // The new row holds nothing yet.
    stored_ = PatientFormData();
    handedOut_ = PatientFormData();
    // With stored_ and handedOut_ emptied, any text typed so far counts as unsaved; an empty
    // record needs no save unless an earlier one failed.
    if (state_.hasAnyContent() || failed_)
        scheduleSave();
    emit saveStateChanged();
}

// Forgets the user's records without writing them, unlike reset. The count has to be taken before
// parked_ is cleared.
void PatientFormNotifier::clearForSignOut()
{
    const int unsaved = unsavedRecordCount();
    if (unsaved > 0)
        log(QStringLiteral("[PATIENT_SAVE] Sign-out drops %1 documentation records that could not be saved")
                .arg(unsaved));
    parked_.clear();
    retry_.stop();
    retryWait_ = options_.retryFirstWait;
    // This raises binding_, and droppedBefore_ takes the new number. If visit 7 was open, both
    // become 8: a write of visit 7 that fails later is dropped because 7 is below 8, while those
    // of the next user start at 8 and are kept.
    resetForNewPatient(QStringLiteral("[PATIENT_FORM_SERVICE] Clearing the documentation record at sign-out"),
                       false, QString());
    // Writes still under way end, but what they fail to write is not kept for the next user.
    droppedBefore_ = binding_;
}

}  // namespace nuvra
