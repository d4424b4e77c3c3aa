#include "platform/supabase/supabase_auth.h"

#include "platform/crypto.h"
#include "platform/app_error_mapping.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/secure_store.h"

#include <QDateTime>
#include <QJsonDocument>

#include <algorithm>

#include <qcoro/qcorosignal.h>

namespace nuvra {
namespace {

const QString kPrefix = QStringLiteral("[SupabaseAuth] ");

AppError sessionMissing()
{
    return AppError::authentication(QStringLiteral("Auth session missing!"), QStringLiteral("400"));
}

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::expected<QJsonObject, AppError> jsonObjectOf(const HttpResponse& response)
{
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject()) {
        return std::unexpected(AppError::httpProtocol(
            QStringLiteral("auth service answered HTTP %1 without a JSON object").arg(response.status)));
    }
    return document.object();
}

AppError clientGone()
{
    return AppError::exception(QStringLiteral("auth client is gone"));
}

// What a failed transfer or a refusal of the service stands for; nothing for a success.
std::optional<AppError> failureOfAnswer(const HttpResult& result)
{
    if (!result) {
        return appErrorFrom(result.error());
    }
    if (!result->isSuccess()) {
        return authErrorFromResponse(result->status, result->body);
    }
    return std::nullopt;
}

std::expected<QJsonObject, AppError> objectOfAnswer(const HttpResult& result)
{
    if (auto failure = failureOfAnswer(result)) {
        return std::unexpected(std::move(*failure));
    }
    return jsonObjectOf(*result);
}

// Status codes that say the refresh token itself was refused, not that the service is away.
bool refreshRefused(int status)
{
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace

SupabaseAuth::SupabaseAuth(HttpClient& http, SecureStore& store, SupabaseOptions options, QObject* parent)
    : QObject(parent), http_(http), store_(store), options_(std::move(options))
{
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    // No refresh starts once the app is ending.
    PendingWork::onCancel(this, [this] { refreshTimer_.stop(); });
}

SupabaseAuth::~SupabaseAuth() = default;

qint64 SupabaseAuth::now() const
{
    return options_.nowSeconds ? options_.nowSeconds() : QDateTime::currentSecsSinceEpoch();
}

std::optional<SupabaseUser> SupabaseAuth::currentUser() const
{
    if (!session_) {
        return std::nullopt;
    }
    return session_->user;
}

std::optional<AuthSession> SupabaseAuth::currentSession() const
{
    if (!session_) {
        return std::nullopt;
    }
    return AuthSession{session_->accessToken, session_->refreshToken, session_->user.id, session_->expiresAt};
}

QCoro::Task<std::expected<AuthSession, QString>> SupabaseAuth::refreshSession()
{
    QPointer<SupabaseAuth> self(this);
    auto refreshed = co_await refresh();
    if (!refreshed) {
        co_return std::unexpected(refreshed.error().toString());
    }
    if (!self) {
        co_return std::unexpected(QStringLiteral("auth client is gone"));
    }
    const auto session = currentSession();
    if (!session) {
        co_return std::unexpected(sessionMissing().toString());
    }
    co_return *session;
}

QCoro::Task<void> SupabaseAuth::initialize()
{
    QPointer<SupabaseAuth> self(this);
    const auto stored = co_await store_.read(options_.sessionKey);
    if (!self) {
        co_return;
    }
    if (!stored) {
        log(kPrefix + QStringLiteral("Stored session could not be read: ") + stored.error().toString());
    } else if (stored->has_value()) {
        if (std::optional<SupabaseSession> session = storedSessionFrom(stored->value(), now())) {
            session_ = std::move(session);
        } else {
            log(kPrefix + QStringLiteral("Stored session is unreadable and was removed"));
            persist();
        }
    }
    emitEvent(AuthChangeEvent::initialSession);
    if (session_ && session_->expiresAt && *session_->expiresAt <= now()) {
        co_await refresh();
    } else {
        scheduleRefresh();
    }
}

QCoro::Task<HttpResult> SupabaseAuth::call(QByteArray method, QString path, QJsonObject body, bool withSession,
                                           QByteArray query)
{
    QString address = options_.url.toString(QUrl::FullyEncoded) + QStringLiteral("/auth/v1") + path;
    if (!query.isEmpty()) {
        address += QLatin1Char('?') + QString::fromLatin1(query);
    }
    HttpRequest request;
    request.method = method;
    request.url = QUrl(address, QUrl::StrictMode);
    request.timeout = options_.requestTimeout;
    const QByteArray bearer = withSession && session_ ? session_->accessToken.toUtf8() : options_.anonKey.toUtf8();
    request.headers = {{"apikey", options_.anonKey.toUtf8()},
                       {"Authorization", "Bearer " + bearer},
                       {"Accept", "application/json"}};
    if (method == "POST" || method == "PUT") {
        request.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    co_return co_await http_.send(std::move(request));
}

QCoro::Task<std::expected<QString, AppError>> SupabaseAuth::newCodeChallenge()
{
    const auto random = crypto::randomBytes(32);
    if (!random) {
        co_return std::unexpected(AppError::exception(QStringLiteral("no secure random bytes: ")
                                                      + crypto::toString(random.error())));
    }
    const QByteArray verifier = base64Url(*random);
    const auto written = co_await store_.write(options_.codeVerifierKey, QString::fromLatin1(verifier));
    if (!written) {
        co_return std::unexpected(AppError::exception(QStringLiteral("code verifier could not be kept: ")
                                                      + written.error().toString()));
    }
    co_return QString::fromLatin1(base64Url(crypto::sha256(verifier)));
}

QCoro::Task<SupabaseResult<AuthResponse>> SupabaseAuth::signInWithPassword(QString email, QString password)
{
    QPointer<SupabaseAuth> self(this);
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    const HttpResult result = co_await call("POST", QStringLiteral("/token"), body, false, "grant_type=password");
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    const auto object = objectOfAnswer(result);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    AuthResponse response;
    response.session = sessionFromAuthAnswer(*object, now());
    if (!response.session && object->contains(QLatin1String("access_token"))) {
        log(kPrefix + QStringLiteral("Sign-in answer refused: its session is incomplete or its access token is not a JWT"));
    }
    if (response.session) {
        if (!response.session->user.id.isEmpty()) {
            response.user = response.session->user;
        }
        setSession(*response.session, AuthChangeEvent::signedIn);
    }
    co_return response;
}

QCoro::Task<SupabaseResult<AuthResponse>> SupabaseAuth::signUp(QString email, QString password, QJsonObject data)
{
    QPointer<SupabaseAuth> self(this);
    const auto challenge = co_await newCodeChallenge();
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    if (!challenge) {
        co_return std::unexpected(challenge.error());
    }
    QJsonObject body{{QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("data"), data},
                     {QStringLiteral("code_challenge"), *challenge},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    const HttpResult result = co_await call("POST", QStringLiteral("/signup"), body, false);
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    const auto object = objectOfAnswer(result);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    AuthResponse response;
    response.session = sessionFromAuthAnswer(*object, now());
    if (response.session) {
        response.user = response.session->user;
        setSession(*response.session, AuthChangeEvent::signedIn);
    } else {
        // Without a session the answer is the user itself (older services wrap it in "user").
        const QJsonObject userObject =
            object->value(QLatin1String("user")).isObject() ? object->value(QLatin1String("user")).toObject() : *object;
        SupabaseUser user = SupabaseUser::fromJson(userObject);
        if (!user.id.isEmpty()) {
            response.user = std::move(user);
        }
    }
    co_return response;
}

QCoro::Task<SupabaseResult<void>> SupabaseAuth::resetPasswordForEmail(QString email)
{
    QPointer<SupabaseAuth> self(this);
    const auto challenge = co_await newCodeChallenge();
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    if (!challenge) {
        co_return std::unexpected(challenge.error());
    }
    QJsonObject body{{QStringLiteral("email"), email},
                     {QStringLiteral("code_challenge"), *challenge},
                     {QStringLiteral("code_challenge_method"), QStringLiteral("s256")}};
    const HttpResult result = co_await call("POST", QStringLiteral("/recover"), body, false);
    if (const auto failure = failureOfAnswer(result)) {
        co_return std::unexpected(*failure);
    }
    co_return SupabaseResult<void>{};
}

QCoro::Task<SupabaseResult<SupabaseSession>> SupabaseAuth::refresh()
{
    if (flight_) {
        std::shared_ptr<SupabaseRefreshFlight> joined = flight_;
        co_await qCoro(joined.get(), &SupabaseRefreshFlight::finished);
        // A copy: QCoro moves from a non-const lvalue handed to co_return, and others read it too.
        co_return SupabaseResult<SupabaseSession>(*joined->result);
    }
    std::shared_ptr<SupabaseRefreshFlight> flight = std::make_shared<SupabaseRefreshFlight>();
    flight_ = flight;
    QPointer<SupabaseAuth> self(this);
    SupabaseResult<SupabaseSession> result = co_await doRefresh();
    if (self && flight_ == flight) {
        flight_.reset();
    }
    flight->result = result;
    emit flight->finished();
    co_return result;
}

QCoro::Task<SupabaseResult<SupabaseSession>> SupabaseAuth::doRefresh()
{
    if (!session_) {
        co_return std::unexpected(sessionMissing());
    }
    QPointer<SupabaseAuth> self(this);
    const QString spentToken = session_->refreshToken;
    QJsonObject body{{QStringLiteral("refresh_token"), spentToken}};
    const HttpResult result = co_await call("POST", QStringLiteral("/token"), body, false, "grant_type=refresh_token");
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    // A sign-out or a new sign-in while the refresh ran wins over its answer.
    if (!session_ || session_->refreshToken != spentToken) {
        co_return std::unexpected(sessionMissing());
    }
    if (!result) {
        log(kPrefix + QStringLiteral("Refresh failed, session kept: ") + toString(result.error()));
        scheduleRetry();
        co_return std::unexpected(appErrorFrom(result.error()));
    }
    if (!result->isSuccess()) {
        AppError error = authErrorFromResponse(result->status, result->body);
        if (refreshRefused(result->status)) {
            log(kPrefix + QStringLiteral("Refresh refused (HTTP %1), session dropped").arg(result->status));
            dropSession();
        } else {
            log(kPrefix + QStringLiteral("Refresh failed (HTTP %1), session kept").arg(result->status));
            scheduleRetry();
        }
        co_return std::unexpected(error);
    }
    const auto object = jsonObjectOf(*result);
    std::optional<SupabaseSession> session;
    if (object) {
        session = sessionFromAuthAnswer(*object, now());
    }
    if (!session) {
        log(kPrefix + QStringLiteral("Refresh answer unreadable, session kept"));
        scheduleRetry();
        co_return std::unexpected(AppError::httpProtocol(QStringLiteral("refresh answer without a session")));
    }
    if (session->user.id.isEmpty()) {
        session->user = session_->user;
    }
    setSession(*session, AuthChangeEvent::tokenRefreshed);
    co_return *session;
}

QCoro::Task<SupabaseResult<void>> SupabaseAuth::signOut()
{
    QPointer<SupabaseAuth> self(this);
    SupabaseResult<void> outcome;
    if (session_) {
        const HttpResult result = co_await call("POST", QStringLiteral("/logout"), QJsonObject(), true, "scope=global");
        if (!self) {
            co_return outcome;
        }
        if (!result) {
            outcome = std::unexpected(appErrorFrom(result.error()));
        } else if (!result->isSuccess() && result->status != 401 && result->status != 403 && result->status != 404) {
            // 401/403/404: the session was already gone at the service, which is what was asked.
            outcome = std::unexpected(authErrorFromResponse(result->status, result->body));
        }
        if (!outcome) {
            log(kPrefix + QStringLiteral("Revoking the session failed; the local session is dropped anyway: ")
                + outcome.error().toString());
        }
    }
    dropSession(true);
    co_return outcome;
}

QCoro::Task<SupabaseResult<SupabaseUser>> SupabaseAuth::getUser()
{
    if (!session_) {
        co_return std::unexpected(sessionMissing());
    }
    QPointer<SupabaseAuth> self(this);
    const QString token = session_->accessToken;
    const HttpResult result = co_await call("GET", QStringLiteral("/user"), QJsonObject(), true);
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    const auto object = objectOfAnswer(result);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    SupabaseUser user = SupabaseUser::fromJson(*object);
    if (session_ && session_->accessToken == token) {
        SupabaseSession updated = *session_;
        updated.user = user;
        setSession(std::move(updated), AuthChangeEvent::userUpdated);
    }
    co_return user;
}

QCoro::Task<SupabaseResult<TotpEnrollment>> SupabaseAuth::enrollTotp(QString friendlyName)
{
    if (!session_) {
        co_return std::unexpected(sessionMissing());
    }
    QPointer<SupabaseAuth> self(this);
    QJsonObject body{{QStringLiteral("factor_type"), QStringLiteral("totp")},
                     {QStringLiteral("friendly_name"), friendlyName}};
    const HttpResult result = co_await call("POST", QStringLiteral("/factors"), body, true);
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    const auto object = objectOfAnswer(result);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    auto enrollment = TotpEnrollment::fromJson(*object);
    if (!enrollment) {
        co_return std::unexpected(AppError::httpProtocol(enrollment.error()));
    }
    co_return *enrollment;
}

QCoro::Task<SupabaseResult<QString>> SupabaseAuth::challenge(QString factorId)
{
    if (!session_) {
        co_return std::unexpected(sessionMissing());
    }
    QPointer<SupabaseAuth> self(this);
    const QString path = QStringLiteral("/factors/") + QString::fromLatin1(QUrl::toPercentEncoding(factorId))
                         + QStringLiteral("/challenge");
    const HttpResult result = co_await call("POST", path, QJsonObject(), true);
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    const auto object = objectOfAnswer(result);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    const QString id = object->value(QLatin1String("id")).toString();
    if (id.isEmpty()) {
        co_return std::unexpected(AppError::httpProtocol(QStringLiteral("challenge answer without id")));
    }
    co_return id;
}

QCoro::Task<SupabaseResult<AuthResponse>> SupabaseAuth::verify(QString factorId, QString challengeId, QString code)
{
    if (!session_) {
        co_return std::unexpected(sessionMissing());
    }
    QPointer<SupabaseAuth> self(this);
    const QString path = QStringLiteral("/factors/") + QString::fromLatin1(QUrl::toPercentEncoding(factorId))
                         + QStringLiteral("/verify");
    QJsonObject body{{QStringLiteral("challenge_id"), challengeId}, {QStringLiteral("code"), code}};
    const HttpResult result = co_await call("POST", path, body, true);
    if (!self) {
        co_return std::unexpected(clientGone());
    }
    const auto object = objectOfAnswer(result);
    if (!object) {
        co_return std::unexpected(object.error());
    }
    std::optional<SupabaseSession> session = sessionFromAuthAnswer(*object, now());
    if (!session) {
        co_return std::unexpected(AppError::httpProtocol(QStringLiteral("verification answer without a session")));
    }
    if (session->user.id.isEmpty() && session_) {
        session->user = session_->user;
    }
    setSession(*session, AuthChangeEvent::mfaChallengeVerified);
    co_return AuthResponse{session, session->user};
}

QCoro::Task<SupabaseResult<void>> SupabaseAuth::unenroll(QString factorId)
{
    if (!session_) {
        co_return std::unexpected(sessionMissing());
    }
    const QString path = QStringLiteral("/factors/") + QString::fromLatin1(QUrl::toPercentEncoding(factorId));
    const HttpResult result = co_await call("DELETE", path, QJsonObject(), true);
    if (const auto failure = failureOfAnswer(result)) {
        co_return std::unexpected(*failure);
    }
    co_return SupabaseResult<void>{};
}

SupabaseResult<QList<SupabaseFactor>> SupabaseAuth::listFactors() const
{
    if (!session_) {
        return std::unexpected(sessionMissing());
    }
    return session_->user.factors;
}

SupabaseResult<AssuranceLevel> SupabaseAuth::assuranceLevel() const
{
    if (!session_) {
        return AssuranceLevel{};
    }
    const auto claims = decodeJwtClaims(session_->accessToken);
    if (!claims) {
        return std::unexpected(AppError::authentication(claims.error()));
    }
    AssuranceLevel level;
    const QJsonValue aal = claims->value(QLatin1String("aal"));
    if (aal.isString()) {
        level.currentLevel = aal.toString();
    }
    for (const QJsonValue& method : claims->value(QLatin1String("amr")).toArray()) {
        level.currentAuthenticationMethods << method.toObject().value(QLatin1String("method")).toString();
    }
    const bool hasVerified = std::any_of(session_->user.factors.begin(), session_->user.factors.end(),
                                         [](const SupabaseFactor& f) { return f.status == QLatin1String("verified"); });
    level.nextLevel = hasVerified ? QStringLiteral("aal2") : level.currentLevel;
    return level;
}

QCoro::Task<std::optional<QString>> SupabaseAuth::validAccessToken(qint64 marginSeconds)
{
    if (!session_) {
        co_return std::nullopt;
    }
    QPointer<SupabaseAuth> self(this);
    if (session_->expiresAt && *session_->expiresAt - now() < marginSeconds) {
        co_await refresh();
        if (!self || !session_) {
            co_return std::nullopt;
        }
        if (session_->expiresAt && *session_->expiresAt <= now()) {
            co_return std::nullopt;
        }
    }
    co_return std::optional<QString>(session_->accessToken);  // a copy, never the member itself
}

void SupabaseAuth::dropSession(bool alwaysEmit)
{
    const bool had = session_.has_value();
    session_.reset();
    refreshTimer_.stop();
    retryDelay_ = std::chrono::milliseconds(0);
    persist();
    if (had || alwaysEmit) {
        emitEvent(AuthChangeEvent::signedOut);
    }
}

void SupabaseAuth::setSession(SupabaseSession session, AuthChangeEvent event)
{
    session_ = std::move(session);
    retryDelay_ = std::chrono::milliseconds(0);
    persist();
    scheduleRefresh();
    emitEvent(event);
}

void SupabaseAuth::emitEvent(AuthChangeEvent event)
{
    emit authStateChanged(AuthStateEvent{event, session_});
}

void SupabaseAuth::persist()
{
    persistDirty_ = true;
    if (!persisting_) {
        persistLoop();
    }
}

QCoro::Task<void> SupabaseAuth::persistLoop()
{
    QPointer<SupabaseAuth> self(this);
    persisting_ = true;
    while (self && persistDirty_) {
        persistDirty_ = false;
        SecureStore::Result written;
        if (session_) {
            const QString text =
                QString::fromUtf8(QJsonDocument(session_->toJson()).toJson(QJsonDocument::Compact));
            written = co_await store_.write(options_.sessionKey, text);
        } else {
            written = co_await store_.remove(options_.sessionKey);
        }
        if (!written) {
            log(kPrefix + QStringLiteral("Session could not be stored: ") + written.error().toString());
        }
    }
    if (self) {
        persisting_ = false;
    }
}

void SupabaseAuth::scheduleRefresh()
{
    refreshTimer_.stop();
    if (!options_.autoRefresh || !session_ || !session_->expiresAt) {
        return;
    }
    qint64 ahead = options_.refreshAheadSeconds;
    if (session_->expiresIn > 0) {
        // Short-lived tokens are refreshed half-way, not continuously.
        ahead = std::min(ahead, session_->expiresIn / 2);
    }
    const qint64 delay = std::max<qint64>(0, *session_->expiresAt - ahead - now());
    refreshTimer_.start(std::chrono::milliseconds(delay * 1000));
}

void SupabaseAuth::scheduleRetry()
{
    if (!options_.autoRefresh || !session_) {
        return;
    }
    retryDelay_ = retryDelay_.count() == 0 ? options_.retryInitial : std::min(retryDelay_ * 2, options_.retryMax);
    refreshTimer_.start(retryDelay_);
}

}  // namespace nuvra
