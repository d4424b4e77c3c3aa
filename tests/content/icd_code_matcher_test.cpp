/*
 * Runs the ICD code matcher against a fake hosted service, a temporary cache folder and a
 * catalogue, and checks where its answers come from. Signing in picks the user; loading serves
 * that user's cache file and starts a background read of two tables. A read that brings something
 * new replaces the vocabulary, raises the change count and rewrites the file, while failed or late
 * reads must leave everything as it was. Searches and lookups are checked for a loose register,
 * which the catalogue tops up, and for a row-strict one, which stands alone.
 */
#include "content/code_catalogs.h"
#include "content/icd_code_matcher.h"
#include "content/icd_code_notation.h"
#include "platform/log.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"

#include "fakes/fake_supabase.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

using fakes::FakeSupabase;
using fakes::SupabaseFault;

const QString kPassword = QStringLiteral("Sprechstunde-2024!");
const QString kEmailA = QStringLiteral("praxis-a@example.org");
const QString kEmailB = QStringLiteral("praxis-b@example.org");
// The register's rows take the place of `$code_catalog`, as a block in doubled braces with one row
// per line in list order.
const QString kPrompt = QStringLiteral("Kodiere nach dem Register der Praxis:\n$code_catalog\nNur diese Codes.");

// The rows cover a code with suffixes, descriptions split by "|" with and without spaces, and a
// lower-case code. The merged prompt and the expected cache file repeat them by hand, so a change
// here has to be made there too.
QJsonArray registerCodes()
{
    return QJsonArray{
        QJsonObject{{"code", "H91.2G+R"}, {"description", "Hörsturz rechts|akuter Hörsturz"}},
        QJsonObject{{"code", "J32.9"}, {"description", "Chronische NNH-Entzündung"}},
        QJsonObject{{"code", "r04.0"}, {"description", "Nasenbluten | Epistaxis rezidivierend"}},
    };
}

// The prompt and cache file as the hosted rows above must give them, written out by hand.
const QString kMergedPrompt = QStringLiteral(
    "Kodiere nach dem Register der Praxis:\n"
    "{{\n"
    "  \"H91.2G+R\": \"Hörsturz rechts|akuter Hörsturz\",\n"
    "  \"J32.9\": \"Chronische NNH-Entzündung\",\n"
    "  \"r04.0\": \"Nasenbluten | Epistaxis rezidivierend\"\n"
    "}}\n"
    "Nur diese Codes.");

QByteArray expectedCacheBytes(const QString& userId, bool strict)
{
    // The hash covers the prompt with the rows filled in and keeps the first 32 of its 64 hex
    // digits. The strict flag is not part of it, so a change of the flag alone leaves the hash the
    // same and has to be noticed separately.
    const QByteArray hash =
        QCryptographicHash::hash(kMergedPrompt.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    // The file is put together as text, so that the key order, the indentation and the missing
    // final line break are compared as well.
    return "{\n  \"schema_version\": 2,\n  \"user_id\": \"" + userId.toUtf8() + "\",\n  \"prompt_hash\": \"" + hash
           + "\",\n  \"row_strict\": " + (strict ? "true" : "false")
           + ",\n  \"rows\": {\n"
             "    \"H91.2G+R\": \"Hörsturz rechts|akuter Hörsturz\",\n"
             "    \"J32.9\": \"Chronische NNH-Entzündung\",\n"
             "    \"r04.0\": \"Nasenbluten | Epistaxis rezidivierend\"\n"
             "  }\n}";
}

// A fault on GET requests below one path; the tweak sets what goes wrong.
template <typename Tweak>
SupabaseFault getFault(const char* path, Tweak tweak)
{
    // The tweak runs last, so it can also override the method and path set here.
    SupabaseFault fault;
    fault.method = "GET";
    fault.pathPrefix = QString::fromLatin1(path);
    tweak(fault);
    return fault;
}

QStringList codesOf(const QList<CodeEntry>& entries)
{
    QStringList codes;
    for (const CodeEntry& e : entries)
        codes << e.code;
    return codes;
}

// Each test gets its own service, folder, client and matcher, with two users to switch between.
// Only the catalogue is shared by the whole suite, since it is loaded once and the tests only read
// it.
class IcdCodeMatcherIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        catalog = new AssetIcdCatalog();
        ASSERT_TRUE(test::await(catalog->ensureLoaded()).has_value());
    }
    static void TearDownTestSuite()
    {
        // By now the fixtures, and with them the matchers that hold this raw pointer, have been
        // destroyed.
        delete catalog;
        catalog = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        userA = fake.addUser(kEmailA, kPassword);
        userB = fake.addUser(kEmailB, kPassword);
        SupabaseOptions options;
        options.url = fake.baseUrl();
        options.anonKey = fake.anonKey();
        // Without automatic refresh, no timed token request of the client mixes with those the
        // tests count.
        options.autoRefresh = false;
        options.requestTimeout = 3s;
        client = std::make_unique<SupabaseClient>(http, store, options);
        matcher = makeMatcher();
    }

    std::unique_ptr<IcdCodeMatcher> makeMatcher(std::chrono::milliseconds timeout = 3s)
    {
        // Matchers made here share the client, the folder and the catalogue, so a second one
        // behaves like a restart of the app for the same user. The timeout is the matcher's own
        // limit for a source read, apart from the client's 3 s.
        return std::make_unique<IcdCodeMatcher>(QPointer<SupabaseClient>(client.get()), folder(), catalog,
                                                IcdCodeMatcherOptions{timeout});
    }

    // Neither of the two nested folders exists at first, so the matcher has to create them before
    // it can write its file.
    QString folder() const { return dir.path() + QStringLiteral("/Quorvel Labs/Quorvel"); }
    QString cachePath(const QString& user) const
    {
        return folder() + QStringLiteral("/icd_register_vocabulary_") + user + QStringLiteral(".json");
    }
    QByteArray cacheBytes(const QString& user) const
    {
        QFile file(cachePath(user));
        // A missing file gives empty bytes, which fails a comparison with the expected content
        // just as a wrong file does.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void signIn(const QString& email)
    {
        const auto response = test::await(client->auth().signInWithPassword(email, kPassword));
        // A failing ASSERT leaves only this helper; the calling test goes on, signed out.
        ASSERT_TRUE(response.has_value()) << response.error().toString().toStdString();
    }
    void signOut() { ASSERT_TRUE(test::await(client->auth().signOut()).has_value()); }

    // The hosted rows of one user; other users' rows stay.
    void seed(const QString& user, QJsonValue strict, std::optional<QJsonObject> category)
    {
        // The fake is given whole tables, so the rows of both users are remembered in the two maps
        // and sent again on each call. Without a category the user's register row is removed,
        // which the service answers as an empty result and not as an error.
        QJsonObject userRow{{"user_id", user}, {"icd_row_strict", strict}};
        usersRows[user] = userRow;
        if (category) {
            // The two key columns are filled in here, so callers pass only the content columns.
            QJsonObject row = *category;
            row.insert("user_id", user);
            row.insert("category_key", "icd");
            categoryRows[user] = row;
        } else {
            categoryRows.remove(user);
        }
        QJsonArray users, categories;
        for (const QJsonObject& row : usersRows)
            users.append(row);
        for (const QJsonObject& row : categoryRows)
            categories.append(row);
        // Another category of the same user must not be taken for the register.
        categories.append(QJsonObject{{"user_id", user}, {"category_key", "history"}, {"system_prompt", "x"}});
        fake.setRows("users", users);
        fake.setRows("user_report_categories", categories);
    }
    void seedRegister(const QString& user, bool strict)
    {
        seed(user, strict, QJsonObject{{"system_prompt", kPrompt}, {"code_catalog", registerCodes()}});
    }

    // Loads and waits for the background refresh that the load starts.
    void loadAndRefresh(IcdCodeMatcher& target)
    {
        ASSERT_TRUE(test::await(target.ensureLoaded()).has_value());
        // Loading returns while its background read may still be running. This call joins that
        // read instead of starting another, which is why the first test finds exactly one request
        // per table.
        test::await(target.refreshVocabulary());
    }

    static AssetIcdCatalog* catalog;
    QTemporaryDir dir;
    FakeSupabase fake;
    HttpClient http;
    InMemorySecureStore store;
    std::unique_ptr<SupabaseClient> client;
    // Members are destroyed in reverse order, so the matcher goes before the client it uses, and
    // the client before its HTTP object and store.
    std::unique_ptr<IcdCodeMatcher> matcher;
    QString userA, userB;
    QMap<QString, QJsonObject> usersRows, categoryRows;
};

AssetIcdCatalog* IcdCodeMatcherIntegrationTest::catalog = nullptr;

TEST_F(IcdCodeMatcherIntegrationTest, RefreshReadsTheUsersRowsAndCachesTheExactFile)
{
    seedRegister(userA, false);
    // The other user's flag is the opposite one, so taking the wrong row would turn the result
    // strict.
    seedRegister(userB, true);
    signIn(kEmailA);
    fake.clearRequests();
    loadAndRefresh(*matcher);

    const auto users = fake.requests("GET", "/rest/v1/users");
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0].queryValue("select"), "icd_row_strict");
    EXPECT_EQ(users[0].queryValue("user_id"), "eq." + userA);
    EXPECT_EQ(users[0].queryValue("limit"), "1");
    EXPECT_EQ(users[0].header("Authorization"), "Bearer " + client->auth().session()->accessToken.toUtf8());
    EXPECT_EQ(users[0].header("apikey"), fake.anonKey().toUtf8());
    const auto categories = fake.requests("GET", "/rest/v1/user_report_categories");
    ASSERT_EQ(categories.size(), 1);
    EXPECT_EQ(categories[0].queryValue("select"), "*");
    EXPECT_EQ(categories[0].queryValue("user_id"), "eq." + userA);
    EXPECT_EQ(categories[0].queryValue("category_key"), "eq.icd");

    EXPECT_TRUE(matcher->hasRegisterLoose());
    // Loading without a cache file does not count as a change; this one comes from the source
    // read.
    EXPECT_EQ(matcher->changeCount(), 1);
    EXPECT_EQ(cacheBytes(userA), expectedCacheBytes(userA, false));
    EXPECT_FALSE(QFile::exists(cachePath(userB)));

    // Same prompt and flag again: nothing is rebuilt or written.
    QFile::remove(cachePath(userA));
    // The file has just been deleted, so a needless write would bring it back. The count of 2
    // below shows that the tables were read all the same.
    test::await(matcher->refreshVocabulary());
    EXPECT_EQ(fake.count("GET", "/rest/v1/user_report_categories"), 2);
    EXPECT_EQ(matcher->changeCount(), 1);
    EXPECT_FALSE(QFile::exists(cachePath(userA)));

    // The flag alone changes: rebuilt and written again.
    seedRegister(userA, true);
    test::await(matcher->refreshVocabulary());
    EXPECT_TRUE(matcher->hasRegisterStrict());
    EXPECT_EQ(matcher->changeCount(), 2);
    EXPECT_EQ(cacheBytes(userA), expectedCacheBytes(userA, true));
}

TEST_F(IcdCodeMatcherIntegrationTest, ANewInstanceServesFromDiskWhileTheSourceIsHeld)
{
    seedRegister(userA, false);
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    // With the first matcher gone, only the cache file can carry the register over to the next
    // one.
    matcher.reset();

    // With `times` at -1 the fault does not wear off, so no read of this table can succeed for the
    // rest of the test.
    fake.addFault(getFault("/rest/v1/users", [](SupabaseFault& f) { f.times = -1; f.stall = true; }));
    auto second = makeMatcher(300ms);
    LogCapture logs;
    ASSERT_TRUE(test::await(second->ensureLoaded()).has_value());
    EXPECT_TRUE(second->isLoaded());
    EXPECT_TRUE(second->hasRegisterLoose());
    // The count starts anew with each instance, and a vocabulary taken from disk counts as a
    // change.
    EXPECT_EQ(second->changeCount(), 1);
    EXPECT_EQ(codesOf(second->search("hörst")).value(0), "H91.2G+R");
    ASSERT_TRUE(test::waitUntil([&] { return fake.count("GET", "/rest/v1/users") == 1; }));
    EXPECT_FALSE(logs.contains("[REGISTER_VOCAB] source read failed"));

    // The held read runs out: the disk vocabulary stays.
    test::await(second->refreshVocabulary());
    // A single failure line shows that the call waited for the read already held; a read of its
    // own would have stalled and logged a second one.
    EXPECT_EQ(logs.count("[REGISTER_VOCAB] source read failed: "), 1);
    EXPECT_TRUE(second->hasRegisterLoose());
    EXPECT_EQ(cacheBytes(userA), expectedCacheBytes(userA, false));
}

TEST_F(IcdCodeMatcherIntegrationTest, LooseAndStrictRegistersAnswerDifferently)
{
    seedRegister(userA, false);
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    ASSERT_TRUE(matcher->hasRegisterLoose());

    // Loose: the first "|" part is shown, the others and the catalogue's names find the row; the
    // catalogue fills up without repeating a register code in another spelling.
    EXPECT_EQ(matcher->search("hörst"), (QList<CodeEntry>{{"H91.2G+R", "Hörsturz rechts"}}));
    // The word stands only in the second part of the description, which is searched although it is
    // not shown.
    EXPECT_EQ(codesOf(matcher->search("akuter")).value(0), "H91.2G+R");
    // The spelling with "oe" matches "ö". Only the register's row is listed, because catalogue
    // hits with the same code key are left out.
    EXPECT_EQ(codesOf(matcher->search("hoersturz")), QStringList{"H91.2G+R"});
    EXPECT_EQ(codesOf(matcher->search("epistaxis")), QStringList{"r04.0"});
    // No register row matches, so the result is the catalogue's own, in its order.
    EXPECT_EQ(matcher->search("otitis media"), catalog->search("otitis media"));
    EXPECT_EQ(matcher->search("otitis media", 3).size(), 3);
    // The register's hit leads, and the catalogue's hits follow it without listing J32.9 a second
    // time.
    EXPECT_EQ(codesOf(matcher->searchCodeFirst("j32.")).mid(0, 3), (QStringList{"J32.9", "J32", "J32.0"}));
    // Lookup ignores case and outer spaces and, unlike the loose search, returns the whole
    // description with all its "|" parts.
    EXPECT_EQ(matcher->lookup(" h91.2G+R "), (CodeEntry{"H91.2G+R", "Hörsturz rechts|akuter Hörsturz"}));
    EXPECT_EQ(matcher->lookup("H66.9"), catalog->lookup("H66.9"));
    // Names are compared without regard to case, outer spaces or the spelling of umlauts, and one
    // "|" part is enough for a match.
    EXPECT_TRUE(matcher->containsName("  hoersturz RECHTS "));
    EXPECT_TRUE(matcher->containsName("Idiopathischer Hörsturz"));
    EXPECT_TRUE(matcher->search("", 5).isEmpty());
    EXPECT_TRUE(matcher->search("otitis", 0).isEmpty());

    // Row-strict: the whole description, the register alone.
    seedRegister(userA, true);
    test::await(matcher->refreshVocabulary());
    ASSERT_TRUE(matcher->hasRegisterStrict());
    EXPECT_EQ(matcher->search("hörst"), (QList<CodeEntry>{{"H91.2G+R", "Hörsturz rechts|akuter Hörsturz"}}));
    EXPECT_TRUE(matcher->search("otitis media").isEmpty());
    EXPECT_TRUE(matcher->searchCodeFirst("H66").isEmpty());
    // The catalogue's names still help to find a register row in strict mode. They are not
    // accepted as names themselves, as the `containsName` check below shows.
    EXPECT_EQ(codesOf(matcher->search("idiopathisch")), QStringList{"H91.2G+R"});
    EXPECT_FALSE(matcher->lookup("H66.9").has_value());
    EXPECT_FALSE(matcher->containsName("Idiopathischer Hörsturz"));
    EXPECT_TRUE(matcher->containsName("Chronische NNH-Entzündung"));
}

// The loose search as written out: the register's hits, then the catalogue's hits for twice the
// limit whose code key is new, until the limit.
QList<CodeEntry> looseSearchAsWritten(const IcdCodeMatcher& matcher, const AssetIcdCatalog& catalog,
                                      const QString& query, int limit, bool codeFirst)
{
    QList<CodeEntry> result = codeFirst ? matcher.registerIndex().searchCodeFirst(query, limit)
                                        : matcher.registerIndex().search(query, limit);
    // A register that fills the limit by itself leaves the catalogue out altogether.
    if (result.size() >= limit)
        return result;
    // Keys make different spellings of a code equal: "H90.3G", "h90.3" and "H90.3." share one, so
    // only the first of them is kept.
    QSet<QString> keys;
    for (const CodeEntry& entry : result)
        keys.insert(icdCodeKey(entry.code));
    // Only the first `2 * limit` hits are considered. If too many of them are repeats, the result
    // stays below the limit even where the catalogue has more to offer.
    const QList<CodeEntry> hits = codeFirst ? catalog.searchCodeFirst(query, 2 * limit) : catalog.search(query, 2 * limit);
    for (const CodeEntry& entry : hits) {
        if (result.size() >= limit)
            break;
        if (keys.contains(icdCodeKey(entry.code)))
            continue;
        // The key of an appended hit is recorded too, so repeats within the catalogue are dropped
        // as well as repeats of the register.
        keys.insert(icdCodeKey(entry.code));
        result.append(entry);
    }
    return result;
}

TEST_F(IcdCodeMatcherIntegrationTest, TheLooseTopUpEqualsTheSearchWithTwiceTheLimit)
{
    // Register rows that repeat catalogue codes in other notations, so that repeats are skipped.
    seed(userA, false,
         QJsonObject{{"system_prompt", kPrompt},
                     {"code_catalog", QJsonArray{QJsonObject{{"code", "H91.2G+R"}, {"description", "Hörsturz rechts"}},
                                                 QJsonObject{{"code", "h91.1"}, {"description", "Altersschwerhörigkeit"}},
                                                 QJsonObject{{"code", "H90.3G"}, {"description", "Schwerhörigkeit beidseits"}},
                                                 QJsonObject{{"code", "H90.5."}, {"description", "Innenohrschwerhörigkeit"}},
                                                 QJsonObject{{"code", "H81.1G+L"}, {"description", "Lagerungsschwindel"}},
                                                 QJsonObject{{"code", "J32.9"}, {"description", "Chronische Sinusitis"}}}}});
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    ASSERT_TRUE(matcher->hasRegisterLoose());
    int compared = 0;
    for (const char* query : {"h", "H9", "h90", "H90.", "hör", "schwerh", "schw", "sinus", "J3", "j32.", "ohr", "o",
                              "a", "schwindel", "lager", "zz"}) {
        // Small limits as the editors ask, and large ones.
        for (const int limit : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 40, 100}) {
            for (const bool codeFirst : {false, true}) {
                const QList<CodeEntry> found = codeFirst ? matcher->searchCodeFirst(query, limit)
                                                         : matcher->search(query, limit);
                ASSERT_EQ(found, looseSearchAsWritten(*matcher, *catalog, query, limit, codeFirst))
                    << query << " limit " << limit << " code first " << codeFirst;
                // Two empty lists are equal without showing anything, so only comparisons with
                // hits are counted.
                compared += found.isEmpty() ? 0 : 1;
            }
        }
    }
    // Sixteen queries, sixteen limits and two search orders make 512 comparisons, of which more
    // than 300 must have had hits.
    EXPECT_GT(compared, 300);
}

TEST_F(IcdCodeMatcherIntegrationTest, RepeatsInTheCatalogueTakeTheSearchWithTwiceTheLimit)
{
    // A catalogue whose codes repeat apart from case and final dot: its first hits can all be
    // repeats of the register's, and only the doubled search leaves new codes.
    QJsonArray codes;
    // H90.3 and H90.5 come in three spellings each, so these ten entries have only six different
    // keys.
    for (const char* code : {"H90", "H90.3", "h90.3", "H90.3.", "H90.5", "h90.5", "H90.5.", "H90.6", "H90.7", "H90.8"})
        codes.append(QJsonObject{{"code", code}, {"klassentitel", QStringLiteral("Schwerhörigkeit ") + code}});
    const QString path = dir.filePath("repeating_catalogue.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"codes", codes}}).toJson());
    // Closing writes out what is still buffered; the catalogue opened next reads the same file.
    file.close();
    AssetIcdCatalog repeating(path);
    ASSERT_TRUE(test::await(repeating.ensureLoaded()).has_value());

    seed(userA, false,
         QJsonObject{{"system_prompt", kPrompt},
                     {"code_catalog", QJsonArray{QJsonObject{{"code", "H90.3G"}, {"description", "Register eins"}},
                                                 QJsonObject{{"code", "H90.5G+R"}, {"description", "Register zwei"}}}}});
    signIn(kEmailA);
    // This matcher is built directly because it needs the other catalogue, which is declared
    // before it and so outlives it.
    IcdCodeMatcher loose(QPointer<SupabaseClient>(client.get()), folder(), &repeating);
    loadAndRefresh(loose);
    ASSERT_TRUE(loose.hasRegisterLoose());
    // The register gives two; of the catalogue's first four code hits three repeat them, so only
    // the doubled search reaches "H90.6".
    EXPECT_EQ(codesOf(loose.searchCodeFirst("h90.", 4)), (QStringList{"H90.3G", "H90.5G+R", "H90", "H90.6"}));
    for (const char* query : {"h90", "H90.", "schwer", "h", "90.5", "register"}) {
        // With six different keys in register and catalogue together, limits from 7 up cannot be
        // filled, so the loop also covers searches that run out of hits.
        for (int limit = 1; limit <= 12; ++limit) {
            for (const bool codeFirst : {false, true}) {
                const QList<CodeEntry> found = codeFirst ? loose.searchCodeFirst(query, limit) : loose.search(query, limit);
                ASSERT_EQ(found, looseSearchAsWritten(loose, repeating, query, limit, codeFirst))
                    << query << " limit " << limit << " code first " << codeFirst;
            }
        }
    }
}

TEST_F(IcdCodeMatcherIntegrationTest, WrittenCodesResolveThroughTheFallbacks)
{
    // The register is strict, so the catalogue cannot answer for a code that the fallbacks fail to
    // find. The four rows are a bare code, a lower-case one with a final dot, one with a side and
    // one marked Z.
    seed(userA, true,
         QJsonObject{{"system_prompt", "$code_catalog"},
                     {"code_catalog", QJsonArray{QJsonObject{{"code", "H91.2"}, {"description", "Hörsturz"}},
                                                 QJsonObject{{"code", "j32.9."}, {"description", "NNH"}},
                                                 QJsonObject{{"code", "H90.3G+B"}, {"description", "SES bds."}},
                                                 QJsonObject{{"code", "H66.0Z"}, {"description", "Z. n. OMA"}}}}});
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    ASSERT_TRUE(matcher->hasRegisterStrict());
    struct Case {
        QString written;
        std::optional<RegisterRow> row;
    };
    // A code that is not found as written is tried without its side, and one marked G also as the
    // bare code. The answer has the register's spelling with the G put back but not the side:
    // "J32.9G" finds "j32.9." and gives "j32.9.G", while "H91.2G+R" finds "H91.2" and gives
    // "H91.2G".
    const QList<Case> cases = {
        {"H91.2", RegisterRow{"H91.2", "Hörsturz"}},
        {"H91.2G+R", RegisterRow{"H91.2G", "Hörsturz"}},  // side dropped: the hit had none
        {"H91.2+G", RegisterRow{"H91.2G", "Hörsturz"}},
        {"H91.2+R", RegisterRow{"H91.2", "Hörsturz"}},
        {"H91.2V", std::nullopt},  // only G falls back to the bare code
        {"H91.2Z+R", std::nullopt},
        {"h91.2.", RegisterRow{"H91.2", "Hörsturz"}},  // code part compared in upper case
        {"J32.9", RegisterRow{"j32.9.", "NNH"}},       // the register's spelling
        {"J32.9G", RegisterRow{"j32.9.G", "NNH"}},
        {"H90.3G+B", RegisterRow{"H90.3G+B", "SES bds."}},
        {"h90.3G+B", RegisterRow{"H90.3G+B", "SES bds."}},
        {"H90.3G", std::nullopt},  // the register names a side, the written code none
        {"H90.3G+L", std::nullopt},
        {"H90.3", std::nullopt},
        {"H66.0Z", RegisterRow{"H66.0Z", "Z. n. OMA"}},
        {"H66.0", std::nullopt},
        {"H66.0g", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matcher->resolveCode(c.written), c.row) << c.written.toStdString();
    // Lookup also ignores the final dot, and it returns the code as the register spells it.
    EXPECT_EQ(matcher->lookup("j32.9"), (CodeEntry{"j32.9.", "NNH"}));
}

TEST_F(IcdCodeMatcherIntegrationTest, ARegisterThatGoesAwayIsDroppedOnlyWhenLoose)
{
    seedRegister(userA, false);
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    ASSERT_TRUE(QFile::exists(cachePath(userA)));

    // The user's category row is gone, so the read succeeds and says that there is no register.
    // That is an answer to act on, unlike the failed reads tested further down.
    seed(userA, false, std::nullopt);
    test::await(matcher->refreshVocabulary());
    EXPECT_FALSE(matcher->hasVocabulary());
    // Dropping the register is a change of its own, so that whoever watches the count learns of
    // it.
    EXPECT_EQ(matcher->changeCount(), 2);
    // If the file stayed, the next start would serve the dropped register again.
    EXPECT_FALSE(QFile::exists(cachePath(userA)));
    EXPECT_TRUE(matcher->search("hörst").isEmpty());
    // A signed-in user without a register gets nothing from the catalogue either.
    ASSERT_TRUE(catalog->lookup("H66.9").has_value());
    // The check just before shows that the catalogue knows this code, so the miss is the matcher's
    // decision and not a gap in the data.
    EXPECT_FALSE(matcher->lookup("H66.9").has_value());
    EXPECT_FALSE(matcher->lookup("H91.2G+R").has_value());
    ASSERT_TRUE(catalog->containsName("Idiopathischer Hörsturz"));
    EXPECT_FALSE(matcher->containsName("Idiopathischer Hörsturz"));

    // A row-strict register whose block does not parse keeps the last good vocabulary.
    seedRegister(userA, true);
    test::await(matcher->refreshVocabulary());
    ASSERT_TRUE(matcher->hasRegisterStrict());
    LogCapture logs;
    // The prompt has no placeholder and the list is null, so there is no block to parse. The
    // strict flag arrives with the same read and makes the matcher keep its vocabulary and file.
    seed(userA, true, QJsonObject{{"system_prompt", "Register folgt"}, {"code_catalog", QJsonValue()}});
    test::await(matcher->refreshVocabulary());
    EXPECT_TRUE(logs.contains("[REGISTER_VOCAB] row-strict user but icd block did not parse"));
    EXPECT_TRUE(matcher->hasRegisterStrict());
    EXPECT_EQ(cacheBytes(userA), expectedCacheBytes(userA, true));
}

TEST_F(IcdCodeMatcherIntegrationTest, FailedSourceReadsKeepEverything)
{
    seedRegister(userA, false);
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    const QString hash = *matcher->promptHash();
    struct Case {
        const char* name;
        std::optional<SupabaseFault> fault;
        QJsonValue strict;
        QJsonObject category;
    };
    // If one of the reads below were taken as good, this category would count as no register and
    // empty the loose vocabulary. Its survival therefore shows that nothing from a failed read was
    // applied.
    const QJsonObject noRegister{{"system_prompt", "ohne"}, {"code_catalog", QJsonArray{}}};
    const QList<Case> cases = {
        {"server error", getFault("/rest/v1/users", [](SupabaseFault& f) { f.status = 500; f.body = R"({"message":"down"})"; }),
         false, noRegister},
        {"refused", getFault("/rest/v1/user_report_categories",
                             [](SupabaseFault& f) {
                                 f.status = 401;
                                 f.body = R"({"code":"PGRST301","message":"JWT expired"})";
                             }),
         false, noRegister},
        {"not JSON", getFault("/rest/v1/users", [](SupabaseFault& f) { f.malformedJson = true; }), false,
         noRegister},
        {"cut", getFault("/rest/v1/user_report_categories",
                                 [](SupabaseFault& f) {
                                     // The HTTP stack retries a cut GET once on its own.
                                     f.cut = true;
                                     f.times = -1;
                                 }), false,
         noRegister},
        {"flag of the wrong type", std::nullopt, "ja", noRegister},
        {"prompt of the wrong type", std::nullopt, false, QJsonObject{{"system_prompt", 7}, {"code_catalog", QJsonArray{}}}},
        {"list that is no list", std::nullopt, false,
         QJsonObject{{"system_prompt", "x"}, {"code_catalog", QJsonObject{{"H91.2", "x"}}}}},
    };
    // One matcher goes through all the cases, so the change count of 1 also shows that none of the
    // earlier ones altered it.
    for (const Case& c : cases) {
        seed(userA, c.strict, c.category);
        // The lasting fault of the "cut" case would otherwise reach into the cases after it, which
        // are meant to fail through their data alone.
        fake.clearFaults();
        if (c.fault)
            fake.addFault(*c.fault);
        // A new capture in each round starts its count at zero, so the expected single line
        // belongs to this case.
        LogCapture logs;
        test::await(matcher->refreshVocabulary());
        EXPECT_EQ(logs.count("[REGISTER_VOCAB] source read failed: "), 1) << c.name;
        EXPECT_TRUE(matcher->hasRegisterLoose()) << c.name;
        EXPECT_EQ(matcher->promptHash(), hash) << c.name;
        EXPECT_EQ(matcher->changeCount(), 1) << c.name;
        EXPECT_EQ(cacheBytes(userA), expectedCacheBytes(userA, false)) << c.name;
    }
}

TEST_F(IcdCodeMatcherIntegrationTest, AHangingReadEndsAtItsLimit)
{
    seedRegister(userA, false);
    signIn(kEmailA);
    // The client would give up only after its own 3 s; the matcher's limit must end the read first.
    ASSERT_EQ(client->options().requestTimeout, 3s);
    // The fixture's matcher allows 3 s like the client, which could not show whose limit ended the
    // read.
    matcher = makeMatcher(150ms);
    // The fault is used up by the first read, so the last refresh of this test succeeds without
    // clearing it.
    fake.addFault(getFault("/rest/v1/user_report_categories", [](SupabaseFault& f) { f.stall = true; }));
    LogCapture logs;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    test::await(matcher->refreshVocabulary());
    // The bounds leave room around the 150 ms limit: down to 100 ms for coarse timers, and up to
    // 1500 ms for a slow machine, which is still half of the client's 3 s.
    EXPECT_GE(clock.elapsed(), 100) << "the read was given its time";
    EXPECT_LT(clock.elapsed(), 1500) << "the read ended at the client's time-out, not at the matcher's limit";
    EXPECT_EQ(logs.count("[REGISTER_VOCAB] source read failed: "), 1);
    EXPECT_FALSE(matcher->hasVocabulary());
    // The shared refresh is over: the next one asks again and succeeds.
    test::await(matcher->refreshVocabulary());
    EXPECT_TRUE(matcher->hasRegisterLoose());
}

TEST_F(IcdCodeMatcherIntegrationTest, AUserSwitchDuringAHeldRefreshAppliesNothing)
{
    seedRegister(userA, false);
    // The second user has no register, so any vocabulary or file found after the switch could only
    // be the first user's.
    seed(userB, false, std::nullopt);
    signIn(kEmailA);
    fake.addFault(getFault("/rest/v1/user_report_categories", [](SupabaseFault& f) { f.delayMs = 250; }));
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    // The switch has to wait until the request has reached the service; otherwise the sign-out
    // could come before there is a read to overtake.
    ASSERT_TRUE(test::waitUntil([&] { return fake.count("GET", "/rest/v1/user_report_categories") == 1; }));

    signOut();
    signIn(kEmailB);
    // The matcher follows the sign-in by itself, before anything is loaded for the new user.
    EXPECT_EQ(matcher->userId(), userB);
    // Let A's delayed answer arrive.
    test::spinFor(400ms);
    EXPECT_FALSE(matcher->hasVocabulary());
    // Nothing had been shown before the switch, so neither the sign-out nor the late answer counts
    // as a change.
    EXPECT_EQ(matcher->changeCount(), 0);
    EXPECT_FALSE(QFile::exists(cachePath(userA)));
    EXPECT_FALSE(QFile::exists(cachePath(userB)));

    loadAndRefresh(*matcher);
    EXPECT_FALSE(matcher->hasVocabulary());
    EXPECT_EQ(fake.requests("GET", "/rest/v1/users").last().queryValue("user_id"), "eq." + userB);
}

TEST_F(IcdCodeMatcherIntegrationTest, ALateAnswerForThePreviousUserLeavesTheNextUsersRegister)
{
    // B's register is on disk; A has none, and A's answer saying so arrives after B signed in.
    seedRegister(userB, false);
    seed(userA, false, std::nullopt);
    signIn(kEmailB);
    // This puts the second user's cache file in place, from which the register is served later in
    // the test.
    loadAndRefresh(*matcher);
    ASSERT_TRUE(matcher->hasRegisterLoose());
    signOut();
    signIn(kEmailA);
    fake.addFault(getFault("/rest/v1/user_report_categories", [](SupabaseFault& f) { f.delayMs = 250; }));
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    // The first request to this table was the read for B above; the second is A's, which is now
    // being held back.
    ASSERT_TRUE(test::waitUntil([&] { return fake.count("GET", "/rest/v1/user_report_categories") == 2; }));

    signOut();
    signIn(kEmailB);
    // This load starts a background read of its own. It brings the same prompt and flag as the
    // file, so it does not move the count taken below.
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    ASSERT_TRUE(matcher->hasRegisterLoose()) << "served from B's file";
    const int changes = matcher->changeCount();
    test::spinFor(400ms);
    EXPECT_TRUE(matcher->hasRegisterLoose()) << "A's answer must not empty B's register";
    EXPECT_EQ(matcher->changeCount(), changes);
    // The file is checked as well, because a register that is found to be gone also has its file
    // deleted.
    EXPECT_EQ(cacheBytes(userB), expectedCacheBytes(userB, false));
}

TEST_F(IcdCodeMatcherIntegrationTest, SignOutAndAnotherUserResetTheMatcher)
{
    seedRegister(userA, false);
    seed(userB, false, std::nullopt);
    signIn(kEmailA);
    loadAndRefresh(*matcher);
    ASSERT_TRUE(matcher->hasRegisterLoose());
    int seen = 0;
    QObject::connect(matcher.get(), &IcdCodeMatcher::changeCountChanged, [&](int count) { seen = count; });

    // Sections must learn at once that the register is gone, so that they fall back to the catalogue.
    signOut();
    EXPECT_FALSE(matcher->hasVocabulary());
    EXPECT_FALSE(matcher->userId().has_value());
    // Loading the register was the first change, and losing it at sign-out is the second.
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(matcher->search("hörst").isEmpty());

    signIn(kEmailB);
    loadAndRefresh(*matcher);
    EXPECT_FALSE(matcher->hasVocabulary());
    // A user without a register who follows an empty state changes nothing, so no signal is sent.
    EXPECT_EQ(seen, 2);

    // Back to A: served from A's file before the tables answer.
    signOut();
    // The delay holds back the tables' answer, so the register found right after loading must come
    // from the file.
    fake.addFault(getFault("/rest/v1/users", [](SupabaseFault& f) { f.delayMs = 200; }));
    signIn(kEmailA);
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    EXPECT_TRUE(matcher->hasRegisterLoose());
    EXPECT_EQ(seen, 3);
    test::await(matcher->refreshVocabulary());
    // The tables confirm what the file gave, so the load from disk remains the third and last
    // change.
    EXPECT_EQ(seen, 3);
}

TEST_F(IcdCodeMatcherIntegrationTest, AnUnusableCacheFileIsIgnoredAndReplaced)
{
    seedRegister(userA, false);
    QDir().mkpath(folder());
    // The first content is not valid JSON. The second is, but it carries schema version 1, while
    // the matcher writes version 2.
    for (const QByteArray& bytes : {QByteArray("{broken"), QByteArray(R"({"schema_version": 1})")}) {
        QFile file(cachePath(userA));
        // The round before has left a complete cache file, so the file is truncated; leftover
        // bytes would otherwise follow the short text.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        signIn(kEmailA);
        // A new matcher in each round reads the damaged file on its first load, with nothing in
        // memory from the round before.
        auto fresh = makeMatcher();
        LogCapture logs;
        loadAndRefresh(*fresh);
        EXPECT_EQ(logs.count("[REGISTER_VOCAB] disk cache unreadable, ignoring: "), 1) << bytes.constData();
        EXPECT_TRUE(fresh->hasRegisterLoose());
        // The bad file costs only the quick start: the source read that follows fills the
        // vocabulary and replaces the file.
        EXPECT_EQ(cacheBytes(userA), expectedCacheBytes(userA, false));
        signOut();
    }
    // No file at all: silence.
    QFile::remove(cachePath(userA));
    signIn(kEmailA);
    auto fresh = makeMatcher();
    LogCapture logs;
    loadAndRefresh(*fresh);
    // A missing file is the normal state before a first start, so it must not be logged like a
    // damaged one.
    EXPECT_FALSE(logs.contains("[REGISTER_VOCAB] disk cache"));
}

TEST_F(IcdCodeMatcherIntegrationTest, WithoutAUserOrClientNothingIsRead)
{
    seedRegister(userA, false);
    ASSERT_TRUE(test::await(matcher->ensureLoaded()).has_value());
    test::await(matcher->refreshVocabulary());
    // Without a user, loading still succeeds and counts as done; there is simply no vocabulary.
    EXPECT_TRUE(matcher->isLoaded());
    EXPECT_FALSE(matcher->hasVocabulary());
    // The path is the common start of both tables, so a read of either would be counted.
    EXPECT_EQ(fake.count("GET", "/rest/v1/"), 0);

    IcdCodeMatcher unwired(nullptr, folder(), catalog);
    ASSERT_TRUE(test::await(unwired.ensureLoaded()).has_value());
    EXPECT_FALSE(unwired.currentAuthUserId().has_value());
    EXPECT_FALSE(unwired.hasVocabulary());
    // The catalogue was handed over and is loaded, yet without a register the matcher does not
    // answer from it.
    EXPECT_TRUE(unwired.search("hörst").isEmpty());
    EXPECT_FALSE(unwired.lookup("H91.2").has_value());
    EXPECT_FALSE(unwired.containsName("Idiopathischer Hörsturz"));
}

TEST_F(IcdCodeMatcherIntegrationTest, WithoutAClientOfItsOwnTheProcessWideClientIsFollowedOnceSet)
{
    seedRegister(userA, false);
    IcdCodeMatcher late(nullptr, folder(), catalog);
    // Loading while there is no client must not settle the matter: the matcher has to look for the
    // process-wide client again later.
    ASSERT_TRUE(test::await(late.ensureLoaded()).has_value());
    EXPECT_FALSE(late.hasVocabulary());

    SupabaseClient::setInstance(client.get());
    signIn(kEmailA);
    loadAndRefresh(late);
    EXPECT_EQ(late.userId(), userA);
    EXPECT_TRUE(late.hasRegisterLoose());

    signOut();
    EXPECT_FALSE(late.hasVocabulary()) << "the sign-out reaches a matcher that found the client late";
    EXPECT_FALSE(late.userId().has_value());
    // The client dies with the fixture, so the process-wide pointer is cleared before later tests
    // could meet it. No ASSERT stands in this body after the pointer is set, so this line is
    // reached even when a check fails.
    SupabaseClient::setInstance(nullptr);
}

}  // namespace
}  // namespace nuvra
