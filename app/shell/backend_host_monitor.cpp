#include "shell/backend_host_monitor.h"

#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/http_client.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/websocket_connector.h"

#include <QPointer>

namespace nuvra {
namespace {

std::unique_ptr<BackendHostMonitor>& monitorSlot()
{
    static std::unique_ptr<BackendHostMonitor> slot;
    return slot;
}

}  // namespace

QCoro::Task<std::optional<QString>> probeBackendHost(WebSocketConnector& connector, const QString& webSocketBase,
                                                     std::chrono::milliseconds limit)
{
    WebSocketConnectRequest request;
    request.url = QUrl(webSocketBase + QStringLiteral("/health/ws"));
    request.connectTimeout = limit;
    auto connected = co_await connector.connect(request);
    if (connected) {
        (*connected)->close();
        co_return std::nullopt;
    }
    co_return probeFailureReason(connected.error(), limit);
}

BackendHostMonitor::BackendHostMonitor(BackendHostOptions options, QObject* parent)
    : QObject(parent), options_(options), connector_(std::make_unique<WebSocketConnector>()),
      http_(std::make_unique<HttpClient>())
{
}

BackendHostMonitor::~BackendHostMonitor() = default;

BackendHostMonitor& BackendHostMonitor::instance()
{
    if (!monitorSlot()) {
        monitorSlot() = std::make_unique<BackendHostMonitor>();
    }
    return *monitorSlot();
}

void BackendHostMonitor::resetInstanceForTesting(std::unique_ptr<BackendHostMonitor> monitor)
{
    monitorSlot() = std::move(monitor);
}

QCoro::Task<void> BackendHostMonitor::resolve()
{
    if (AppConfig::serverMode() != ServerMode::production) {
        co_return;
    }
    co_await instance().resolveWithThis();
}

QCoro::Task<void> BackendHostMonitor::resolveWithThis()
{
    QPointer<BackendHostMonitor> self(this);
    co_await checkHosts();
    if (!self || recheckTimer_ != nullptr) {
        co_return;
    }
    recheckTimer_ = new QTimer(this);
    recheckTimer_->setInterval(options_.recheckInterval);
    connect(recheckTimer_, &QTimer::timeout, this, [this] { checkHosts(); });
    recheckTimer_->start();
    // No new probe starts once the app is ending.
    PendingWork::onCancel(this, [this] {
        if (recheckTimer_ != nullptr) {
            recheckTimer_->stop();
        }
    });
}

QCoro::Task<void> BackendHostMonitor::checkHosts()
{
    QPointer<BackendHostMonitor> self(this);
    const auto primary = co_await probeBackendHost(*connector_, AppConfig::primaryWebSocketBaseUrl(),
                                                   options_.probeTimeout);
    if (!self) {
        co_return;
    }
    if (!primary) {
        if (AppConfig::useLegacyHost()) {
            AppConfig::setUseLegacyHost(false);
            fallbackReported_ = false;
            log(QStringLiteral("[BackendHost] primary reachable again; back on primary"));
        }
        co_return;
    }
    const auto legacy = co_await probeBackendHost(*connector_, AppConfig::legacyWebSocketBaseUrl(),
                                                  options_.probeTimeout);
    if (!self) {
        co_return;
    }
    if (legacy) {
        log(QStringLiteral("[BackendHost] both hosts unreachable (primary: ") + *primary + QStringLiteral("; legacy: ")
            + *legacy + QStringLiteral("); staying on primary"));
        co_return;
    }
    if (!AppConfig::useLegacyHost()) {
        AppConfig::setUseLegacyHost(true);
        log(QStringLiteral("[BackendHost] primary unreachable (") + *primary + QStringLiteral("); using legacy host"));
    }
    if (!fallbackReported_) {
        const bool reported = co_await reportFallback(primary);
        if (self && reported) {
            fallbackReported_ = true;
        }
    }
}

QCoro::Task<bool> BackendHostMonitor::reportFallback(const std::optional<QString>& reason)
{
    const auto session = AuthSessionSource::instance().currentSession();
    if (!session) {
        log(QStringLiteral("[BackendHost] fallback not reported yet: no session"));
        co_return false;
    }
    // Always the legacy host: after a change of mode the current base could belong to another
    // environment, and the token must not travel there.
    const QUrl url(AppConfig::legacyBaseUrl() + QStringLiteral("/health/host-fallback"));
    json::Object body;
    body.set(QStringLiteral("reason"), reason.value_or(QStringLiteral("unknown")));
    body.set(QStringLiteral("primary_host"), AppConfig::primaryWebSocketBaseUrl());
    body.set(QStringLiteral("fallback_host"), AppConfig::legacyWebSocketBaseUrl());
    const HttpHeaders headers{
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + session->accessToken.toUtf8()},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
    };
    const HttpResult result = co_await http_->postJson(url, headers, json::Value(body), options_.reportTimeout);
    if (!result) {
        log(QStringLiteral("[BackendHost] fallback report failed: ") + toString(result.error()));
        co_return false;
    }
    if (result->status != 202) {
        log(QStringLiteral("[BackendHost] fallback report -> HTTP %1").arg(result->status));
        co_return false;
    }
    co_return true;
}

}  // namespace nuvra
