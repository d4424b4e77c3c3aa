/*
 * Asks the backend for a pending legal document, sends the signed acceptance back and deletes the
 * current account. The two legal requests share a pattern: take headers and client, give up early
 * if either is missing, send, then sort the result into transport failure, status and body. They
 * differ in how they report: fetching logs or swallows problems and returns nothing, while storing
 * returns the error to its caller. Account deletion goes through the hosted client and cleans up
 * locally only after the remote call succeeded.
 */
#include "accounts/legal_service.h"

#include "platform/app_config.h"
#include "platform/app_error_mapping.h"
#include "platform/app_version.h"
#include "platform/http_client.h"
#include "platform/json_writer.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QPointer>

namespace nuvra {
namespace {

HttpHeaders legalHeaders(const QList<std::pair<QByteArray, QByteArray>>& headers)
{
    HttpHeaders out;
    for (const auto& [name, value] : headers) {
        out.append({name, value});
    }
    return out;
}

}  // namespace

QString signerRoleWireValue(SignerRole role)
{
    switch (role) {
    case SignerRole::owner:
        return QStringLiteral("praxisinhaber");
    case SignerRole::authorizedRepresentative:
        return QStringLiteral("vertretungsberechtigt");
    }
    // Reached only for a value outside the enumeration; the switch has no default, so compilers
    // can warn about an unhandled role.
    return {};
}

QString LegalAcceptanceException::toString() const
{
    return QStringLiteral("LegalAcceptanceException(") + message.value_or(QStringLiteral("null")) + QLatin1Char(')');
}

QString toString(const LegalAcceptanceError& error)
{
    if (const auto* refused = std::get_if<LegalAcceptanceException>(&error)) {
        return refused->toString();
    }
    return std::get<AppError>(error).toString();
}

LegalService::LegalService(HttpClient* http) : http_(http) {}

HttpClient* LegalService::http() const
{
    // Resolved on each call, so a service built without a client uses whichever shared instance
    // exists at the time of the request. The result may be null, and both requests check it.
    return http_ != nullptr ? http_ : HttpClient::instance();
}

QCoro::Task<std::optional<LegalDocument>> LegalService::fetchPendingDocument()
{
    const auto headers = backendJsonHeaders();
    HttpClient* client = http();
    if (!headers || client == nullptr) {
        co_return std::nullopt;
    }
    const QUrl address(AppConfig::backendBaseUrl() + QStringLiteral("/legal/pending"));
    const HttpResult result = co_await client->getJson(address, legalHeaders(*headers), kTimeout);
    if (!result) {
        log(QStringLiteral("Error fetching pending legal document: ") + toString(result.error()));
        co_return std::nullopt;
    }
    // Another status counts as nothing pending and is not logged.
    if (result->status != 200) {
        co_return std::nullopt;
    }
    auto document = LegalDocument::fromResponse(result->body);
    if (!document) {
        log(QStringLiteral("Error fetching pending legal document: ") + document.error());
        co_return std::nullopt;
    }
    // This is itself an optional, empty when the answer held no "document" object.
    co_return *document;
}

QCoro::Task<std::expected<void, LegalAcceptanceError>> LegalService::storeAcceptance(LegalDocument document,
                                                                                     QString signerName,
                                                                                     std::optional<SignerRole> role)
{
    const auto headers = backendJsonHeaders();
    HttpClient* client = http();
    if (!headers || client == nullptr || !role) {
        // The exception carries no message, so callers have to supply their own text, as the
        // dialog does.
        co_return std::unexpected(LegalAcceptanceError(LegalAcceptanceException{}));
    }
    // The members in the order the backend documents them.
    json::Object body;
    body.append(QStringLiteral("document_id"), document.id);
    body.append(QStringLiteral("signer_name"), signerName.trimmed());
    body.append(QStringLiteral("signer_role"), signerRoleWireValue(*role));
    body.append(QStringLiteral("app_version"), appVersionText());
    const QUrl address(AppConfig::backendBaseUrl() + QStringLiteral("/legal/acceptances"));
    // No member is read after this wait, so the coroutine does not depend on the LegalService
    // object still existing when the answer arrives.
    const HttpResult result = co_await client->postJson(address, legalHeaders(*headers), json::Value(body), kTimeout);
    if (!result) {
        co_return std::unexpected(LegalAcceptanceError(appErrorFrom(result.error())));
    }
    if (result->status == 200 || result->status == 201) {
        co_return std::expected<void, LegalAcceptanceError>{};
    }
    LegalAcceptanceException refused;
    // Only a 422 is searched for an explanation. A body that is not a JSON object, or a "detail"
    // that is a list instead of a text, leaves the message empty.
    if (result->status == 422) {
        const QJsonDocument answer = QJsonDocument::fromJson(result->body);
        const QJsonValue detail = answer.isObject() ? answer.object().value(QLatin1String("detail")) : QJsonValue();
        if (detail.isString()) {
            refused.message = detail.toString();
        }
    }
    co_return std::unexpected(LegalAcceptanceError(refused));
}

QCoro::Task<std::expected<void, AppError>> deleteCurrentAccount(AuthService auth)
{
    // The client may go away during the waits below; the QPointer then turns null and is tested
    // again before its last use.
    QPointer<SupabaseClient> hosted = auth.client();
    if (!hosted || !auth.currentUser()) {
        co_return std::unexpected(AppError::exception(QStringLiteral("No user logged in")));
    }
    const auto deleted = co_await hosted->rpc(QStringLiteral("delete_current_user"));
    // On failure nothing local has been touched yet, so the user stays signed in and can try
    // again.
    if (!deleted) {
        log(QStringLiteral("Error during account deletion: ") + deleted.error().toString());
        co_return std::unexpected(deleted.error());
    }
    // The account is already deleted at this point, so incomplete clearing is logged and the
    // function still reports success.
    if (!co_await auth.clearLocalData()) {
        log(QStringLiteral("Error during account deletion: some local data could not be cleared"));
    }
    // The account is gone at the service: its session must not open "/home" at the next start.
    AuthService::markUserInitiatedSignOut();
    if (hosted) {
        hosted->auth().dropSession(true);
    }
    log(QStringLiteral("Account deletion successful."));
    co_return std::expected<void, AppError>{};
}

}  // namespace nuvra
