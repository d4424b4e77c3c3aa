#include "platform/json_reader.h"

#include <gtest/gtest.h>

namespace nuvra::json {
namespace {

TEST(JsonReaderTest, keepsKeyOrderAndLastValueOfARepeatedKey) {
    const auto value = parse(QStringLiteral(R"({"b":1,"a":[true,null,-0.5,"\u00e4\ud83d\ude00"],"b":2})"));
    ASSERT_TRUE(value.has_value());
    const auto& object = std::get<Object>(value->storage());
    ASSERT_EQ(object.fields().size(), 2u);
    EXPECT_EQ(object.fields()[0].first, QStringLiteral("b"));
    EXPECT_EQ(object.fields()[0].second, Value(2));
    EXPECT_EQ(textForm(object.fields()[1].second), QStringLiteral(R"([true,null,-0.5,"ä😀"])"));
}

TEST(JsonReaderTest, refusesWhatIsNotStrictJson) {
    for (const char* bad : {"", " ", "{", "[1,]", "{\"a\":1,}", "'a'", "01", "1.", ".5", "1e", "tru", "\"a",
                            "\"\\x\"", "\"\\u12\"", "[1] 2", "{a:1}", "NaN", "1e999", "\"\t\""})
        EXPECT_FALSE(parse(QString::fromUtf8(bad)).has_value()) << bad;
    EXPECT_FALSE(parse(QString(600, u'[') + QString(600, u']')).has_value());
    EXPECT_TRUE(parse(QString(500, u'[') + QString(500, u']')).has_value());
    EXPECT_EQ(*parse(QStringLiteral("9223372036854775807")), Value(qint64(9223372036854775807LL)));
    EXPECT_EQ(*parse(QStringLiteral("9223372036854775808")), Value(9223372036854775808.0));
}

}  // namespace
}  // namespace nuvra::json
