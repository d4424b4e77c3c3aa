#pragma once

#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/supabase/supabase_auth.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace nuvra {

class SupabaseClient;

enum class NullsOrder { unspecified, first, last };

// True for the names a query may carry as table, column or procedure: [A-Za-z_][A-Za-z0-9_]*.
bool isSafeIdentifier(const QString& name);

// A query on one table of /rest/v1. Values are percent-encoded (and quoted inside in.(...)), names
// are checked, so outside text never changes the shape of a query; a bad name fails the query
// before anything is sent. The builder is a value: every call returns a changed copy's reference.
class TableQuery {
public:
    TableQuery(SupabaseClient* client, QString table);

    // "*" or a comma-separated list of column names; blanks around names are dropped. An item may
    // also name a value inside a JSON column, under an alias: "alias:column->key->>key" (identifiers
    // only; "->" keeps JSON, "->>" gives text).
    TableQuery& select(const QString& columns = QStringLiteral("*"));
    TableQuery& eq(const QString& column, const QJsonValue& value);
    TableQuery& neq(const QString& column, const QJsonValue& value);
    // null, true or false.
    TableQuery& is(const QString& column, const QJsonValue& value);
    // Negates one of "eq", "neq", "is" or "in".
    TableQuery& isNot(const QString& column, const QString& op, const QJsonValue& value);
    TableQuery& in(const QString& column, const QJsonArray& values);
    // Rows matching any of the conditions ("or=(...)"); each value is quoted and encoded, so that a
    // comma or parenthesis in it stays data. Operators: "eq", "neq", and "is" with null, true or false.
    struct Condition {
        QString column;
        QString op;
        QJsonValue value;
    };
    TableQuery& anyOf(const QList<Condition>& conditions);
    TableQuery& order(const QString& column, bool ascending = true, NullsOrder nulls = NullsOrder::unspecified);
    TableQuery& limit(int count);
    TableQuery& timeout(std::chrono::milliseconds limit);

    // Writes; with select() the changed rows come back.
    TableQuery& insert(const QJsonValue& rows);
    TableQuery& update(const QJsonObject& values);
    TableQuery& upsert(const QJsonValue& rows, const QString& onConflict = {});
    TableQuery& remove();

    QCoro::Task<SupabaseResult<QJsonArray>> execute() const;
    // Exactly one row; none or several fail with PGRST116.
    QCoro::Task<SupabaseResult<QJsonObject>> single() const;
    // At most one row; several fail with PGRST116.
    QCoro::Task<SupabaseResult<std::optional<QJsonObject>>> maybeSingle() const;

    // The query string as it would be sent (without '?'); for tests and logs.
    QByteArray queryString() const;
    std::optional<AppError> invalid() const { return invalid_; }

private:
    enum class Verb { select, insert, update, upsert, remove };
    static QCoro::Task<SupabaseResult<QJsonArray>> run(TableQuery query, bool singleObject);
    TableQuery& filter(const QString& column, const QByteArray& expression);
    void fail(const QString& message);

    SupabaseClient* client_;
    QString table_;
    Verb verb_ = Verb::select;
    std::optional<QString> columns_;
    QList<std::pair<QByteArray, QByteArray>> params_;
    QList<QByteArray> order_;
    std::optional<int> limit_;
    std::optional<std::chrono::milliseconds> timeout_;
    QJsonValue body_;
    QString onConflict_;
    std::optional<AppError> invalid_;
};

// A downloaded storage object. (A bare QByteArray in std::expected trips GCC 12 when awaited.)
struct StorageObject {
    QByteArray data;
    QByteArray contentType;
    bool operator==(const StorageObject&) const = default;
};

// The hosted project: auth, tables, remote procedures and storage downloads.
class SupabaseClient : public QObject {
    Q_OBJECT
public:
    SupabaseClient(HttpClient& http, SecureStore& store, SupabaseOptions options, QObject* parent = nullptr);
    ~SupabaseClient() override;

    SupabaseAuth& auth() { return *auth_; }
    TableQuery from(const QString& table) { return TableQuery(this, table); }
    QCoro::Task<SupabaseResult<QJsonValue>> rpc(QString name, QJsonObject params = {});
    // GET of /storage/v1/object[/public]/<bucket>/<path>; every segment is encoded, "." and ".." refused.
    QCoro::Task<SupabaseResult<StorageObject>> download(QString bucket, QString path, bool isPublic = false);

    // The request to /rest/v1 or /storage/v1 with the project key and the session's (or anon) token.
    QCoro::Task<HttpResult> send(QByteArray method, QString path, QByteArray query, QByteArray body,
                                 HttpHeaders extra, std::optional<std::chrono::milliseconds> timeout);

    const SupabaseOptions& options() const { return auth_->options(); }

    // The process-wide client that start-up creates; null before that.
    static SupabaseClient* instance();
    static void setInstance(SupabaseClient* client);

private:
    HttpClient& http_;
    SupabaseAuth* auth_;
};

}  // namespace nuvra
