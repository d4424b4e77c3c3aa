#include "platform/remembered_json.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

json::Value documentWith(const QString& text)
{
    return json::Object{{QStringLiteral("version"), QStringLiteral("2.0")},
                        {QStringLiteral("sequence"), json::Array{json::Object{{QStringLiteral("text"), text},
                                                                              {QStringLiteral("ms"), qint64(40)},
                                                                              {QStringLiteral("factor"), 1.0}}}}};
}

QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace

// Whatever was remembered, reading bytes gives what the reader itself gives for them.
TEST(RememberedJsonTest, ReadsAsTheReaderDoesWhateverWasWrittenBefore)
{
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    struct Case {
        const char* name;
        json::Value written;
    };
    const Case cases[] = {
        {"plain", documentWith(QStringLiteral("Befund {findings}"))},
        {"lone surrogate, written as U+FFFD", documentWith(lone)},
        {"a real U+FFFD", documentWith(QString(QChar(0xFFFD)))},
        {"an integral double keeps its type", json::Object{{QStringLiteral("d"), 5.0}, {QStringLiteral("i"), qint64(5)}}},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = json::write(c.written).value();
        json::rememberWritten(bytes, c.written);
        const auto expected = json::parse(bytes);
        ASSERT_TRUE(expected.has_value()) << c.name;
        const auto remembered = json::parseRemembered(bytes);
        ASSERT_TRUE(remembered.has_value()) << c.name;
        EXPECT_EQ(*remembered, *expected) << c.name;
        EXPECT_EQ(json::parseRemembered(bytes), remembered) << c.name << ": read twice";
    }
    // The lone surrogate does not come back from the file: what was kept is what the file holds.
    const QByteArray loneBytes = json::write(documentWith(lone)).value();
    json::rememberWritten(loneBytes, documentWith(lone));
    EXPECT_NE(*json::parseRemembered(loneBytes), documentWith(lone));
}

TEST(RememberedJsonTest, OtherBytesAreReadAnewAndErrorsStayErrors)
{
    const json::Value first = documentWith(QStringLiteral("eins"));
    const QByteArray firstBytes = json::write(first).value();
    json::rememberWritten(firstBytes, first);
    // The file changed on disk after the save (another editor, a restore).
    const QByteArray changed = json::write(documentWith(QStringLiteral("zwei"))).value();
    EXPECT_EQ(*json::parseRemembered(changed), documentWith(QStringLiteral("zwei")));
    EXPECT_EQ(*json::parseRemembered(firstBytes), first);

    for (const QByteArray& bad : {QByteArray("{\"a\":"), firstBytes.left(firstBytes.size() - 1), nested(600)}) {
        const auto expected = json::parse(bad);
        const auto remembered = json::parseRemembered(bad);
        ASSERT_FALSE(expected.has_value());
        ASSERT_FALSE(remembered.has_value());
        EXPECT_EQ(remembered.error(), expected.error());
    }
    // A document written past the reader's nesting limit is never kept as readable; one within it is.
    for (const int depth : {400, 600}) {
        json::Value deep = json::Array{};
        for (int i = 1; i < depth; ++i)
            deep = json::Array{deep};
        const QByteArray bytes = json::write(deep).value();
        ASSERT_EQ(bytes, nested(depth));
        json::rememberWritten(bytes, deep);
        EXPECT_EQ(json::parseRemembered(bytes).has_value(), json::parse(bytes).has_value()) << depth;
    }
    EXPECT_FALSE(json::parseRemembered(nested(600)).has_value());
}

// A file under, at and over the limit: all of it, or one byte beyond the limit, never more.
TEST(ReadAtMostOneBeyondTest, ReadsTheFileButNeverMoreThanOneByteBeyondTheLimit)
{
    QTemporaryDir folder;
    const struct {
        qint64 size;
        qint64 limit;
        qint64 expected;
    } cases[] = {{0, 10, 0}, {5, 10, 5}, {10, 10, 10}, {11, 10, 11}, {3000000, 10, 11}, {3000000, 2500000, 2500001}};
    for (const auto& c : cases) {
        const QString path = folder.filePath(QStringLiteral("f"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray content(c.size, Qt::Uninitialized);
        for (qint64 i = 0; i < c.size; ++i)
            content[i] = char('a' + i % 26);
        out.write(content);
        out.close();
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray read = readAtMostOneBeyond(in, c.limit);
        EXPECT_EQ(read.size(), c.expected) << c.size << " / " << c.limit;
        EXPECT_EQ(read, content.left(c.expected));
    }
}
