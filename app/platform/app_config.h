#pragma once

#include "platform/enumeration.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace nuvra {

class Preferences;

// The backend environment, stored under "server_mode" by its name.
NUVRA_ENUM(ServerMode, production, staging, dev, local)

// Exact names only; anything else is production.
ServerMode serverModeFromString(const QString& name);

// HTTP base addresses of the backend per environment, without a trailing slash. The defaults are
// reserved names that never resolve, so an unconfigured build cannot reach a guessed host.
struct BackendEndpoints {
    QUrl production{QStringLiteral("https://api.nuvra.invalid")};
    QUrl legacy{QStringLiteral("https://legacy-api.nuvra.invalid")};
    QUrl staging{QStringLiteral("https://staging-api.nuvra.invalid")};
    QUrl dev{QStringLiteral("https://dev-api.nuvra.invalid")};
    QUrl local{QStringLiteral("http://127.0.0.1:8000")};
};

// The WebSocket form of an HTTP base (https -> wss, http -> ws).
QUrl webSocketBaseFor(const QUrl& httpBase);
// Base address with the path appended textually (bases have no trailing slash).
QString joinBase(const QUrl& base, const QString& path);

// The process-wide backend environment. Addresses are computed on every call, so a change of mode
// or host applies to the next request.
class AppConfig {
public:
    static ServerMode serverMode();
    static void setServerModeInMemory(ServerMode mode);
    static bool useLegacyHost();
    static void setUseLegacyHost(bool legacy);

    static const BackendEndpoints& endpoints();
    static void setEndpoints(BackendEndpoints endpoints);

    static QString backendBaseUrl();
    static QString backendWebSocketBaseUrl();
    static QString primaryWebSocketBaseUrl();
    static QString legacyWebSocketBaseUrl();
    static QString legacyBaseUrl();

    // Reads server_mode (migrating dev_mode_enabled); errors of the store escape to the caller.
    static QCoro::Task<void> loadServerMode(Preferences& preferences);
    static QCoro::Task<void> setServerMode(ServerMode mode, Preferences& preferences);

    // Back to production on the primary host; for tests.
    static void resetForTesting();
};

QString backendBaseUrl();
QString backendWebSocketBaseUrl();

// "Authorization: Bearer <token>" and the JSON content type, or nothing without a session.
// The token is used as it is, without a refresh.
std::optional<QList<std::pair<QByteArray, QByteArray>>> backendJsonHeaders();

// The current session's access token, refreshed first when it expires within 60 seconds.
QCoro::Task<std::optional<QString>> getValidToken(std::function<qint64()> nowSeconds = {});

// Where a backend client takes its token from; getValidToken when empty (tests give their own).
using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
QCoro::Task<std::optional<QString>> tokenFrom(TokenSource source);

}  // namespace nuvra
