#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace nuvra::json {
namespace {

QByteArray compact(const Value& value)
{
    const auto text = write(value);
    EXPECT_TRUE(text.has_value());
    return text.value_or(QByteArray());
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(bytes);
    return !decoder.hasError();
}

QJsonValue parseWrapped(const QByteArray& valueText)
{
    // Qt only parses objects and arrays at the top.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + valueText + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << valueText.constData();
    return doc.array().at(0);
}

TEST(JsonWriterTest, EscapesStringsAsRfc8259Requires)
{
    struct Case {
        QString input;
        QByteArray expected;
    };
    const Case cases[] = {
        {QString(), R"("")"},
        {"plain", R"("plain")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\temp)", R"("C:\\temp")"},
        {"a/b", R"("a/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {QString(QChar(0x00)), R"("\u0000")"},
        {QString(QChar(0x01)) + QChar(0x1f), R"("\u0001\u001f")"},
        {QString(QChar(0x0b)), R"("\u000b")"},
        {QString(QChar(0x7f)), "\"\x7f\""},
        {QString::fromUtf8("Müller ß €"), "\"M\xc3\xbcller \xc3\x9f \xe2\x82\xac\""},
        {QString::fromUtf8("\xf0\x9f\x98\x80"),
         "\"\xf0\x9f\x98\x80\""},  // U+1F600, a surrogate pair in UTF-16
        {QString(QChar(0x2028)), "\"\xe2\x80\xa8\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compact(c.input), c.expected) << c.input.toStdString();
}

TEST(JsonWriterTest, LoneSurrogatesBecomeReplacementCharacters)
{
    const QByteArray fffd = "\xef\xbf\xbd";
    struct Case {
        const char* name;
        QString input;
        QByteArray expected;
    };
    const Case cases[] = {
        {"high alone", QString(QChar(0xd800)), "\"" + fffd + "\""},
        {"low alone", QString(QChar(0xdc00)), "\"" + fffd + "\""},
        {"high at the end", QString("ab") + QChar(0xd83d), "\"ab" + fffd + "\""},
        {"high before a letter", QString(QChar(0xd83d)) + "x", "\"" + fffd + "x\""},
        {"low then high", QString(QChar(0xde00)) + QChar(0xd83d), "\"" + fffd + fffd + "\""},
        {"two highs then low", QString(QChar(0xd83d)) + QChar(0xd83d) + QChar(0xde00),
         "\"" + fffd + "\xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases) {
        const QByteArray text = compact(c.input);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_TRUE(isValidUtf8(text)) << c.name;
    }
    // Keys go through the same path.
    const QByteArray keyed = compact(Object{{QString(QChar(0xdfff)), 1}});
    EXPECT_EQ(keyed, "{\"" + fffd + "\":1}");
}

TEST(JsonWriterTest, KeepsInsertionOrderOfKeys)
{
    Object object{{"zeta", 1}, {"alpha", 2}, {"mid", 3}};
    EXPECT_EQ(compact(object), R"({"zeta":1,"alpha":2,"mid":3})");

    object.set("alpha", "replaced");  // keeps its place
    object.set("beta", true);         // goes last
    EXPECT_EQ(compact(object), R"({"zeta":1,"alpha":"replaced","mid":3,"beta":true})");

    EXPECT_TRUE(object.remove("zeta"));
    EXPECT_FALSE(object.remove("zeta"));
    EXPECT_EQ(compact(object), R"({"alpha":"replaced","mid":3,"beta":true})");
    ASSERT_NE(object.find("mid"), nullptr);
    EXPECT_EQ(*object.find("mid"), Value(3));
    EXPECT_FALSE(object.contains("zeta"));

    // A repeated key in the list is one field, at its first place, with the last value.
    EXPECT_EQ(compact(Object{{"a", 1}, {"b", 2}, {"a", 3}}), R"({"a":3,"b":2})");
}

TEST(JsonWriterTest, WritesNestedValuesCompactAndPretty)
{
    const Object value{
        {"reason", "unknown"},
        {"codes", Array{Object{{"code", "H66.9"}, {"description", "Otitis media"}}, Object{}}},
        {"empty", Array{}},
        {"flags", Array{true, false, nullptr}},
        {"nested", Object{{"depth", 2}, {"list", Array{1, Array{2.5}}}}},
    };
    EXPECT_EQ(compact(value),
              R"({"reason":"unknown","codes":[{"code":"H66.9","description":"Otitis media"},{}],)"
              R"("empty":[],"flags":[true,false,null],"nested":{"depth":2,"list":[1,[2.5]]}})");

    const QByteArray pretty = write(value, Indent::pretty).value();
    EXPECT_EQ(pretty, R"({
  "reason": "unknown",
  "codes": [
    {
      "code": "H66.9",
      "description": "Otitis media"
    },
    {}
  ],
  "empty": [],
  "flags": [
    true,
    false,
    null
  ],
  "nested": {
    "depth": 2,
    "list": [
      1,
      [
        2.5
      ]
    ]
  }
})");
    EXPECT_EQ(write(Value(7), Indent::pretty).value(), "7");
}

TEST(JsonWriterTest, WritesIntegersExactly)
{
    struct Case {
        Value value;
        QByteArray expected;
    };
    const Case cases[] = {
        {0, "0"},
        {-1, "-1"},
        {std::numeric_limits<qint64>::max(), "9223372036854775807"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808"},
        {qint64(9007199254740993), "9007199254740993"},  // 2^53 + 1, not a double
        {qsizetype(42), "42"},
        {4000000000u, "4000000000"},
        {true, "true"},
        {nullptr, "null"},
        {Value(), "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compact(c.value), c.expected);
}

TEST(JsonWriterTest, WritesDoublesInShortestRoundTripForm)
{
    struct Case {
        double value;
        QByteArray expected;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000.0"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1.0, "1.0"},
        {-3.0, "-3.0"},
        {123456789.125, "123456789.125"},
        {2.5, "2.5"},
        {-1234.5, "-1234.5"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1.23e-18, "1.23e-18"},
        {12345678901234567890.0, "12345678901234567000.0"},
        {1.5e300, "1.5e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    };
    for (const Case& c : cases) {
        const QByteArray text = compact(c.value);
        EXPECT_EQ(text, c.expected) << c.value;
        const double back = std::strtod(text.constData(), nullptr);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value))
            << text.constData();
    }
}

TEST(JsonWriterTest, EveryDoubleReadsBackBitForBit)
{
    // A spread of bit patterns over all exponents and both signs.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double value = std::bit_cast<double>(state);
        if (!std::isfinite(value))
            continue;
        const QByteArray text = compact(value);
        const double back = std::strtod(text.constData(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), state) << text.constData();
        ASSERT_TRUE(text.contains('.') || text.contains('e'))
            << text.constData();  // never mistaken for an integer
        ++checked;
    }
    EXPECT_GT(checked, 19000);
}

TEST(JsonWriterTest, NonFiniteNumbersAreAnErrorAnywhere)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Value cases[] = {
        nan, inf, -inf, Array{1, 2, nan}, Object{{"ok", 1}, {"deep", Object{{"list", Array{-inf}}}}},
    };
    for (const Value& value : cases) {
        for (Indent indent : {Indent::compact, Indent::pretty}) {
            const auto text = write(value, indent);
            ASSERT_FALSE(text.has_value());
            EXPECT_EQ(text.error(), JsonWriteError::nonFiniteNumber);
        }
    }
    EXPECT_FALSE(toString(JsonWriteError::nonFiniteNumber).isEmpty());
}

TEST(JsonWriterTest, OutputParsesBackThroughQtToTheSameValues)
{
    const Object value{
        {"text", QString::fromUtf8("Zeile 1\nZeile 2\t\"zitiert\" \\ / Müller \x01")},
        {"integer", qint64(-9007199254740993)},
        {"double", 0.1},
        {"integral double", 3.0},
        {"small", 5e-324},
        {"large", 1e21},
        {"list", Array{nullptr, true, Array{}, Object{}}},
        {"object", Object{{"b", 1}, {"a", 2}}},
    };
    for (Indent indent : {Indent::compact, Indent::pretty}) {
        const QByteArray text = write(value, indent).value();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
        ASSERT_TRUE(doc.isObject());
        EXPECT_EQ(QJsonValue(doc.object()), value.toQt());
        const Value back = Value::fromQt(doc.object());
        EXPECT_EQ(back, Value(Object::fromQt(value.toQt())));
        // An integer beyond 2^53 must not pass through a double on the way back.
        const Object& object = std::get<Object>(back.storage());
        EXPECT_EQ(*object.find("integer"), Value(qint64(-9007199254740993)));
        EXPECT_EQ(*object.find("double"), Value(0.1));
    }
    for (double d : {0.1, 5e-324, 1e21, 123456789.125, 1.0})
        EXPECT_EQ(parseWrapped(compact(d)).toDouble(), d) << d;
}

TEST(JsonWriterTest, ConvertsFromQtKeepingTypes)
{
    const QJsonObject qt = QJsonDocument::fromJson(R"({"b":[1,1.5,"x",null,false],"a":{"n":-2}})").object();
    const Value value = Value::fromQt(qt);
    // Qt iterates keys sorted; that order is what comes out.
    EXPECT_EQ(compact(value), R"({"a":{"n":-2},"b":[1,1.5,"x",null,false]})");
    EXPECT_EQ(Value::fromQt(QJsonValue(QJsonValue::Undefined)), Value());
    EXPECT_EQ(Value::fromQt(QJsonValue(qint64(1) << 60)), Value(qint64(1) << 60));
    EXPECT_EQ(Value::fromQt(QJsonValue(2.5)), Value(2.5));
    // Qt keeps no difference between 2.0 and 2.
    EXPECT_EQ(Value::fromQt(QJsonValue(2.0)), Value(2));
    EXPECT_EQ(value.toQt().toObject(), qt);
}

}  // namespace
}  // namespace nuvra::json
