#include "shell/error_report_navigation_observer.h"

#include "platform/error_reporter.h"

namespace nuvra {
namespace {

std::optional<QString> nameOf(const std::optional<RouteInfo>& route)
{
    return route ? std::optional<QString>(route->name) : std::nullopt;
}

}  // namespace

void ErrorReportNavigationObserver::record(const QString& action, const std::optional<QString>& from,
                                           const std::optional<QString>& to)
{
    ErrorReporter* reporter = reporter_ != nullptr ? reporter_ : ErrorReporter::instance();
    if (reporter == nullptr) {
        return;
    }
    ErrorBreadcrumb crumb;
    crumb.type = QStringLiteral("navigation");
    crumb.category = QStringLiteral("navigation");
    crumb.message = action + QStringLiteral(": ") + from.value_or(QStringLiteral("-")) + QStringLiteral(" -> ") +
                    to.value_or(QStringLiteral("-"));
    reporter->addBreadcrumb(std::move(crumb));
}

void ErrorReportNavigationObserver::didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous)
{
    record(QStringLiteral("push"), nameOf(previous), route.name);
}

void ErrorReportNavigationObserver::didReplace(const RouteInfo& newRoute, const RouteInfo& oldRoute)
{
    record(QStringLiteral("replace"), oldRoute.name, newRoute.name);
}

void ErrorReportNavigationObserver::didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previous)
{
    record(QStringLiteral("remove"), route.name, nameOf(previous));
}

void ErrorReportNavigationObserver::didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous)
{
    record(QStringLiteral("pop"), route.name, nameOf(previous));
}

}  // namespace nuvra
