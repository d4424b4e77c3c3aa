#pragma once

#include "platform/app_error.h"
#include "platform/http_client.h"
#include "platform/supabase/supabase_types.h"
#include "platform/auth_session.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class SecureStore;

template <typename T>
using SupabaseResult = std::expected<T, AppError>;

struct SupabaseOptions {
    QUrl url;  // the project's address, without a trailing slash
    QString anonKey;
    // Limit of every request unless a call sets its own.
    std::chrono::milliseconds requestTimeout{10000};
    // Seconds since the epoch; the wall clock when empty.
    std::function<qint64()> nowSeconds;
    bool autoRefresh = true;
    // The timer refreshes this long before the access token expires.
    qint64 refreshAheadSeconds = 90;
    // Back-off after a refresh that failed for network or server reasons.
    std::chrono::milliseconds retryInitial{2000};
    std::chrono::milliseconds retryMax{60000};
    // Secure-store entries of the session and of the PKCE verifier.
    QString sessionKey = QStringLiteral("supabase.auth.token");
    QString codeVerifierKey = QStringLiteral("supabase.auth.token-code-verifier");
};

// Joins the callers of one refresh: refresh tokens rotate, so two refreshes at once would make the
// second one present a spent token.
class SupabaseRefreshFlight : public QObject {
    Q_OBJECT
public:
    std::optional<SupabaseResult<SupabaseSession>> result;
signals:
    void finished();
};

// The hosted auth service under /auth/v1: password sign-in, sign-up and recovery with PKCE, TOTP
// factors, session persistence in the secure store, single-flight refresh and auth events.
// Nothing it logs or returns as text holds a token, password, verifier or secret.
class SupabaseAuth : public QObject, public AuthSessionSource {
    Q_OBJECT
public:
    SupabaseAuth(HttpClient& http, SecureStore& store, SupabaseOptions options, QObject* parent = nullptr);
    ~SupabaseAuth() override;

    // Reads the stored session (a corrupt one is dropped), emits initialSession, and refreshes a
    // session whose access token has expired.
    QCoro::Task<void> initialize();

    std::optional<SupabaseSession> session() const { return session_; }
    std::optional<SupabaseUser> currentUser() const;

    // AuthSessionSource
    std::optional<AuthSession> currentSession() const override;
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override;

    QCoro::Task<SupabaseResult<AuthResponse>> signInWithPassword(QString email, QString password);
    // With confirmation required the answer carries the user only.
    QCoro::Task<SupabaseResult<AuthResponse>> signUp(QString email, QString password, QJsonObject data);
    QCoro::Task<SupabaseResult<void>> resetPasswordForEmail(QString email);
    // Single-flight; a refused refresh drops the session and emits signedOut.
    QCoro::Task<SupabaseResult<SupabaseSession>> refresh();
    // Always drops the local session and emits signedOut, also when revoking fails.
    QCoro::Task<SupabaseResult<void>> signOut();
    QCoro::Task<SupabaseResult<SupabaseUser>> getUser();

    QCoro::Task<SupabaseResult<TotpEnrollment>> enrollTotp(QString friendlyName);
    // The challenge id.
    QCoro::Task<SupabaseResult<QString>> challenge(QString factorId);
    // Stores the raised session and emits mfaChallengeVerified.
    QCoro::Task<SupabaseResult<AuthResponse>> verify(QString factorId, QString challengeId, QString code);
    QCoro::Task<SupabaseResult<void>> unenroll(QString factorId);
    // The factors of the current user as its record carries them.
    SupabaseResult<QList<SupabaseFactor>> listFactors() const;
    // Current level from the token's aal claim; next is aal2 when the user has a verified factor.
    SupabaseResult<AssuranceLevel> assuranceLevel() const;

    // The access token, refreshed first when it expires within the margin; nothing without a session.
    QCoro::Task<std::optional<QString>> validAccessToken(qint64 marginSeconds = 60);

    // Drops the session here and in the store; emits signedOut when one was held or when asked.
    void dropSession(bool alwaysEmit = false);

    qint64 now() const;
    const SupabaseOptions& options() const { return options_; }
    HttpClient& http() { return http_; }

signals:
    void authStateChanged(const nuvra::AuthStateEvent& event);

private:
    QCoro::Task<HttpResult> call(QByteArray method, QString path, QJsonObject body, bool withSession,
                                 QByteArray query = {});
    QCoro::Task<SupabaseResult<SupabaseSession>> doRefresh();
    QCoro::Task<std::expected<QString, AppError>> newCodeChallenge();
    void setSession(SupabaseSession session, AuthChangeEvent event);
    void emitEvent(AuthChangeEvent event);
    void persist();
    QCoro::Task<void> persistLoop();
    void scheduleRefresh();
    void scheduleRetry();

    HttpClient& http_;
    SecureStore& store_;
    SupabaseOptions options_;
    std::optional<SupabaseSession> session_;
    std::shared_ptr<SupabaseRefreshFlight> flight_;
    QTimer refreshTimer_;
    std::chrono::milliseconds retryDelay_{0};
    bool persisting_ = false;
    bool persistDirty_ = false;
};

}  // namespace nuvra
