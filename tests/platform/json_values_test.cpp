#include "platform/json_values.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

TEST(JsonValuesTest, SameContentIgnoresKeyOrderOnly)
{
    const auto a = json::parseObject(R"({"x":{"p":1,"q":[1,{"r":2,"s":3}]},"y":"t"})");
    const auto b = json::parseObject(R"({"y":"t","x":{"q":[1,{"s":3,"r":2}],"p":1}})");
    const auto c = json::parseObject(R"({"y":"t","x":{"q":[{"s":3,"r":2},1],"p":1}})");
    const auto d = json::parseObject(R"({"y":"t","x":{"q":[1,{"s":3,"r":2}],"p":1},"z":1})");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_TRUE(json::sameContent(*a, *b));
    EXPECT_FALSE(json::sameContent(*a, *c));
    EXPECT_FALSE(json::sameContent(*a, *d));
    EXPECT_FALSE(json::sameContent(*d, *a));
    EXPECT_FALSE(json::sameContent(json::Value(1), json::Value(1.0)));
}

TEST(JsonValuesTest, TypedViews)
{
    EXPECT_EQ(json::asInteger(json::Value(2000.0)), 2000);
    EXPECT_EQ(json::asInteger(json::Value(2.5)), std::nullopt);
    EXPECT_EQ(json::asInteger(json::Value("3")), std::nullopt);
    EXPECT_EQ(json::asNumber(json::Value(3)), 3.0);
    EXPECT_EQ(json::asBool(json::Value(false)), false);
    EXPECT_EQ(json::asBool(json::Value(0)), std::nullopt);
    EXPECT_FALSE(json::parseObject("[1]").has_value());
}

}  // namespace
