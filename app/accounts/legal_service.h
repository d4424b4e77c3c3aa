#pragma once

#include "accounts/auth_service.h"
#include "platform/app_error.h"
#include "platform/enumeration.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>
#include <variant>

namespace nuvra {

class HttpClient;

// A document the practice still has to accept (a data-processing agreement, for example).
struct LegalDocument {
    QString id;
    QString title;
    QString summaryMarkdown;
    QString pdfUrl;

    // The "document" object of the pending answer; fails for a missing id or a member of the
    // wrong type ("kind" and "version" must be texts or null).
    static std::expected<LegalDocument, QString> fromJson(const QJsonObject& document);
    // The whole answer: nothing when it holds no "document" object; fails when it is no JSON object.
    static std::expected<std::optional<LegalDocument>, QString> fromResponse(const QByteArray& body);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const LegalDocument&) const = default;
};

NUVRA_ENUM(SignerRole, owner, authorizedRepresentative)
// What the acceptance endpoint expects for the role.
QString signerRoleWireValue(SignerRole role);

// The failure of an acceptance, with the backend's explanation when it gave one.
struct LegalAcceptanceException {
    std::optional<QString> message;
    QString toString() const;
    bool operator==(const LegalAcceptanceException&) const = default;
};

// An acceptance that did not go through: refused by the backend, or the request failed.
using LegalAcceptanceError = std::variant<LegalAcceptanceException, AppError>;
QString toString(const LegalAcceptanceError& error);

class LegalService {
public:
    static constexpr std::chrono::milliseconds kTimeout{30000};

    // The process-wide HTTP client unless one is given.
    explicit LegalService(HttpClient* http = nullptr);

    // Never fails: nothing when nobody is signed in, nothing is pending or anything went wrong.
    QCoro::Task<std::optional<LegalDocument>> fetchPendingDocument();
    QCoro::Task<std::expected<void, LegalAcceptanceError>> storeAcceptance(LegalDocument document, QString signerName,
                                                                          std::optional<SignerRole> role);

private:
    HttpClient* http() const;
    HttpClient* http_;
};

// Deletes the signed-in user's account through the hosted function "delete_current_user", then
// ends the session here too, so that nothing of the deleted account stays signed in.
QCoro::Task<std::expected<void, AppError>> deleteCurrentAccount(AuthService auth);

}  // namespace nuvra
