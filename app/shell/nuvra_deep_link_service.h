#pragma once

#include "platform/deep_link_limits.h"
#include "ui/navigator.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace nuvra {

// Links of the "nuvra://" scheme wait here until the patient list is shown, then are handed one at
// a time, in arrival order, to the processor that the practice-system integration installs.
class NuvraDeepLinkService : public QObject {
    Q_OBJECT
public:
    using Processor = std::function<QCoro::Task<void>(const QString& link)>;

    static NuvraDeepLinkService& instance();
    static void resetForTesting();

    // Trimmed, case-insensitive "nuvra://" prefix.
    static bool accepts(const QString& link);

    // Queues a link; one over the byte limit is refused, and a full queue drops its oldest link.
    void enqueueLink(const QString& link);
    void setLimits(int maxPending, int maxLinkBytes);
    int droppedLinks() const { return droppedLinks_; }
    void drainPendingLinks();

    void setProcessor(Processor processor);
    void setReady(bool ready);
    bool isReady() const { return ready_; }
    bool isDraining() const { return draining_; }
    QStringList pendingDeepLinks() const { return pending_; }

signals:
    void linkProcessed(int remaining);

private:
    QCoro::Task<void> drain();

    QStringList pending_;
    int maxPending_ = kMaxPendingDeepLinks;
    int maxLinkBytes_ = kMaxDeepLinkBytes;
    int droppedLinks_ = 0;
    bool ready_ = false;
    bool draining_ = false;
    Processor processor_;
};

// Sets the readiness flag after the frame in which "/home" became the top route.
class DeepLinkReadinessObserver : public NavigatorObserver {
public:
    explicit DeepLinkReadinessObserver(NuvraDeepLinkService& service) : service_(service) {}
    void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didReplace(const RouteInfo& newRoute, const RouteInfo& oldRoute) override;
    void didRemove(const RouteInfo&, const std::optional<RouteInfo>&) override {}
    void didPop(const RouteInfo&, const std::optional<RouteInfo>&) override {}

private:
    void routeShown(const RouteInfo& route);
    NuvraDeepLinkService& service_;
    // A sign-out after a push of "/home" outranks that push's readiness, which comes a frame later.
    int signOuts_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace nuvra
