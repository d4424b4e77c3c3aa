#include "content/billing_linkages.h"

#include "platform/app_config.h"
#include "platform/app_error_mapping.h"
#include "platform/http_client.h"
#include "platform/ordered_json.h"
#include "ui/app_translator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace nuvra {

namespace {

std::expected<std::optional<QString>, QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::unexpected(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
    return std::optional<QString>(value.toString());
}

std::expected<QList<BillingLinkageRule>, QString> rulesOf(const QJsonObject& object, const char* key)
{
    QList<BillingLinkageRule> rules;
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return rules;
    if (!value.isArray())
        return std::unexpected(QStringLiteral("%1 is not a list").arg(QLatin1String(key)));
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            return std::unexpected(QStringLiteral("a rule is not an object"));
        auto rule = BillingLinkageRule::fromJson(element.toObject());
        if (!rule)
            return std::unexpected(rule.error());
        rules.append(std::move(*rule));
    }
    return rules;
}

}  // namespace

std::expected<BillingLinkageRule, QString> BillingLinkageRule::fromJson(const QJsonObject& object)
{
    BillingLinkageRule rule;
    const QJsonValue prefixes = object.value(QLatin1String("satisfying_prefixes"));
    if (prefixes.isArray()) {
        for (const QJsonValue& prefix : prefixes.toArray()) {
            if (!prefix.isString())
                return std::unexpected(QStringLiteral("a prefix is not text"));
            rule.satisfyingPrefixes << prefix.toString();
        }
    } else if (!prefixes.isUndefined() && !prefixes.isNull()) {
        return std::unexpected(QStringLiteral("satisfying_prefixes is not a list"));
    }
    const auto icd = optionalText(object, "default_icd");
    const auto description = optionalText(object, "default_description");
    const auto context = optionalText(object, "context_pattern");
    if (!icd)
        return std::unexpected(icd.error());
    if (!description)
        return std::unexpected(description.error());
    if (!context)
        return std::unexpected(context.error());
    rule.defaultIcd = *icd;
    rule.defaultDescription = *description;
    rule.contextPattern = *context;
    const QJsonValue enabled = object.value(QLatin1String("enabled"));
    if (enabled.isBool())
        rule.enabled = enabled.toBool();
    else if (!enabled.isUndefined() && !enabled.isNull())
        return std::unexpected(QStringLiteral("enabled is not a flag"));
    return rule;
}

json::Object BillingLinkageRule::toOrderedJson() const
{
    json::Array prefixes;
    for (const QString& prefix : satisfyingPrefixes)
        prefixes.emplace_back(prefix);
    const auto text = [](const std::optional<QString>& value) { return value ? json::Value(*value) : json::Value(); };
    return json::Object{{QStringLiteral("satisfying_prefixes"), std::move(prefixes)},
                        {QStringLiteral("default_icd"), text(defaultIcd)},
                        {QStringLiteral("default_description"), text(defaultDescription)},
                        {QStringLiteral("context_pattern"), text(contextPattern)},
                        {QStringLiteral("enabled"), enabled}};
}

QString BillingLinkageRule::toString() const
{
    return QStringLiteral("BillingLinkageRule(satisfyingPrefixes: [%1], defaultIcd: %2, defaultDescription: %3, "
                          "contextPattern: %4, enabled: %5)")
        .arg(satisfyingPrefixes.join(QStringLiteral(", ")), defaultIcd.value_or(QStringLiteral("null")),
             defaultDescription.value_or(QStringLiteral("null")), contextPattern.value_or(QStringLiteral("null")),
             enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

std::expected<BillingLinkage, QString> BillingLinkage::fromJson(const QJsonObject& object)
{
    const QJsonValue code = object.value(QLatin1String("trigger_code"));
    if (!code.isString() || code.toString().isEmpty())
        return std::unexpected(QStringLiteral("trigger_code is not text"));
    BillingLinkage linkage;
    linkage.triggerCode = code.toString();
    const auto source = optionalText(object, "source");
    if (!source)
        return std::unexpected(source.error());
    linkage.source = source->value_or(QStringLiteral("global"));
    auto effective = rulesOf(object, "effective_rules");
    auto global = rulesOf(object, "global_rules");
    // Read to check their form, not kept.
    const auto own = rulesOf(object, "user_rules");
    if (!effective)
        return std::unexpected(effective.error());
    if (!global)
        return std::unexpected(global.error());
    if (!own)
        return std::unexpected(own.error());
    linkage.effectiveRules = std::move(*effective);
    linkage.globalRules = std::move(*global);
    return linkage;
}

QJsonObject BillingLinkage::toJson() const
{
    QJsonArray effective;
    QJsonArray global;
    for (const auto& rule : effectiveRules)
        effective.append(rule.toJson());
    for (const auto& rule : globalRules)
        global.append(rule.toJson());
    return QJsonObject{{QStringLiteral("trigger_code"), triggerCode},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("effective_rules"), effective},
                       {QStringLiteral("global_rules"), global}};
}

QString BillingLinkage::toString() const
{
    return QStringLiteral("BillingLinkage(triggerCode: %1, source: %2, effectiveRules: %3, globalRules: %4)")
        .arg(triggerCode, source)
        .arg(effectiveRules.size())
        .arg(globalRules.size());
}

BillingLinkagesApi::BillingLinkagesApi(BillingLinkagesApiOptions options) : options_(std::move(options)) {}

BillingLinkagesApi::~BillingLinkagesApi() = default;

HttpClient& BillingLinkagesApi::http()
{
    if (options_.http != nullptr)
        return *options_.http;
    if (!own_)
        own_ = std::make_unique<HttpClient>();
    return *own_;
}

std::optional<QByteArray> BillingLinkagesApi::linkagePath(const QString& triggerCode)
{
    if (triggerCode.isEmpty() || triggerCode == QLatin1String(".") || triggerCode == QLatin1String(".."))
        return std::nullopt;
    // One segment: "/", "?", "#" and "%" of a code never change the path.
    return QByteArray("/billing/linkages/") + QUrl::toPercentEncoding(triggerCode);
}

QList<BillingLinkage> BillingLinkagesApi::parseLinkages(const QByteArray& body, QString* error)
{
    // The strict reader refuses malformed UTF-8, which Qt's would replace silently.
    const auto parsed = json::parse(body);
    if (!parsed) {
        *error = QStringLiteral("Antwort nicht lesbar");
        return {};
    }
    const QJsonValue root = parsed->toQt();
    if (!root.isObject()) {
        *error = QStringLiteral("Antwort nicht lesbar");
        return {};
    }
    const QJsonValue list = root.toObject().value(QLatin1String("linkages"));
    if (list.isUndefined() || list.isNull())
        return {};
    if (!list.isArray()) {
        *error = QStringLiteral("Antwort nicht lesbar");
        return {};
    }
    QList<BillingLinkage> linkages;
    for (const QJsonValue& value : list.toArray()) {
        auto linkage = value.isObject() ? BillingLinkage::fromJson(value.toObject())
                                        : std::expected<BillingLinkage, QString>(std::unexpected(QString()));
        // Never half a list.
        if (!linkage) {
            *error = QStringLiteral("Antwort nicht lesbar");
            return {};
        }
        linkages.append(std::move(*linkage));
    }
    return linkages;
}

QCoro::Task<BillingResult<QList<BillingLinkage>>> BillingLinkagesApi::fetchLinkages()
{
    const std::optional<QString> token = co_await tokenFrom(options_.token);
    if (!token || token->isEmpty())
        co_return std::unexpected(BillingLinkageError{QStringLiteral("Nicht angemeldet"), std::nullopt});
    const QString base = options_.baseUrl ? options_.baseUrl() : backendBaseUrl();
    HttpRequest request;
    request.url = QUrl(base + QStringLiteral("/billing/linkages"));
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    request.timeout = options_.timeout;
    const HttpResult result = co_await http().send(std::move(request));
    if (!result)
        co_return std::unexpected(BillingLinkageError{result.error().message, appErrorFrom(result.error())});
    if (result->status != 200) {
        co_return std::unexpected(BillingLinkageError{
            result->errorDetailOr(QStringLiteral("Verknüpfungen nicht abrufbar (%1)").arg(result->status)), std::nullopt});
    }
    QString error;
    QList<BillingLinkage> linkages = parseLinkages(result->body, &error);
    if (!error.isEmpty())
        co_return std::unexpected(BillingLinkageError{error, std::nullopt});
    co_return linkages;
}

QCoro::Task<BillingResult<void>> BillingLinkagesApi::change(QByteArray method, QString triggerCode, QByteArray body,
                                                            QString fallback)
{
    const std::optional<QByteArray> path = linkagePath(triggerCode);
    if (!path)
        co_return std::unexpected(BillingLinkageError{QStringLiteral("Ungültige Ziffer"), std::nullopt});
    const std::optional<QString> token = co_await tokenFrom(options_.token);
    if (!token || token->isEmpty())
        co_return std::unexpected(BillingLinkageError{QStringLiteral("Nicht angemeldet"), std::nullopt});
    const QString base = options_.baseUrl ? options_.baseUrl() : backendBaseUrl();
    HttpRequest request;
    request.method = method;
    request.url = QUrl::fromEncoded(base.toUtf8() + *path, QUrl::StrictMode);
    request.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    if (!body.isEmpty()) {
        request.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = body;
    }
    request.timeout = options_.timeout;
    const HttpResult result = co_await http().send(std::move(request));
    if (!result)
        co_return std::unexpected(BillingLinkageError{result.error().message, appErrorFrom(result.error())});
    if (result->status != 200)
        co_return std::unexpected(BillingLinkageError{result->errorDetailOr(fallback.arg(result->status)), std::nullopt});
    co_return BillingResult<void>{};
}

QCoro::Task<BillingResult<void>> BillingLinkagesApi::saveRules(QString triggerCode, QList<BillingLinkageRule> rules)
{
    json::Array list;
    for (const BillingLinkageRule& rule : rules)
        list.emplace_back(rule.toOrderedJson());
    const QByteArray body = json::write(json::Object{{QStringLiteral("rules"), std::move(list)}}).value_or(QByteArray());
    return change("PUT", triggerCode, body, QStringLiteral("Speichern fehlgeschlagen (%1)"));
}

QCoro::Task<BillingResult<void>> BillingLinkagesApi::revertLinkage(QString triggerCode)
{
    return change("DELETE", triggerCode, {}, QStringLiteral("Zurücksetzen fehlgeschlagen (%1)"));
}

QString billingRuleConditionText(const QObject* context, const QStringList& prefixes)
{
    const AppTranslator tr = AppTranslator::of(context);
    if (prefixes.isEmpty())
        return tr.translate("billingLinkages.ruleConditionAlways");
    QString joined = prefixes.last();
    if (prefixes.size() > 1) {
        joined = prefixes.mid(0, prefixes.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ')
                 + tr.translate("billingLinkages.prefixJoin") + QLatin1Char(' ') + prefixes.last();
    }
    return tr.translateWith("billingLinkages.ruleCondition", {{QStringLiteral("prefixes"), joined}});
}

bool billingLinkageMatches(const BillingLinkage& linkage, BillingLinkageFilter filter, const QString& search,
                           const std::optional<QString>& ebmName)
{
    if (filter == BillingLinkageFilter::disabled && linkage.source != QLatin1String("disabled"))
        return false;
    if (filter == BillingLinkageFilter::customized && linkage.source != QLatin1String("user"))
        return false;
    const QString query = search.trimmed().toLower();
    if (query.isEmpty())
        return true;
    if (linkage.triggerCode.toLower().contains(query) || (ebmName && ebmName->toLower().contains(query)))
        return true;
    for (const BillingLinkageRule& rule : linkage.effectiveRules) {
        if (rule.defaultIcd.value_or(QString()).toLower().contains(query)
            || rule.defaultDescription.value_or(QString()).toLower().contains(query))
            return true;
        for (const QString& prefix : rule.satisfyingPrefixes) {
            if (prefix.toLower().contains(query))
                return true;
        }
    }
    return false;
}

bool isValidIcdRuleCode(const QString& code)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z]\\d{2}(?:\\.\\d+)?\\.?[GVAZ]?$"));
    return pattern.match(code).hasMatch();
}

}  // namespace nuvra
