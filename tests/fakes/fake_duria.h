#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace nuvra::fakes {

// A Duria REST server on loopback under "/api/duria": Basic sign-in, refresh, tokens that can be
// made to expire, the identification headers, the look-ups and case-file writes. Every request is
// recorded as it crossed the wire.
class FakeDuria : public QObject {
    Q_OBJECT
public:
    // How write-casefile answers for a topic.
    enum class WriteAnswer { jsonTrue, outputTrue, outputTextTrue, jsonFalse, status, drop, stall };
    struct WriteBehaviour {
        WriteAnswer answer = WriteAnswer::jsonTrue;
        int status = 500;  // for WriteAnswer::status
        std::chrono::milliseconds delay{0};
    };
    // Which keys the sign-in answer carries its tokens under.
    enum class TokenShape { snakeCase, camelCase, tokenOnly, tokenOnlyPadded };

    explicit FakeDuria(QObject* parent = nullptr);

    bool listen(quint16 port = 0);
    QUrl baseUrl() const;  // http://127.0.0.1:<port>/api/duria
    FakeBackend& server() { return server_; }

    void setCredentials(const QString& username, const QString& password);
    void setApplicationId(const QString& id) { applicationId_ = id; }  // the one id it accepts
    void setPraxis(const QString& praxis) { praxis_ = praxis; }
    void setTokenShape(TokenShape shape) { tokenShape_ = shape; }
    void setLoginStatus(std::optional<int> status) { loginStatus_ = status; }
    void setRefreshStatus(std::optional<int> status) { refreshStatus_ = status; }
    // Every access token issued so far stops being accepted.
    void expireTokens() { validTokens_.clear(); }
    // Every token, the new ones too, is refused with 401.
    void setRejectAllTokens(bool reject) { rejectAll_ = reject; }
    void setDiagnosticResponse(FakeResponse response) { diagnostic_ = std::move(response); }
    void setWriteBehaviour(const QString& topic, WriteBehaviour behaviour) { writes_.insert(topic, behaviour); }
    void setTopicsAsObject(bool asObject) { topicsAsObject_ = asObject; }
    void setTopics(QJsonArray topics) { topics_ = std::move(topics); }
    void setPractitioners(QJsonArray practitioners) { practitioners_ = std::move(practitioners); }
    void addPatient(const QString& id, QJsonObject patient) { patients_.insert(id, std::move(patient)); }
    void setSearchResult(QJsonArray result) { searchResult_ = std::move(result); }

    int loginCount() const { return loginCount_; }
    int refreshCount() const { return refreshCount_; }
    QString lastIssuedAccessToken() const { return lastAccess_; }
    QString lastIssuedRefreshToken() const { return lastRefresh_; }
    QList<RecordedRequest> requests(const QString& endpoint) const;  // endpoint below the base: "login"
    QList<RecordedRequest> allRequests() const { return server_.requests(); }

private:
    void install();
    std::optional<FakeResponse> checkIdentity(const RecordedRequest& request) const;
    std::optional<FakeResponse> checkToken(const RecordedRequest& request) const;
    FakeResponse issueTokens();

    FakeBackend server_;
    QString username_ = QStringLiteral("praxis");
    QString password_ = QStringLiteral("geheim");
    QString applicationId_ = QStringLiteral("NUVRA-TEST-APP");
    QString praxis_ = QStringLiteral("PRAX1");
    TokenShape tokenShape_ = TokenShape::snakeCase;
    std::optional<int> loginStatus_;
    std::optional<int> refreshStatus_;
    bool rejectAll_ = false;
    FakeResponse diagnostic_ = FakeResponse::json(200, QByteArray(R"({"status":"ok"})"));
    QHash<QString, WriteBehaviour> writes_;
    bool topicsAsObject_ = false;
    QJsonArray topics_;
    QJsonArray practitioners_;
    QHash<QString, QJsonObject> patients_;
    QJsonArray searchResult_;
    QSet<QString> validTokens_;
    QSet<QString> validRefresh_;
    int loginCount_ = 0;
    int refreshCount_ = 0;
    int issued_ = 0;
    QString lastAccess_;
    QString lastRefresh_;
};

}  // namespace nuvra::fakes
