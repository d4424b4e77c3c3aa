#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace nuvra::fakes {

struct SupabaseRequest {
    QByteArray method;
    QString path;
    QByteArray query;  // raw, as sent, without '?'
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    // The decoded value of a query parameter (the first one of that name).
    QString queryValue(const QString& name) const;
};

// A fault injected into the next matching requests (method empty: any; path is a prefix).
struct SupabaseFault {
    QByteArray method{};
    QString pathPrefix{};
    int times = 1;  // -1: every matching request
    int delayMs = 0;
    std::optional<int> status{};  // answer with this status and body instead
    QByteArray body{};
    QByteArray contentType = "application/json";
    bool cut = false;            // drop the connection without an answer
    bool answerLost = false;     // carry the request out, then drop the connection before answering
    bool stall = false;          // never answer
    bool hold = false;           // answer only when the test calls releaseHeld()
    bool malformedJson = false;  // answer 200 with a body that is not JSON
    std::optional<qsizetype> cutAfterBytes{};  // the real answer's head and this much body, then the connection drops
    bool wrongBytes = false;     // the real answer with its last body byte changed
};

struct FakeFactor {
    QString id;
    QString friendlyName;
    QString secret;  // Base32
    QString status;  // "verified" / "unverified"
};

struct FakeUser {
    QString id;
    QString email;
    QString password;
    // A restored account keeps only a salted digest of its password.
    QByteArray passwordSalt;
    QByteArray passwordDigest;
    bool confirmed = true;
    QList<FakeFactor> factors;
    QJsonObject metadata;
};

struct FakeRpcAnswer {
    int status = 200;
    QJsonValue body;
};

// The hosted auth, tables and storage service on loopback: HS256 access tokens checked on every
// call, rotating refresh tokens (reuse refused), TOTP factors with expiring challenges, rows in
// memory scoped by `user_id` to the token's user, procedures and storage objects. Records every
// request; faults, a clock and revocation are set by the test.
class FakeSupabase : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit FakeSupabase(QObject* parent = nullptr);
    ~FakeSupabase() override;

    bool listen(quint16 port = 0);
    quint16 port() const { return port_; }
    QUrl baseUrl() const;

    QString anonKey() const { return anonKey_; }
    void setAnonKey(const QString& key) { anonKey_ = key; }
    void setJwtSecret(const QByteArray& secret) { jwtSecret_ = secret; }
    QByteArray jwtSecret() const { return jwtSecret_; }

    // Seconds since the epoch; the wall clock unless set.
    qint64 now() const;
    void setNow(qint64 seconds) { clock_ = seconds; }
    void advance(qint64 seconds) { clock_ = now() + seconds; }
    void setTokenLifetime(qint64 seconds) { tokenLifetime_ = seconds; }
    void setChallengeLifetime(qint64 seconds) { challengeLifetime_ = seconds; }
    void setEmailConfirmationRequired(bool required) { confirmationRequired_ = required; }
    void setMinPasswordLength(int length) { minPasswordLength_ = length; }
    void setLeakedPasswords(const QStringList& passwords) { leakedPasswords_ = passwords; }

    QString addUser(const QString& email, const QString& password, bool confirmed = true);
    // A factor with a known Base32 secret; gives the factor id.
    QString addFactor(const QString& userId, const QString& friendlyName, const QString& secret, bool verified);
    std::optional<FakeUser> user(const QString& userId) const;
    std::optional<FakeUser> userByEmail(const QString& email) const;
    QList<FakeUser> users() const { return users_.values(); }
    // A session as the token endpoint gives it, for seeding a client's store.
    QJsonObject issueSession(const QString& userId, const QString& aal = QStringLiteral("aal1"));
    // Revokes every session of the user: its access tokens and refresh tokens stop working.
    void revokeSessions(const QString& userId);
    // What a sign-out does: refresh tokens and the auth endpoints refuse the user's sessions, while
    // the tables keep taking their access tokens until these expire.
    void signOutSessions(const QString& userId);
    void confirmEmail(const QString& userId);
    // Signs a token with the fake's key, for tests of broken or odd tokens.
    QString signToken(const QJsonObject& claims) const;
    // Whether the tables would take this access token now: signed with the fake's key, not
    // expired by its clock, of a session that was not revoked. Lets the backend fakes check bearers
    // the way the real backend checks them against the hosted service.
    bool acceptsAccessToken(const QString& token);

    // Password-recovery and confirmation mails that would have gone out.
    QList<QJsonObject> outbox() const { return outbox_; }

    void setRows(const QString& table, const QJsonArray& rows);
    // A table whose rows hold every column the app reads: a select naming a column that a returned
    // row lacks (or holds as null) is recorded as "table.column".
    void markComplete(const QString& table) { completeTables_.insert(table); }
    QStringList missingColumns() const { return missingColumns_; }

    // Raised by every request that may change accounts, sessions or rows.
    quint64 revision() const { return revision_; }
    // Accounts, factors, sessions and rows, for keeping them across restarts. Passwords are kept as
    // salted digests; challenges, mails and the request record are not kept.
    QJsonObject saveState() const;
    // Replaces everything with a saved state; false (and nothing changed) when it is not one.
    bool loadState(const QJsonObject& state);
    static bool passwordMatches(const FakeUser& user, const QString& password);
    QJsonArray rows(const QString& table) const { return tables_.value(table); }
    using Procedure = std::function<FakeRpcAnswer(const QJsonObject& params, const QString& userId)>;
    void addProcedure(const QString& name, Procedure procedure) { procedures_[name] = std::move(procedure); }
    void putObject(const QString& bucket, const QString& path, const QByteArray& data, bool isPublic);

    void addFault(const SupabaseFault& fault) { faults_.append(fault); }
    void clearFaults() { faults_.clear(); }
    // Answers kept back by faults with `hold`, oldest first; releasing answers them in that order,
    // as the service would answer them at that moment.
    int heldCount() const { return int(held_.size()); }
    void releaseHeld();

    QList<SupabaseRequest> requests() const { return requests_; }
    QList<SupabaseRequest> requests(const QByteArray& method, const QString& pathPrefix) const;
    int count(const QByteArray& method, const QString& pathPrefix) const;
    int refreshCount() const;
    void clearRequests() { requests_.clear(); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    struct Session {
        QString userId;
        QString aal = QStringLiteral("aal1");
        QJsonArray amr;
        // Revoked by the test: no token of the session works any more.
        bool revoked = false;
        // Signed out: the refresh tokens and the auth endpoints refuse the session, but the tables
        // still take its access tokens until they expire, as the hosted service's do.
        bool signedOut = false;
    };
    struct RefreshToken {
        QString sessionId;
        bool used = false;
    };
    struct Challenge {
        QString factorId;
        QString userId;
        qint64 expiresAt = 0;
        bool used = false;
    };
    struct Caller {
        bool anonymous = true;
        QString userId;
        QString sessionId;
        QString aal;
    };
    struct StoredObject {
        QByteArray data;
        bool isPublic = false;
    };

    Answer route(const SupabaseRequest& request);
    Answer routeAuth(const SupabaseRequest& request, const QString& path);
    Answer routeRest(const SupabaseRequest& request, const QString& path);
    Answer routeStorage(const SupabaseRequest& request, const QString& path);
    std::optional<Caller> callerOf(const SupabaseRequest& request, Answer& refusal, bool rest);
    QJsonObject tokenAnswer(const QString& sessionId);
    QString accessTokenFor(const QString& sessionId);
    QJsonObject userJson(const FakeUser& user) const;
    QString isoTime(qint64 seconds) const;
    void write(QTcpSocket* socket, const Answer& answer);
    // Columns the database computes from others (user_report_doctor_names.name_key).
    static void withGeneratedColumns(const QString& table, QJsonObject& row);

    quint16 port_ = 0;
    QString anonKey_ = QStringLiteral("fake-anon-key");
    QByteArray jwtSecret_ = "fake-jwt-secret-for-tests-only";
    std::optional<qint64> clock_;
    qint64 tokenLifetime_ = 3600;
    qint64 challengeLifetime_ = 300;
    bool confirmationRequired_ = false;
    int minPasswordLength_ = 6;
    QStringList leakedPasswords_;
    int counter_ = 0;
    QMap<QString, FakeUser> users_;
    QHash<QString, Session> sessions_;
    QHash<QString, RefreshToken> refreshTokens_;
    QHash<QString, Challenge> challenges_;
    QList<QJsonObject> outbox_;
    QMap<QString, QJsonArray> tables_;
    QMap<QString, qint64> nextId_;
    std::map<QString, Procedure> procedures_;
    QMap<QString, StoredObject> objects_;
    QList<SupabaseFault> faults_;
    QList<SupabaseRequest> requests_;
    QList<std::function<void()>> held_;
    QSet<QString> completeTables_;
    QStringList missingColumns_;
    quint64 revision_ = 0;
};

}  // namespace nuvra::fakes
