#pragma once

#include "fakes/fake_backend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace nuvra::fakes {

// The backend's billing linkages on a FakeBackend: GET /billing/linkages, PUT and DELETE
// /billing/linkages/{code} (other methods 405), over a global set with overrides per user (the
// token's "sub", or the token itself). Bearer checked; malformed bodies 422.
class FakeBillingLinkages {
public:
    explicit FakeBillingLinkages(FakeBackend& backend);

    void setGlobalRules(const QString& triggerCode, const QJsonArray& rules) { global_[triggerCode] = rules; }
    void setUserRules(const QString& user, const QString& triggerCode, const QJsonArray& rules)
    {
        overrides_[user][triggerCode] = rules;
    }
    std::optional<QJsonArray> userRules(const QString& user, const QString& triggerCode) const;
    const QMap<QString, QJsonArray>& globalRules() const { return global_; }
    QMap<QString, QJsonArray> userRulesOf(const QString& user) const { return overrides_.value(user); }
    // Answers the next request to the linkage routes with this instead (status, body, stall ...).
    void scriptNext(FakeResponse response) { scripted_.append(std::move(response)); }

    // The user a bearer token stands for.
    static QString userOf(const QByteArray& authorization);
    // Refuses bearers the check rejects with 401, as the backend refuses an expired or foreign
    // token; without a check any bearer passes.
    void setTokenCheck(std::function<bool(const QString& token)> check) { tokenCheck_ = std::move(check); }
    // 401 with a detail when the request carries no bearer or one the check refuses.
    static std::optional<FakeResponse> refuseBearer(const RecordedRequest& request,
                                                    const std::function<bool(const QString&)>& check);

private:
    FakeResponse list(const RecordedRequest& request);
    FakeResponse change(const RecordedRequest& request);

    QMap<QString, QJsonArray> global_;
    QMap<QString, QMap<QString, QJsonArray>> overrides_;
    QList<FakeResponse> scripted_;
    std::function<bool(const QString&)> tokenCheck_;
};

}  // namespace nuvra::fakes
