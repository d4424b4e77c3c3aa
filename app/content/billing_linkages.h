#pragma once

#include "platform/app_error.h"
#include "platform/json_writer.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;
struct HttpResponse;

struct BillingLinkageRule {
    QStringList satisfyingPrefixes;
    std::optional<QString> defaultIcd;
    std::optional<QString> defaultDescription;
    std::optional<QString> contextPattern;
    bool enabled = true;

    // A member of the wrong kind fails the rule (and with it the list).
    static std::expected<BillingLinkageRule, QString> fromJson(const QJsonObject& object);
    // The five keys in their order; absent values as null.
    json::Object toOrderedJson() const;
    QJsonObject toJson() const { return toOrderedJson().toQt(); }
    QString toString() const;
    bool operator==(const BillingLinkageRule&) const = default;
};

struct BillingLinkage {
    QString triggerCode;
    QString source = QStringLiteral("global");  // "global", "user" or "disabled"
    QList<BillingLinkageRule> effectiveRules;
    QList<BillingLinkageRule> globalRules;

    static std::expected<BillingLinkage, QString> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const BillingLinkage&) const = default;
};

enum class BillingLinkageFilter { all, customized, disabled };

// A failed backend call: the backend's or the fallback text, or a transport failure.
struct BillingLinkageError {
    QString message;
    std::optional<AppError> cause;
    bool operator==(const BillingLinkageError&) const = default;
};

template <typename T>
using BillingResult = std::expected<T, BillingLinkageError>;

struct BillingLinkagesApiOptions {
    std::chrono::milliseconds timeout{30000};
    // The backend's HTTP base; the selected backend's when empty.
    std::function<QString()> baseUrl{};
    // The signed-in session's token; getValidToken when empty.
    std::function<QCoro::Task<std::optional<QString>>()> token{};
    // A client of its own when null.
    HttpClient* http = nullptr;
};

class BillingLinkagesApi {
public:
    explicit BillingLinkagesApi(BillingLinkagesApiOptions options = {});
    ~BillingLinkagesApi();

    QCoro::Task<BillingResult<QList<BillingLinkage>>> fetchLinkages();
    QCoro::Task<BillingResult<void>> saveRules(QString triggerCode, QList<BillingLinkageRule> rules);
    QCoro::Task<BillingResult<void>> revertLinkage(QString triggerCode);

    // The body's text `detail`, else the fallback.
    // "/billing/linkages/" and the code as one encoded path segment; none for "", "." and "..".
    static std::optional<QByteArray> linkagePath(const QString& triggerCode);
    static QList<BillingLinkage> parseLinkages(const QByteArray& body, QString* error);

private:
    HttpClient& http();
    QCoro::Task<BillingResult<void>> change(QByteArray method, QString triggerCode, QByteArray body, QString fallback);

    BillingLinkagesApiOptions options_;
    std::unique_ptr<HttpClient> own_;
};

// "Immer", or "Ohne Diagnose J06, J20 oder J32" in the page's language.
QString billingRuleConditionText(const QObject* context, const QStringList& prefixes);
// Whether a linkage passes the filter and the (trimmed, lower-case) search text.
bool billingLinkageMatches(const BillingLinkage& linkage, BillingLinkageFilter filter, const QString& search,
                           const std::optional<QString>& ebmName);
// "^[A-Z]\d{2}(?:\.\d+)?\.?[GVAZ]?$"
bool isValidIcdRuleCode(const QString& code);

}  // namespace nuvra
