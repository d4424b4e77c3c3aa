#include "platform/json_writer.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <limits>

namespace nuvra::json {
namespace {

// A document that reaches every branch of the writer: escapes, every UTF-8 width, lone surrogates,
// a string longer than the writer's slice with a pair across it, numbers at their edges, empty and
// nested containers, repeated and escaped keys.
Value variedDocument()
{
    QString mixed;
    for (int i = 0; i < 1500; ++i) {
        mixed += QStringLiteral("K\u00F6ln \u20AC \"q\" \\ /\t");
        mixed += QChar(char16_t(i % 32));
        mixed += QChar(char16_t(0x7F));
    }
    // A surrogate pair that starts on the last unit of the first slice.
    QString straddling(4095, QLatin1Char('a'));
    straddling += QString::fromUtf16(u"\U0001F600");
    straddling += QString(5000, QChar(char16_t(0x01)));
    const QString lone = QString(QChar(char16_t(0xD800))) + QStringLiteral("x") + QChar(char16_t(0xDC00)) +
                         QChar(char16_t(0xD83D));
    Array numbers{0, -1, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 0.1, -0.0, 1.0,
                  1e21, 1e20, 5e-324, 123456.789, 1e-7, 1e-6, -2.5e-300, 1.7976931348623157e308};
    Object inner{{QStringLiteral("z"), Value(true)}, {QStringLiteral("a"), Value(false)}, {QStringLiteral("m"), Value()}};
    inner.append(QStringLiteral("a"), Value(QStringLiteral("later a")));
    Object deep{{QStringLiteral("level"), Value(Array{Value(Object{{QStringLiteral("x"), Value(Array{Value(Array{}), Value(Object{})})}})})}};
    Object root;
    root.append(QStringLiteral("sequence"), Value(Array{Value(Object{{QStringLiteral("type"), Value(QStringLiteral("delay"))},
                                                                     {QStringLiteral("parameters"), Value(Object{{QStringLiteral("milliseconds"), Value(123)}})}}),
                                                        Value(Object{})}));
    root.append(QStringLiteral("mixed"), Value(mixed));
    root.append(QStringLiteral("straddling"), Value(straddling));
    root.append(QStringLiteral("lone"), Value(lone));
    root.append(QStringLiteral("numbers"), Value(numbers));
    root.append(QStringLiteral("inner"), Value(inner));
    root.append(QStringLiteral("deep"), Value(deep));
    root.append(QStringLiteral("k\u00E9y \"q\"\n"), Value(QString()));
    root.append(QStringLiteral("empty"), Value(Array{}));
    root.append(QStringLiteral("Alpha"), Value(QStringLiteral("\U0001F600\u00DF")));
    return Value(root);
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Stored files and request bodies were written with these exact bytes; a faster writer must keep them.
TEST(JsonWriterBytes, VariedDocumentKeepsItsBytesInEveryLayout)
{
    const Value document = variedDocument();
    struct Case {
        const char* layout;
        QByteArray bytes;
        qsizetype size;
        const char* digest;
    };
    const Case cases[] = {
        {"compact", write(document).value(), 77072, "4aa16f611ac576643a1f474af6ebc69b5703c5b53c22399b229817862844c8c0"},
        {"pretty", write(document, Indent::pretty).value(), 77338, "f3ab72af284f2dc963ada0ca4102a2a8280f7636a422fd7a38779b48ac9560a8"},
        {"sorted", writeSorted(document, [](const QString& key) { return key == QStringLiteral("mixed"); }).value(), 34491,
         "157c72157f863d945977e1069859c487e8459d6671f3665a9271d32d112c8684"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(c.bytes.size(), c.size);
        EXPECT_EQ(sha256(c.bytes), QByteArray(c.digest));
    }
}

TEST(JsonWriterBytes, SmallPrettyDocumentReadsAsBefore)
{
    const Value value(Array{Value(QStringLiteral("ab\"\\\x01\u00E9")), Value(0.5),
                            Value(Object{{QStringLiteral("k"), Value(Array{})}})});
    EXPECT_EQ(write(value, Indent::pretty).value(), QByteArray("[\n  \"ab\\\"\\\\\\u0001\xC3\xA9\",\n  0.5,\n  {\n    \"k\": []\n  }\n]"));
}

}  // namespace
}  // namespace nuvra::json
