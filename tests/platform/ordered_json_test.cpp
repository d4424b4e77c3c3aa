#include "platform/ordered_json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <limits>

namespace nuvra::json {
namespace {

Value parsed(const QByteArray& text)
{
    auto result = parse(text);
    EXPECT_TRUE(result.has_value()) << text.constData() << ": "
                                    << (result ? "" : result.error().toString().toStdString());
    return result.value_or(Value());
}

QStringList keysOf(const Value& value)
{
    QStringList keys;
    if (const Object* object = asObject(value))
        for (const auto& [key, member] : object->fields())
            keys << key;
    return keys;
}

TEST(OrderedJsonTest, KeepsMembersInDocumentOrderWithRepeats)
{
    const Value doc = parsed(R"({"codes": {"2": {"name": "b"}, "10": {"name": "c"}, "1": {"name": "a"}, "2": 7}})");
    const Object* codes = asObject(*asObject(doc)->find("codes"));
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(keysOf(Value(*codes)), (QStringList{"2", "10", "1", "2"}));
    // The repeat is a member of its own, with its own value.
    EXPECT_EQ(codes->fields()[3].second, Value(7));
    EXPECT_EQ(textOf(*asObject(codes->fields()[0].second)->find("name")), "b");
}

TEST(OrderedJsonTest, AgreesWithQtOnValuesItCanRead)
{
    // Qt sorts keys and forgets repeats; without repeats both must read the same values.
    const QList<QByteArray> corpus = {
        R"({"z": 1, "a": [true, false, null, -0, 0.5, 1e3, -12345678901234, "x"], "m": {}})",
        R"([[], {}, [[[]]], "\u00e4\u00DF\ud83d\ude00", "tab\tnew\nline \\ \/ \" \b\f\r"])",
        R"({"klassentitel": "Hörsturz, nicht näher bezeichnet", "code": "H91.2"})",
        "  \r\n\t[1,2 , 3]\n",
        R"([9007199254740993, 1.7976931348623157e308, 5e-324, 123.456e-2])",
    };
    for (const QByteArray& text : corpus) {
        QJsonParseError error;
        const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
        const Value ours = parsed(text);
        const QJsonValue qtValue = qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object());
        EXPECT_EQ(ours.toQt(), qtValue) << text.constData();
    }
}

TEST(OrderedJsonTest, ReadsScalarsAtTheTopAndNumbersByKind)
{
    EXPECT_EQ(parsed("42"), Value(42));
    EXPECT_EQ(parsed("\"x\""), Value("x"));
    EXPECT_EQ(parsed("null"), Value());
    EXPECT_EQ(parsed("9223372036854775807"), Value(std::numeric_limits<qint64>::max()));
    // One past qint64 is a double, not a wrapped integer.
    EXPECT_EQ(parsed("9223372036854775808"), Value(9223372036854775808.0));
    EXPECT_EQ(parsed("2.0"), Value(2.0));
    EXPECT_EQ(parsed("1e-400"), Value(0.0));
    EXPECT_EQ(parsed("\xEF\xBB\xBF{}"), Value(Object()));
    // A lone surrogate has no character; it reads as the replacement character.
    EXPECT_EQ(parsed(R"("a\ud800b")"), Value(QStringLiteral("a\uFFFDb")));
}

TEST(OrderedJsonTest, RejectsMalformedInputWithAnOffset)
{
    struct Case {
        QByteArray text;
        qsizetype offset;
    };
    const QList<Case> cases = {
        {"", 0},
        {"   ", 3},
        {"{", 1},
        {"{\"a\" 1}", 5},
        {"{\"a\":1,}", 7},
        {"[1,]", 3},
        {"[1 2]", 3},
        {"{a:1}", 1},
        {"'x'", 0},
        {"tru", 0},
        {"01", 1},
        {"-", 1},
        {"1.", 2},
        {"1e", 2},
        {"1e999", 0},
        {"\"abc", 4},
        {"\"a\nb\"", 2},
        {"\"\\x\"", 2},
        {"\"\\u12g4\"", 3},
        {"\"\xC3\"", 1},
        {"\"\xC0\xAF\"", 1},
        {"\"\xED\xA0\x80\"", 1},
        {"[] []", 3},
        {"{\"codes\": []} trailing", 14},
    };
    for (const Case& c : cases) {
        const auto result = parse(c.text);
        ASSERT_FALSE(result.has_value()) << c.text.constData();
        EXPECT_EQ(result.error().offset, c.offset) << c.text.constData() << ": " << result.error().message.toStdString();
        EXPECT_FALSE(result.error().message.isEmpty());
    }
}

TEST(OrderedJsonTest, LimitsNesting)
{
    const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
    const auto tooDeep = parse(deep);
    ASSERT_FALSE(tooDeep.has_value());
    EXPECT_EQ(tooDeep.error().message, "nesting too deep");
    EXPECT_TRUE(parse(QByteArray(100, '[') + QByteArray(100, ']')).has_value());
}

TEST(OrderedJsonTest, TextOfGivesLooseTextForms)
{
    EXPECT_EQ(textOf(Value("Audiometrie")), "Audiometrie");
    EXPECT_EQ(textOf(Value()), "");
    EXPECT_EQ(textOf(parsed("12")), "12");
    EXPECT_EQ(textOf(parsed("1.5")), "1.5");
    EXPECT_EQ(textOf(parsed("true")), "true");
    EXPECT_EQ(textOf(parsed(R"({"b":1,"a":[2]})")), R"({"b":1,"a":[2]})");
}

}  // namespace
}  // namespace nuvra::json
