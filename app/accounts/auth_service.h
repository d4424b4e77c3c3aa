#pragma once

#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "ui/state_holder.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

class GlobalProviderContainer;

// The account operations of the pages, over the process-wide hosted client. Holds no state of its
// own: every instance sees the client's one session, and errors come back as the client gave them.
class AuthService {
public:
    // A step of clearing the local user data, registered by the service that owns the data (the
    // patient cache, the name-key material). Its error text goes into a log line: no secrets.
    using LocalDataClearer = std::function<QCoro::Task<std::expected<void, QString>>()>;

    // The process-wide client; a client may be given for tests.
    explicit AuthService(SupabaseClient* client = nullptr);

    QCoro::Task<SupabaseResult<AuthResponse>> signIn(QString email, QString password);
    QCoro::Task<SupabaseResult<void>> requestPasswordReset(QString email);
    // Refreshes the session first; every factor of the user, of any type and status, in the
    // service's order.
    QCoro::Task<SupabaseResult<QList<SupabaseFactor>>> listVerifiedFactors();
    // Challenge, verification and a refresh; the answer holds the current session and user.
    QCoro::Task<SupabaseResult<AuthResponse>> verifyFactor(QString factorId, QString code);
    // Sign-up ("register" is a keyword here); without a session when the address must be confirmed.
    QCoro::Task<SupabaseResult<AuthResponse>> registerAccount(QString email, QString password, QJsonObject metadata);
    QCoro::Task<SupabaseResult<TotpEnrollment>> enrollTotpFactor(QString friendlyName);
    // Challenge and verification of a newly enrolled factor, without a further refresh.
    QCoro::Task<SupabaseResult<AuthResponse>> verifyEnrollment(QString factorId, QString code);
    QCoro::Task<SupabaseResult<void>> unenrollFactor(QString factorId);

    // Clears the local data, marks the sign-out as the user's own and signs out of the service.
    // The hosted sign-out's failures are logged and swallowed; the result fails only when local
    // data could not be cleared (the sign-out itself still ran).
    QCoro::Task<SupabaseResult<void>> signOut();
    // Deletes the stored password hash and API key and runs every registered clearer. Never throws;
    // false when a step failed (each failure is logged). Static: it outlives any instance.
    static QCoro::Task<bool> clearLocalData();
    // After a sign-in or a registration: clears what an earlier user left (API key, patient cache),
    // then stores the new password hash, so no old key material meets the new user's hash.
    static QCoro::Task<std::expected<void, SecureStoreError>> storeNewUsersPasswordHash(QString password);

    std::optional<SupabaseSession> currentAuthSession() const;
    std::optional<SupabaseUser> currentUser() const;
    // The assurance level of the current session, from its token.
    SupabaseResult<AssuranceLevel> currentAssuranceLevel() const;
    // Refreshes the session through the client.
    QCoro::Task<SupabaseResult<SupabaseSession>> refreshSession();

    SupabaseClient* client() const;

    static void registerLocalDataClearer(const QString& name, LocalDataClearer clearer);
    static void removeLocalDataClearer(const QString& name);

    // Set just before a sign-out that the user asked for inside the app, read once by the
    // session-end watcher.
    static void markUserInitiatedSignOut();
    static bool takeUserInitiatedSignOut();
    static bool userInitiatedSignOut();

private:
    QPointer<SupabaseClient> client_;
    bool explicitClient_ = false;
};

// The secure-store entry of the password hash: lower-case hex SHA-256 of the UTF-8 password.
inline constexpr const char* kUserPasswordKey = "user_password";
inline constexpr const char* kUserApiKeyKey = "user_api_key";

// "" for an empty password.
QString hashUserPassword(const QString& password);
QCoro::Task<std::expected<void, SecureStoreError>> storeUserPasswordHash(QString password);

// The holder of the container that hands out an AuthService over the process-wide client.
class AuthServiceHolder : public StateHolderBase {
    Q_OBJECT
public:
    static constexpr const char* kContainerKey = "authService";
    using StateHolderBase::StateHolderBase;

    AuthService& value() { return service_; }

    static AuthServiceHolder* of(GlobalProviderContainer& container);

private:
    AuthService service_;
};

}  // namespace nuvra
