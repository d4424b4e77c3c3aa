#include "shell/open_route_option.h"

#include "platform/log.h"
#include "platform/startup_hooks.h"
#include "ui/route_table.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace nuvra {

namespace {

const QString kFlag = QStringLiteral("--open-route");

const bool registered = [] {
    StartupHooks::addRootShownHook(QStringLiteral("openRoute"), [](channels::BinaryMessenger*) {
        if (const auto route = openRouteOption(QCoreApplication::arguments())) {
            openRouteAfterGate(appNavigator(), *route);
        }
    });
    return true;
}();

}  // namespace

std::optional<QString> openRouteOption(const QStringList& arguments)
{
    std::optional<QString> route;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == kFlag && i + 1 < arguments.size()) {
            route = arguments.at(i + 1);
        } else if (arguments.at(i).startsWith(kFlag + QLatin1Char('='))) {
            route = arguments.at(i).mid(kFlag.size() + 1);
        }
    }
    return route;
}

void openRouteAfterGate(Navigator* navigator, const QString& route)
{
    if (navigator == nullptr) {
        return;
    }
    if (!navigator->hasRoute(route)) {
        log(QStringLiteral("Main: --open-route: no route ") + route);
        return;
    }
    QPointer<Navigator> target(navigator);
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto openOnce = [target, route, connection] {
        if (!target) {
            return;
        }
        const auto current = target->currentRoute();
        if (!current || current->name == QLatin1String("/")) {
            return;
        }
        QObject::disconnect(*connection);
        QTimer::singleShot(0, target, [target, route] {
            if (target) {
                target->pushNamed(route);
            }
        });
    };
    *connection = QObject::connect(navigator, &Navigator::routesChanged, navigator, openOnce);
    openOnce();
}

}  // namespace nuvra
