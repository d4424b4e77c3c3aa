#include "shell/nuvra_deep_link_service.h"

#include "platform/error_scrubber.h"
#include "platform/handled_error_reporter.h"
#include "platform/log.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace nuvra {
namespace {

std::unique_ptr<NuvraDeepLinkService>& serviceSlot()
{
    static std::unique_ptr<NuvraDeepLinkService> slot;
    return slot;
}

// A failed link is a handled error like any other; the message may quote the link, so it is
// scrubbed before it is logged or grouped.
void processingFailed(const QString& error)
{
    const QString scrubbed = scrubText(error);
    log(QStringLiteral("DeepLink: processing failed: ") + scrubbed);
    reportHandledError(QStringLiteral("deep_link"), QStringLiteral("Deep link processing failed: ") + scrubbed);
}

}  // namespace

NuvraDeepLinkService& NuvraDeepLinkService::instance()
{
    if (!serviceSlot()) {
        serviceSlot() = std::make_unique<NuvraDeepLinkService>();
    }
    return *serviceSlot();
}

void NuvraDeepLinkService::resetForTesting()
{
    serviceSlot().reset();
}

bool NuvraDeepLinkService::accepts(const QString& link)
{
    return link.trimmed().toLower().startsWith(QLatin1String("nuvra://"));
}

void NuvraDeepLinkService::enqueueLink(const QString& link)
{
    if (!accepts(link)) {
        return;
    }
    QString trimmed = link.trimmed();
    // Links carry patient names and tokens: only their length goes into the log.
    // A UTF-8 text is never shorter than its count of UTF-16 units, so a long link is not encoded.
    if (const qsizetype bytes = trimmed.size() > maxLinkBytes_ ? trimmed.size() : trimmed.toUtf8().size();
        bytes > maxLinkBytes_) {
        log(QStringLiteral("DeepLink: refused link (at least %1 bytes, limit %2)").arg(bytes).arg(maxLinkBytes_));
        // It keeps its turn as an empty link, which processing refuses with the notice of any
        // invalid link, so that the refusal is seen without the link being held.
        trimmed.clear();
    }
    if (pending_.size() >= maxPending_) {
        const QString dropped = pending_.takeFirst();
        ++droppedLinks_;
        log(QStringLiteral("DeepLink: queue full (%1 links), dropped the oldest (length %2), %3 dropped so far")
                .arg(maxPending_)
                .arg(dropped.size())
                .arg(droppedLinks_));
    }
    pending_.append(trimmed);
    log(QStringLiteral("DeepLink: queued link (length %1), %2 pending")
            .arg(pending_.last().size())
            .arg(pending_.size()));
    drainPendingLinks();
}

void NuvraDeepLinkService::setLimits(int maxPending, int maxLinkBytes)
{
    maxPending_ = std::max(1, maxPending);
    maxLinkBytes_ = std::max(0, maxLinkBytes);
}

void NuvraDeepLinkService::drainPendingLinks()
{
    if (!ready_ || draining_ || !processor_) {
        return;
    }
    drain();
}

QCoro::Task<void> NuvraDeepLinkService::drain()
{
    QPointer<NuvraDeepLinkService> self(this);
    draining_ = true;
    while (ready_ && !pending_.isEmpty() && processor_) {
        const QString link = pending_.takeFirst();
        log(QStringLiteral("DeepLink: processing link (length %1), %2 left").arg(link.size()).arg(pending_.size()));
        try {
            co_await processor_(link);
        } catch (const std::exception& error) {
            processingFailed(QString::fromUtf8(error.what()));
        } catch (...) {
            processingFailed(QStringLiteral("unknown error"));
        }
        if (!self) {
            co_return;
        }
        emit linkProcessed(int(pending_.size()));
    }
    draining_ = false;
}

void NuvraDeepLinkService::setProcessor(Processor processor)
{
    processor_ = std::move(processor);
    drainPendingLinks();
}

void NuvraDeepLinkService::setReady(bool ready)
{
    ready_ = ready;
}

void DeepLinkReadinessObserver::didPush(const RouteInfo& route, const std::optional<RouteInfo>&)
{
    routeShown(route);
}

void DeepLinkReadinessObserver::didReplace(const RouteInfo& newRoute, const RouteInfo&)
{
    // The gate page replaces itself with "/home", so a replacement counts as much as a push.
    routeShown(newRoute);
}

void DeepLinkReadinessObserver::routeShown(const RouteInfo& route)
{
    if (route.name == QLatin1String("/login")) {
        // Signed out: links wait for the next sign-in instead of failing without a user.
        ++signOuts_;
        service_.setReady(false);
        return;
    }
    if (route.name != QLatin1String("/home")) {
        return;
    }
    QPointer<NuvraDeepLinkService> service(&service_);
    QTimer::singleShot(0, &service_, [this, service, signOuts = signOuts_, alive = std::weak_ptr<int>(alive_)] {
        if (service && !alive.expired() && signOuts == signOuts_) {
            service->setReady(true);
            service->drainPendingLinks();
        }
    });
}

}  // namespace nuvra
