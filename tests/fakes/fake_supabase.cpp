/*
 * Imitates Supabase's auth, REST and storage services in memory, over HTTP on the loopback
 * interface. A request enters through handleRequest, which records it, picks a matching fault and
 * then answers now, later or on releaseHeld(). The answer normally comes from route(), which
 * checks the project key and passes the request to routeAuth, routeRest or routeStorage; write()
 * puts the result on the socket. The three share the users, sessions and tokens, and callerOf
 * turns a bearer token into the user on whose behalf a route acts. Time is read through now(), so
 * expiry follows clock_ when that is set. listen() must succeed before baseUrl() names a usable
 * port.
 */
#include "fakes/fake_supabase.h"

#include "fakes/fake_backend.h"
#include "fakes/totp_code.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace nuvra::fakes {
namespace {

// The text is what tests filter recorded requests by and what the routes compare with. A method
// outside the list becomes OTHER, which no route handles, so it ends in a 404 or 405 answer.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// JSON Web Tokens use the URL alphabet without padding. signToken and callerOf must both encode
// through here, because the signature is compared in its encoded form.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The auth service's newer error shape.
QByteArray authError(int status, const QString& code, const QString& message)
{
    return compact(QJsonObject{{QStringLiteral("code"), status},
                               {QStringLiteral("error_code"), code},
                               {QStringLiteral("msg"), message}});
}

// The default QJsonValue is JSON null, so details and hint are present in the answer as null when
// the caller gives none.
QByteArray restError(const QString& code, const QString& message, const QJsonValue& details = QJsonValue(),
                     const QJsonValue& hint = QJsonValue())
{
    return compact(QJsonObject{{QStringLiteral("code"), code},
                               {QStringLiteral("message"), message},
                               {QStringLiteral("details"), details},
                               {QStringLiteral("hint"), hint}});
}

// A value as PostgREST compares it with the text of a filter.
QString filterText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON numbers are held as doubles here, yet a filter such as id=eq.5 carries the text 5.
        // Whole values are therefore printed as integers: 5.0 becomes "5", while 2.5 goes on to
        // the line below and becomes "2.5".
        if (d == double(qint64(d))) {
            return QString::number(qint64(d));
        }
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    default:
        // A QJsonDocument takes an object or array as its root, so the value is wrapped in an
        // array and the outer brackets are cut off again: [{"a":1}] becomes {"a":1}.
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    }
}

// Checks table, column and filter names before use. An empty name, a leading digit, or a dot,
// bracket or arrow inside the name fails.
bool identifier(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

// The items of "in.(...)": bare or double-quoted with backslash escapes.
std::optional<QStringList> parseList(const QString& text)
{
    if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')'))) {
        return std::nullopt;
    }
    const QString inner = text.mid(1, text.size() - 2);
    QStringList items;
    // "()" is a valid list without items and matches no value. Without this return it would come
    // out as a list holding one empty string.
    if (inner.isEmpty()) {
        return items;
    }
    QString current;
    bool quoted = false;
    bool wasQuoted = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
                current += inner[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"') && current.isEmpty()) {
            quoted = true;
            wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            items << current;
            current.clear();
            wasQuoted = false;
        } else {
            current += c;
        }
    }
    // A quote left open makes the whole list invalid, which routeRest answers with 400.
    if (quoted) {
        return std::nullopt;
    }
    Q_UNUSED(wasQuoted);
    // No comma follows the last item, so it is added here.
    items << current;
    return items;
}

// One condition on one column. The list is filled for the operator "in" only; the other operators
// compare with value.
struct Filter {
    QString column;
    bool negated = false;
    QString op;
    QString value;
    QStringList list;
};

// Evaluates one filter on one row. A key the row lacks counts as null, and null satisfies neither
// eq nor neq, as in SQL. An operator not listed here gives false before negation, so the parser in
// routeRest must refuse unknown operators first.
bool matches(const QJsonObject& row, const Filter& filter)
{
    const QJsonValue value = row.value(filter.column);
    bool result = false;
    if (filter.op == QLatin1String("eq")) {
        result = !value.isNull() && !value.isUndefined() && filterText(value) == filter.value;
    } else if (filter.op == QLatin1String("neq")) {
        result = !value.isNull() && !value.isUndefined() && filterText(value) != filter.value;
    } else if (filter.op == QLatin1String("is")) {
        if (filter.value == QLatin1String("null")) {
            result = value.isNull() || value.isUndefined();
        } else {
            // The isBool check keeps the text "true" or the number 1 in a column from matching
            // is.true.
            result = value.isBool() && filterText(value) == filter.value;
        }
    } else if (filter.op == QLatin1String("in")) {
        result = !value.isNull() && !value.isUndefined() && filter.list.contains(filterText(value));
    }
    // Negation is applied to the finished result, so not.is.null picks the rows where the column
    // has a value.
    return filter.negated ? !result : result;
}

// The items of "or=(...)": split at commas outside double quotes; quotes and escapes removed.
std::optional<QStringList> parseOrItems(const QString& text)
{
    // The length check refuses "()", because a group without alternatives could match no row.
    if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')')) || text.size() < 3) {
        return std::nullopt;
    }
    const QString inner = text.mid(1, text.size() - 2);
    QStringList items;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < inner.size()) {
                current += inner[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            // Unlike in parseList, a quote may open in the middle of an item, since here it
            // follows the column and operator: name.eq."a,b" stays one item and yields
            // name.eq.a,b.
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            items << current;
            current.clear();
        } else if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            return std::nullopt;  // an unquoted parenthesis would reshape the filter
        } else {
            current += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    items << current;
    return items;
}

// A select item naming a value inside a JSON column: "alias:column->key->>key".
struct JsonPathItem {
    QString alias;
    QString column;
    QStringList keys;
    // True when the last arrow is ->>, which asks for the value as text; -> asks for it as JSON.
    bool asText = false;
};

std::optional<JsonPathItem> parseJsonPath(const QString& item)
{
    // The alias before the colon and at least one arrow are required. For x:data->a->>b the
    // captures are x, data and ->a->>b.
    static const QRegularExpression pattern(
        QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*):([A-Za-z_][A-Za-z0-9_]*)((?:->>?[A-Za-z_][A-Za-z0-9_]*)+)$"));
    const QRegularExpressionMatch match = pattern.match(item);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    JsonPathItem out{match.captured(1), match.captured(2), {}, false};
    // A repeated group keeps only its last repetition, so the arrow part is walked again with a
    // pattern for a single step.
    static const QRegularExpression step(QStringLiteral("->(>?)([A-Za-z_][A-Za-z0-9_]*)"));
    auto steps = step.globalMatch(match.captured(3));
    while (steps.hasNext()) {
        const QRegularExpressionMatch one = steps.next();
        out.keys << one.captured(2);
        // Overwritten on every step, so the last arrow decides. ->a->>b leaves the keys a, b and
        // asText true.
        out.asText = !one.captured(1).isEmpty();
    }
    return out;
}

QJsonValue followJsonPath(const QJsonObject& row, const JsonPathItem& item)
{
    QJsonValue value = row.value(item.column);
    for (const QString& key : item.keys) {
        // A step into something that is not an object, arrays included, gives null, and the
        // remaining steps keep it null. A path into absent data is thus answered with null and not
        // with an error.
        value = value.isObject() ? value.toObject().value(key) : QJsonValue();
    }
    if (value.isUndefined()) {
        return QJsonValue();
    }
    // A number 5 becomes the string "5" and an object its compact JSON. Null stays null, since
    // there is no text for it.
    if (item.asText && !value.isNull() && !value.isString()) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    }
    return value;
}

struct OrderTerm {
    QString column;
    bool ascending = true;
    // Left empty when the request does not say, because the default depends on the direction and
    // is worked out in the sort.
    std::optional<bool> nullsFirst;
};

// Two numbers compare by value, so 9 comes before 10. Everything else compares as text by
// character code, which also puts ISO times of one format in time order. The sort in routeRest
// deals with nulls before calling this.
int compareValues(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble()) {
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    }
    return QString::compare(filterText(a), filterText(b));
}

}  // namespace

QByteArray SupabaseRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Splits the raw query before decoding, so an encoded ampersand inside a value does not end it.
// The first parameter of that name wins, and a plus sign stays a plus sign. A missing parameter
// and an empty one both come back as an empty string.
QString SupabaseRequest::queryValue(const QString& name) const
{
    for (const QByteArray& part : query.split('&')) {
        const qsizetype equals = part.indexOf('=');
        const QByteArray key = equals < 0 ? part : part.left(equals);
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(key)) == name) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : part.mid(equals + 1)));
        }
    }
    return {};
}

FakeSupabase::FakeSupabase(QObject* parent) : QAbstractHttpServer(parent) {}

FakeSupabase::~FakeSupabase() = default;

bool FakeSupabase::listen(quint16 port)
{
    QString error;
    QTcpServer* server = listenOnLoopback(this, port, std::nullopt, error);
    if (server == nullptr) {
        return false;
    }
    bind(server);
    // Read back from the server and not taken from the argument, so that baseUrl() names the port
    // really bound.
    port_ = server->serverPort();
    return true;
}

QUrl FakeSupabase::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

// The one source of time for token, challenge and code checks. With clock_ set, a test can let a
// token expire without waiting.
qint64 FakeSupabase::now() const
{
    return clock_ ? *clock_ : QDateTime::currentSecsSinceEpoch();
}

// Stores the user under an id built from the shared counter: counter 7 gives an id ending in
// 000000000007. Factors, sessions, challenges and refresh tokens draw on the same counter. The
// address is not checked for duplicates here; the signup route does that before calling.
QString FakeSupabase::addUser(const QString& email, const QString& password, bool confirmed)
{
    FakeUser user;
    user.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++counter_, 12, 10, QLatin1Char('0'));
    user.email = email;
    user.password = password;
    user.confirmed = confirmed;
    users_.insert(user.id, user);
    return user.id;
}

// Returns the new factor's id, or an empty string when the user does not exist. An unverified
// factor becomes verified through the verify route, once a correct code arrives.
QString FakeSupabase::addFactor(const QString& userId, const QString& friendlyName, const QString& secret,
                                bool verified)
{
    auto it = users_.find(userId);
    if (it == users_.end()) {
        return {};
    }
    FakeFactor factor;
    factor.id = QStringLiteral("f0000000-0000-4000-8000-%1").arg(++counter_, 12, 10, QLatin1Char('0'));
    factor.friendlyName = friendlyName;
    factor.secret = secret;
    factor.status = verified ? QStringLiteral("verified") : QStringLiteral("unverified");
    it->factors.append(factor);
    return factor.id;
}

// Hands out a copy, so a change to the result does not reach the stored user.
std::optional<FakeUser> FakeSupabase::user(const QString& userId) const
{
    const auto it = users_.find(userId);
    if (it == users_.end()) {
        return std::nullopt;
    }
    return *it;
}

// Ignores case, so sign-in and the duplicate check of signup treat two spellings of an address as
// one account.
std::optional<FakeUser> FakeSupabase::userByEmail(const QString& email) const
{
    for (const FakeUser& user : users_) {
        if (user.email.compare(email, Qt::CaseInsensitive) == 0) {
            return user;
        }
    }
    return std::nullopt;
}

// Opens a new session and returns the full token answer for it. The amr list names the sign-in
// methods used: password, and totp as well when the session starts at aal2, so that the list and
// the level agree.
QJsonObject FakeSupabase::issueSession(const QString& userId, const QString& aal)
{
    const QString sessionId = QStringLiteral("s%1").arg(++counter_);
    Session session;
    session.userId = userId;
    session.aal = aal;
    session.amr.append(QJsonObject{{QStringLiteral("method"), QStringLiteral("password")},
                                   {QStringLiteral("timestamp"), now()}});
    if (aal == QLatin1String("aal2")) {
        session.amr.append(QJsonObject{{QStringLiteral("method"), QStringLiteral("totp")},
                                       {QStringLiteral("timestamp"), now()}});
    }
    sessions_.insert(sessionId, session);
    return tokenAnswer(sessionId);
}

// The harder way to end sessions: callerOf then refuses their access tokens on the auth, table and
// storage routes alike. The entries are kept and only marked.
void FakeSupabase::revokeSessions(const QString& userId)
{
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->userId == userId) {
            it->revoked = true;
        }
    }
}

// The softer way, used by logout: the auth routes and token refresh stop working, while tables
// still accept the access token until it expires.
void FakeSupabase::signOutSessions(const QString& userId)
{
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->userId == userId) {
            it->signedOut = true;
        }
    }
}

void FakeSupabase::confirmEmail(const QString& userId)
{
    auto it = users_.find(userId);
    if (it != users_.end()) {
        it->confirmed = true;
    }
}

// Builds header.payload.signature. The HMAC covers the two encoded parts with the dot between
// them, exactly the text that callerOf hashes again, so both must use the same secret and
// encoding.
QString FakeSupabase::signToken(const QJsonObject& claims) const
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = base64Url(compact(claims));
    const QByteArray input = header + '.' + payload;
    const QByteArray signature = QMessageAuthenticationCode::hash(input, jwtSecret_, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + '.' + base64Url(signature));
}

// Issues a token for the session's present state. It expires at now() + tokenLifetime_: issued at
// 1000 with a lifetime of 3600, it carries exp 4600. The session_id claim is what leads callerOf
// back to the session.
QString FakeSupabase::accessTokenFor(const QString& sessionId)
{
    const Session session = sessions_.value(sessionId);
    const FakeUser user = users_.value(session.userId);
    QJsonObject claims{{QStringLiteral("sub"), session.userId},
                       {QStringLiteral("email"), user.email},
                       {QStringLiteral("role"), QStringLiteral("authenticated")},
                       {QStringLiteral("aud"), QStringLiteral("authenticated")},
                       {QStringLiteral("iat"), now()},
                       {QStringLiteral("exp"), now() + tokenLifetime_},
                       {QStringLiteral("session_id"), sessionId},
                       {QStringLiteral("aal"), session.aal},
                       {QStringLiteral("amr"), session.amr}};
    return signToken(claims);
}

QString FakeSupabase::isoTime(qint64 seconds) const
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// The user as the auth service shows it. A factor's secret is left out; the enrolment answer is
// where the client receives it.
QJsonObject FakeSupabase::userJson(const FakeUser& user) const
{
    QJsonArray factors;
    for (const FakeFactor& factor : user.factors) {
        factors.append(QJsonObject{{QStringLiteral("id"), factor.id},
                                   {QStringLiteral("friendly_name"),
                                    factor.friendlyName.isEmpty() ? QJsonValue() : QJsonValue(factor.friendlyName)},
                                   {QStringLiteral("factor_type"), QStringLiteral("totp")},
                                   {QStringLiteral("status"), factor.status}});
    }
    QJsonObject object{{QStringLiteral("id"), user.id},
                       {QStringLiteral("aud"), QStringLiteral("authenticated")},
                       {QStringLiteral("role"), QStringLiteral("authenticated")},
                       {QStringLiteral("email"), user.email},
                       {QStringLiteral("user_metadata"), user.metadata}};
    // Only the fact of confirmation is stored, so a confirmed user gets the current time here and
    // the value can differ between two calls.
    object.insert(QStringLiteral("email_confirmed_at"),
                  user.confirmed ? QJsonValue(isoTime(now())) : QJsonValue(QJsonValue::Null));
    // The key is absent for a user without factors, so a client has to cope with both a missing
    // and a filled list.
    if (!factors.isEmpty()) {
        object.insert(QStringLiteral("factors"), factors);
    }
    return object;
}

// Adds a fresh refresh token to the session and returns it with a new access token. Earlier
// refresh tokens of the session stay in the table, which lets the refresh route tell a spent token
// from an unknown one.
QJsonObject FakeSupabase::tokenAnswer(const QString& sessionId)
{
    QString refreshToken;
    // The counter makes repeats unlikely on top of the random number, and the loop draws again
    // should the token exist already. Overwriting an entry would lose its used mark.
    do {
        refreshToken = QString::fromLatin1(base64Url(QByteArray::number(QRandomGenerator::global()->generate64())
                                                     + QByteArray::number(++counter_)));
    } while (refreshTokens_.contains(refreshToken));
    refreshTokens_.insert(refreshToken, RefreshToken{sessionId, false});
    const Session session = sessions_.value(sessionId);
    return QJsonObject{{QStringLiteral("access_token"), accessTokenFor(sessionId)},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), tokenLifetime_},
                       {QStringLiteral("expires_at"), now() + tokenLifetime_},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("user"), userJson(users_.value(session.userId))}};
}

// Replaces the whole table. Objects get their generated columns just as rows written over REST do,
// so conflict checks on those columns work for seeded rows too; values that are not objects are
// stored unchanged.
void FakeSupabase::setRows(const QString& table, const QJsonArray& rows)
{
    QJsonArray stored;
    for (const QJsonValue& value : rows) {
        if (!value.isObject()) {
            stored.append(value);
            continue;
        }
        QJsonObject row = value.toObject();
        withGeneratedColumns(table, row);
        stored.append(row);
    }
    tables_[table] = stored;
}

namespace {

// HMAC-SHA-256 of the password with the salt as key. Saving and checking both go through here, so
// a change would make previously saved states reject their passwords.
QByteArray passwordDigestOf(const QByteArray& salt, const QString& password)
{
    return QMessageAuthenticationCode::hash(password.toUtf8(), salt, QCryptographicHash::Sha256);
}

}  // namespace

// A user restored by loadState has a salt and digest but no plain password; one made by addUser
// has the plain password and no digest. The digest therefore decides which comparison applies.
bool FakeSupabase::passwordMatches(const FakeUser& user, const QString& password)
{
    if (!user.passwordDigest.isEmpty()) {
        return passwordDigestOf(user.passwordSalt, password) == user.passwordDigest;
    }
    return user.password == password;
}

// Turns users, sessions, refresh tokens, tables and id counters into one JSON object that
// loadState can read. Faults, held answers, recorded requests and stored objects are not part of
// it.
QJsonObject FakeSupabase::saveState() const
{
    QJsonArray users;
    for (const FakeUser& user : users_) {
        QByteArray salt = user.passwordSalt;
        QByteArray digest = user.passwordDigest;
        // A user that still has its plain password gets a new salt and a digest on every save, so
        // two saves of the same state differ in these fields. A user loaded earlier keeps its
        // pair, as there is no password to compute another from.
        if (digest.isEmpty()) {
            salt = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
            digest = passwordDigestOf(salt, user.password);
        }
        QJsonArray factors;
        for (const FakeFactor& factor : user.factors) {
            factors.append(QJsonObject{{QStringLiteral("id"), factor.id},
                                       {QStringLiteral("friendly_name"), factor.friendlyName},
                                       {QStringLiteral("secret"), factor.secret},
                                       {QStringLiteral("status"), factor.status}});
        }
        users.append(QJsonObject{{QStringLiteral("id"), user.id},
                                 {QStringLiteral("email"), user.email},
                                 {QStringLiteral("password_salt"), QString::fromLatin1(salt.toBase64())},
                                 {QStringLiteral("password_digest"), QString::fromLatin1(digest.toBase64())},
                                 {QStringLiteral("confirmed"), user.confirmed},
                                 {QStringLiteral("factors"), factors},
                                 {QStringLiteral("metadata"), user.metadata}});
    }
    QJsonObject sessions;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        sessions.insert(it.key(), QJsonObject{{QStringLiteral("user_id"), it->userId},
                                              {QStringLiteral("aal"), it->aal},
                                              {QStringLiteral("amr"), it->amr},
                                              {QStringLiteral("revoked"), it->revoked}});
    }
    QJsonObject refreshTokens;
    for (auto it = refreshTokens_.begin(); it != refreshTokens_.end(); ++it) {
        refreshTokens.insert(it.key(), QJsonObject{{QStringLiteral("session_id"), it->sessionId},
                                                   {QStringLiteral("used"), it->used}});
    }
    QJsonObject tables;
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        tables.insert(it.key(), it.value());
    }
    QJsonObject nextIds;
    for (auto it = nextId_.begin(); it != nextId_.end(); ++it) {
        // Written as a JSON number; a double holds whole numbers exactly up to 2 to the power of
        // 53, far beyond what these counters reach.
        nextIds.insert(it.key(), double(it.value()));
    }
    QJsonArray complete;
    for (const QString& table : completeTables_) {
        complete.append(table);
    }
    return QJsonObject{{QStringLiteral("format"), 1},
                       {QStringLiteral("counter"), counter_},
                       {QStringLiteral("users"), users},
                       {QStringLiteral("sessions"), sessions},
                       {QStringLiteral("refresh_tokens"), refreshTokens},
                       {QStringLiteral("tables"), tables},
                       {QStringLiteral("next_ids"), nextIds},
                       {QStringLiteral("complete_tables"), complete}};
}

// Reads everything into local variables and assigns the members only at the end, so a return of
// false leaves the running state as it was. New checks belong before that point.
bool FakeSupabase::loadState(const QJsonObject& state)
{
    if (state.value(QLatin1String("format")).toInt() != 1 || !state.value(QLatin1String("users")).isArray()
        || !state.value(QLatin1String("tables")).isObject() || !state.value(QLatin1String("counter")).isDouble()) {
        return false;
    }
    QMap<QString, FakeUser> users;
    for (const QJsonValue& value : state.value(QLatin1String("users")).toArray()) {
        const QJsonObject object = value.toObject();
        FakeUser user;
        user.id = object.value(QLatin1String("id")).toString();
        user.email = object.value(QLatin1String("email")).toString();
        user.passwordSalt = QByteArray::fromBase64(object.value(QLatin1String("password_salt")).toString().toLatin1());
        user.passwordDigest =
            QByteArray::fromBase64(object.value(QLatin1String("password_digest")).toString().toLatin1());
        // An entry without this key counts as confirmed.
        user.confirmed = object.value(QLatin1String("confirmed")).toBool(true);
        user.metadata = object.value(QLatin1String("metadata")).toObject();
        // Without a digest passwordMatches would take its plain-text branch, although no plain
        // password was saved. Such an entry fails the whole load.
        if (user.id.isEmpty() || user.email.isEmpty() || user.passwordDigest.isEmpty()) {
            return false;
        }
        for (const QJsonValue& factorValue : object.value(QLatin1String("factors")).toArray()) {
            const QJsonObject f = factorValue.toObject();
            FakeFactor factor{f.value(QLatin1String("id")).toString(), f.value(QLatin1String("friendly_name")).toString(),
                              f.value(QLatin1String("secret")).toString(), f.value(QLatin1String("status")).toString()};
            // A factor without a secret could not have its codes checked, so it too fails the
            // load.
            if (factor.id.isEmpty() || factor.secret.isEmpty()) {
                return false;
            }
            user.factors.append(factor);
        }
        users.insert(user.id, user);
    }
    QHash<QString, Session> sessions;
    const QJsonObject savedSessions = state.value(QLatin1String("sessions")).toObject();
    for (auto it = savedSessions.begin(); it != savedSessions.end(); ++it) {
        const QJsonObject s = it.value().toObject();
        Session session;
        session.userId = s.value(QLatin1String("user_id")).toString();
        // A session saved without a level gets the lower one, so the steps that need aal2 ask for
        // a code again.
        session.aal = s.value(QLatin1String("aal")).toString(QStringLiteral("aal1"));
        session.amr = s.value(QLatin1String("amr")).toArray();
        session.revoked = s.value(QLatin1String("revoked")).toBool();
        sessions.insert(it.key(), session);
    }
    QHash<QString, RefreshToken> refreshTokens;
    const QJsonObject savedTokens = state.value(QLatin1String("refresh_tokens")).toObject();
    for (auto it = savedTokens.begin(); it != savedTokens.end(); ++it) {
        const QJsonObject t = it.value().toObject();
        refreshTokens.insert(it.key(), RefreshToken{t.value(QLatin1String("session_id")).toString(),
                                                    t.value(QLatin1String("used")).toBool()});
    }
    QMap<QString, QJsonArray> tables;
    const QJsonObject savedTables = state.value(QLatin1String("tables")).toObject();
    for (auto it = savedTables.begin(); it != savedTables.end(); ++it) {
        if (!it.value().isArray()) {
            return false;
        }
        tables.insert(it.key(), it.value().toArray());
    }
    QMap<QString, qint64> nextIds;
    const QJsonObject savedIds = state.value(QLatin1String("next_ids")).toObject();
    for (auto it = savedIds.begin(); it != savedIds.end(); ++it) {
        nextIds.insert(it.key(), it.value().toInteger());
    }
    // Restored so that new ids continue after the saved ones; starting over would hand out ids
    // that loaded users already have.
    counter_ = state.value(QLatin1String("counter")).toInt();
    users_ = users;
    sessions_ = sessions;
    refreshTokens_ = refreshTokens;
    tables_ = tables;
    nextId_ = nextIds;
    // Open challenges are not saved, and those still here belong to the users just replaced.
    challenges_.clear();
    for (const QJsonValue& table : state.value(QLatin1String("complete_tables")).toArray()) {
        completeTables_.insert(table.toString());
    }
    return true;
}

void FakeSupabase::putObject(const QString& bucket, const QString& path, const QByteArray& data, bool isPublic)
{
    // The key is bucket/path, the same form routeStorage is left with after cutting off its route
    // prefix.
    objects_.insert(bucket + QLatin1Char('/') + path, StoredObject{data, isPublic});
}

// An empty method matches every method. The prefix is compared with the path alone, without the
// query. Requests that met a fault are included, since recording comes first.
QList<SupabaseRequest> FakeSupabase::requests(const QByteArray& method, const QString& pathPrefix) const
{
    QList<SupabaseRequest> out;
    for (const SupabaseRequest& request : requests_) {
        if ((method.isEmpty() || request.method == method) && request.path.startsWith(pathPrefix)) {
            out.append(request);
        }
    }
    return out;
}

int FakeSupabase::count(const QByteArray& method, const QString& pathPrefix) const
{
    return int(requests(method, pathPrefix).size());
}

// Counts attempts, not successes: a refresh that was refused or cut off by a fault is in the
// number as well.
int FakeSupabase::refreshCount() const
{
    int n = 0;
    for (const SupabaseRequest& request : requests_) {
        if (request.path == QLatin1String("/auth/v1/token")
            && request.queryValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token")) {
            ++n;
        }
    }
    return n;
}

void FakeSupabase::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    write(socket, Answer{404, restError(QStringLiteral("404"), QStringLiteral("not found"))});
}

// Records the request, chooses at most one fault and then runs respond at once, after a delay or
// on releaseHeld(). Recording before everything else lets a test see requests that never got an
// answer.
bool FakeSupabase::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    SupabaseRequest record;
    record.method = methodName(request.method());
    record.path = request.url().path();
    // Kept percent-encoded, because the routes split it at ampersands first and decode the pieces
    // afterwards. Decoding here would let an ampersand inside a value break it in two.
    record.query = request.url().query(QUrl::FullyEncoded).toUtf8();
    for (const auto& header : request.headers()) {
        record.headers.append({header.first, header.second});
    }
    record.body = request.body();
    requests_.append(record);
    // Counts requests that may change something, judged by the method alone. Refused writes and
    // sign-ins raise it too.
    if (record.method != "GET" && record.method != "HEAD") {
        ++revision_;
    }

    std::optional<SupabaseFault> fault;
    // The first fault that fits by method and path prefix is used, so the order in which faults
    // were added matters. An empty method fits every request.
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        SupabaseFault& candidate = faults_[i];
        if ((candidate.method.isEmpty() || candidate.method == record.method)
            && record.path.startsWith(candidate.pathPrefix)) {
            // Copied before the countdown, because removeAt destroys the entry that candidate
            // refers to.
            fault = candidate;
            // With times 2 the fault hits two requests: 2 to 1, then 1 to 0, which removes it. A
            // fault with times 0 is never counted down and stays in force.
            if (candidate.times > 0 && --candidate.times == 0) {
                faults_.removeAt(i);
            }
            break;
        }
    }
    // The answer may run much later, after the client has closed the connection. The guarded
    // pointer is null once the socket has been deleted.
    QPointer<QTcpSocket> target(socket);
    // Captures copies of the request and fault, as both locals are gone when a delayed or held
    // answer runs. The checks inside are ordered: when a fault sets several kinds, the first one
    // tested decides.
    auto respond = [this, target, record, fault] {
        if (!target) {
            return;
        }
        // Ends the connection before routing, so the request leaves no trace in users or tables.
        if (fault && fault->cut) {
            target->abort();
            return;
        }
        // Here the request is carried out and only its answer is lost. A client that sends it
        // again meets the changed state, for example a refresh token already marked as used.
        if (fault && fault->answerLost) {
            route(record);
            target->abort();
            return;
        }
        // Neither routed nor answered: the connection stays open and the client has to run into
        // its own timeout.
        if (fault && fault->stall) {
            return;
        }
        // A prepared error answer, also given without routing, so that a failed write changes
        // nothing.
        if (fault && fault->status) {
            write(target, Answer{*fault->status, fault->body, fault->contentType});
            return;
        }
        if (fault && fault->malformedJson) {
            // A complete HTTP answer with status 200 whose body stops in the middle of the JSON,
            // so the transfer succeeds and the parsing does not.
            write(target, Answer{200, "{\"unfinished\": ", "application/json"});
            return;
        }
        if (fault && (fault->cutAfterBytes || fault->wrongBytes)) {
            Answer answer = route(record);
            // Flips bits in the last byte, so the length stays right and only the content is
            // wrong. back() must not be called on an empty body, which is sent as it is.
            if (fault->wrongBytes && !answer.body.isEmpty()) {
                answer.body.back() = char(answer.body.back() ^ 0x5a);
            }
            if (!fault->cutAfterBytes) {
                write(target, answer);
                return;
            }
            // The head promises the whole body; the connection ends partway through it.
            QByteArray whole = answer.body;
            answer.body = whole.left(*fault->cutAfterBytes);
            // Content-Length gives the uncut size. With a body of 100 bytes and cutAfterBytes 10
            // the head announces 100, 10 arrive and the connection ends.
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " OK\r\nContent-Type: " + answer.contentType +
                              "\r\nContent-Length: " + QByteArray::number(whole.size()) + "\r\n\r\n";
            target->write(head + answer.body);
            // abort() throws away what is still buffered, so the partial body has to be pushed to
            // the system first.
            target->flush();
            target->abort();
            return;
        }
        write(target, route(record));
    };
    // A hold takes precedence over a delay; if both are set, the delay is ignored.
    if (fault && fault->hold) {
        held_.append(respond);
    } else if (fault && fault->delayMs > 0) {
        // With this object as context, the timer's call is dropped if the fake is destroyed before
        // it is due.
        QTimer::singleShot(fault->delayMs, this, respond);
    } else {
        respond();
    }
    // Claims the request in every case, also while its answer is held or stalled, so that
    // missingHandler does not answer it as well.
    return true;
}

// Sends the held answers in order of arrival. Routing happens now and not when the request came
// in, so each answer reflects the state at release.
void FakeSupabase::releaseHeld()
{
    // Empties the member before running anything, so that a request held meanwhile goes into the
    // new list and waits for the next release.
    const QList<std::function<void()>> answers = std::exchange(held_, {});
    for (const auto& respond : answers) {
        respond();
    }
}

// Writes the answer by hand, with an exact Content-Length because the connection stays open and
// the client finds the end of the body by it.
void FakeSupabase::write(QTcpSocket* socket, const Answer& answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + httpReasonPhrase(answer.status) + "\r\n";
    // An answer with status 204 has no body, so the type is left out, the length is 0 and any body
    // in the answer is ignored.
    if (answer.status != 204) {
        head += "Content-Type: " + answer.contentType + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(answer.status == 204 ? 0 : answer.body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    socket->write(head);
    if (answer.status != 204) {
        socket->write(answer.body);
    }
}

FakeSupabase::Answer FakeSupabase::route(const SupabaseRequest& request)
{
    // Public storage objects are plain downloads; everything else needs the project key.
    const bool publicObject = request.path.startsWith(QLatin1String("/storage/v1/object/public/"));
    if (!publicObject && request.header("apikey") != anonKey_.toUtf8()) {
        return Answer{401, compact(QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")}})};
    }
    if (request.path.startsWith(QLatin1String("/auth/v1/"))) {
        // Starts at index 8 to keep the slash: /auth/v1/token becomes /token. The table route
        // below starts at 9 and drops it, so /rest/v1/notes becomes notes; storage keeps it again.
        return routeAuth(request, request.path.mid(8));
    }
    if (request.path.startsWith(QLatin1String("/rest/v1/"))) {
        return routeRest(request, request.path.mid(9));
    }
    if (request.path.startsWith(QLatin1String("/storage/v1/"))) {
        return routeStorage(request, request.path.mid(11));
    }
    return Answer{404, restError(QStringLiteral("404"), QStringLiteral("not found"))};
}

// Tells other code whether a token would pass as a signed-in user. It wraps the token in a made-up
// request and applies the table rules of callerOf, so a token whose session was signed out still
// counts until it expires.
bool FakeSupabase::acceptsAccessToken(const QString& token)
{
    if (token.isEmpty() || token == anonKey_)
        return false;
    SupabaseRequest request;
    request.method = "GET";
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
    Answer refusal;
    const auto caller = callerOf(request, refusal, true);
    return caller && !caller->anonymous;
}

// Works out who sent the request. The result is empty with refusal filled in, a Caller without a
// user for the project key, or a Caller with user, session and level. The rest flag picks both the
// error shape and the milder rule for signed-out sessions. refusal has meaning only when the
// result is empty.
std::optional<FakeSupabase::Caller> FakeSupabase::callerOf(const SupabaseRequest& request, Answer& refusal,
                                                           bool rest)
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ")) {
        refusal = rest ? Answer{401, restError(QStringLiteral("PGRST301"), QStringLiteral("No authorization"))}
                       : Answer{401, authError(401, QStringLiteral("no_authorization"),
                                               QStringLiteral("This endpoint requires a Bearer token"))};
        return std::nullopt;
    }
    const QString token = QString::fromUtf8(authorization.mid(7));
    // The project key sent as bearer token is a request without a signed-in user. It is not tied
    // to a session, so none of the checks below apply.
    if (token == anonKey_) {
        return Caller{};
    }
    const auto bad = [&](const QString& why) {
        refusal = rest ? Answer{401, restError(QStringLiteral("PGRST301"), why)}
                       : Answer{401, authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: ") + why)};
    };
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        bad(QStringLiteral("token is malformed"));
        return std::nullopt;
    }
    // Hashes the text as received. Writing the claims out again could change their bytes and with
    // them the signature. The claims are read only after this comparison has succeeded.
    const QByteArray input = parts[0].toLatin1() + '.' + parts[1].toLatin1();
    const QByteArray expected =
        base64Url(QMessageAuthenticationCode::hash(input, jwtSecret_, QCryptographicHash::Sha256));
    if (expected != parts[2].toLatin1()) {
        bad(QStringLiteral("token signature is invalid"));
        return std::nullopt;
    }
    const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(
                                                           parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                                   .object();
    // A token is refused from the second it expires: with exp 4600 it passes at 4599 and fails at
    // 4600. A token without exp reads as 0 and counts as expired. Tables answer 401 here, the auth
    // service 403.
    if (claims.value(QLatin1String("exp")).toInteger() <= now()) {
        refusal = rest ? Answer{401, restError(QStringLiteral("PGRST301"), QStringLiteral("JWT expired"))}
                       : Answer{403, authError(403, QStringLiteral("bad_jwt"),
                                               QStringLiteral("invalid JWT: token is expired"))};
        return std::nullopt;
    }
    const QString sessionId = claims.value(QLatin1String("session_id")).toString();
    const auto session = sessions_.find(sessionId);
    // A signed-out session's access token still passes the tables' signature and expiry check.
    const bool ended = session != sessions_.end() && (session->revoked || (!rest && session->signedOut));
    // A valid signature is not enough, because the session or the user may have been removed
    // since. The user check also matters to routeAuth, whose later users_[...] would otherwise
    // create an empty user.
    if (session == sessions_.end() || ended || !users_.contains(session->userId)) {
        refusal = rest ? Answer{401, restError(QStringLiteral("PGRST301"), QStringLiteral("session ended"))}
                       : Answer{403, authError(403, QStringLiteral("session_not_found"),
                                               QStringLiteral("Session from session_id claim in JWT does not exist"))};
        return std::nullopt;
    }
    Caller caller;
    caller.anonymous = false;
    caller.userId = session->userId;
    caller.sessionId = sessionId;
    // Taken from the session and not from the token's claim, so access tokens issued before a code
    // was verified also count as aal2 afterwards.
    caller.aal = session->aal;
    return caller;
}

// Token, signup and recover come first, as they work without a signed-in user. What follows passes
// callerOf and needs a real user, so a new route has to go on the proper side of that check.
FakeSupabase::Answer FakeSupabase::routeAuth(const SupabaseRequest& request, const QString& path)
{
    const QJsonObject body = request.json().object();
    if (request.method == "POST" && path == QLatin1String("/token")) {
        const QString grant = request.queryValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("password")) {
            const auto found = userByEmail(body.value(QLatin1String("email")).toString());
            // An unknown address and a wrong password get the same answer. The confirmation check
            // follows, so "not confirmed" is reported only to someone who gave the right password.
            if (!found || !passwordMatches(*found, body.value(QLatin1String("password")).toString())) {
                return Answer{400, authError(400, QStringLiteral("invalid_credentials"),
                                             QStringLiteral("Invalid login credentials"))};
            }
            if (!found->confirmed) {
                return Answer{400, authError(400, QStringLiteral("email_not_confirmed"),
                                             QStringLiteral("Email not confirmed"))};
            }
            return Answer{200, compact(issueSession(found->id))};
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = body.value(QLatin1String("refresh_token")).toString();
            auto it = refreshTokens_.find(token);
            // The order of the checks picks the error: unknown token, spent token, then ended
            // session. A spent token has to be noticed before the session is looked at, because it
            // is the case that revokes the session.
            if (it == refreshTokens_.end()) {
                return Answer{400, authError(400, QStringLiteral("refresh_token_not_found"),
                                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"))};
            }
            if (it->used) {
                // A spent token presented again ends the session, as the hosted service does.
                sessions_[it->sessionId].revoked = true;
                return Answer{400, authError(400, QStringLiteral("refresh_token_already_used"),
                                             QStringLiteral("Invalid Refresh Token: Already Used"))};
            }
            // A session that was revoked or signed out, or whose user was deleted, looks to the
            // client like an unknown token.
            const auto session = sessions_.find(it->sessionId);
            if (session == sessions_.end() || session->revoked || session->signedOut
                || !users_.contains(session->userId)) {
                return Answer{400, authError(400, QStringLiteral("refresh_token_not_found"),
                                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"))};
            }
            // Marked and kept, not removed: the next use of this token must reach the branch
            // above. Each refresh token therefore works once and is replaced by the one in the
            // answer.
            it->used = true;
            return Answer{200, compact(tokenAnswer(it->sessionId))};
        }
        return Answer{400, authError(400, QStringLiteral("validation_failed"),
                                     QStringLiteral("Unsupported grant type"))};
    }
    if (request.method == "POST" && path == QLatin1String("/signup")) {
        const QString email = body.value(QLatin1String("email")).toString().trimmed();
        const QString password = body.value(QLatin1String("password")).toString();
        if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
            return Answer{400, authError(400, QStringLiteral("validation_failed"),
                                         QStringLiteral("Unable to validate email address: invalid format"))};
        }
        // Collects every reason before answering, so a password that is both short and on the
        // leaked list reports length and pwned together. This comes before the check for a taken
        // address, so a weak password is reported first.
        QJsonArray reasons;
        if (password.size() < minPasswordLength_) {
            reasons.append(QStringLiteral("length"));
        }
        if (leakedPasswords_.contains(password)) {
            reasons.append(QStringLiteral("pwned"));
        }
        if (!reasons.isEmpty()) {
            QJsonObject answer{{QStringLiteral("code"), 422},
                               {QStringLiteral("error_code"), QStringLiteral("weak_password")},
                               {QStringLiteral("msg"), QStringLiteral("Password is too weak")},
                               {QStringLiteral("weak_password"), QJsonObject{{QStringLiteral("reasons"), reasons}}}};
            return Answer{422, compact(answer)};
        }
        if (userByEmail(email)) {
            return Answer{422, authError(422, QStringLiteral("user_already_exists"),
                                         QStringLiteral("User already registered"))};
        }
        const QString id = addUser(email, password, !confirmationRequired_);
        users_[id].metadata = body.value(QLatin1String("data")).toObject();
        // With confirmation required, the mail goes to the outbox with the client's code
        // challenge, and the answer is the bare user without tokens. Otherwise the new user is
        // signed in at once.
        if (confirmationRequired_) {
            outbox_.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("signup")},
                                       {QStringLiteral("email"), email},
                                       {QStringLiteral("code_challenge"), body.value(QLatin1String("code_challenge"))},
                                       {QStringLiteral("code_challenge_method"),
                                        body.value(QLatin1String("code_challenge_method"))}});
            return Answer{200, compact(userJson(users_.value(id)))};
        }
        return Answer{200, compact(issueSession(id))};
    }
    // An address without an account gets an outbox entry too. Its known field is false, which lets
    // a test see the difference that the answer does not show.
    if (request.method == "POST" && path == QLatin1String("/recover")) {
        const QString email = body.value(QLatin1String("email")).toString();
        if (email.isEmpty()) {
            return Answer{422, authError(422, QStringLiteral("validation_failed"),
                                         QStringLiteral("Password recovery requires an email"))};
        }
        // The service answers alike for unknown addresses, so that none can be probed.
        outbox_.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("recovery")},
                                   {QStringLiteral("email"), email},
                                   {QStringLiteral("known"), bool(userByEmail(email))},
                                   {QStringLiteral("code_challenge"), body.value(QLatin1String("code_challenge"))},
                                   {QStringLiteral("code_challenge_method"),
                                    body.value(QLatin1String("code_challenge_method"))}});
        return Answer{200, "{}"};
    }

    Answer refusal;
    const auto caller = callerOf(request, refusal, false);
    if (!caller) {
        return refusal;
    }
    if (caller->anonymous) {
        return Answer{401, authError(401, QStringLiteral("no_authorization"),
                                     QStringLiteral("This endpoint requires a valid user token"))};
    }
    // A reference into users_, so the factor changes below are stored directly. callerOf has made
    // sure that the user exists.
    FakeUser& user = users_[caller->userId];

    if (request.method == "POST" && path == QLatin1String("/logout")) {
        const QString scope = request.queryValue(QStringLiteral("scope"));
        // Scope local ends the caller's own session. Any other value, a missing one included, ends
        // all of the user's sessions. Both set signedOut and not revoked, so table access lasts
        // until the access token expires.
        if (scope == QLatin1String("local")) {
            sessions_[caller->sessionId].signedOut = true;
        } else {
            signOutSessions(caller->userId);
        }
        return Answer{204, {}};
    }
    if (request.method == "GET" && path == QLatin1String("/user")) {
        return Answer{200, compact(userJson(user))};
    }
    if (request.method == "POST" && path == QLatin1String("/factors")) {
        if (body.value(QLatin1String("factor_type")).toString() != QLatin1String("totp")) {
            return Answer{400, authError(400, QStringLiteral("validation_failed"),
                                         QStringLiteral("factor_type must be totp"))};
        }
        // The first factor can be enrolled after a password sign-in. Once a verified one exists,
        // adding another takes a session at aal2; factors never verified do not count.
        const bool hasVerified = std::any_of(user.factors.begin(), user.factors.end(), [](const FakeFactor& f) {
            return f.status == QLatin1String("verified");
        });
        if (hasVerified && caller->aal != QLatin1String("aal2")) {
            return Answer{422, authError(422, QStringLiteral("insufficient_aal"),
                                         QStringLiteral("AAL2 required to enroll a new factor"))};
        }
        const QString name = body.value(QLatin1String("friendly_name")).toString();
        for (const FakeFactor& factor : user.factors) {
            // Unnamed factors are left out of the comparison, so several of them may exist side by
            // side.
            if (!name.isEmpty() && factor.friendlyName == name) {
                return Answer{422, authError(422, QStringLiteral("mfa_factor_name_conflict"),
                                             QStringLiteral("A factor with the friendly name \"%1\" for this user "
                                                            "already exists")
                                                 .arg(name))};
            }
        }
        // 20 bytes are 160 bits, which base32 turns into exactly 32 characters of 5 bits, with no
        // padding needed.
        QByteArray secretBytes(20, '\0');
        for (char& c : secretBytes) {
            c = char(QRandomGenerator::global()->bounded(256));
        }
        const QString secret = totp::base32Encode(secretBytes);
        // Unverified at first. The factor counts as a second step only when the verify route has
        // seen a correct code for it.
        const QString id = addFactor(user.id, name, secret, false);
        const QString issuer = body.value(QLatin1String("issuer")).toString(QStringLiteral("Nuvra"));
        // All values go into a single arg() call, which replaces the markers in one pass. In
        // chained calls an escape such as %40 in the encoded address would itself be taken for a
        // marker.
        const QString uri = QStringLiteral("otpauth://totp/%1:%2?secret=%3&issuer=%1")
                                .arg(QString::fromUtf8(QUrl::toPercentEncoding(issuer)),
                                     QString::fromUtf8(QUrl::toPercentEncoding(user.email)), secret);
        QJsonObject answer{{QStringLiteral("id"), id},
                           {QStringLiteral("type"), QStringLiteral("totp")},
                           {QStringLiteral("friendly_name"), name},
                           {QStringLiteral("totp"), QJsonObject{{QStringLiteral("qr_code"), totp::qrSvg(uri)},
                                                                {QStringLiteral("secret"), secret},
                                                                {QStringLiteral("uri"), uri}}}};
        return Answer{200, compact(answer)};
    }
    // /factors/f1/verify gives f1 and /verify; /factors/f1 gives an empty action, which the DELETE
    // case uses. Other endings do not match and fall through to the 404 at the end.
    static const QRegularExpression factorPath(QStringLiteral("^/factors/([^/]+)(/challenge|/verify)?$"));
    const QRegularExpressionMatch match = factorPath.match(path);
    if (match.hasMatch()) {
        const QString factorId = match.captured(1);
        const QString action = match.captured(2);
        // Searches the caller's own factors only, so the id of another user's factor is answered
        // as not found.
        auto factor = std::find_if(user.factors.begin(), user.factors.end(),
                                   [&](const FakeFactor& f) { return f.id == factorId; });
        if (factor == user.factors.end()) {
            return Answer{404, authError(404, QStringLiteral("mfa_factor_not_found"),
                                         QStringLiteral("Factor not found"))};
        }
        if (request.method == "POST" && action == QLatin1String("/challenge")) {
            const QString id = QStringLiteral("c%1").arg(++counter_);
            // The challenge is tied to this factor and a deadline, and it can be completed once.
            // The client sends its id back together with the code.
            challenges_.insert(id, Challenge{factorId, user.id, now() + challengeLifetime_, false});
            return Answer{200, compact(QJsonObject{{QStringLiteral("id"), id},
                                                   {QStringLiteral("type"), QStringLiteral("totp")},
                                                   {QStringLiteral("expires_at"), now() + challengeLifetime_}})};
        }
        if (request.method == "POST" && action == QLatin1String("/verify")) {
            auto challenge = challenges_.find(body.value(QLatin1String("challenge_id")).toString());
            // A challenge made for another factor or already completed is treated like one that
            // does not exist.
            if (challenge == challenges_.end() || challenge->factorId != factorId || challenge->used) {
                return Answer{404, authError(404, QStringLiteral("mfa_factor_not_found"),
                                             QStringLiteral("Challenge not found"))};
            }
            if (challenge->expiresAt <= now()) {
                return Answer{422, authError(422, QStringLiteral("mfa_challenge_expired"),
                                             QStringLiteral("Challenge and verify must occur within 300 seconds"))};
            }
            // A wrong code leaves the challenge unused, so the user can try again with the same
            // one until it expires.
            if (!totp::verify(factor->secret, body.value(QLatin1String("code")).toString(), now())) {
                return Answer{422, authError(422, QStringLiteral("mfa_verification_failed"),
                                             QStringLiteral("Invalid TOTP code entered"))};
            }
            challenge->used = true;
            factor->status = QStringLiteral("verified");
            // Raises the existing session to aal2 instead of opening a new one, so the session id
            // stays the same. This has to happen before tokenAnswer, which copies the level and
            // methods into the new access token.
            Session& session = sessions_[caller->sessionId];
            session.aal = QStringLiteral("aal2");
            session.amr.append(QJsonObject{{QStringLiteral("method"), QStringLiteral("totp")},
                                           {QStringLiteral("timestamp"), now()}});
            return Answer{200, compact(tokenAnswer(caller->sessionId))};
        }
        if (request.method == "DELETE" && action.isEmpty()) {
            // An enrolment left unfinished can be removed at any level; taking away a verified
            // factor needs aal2.
            if (factor->status == QLatin1String("verified") && caller->aal != QLatin1String("aal2")) {
                return Answer{422, authError(422, QStringLiteral("insufficient_aal"),
                                             QStringLiteral("AAL2 required to unenroll verified factor"))};
            }
            user.factors.erase(factor);
            // Uses the id copied from the path, because the factor iterator is no longer valid
            // after the erase.
            return Answer{200, compact(QJsonObject{{QStringLiteral("id"), factorId}})};
        }
    }
    return Answer{404, authError(404, QStringLiteral("not_found"), QStringLiteral("Not found"))};
}

// Serves procedure calls and tables. For a table it parses the whole query into filters, order,
// columns and limit, answering 400 at the first part it cannot read, and only then touches the
// stored rows. The lambdas visible, selected and project are shared by the read and write
// branches, so a change to one affects them all.
FakeSupabase::Answer FakeSupabase::routeRest(const SupabaseRequest& request, const QString& path)
{
    Answer refusal;
    const auto caller = callerOf(request, refusal, true);
    if (!caller) {
        return refusal;
    }
    if (path.startsWith(QLatin1String("rpc/"))) {
        const QString name = path.mid(4);
        if (request.method != "POST") {
            return Answer{405, restError(QStringLiteral("PGRST101"), QStringLiteral("Only POST is allowed"))};
        }
        const QJsonObject params = request.json().object();
        const auto procedure = procedures_.find(name);
        // Procedures set up by the test come first, so a test can replace the built-in
        // delete_current_user with its own.
        if (procedure != procedures_.end()) {
            const FakeRpcAnswer answer = procedure->second(params, caller->userId);
            if (answer.status == 204) {
                return Answer{204, {}};
            }
            // Objects and arrays are written directly. A plain value such as 5 is wrapped as [5]
            // and then loses its brackets.
            return Answer{answer.status, answer.body.isObject() ? compact(answer.body.toObject())
                                         : answer.body.isArray()
                                             ? compact(answer.body.toArray())
                                             : QJsonDocument(QJsonArray{answer.body})
                                                   .toJson(QJsonDocument::Compact)
                                                   .mid(1)
                                                   .chopped(1)};
        }
        if (name == QLatin1String("delete_current_user")) {
            if (caller->anonymous) {
                return Answer{401, restError(QStringLiteral("42501"), QStringLiteral("not signed in"))};
            }
            const QString userId = caller->userId;
            // Ends the user's sessions along with the account, so tokens still in a client's hands
            // stop working on every route that checks them.
            revokeSessions(userId);
            users_.remove(userId);
            for (auto table = tables_.begin(); table != tables_.end(); ++table) {
                QJsonArray kept;
                for (const QJsonValue& row : *table) {
                    // Rows carrying the user's id are removed from every table. A row without a
                    // user_id reads as an empty text here and is kept.
                    if (row.toObject().value(QLatin1String("user_id")).toString() != userId) {
                        kept.append(row);
                    }
                }
                *table = kept;
            }
            return Answer{204, {}};
        }
        return Answer{404, restError(QStringLiteral("PGRST202"),
                                     QStringLiteral("Could not find the function public.%1 in the schema cache")
                                         .arg(name))};
    }
    const QString table = path;
    if (!identifier(table)) {
        return Answer{404, restError(QStringLiteral("PGRST205"), QStringLiteral("table not found"))};
    }

    // Query parameters: select, order, limit, on_conflict, and one filter per other name.
    QList<Filter> filters;
    // One inner list for each "or" parameter. A row needs one match within every list, and all the
    // plain filters besides.
    QList<QList<Filter>> anyOf;
    QList<OrderTerm> order;
    std::optional<QStringList> columns;
    std::optional<int> limit;
    // The columns that decide whether a posted row exists already; on_conflict in the query
    // replaces this default.
    QStringList conflict{QStringLiteral("id")};
    if (!request.query.isEmpty()) {
        for (const QByteArray& part : request.query.split('&')) {
            const qsizetype equals = part.indexOf('=');
            // A part needs a name before its equals sign, so "=5", "abc" and the empty part after
            // a trailing ampersand are refused. An empty value, as in "name=", gets past this
            // check.
            if (equals <= 0) {
                return Answer{400, restError(QStringLiteral("PGRST100"), QStringLiteral("malformed query"))};
            }
            const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(part.left(equals)));
            const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(equals + 1)));
            if (key == QLatin1String("select")) {
                QStringList names;
                for (const QString& name : value.split(QLatin1Char(','))) {
                    if (name != QLatin1String("*") && !identifier(name) && !parseJsonPath(name)) {
                        return Answer{400, restError(QStringLiteral("PGRST100"),
                                                     QStringLiteral("failed to parse select parameter"))};
                    }
                    names << name;
                }
                // A star anywhere in the list leaves columns empty, which project() takes to mean
                // the whole row.
                if (!names.contains(QStringLiteral("*"))) {
                    columns = names;
                }
            } else if (key == QLatin1String("order")) {
                for (const QString& term : value.split(QLatin1Char(','))) {
                    const QStringList bits = term.split(QLatin1Char('.'));
                    if (bits.isEmpty() || !identifier(bits[0])) {
                        return Answer{400, restError(QStringLiteral("PGRST100"),
                                                     QStringLiteral("failed to parse order parameter"))};
                    }
                    // For created_at.desc.nullslast the column is created_at, ascending becomes
                    // false and nullsFirst false. The words after the column may come in any
                    // order, and a later one overrides an earlier one.
                    OrderTerm orderTerm{bits[0], true, std::nullopt};
                    for (qsizetype i = 1; i < bits.size(); ++i) {
                        if (bits[i] == QLatin1String("asc")) {
                            orderTerm.ascending = true;
                        } else if (bits[i] == QLatin1String("desc")) {
                            orderTerm.ascending = false;
                        } else if (bits[i] == QLatin1String("nullsfirst")) {
                            orderTerm.nullsFirst = true;
                        } else if (bits[i] == QLatin1String("nullslast")) {
                            orderTerm.nullsFirst = false;
                        } else {
                            return Answer{400, restError(QStringLiteral("PGRST100"),
                                                         QStringLiteral("failed to parse order parameter"))};
                        }
                    }
                    order << orderTerm;
                }
            } else if (key == QLatin1String("limit")) {
                bool ok = false;
                limit = value.toInt(&ok);
                // Text that is not a number and negative numbers are refused. A limit of 0 is
                // valid and gives no rows.
                if (!ok || *limit < 0) {
                    return Answer{400, restError(QStringLiteral("PGRST100"), QStringLiteral("bad limit"))};
                }
            } else if (key == QLatin1String("on_conflict")) {
                conflict = value.split(QLatin1Char(','));
            } else if (key == QLatin1String("or")) {
                const auto items = parseOrItems(value);
                if (!items) {
                    return Answer{400, restError(QStringLiteral("PGRST100"),
                                                 QStringLiteral("failed to parse logic tree (%1)").arg(value))};
                }
                QList<Filter> alternatives;
                for (const QString& item : *items) {
                    const QStringList bits = item.split(QLatin1Char('.'));
                    // An alternative needs column, operator and value, and supports eq, neq and
                    // is. Anything else is refused here, because matches() would silently treat it
                    // as false.
                    if (bits.size() < 3 || !identifier(bits[0])
                        || (bits[1] != QLatin1String("eq") && bits[1] != QLatin1String("neq")
                            && bits[1] != QLatin1String("is"))) {
                        return Answer{400, restError(QStringLiteral("PGRST100"),
                                                     QStringLiteral("failed to parse logic tree (%1)").arg(value))};
                    }
                    Filter filter;
                    filter.column = bits[0];
                    filter.op = bits[1];
                    // Takes everything after the second dot, since the value can contain dots
                    // itself: name.eq.Dr. Weber gives the value "Dr. Weber" and not just "Dr".
                    filter.value = item.section(QLatin1Char('.'), 2);
                    alternatives << filter;
                }
                anyOf << alternatives;
            } else {
                if (!identifier(key)) {
                    return Answer{400, restError(QStringLiteral("PGRST100"), QStringLiteral("bad column name"))};
                }
                Filter filter;
                filter.column = key;
                QString rest = value;
                // The prefix is removed before the operator is read: not.in.(1,2) becomes a
                // negated "in" with the value (1,2).
                if (rest.startsWith(QLatin1String("not."))) {
                    filter.negated = true;
                    rest = rest.mid(4);
                }
                // Only the first dot separates operator and value, so eq.1.5 compares with 1.5.
                const qsizetype dot = rest.indexOf(QLatin1Char('.'));
                if (dot <= 0) {
                    return Answer{400, restError(QStringLiteral("PGRST100"),
                                                 QStringLiteral("failed to parse filter (%1)").arg(value))};
                }
                filter.op = rest.left(dot);
                filter.value = rest.mid(dot + 1);
                if (filter.op == QLatin1String("in")) {
                    const auto list = parseList(filter.value);
                    if (!list) {
                        return Answer{400, restError(QStringLiteral("PGRST100"),
                                                     QStringLiteral("failed to parse filter (%1)").arg(value))};
                    }
                    filter.list = *list;
                } else if (filter.op == QLatin1String("is")) {
                    // Limited to the three words that matches() can evaluate for this operator.
                    if (filter.value != QLatin1String("null") && filter.value != QLatin1String("true")
                        && filter.value != QLatin1String("false")) {
                        return Answer{400, restError(QStringLiteral("PGRST100"),
                                                     QStringLiteral("failed to parse filter (%1)").arg(value))};
                    }
                } else if (filter.op != QLatin1String("eq") && filter.op != QLatin1String("neq")) {
                    return Answer{400, restError(QStringLiteral("PGRST100"),
                                                 QStringLiteral("unknown operator %1").arg(filter.op))};
                }
                filters << filter;
            }
        }
    }

    // Stands for row-level security: a row with a user_id is seen by that user alone, a row
    // without one by everybody, signed in or not. Reading, updating and deleting all pass through
    // it by way of selected.
    const auto visible = [&](const QJsonObject& row) {
        if (!row.contains(QLatin1String("user_id"))) {
            return true;
        }
        return !caller->anonymous && row.value(QLatin1String("user_id")).toString() == caller->userId;
    };
    const auto selected = [&](const QJsonObject& row) {
        if (!visible(row)) {
            return false;
        }
        // all_of is true for an empty list, so a request without filters selects every visible
        // row. That holds for PATCH and DELETE as well.
        const bool all = std::all_of(filters.begin(), filters.end(), [&](const Filter& f) { return matches(row, f); });
        return all && std::all_of(anyOf.begin(), anyOf.end(), [&](const QList<Filter>& alternatives) {
                   return std::any_of(alternatives.begin(), alternatives.end(),
                                      [&](const Filter& f) { return matches(row, f); });
               });
    };
    const bool complete = completeTables_.contains(table);
    const auto project = [&](const QJsonObject& row) {
        if (!columns) {
            return row;
        }
        QJsonObject out;
        for (const QString& name : *columns) {
            // A JSON path is answered under its alias. It skips the check for missing columns
            // below, which covers plain names only.
            if (const auto path = parseJsonPath(name)) {
                out.insert(path->alias, followJsonPath(row, *path));
                continue;
            }
            const QJsonValue value = row.value(name);
            // For tables declared complete, a column that a GET asks for but finds absent or null
            // is noted once as table.column, so that a test can spot gaps in its data. The answer
            // itself still carries null.
            if (complete && request.method == "GET" && (value.isUndefined() || value.isNull())) {
                const QString missing = table + QLatin1Char('.') + name;
                if (!missingColumns_.contains(missing)) {
                    missingColumns_.append(missing);
                }
            }
            out.insert(name, value.isUndefined() ? QJsonValue() : value);
        }
        return out;
    };
    const QByteArray prefer = request.header("Prefer");
    const bool representation = prefer.contains("return=representation");
    const bool singleObject = request.header("Accept").contains("vnd.pgrst.object");
    const auto rowsAnswer = [&](int status, const QJsonArray& rows) {
        // A client that asks for a single object gets the bare object and not an array of one.
        // With no rows or several the answer is 406.
        if (singleObject) {
            if (rows.size() != 1) {
                return Answer{406, restError(QStringLiteral("PGRST116"),
                                             QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                                             QStringLiteral("The result contains %1 rows").arg(rows.size()))};
            }
            return Answer{status, compact(rows.first().toObject())};
        }
        return Answer{status, compact(rows)};
    };
    // A reference, so the branches below write straight into the table. A table not set up before
    // is created empty here, and reading it gives an empty array and not an error.
    QJsonArray& stored = tables_[table];

    if (request.method == "GET") {
        QList<QJsonObject> rows;
        for (const QJsonValue& value : stored) {
            if (selected(value.toObject())) {
                rows << value.toObject();
            }
        }
        // The stable sort keeps rows that compare equal in stored order. Without order terms the
        // comparison returns false for every pair, so the rows come out as they were stored.
        std::stable_sort(rows.begin(), rows.end(), [&](const QJsonObject& a, const QJsonObject& b) {
            for (const OrderTerm& term : order) {
                const QJsonValue va = a.value(term.column);
                const QJsonValue vb = b.value(term.column);
                const bool na = va.isNull() || va.isUndefined();
                const bool nb = vb.isNull() || vb.isUndefined();
                // PostgreSQL puts nulls last ascending and first descending unless told.
                const bool nullsFirst = term.nullsFirst.value_or(!term.ascending);
                // Just one of the two is null. With nullsFirst, a goes ahead when it is the null
                // one; otherwise it goes ahead when b is.
                if (na != nb) {
                    return nullsFirst ? na : nb;
                }
                // Both are null and so equal in this column; the next order term decides.
                if (na) {
                    continue;
                }
                const int c = compareValues(va, vb);
                if (c != 0) {
                    return term.ascending ? c < 0 : c > 0;
                }
            }
            return false;
        });
        QJsonArray out;
        for (const QJsonObject& row : rows) {
            // Applied after sorting, so the limit keeps the first rows in the requested order.
            // Rows past it are not projected and so do not add to missingColumns_.
            if (limit && out.size() >= *limit) {
                break;
            }
            out.append(project(row));
        }
        return rowsAnswer(200, out);
    }

    const QJsonDocument document = request.json();
    if (request.method == "POST") {
        if (!document.isObject() && !document.isArray()) {
            return Answer{400, restError(QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"))};
        }
        // A single object is treated as a list of one, so both forms share the code below.
        QJsonArray incoming = document.isArray() ? document.array() : QJsonArray{document.object()};
        const bool merge = prefer.contains("resolution=merge-duplicates");
        QJsonArray changed;
        for (const QJsonValue& value : incoming) {
            QJsonObject row = value.toObject();
            // Before the conflict search, because on_conflict may name a generated column such as
            // name_key, which the client does not send.
            withGeneratedColumns(table, row);
            // A row that names an owner may be written by that user only. A row without user_id is
            // let through.
            if (row.contains(QLatin1String("user_id"))
                && (caller->anonymous || row.value(QLatin1String("user_id")).toString() != caller->userId)) {
                return Answer{403, restError(QStringLiteral("42501"),
                                             QStringLiteral("new row violates row-level security policy for "
                                                            "table \"%1\"")
                                                 .arg(table))};
            }
            qsizetype existing = -1;
            for (qsizetype i = 0; i < stored.size(); ++i) {
                const QJsonObject old = stored[i].toObject();
                // All conflict columns must be in the new row and equal to the stored ones. A row
                // sent without an id therefore never conflicts under the default and is inserted.
                const bool same = std::all_of(conflict.begin(), conflict.end(), [&](const QString& column) {
                    return row.contains(column) && old.value(column) == row.value(column);
                });
                if (same) {
                    existing = i;
                    break;
                }
            }
            // Without merge-duplicates in the Prefer header an existing row is an error, as a
            // unique constraint would make it.
            if (existing >= 0 && !merge) {
                return Answer{409, restError(QStringLiteral("23505"),
                                             QStringLiteral("duplicate key value violates unique constraint"))};
            }
            if (existing >= 0) {
                // The conflict search looks at all rows, also those of other users, so the
                // visibility rule has to be checked before merging into one.
                if (!visible(stored[existing].toObject())) {
                    return Answer{403, restError(QStringLiteral("42501"),
                                                 QStringLiteral("row-level security policy refused the change"))};
                }
                // Starts from the stored row and overwrites only the columns sent; the others keep
                // their values.
                QJsonObject merged = stored[existing].toObject();
                for (auto it = row.begin(); it != row.end(); ++it) {
                    merged.insert(it.key(), it.value());
                }
                stored[existing] = merged;
                changed.append(project(merged));
            } else {
                if (!row.contains(QLatin1String("id"))) {
                    // As a sequence would: past every id the table holds, also of rows set directly.
                    qint64& next = nextId_[table];
                    for (const QJsonValue& held : std::as_const(stored))
                        next = std::max<qint64>(next, held.toObject().value(QLatin1String("id")).toInteger());
                    // With a counter of 5 and rows holding the ids 3 and 7, next is raised to 7
                    // and the new row gets 8. An id stored as text reads as 0, so for such rows
                    // the counter alone moves on.
                    ++next;
                    // The quick templates' key is a text made by the database.
                    if (table == QLatin1String("user_schnellvorlagen")) {
                        row.insert(QStringLiteral("id"), QStringLiteral("tpl-%1").arg(next));
                    } else {
                        row.insert(QStringLiteral("id"), next);
                    }
                }
                // Set by the database, as the column default does.
                if (!row.contains(QLatin1String("created_at"))) {
                    row.insert(QStringLiteral("created_at"), isoTime(now()));
                }
                stored.append(row);
                changed.append(project(row));
            }
        }
        // A client that wants the stored rows back, with their new ids, has to ask for them in the
        // Prefer header; otherwise it gets 201 and an empty body.
        if (!representation) {
            return Answer{201, {}};
        }
        return rowsAnswer(201, changed);
    }
    if (request.method == "PATCH" || request.method == "DELETE") {
        if (request.method == "PATCH" && !document.isObject()) {
            return Answer{400, restError(QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"))};
        }
        const QJsonObject values = document.object();
        // Keeps an update from handing a row over to another user.
        if (request.method == "PATCH" && values.contains(QLatin1String("user_id"))
            && values.value(QLatin1String("user_id")).toString() != caller->userId) {
            return Answer{403, restError(QStringLiteral("42501"),
                                         QStringLiteral("row-level security policy refused the change"))};
        }
        // The table is rebuilt: kept receives the untouched and the updated rows in their old
        // order, while deleted rows go only into changed, which forms the answer.
        QJsonArray changed;
        QJsonArray kept;
        for (const QJsonValue& value : stored) {
            QJsonObject row = value.toObject();
            // Rows hidden from the caller are kept without a word, so an update aimed at another
            // user's row succeeds with nothing changed.
            if (!selected(row)) {
                kept.append(row);
                continue;
            }
            if (request.method == "PATCH") {
                for (auto it = values.begin(); it != values.end(); ++it) {
                    row.insert(it.key(), it.value());
                }
                // Worked out again after the new values are in, since the column it derives from
                // may be among them.
                withGeneratedColumns(table, row);
                kept.append(row);
            }
            changed.append(project(row));
        }
        // Assigned after the loop, which is still reading the old array until then.
        stored = kept;
        if (!representation) {
            return Answer{204, {}};
        }
        return rowsAnswer(200, changed);
    }
    return Answer{405, restError(QStringLiteral("PGRST101"), QStringLiteral("method not allowed"))};
}

// Called for rows set directly, posted or updated, each time after the incoming values are in
// place. It overwrites a name_key the client sent, as a generated column cannot be written.
void FakeSupabase::withGeneratedColumns(const QString& table, QJsonObject& row)
{
    // As the table's definition derives it: the doctor's name trimmed and in lower case, so that
    // "Dr. Weber" and " dr. weber " are one row of the user's names.
    if (table == QLatin1String("user_report_doctor_names") && row.contains(QLatin1String("name"))) {
        row.insert(QStringLiteral("name_key"), row.value(QLatin1String("name")).toString().trimmed().toLower());
    }
}

// Looks up downloads by bucket and path. The public route needs no user, the other one needs a
// signed-in caller.
FakeSupabase::Answer FakeSupabase::routeStorage(const SupabaseRequest& request, const QString& path)
{
    if (request.method != "GET") {
        return Answer{405, compact(QJsonObject{{QStringLiteral("error"), QStringLiteral("method not allowed")}})};
    }
    QString rest;
    bool publicRoute = false;
    // Tested first, because a public path also begins with /object/ and would otherwise be looked
    // up with public as its bucket. /object/public/docs/a.pdf leaves docs/a.pdf, the form of key
    // that putObject stores.
    if (path.startsWith(QLatin1String("/object/public/"))) {
        rest = path.mid(15);
        publicRoute = true;
    } else if (path.startsWith(QLatin1String("/object/"))) {
        rest = path.mid(8);
    } else {
        return Answer{404, compact(QJsonObject{{QStringLiteral("error"), QStringLiteral("not_found")}})};
    }
    if (!publicRoute) {
        Answer refusal;
        const auto caller = callerOf(request, refusal, true);
        if (!caller) {
            return refusal;
        }
        if (caller->anonymous) {
            // The HTTP status is 400, and the finer code 403 is in the body as text; the not-found
            // answer below does the same with 404. A client has to read statusCode to tell them
            // apart.
            return Answer{400, compact(QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("403")},
                                                   {QStringLiteral("error"), QStringLiteral("Unauthorized")},
                                                   {QStringLiteral("message"), QStringLiteral("signed-in only")}})};
        }
    }
    const auto object = objects_.find(rest);
    // A private object asked for over the public route gets the same answer as one that does not
    // exist. The signed-in route serves both private and public objects.
    if (object == objects_.end() || (publicRoute && !object->isPublic)) {
        return Answer{400, compact(QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("404")},
                                               {QStringLiteral("error"), QStringLiteral("not_found")},
                                               {QStringLiteral("message"), QStringLiteral("Object not found")}})};
    }
    return Answer{200, object->data, "application/octet-stream"};
}

}  // namespace nuvra::fakes
