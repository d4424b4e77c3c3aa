#pragma once

#include "ui/navigator.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace nuvra {

// The name of the page route on top, for the session-end watcher. A page pushed, or put in place
// of the top page, becomes current; popping makes the page below current; removing routes below
// changes nothing. Dialogs are not routes and never change it.
class RouteTracker : public NavigatorObserver {
public:
    std::optional<QString> currentRouteName() const { return current_; }

    void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didReplace(const RouteInfo& newRoute, const RouteInfo& oldRoute) override;
    void didRemove(const RouteInfo&, const std::optional<RouteInfo>&) override {}
    void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;

private:
    std::optional<QString> current_;
};

// A page that wants to know when another page covers it and when it is on top again.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    virtual void didPushNext() {}
    virtual void didPopNext() {}
};

// Tells subscribed pages when a new route covers them and when they are visible again. Pages
// subscribe once they are in their navigator and unsubscribe when they go.
class PageRouteObserver : public QObject, public NavigatorObserver {
    Q_OBJECT
public:
    static PageRouteObserver& instance();

    // Starts following the navigator's top page (replacing an earlier navigator).
    void attach(Navigator* navigator);
    void detach(Navigator* navigator);

    void subscribe(RouteAware* subscriber, QWidget* page);
    void unsubscribe(RouteAware* subscriber);
    bool isSubscribed(const RouteAware* subscriber) const;

    void didPush(const RouteInfo&, const std::optional<RouteInfo>&) override { topChanged(); }
    void didReplace(const RouteInfo&, const RouteInfo&) override { topChanged(); }
    void didRemove(const RouteInfo&, const std::optional<RouteInfo>&) override { topChanged(); }
    void didPop(const RouteInfo&, const std::optional<RouteInfo>&) override { topChanged(); }

private:
    void topChanged();

    QPointer<Navigator> navigator_;
    QPointer<QWidget> top_;
    std::vector<std::pair<RouteAware*, QPointer<QWidget>>> subscribers_;
    std::vector<QPointer<QWidget>> covered_;
};

}  // namespace nuvra
