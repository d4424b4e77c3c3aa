#include "content/icd_register.h"
#include "content/register_vocabulary_cache.h"
#include "support/record_conformance.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace nuvra {
namespace {

QJsonObject item(const QJsonValue& code, const QJsonValue& description)
{
    QJsonObject object{{QStringLiteral("code"), code}};
    if (!description.isUndefined())
        object.insert(QStringLiteral("description"), description);
    return object;
}

TEST(IcdRegisterTest, CatalogTextMergesTheBlockLiterally)
{
    const QJsonArray codes{item("H91.2", "Hörsturz \"rechts\" $1 \\ ok"), item("J32.9", QJsonValue::Undefined),
                           item("", "leer"), QJsonValue(5), item(12, 3.5)};
    const QString block = QStringLiteral(
        "{{\n"
        "  \"H91.2\": \"Hörsturz \\\"rechts\\\" $1 \\\\ ok\",\n"
        "  \"J32.9\": \"\",\n"
        "  \"12\": \"3.5\"\n"
        "}}");
    struct Case {
        std::optional<QString> prompt;
        QJsonValue codes;
        QString expected;
    };
    const QList<Case> cases = {
        {QStringLiteral("Vor $code_catalog nach $code_catalog"), codes,
         QStringLiteral("Vor ") + block + QStringLiteral(" nach $code_catalog")},
        {QStringLiteral("Kodiere genau.\n\n\r\n"), codes, QStringLiteral("Kodiere genau.\n") + block},
        {QString(), codes, block},
        {std::nullopt, codes, block},
        {QStringLiteral("Kein Register"), QJsonValue(), QStringLiteral("Kein Register")},
        {QStringLiteral("Kein Register"), QJsonObject{{"H91.2", "x"}}, QStringLiteral("Kein Register")},
        {std::nullopt, QJsonValue(), QString()},
        {QStringLiteral("$code_catalog"), QJsonArray{}, QStringLiteral("{{\n\n}}")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildCodeCatalogText(c.prompt, c.codes), c.expected) << c.prompt.value_or("<none>").toStdString();
}

TEST(IcdRegisterTest, RegisterRowsReadBackFromPrompts)
{
    using Rows = RegisterRows;
    struct Case {
        QString prompt;
        Rows rows;
    };
    const QList<Case> cases = {
        {QString(), {}},
        {QStringLiteral("no block here"), {}},
        {QStringLiteral("Text {{\n  \"H91.2\": \"Hörsturz\",\n  \"J32.9\": \"Sinusitis\",\n}} Ende"),
         {{"H91.2", "Hörsturz"}, {"J32.9", "Sinusitis"}}},
        // Written description first: more values than keys look like codes.
        {QStringLiteral("{{\"Hörsturz\": \"H91.2\", \"Sinusitis\": \"J32.9\"}}"),
         {{"H91.2", "Hörsturz"}, {"J32.9", "Sinusitis"}}},
        // A tie keeps the keys as codes.
        {QStringLiteral("{{\"H91.2\": \"J32.9\", \"abc\": \"xyz\"}}"), {{"H91.2", "J32.9"}, {"abc", "xyz"}}},
        // Only single braces: the greedy fallback.
        {QStringLiteral("Register: {\"R04.0\": \"Nasenbluten\"} fertig"), {{"R04.0", "Nasenbluten"}}},
        // The first double-brace block wins, and numbers become text.
        {QStringLiteral("{{\"A\": 1}} und {{\"B\": 2}}"), {{"A", "1"}}},
        // A repeated code keeps its place and takes the later text.
        {QStringLiteral("{{\"H91.2\": \"alt\", \"J32.9\": \"x\", \"H91.2\": \"neu\"}}"), {{"H91.2", "neu"}, {"J32.9", "x"}}},
        {QStringLiteral("{{not json}}"), {}},
        {QStringLiteral("{{}}"), {}},
        {QStringLiteral("{{\"H91.2\": true, \"J32.9\": [1, 2]}} "), {{"H91.2", "true"}, {"J32.9", "[1,2]"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRegisterRows(c.prompt), c.rows) << c.prompt.toStdString();

    // What buildCodeCatalogText writes, parseRegisterRows reads back.
    const QString prompt = buildCodeCatalogText(QStringLiteral("Bitte $code_catalog"),
                                                QJsonArray{item("H91.2G", "Hörsturz \"akut\""), item("J32.9", "NNH")});
    EXPECT_EQ(parseRegisterRows(prompt), (Rows{{"H91.2G", "Hörsturz \"akut\""}, {"J32.9", "NNH"}}));
}

TEST(IcdRegisterTest, CodeShapes)
{
    struct Case {
        QString text;
        bool code;
    };
    const QList<Case> cases = {
        {"", false},          {"H91.2", true},     {"h91.2", false},       {"H91.2G", true},
        {"12345", true},      {"09320", true},     {"...", false},         {"Hörsturz", false},
        {"H 91", false},      {"ABCDEFGHIJKLMNO", true}, {"ABCDEFGHIJKLMNOP", false}, {"Hb12", false},
        {"HNo1", true},       {"ÄÖ1", true},       {"äÖ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeCode(c.text), c.code) << c.text.toStdString();
}

TEST(IcdRegisterTest, PromptHashIsTheShortSha256)
{
    for (const QString& prompt : {QString(), QStringLiteral("Hörsturz {{\n}}")}) {
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
        EXPECT_EQ(registerPromptHash(prompt), expected);
    }
    EXPECT_EQ(registerPromptHash(QString()), "e3b0c44298fc1c149afbf4c8996fb924");
}

TEST(IcdRegisterTest, VocabularyRowsAndKeys)
{
    const IcdVocabulary vocabulary =
        IcdVocabulary::fromEntries({{"j32.9.", "klein"}, {"H91.2G+R", "Hörsturz"}, {"J32.9", "groß"}});
    ASSERT_EQ(vocabulary.rows().size(), 3);
    EXPECT_EQ(vocabulary.rows()[0], (RegisterRow{"j32.9.", "klein"}));
    // Code parts compare in upper case without one final dot; the later row wins.
    EXPECT_EQ(vocabulary.find("J32.9", "", "")->description, "groß");
    EXPECT_EQ(vocabulary.find("h91.2", "G", "+R")->code, "H91.2G+R");
    EXPECT_EQ(vocabulary.find("H91.2", "g", "+R"), nullptr);
    EXPECT_EQ(RegisterRow({"H91.2", "Hörsturz"}).toString(), "RegisterRow(H91.2: Hörsturz)");
    test::expectRecordConforms(RegisterRow{"H91.2", "Hörsturz"}, RegisterRow{"J32.9", "Sinusitis"},
                               {.className = "RegisterRow"});
}

class IcdRegisterCacheTest : public ::testing::Test {
protected:
    QString path(const QString& user) const { return cache.filePath(user); }
    void put(const QString& user, const QByteArray& bytes)
    {
        QDir().mkpath(cache.folder());
        QFile file(path(user));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
    RegisterVocabularyCache cache{dir.path() + QStringLiteral("/nested/folder")};
};

TEST_F(IcdRegisterCacheTest, WritesTheFileWholeWithItsKeysInOrder)
{
    const RegisterRows rows{{"J32.9", "Sinusitis"}, {"H91.2G+R", "Hörsturz \"rechts\""}, {"A00", "x"}};
    ASSERT_TRUE(cache.write("user-1", rows, "abc", true).has_value());
    QFile file(path("user-1"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\n"
                                         "  \"schema_version\": 2,\n"
                                         "  \"user_id\": \"user-1\",\n"
                                         "  \"prompt_hash\": \"abc\",\n"
                                         "  \"row_strict\": true,\n"
                                         "  \"rows\": {\n"
                                         "    \"J32.9\": \"Sinusitis\",\n"
                                         "    \"H91.2G+R\": \"Hörsturz \\\"rechts\\\"\",\n"
                                         "    \"A00\": \"x\"\n"
                                         "  }\n"
                                         "}"));
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    const auto back = cache.read("user-1");
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, (CachedRegisterVocabulary{"abc", true, rows}));

    cache.remove("user-1");
    EXPECT_FALSE(QFile::exists(path("user-1")));
    cache.remove("user-1");  // nothing there: no fault
}

TEST_F(IcdRegisterCacheTest, UnusableFilesAreRefusedWithAReason)
{
    struct Case {
        QByteArray bytes;
        QString reason;
    };
    const QList<Case> cases = {
        {"not json", "invalid JSON"},
        {"[]", "not hold an object"},
        {R"({"schema_version": 1, "user_id": "u1", "rows": {"A": "b"}})", "schema_version"},
        {R"({"schema_version": "2", "user_id": "u1", "rows": {"A": "b"}})", "schema_version"},
        {R"({"schema_version": 2, "user_id": "u2", "rows": {"A": "b"}})", "another user"},
        {R"({"schema_version": 2, "user_id": "u1", "rows": {}})", "rows is empty"},
        {R"({"schema_version": 2, "user_id": "u1", "rows": ["A"]})", "rows is not an object"},
        {R"({"schema_version": 2, "user_id": "u1", "rows": {"A": "b"}, "prompt_hash": 5})", "prompt_hash"},
        {R"({"schema_version": 2, "user_id": "u1", "rows": {"A": "b"}, "row_strict": "yes"})", "row_strict"},
    };
    for (const Case& c : cases) {
        put("u1", c.bytes);
        const auto read = cache.read("u1");
        ASSERT_FALSE(read.has_value()) << c.bytes.constData();
        EXPECT_TRUE(read.error().contains(c.reason)) << read.error().toStdString();
    }
    // Absent optional members take their defaults; values become text.
    put("u1", R"({"schema_version": 2, "user_id": "u1", "rows": {"A": 1, "B": null}})");
    const auto defaults = cache.read("u1");
    ASSERT_TRUE(defaults.has_value() && defaults->has_value());
    EXPECT_EQ(**defaults, (CachedRegisterVocabulary{"", false, {{"A", "1"}, {"B", ""}}}));

    const auto missing = cache.read("nobody");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(IcdRegisterCacheTest, OnlyPlainUserIdsNameAFile)
{
    for (const QString& id : {QStringLiteral("../../etc/x"), QStringLiteral("a/b"), QStringLiteral(""),
                              QStringLiteral("ü"), QString(65, QLatin1Char('a')), QStringLiteral("a b")}) {
        EXPECT_FALSE(RegisterVocabularyCache::isFileSafeUserId(id)) << id.toStdString();
        EXPECT_TRUE(cache.filePath(id).isEmpty());
        EXPECT_FALSE(cache.write(id, {{"A", "b"}}, "h", false).has_value());
    }
    EXPECT_TRUE(RegisterVocabularyCache::isFileSafeUserId("2b0c5e0a-4f7e-4f7b-9a5c-0d1e2f3a4b5c"));
    EXPECT_TRUE(RegisterVocabularyCache::isFileSafeUserId(QString(64, QLatin1Char('a'))));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(IcdRegisterCacheTest, AFailedWriteReportsAndLeavesNoPartialFile)
{
    // The file's place is taken by a folder: the write cannot be committed.
    QDir().mkpath(path("u1"));
    const auto blocked = cache.write("u1", {{"A", "new"}}, "h2", false);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().contains("icd_register_vocabulary_u1.json")) << blocked.error().toStdString();
    EXPECT_EQ(QDir(cache.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"icd_register_vocabulary_u1.json"});
    EXPECT_TRUE(QFileInfo(path("u1")).isDir());

    // The folder cannot be made: a file stands where it would go.
    QFile blocker(dir.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RegisterVocabularyCache underFile(blocker.fileName() + QStringLiteral("/sub"));
    const auto noFolder = underFile.write("u1", {{"A", "b"}}, "h", false);
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_TRUE(noFolder.error().contains("folder"));
}

TEST_F(IcdRegisterCacheTest, WithoutAFolderNothingIsReadOrWritten)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    RegisterVocabularyCache none{QString()};
    EXPECT_TRUE(none.filePath("u1").isEmpty());
    const auto written = none.write("u1", {{"A", "b"}}, "h", false);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), QStringLiteral("no configuration folder"));
    const auto read = none.read("u1");
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "nothing in the working folder";
    QDir::setCurrent(before);
}

}  // namespace
}  // namespace nuvra
