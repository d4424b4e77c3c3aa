#include "shell/route_tracker.h"

#include <algorithm>

namespace nuvra {

void RouteTracker::didPush(const RouteInfo& route, const std::optional<RouteInfo>&)
{
    current_ = route.name;
}

void RouteTracker::didReplace(const RouteInfo& newRoute, const RouteInfo&)
{
    // The sign-in flow reaches its pages by replacement; they must count as current.
    current_ = newRoute.name;
}

void RouteTracker::didPop(const RouteInfo&, const std::optional<RouteInfo>& previous)
{
    if (previous) {
        current_ = previous->name;
    }
}

PageRouteObserver& PageRouteObserver::instance()
{
    static PageRouteObserver observer;
    return observer;
}

void PageRouteObserver::attach(Navigator* navigator)
{
    if (navigator_ == navigator) {
        return;
    }
    if (navigator_) {
        navigator_->removeObserver(this);
    }
    navigator_ = navigator;
    covered_.clear();
    top_ = navigator_ ? navigator_->currentPage() : nullptr;
    if (navigator_) {
        navigator_->addObserver(this);
    }
}

void PageRouteObserver::detach(Navigator* navigator)
{
    if (navigator_ == navigator && navigator_) {
        navigator_->removeObserver(this);
        navigator_ = nullptr;
        top_ = nullptr;
        covered_.clear();
    }
}

void PageRouteObserver::subscribe(RouteAware* subscriber, QWidget* page)
{
    unsubscribe(subscriber);
    subscribers_.emplace_back(subscriber, page);
}

void PageRouteObserver::unsubscribe(RouteAware* subscriber)
{
    std::erase_if(subscribers_, [subscriber](const auto& entry) { return entry.first == subscriber; });
}

bool PageRouteObserver::isSubscribed(const RouteAware* subscriber) const
{
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [subscriber](const auto& entry) { return entry.first == subscriber; });
}

void PageRouteObserver::topChanged()
{
    std::erase_if(subscribers_, [](const auto& entry) { return entry.second.isNull(); });
    std::erase_if(covered_, [](const QPointer<QWidget>& page) { return page.isNull(); });
    QWidget* newTop = navigator_ ? navigator_->currentPage() : nullptr;
    QPointer<QWidget> oldTop = top_;
    top_ = newTop;
    if (oldTop == newTop) {
        return;
    }
    const auto tell = [this](QWidget* page, bool covered) {
        // A copy: a subscriber may unsubscribe while it is told.
        const auto subscribers = subscribers_;
        for (const auto& [subscriber, subscribedPage] : subscribers) {
            if (subscribedPage == page && isSubscribed(subscriber)) {
                covered ? subscriber->didPushNext() : subscriber->didPopNext();
            }
        }
    };
    if (oldTop && navigator_ && navigator_->containsPage(oldTop)) {
        covered_.push_back(oldTop);
        tell(oldTop, true);
    }
    const auto wasCovered = std::find(covered_.begin(), covered_.end(), QPointer<QWidget>(newTop));
    if (newTop != nullptr && wasCovered != covered_.end()) {
        covered_.erase(wasCovered);
        tell(newTop, false);
    }
}

}  // namespace nuvra
