/*
 * Talks to the T2med FHIR server: it looks up the patient that belongs to a session context and
 * posts finished bundles. Both calls first check the context's base URL, then send through
 * exchange(), which sets the timeout and the rule for local certificates. Transport failures, HTTP
 * errors and failed bundle entries all come back as a FhirClientError with a message for the user,
 * and with a status where the server gave one. The log lines here name hosts, statuses, counts and
 * sizes, but no bodies, keys or tokens. The static helpers at the end turn server answers into
 * short texts.
 */
#include "pvs_api/fhir_client.h"

#include "accounts/secure_value_store.h"
#include "platform/log.h"
#include "platform/network_support.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nuvra {

namespace {

// A failed read, a missing value and a blank value all come back as no value; only the failed read
// is logged. The key pointer is used again after the co_await, so it must outlive the coroutine,
// as a string constant does.
QCoro::Task<std::optional<QString>> readTrimmed(const char* key)
{
    const auto read = co_await SecureValueStore::read(QLatin1String(key));
    if (!read) {
        log(QStringLiteral("FhirClient: could not read %1 from the secure store: %2")
                .arg(QLatin1String(key), toString(read.error().kind)));
        co_return std::nullopt;
    }
    // The outer layer says whether the read worked, the inner one whether anything is stored,
    // which is why two levels are unwrapped here.
    if (!read->has_value() || (**read).trimmed().isEmpty())
        co_return std::nullopt;
    co_return (**read).trimmed();
}

// Fills in the scheme's usual port so that an address without a port equals one that spells it
// out: https on localhost and https on localhost:443 both give 443.
int defaultPort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// An exact match on three spellings; other addresses in the 127 range do not count. QUrl gives an
// IPv6 host without brackets, so "::1" is the form to compare with.
bool isLoopbackName(const QString& host)
{
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1") || h == QLatin1String("::1");
}

// No value means the body was empty, not valid JSON, or JSON whose top level is not an object. A
// plain "{}" is a valid, empty object.
std::optional<QJsonObject> objectOf(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Servers may send a number or boolean where text is expected, so 42 is read as "42". Null, lists
// and objects give an empty string, which callers treat as absent.
QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

}  // namespace

QCoro::Task<std::optional<QString>> FhirSecureSettings::readApiKey()
{
    return readTrimmed(kApiKeyKey);
}

QCoro::Task<std::optional<QString>> FhirSecureSettings::readTrustedHost()
{
    return readTrimmed(kTrustedHostKey);
}

// Wider than isLoopbackName(): a name ending in ".local" may be reached over plain HTTP, but
// acceptsLocalCertificate() makes no exception for it over HTTPS.
bool FhirClient::isLocalHttpHost(const QString& host)
{
    const QString h = host.toLower();
    return isLoopbackName(h) || h.endsWith(QLatin1String(".local"));
}

// Run before anything is sent, since the API key and token travel in the headers of every request.
// HTTPS is accepted for any host, HTTP only for local ones. Errors from here carry no status
// because no server was asked.
FhirResult<QUrl> FhirClient::checkBaseUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // Credentials in the address would travel to whoever the address names.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::unexpected(FhirClientError{QStringLiteral("FHIR base URL is invalid."), std::nullopt});
    if (url.scheme() == QLatin1String("https"))
        return url;
    if (url.scheme() == QLatin1String("http") && isLocalHttpHost(url.host()))
        return url;
    return std::unexpected(FhirClientError{QStringLiteral("Plain HTTP is only allowed for localhost FHIR URLs."), std::nullopt});
}

// Builds the headers for both calls. The patient search asks for warnings as errors and names the
// Patient profile; a bundle post passes on its caller's choice and names no profile, since each
// resource carries its own in meta.profile.
HttpHeaders FhirClient::headers(const QString& apiKey, const T2medSessionContext& context, bool treatWarningAsError,
                                bool patientProfile) const
{
    HttpHeaders out;
    const auto add = [&out](const char* name, const QByteArray& value) {
        out.append(std::pair<QByteArray, QByteArray>(name, value));
    };
    add("X-API-Key", apiKey.toUtf8());
    add("Prefer", "return=OperationOutcome");
    add("Accept", "application/fhir+json");
    add("Content-Type", "application/fhir+json");
    add("X-TreatWarningAsError", treatWarningAsError ? "true" : "false");
    if (patientProfile)
        add("X-FHIR-Profile", options_.uris.profile(QStringLiteral("FhirApiPatient")).toUtf8());
    // The token is optional. Without it the header is left out altogether, because "Bearer"
    // followed by nothing is not a valid credential.
    if (const QString token = context.oAuthToken.trimmed(); !token.isEmpty())
        add("Authorization", "Bearer " + token.toUtf8());
    return out;
}

// Decides whether certificate errors may be ignored for a server on this same machine. Anything
// that does not pass every check here is refused.
bool FhirClient::acceptsLocalCertificate(const QUrl& base, const QString& host, int port, const QList<QSslError>& errors)
{
    const QString baseHost = base.host().toLower();
    // Host and port must both be those of the configured base URL, and the host must be loopback.
    // A base on localhost port 8443 therefore does not cover another service on localhost port
    // 443.
    if (host.toLower() != baseHost || port != defaultPort(base) || !isLoopbackName(baseHost))
        return false;
    // One error of another kind refuses the whole connection, even if the rest are trust errors.
    for (const QSslError& error : errors) {
        if (!network::isTrustError(error.error()))
            return false;
    }
    return true;
}

// Parameters are taken by value because the coroutine may be suspended while the request runs, and
// references to a caller's temporaries could be gone by then.
QCoro::Task<PvsHttpResult> FhirClient::exchange(QByteArray method, QUrl url, QUrl base, HttpHeaders headers,
                                                std::optional<QByteArray> body) const
{
    PvsHttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = options_.timeout;
    // No redirect is followed, so the connection's host and port are the request's.
    const QString host = url.host();
    const int port = defaultPort(url);
    // The lambda holds its own copies of base, host and port, as it is moved away with the request
    // and called later, during the TLS handshake.
    request.acceptSslErrors = [base, host, port](const QList<QSslError>& errors) {
        if (!acceptsLocalCertificate(base, host, port, errors))
            return false;
        log(QStringLiteral("FhirClient: Accepting local T2Med certificate for %1:%2").arg(host).arg(port));
        return true;
    };
    co_return co_await sendPvsRequest(std::move(request));
}

// In a FHIR search value these four characters have a meaning: "|" parts system and code, ","
// lists alternatives, "$" joins composites and "\" escapes. An id "12|3,4" becomes "12\|3\,4". The
// backslash is escaped too, or one inside an id would swallow the character after it.
QString FhirClient::escapeSearchValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\' || c == u'|' || c == u',' || c == u'$')
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

// Has three outcomes: an error, success with a Patient, or success with no value when the server
// knows no patient for this context. Callers must keep the last one apart from an error.
QCoro::Task<FhirResult<std::optional<QJsonObject>>> FhirClient::searchPatientByContext(QString apiKey,
                                                                                      T2medSessionContext context)
{
    const FhirResult<QUrl> base = checkBaseUrl(context.fhirBaseUrl);
    if (!base)
        co_return std::unexpected(base.error());
    QUrl url = base->adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path(QUrl::FullyEncoded);
    // Without the slash the resource name would run into the last path segment: "/fhir" would give
    // "/fhirPatient" instead of "/fhir/Patient".
    if (!path.endsWith(u'/'))
        path += u'/';
    // The path was read fully encoded, so it has to be set in a mode that keeps percent escapes.
    // The default mode takes "%" literally and would turn "%2F" into "%252F".
    url.setPath(path + QStringLiteral("Patient"), QUrl::StrictMode);
    // Fully encoded: "+", "&" or "#" in an id must not change what is searched for.
    const QString token = options_.uris.kontextIdentifierSystem + u'|' + escapeSearchValue(context.kontextId);
    // Escaping for FHIR comes first and percent encoding second: an id "A|1" becomes "A\|1" and
    // then "A%5C%7C1". The bar between system and id is left unescaped, as it is the separator.
    url.setQuery(QStringLiteral("identifier=") + QString::fromLatin1(QUrl::toPercentEncoding(token)), QUrl::StrictMode);

    const PvsHttpResult response = co_await exchange("GET", url, *base, headers(apiKey, context, true, true), std::nullopt);
    if (!response) {
        if (response.error().kind == PvsTransportFailureKind::timeout)
            co_return std::unexpected(FhirClientError{QStringLiteral("FHIR Patient search timed out. Check T2Med before retrying."), std::nullopt});
        co_return std::unexpected(FhirClientError{QStringLiteral("FHIR connection failed. Check T2Med before retrying."), std::nullopt});
    }
    log(QStringLiteral("FhirClient: Patient search status=%1 host=%2").arg(response->status).arg(url.host()));
    if (!response->isSuccess())
        co_return std::unexpected(errorFromResponse(*response));
    const std::optional<QJsonObject> body = objectOf(response->body);
    if (!body)
        co_return std::unexpected(FhirClientError{QStringLiteral("FHIR response was not a JSON object."), response->status});
    // A 2xx answer can still be some other resource. Reading it as a Bundle would look like "no
    // patient found", so it is reported as an error.
    if (body->value(QStringLiteral("resourceType")).toString() != QLatin1String("Bundle"))
        co_return std::unexpected(FhirClientError{QStringLiteral("FHIR Patient search returned an unexpected response."), response->status});
    // A search Bundle may also hold entries of other types, such as an OperationOutcome with
    // hints, so the type is checked. The first Patient wins.
    for (const QJsonValue& entry : body->value(QStringLiteral("entry")).toArray()) {
        const QJsonObject resource = entry.toObject().value(QStringLiteral("resource")).toObject();
        if (resource.value(QStringLiteral("resourceType")).toString() == QLatin1String("Patient"))
            co_return std::optional<QJsonObject>(resource);
    }
    co_return std::optional<QJsonObject>();
}

// Entries without a resource object or without a type are not counted. The map is sorted by type
// name, which gives the log line in postBundle() a stable order.
QMap<QString, int> FhirClient::countResourcesByType(const QJsonObject& bundle)
{
    QMap<QString, int> counts;
    for (const QJsonValue& entry : bundle.value(QStringLiteral("entry")).toArray()) {
        const QJsonValue resource = entry.toObject().value(QStringLiteral("resource"));
        const QString type = resource.toObject().value(QStringLiteral("resourceType")).toString();
        if (resource.isObject() && !type.isEmpty())
            ++counts[type];
    }
    return counts;
}

// Looks for the first entry the server reports as failed. An empty body, or one that is not a
// Bundle, holds no verdict on single entries and gives no value, so the HTTP status alone decides
// then.
std::optional<FhirClientError> FhirClient::failedEntry(const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QJsonObject> object = objectOf(body);
    if (!object || object->value(QStringLiteral("resourceType")).toString() != QLatin1String("Bundle"))
        return std::nullopt;
    for (const QJsonValue& entry : object->value(QStringLiteral("entry")).toArray()) {
        const QJsonObject response = entry.toObject().value(QStringLiteral("response")).toObject();
        const QString statusText = response.value(QStringLiteral("status")).toString().trimmed();
        bool ok = false;
        // The entry status is text that may carry a reason, such as "201 Created"; only the first
        // word is read as a number. Text that is not a number leaves ok false and cannot pass as
        // success.
        const int status = statusText.section(u' ', 0, 0).toInt(&ok);
        if (ok && status >= 200 && status < 300)
            continue;
        if (statusText.isEmpty() && !response.contains(QStringLiteral("outcome")))
            continue;  // no verdict on this entry
        const QString summary = issueSummary(response.value(QStringLiteral("outcome")).toObject());
        // An entry with an outcome but no status is shown as "?". For "422 Unprocessable" with one
        // issue the full message reads "FHIR request failed (422): FHIR processing failed. (error:
        // processing)".
        QString message = QStringLiteral("FHIR request failed (%1): FHIR processing failed.").arg(statusText.isEmpty() ? QStringLiteral("?") : statusText.section(u' ', 0, 0));
        if (!summary.isEmpty())
            message += QStringLiteral(" (") + summary + u')';
        return FhirClientError{message, ok ? std::optional<int>(status) : std::nullopt};
    }
    return std::nullopt;
}

// Sends the bundle at most twice and reports success only if the HTTP status and the entries in
// the answer both allow it. The count returned is the number of resources sent, taken from the
// bundle itself and not from the server's answer.
QCoro::Task<FhirResult<FhirBundlePostResult>> FhirClient::postBundle(QString apiKey, json::Object bundle,
                                                                     T2medSessionContext context, bool treatWarningAsError)
{
    const FhirResult<QUrl> base = checkBaseUrl(context.fhirBaseUrl);
    if (!base)
        co_return std::unexpected(base.error());
    // Written once before the loop, so a second attempt sends exactly the same bytes.
    const QByteArray text = json::write(bundle).value_or(QByteArray());
    const QMap<QString, int> counts = countResourcesByType(bundle.toQt());
    int total = 0;
    QStringList parts;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        total += it.value();
        parts.append(it.key() + u':' + QString::number(it.value()));
    }
    const QString host = base->host();
    log(QStringLiteral("FhirClient: POST bundle host=%1 resources={%2} bytes=%3").arg(host, parts.join(QStringLiteral(", "))).arg(text.size()));

    // The loop has no end condition of its own: each path returns, except the single continue,
    // which is open only to the first attempt.
    for (int attempt = 1;; ++attempt) {
        const PvsHttpResult response =
            co_await exchange("POST", *base, *base, headers(apiKey, context, treatWarningAsError, false), text);
        if (response) {
            log(QStringLiteral("FhirClient: Bundle POST status=%1 host=%2").arg(response->status).arg(host));
            if (!response->isSuccess())
                co_return std::unexpected(errorFromResponse(*response));
            // A 2xx transaction-response can still hold an entry that failed: that is no success.
            if (std::optional<FhirClientError> failed = failedEntry(response->body))
                co_return std::unexpected(*failed);
            co_return FhirBundlePostResult{response->status, total};
        }
        const PvsTransportFailure& failure = response.error();
        // A timeout does not tell whether the server already stored the transaction. Sending again
        // could create the whole documentation twice, so the user is asked to look first.
        if (failure.kind == PvsTransportFailureKind::timeout)
            co_return std::unexpected(FhirClientError{QStringLiteral("FHIR send timed out. Check T2Med before sending again."), std::nullopt});
        // Only when nothing can have arrived: a refused connection or an unknown host.
        const bool beforeSending = failure.kind == PvsTransportFailureKind::connectionRefused ||
                                   failure.kind == PvsTransportFailureKind::hostNotFound;
        if (attempt == 1 && beforeSending) {
            log(QStringLiteral("FhirClient: Pre-send connection failure, retrying once."));
            continue;
        }
        // Reached when the second attempt also fails to connect, or at once when the connection
        // broke in a way that may have let data through.
        co_return std::unexpected(FhirClientError{QStringLiteral("FHIR connection failed: ") + toString(failure.kind), std::nullopt});
    }
}

// Joins severity and code of the first issues, for example "error: invalid, warning: not-found".
// Free text such as details or diagnostics is not copied into the message.
QString FhirClient::issueSummary(const QJsonObject& outcome)
{
    QStringList summaries;
    int seen = 0;
    for (const QJsonValue& issue : outcome.value(QStringLiteral("issue")).toArray()) {
        if (!issue.isObject())
            continue;
        // The limit counts issue objects, not summaries: one of the first three that has neither
        // severity nor code uses up a place. Elements that are not objects do not count.
        if (++seen > 3)
            break;
        QStringList parts;
        for (const char* key : {"severity", "code"}) {
            const QString text = textOf(issue.toObject().value(QLatin1String(key)));
            if (!text.isEmpty())
                parts.append(text);
        }
        if (!parts.isEmpty())
            summaries.append(parts.join(QStringLiteral(": ")));
    }
    return summaries.join(QStringLiteral(", "));
}

// The outcome matters only for status 400; the other statuses map to a fixed text.
QString FhirClient::messageForStatus(int status, const QJsonObject& outcome)
{
    switch (status) {
    case 400:
        // A stale session context also arrives as 400. It is recognised by "kontext", in any case,
        // in an issue's code or details text, because the user can solve it by opening the patient
        // again.
        for (const QJsonValue& issue : outcome.value(QStringLiteral("issue")).toArray()) {
            const QJsonObject object = issue.toObject();
            if (textOf(object.value(QStringLiteral("code"))).toLower().contains(QLatin1String("kontext")) ||
                textOf(object.value(QStringLiteral("details")).toObject().value(QStringLiteral("text"))).toLower().contains(QLatin1String("kontext")))
                return QStringLiteral("T2Med context invalid. Re-open the patient from T2Med.");
        }
        return QStringLiteral("FHIR resource is formally invalid.");
    case 403:
        return QStringLiteral("FHIR API key missing or invalid.");
    case 404:
        return QStringLiteral("FHIR resource was not found.");
    case 409:
        return QStringLiteral("FHIR version conflict.");
    case 422:
        return QStringLiteral("FHIR processing failed.");
    case 501:
        return QStringLiteral("FHIR profile is not supported.");
    case 503:
        return QStringLiteral("FHIR API is not enabled in T2Med.");
    default:
        return QStringLiteral("Unexpected T2Med FHIR response.");
    }
}

// A body that is not a JSON object is treated as an empty outcome, so the message still names the
// status and just lacks the summary in brackets.
FhirClientError FhirClient::errorFromResponse(const PvsHttpResponse& response)
{
    const QJsonObject outcome = objectOf(response.body).value_or(QJsonObject());
    QString message = QStringLiteral("FHIR request failed (%1): ").arg(response.status) + messageForStatus(response.status, outcome);
    if (const QString summary = issueSummary(outcome); !summary.isEmpty())
        message += QStringLiteral(" (") + summary + u')';
    return FhirClientError{message, response.status};
}

// Only reorders and pads the parts: "1980-3-7" becomes "07.03.1980". FHIR also permits partial
// dates; "1980" or "1980-03" does not split into three parts and gives an empty string.
QString FhirClient::formatBirthDate(const QString& birthDate)
{
    const QStringList parts = birthDate.split(u'-');
    if (parts.size() != 3)
        return {};
    return parts[2].rightJustified(2, u'0') + u'.' + parts[1].rightJustified(2, u'0') + u'.' + parts[0];
}

// Gives family name, given names, birth date and id, parted by " | ". If one of the four is
// missing the whole line is empty, so a caller never shows a half-identified patient.
QString FhirClient::patientSummaryLine(const QJsonObject& patient)
{
    const QString id = textOf(patient.value(QStringLiteral("id")));
    QJsonObject name;
    // A Patient may have several names; the first object in the list is used, whatever its use
    // field says.
    for (const QJsonValue& candidate : patient.value(QStringLiteral("name")).toArray()) {
        if (candidate.isObject()) {
            name = candidate.toObject();
            break;
        }
    }
    const QString family = textOf(name.value(QStringLiteral("family"))).trimmed();
    QString given;
    const QJsonValue givenValue = name.value(QStringLiteral("given"));
    // FHIR defines given as a list, whose parts are joined by spaces: "A" and "B" give "A B". A
    // plain string is accepted as well.
    if (givenValue.isArray()) {
        QStringList parts;
        for (const QJsonValue& part : givenValue.toArray())
            parts.append(textOf(part));
        given = parts.join(u' ').trimmed();
    } else {
        given = textOf(givenValue).trimmed();
    }
    const QString birth = formatBirthDate(textOf(patient.value(QStringLiteral("birthDate"))));
    if (family.isEmpty() || given.isEmpty() || birth.isEmpty() || id.isEmpty())
        return {};
    return family + QStringLiteral(" | ") + given + QStringLiteral(" | ") + birth + QStringLiteral(" | ") + id;
}

}  // namespace nuvra
