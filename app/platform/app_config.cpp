#include "platform/app_config.h"

#include "platform/auth_session.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <QDateTime>

namespace nuvra {
namespace {

struct ConfigState {
    ServerMode mode = ServerMode::production;
    bool useLegacyHost = false;
    BackendEndpoints endpoints;
};

ConfigState& state()
{
    static ConfigState config;
    return config;
}

QString trimmedBase(const QUrl& url)
{
    QString text = url.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

const QString kServerModeKey = QStringLiteral("server_mode");
const QString kDevModeKey = QStringLiteral("dev_mode_enabled");

}  // namespace

ServerMode serverModeFromString(const QString& name)
{
    return enumFromString<ServerMode>(name).value_or(ServerMode::production);
}

QUrl webSocketBaseFor(const QUrl& httpBase)
{
    QUrl url = httpBase;
    if (url.scheme() == QLatin1String("https")) {
        url.setScheme(QStringLiteral("wss"));
    } else if (url.scheme() == QLatin1String("http")) {
        url.setScheme(QStringLiteral("ws"));
    }
    return url;
}

QString joinBase(const QUrl& base, const QString& path)
{
    return trimmedBase(base) + path;
}

ServerMode AppConfig::serverMode()
{
    return state().mode;
}

void AppConfig::setServerModeInMemory(ServerMode mode)
{
    state().mode = mode;
}

bool AppConfig::useLegacyHost()
{
    return state().useLegacyHost;
}

void AppConfig::setUseLegacyHost(bool legacy)
{
    state().useLegacyHost = legacy;
}

const BackendEndpoints& AppConfig::endpoints()
{
    return state().endpoints;
}

void AppConfig::setEndpoints(BackendEndpoints endpoints)
{
    state().endpoints = std::move(endpoints);
}

QString AppConfig::backendBaseUrl()
{
    const ConfigState& config = state();
    switch (config.mode) {
    case ServerMode::production:
        return trimmedBase(config.useLegacyHost ? config.endpoints.legacy : config.endpoints.production);
    case ServerMode::staging: return trimmedBase(config.endpoints.staging);
    case ServerMode::dev: return trimmedBase(config.endpoints.dev);
    case ServerMode::local: return trimmedBase(config.endpoints.local);
    }
    return trimmedBase(config.endpoints.production);
}

QString AppConfig::backendWebSocketBaseUrl()
{
    return trimmedBase(webSocketBaseFor(QUrl(backendBaseUrl())));
}

QString AppConfig::primaryWebSocketBaseUrl()
{
    return trimmedBase(webSocketBaseFor(state().endpoints.production));
}

QString AppConfig::legacyWebSocketBaseUrl()
{
    return trimmedBase(webSocketBaseFor(state().endpoints.legacy));
}

QString AppConfig::legacyBaseUrl()
{
    return trimmedBase(state().endpoints.legacy);
}

QCoro::Task<void> AppConfig::loadServerMode(Preferences& preferences)
{
    if (const auto stored = preferences.getString(kServerModeKey)) {
        state().mode = serverModeFromString(*stored);
    } else if (preferences.getBool(kDevModeKey).value_or(false)) {
        state().mode = ServerMode::dev;
        if (auto written = preferences.setString(kServerModeKey, QStringLiteral("dev")); !written) {
            throw std::runtime_error("could not write server_mode");
        }
        preferences.remove(kDevModeKey);
        log(QStringLiteral("AppConfig: Migrated from dev_mode_enabled to server_mode"));
    }
    if (state().mode != ServerMode::production) {
        log(QStringLiteral("AppConfig: Server mode = ") + enumName(state().mode) + QStringLiteral(" - using ")
            + backendBaseUrl());
    }
    co_return;
}

QCoro::Task<void> AppConfig::setServerMode(ServerMode mode, Preferences& preferences)
{
    state().mode = mode;
    if (auto written = preferences.setString(kServerModeKey, enumName(mode)); !written) {
        throw std::runtime_error("could not write server_mode");
    }
    log(QStringLiteral("AppConfig: Server mode set to ") + enumName(mode));
    co_return;
}

void AppConfig::resetForTesting()
{
    state().mode = ServerMode::production;
    state().useLegacyHost = false;
}

QString backendBaseUrl()
{
    return AppConfig::backendBaseUrl();
}

QString backendWebSocketBaseUrl()
{
    return AppConfig::backendWebSocketBaseUrl();
}

std::optional<QList<std::pair<QByteArray, QByteArray>>> backendJsonHeaders()
{
    const auto session = AuthSessionSource::instance().currentSession();
    if (!session) {
        return std::nullopt;
    }
    return QList<std::pair<QByteArray, QByteArray>>{
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + session->accessToken.toUtf8()},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
    };
}

QCoro::Task<std::optional<QString>> getValidToken(std::function<qint64()> nowSeconds)
{
    if (!nowSeconds) {
        nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    }
    AuthSessionSource& source = AuthSessionSource::instance();
    const auto session = source.currentSession();
    if (!session) {
        co_return std::nullopt;
    }
    if (session->expiresAt) {
        const qint64 remaining = *session->expiresAt - nowSeconds();
        if (remaining < 60) {
            log(QStringLiteral("[AUTH] Token expires in %1s, refreshing...").arg(remaining));
            const auto refreshed = co_await source.refreshSession();
            if (refreshed) {
                log(QStringLiteral("[AUTH] Token refreshed successfully"));
            } else {
                log(QStringLiteral("[AUTH] Token refresh failed: ") + refreshed.error());
                if (remaining < 1) {
                    log(QStringLiteral("[AUTH] Token already expired and refresh failed, returning null"));
                    co_return std::nullopt;
                }
            }
        }
    }
    const auto current = source.currentSession();
    if (!current) {
        co_return std::nullopt;
    }
    co_return current->accessToken;
}

QCoro::Task<std::optional<QString>> tokenFrom(TokenSource source)
{
    // Not in one conditional expression: GCC mishandles co_await inside "?:".
    if (source)
        co_return co_await source();
    co_return co_await getValidToken();
}

}  // namespace nuvra
