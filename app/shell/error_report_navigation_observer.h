#pragma once

#include "ui/navigator.h"

namespace nuvra {

class ErrorReporter;

// Leaves a breadcrumb in the error reporter for every page change: route names only, never the
// arguments a page was opened with (they may name a patient).
class ErrorReportNavigationObserver : public NavigatorObserver {
public:
    // The process-wide reporter when none is given.
    explicit ErrorReportNavigationObserver(ErrorReporter* reporter = nullptr) : reporter_(reporter) {}

    void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didReplace(const RouteInfo& newRoute, const RouteInfo& oldRoute) override;
    void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;

private:
    void record(const QString& action, const std::optional<QString>& from, const std::optional<QString>& to);

    ErrorReporter* reporter_;
};

}  // namespace nuvra
