#include "platform/supabase/supabase_client.h"

#include "platform/app_error_mapping.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>

namespace nuvra {
namespace {

QPointer<SupabaseClient>& instanceSlot()
{
    static QPointer<SupabaseClient> slot;
    return slot;
}

QByteArray valueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == double(qint64(d))) {
            return QByteArray::number(qint64(d));
        }
        return QByteArray::number(d, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString().toUtf8();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return "null";
    default:
        return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
}

QByteArray encoded(const QByteArray& text)
{
    // Everything but the unreserved characters, so that & = + , # ( ) " ' % stay data.
    return text.toPercentEncoding();
}

QByteArray quotedForList(const QJsonValue& value)
{
    QByteArray text = valueText(value);
    text.replace('\\', "\\\\");
    text.replace('"', "\\\"");
    return '"' + text + '"';
}

}  // namespace

bool isSafeIdentifier(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

TableQuery::TableQuery(SupabaseClient* client, QString table) : client_(client), table_(std::move(table))
{
    if (!isSafeIdentifier(table_)) {
        fail(QStringLiteral("invalid table name"));
    }
}

void TableQuery::fail(const QString& message)
{
    if (!invalid_) {
        invalid_ = AppError::programming(QStringLiteral("Query refused: ") + message);
    }
}

TableQuery& TableQuery::select(const QString& columns)
{
    static const QRegularExpression jsonPath(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*:[A-Za-z_][A-Za-z0-9_]*(?:->>?[A-Za-z_][A-Za-z0-9_]*)+$"));
    QStringList names;
    for (const QString& part : columns.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        if (name != QLatin1String("*") && !isSafeIdentifier(name) && !jsonPath.match(name).hasMatch()) {
            fail(QStringLiteral("invalid column name"));
            return *this;
        }
        names << name;
    }
    columns_ = names.join(QLatin1Char(','));
    return *this;
}

TableQuery& TableQuery::filter(const QString& column, const QByteArray& expression)
{
    if (!isSafeIdentifier(column)) {
        fail(QStringLiteral("invalid column name"));
        return *this;
    }
    params_.append({column.toUtf8(), expression});
    return *this;
}

TableQuery& TableQuery::eq(const QString& column, const QJsonValue& value)
{
    return filter(column, "eq." + encoded(valueText(value)));
}

TableQuery& TableQuery::neq(const QString& column, const QJsonValue& value)
{
    return filter(column, "neq." + encoded(valueText(value)));
}

TableQuery& TableQuery::is(const QString& column, const QJsonValue& value)
{
    if (!value.isNull() && !value.isBool()) {
        fail(QStringLiteral("is() takes null, true or false"));
        return *this;
    }
    return filter(column, "is." + valueText(value));
}

TableQuery& TableQuery::isNot(const QString& column, const QString& op, const QJsonValue& value)
{
    if (op == QLatin1String("eq") || op == QLatin1String("neq")) {
        return filter(column, "not." + op.toLatin1() + '.' + encoded(valueText(value)));
    }
    if (op == QLatin1String("is")) {
        if (!value.isNull() && !value.isBool()) {
            fail(QStringLiteral("is takes null, true or false"));
            return *this;
        }
        return filter(column, "not.is." + valueText(value));
    }
    if (op == QLatin1String("in")) {
        QByteArray list;
        for (const QJsonValue& item : value.toArray()) {
            list += (list.isEmpty() ? "" : ",") + encoded(quotedForList(item));
        }
        return filter(column, "not.in.(" + list + ')');
    }
    fail(QStringLiteral("unsupported negated operator"));
    return *this;
}

TableQuery& TableQuery::in(const QString& column, const QJsonArray& values)
{
    QByteArray list;
    for (const QJsonValue& item : values) {
        list += (list.isEmpty() ? "" : ",") + encoded(quotedForList(item));
    }
    return filter(column, "in.(" + list + ')');
}

TableQuery& TableQuery::anyOf(const QList<Condition>& conditions)
{
    if (conditions.isEmpty()) {
        fail(QStringLiteral("or() needs a condition"));
        return *this;
    }
    QByteArray list;
    for (const Condition& condition : conditions) {
        if (!isSafeIdentifier(condition.column)) {
            fail(QStringLiteral("invalid column name"));
            return *this;
        }
        QByteArray term = condition.column.toUtf8() + '.';
        if (condition.op == QLatin1String("is")) {
            if (!condition.value.isNull() && !condition.value.isBool()) {
                fail(QStringLiteral("is() takes null, true or false"));
                return *this;
            }
            term += "is." + valueText(condition.value);
        } else if (condition.op == QLatin1String("eq") || condition.op == QLatin1String("neq")) {
            term += condition.op.toUtf8() + '.' + encoded(quotedForList(condition.value));
        } else {
            fail(QStringLiteral("unsupported operator in or()"));
            return *this;
        }
        list += (list.isEmpty() ? "" : ",") + term;
    }
    params_.append({QByteArrayLiteral("or"), "(" + list + ')'});
    return *this;
}

TableQuery& TableQuery::order(const QString& column, bool ascending, NullsOrder nulls)
{
    if (!isSafeIdentifier(column)) {
        fail(QStringLiteral("invalid order column"));
        return *this;
    }
    QByteArray term = column.toUtf8() + (ascending ? ".asc" : ".desc");
    if (nulls == NullsOrder::first) {
        term += ".nullsfirst";
    } else if (nulls == NullsOrder::last) {
        term += ".nullslast";
    }
    order_.append(term);
    return *this;
}

TableQuery& TableQuery::limit(int count)
{
    if (count < 0) {
        fail(QStringLiteral("negative limit"));
        return *this;
    }
    limit_ = count;
    return *this;
}

TableQuery& TableQuery::timeout(std::chrono::milliseconds limit)
{
    timeout_ = limit;
    return *this;
}

TableQuery& TableQuery::insert(const QJsonValue& rows)
{
    verb_ = Verb::insert;
    body_ = rows;
    return *this;
}

TableQuery& TableQuery::update(const QJsonObject& values)
{
    verb_ = Verb::update;
    body_ = values;
    return *this;
}

TableQuery& TableQuery::upsert(const QJsonValue& rows, const QString& onConflict)
{
    verb_ = Verb::upsert;
    body_ = rows;
    if (!onConflict.isEmpty()) {
        for (const QString& part : onConflict.split(QLatin1Char(','))) {
            if (!isSafeIdentifier(part.trimmed())) {
                fail(QStringLiteral("invalid conflict column"));
                return *this;
            }
        }
    }
    onConflict_ = onConflict;
    return *this;
}

TableQuery& TableQuery::remove()
{
    verb_ = Verb::remove;
    return *this;
}

QByteArray TableQuery::queryString() const
{
    QList<QByteArray> parts;
    if (columns_) {
        // ">" of a JSON path is not allowed as it stands in a URL.
        parts << "select=" + columns_->toUtf8().replace(">", "%3E");
    }
    for (const auto& [column, expression] : params_) {
        parts << column + '=' + expression;
    }
    if (!order_.isEmpty()) {
        QByteArray joined;
        for (const QByteArray& term : order_) {
            joined += (joined.isEmpty() ? "" : ",") + term;
        }
        parts << "order=" + joined;
    }
    if (limit_) {
        parts << "limit=" + QByteArray::number(*limit_);
    }
    if (verb_ == Verb::upsert && !onConflict_.isEmpty()) {
        parts << "on_conflict=" + onConflict_.toUtf8().replace(" ", "");
    }
    QByteArray out;
    for (const QByteArray& part : parts) {
        out += (out.isEmpty() ? "" : "&") + part;
    }
    return out;
}

QCoro::Task<SupabaseResult<QJsonArray>> TableQuery::execute() const
{
    return run(*this, false);
}

QCoro::Task<SupabaseResult<QJsonObject>> TableQuery::single() const
{
    const auto rows = co_await run(*this, true);
    if (!rows) {
        co_return std::unexpected(rows.error());
    }
    if (rows->size() != 1 || !rows->first().isObject()) {
        co_return std::unexpected(AppError::database(
            QStringLiteral("PGRST116"), QStringLiteral("JSON object requested, multiple (or no) rows returned"),
            QStringLiteral("The result contains %1 rows").arg(rows->size())));
    }
    co_return rows->first().toObject();
}

QCoro::Task<SupabaseResult<std::optional<QJsonObject>>> TableQuery::maybeSingle() const
{
    const auto rows = co_await run(*this, false);
    if (!rows) {
        co_return std::unexpected(rows.error());
    }
    if (rows->isEmpty()) {
        co_return std::optional<QJsonObject>{};
    }
    if (rows->size() > 1 || !rows->first().isObject()) {
        co_return std::unexpected(AppError::database(
            QStringLiteral("PGRST116"), QStringLiteral("JSON object requested, multiple (or no) rows returned"),
            QStringLiteral("The result contains %1 rows").arg(rows->size())));
    }
    co_return std::optional<QJsonObject>(rows->first().toObject());
}

QCoro::Task<SupabaseResult<QJsonArray>> TableQuery::run(TableQuery query, bool singleObject)
{
    if (query.invalid_) {
        co_return std::unexpected(*query.invalid_);
    }
    if (query.client_ == nullptr) {
        co_return std::unexpected(AppError::programming(QStringLiteral("Query without a client")));
    }
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
    const bool wantsRows = query.columns_.has_value();
    switch (query.verb_) {
    case Verb::select:
        if (!query.columns_) {
            query.columns_ = QStringLiteral("*");
        }
        break;
    case Verb::insert:
    case Verb::upsert: {
        method = "POST";
        QByteArray prefer = wantsRows ? "return=representation" : "return=minimal";
        if (query.verb_ == Verb::upsert) {
            prefer += ",resolution=merge-duplicates";
        }
        headers.append(std::make_pair(QByteArray("Prefer"), QByteArray(prefer)));
        break;
    }
    case Verb::update:
        method = "PATCH";
        headers.append(std::make_pair(QByteArray("Prefer"), QByteArray(wantsRows ? "return=representation" : "return=minimal")));
        break;
    case Verb::remove:
        method = "DELETE";
        headers.append(std::make_pair(QByteArray("Prefer"), QByteArray(wantsRows ? "return=representation" : "return=minimal")));
        break;
    }
    if (query.verb_ != Verb::select && query.verb_ != Verb::remove) {
        headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
        body = query.body_.isArray() ? QJsonDocument(query.body_.toArray()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(query.body_.toObject()).toJson(QJsonDocument::Compact);
    }
    headers.append(std::make_pair(QByteArray("Accept"), QByteArray(singleObject ? "application/vnd.pgrst.object+json" : "application/json")));
    QPointer<SupabaseClient> client(query.client_);
    const HttpResult result = co_await query.client_->send(method, QStringLiteral("/rest/v1/") + query.table_,
                                                           query.queryString(), body, headers, query.timeout_);
    if (!result) {
        co_return std::unexpected(appErrorFrom(result.error()));
    }
    co_return tableRowsFromResponse(result->status, result->body);
}

SupabaseClient::SupabaseClient(HttpClient& http, SecureStore& store, SupabaseOptions options, QObject* parent)
    : QObject(parent), http_(http), auth_(new SupabaseAuth(http, store, std::move(options), this))
{
}

SupabaseClient::~SupabaseClient() = default;

SupabaseClient* SupabaseClient::instance()
{
    return instanceSlot().data();
}

void SupabaseClient::setInstance(SupabaseClient* client)
{
    instanceSlot() = client;
}

QCoro::Task<HttpResult> SupabaseClient::send(QByteArray method, QString path, QByteArray query, QByteArray body,
                                             HttpHeaders extra, std::optional<std::chrono::milliseconds> timeout)
{
    QPointer<SupabaseClient> self(this);
    const std::optional<QString> token = co_await auth_->validAccessToken();
    if (!self) {
        co_return std::unexpected(HttpError{HttpErrorKind::cancelled, QStringLiteral("client is gone")});
    }
    const SupabaseOptions& opts = auth_->options();
    QString address = opts.url.toString(QUrl::FullyEncoded) + path;
    if (!query.isEmpty()) {
        address += QLatin1Char('?') + QString::fromLatin1(query);
    }
    HttpRequest request;
    request.method = method;
    request.url = QUrl(address, QUrl::StrictMode);
    request.timeout = timeout.value_or(opts.requestTimeout);
    request.headers = {{"apikey", opts.anonKey.toUtf8()},
                       {"Authorization", "Bearer " + token.value_or(opts.anonKey).toUtf8()}};
    request.headers.append(extra);
    request.body = body;
    co_return co_await http_.send(std::move(request));
}

QCoro::Task<SupabaseResult<QJsonValue>> SupabaseClient::rpc(QString name, QJsonObject params)
{
    if (!isSafeIdentifier(name)) {
        co_return std::unexpected(AppError::programming(QStringLiteral("Query refused: invalid procedure name")));
    }
    HttpHeaders headers;
    headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
    headers.append(std::make_pair(QByteArray("Accept"), QByteArray("application/json")));
    const QByteArray body = QJsonDocument(params).toJson(QJsonDocument::Compact);
    const HttpResult result =
        co_await send("POST", QStringLiteral("/rest/v1/rpc/") + name, QByteArray(), body, headers, std::nullopt);
    if (!result) {
        co_return std::unexpected(appErrorFrom(result.error()));
    }
    if (!result->isSuccess()) {
        co_return std::unexpected(databaseErrorFromResponse(result->status, result->body));
    }
    if (result->body.trimmed().isEmpty()) {
        co_return QJsonValue();
    }
    const auto value = result->json();
    if (!value) {
        co_return std::unexpected(AppError::httpProtocol(QStringLiteral("procedure answered with malformed JSON")));
    }
    co_return *value;
}

QCoro::Task<SupabaseResult<StorageObject>> SupabaseClient::download(QString bucket, QString path, bool isPublic)
{
    QStringList segments{bucket};
    segments += path.split(QLatin1Char('/'));
    QByteArray encodedPath;
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            co_return std::unexpected(AppError::programming(QStringLiteral("Storage path refused")));
        }
        encodedPath += '/' + QUrl::toPercentEncoding(segment);
    }
    const QString prefix = isPublic ? QStringLiteral("/storage/v1/object/public") : QStringLiteral("/storage/v1/object");
    const QString fullPath = prefix + QString::fromLatin1(encodedPath);
    const HttpResult result = co_await send("GET", fullPath, QByteArray(), QByteArray(), HttpHeaders(), std::nullopt);
    if (!result) {
        co_return std::unexpected(appErrorFrom(result.error()));
    }
    if (!result->isSuccess()) {
        co_return std::unexpected(databaseErrorFromResponse(result->status, result->body));
    }
    co_return StorageObject{result->body, result->header("Content-Type")};
}

}  // namespace nuvra
