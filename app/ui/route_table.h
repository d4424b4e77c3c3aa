#pragma once

#include "ui/navigator.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <map>
#include <optional>

namespace nuvra {

namespace routes {
inline const QString kGate = QStringLiteral("/");
inline const QString kLogin = QStringLiteral("/login");
inline const QString kRegister = QStringLiteral("/register");
inline const QString kForgotPassword = QStringLiteral("/forgot-password");
inline const QString kHome = QStringLiteral("/home");
inline const QString kMfaSetup = QStringLiteral("/mfa-setup");
inline const QString kMfa = QStringLiteral("/mfa");
inline const QString kSettings = QStringLiteral("/settings");
inline const QString kProfile = QStringLiteral("/profile");
}  // namespace routes

// Every route of the application, in the order of its table.
const QStringList& appRouteNames();

// The routes on which a sign-out from outside starts no session-ended flow.
const QStringList& publicRoutes();
// Whether a session ending while `current` is on top (with `depth` routes on the stack) is quiet:
// a public route, except "/mfa-setup" over other pages (settings push it over private pages).
bool isQuietRoute(const std::optional<QString>& current, std::size_t depth);

// Pages register their routes here; the root installs every registered route.
class RouteTable {
public:
    static void registerRoute(const QString& name, Navigator::PageFactory factory);
    static const std::map<QString, Navigator::PageFactory>& routes();
};

// The root navigator, for services that open pages without a page of their own; null while no
// root is shown.
Navigator* appNavigator();
// The root sets itself here when it is built.
void setAppNavigator(Navigator* navigator);

}  // namespace nuvra
