/*
 * Sends a patient's documentation to the configured practice system, either as one FHIR bundle to
 * T2med or as separate topics to Duria. exportViaApi() checks the configuration, prepares the
 * form, resolves the patient and then takes one of the two branches. T2med yields a single success
 * or refusal, while Duria can succeed in part; the failed sections are then remembered per patient
 * so that the next export sends only those. The page can vanish during any wait, so it is tested
 * again after the waits that precede its use.
 */
#include "pvs_api/api_export_branch.h"

#include "export/export_status.h"
#include "platform/log.h"
#include "pvs_api/fhir_bundle_builder.h"
#include "pvs_api/t2med_context_store.h"
#include "settings/category_configuration_service.h"
#include "ui/app_translator.h"

namespace nuvra {

using namespace std::chrono_literals;

// Only the active provider's settings count. Duria needs a base URL that is more than blanks, so "
// " is refused; for T2med it is enough that settings exist. exportViaApi() relies on this check
// when it dereferences the provider's settings.
bool isApiConfigurationUsable(const std::optional<ApiIntegrationConfiguration>& configuration)
{
    if (!configuration)
        return false;
    switch (configuration->activeProvider) {
    case ApiProvider::duria:
        return configuration->duria && !configuration->duria->baseUrl.trimmed().isEmpty();
    case ApiProvider::t2med:
        return configuration->t2med.has_value();
    }
    return false;
}

DuriaResendSections& DuriaResendSections::instance()
{
    static DuriaResendSections sections;
    return sections;
}

// No value means that nothing is outstanding and the whole form goes out, which differs from a
// stored list that limits the send to its sections.
std::optional<QStringList> DuriaResendSections::pendingFor(const QString& patientId) const
{
    const auto it = pending_.find(patientId);
    if (it == pending_.end())
        return std::nullopt;
    return it->second;
}

// Replaces the earlier list instead of adding to it, so sections that arrived in a resend drop
// out.
void DuriaResendSections::remember(const QString& patientId, const QStringList& sections)
{
    pending_[patientId] = sections;
}

void DuriaResendSections::forget(const QString& patientId)
{
    pending_.erase(patientId);
}

namespace {

void showOn(ExportPageView* page, ExportMessageKind kind, TextKey titleKey, const QString& text,
            std::chrono::milliseconds duration)
{
    // A message for a page that is gone or not shown is dropped, so callers need not test the page
    // before reporting.
    if (page == nullptr || !page->isShown())
        return;
    const AppTranslator translator = AppTranslator::of(page);
    page->showMessage(ExportMessage{kind, titleKey.toString(), translator.translate(titleKey), text, duration, false});
}

QString sectionNames(const QStringList& keys)
{
    QStringList names;
    for (const QString& key : keys)
        names << PatientFormData::displayNameForKey(key);
    return names.join(QStringLiteral(", "));
}

// Records the failure in the shared export status as well as returning it, so each refusal in
// exportToT2med() goes through here and the two can't disagree.
FileExportResult failureResult(const QString& message, const QString& key, QMap<QString, QString> arguments = {})
{
    setExportResultFailure(message);
    return FileExportResult::refused(message, key, std::move(arguments));
}

}  // namespace

// Checks run from key to patient context to bundle content, and the first one that fails ends the
// export before anything is posted. Success is recorded only after the post has returned without
// an error.
QCoro::Task<FileExportResult> exportToT2med(PatientFormData form, T2medSettings settings, QString patientId,
                                            ApiExportOptions options)
{
    std::optional<QString> key;
    // A reader given in the options takes the place of the secure settings.
    if (options.readApiKey) {
        key = co_await options.readApiKey();
    } else {
        key = co_await FhirSecureSettings::readApiKey();
    }
    if (!key)
        co_return failureResult(QStringLiteral("FHIR API key missing."), QStringLiteral("export.fhir.apiKeyMissing"));
    const T2medContextStore& store = T2medContextStore::instance();
    // Looked up after the wait for the key, so that a context which ran out meanwhile is not taken
    // for fresh.
    const std::optional<T2medSessionContext> context = store.freshContextFor(patientId);
    if (!context) {
        const QMap<QString, QString> arguments{{QStringLiteral("patientId"), patientId}};
        // An expired context and one that was never there get different message keys, so the user
        // can tell which applies.
        if (store.expiredContextFor(patientId))
            co_return failureResult(QStringLiteral("T2Med context expired."), QStringLiteral("export.fhir.contextExpired"),
                                    arguments);
        co_return failureResult(QStringLiteral("No T2Med context for this patient."),
                                QStringLiteral("export.fhir.contextMissing"), arguments);
    }
    FhirBundleInput input;
    // Without cached categories the list stays empty and the export goes on; nothing is fetched
    // here.
    if (const auto cached = CategoryConfigurationService::instance().cachedCategories()) {
        for (const CategoryConfiguration& category : *cached)
            input.reportCategories.emplace_back(category.key, category.displayName);
    }
    input.ebmKuerzel = settings.ebmKuerzel;
    input.privatKuerzel = settings.privatKuerzel;
    input.icdDescriptionMode = settings.icdDescriptionMode;
    input.kontextId = context->kontextId;
    input.patientId = patientId;
    input.record = form;
    const FhirBundleBuild build = FhirBundleBuilder().build(input);
    // An empty bundle is refused here instead of being posted and counted as a success.
    if (build.resourceCount() == 0)
        co_return failureResult(QStringLiteral("No FHIR resources to export."), QStringLiteral("export.fhir.noResources"));
    FhirClient client(options.fhir);
    QString apiKey = *key;
    // A copy, because build is const and its skipped count is still needed after the send.
    json::Object bundle = build.bundle;
    T2medSessionContext posting = *context;
    const auto posted = co_await client.postBundle(std::move(apiKey), std::move(bundle), std::move(posting),
                                                   settings.treatWarningAsError);
    if (!posted) {
        // The client's own message wins; the general text only fills in when that is empty.
        const QString message = posted.error().message.isEmpty() ? QStringLiteral("FHIR send failed (client error).")
                                                                 : posted.error().message;
        log(QStringLiteral("DocumentationExportService: FHIR send failed: ") + message);
        co_return failureResult(message, QStringLiteral("export.fhir.sendFailed"));
    }
    setExportResultState(posted->resourceCount);
    FileExportResult written = FileExportResult::written(QString());
    written.messageArgs.insert(QStringLiteral("count"), QString::number(posted->resourceCount));
    // Skipped entries don't make the export fail, but they change the message: with 12 resources
    // posted and 2 skipped, the arguments are count "12" and skipped "2" under the successSkipped
    // key.
    if (build.skipped > 0) {
        written.messageKey = QStringLiteral("export.fhir.successSkipped");
        written.messageArgs.insert(QStringLiteral("skipped"), QString::number(build.skipped));
    } else {
        written.messageKey = QStringLiteral("export.fhir.success");
    }
    co_return written;
}

// Returns true only when everything attempted has been sent; a partial Duria send, an empty one
// and a vanished page all give false. The finish step runs only on the way to true, and its own
// outcome does not alter the return value.
QCoro::Task<bool> exportViaApi(QPointer<ExportPageView> page, PatientFormData form, std::chrono::minutes expiration,
                               FinishAfterSend finish, std::shared_ptr<DocumentationExportService> service,
                               ApiExportOptions options)
{
    log(QStringLiteral("📤 [API] Starting API export..."));
    const std::optional<ApiIntegrationConfiguration> configuration =
        options.configuration ? options.configuration() : ApiIntegrationConfiguration::load();
    if (!page)
        co_return false;
    if (!isApiConfigurationUsable(configuration)) {
        log(QStringLiteral("📤 [API] API configuration missing or invalid"));
        showOn(page, ExportMessageKind::error, "export.configMissing",
               AppTranslator::of(page).translate("export.apiConfigureSettings"), 4s);
        co_return false;
    }
    // Done before the patient lookup suspends, while the page is known to exist.
    const PatientFormData prepared = service->prepareFormForExport(*page, form);
    // The page's own id is the key of the resend memory throughout, while the parsed identity's id
    // is what goes to the practice system. Reading and writing the memory must use the same one,
    // or pending sections would not be found again.
    const QString pagePatientId = page->patientId();
    auto parsing = service->parsePatientIdentifier(page);
    auto identity = co_await std::move(parsing);
    if (!page)
        co_return false;
    const AppTranslator translator = AppTranslator::of(page);
    // Two layers are unpacked here: an error is logged and shown, whereas a successful lookup
    // without an identity ends the export just below with no message from this function.
    if (!identity) {
        log(QStringLiteral("📤 [API] Error during API export: ") + identity.error().message);
        showOn(page, ExportMessageKind::error, "export.failed",
               translator.translate("common.error") + QStringLiteral(": ") + identity.error().message, 4s);
        co_return false;
    }
    if (!*identity)
        co_return false;

    if (configuration->activeProvider == ApiProvider::t2med) {
        // The settings are present because isApiConfigurationUsable() has passed for this
        // provider.
        auto exporting = exportToT2med(prepared, *configuration->t2med, (*identity)->patientId, options);
        const FileExportResult result = co_await std::move(exporting);
        if (!page)
            co_return false;
        if (!result.success) {
            log(QStringLiteral("📤 [API] T2Med export refused: ") + result.message);
            showOn(page, ExportMessageKind::error, "export.failed",
                   exportRefusalMessage(translator, result).value_or(translator.translate("common.error")), 5s);
            co_return false;
        }
        log(QStringLiteral("📤 [API] T2Med export completed"));
        if (finish) {
            // The hook may run after the page has gone, so it holds a QPointer and its own copy of
            // the result instead of references into this coroutine.
            QPointer<ExportPageView> shown = page;
            std::function<void()> hook = [shown, result] {
                if (!shown)
                    return;
                const AppTranslator t = AppTranslator::of(shown);
                // Despite its name, exportRefusalMessage() is also used for the success text here,
                // since the result carries its message key and arguments in the same fields; the
                // general success text is the fallback.
                showOn(shown, ExportMessageKind::success, "export.success",
                       exportRefusalMessage(t, result).value_or(t.translate("export.success")), 3s);
            };
            QString modeText = QStringLiteral("api_t2med");
            co_await finish(expiration, std::move(modeText), std::move(hook));
        }
        co_return true;
    }

    // A resend after a partial one writes only what did not arrive.
    const std::optional<QStringList> only = DuriaResendSections::instance().pendingFor(pagePatientId);
    if (only)
        log(QStringLiteral("📤 [API] Duria: resending %1 failed sections").arg(only->size()));
    DuriaCasefileSender sender(options.duria);
    // With no value in only, the sender gets no restriction to particular sections.
    auto sending = sender.sendTopics(prepared, (*identity)->patientId, *configuration->duria, only);
    const auto outcome = co_await std::move(sending);
    if (!page)
        co_return false;
    // This is a failure of the send as a whole. Single topics that fail come back inside a valid
    // outcome and are handled further down.
    if (!outcome) {
        log(QStringLiteral("📤 [API] Error during API export: ") + outcome.error().message);
        showOn(page, ExportMessageKind::error, "export.failed",
               translator.translate("common.error") + QStringLiteral(": ") + outcome.error().message, 4s);
        co_return false;
    }
    // Nothing to send is a warning and not a success, so finish is not called and any remembered
    // sections stay as they are.
    if (outcome->attempted == 0) {
        log(QStringLiteral("📤 [API] Duria: no mapped, non-empty category to send"));
        showOn(page, ExportMessageKind::warning, "api.config.duriaTitle", translator.translate("api.config.duriaSendNothing"),
               4s);
        co_return false;
    }
    // The resend memory is left alone: after a first attempt that failed entirely the next one
    // sends everything again, and after a failed resend the same sections remain pending.
    if (outcome->written.isEmpty()) {
        log(QStringLiteral("📤 [API] Duria: all topics failed"));
        showOn(page, ExportMessageKind::error, "export.failed", translator.translate("api.config.duriaSendFailed"), 5s);
        co_return false;
    }
    log(QStringLiteral("📤 [API] Duria: %1/%2 topics written").arg(outcome->written.size()).arg(outcome->attempted));
    if (!outcome->isFullSuccess()) {
        // Finishing would start the patient's expiry while sections exist only here: keep the page
        // and send only the failed ones next time.
        const QStringList failed = outcome->failedSections();
        // Suppose 3 of 5 topics arrive and 2 sections fail: those 2 keys are stored, the message
        // says 3 of 5, and the next export passes just the 2 to the sender. If both then arrive,
        // the entry is forgotten.
        DuriaResendSections::instance().remember(pagePatientId, failed);
        QStringList topics;
        for (const auto& [error, topic] : outcome->failures)
            topics << topic;
        // The message names the failures twice on purpose of its two parts: the topics as the
        // sender reports them, then the form's display names of the sections that the next export
        // will resend.
        showOn(page, ExportMessageKind::warning, "api.config.duriaTitle",
               translator.translateWith("api.config.duriaSendPartial",
                                        {{"sent", QString::number(outcome->written.size())},
                                         {"total", QString::number(outcome->attempted)},
                                         {"failed", topics.join(QStringLiteral(", "))}}) +
                   QLatin1Char(' ') +
                   translator.translateWith("api.config.duriaResendHint", {{"sections", sectionNames(failed)}}),
               8s);
        co_return false;
    }
    // Without this, the patient's next export would still be limited to the sections of an earlier
    // partial send.
    DuriaResendSections::instance().forget(pagePatientId);
    if (finish) {
        QPointer<ExportPageView> shown = page;
        std::function<void()> hook = [shown] {
            // The page is tested when the hook runs, since it can close while finish is under way.
            if (shown)
                showOn(shown, ExportMessageKind::success, "export.success",
                       AppTranslator::of(shown).translate("api.config.duriaSendSuccess"), 3s);
        };
        QString modeText = QStringLiteral("api_duria");
        co_await finish(expiration, std::move(modeText), std::move(hook));
    }
    co_return true;
}

}  // namespace nuvra
