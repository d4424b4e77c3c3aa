/*
 * Checks that a route named on the command line is read, and that it opens once the first page has
 * given way to another. The navigator test makes its requests while the gate is shown, sees
 * nothing open until the gate is replaced, then goes back and on to another page to see that the
 * route does not open a second time.
 */
#include "shell/open_route_option.h"

#include "support/test_support.h"
#include "ui/navigator.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace nuvra {
namespace {

TEST(OpenRouteOptionUiTest, TheRouteOpensOverWhereTheGateLeads)
{
    EXPECT_EQ(openRouteOption({"nuvra", "--open-route", "/word-com/configuration"}),
              QStringLiteral("/word-com/configuration"));
    EXPECT_EQ(openRouteOption({"nuvra", "--open-route=/a", "--open-route", "/b"}), QStringLiteral("/b"));
    EXPECT_EQ(openRouteOption({"nuvra", "--open-route"}), std::nullopt);
    EXPECT_EQ(openRouteOption({"nuvra"}), std::nullopt);

    Navigator navigator;
    for (const char* name : {"/", "/login", "/target"}) {
        navigator.registerRoute(QString::fromLatin1(name), [name](const QVariant&) { return new QLabel(name); });
    }
    navigator.pushNamed(QStringLiteral("/"));
    openRouteAfterGate(&navigator, QStringLiteral("/target"));
    // No page is registered under this name; the count of 2 below shows that the request adds no
    // route.
    openRouteAfterGate(&navigator, QStringLiteral("/nowhere"));
    test::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(navigator.routes().size(), 1u);  // still at the gate
    navigator.pushReplacementNamed(QStringLiteral("/login"));
    ASSERT_TRUE(test::waitUntil([&] { return navigator.routes().size() == 2; }));
    EXPECT_EQ(navigator.currentRoute()->name, QStringLiteral("/target"));
    navigator.pop();
    navigator.pushNamed(QStringLiteral("/login"));
    test::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(navigator.currentRoute()->name, QStringLiteral("/login"));  // once only
}

}  // namespace
}  // namespace nuvra
