/*
 * Carries a nuvra link from raw text to an imported patient. processLink parses it against the
 * stored trusted host, if need be asks the user to confirm a local T2med address, and hands the
 * result to the Duria or the T2med branch. The Duria branch fills gaps from the medical record,
 * the T2med branch finds the patient by session context; both then pass a one-line patient summary
 * to importLine. Failures are reported through showError.
 */
#include "pvs_api/pvs_deep_link_processor.h"

#include "accounts/secure_value_store.h"
#include "platform/log.h"
#include "pvs_api/duria_casefile_sender.h"
#include "pvs_api/t2med_context_store.h"
#include "ui/app_translator.h"
#include "ui/question_dialog.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"

#include <QPointer>
#include <QRegularExpression>
#include <QWidget>


namespace nuvra {

namespace {

bool isFhirId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9\\-\\.]{1,64}$"));
    return pattern.match(id).hasMatch();
}

}  // namespace

void PvsDeepLinkProcessor::showError(TextKey key, ApiProvider provider, const QString& detail) const
{
    // The observer is told before the visibility test, so it hears of an error even when no notice
    // can appear.
    if (options_.noticeObserver)
        options_.noticeObserver(key.toString(), provider, detail);
    QObject* context = options_.noticeContext ? options_.noticeContext() : appNavigator();
    auto* widget = qobject_cast<QWidget*>(context);
    if (context == nullptr || (widget && !widget->isVisible()))
        return;
    const AppTranslator tr = AppTranslator::of(context);
    QString message = tr.translate(key);
    if (!detail.trimmed().isEmpty())
        message += u'\n' + detail.trimmed();
    AppNotice notice;
    notice.kind = ToastKind::error;
    notice.title = provider == ApiProvider::duria ? tr.translate("duria.error.title") : tr.translate("fhir.error.title");
    notice.message = message;
    notice.duration = std::chrono::seconds(6);
    showAppSnackBar(context, notice);
}

QCoro::Task<PatientImportResult> PvsDeepLinkProcessor::importLine(QString line) const
{
    // A missing callback becomes an ordinary failed result, so callers need to test only success.
    if (!options_.importPatient)
        co_return PatientImportResult::failed(QStringLiteral("patient import not ready"));
    co_return co_await options_.importPatient(line);
}

QCoro::Task<bool> PvsDeepLinkProcessor::confirmFhirHost(QString address) const
{
    if (options_.confirmFhirHost)
        co_return co_await options_.confirmFhirHost(address);
    QObject* context = options_.noticeContext ? options_.noticeContext() : appNavigator();
    auto* widget = qobject_cast<QWidget*>(context);
    // With no visible window to ask in, the answer is no and the address stays unconfirmed.
    if (widget == nullptr || !widget->isVisible())
        co_return false;
    const AppTranslator tr = AppTranslator::of(widget);
    const TextArg values[] = {{"address", address}};
    const QString question = tr.translateWith("fhir.trustHost.question", std::span<const TextArg>(values));
    co_return co_await askQuestion(widget, QStringLiteral("fhirTrustHostQuestion"), tr.translate("fhir.trustHost.title"),
                                   question, tr.translate("common.cancel"), tr.translate("fhir.trustHost.confirm"), false);
}

// The link is taken by value because it is parsed again after the coroutine was suspended, when a
// reference to the caller's string could dangle.
QCoro::Task<void> PvsDeepLinkProcessor::processLink(QString link)
{
    const std::optional<QString> trustedHost = co_await FhirSecureSettings::readTrustedHost();
    auto parsed = parse(link, trustedHost, now());
    // The first T2med on this machine is confirmed once; until then nothing is sent to it.
    if (!parsed && parsed.error().unconfirmedAddress) {
        // Copied out, since assigning to parsed below destroys the error that holds the address.
        const QString address = *parsed.error().unconfirmedAddress;
        if (co_await confirmFhirHost(address)) {
            const auto stored = co_await SecureValueStore::write(QString::fromLatin1(FhirSecureSettings::kTrustedHostKey), address);
            if (stored) {
                log(QStringLiteral("NuvraDeepLinkService: T2med at %1 confirmed as the trusted host").arg(address));
                // The confirmed address equals the link's own host and port, so the host check now
                // passes. A new time is taken, so the wait for the answer does not age the
                // context.
                parsed = parse(link, address, now());
            } else {
                // parsed still holds the error here, so a confirmation that could not be saved
                // ends in the invalid-link notice below.
                log(QStringLiteral("NuvraDeepLinkService: The confirmed T2med host could not be stored: ") +
                    stored.error().toString());
            }
        } else {
            log(QStringLiteral("NuvraDeepLinkService: T2med at %1 was not confirmed").arg(address));
        }
    }
    if (!parsed) {
        log(QStringLiteral("NuvraDeepLinkService: Failed to process deep link: ") + parsed.error().message);
        showError("fhir.error.deepLinkInvalid");
        co_return;
    }
    if (parsed->provider == ApiProvider::duria)
        co_await openDuriaPatient(std::get<DuriaDeepLink>(parsed->link));
    else
        co_await importT2medPatient(std::get<T2medSessionContext>(parsed->link));
}

QCoro::Task<void> PvsDeepLinkProcessor::openDuriaPatient(DuriaDeepLink link)
{
    if (link.patientId.isEmpty()) {
        showError("duria.error.linkInvalid", ApiProvider::duria);
        co_return;
    }
    QString lookupError;
    // A link with both names and a birth date is imported without asking Duria. The date may also
    // be empty because the parser dropped an impossible one.
    if (link.firstName.isEmpty() || link.lastName.isEmpty() || link.birthDate.isEmpty()) {
        std::optional<DuriaClient> client = options_.duriaClient ? options_.duriaClient() : DuriaClient::forDeepLinkLookup();
        if (!client) {
            // A failed look-up is only remembered here. The gap that led to it stays open, so the
            // check on the finished line reports it.
            lookupError = QStringLiteral("Duria not configured (base URL missing).");
        } else {
            const auto record = co_await client->fetchMedicalRecord(link.patientId);
            if (!record) {
                const DuriaClientError& error = record.error();
                log(QStringLiteral("NuvraDeepLinkService: Duria medical-record lookup failed: status=%1 kind=%2")
                        .arg(error.status ? QString::number(*error.status) : QStringLiteral("none"),
                             error.failureKind.value_or(QStringLiteral("-"))));
                lookupError = error.message;
            } else if (record->has_value()) {
                // The link's values win; the record's only fill gaps, and only plain ones.
                const auto fill = [](QString& target, const QString& value) {
                    if (target.isEmpty() && PvsDeepLinkParser::isPlainValue(value))
                        target = value;
                };
                fill(link.firstName, (*record)->firstName);
                fill(link.lastName, (*record)->lastName);
                fill(link.birthDate, PvsDeepLinkParser::plausibleBirthDate((*record)->birthDate));
            }
        }
    }
    const QString line = formatPatientSummaryLine(link.firstName, link.lastName, link.birthDate, link.patientId);
    if (line.isEmpty()) {
        const QString idPart = QStringLiteral("patient_id=") + link.patientId;
        // Without a look-up error, for instance when the record lacks a name too, the detail is
        // just "patient_id=17"; otherwise the id follows the reason in brackets.
        showError("duria.error.lookupFailed", ApiProvider::duria,
                  lookupError.isEmpty() ? idPart : lookupError + QStringLiteral(" (") + idPart + u')');
        co_return;
    }
    const PatientImportResult result = co_await importLine(line);
    if (!result.success)
        showError("duria.error.importFailed", ApiProvider::duria);
}

QCoro::Task<void> PvsDeepLinkProcessor::importT2medPatient(T2medSessionContext context)
{
    const std::optional<QString> apiKey = co_await FhirSecureSettings::readApiKey();
    if (!apiKey) {
        showError("fhir.error.apiKeyMissing");
        co_return;
    }
    const auto found = co_await FhirClient(options_.fhir).searchPatientByContext(*apiKey, context);
    // There are two layers: an outer error means the search itself failed, an empty optional
    // inside means it ran but yielded no patient.
    if (!found) {
        log(QStringLiteral("NuvraDeepLinkService: Failed to process deep link: ") + found.error().message);
        showError("fhir.error.deepLinkInvalid");
        co_return;
    }
    if (!found->has_value()) {
        showError("fhir.error.contextInvalid");
        co_return;
    }
    const QJsonObject& patient = **found;
    const QJsonValue idValue = patient.value(QStringLiteral("id"));
    const QString id = idValue.isString() ? idValue.toString() : QString();
    // Four fields need exactly three bars. With those removed, isPlainValue looks for control
    // characters in the rest, and 1024 limits the whole line instead of 256 for one value.
    const QString line = FhirClient::patientSummaryLine(patient);
    // The line is split at " | " later: a name holding one would shift the fields.
    if (line.isEmpty() || !isFhirId(id) || line.count(u'|') != 3 || !PvsDeepLinkParser::isPlainValue(QString(line).remove(u'|'), 1024)) {
        showError("fhir.error.patientInvalid");
        co_return;
    }
    const PatientImportResult result = co_await importLine(line);
    if (!result.success) {
        showError("fhir.error.patientImportFailed");
        co_return;
    }
    // This comes after the import, so a failed one stores no context. The id is used twice, as the
    // key and as a field of the JSON.
    QJsonObject stored = context.toJson();
    stored.insert(QStringLiteral("patientId"), id);
    T2medContextStore::instance().store(id, stored);
}

// The processor is a local of this coroutine, so it and its options stay alive until processLink
// has finished, however often that is suspended.
QCoro::Task<void> processPvsDeepLink(QString link, PvsDeepLinkOptions options)
{
    PvsDeepLinkProcessor processor(std::move(options));
    co_await processor.processLink(std::move(link));
}

}  // namespace nuvra
