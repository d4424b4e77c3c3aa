/*
 * Puts a template's texts into the open patient record, ties the template to the recording session
 * and, when no session takes it, has the backend fill the texts from the stored transcript.
 * applyTemplate() builds one list of keys and texts, merges it into the form and passes it to
 * recordBinding(); if that reports nothing sent, fillInBackground() runs fillWithRetry() and
 * requestFill(). Form and controller can go away during a wait, so they are held in QPointers and
 * checked again afterwards. Results come back through onOutcome with a retry function that sends
 * only fields still open.
 */
#include "conversation/template_fill_service.h"

#include "platform/app_config.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "record/record_stamp.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/placeholder_tokens.h"
#include "recording/recording_session_controller.h"
#include "settings/category_configuration_service.h"
#include "patients/patient_tables.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QUrl>

namespace nuvra {

namespace {

// Row keys that do not count as template text. custom_fields is among them because its entries are
// read one by one from customFields.
const QStringList& skippedKeys()
{
    static const QStringList keys{QStringLiteral("transcript"), QStringLiteral("temporaryTranscript"),
                                  QStringLiteral("custom_fields")};
    return keys;
}

// The section columns of a record, "op_indikation" for the OP indication.
QStringList sectionColumns()
{
    QStringList columns;
    for (const QString& key : PatientFormData::sectionKeys())
        columns << PatientFormData::columnForKey(key);
    return columns;
}

// An open "[[...]]" token: not a formula ("=") and not a gender choice ("g:").
bool hasOpenToken(const QString& text)
{
    const QList<PlaceholderToken> tokens = findPlaceholderTokens(text);
    return std::any_of(tokens.begin(), tokens.end(), [](const PlaceholderToken& token) {
        return !token.inner.startsWith(QLatin1Char('=')) && !token.inner.trimmed().startsWith(QLatin1String("g:"));
    });
}

QString typeName(const HttpError& error)
{
    return error.kind == HttpErrorKind::timeout ? QStringLiteral("TimeoutException")
                                                : QStringLiteral("ClientException");
}

}  // namespace

TemplateFillService::TemplateFillService(TemplateFillServiceOptions options) : options_(std::move(options)) {}

// Lives until the end of the process, which matters to background fills and retry functions that
// keep a plain pointer to the service.
TemplateFillService& TemplateFillService::instance()
{
    static TemplateFillService service;
    return service;
}

// Looks for the key among the record's columns first and then among its custom fields; an unknown
// key gives an empty string. The two names excluded here are looked up as custom fields only, so
// neither the whole custom map nor the transcript is returned as a field's text.
QString TemplateFillService::currentText(const PatientFormData& record, const QString& key)
{
    const json::Object row = record.toDatabaseRow();
    if (key != QLatin1String("custom_fields") && key != QLatin1String("transcript")) {
        if (const json::Value* value = row.find(key))
            return json::textOf(*value);
    }
    const auto custom = record.customFields.constFind(key);
    return custom == record.customFields.constEnd() ? QString() : PatientFormData::textOf(custom.value());
}

// Works through the numbered steps in order. Nothing is changed before a cancelled return, so it
// leaves form and session as they were. stillValid is the caller's own test and is asked again
// after each wait.
QCoro::Task<TemplateApplyResult> TemplateFillService::applyTemplate(Confirm confirm, PatientFormData current,
                                                                    OutcomeCallback onOutcome,
                                                                    PatientFormNotifier* formPointer,
                                                                    RecordingSessionController* controllerPointer,
                                                                    std::function<bool()> stillValid,
                                                                    QuickTemplate quickTemplate,
                                                                    std::optional<QJsonObject> wordDocument)
{
    QPointer<PatientFormNotifier> form(formPointer);
    QPointer<RecordingSessionController> controller(controllerPointer);
    const QList<CategoryConfiguration> categories = co_await CategoryConfigurationService::instance().loadCategories();
    if (!form || !controller || !stillValid())
        co_return TemplateApplyResult::cancelled;
    // Loading the categories may take a while: what she typed or the session brought meanwhile counts.
    current = form->state();

    // 1. Sections without a category of the user are dropped (when the user has categories).
    QSet<QString> categoryKeys;
    for (const CategoryConfiguration& category : categories)
        categoryKeys.insert(category.key);
    const QStringList columns = sectionColumns();
    json::Object row = quickTemplate.data.toDatabaseRow();
    // An empty list leaves all sections in, as filtering by it would drop every one. Categories
    // are matched by form key, while the row is addressed by column name.
    if (!categoryKeys.isEmpty()) {
        for (const QString& key : PatientFormData::sectionKeys()) {
            if (!categoryKeys.contains(key))
                row.remove(PatientFormData::columnForKey(key));
        }
    }
    // 3. The field map: non-empty sections, then non-empty custom fields (which win on a clash).
    TemplateFields fields;
    // Replaces the text of a key already in the list and keeps its place: a section text x and a
    // custom field y under the same key leave one entry with y.
    const auto put = [&fields](const QString& key, const QString& text) {
        for (auto& field : fields) {
            if (field.first == key) {
                field.second = text;
                return;
            }
        }
        fields.append({key, text});
    };
    for (const auto& [key, value] : row.fields()) {
        if (skippedKeys().contains(key))
            continue;
        const QString text = json::textOf(value);
        if (!text.isEmpty())
            put(key, text);
    }
    const QJsonObject& templateCustom = quickTemplate.data.customFields;
    for (auto it = templateCustom.begin(); it != templateCustom.end(); ++it) {
        const QString text = PatientFormData::textOf(it.value());
        if (!text.isEmpty())
            put(it.key(), text);
    }

    // 4. The binding counts only for this patient.
    std::optional<TemplateBinding> binding = controller->templateBinding();
    // A binding made for patient 7 is ignored while the form shows patient 8, so that no field of
    // patient 8 counts as left over from the earlier template. One without a patient id is kept.
    if (binding && binding->patientId && !binding->patientId->isEmpty() && *binding->patientId != form->patientId())
        binding.reset();

    QStringList fieldKeys;
    for (const auto& field : fields)
        fieldKeys << field.first;

    const auto bind = [&](const TemplateFields& announced) {
        return recordBinding(form, controller, quickTemplate.docMap, wordDocument, announced, quickTemplate.id,
                             quickTemplate.name);
    };

    // 5. The same template again: re-announce the current texts, change nothing.
    if (binding && binding->templateId == quickTemplate.id) {
        TemplateFields announced;
        // The texts come from the record, not the template, so that the session hears of edits
        // made since the template was first applied.
        for (const QString& key : fieldKeys)
            announced.append({key, currentText(current, key)});
        bind(announced);
        co_return TemplateApplyResult::reapplied;
    }

    // 6. Keys of the previous template that this one does not fill.
    QStringList dropped;
    if (binding) {
        for (const QString& key : binding->categoryKeys) {
            if (!fieldKeys.contains(key) && !skippedKeys().contains(key))
                dropped << key;
        }
    }

    // 7. Ask before overwriting text.
    bool overwrites = false;
    // A text equal to the template's counts as well: the question is skipped only when each
    // affected field is empty.
    for (const QString& key : fieldKeys + dropped)
        overwrites = overwrites || !currentText(current, key).isEmpty();
    if (overwrites) {
        TemplateReplaceRequest request{quickTemplate.name, std::nullopt};
        if (binding)
            request.currentName = binding->templateName;
        const bool yes = co_await confirm(std::move(request));
        if (!yes || !form || !controller || !stillValid())
            co_return TemplateApplyResult::cancelled;
        // The record as it is now: billing notes or edits that came during the question stay.
        current = form->state();
    }

    // 8. One merge: sections, custom fields of the template, emptied keys.
    QJsonObject merge;
    // Starts from all current custom fields, because custom_fields goes into the merge as one
    // value and entries left out here would be missing from it.
    QJsonObject custom = current.customFields;
    bool customChanged = false;
    for (const auto& [key, text] : fields) {
        // A key goes to the custom fields if the template has it there, even when it is also a
        // column name, or if no section column has that name.
        if (templateCustom.contains(key) || !columns.contains(key)) {
            custom.insert(key, text);
            customChanged = true;
        } else {
            merge.insert(key, text);
        }
    }
    for (const QString& key : dropped) {
        if (current.customFields.contains(key) || !columns.contains(key)) {
            // Only an existing entry is emptied; a key the custom fields never had does not gain
            // an empty one.
            if (custom.contains(key)) {
                custom.insert(key, QString());
                customChanged = true;
            }
        } else {
            merge.insert(key, QString());
        }
    }
    if (customChanged)
        merge.insert(QStringLiteral("custom_fields"), custom);
    if (!merge.isEmpty())
        form->mergeServerFields(merge);

    // 9, 10. Bind and announce.
    const bool sent = bind(fields);

    // 11. No live session: the backend fills the template's fields from the stored transcript.
    const QString patientId = form->patientId();
    if (!sent && !patientId.isEmpty()) {
        // Not awaited: the task runs on by itself, and applyTemplate() can return applied before
        // the backend has answered.
        fillInBackground(this, form, patientId, fields, onOutcome);
    }
    co_return TemplateApplyResult::applied;
}

// Ties the template to the session and returns what the controller answers to the announcement, or
// false without a controller. The binding is set first, then its fields are unlocked, then the
// choice is stored, and the values are sent last. The patient comes from the recording, not from
// the form, and may be missing.
bool TemplateFillService::recordBinding(PatientFormNotifier* form, RecordingSessionController* controller,
                                        const std::optional<QJsonObject>& documentMap,
                                        const std::optional<QJsonObject>& wordDocument, const TemplateFields& values,
                                        const QString& templateId, const QString& templateName)
{
    if (!controller)
        return false;
    QStringList keys;
    for (const auto& field : values)
        keys << field.first;
    const std::optional<QString> recordingPatient = controller->state().patientId;
    controller->bindTemplate(TemplateBinding{templateId, templateName, keys, recordingPatient, documentMap, wordDocument});
    // The bound keys can no longer be locked: the live session goes on filling them.
    if (FieldProtection* protection = form ? form->fieldProtection() : nullptr)
        protection->markTemplateKeys(QSet<QString>(keys.begin(), keys.end()));
    // Only templates with a document map are stored with the patient. The save is not awaited, and
    // its failure is only logged.
    if (documentMap && recordingPatient && !recordingPatient->isEmpty())
        saveWordTemplateBinding(*recordingPatient, templateId);
    return controller->sendTemplateApplied(values);
}

// Gets all it needs as parameters, so that the copies live in this coroutine and not in
// applyTemplate(), which may have returned by the time the answer comes.
QCoro::Task<void> TemplateFillService::fillInBackground(TemplateFillService* self, QPointer<PatientFormNotifier> form,
                                                        QString patientId, TemplateFields fields,
                                                        OutcomeCallback onOutcome)
{
    TemplateFillResult result = co_await self->fillWithRetry(form, patientId, fields);
    if (onOutcome)
        onOutcome(std::move(result));
}

// Sends the fields once and merges the texts that come back. A text is taken over only if its key
// was sent, it is a string, the field still holds the sent text and the new one differs from it.
// If none is left the outcome is unchanged, although the request succeeded.
QCoro::Task<TemplateFillOutcome> TemplateFillService::requestFill(PatientFormNotifier* formPointer, QString patientId,
                                                                  TemplateFields fields)
{
    QPointer<PatientFormNotifier> form(formPointer);
    if (patientId.isEmpty() || fields.isEmpty())
        co_return TemplateFillOutcome::unchanged;
    // Taken before the first wait, so that it stands for the record as it was when the fill was
    // asked for, not after the token was fetched.
    const RecordStamp sent(formPointer);
    const std::optional<QString> token = co_await tokenFrom(options_.token);
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[TEMPLATE_FILL] Not authenticated - skipping offline fill"));
        co_return TemplateFillOutcome::failed;
    }
    json::Object data;
    for (const auto& [key, text] : fields)
        data.set(key, text);
    const QString base = options_.backendBase ? options_.backendBase() : backendBaseUrl();
    HttpRequest request;
    request.method = "POST";
    // The id is percent-encoded so that a character such as a slash cannot split the path.
    request.url = QUrl(base + QStringLiteral("/template-fill/") + QString::fromLatin1(QUrl::toPercentEncoding(patientId)));
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}, {"Content-Type", "application/json"}};
    request.body = json::write(json::Object{{QStringLiteral("data"), std::move(data)}}).value_or(QByteArray("{}"));
    request.timeout = options_.fillTimeout;
    HttpClient fallback;
    HttpClient* http = options_.http != nullptr ? options_.http : &fallback;
    const HttpResult result = co_await http->send(std::move(request));
    if (!result) {
        log(QStringLiteral("[TEMPLATE_FILL] Offline fill failed (") + typeName(result.error()) + QStringLiteral(")"));
        co_return TemplateFillOutcome::transientFailure;
    }
    if (result->status == 400) {
        log(QStringLiteral("[TEMPLATE_FILL] No transcript left for patient ") + patientId);
        co_return TemplateFillOutcome::noTranscript;
    }
    if (result->status != 200) {
        log(QStringLiteral("[TEMPLATE_FILL] Offline fill HTTP ") + QString::number(result->status));
        // A busy or failing server, such as 429 or 503, may answer later; a 403 or 404 ends as
        // failed.
        co_return result->status == 429 || result->status >= 500 ? TemplateFillOutcome::transientFailure
                                                                  : TemplateFillOutcome::failed;
    }
    QJsonParseError parseError{};
    const QJsonDocument answer = QJsonDocument::fromJson(result->body, &parseError);
    if (!answer.isObject()) {
        log(QStringLiteral("[TEMPLATE_FILL] Unparsable fill response (FormatException)"));
        co_return TemplateFillOutcome::failed;
    }
    // Filled texts count only for the same patient and for fields nobody changed meanwhile.
    if (!form || form->patientId() != patientId || !sent.isCurrentIn(form)) {
        log(QStringLiteral("[TEMPLATE_FILL] Patient switched during fill - dropped"));
        co_return TemplateFillOutcome::unchanged;
    }
    const PatientFormData now = form->state();
    const QStringList columns = sectionColumns();
    const QJsonObject filled = answer.object();
    QJsonObject merge;
    QJsonObject custom = now.customFields;
    bool customChanged = false;
    for (const auto& [key, sentText] : fields) {
        if (!filled.contains(key) || !filled.value(key).isString())
            continue;
        // If [[size]] was sent and the field now reads 4 cm, the answer for it is ignored and the
        // typed text stays.
        if (currentText(now, key) != sentText) {
            log(QStringLiteral("[TEMPLATE_FILL] Field \"%1\" edited during fill - skipped").arg(key));
            continue;
        }
        const QString text = filled.value(key).toString();
        if (text == sentText)
            continue;
        if (columns.contains(key)) {
            merge.insert(key, text);
        } else {
            custom.insert(key, text);
            customChanged = true;
        }
    }
    if (customChanged)
        merge.insert(QStringLiteral("custom_fields"), custom);
    if (merge.isEmpty())
        co_return TemplateFillOutcome::unchanged;
    form->mergeServerFields(merge);
    log(QStringLiteral("[TEMPLATE_FILL] Applied %1 offline-filled field(s)").arg(merge.size()));
    co_return TemplateFillOutcome::applied;
}

// Sends one request and adds a function for the next attempt to the result, whatever the outcome.
// That function keeps the keys but not the texts, since the record may change before it is called.
QCoro::Task<TemplateFillResult> TemplateFillService::fillWithRetry(PatientFormNotifier* formPointer, QString patientId,
                                                                   TemplateFields fields)
{
    QPointer<PatientFormNotifier> form(formPointer);
    const TemplateFillOutcome outcome = co_await requestFill(form, patientId, fields);
    TemplateFillResult result;
    result.outcome = outcome;
    QStringList keys;
    for (const auto& field : fields)
        keys << field.first;
    // A plain lambda around a coroutine of values, so that nothing it needs lives in the closure.
    TemplateFillService* self = this;
    result.retry = [self, form, patientId, keys] { return retryOpenFields(self, form, patientId, keys); };
    co_return result;
}

// Reads the fields anew and asks only for those that still hold an open token. Of the keys a, b
// and c with a token left in b, only b is sent, and the next retry looks at b alone. With the form
// gone or another patient open, nothing is sent.
QCoro::Task<TemplateFillResult> TemplateFillService::retryOpenFields(TemplateFillService* self,
                                                                     QPointer<PatientFormNotifier> form,
                                                                     QString patientId, QStringList keys)
{
    TemplateFields open;
    if (form && !patientId.isEmpty() && form->patientId() == patientId) {
        const PatientFormData now = form->state();
        for (const QString& key : keys) {
            const QString text = currentText(now, key);
            if (hasOpenToken(text))
                open.append({key, text});
        }
    }
    if (open.isEmpty()) {
        TemplateFillResult nothing;
        nothing.retry = [self, form, patientId] { return retryOpenFields(self, form, patientId, {}); };
        co_return nothing;
    }
    co_return co_await self->fillWithRetry(form, patientId, open);
}

// Clears the stored choice of the recording's patient, if there is one, and tells the session; the
// texts in the record are not touched here.
bool TemplateFillService::clearTemplate(RecordingSessionController* controller)
{
    if (controller == nullptr)
        return false;
    const std::optional<QString> patientId = controller->state().patientId;
    if (patientId && !patientId->isEmpty())
        saveWordTemplateBinding(*patientId, std::nullopt);
    return controller->sendTemplateCleared();
}

// Without a template id the column is written as null, which clears the stored choice. The
// arguments are copies because recordBinding() and clearTemplate() do not wait for the save;
// errors end in the log.
QCoro::Task<void> TemplateFillService::saveWordTemplateBinding(QString patientId, std::optional<QString> templateId)
{
    PatientTables* tables = options_.tables != nullptr ? options_.tables : PatientTables::instance();
    if (tables == nullptr) {
        log(QStringLiteral("[WORD_TEMPLATE] Error saving binding for ") + patientId + QStringLiteral(": no tables"));
        co_return;
    }
    json::Object row{{QStringLiteral("word_template_id"), templateId ? json::Value(*templateId) : json::Value()}};
    const auto saved = co_await tables->updatePatient(patientId, std::move(row));
    if (!saved) {
        log(QStringLiteral("[WORD_TEMPLATE] Error saving binding for ") + patientId + QStringLiteral(": ")
            + saved.error().toString());
        co_return;
    }
    log(QStringLiteral("[WORD_TEMPLATE] Saved binding present=%1 for patient %2")
            .arg(templateId ? QStringLiteral("true") : QStringLiteral("false"), patientId));
}

}  // namespace nuvra
