#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;
class WebSocketConnector;

struct BackendHostOptions {
    std::chrono::milliseconds probeTimeout{4000};
    std::chrono::milliseconds reportTimeout{15000};
    std::chrono::milliseconds recheckInterval{15 * 60 * 1000};
};

// Opens "<base>/health/ws" and closes it again; the failure reason, or nothing when it connected.
QCoro::Task<std::optional<QString>> probeBackendHost(WebSocketConnector& connector, const QString& webSocketBase,
                                                     std::chrono::milliseconds limit);

// Keeps the production backend on its primary host while that answers, else on the legacy host,
// and tells the backend once per outage that the fallback happened.
class BackendHostMonitor : public QObject {
    Q_OBJECT
public:
    using Probe = std::function<QCoro::Task<std::optional<QString>>(const QString& webSocketBase)>;

    explicit BackendHostMonitor(BackendHostOptions options = {}, QObject* parent = nullptr);
    ~BackendHostMonitor() override;

    // The process-wide monitor, created on first use.
    static BackendHostMonitor& instance();
    static void resetInstanceForTesting(std::unique_ptr<BackendHostMonitor> monitor = {});

    // Production only: one check, then the periodic re-check.
    static QCoro::Task<void> resolve();
    QCoro::Task<void> resolveWithThis();

    QCoro::Task<void> checkHosts();
    QCoro::Task<bool> reportFallback(const std::optional<QString>& reason);

    bool fallbackReported() const { return fallbackReported_; }
    bool hasRecheckTimer() const { return recheckTimer_ != nullptr; }

private:
    BackendHostOptions options_;
    std::unique_ptr<WebSocketConnector> connector_;
    std::unique_ptr<HttpClient> http_;
    QTimer* recheckTimer_ = nullptr;
    bool fallbackReported_ = false;
};

}  // namespace nuvra
