#include "platform/ordered_json.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

QStringList keysOf(const json::Object& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.fields()) keys << key;
    return keys;
}

TEST(OrderedJsonTest, KeepsDocumentOrderAndWritesItBack)
{
    QByteArray text = R"({"zeta":1,"alpha":{"b":true,"a":null},"mid":[1,2.5,"x"],"é":"\u00e9\n"})";
    const auto object = json::readObject(text);
    ASSERT_TRUE(object.has_value()) << object.error().toString().toStdString();
    EXPECT_EQ(keysOf(*object), (QStringList{"zeta", "alpha", "mid", QStringLiteral("é")}));
    EXPECT_EQ(keysOf(*json::asObject(*object->find("alpha"))), (QStringList{"b", "a"}));
    EXPECT_EQ(*json::asString(*object->find(QStringLiteral("é"))), QStringLiteral("é\n"));
    EXPECT_EQ(json::write(*object).value(), text.replace("\\u00e9\\n", "é\\n"));
}

TEST(OrderedJsonTest, NumbersKeepIntegerOrDouble)
{
    const auto value = json::read("[0,-7,9223372036854775807,9223372036854775808,1.0,2e3,-0.5]");
    ASSERT_TRUE(value.has_value());
    const json::Array& a = *json::asArray(*value);
    EXPECT_EQ(a[0], json::Value(qint64(0)));
    EXPECT_EQ(a[1], json::Value(qint64(-7)));
    EXPECT_EQ(a[2], json::Value(qint64(9223372036854775807LL)));
    EXPECT_EQ(a[3], json::Value(9223372036854775808.0));
    EXPECT_EQ(a[4], json::Value(1.0));
    EXPECT_EQ(json::asInteger(a[5]), 2000);
    EXPECT_EQ(json::asInteger(a[6]), std::nullopt);
}

TEST(OrderedJsonTest, RefusesMalformedText)
{
    const QList<QByteArray> bad = {
        "", "{", "{\"a\"}", "{\"a\":1,}", "[1,]", "01", "1.", "-", "\"\\x\"", "\"a", "tru", "{} x",
        "\"\x01\"", "\"\xC3\"", "{'a':1}", "[1e]", "\"\\u12G4\"", "1e999",
    };
    for (const QByteArray& text : bad)
        EXPECT_FALSE(json::read(text).has_value()) << text.toStdString();
    EXPECT_FALSE(json::readObject("[1]").has_value());
    EXPECT_FALSE(json::read(QByteArray(300, '[') + QByteArray(300, ']')).has_value());
    EXPECT_TRUE(json::read(QByteArray(200, '[') + QByteArray(200, ']')).has_value());
}

TEST(OrderedJsonTest, RepeatedKeyKeepsFirstPositionAndLastValue)
{
    const auto object = json::readObject(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(keysOf(*object), (QStringList{"a", "b"}));
    EXPECT_EQ(*object->find("a"), json::Value(3));
}

TEST(OrderedJsonTest, SameContentIgnoresKeyOrderOnly)
{
    const auto a = json::readObject(R"({"x":{"p":1,"q":[1,{"r":2,"s":3}]},"y":"t"})");
    const auto b = json::readObject(R"({"y":"t","x":{"q":[1,{"s":3,"r":2}],"p":1}})");
    const auto c = json::readObject(R"({"y":"t","x":{"q":[{"s":3,"r":2},1],"p":1}})");
    EXPECT_TRUE(json::sameContent(*a, *b));
    EXPECT_FALSE(json::sameContent(*a, *c));
    EXPECT_FALSE(json::sameContent(json::Value(1), json::Value(1.0)));
}

TEST(OrderedJsonTest, TextForm)
{
    EXPECT_EQ(json::textForm(json::Value("a b")), QStringLiteral("a b"));
    EXPECT_EQ(json::textForm(json::Value(12)), QStringLiteral("12"));
    EXPECT_EQ(json::textForm(json::Value(true)), QStringLiteral("true"));
    EXPECT_EQ(json::textForm(json::Value()), QStringLiteral("null"));
    EXPECT_EQ(json::textForm(json::Value(json::Array{1, "x"})), QStringLiteral("[1,\"x\"]"));
}

}  // namespace
