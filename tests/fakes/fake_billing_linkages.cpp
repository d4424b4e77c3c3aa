/*
 * Serves a table of billing rules over the HTTP routes it registers on a FakeBackend, with
 * overrides per user laid over a shared global set. A request first uses up a queued scripted
 * answer if there is one, then has to pass the bearer check, and only then reads or changes the
 * overrides. These are keyed by user and then by trigger code, so a PUT or DELETE shows up in that
 * user's next GET. The route handlers capture this object, so it must outlive the last request the
 * backend dispatches to it.
 */
#include "fakes/fake_billing_linkages.h"

#include <QJsonDocument>
#include <QUrl>

namespace nuvra::fakes {

namespace {

FakeResponse detail(int status, const QString& text)
{
    return FakeResponse::json(status, QJsonDocument(QJsonObject{{"detail", text}}));
}

// A missing key reads as undefined and passes just like an explicit null; numbers, booleans,
// arrays and objects fail.
bool isTextOrNull(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull() || value.isString();
}

// Every field is optional, so {} is a valid rule, and unknown keys are ignored.
bool validRule(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject rule = value.toObject();
    const QJsonValue prefixes = rule.value("satisfying_prefixes");
    if (!prefixes.isUndefined() && !prefixes.isNull()) {
        if (!prefixes.isArray())
            return false;
        for (const QJsonValue& prefix : prefixes.toArray()) {
            if (!prefix.isString())
                return false;
        }
    }
    const QJsonValue enabled = rule.value("enabled");
    return isTextOrNull(rule.value("default_icd")) && isTextOrNull(rule.value("default_description"))
           && isTextOrNull(rule.value("context_pattern")) && (enabled.isUndefined() || enabled.isNull() || enabled.isBool());
}

}  // namespace

// Expects a header that refuseBearer has passed, since it cuts off the 7 bytes of "Bearer "
// unchecked. "Bearer anna" gives "anna"; a three-part token whose middle part decodes to
// {"sub":"u1"} gives "u1".
QString FakeBillingLinkages::userOf(const QByteArray& authorization)
{
    const QByteArray token = authorization.mid(7);
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() == 3) {
        // A part that is not valid JSON becomes an empty object, so the whole token then serves as
        // the user.
        const QJsonObject claims =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
        if (claims.value("sub").isString())
            return claims.value("sub").toString();
    }
    return QString::fromUtf8(token);
}

std::optional<FakeResponse> FakeBillingLinkages::refuseBearer(const RecordedRequest& request,
                                                              const std::function<bool(const QString&)>& check)
{
    const QByteArray authorization = request.header("Authorization");
    // The bare prefix is exactly 7 bytes long, so an empty token is refused here too.
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7)
        return detail(401, QStringLiteral("Not authenticated"));
    if (check && !check(QString::fromUtf8(authorization.mid(7))))
        return detail(401, QStringLiteral("Could not validate credentials"));
    return std::nullopt;
}

FakeBillingLinkages::FakeBillingLinkages(FakeBackend& backend)
{
    backend.addRoute("GET", QStringLiteral("/billing/linkages"), [this](const RecordedRequest& r) { return list(r); });
    for (const QByteArray& method : {QByteArray("PUT"), QByteArray("DELETE"), QByteArray("POST"), QByteArray("PATCH"),
                                    QByteArray("GET")}) {
        // The methods that change does not support are routed as well, so that it can answer them
        // with its own 405.
        backend.addRoute(method, QStringLiteral("/billing/linkages/*"), [this](const RecordedRequest& r) { return change(r); });
    }
}

std::optional<QJsonArray> FakeBillingLinkages::userRules(const QString& user, const QString& triggerCode) const
{
    const auto byUser = overrides_.constFind(user);
    // Nullopt means no override, which differs from an override stored as an empty list.
    if (byUser == overrides_.constEnd() || !byUser->contains(triggerCode))
        return std::nullopt;
    return byUser->value(triggerCode);
}

FakeResponse FakeBillingLinkages::list(const RecordedRequest& request)
{
    // Comes before the token check, so a scripted answer also reaches requests without
    // credentials. The queue is shared with change.
    if (!scripted_.isEmpty())
        return scripted_.takeFirst();
    if (auto refused = refuseBearer(request, tokenCheck_))
        return *refused;
    const QByteArray authorization = request.header("Authorization");
    const QMap<QString, QJsonArray> mine = overrides_.value(userOf(authorization));
    // Global codes come first, followed by those that only this user has; for the latter,
    // global_rules is an empty array.
    QStringList codes = global_.keys();
    for (const QString& code : mine.keys()) {
        if (!codes.contains(code))
            codes << code;
    }
    QJsonArray linkages;
    for (const QString& code : codes) {
        const QJsonArray global = global_.value(code);
        QJsonObject linkage{{"trigger_code", code}, {"global_rules", global}};
        if (mine.contains(code)) {
            const QJsonArray own = mine.value(code);
            // A rule without "enabled" counts as on. An empty override has no rule that is on, so
            // it is reported as "disabled".
            const bool allOff = std::all_of(own.begin(), own.end(), [](const QJsonValue& rule) {
                return rule.toObject().value("enabled") == QJsonValue(false);
            });
            linkage.insert("source", allOff ? "disabled" : "user");
            linkage.insert("user_rules", own);
            linkage.insert("effective_rules", own);
        } else {
            linkage.insert("source", "global");
            linkage.insert("user_rules", QJsonValue());
            linkage.insert("effective_rules", global);
        }
        linkages.append(linkage);
    }
    return FakeResponse::json(200, QJsonDocument(QJsonObject{{"linkages", linkages}}));
}

FakeResponse FakeBillingLinkages::change(const RecordedRequest& request)
{
    if (!scripted_.isEmpty())
        return scripted_.takeFirst();
    if (auto refused = refuseBearer(request, tokenCheck_))
        return *refused;
    const QByteArray authorization = request.header("Authorization");
    if (request.method != "PUT" && request.method != "DELETE")
        return detail(405, QStringLiteral("Method Not Allowed"));
    // One path segment after the prefix, as sent.
    const QByteArray target = request.target.split('?').first();
    // Cut from the raw target because the decoded path would turn an escaped slash into a
    // separator: "A%2FB" stays one segment here and becomes the code "A/B" below.
    const QByteArray segment = target.mid(QByteArray("/billing/linkages/").size());
    if (segment.isEmpty() || segment.contains('/'))
        return detail(404, QStringLiteral("Not Found"));
    const QString code = QUrl::fromPercentEncoding(segment);
    const QString user = userOf(authorization);
    if (request.method == "DELETE") {
        // The global rules apply again afterwards. Deleting a code without an override succeeds as
        // well.
        overrides_[user].remove(code);
        return FakeResponse::json(200, QByteArray(R"({"ok":true})"));
    }
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    const QJsonValue rules = body.object().value("rules");
    if (!body.isObject() || !rules.isArray())
        return detail(422, QStringLiteral("Ungültige Regeln"));
    // All rules are checked before anything is stored, so a 422 leaves the earlier override
    // untouched.
    for (const QJsonValue& rule : rules.toArray()) {
        if (!validRule(rule))
            return detail(422, QStringLiteral("Ungültige Regel"));
    }
    // Replaces the whole list for this code rather than merging into it.
    overrides_[user][code] = rules.toArray();
    return FakeResponse::json(200, QByteArray(R"({"ok":true})"));
}

}  // namespace nuvra::fakes
