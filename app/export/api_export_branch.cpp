/*
 * Sends a patient's documentation to the Duria case file and reports the outcome on the export
 * page. exportViaApi checks the configuration, lets the DocumentationExportService prepare the
 * form and read the patient's identity, and hands both to a DuriaCasefileSender. The process-wide
 * DuriaResendSections carries the sections that failed from one export to the next, keyed by the
 * page's patient id. The finish callback runs only after a full success. Failures already shown on
 * the page end in an empty success value, so the caller has nothing to add.
 */
#include "export/api_export_branch.h"

#include "platform/log.h"
#include "ui/app_translator.h"

namespace nuvra {

using namespace std::chrono_literals;

// The active provider's own settings must be present; for Duria the base URL must also hold more
// than blanks.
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
    // Built on the first call, once even with concurrent callers, and kept until the process ends.
    static DuriaResendSections sections;
    return sections;
}

// nullopt means that no partial send is on record, which is not the same as a recorded empty list.
std::optional<QStringList> DuriaResendSections::pendingFor(const QString& patientId) const
{
    const auto it = pending_.find(patientId);
    if (it == pending_.end())
        return std::nullopt;
    return it->second;
}

void DuriaResendSections::remember(const QString& patientId, const QStringList& sections)
{
    // Replaces the earlier list: if A and B were pending and the resend delivers A, only B stays.
    pending_[patientId] = sections;
}

void DuriaResendSections::forget(const QString& patientId)
{
    // Erasing an absent key does nothing, so a first send that succeeds at once may call this too.
    pending_.erase(patientId);
}

namespace {

void showOn(ExportPageView* page, ExportMessageKind kind, TextKey titleKey, const QString& text,
            std::chrono::milliseconds duration)
{
    // The page can be closed or hidden while a send is under way; the message is then dropped.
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

}  // namespace

// The parameters are values because the coroutine frame must hold them across the waits. The
// QPointer turns null when the page is destroyed, so it is tested again after each wait that is
// followed by a use of the page.
QCoro::Task<std::expected<void, QString>> exportViaApi(QPointer<ExportPageView> page, PatientFormData form,
                                                        std::chrono::minutes expiration, FinishAfterSend finish,
                                                        std::shared_ptr<DocumentationExportService> service,
                                                        ApiExportOptions options)
{
    log(QStringLiteral("📤 [API] Starting API export..."));
    const std::optional<ApiIntegrationConfiguration> configuration =
        options.configuration ? options.configuration() : ApiIntegrationConfiguration::load();
    if (!page)
        co_return std::expected<void, QString>{};
    if (!isApiConfigurationUsable(configuration)) {
        log(QStringLiteral("📤 [API] API configuration missing or invalid"));
        showOn(page, ExportMessageKind::error, "export.configMissing",
               AppTranslator::of(page).translate("export.apiConfigureSettings"), 4s);
        co_return std::expected<void, QString>{};
    }
    // Unlike the failures around it, this one shows nothing on the page and leaves the text to the
    // caller.
    if (configuration->activeProvider == ApiProvider::t2med)
        co_return std::unexpected(QStringLiteral("The T2med transfer is not available in this version"));

    const PatientFormData prepared = service->prepareFormForExport(*page, form);
    // Read before the first wait, while the page surely exists. pendingFor, remember and forget
    // must all use this id; the decrypted one goes to the sender only.
    const QString pagePatientId = page->patientId();
    auto parsing = service->parsePatientIdentifier(page);
    auto identity = co_await std::move(parsing);
    if (!page)
        co_return std::expected<void, QString>{};
    const AppTranslator translator = AppTranslator::of(page);
    if (!identity) {
        log(QStringLiteral("📤 [API] Error during API export: ") + identity.error().message);
        showOn(page, ExportMessageKind::error, "export.failed",
               translator.translate("common.error") + QStringLiteral(": ") + identity.error().message, 4s);
        co_return std::expected<void, QString>{};
    }
    // parsePatientIdentifier has already shown why there is no identity.
    if (!*identity)
        co_return std::expected<void, QString>{};

    // A resend after a partial one writes only what did not arrive.
    const std::optional<QStringList> only = DuriaResendSections::instance().pendingFor(pagePatientId);
    if (only)
        log(QStringLiteral("📤 [API] Duria: resending %1 failed sections").arg(only->size()));
    DuriaCasefileSender sender(options.duria);
    auto sending = sender.sendTopics(prepared, (*identity)->patientId, *configuration->duria, only);
    const auto outcome = co_await std::move(sending);
    if (!page)
        co_return std::expected<void, QString>{};
    if (!outcome) {
        log(QStringLiteral("📤 [API] Error during API export: ") + outcome.error().message);
        showOn(page, ExportMessageKind::error, "export.failed",
               translator.translate("common.error") + QStringLiteral(": ") + outcome.error().message, 4s);
        co_return std::expected<void, QString>{};
    }
    // Must come before the test of written, which is empty here too and would report a failed send
    // where nothing was tried.
    if (outcome->attempted == 0) {
        log(QStringLiteral("📤 [API] Duria: no mapped, non-empty category to send"));
        showOn(page, ExportMessageKind::warning, "api.config.duriaTitle", translator.translate("api.config.duriaSendNothing"),
               4s);
        co_return std::expected<void, QString>{};
    }
    // The pending list stays as it was: after a partial send the next try covers the same rest,
    // otherwise all sections.
    if (outcome->written.isEmpty()) {
        log(QStringLiteral("📤 [API] Duria: all topics failed"));
        showOn(page, ExportMessageKind::error, "export.failed", translator.translate("api.config.duriaSendFailed"), 5s);
        co_return std::expected<void, QString>{};
    }
    log(QStringLiteral("📤 [API] Duria: %1/%2 topics written").arg(outcome->written.size()).arg(outcome->attempted));
    if (!outcome->isFullSuccess()) {
        // Finishing would start the patient's expiry while sections exist only here: keep the page
        // and send only the failed ones next time.
        const QStringList failed = outcome->failedSections();
        // These are section keys, as the next send needs them; sectionNames turns them into
        // labels, while the topics below serve the message only.
        DuriaResendSections::instance().remember(pagePatientId, failed);
        QStringList topics;
        for (const auto& [error, topic] : outcome->failures)
            topics << topic;
        showOn(page, ExportMessageKind::warning, "api.config.duriaTitle",
               translator.translateWith("api.config.duriaSendPartial",
                                        {{"sent", QString::number(outcome->written.size())},
                                         {"total", QString::number(outcome->attempted)},
                                         {"failed", topics.join(QStringLiteral(", "))}}) +
                   QLatin1Char(' ') +
                   translator.translateWith("api.config.duriaResendHint", {{"sections", sectionNames(failed)}}),
               8s);
        co_return std::expected<void, QString>{};
    }
    // With everything delivered, the next export of this patient starts with the full set of
    // sections again.
    DuriaResendSections::instance().forget(pagePatientId);
    // Without finish no success message appears, since only the hook shows it.
    if (finish) {
        QPointer<ExportPageView> shown = page;
        std::function<void()> hook = [shown] {
            if (shown)
                showOn(shown, ExportMessageKind::success, "export.success",
                       AppTranslator::of(shown).translate("api.config.duriaSendSuccess"), 3s);
        };
        QString modeText = QStringLiteral("api_duria");
        co_await finish(expiration, std::move(modeText), std::move(hook));
    }
    co_return std::expected<void, QString>{};
}

}  // namespace nuvra
