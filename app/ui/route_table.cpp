#include "ui/route_table.h"

#include <QPointer>

namespace nuvra {
namespace {

std::map<QString, Navigator::PageFactory>& routeRegistry()
{
    static std::map<QString, Navigator::PageFactory> registry;
    return registry;
}

QPointer<Navigator>& navigatorSlot()
{
    static QPointer<Navigator> slot;
    return slot;
}

}  // namespace

const QStringList& appRouteNames()
{
    static const QStringList names = {
        QStringLiteral("/"),
        QStringLiteral("/login"),
        QStringLiteral("/register"),
        QStringLiteral("/forgot-password"),
        QStringLiteral("/home"),
        QStringLiteral("/mfa-setup"),
        QStringLiteral("/mfa"),
        QStringLiteral("/settings"),
        QStringLiteral("/settings/hotkeys"),
        QStringLiteral("/settings/textbausteine"),
        QStringLiteral("/settings/linux-dictation"),
        QStringLiteral("/settings/abrechnung"),
        QStringLiteral("/settings/icd-register"),
        QStringLiteral("/profile"),
        QStringLiteral("/automatisierung"),
        QStringLiteral("/automatisierung/setup"),
        QStringLiteral("/automatisierung/sequence-builder"),
        QStringLiteral("/automatisierung/group-configuration"),
        QStringLiteral("/automatisierung/execution"),
        QStringLiteral("/cdp/configuration"),
        QStringLiteral("/cdp/test"),
        QStringLiteral("/file-transfer/configuration"),
        QStringLiteral("/api-integrations/configuration"),
        QStringLiteral("/word-com/configuration"),
    };
    return names;
}

const QStringList& publicRoutes()
{
    static const QStringList names = {QStringLiteral("/"),    QStringLiteral("/login"),
                                      QStringLiteral("/register"), QStringLiteral("/forgot-password"),
                                      QStringLiteral("/mfa"), QStringLiteral("/mfa-setup")};
    return names;
}

bool isQuietRoute(const std::optional<QString>& current, std::size_t depth)
{
    if (!current || !publicRoutes().contains(*current)) {
        return false;
    }
    return *current != routes::kMfaSetup || depth <= 1;
}

void RouteTable::registerRoute(const QString& name, Navigator::PageFactory factory)
{
    routeRegistry()[name] = std::move(factory);
}

const std::map<QString, Navigator::PageFactory>& RouteTable::routes()
{
    return routeRegistry();
}

Navigator* appNavigator()
{
    return navigatorSlot().data();
}

void setAppNavigator(Navigator* navigator)
{
    navigatorSlot() = navigator;
}

}  // namespace nuvra
