/*
 * Checks that a route named on the command line is read, and opened above the home page the first
 * time that page appears. The flag's value may follow as the next argument or after an equals
 * sign; a flag without a value, or a link without the flag, gives no result. The navigator test
 * arms the request before the first push, because later navigation triggers the opening.
 */
#include "shell/startup.h"

#include "support/test_support.h"
#include "ui/navigator.h"
#include "ui/route_table.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(OpenRouteTest, TheFlagNamesARoute)
{
    EXPECT_EQ(openRouteArgument({"nuvra", "--open-route", "/settings/abrechnung"}), QStringLiteral("/settings/abrechnung"));
    EXPECT_EQ(openRouteArgument({"nuvra", "--open-route=/settings/icd-register"}), QStringLiteral("/settings/icd-register"));
    EXPECT_FALSE(openRouteArgument({"nuvra", "--open-route"}).has_value());
    EXPECT_FALSE(openRouteArgument({"nuvra", "nuvra://t2med?x=1"}).has_value());
}

TEST(OpenRouteUiTest, TheRouteOpensOnceOverThePatientList)
{
    Navigator navigator;
    navigator.registerRoute(QStringLiteral("/login"), [](const QVariant&) { return new QLabel("login"); });
    navigator.registerRoute(routes::kHome, [](const QVariant&) { return new QLabel("home"); });
    navigator.registerRoute(QStringLiteral("/settings/abrechnung"), [](const QVariant&) { return new QLabel("billing"); });
    openRouteAfterHome(navigator, QStringLiteral("/settings/abrechnung"));
    navigator.pushNamed(QStringLiteral("/login"));
    // A fixed wait gives a premature opening time to happen; waiting for the login page would
    // succeed at once and prove nothing.
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(navigator.currentRoute()->name, "/login");
    navigator.pushNamed(routes::kHome);
    ASSERT_TRUE(test::waitUntil([&] { return navigator.currentRoute()->name == "/settings/abrechnung"; }));
    navigator.pop();
    navigator.pushNamed(routes::kHome);
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(navigator.currentRoute()->name, routes::kHome);
}

}  // namespace
}  // namespace nuvra
