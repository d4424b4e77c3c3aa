#pragma once

#include "shell/app_page.h"
#include "shell/navigator.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class QLabel;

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

// One TOTP factor a user may choose at the second-factor check.
struct MfaFactorChoice {
    QString id;
    std::optional<QString> name;
    bool operator==(const MfaFactorChoice&) const = default;
};

// What "/mfa" is opened with: a map {factorId, factorName, allFactors} or the bare factor id.
struct MfaRouteArguments {
    QString factorId;
    std::optional<QString> factorName;
    std::optional<QList<MfaFactorChoice>> allFactors;

    static std::optional<MfaRouteArguments> fromVariant(const QVariant& arguments);
    QVariant toVariant() const;
    bool operator==(const MfaRouteArguments&) const = default;
};

// Installs the route table: the pages registered with RouteTable, and for a route whose page has
// not been built into this program a page that says so (and logs it).
void installAppRoutes(Navigator& navigator);

// Shown for a route without a page.
class UnknownRoutePage : public AppPage {
    Q_OBJECT
public:
    explicit UnknownRoutePage(QString routeName, QWidget* parent = nullptr);
    QString routeName() const { return routeName_; }

private:
    QString routeName_;
};

}  // namespace nuvra
