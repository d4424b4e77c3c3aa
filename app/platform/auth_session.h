#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString userId;
    std::optional<qint64> expiresAt;  // seconds since the epoch
    bool operator==(const AuthSession&) const = default;
};

// The hosted auth client's view of the current session; the client implements it.
class AuthSessionSource {
public:
    virtual ~AuthSessionSource() = default;
    virtual std::optional<AuthSession> currentSession() const = 0;
    // Refreshes with the current session's refresh token; fails with a readable message.
    virtual QCoro::Task<std::expected<AuthSession, QString>> refreshSession() = 0;

    // The process-wide source; one that never has a session until the auth client is set.
    static AuthSessionSource& instance();
    static void setInstance(std::shared_ptr<AuthSessionSource> source);
};

// A source that never has a session.
class NoAuthSession final : public AuthSessionSource {
public:
    std::optional<AuthSession> currentSession() const override { return std::nullopt; }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override;
};

}  // namespace nuvra
