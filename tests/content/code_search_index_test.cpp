#include "content/code_search_index.h"
#include "content/code_search_reference.h"

#include <gtest/gtest.h>

#include <random>

namespace nuvra {
namespace {

QStringList codesOf(const QList<CodeEntry>& entries)
{
    QStringList codes;
    for (const CodeEntry& e : entries)
        codes << e.code;
    return codes;
}

// A catalogue made to trip an index up: umlauts in both cases, ß, leading and inner spaces, empty
// names and codes, repeated codes, codes with and without a final dot, dots inside names, synonyms that repeat the name.
struct SeededCatalogue {
    QList<CodeEntry> entries;
    QList<QStringList> synonyms;
};

SeededCatalogue seededCatalogue(unsigned seed, int size)
{
    std::mt19937 random(seed);
    const QStringList words = {"Hörsturz", "Ohr", "ÖDEM", "Übelkeit", "äußeres", "Straße", "Nase", "nasal",
                               "Mittelohr", "Otitis", "media", "akut", "chronisch", "Schwindel", "Tinnitus",
                               "Septum", "Deviation", "Polyp", "Größe", "Fuß", "Masse", "MASSE", "Äste",
                               "ueber", "oe", "ss", "n.n.b.", "o.n.A.", "Links", "rechts", "beidseits", "x"};
    const QStringList letters = {"H", "J", "R", "C", "h", "Ä"};
    const auto pick = [&](const QStringList& list) { return list[int(random() % unsigned(list.size()))]; };
    SeededCatalogue catalogue;
    for (int i = 0; i < size; ++i) {
        QString code;
        const unsigned shape = random() % 10;
        if (shape == 0 && i > 0) {
            code = catalogue.entries[int(random() % unsigned(i))].code;  // repeat
        } else if (shape == 1) {
            code = QString();
        } else {
            code = pick(letters) + QString::number(10 + random() % 90);
            if (random() % 3 != 0)
                code += "." + QString::number(random() % 10);
            if (random() % 4 == 0)
                code += QString::number(random() % 10);
            if (random() % 8 == 0)
                code += ".";
        }
        QString name;
        const unsigned words_ = random() % 5;
        for (unsigned w = 0; w < words_; ++w)
            name += (w ? (random() % 6 == 0 ? "  " : " ") : (random() % 7 == 0 ? " " : "")) + pick(words);
        QStringList synonyms;
        const unsigned count = random() % 4;
        for (unsigned s = 0; s < count; ++s)
            synonyms << (random() % 5 == 0 ? " " : "") + pick(words) + (random() % 2 ? " " + pick(words) : "");
        // Synonyms that repeat the name (in another case too) or an earlier synonym.
        if (random() % 4 == 0)
            synonyms << (random() % 2 ? name : name.toUpper());
        if (random() % 6 == 0 && !synonyms.isEmpty())
            synonyms << synonyms.front();
        catalogue.entries.append(CodeEntry{code, name});
        catalogue.synonyms.append(synonyms);
    }
    return catalogue;
}

// Keystroke queries: prefixes of names, synonyms and codes, inner pieces, cases and misses.
QStringList keystrokeQueries(const SeededCatalogue& catalogue, unsigned seed, int count)
{
    std::mt19937 random(seed);
    QStringList queries = {" ", "", ".", "..", "ä", "Ä", "ae", "ss", "ß", "sS", "h", "H9", "h1.", "j3", "o.n",
                           " ohr", "ohr ", "%", "\\", "\"", "'", "zzzz", "hörsturz xyz"};
    while (queries.size() < count) {
        const int i = int(random() % unsigned(catalogue.entries.size()));
        QString source;
        switch (random() % 4) {
        case 0:
            source = catalogue.entries[i].description;
            break;
        case 1:
            source = catalogue.synonyms[i].isEmpty() ? catalogue.entries[i].code : catalogue.synonyms[i].front();
            break;
        default:
            source = catalogue.entries[i].code;
            break;
        }
        if (source.isEmpty())
            continue;
        const int start = random() % 3 == 0 ? int(random() % unsigned(source.size())) : 0;
        const int length = 1 + int(random() % 12);
        QString query = source.mid(start, length);
        if (random() % 5 == 0)
            query = query.toUpper();
        if (random() % 9 == 0)
            query += "q";
        queries << query;
    }
    return queries;
}

TEST(CodeSearchIndexTest, FastSearchEqualsTheReferenceScan)
{
    for (const bool fold : {false, true}) {
        for (const unsigned seed : {1u, 7u, 42u}) {
            const SeededCatalogue catalogue = seededCatalogue(seed, 600);
            CodeSearchIndex index(fold);
            index.rebuild(catalogue.entries, catalogue.synonyms);
            const QStringList queries = keystrokeQueries(catalogue, seed * 31, 1500);
            int compared = 0;
            for (int q = 0; q < queries.size(); ++q) {
                const int limit = 1 + q % 30;
                const QString& query = queries[q];
                ASSERT_EQ(index.search(query, limit), referenceSearch(index, query, limit))
                    << "fold " << fold << " seed " << seed << " query '" << query.toStdString() << "' limit " << limit;
                ASSERT_EQ(index.searchCodeFirst(query, limit), referenceSearchCodeFirst(index, query, limit))
                    << "fold " << fold << " seed " << seed << " query '" << query.toStdString() << "' limit " << limit;
                compared += index.search(query, limit).isEmpty() ? 0 : 1;
            }
            // The queries must mostly hit, or the comparison says little.
            EXPECT_GT(compared, queries.size() / 2);
        }
    }
}

TEST(CodeSearchIndexTest, FastSearchEqualsTheReferenceWithoutSynonymsOrWithMismatchedLists)
{
    const SeededCatalogue catalogue = seededCatalogue(3, 300);
    CodeSearchIndex plain(false);
    plain.rebuild(catalogue.entries);
    CodeSearchIndex mismatched(true);
    QList<QStringList> shortList = catalogue.synonyms.mid(1);
    mismatched.rebuild(catalogue.entries, shortList);
    EXPECT_TRUE(std::all_of(mismatched.synonymTerms().begin(), mismatched.synonymTerms().end(),
                            [](const QStringList& s) { return s.isEmpty(); }));
    for (const QString& query : keystrokeQueries(catalogue, 5, 400)) {
        EXPECT_EQ(plain.search(query, 12), referenceSearch(plain, query, 12)) << query.toStdString();
        EXPECT_EQ(mismatched.searchCodeFirst(query, 7), referenceSearchCodeFirst(mismatched, query, 7))
            << query.toStdString();
    }
}

CodeSearchIndex rankingIndex(bool fold = false)
{
    CodeSearchIndex index(fold);
    index.rebuild(
        {
            {"C1", "Code hoer only"},     // 0
            {"H1", "Schwerhörigkeit"},    // 1: name contains "hör"
            {"H2", "Hörsturz"},           // 2: name starts with "hör"
            {"H3", "Tinnitus"},           // 3: synonym starts with "hör"
            {"H4", "Ohrgeräusch"},        // 4: synonym contains "hör"
            {"HÖR5", "Anderes"},          // 5: code starts with "hör"
            {"XHÖR6", "Sonstiges"},       // 6: code contains "hör"
            {"H2", "Hörsturz beidseits"}, // 7: repeated code
            {"H70", "Hörverlust"},        // 8: name starts with "hör", later in file
        },
        QList<QStringList>{{}, {}, {}, {"Hörgeräusch"}, {"Ohrhören"}, {}, {}, {}, {}});
    return index;
}

TEST(CodeSearchIndexTest, TextSearchRanksBucketsBeforeFileOrder)
{
    const CodeSearchIndex index = rankingIndex();
    // Name prefix (file order), name substring, synonym prefix, synonym substring, code prefix,
    // code substring; the repeated H2 appears once, at its best rank.
    EXPECT_EQ(codesOf(index.search("hör", 12)), (QStringList{"H2", "H70", "H1", "H3", "H4", "HÖR5", "XHÖR6"}));
    EXPECT_EQ(codesOf(index.search("  HÖR ", 12)), codesOf(index.search("hör", 12)));
    // The limit is checked after every append.
    for (int limit = 1; limit <= 8; ++limit)
        EXPECT_EQ(index.search("hör", limit).size(), std::min(limit, 7));
    EXPECT_EQ(codesOf(index.search("hör", 3)), (QStringList{"H2", "H70", "H1"}));
    // Without folding "hoer" finds only the literal spelling.
    EXPECT_EQ(codesOf(index.search("hoer", 12)), (QStringList{"C1"}));
}

TEST(CodeSearchIndexTest, FoldingFindsUmlautsWrittenOut)
{
    const CodeSearchIndex index = rankingIndex(true);
    EXPECT_EQ(index.normalizeTerm("ÄÖÜß Straße"), "aeoeuess strasse");
    EXPECT_EQ(codesOf(index.search("hoer", 12)), (QStringList{"H2", "H70", "C1", "H1", "H3", "H4"}));
    EXPECT_EQ(codesOf(index.search("HÖR", 12)), codesOf(index.search("hoer", 12)));
    // Codes are lower-cased but never folded, so a folded query cannot reach "HÖR5" through its code.
    EXPECT_EQ(codesOf(index.search("hör5", 12)), QStringList{});
    EXPECT_EQ(codesOf(rankingIndex(false).search("hör5", 12)), QStringList{"HÖR5"});
}

TEST(CodeSearchIndexTest, CodeFirstSearchRanksExactThenPrefixThenSubstringThenText)
{
    CodeSearchIndex index(false);
    index.rebuild({
        {"H91.20", "Hörsturz ohne Tinnitus"},
        {"H91.2", "Idiopathischer Hörsturz"},
        {"AH91.2", "Erfunden"},
        {"H91.29", "Hörsturz, nicht näher bezeichnet"},
        {"J32.9", "Sinusitis h91.2 erwähnt"},
        {"H91.2", "Doppelt"},
    });
    EXPECT_EQ(codesOf(index.searchCodeFirst("H91.2.", 12)), (QStringList{"H91.2", "H91.20", "H91.29", "AH91.2"}));
    // The text bucket searches the query as typed: only without the dot does the name mention it.
    EXPECT_EQ(codesOf(index.searchCodeFirst("H91.2", 12)), (QStringList{"H91.2", "H91.20", "H91.29", "AH91.2", "J32.9"}));
    EXPECT_EQ(codesOf(index.searchCodeFirst("h91.2", 2)), (QStringList{"H91.2", "H91.20"}));
    EXPECT_EQ(codesOf(index.searchCodeFirst("hörsturz", 12)), (QStringList{"H91.20", "H91.29", "H91.2"}));
}

TEST(CodeSearchIndexTest, BlankQueriesAndLimitsBelowOneGiveNothing)
{
    const CodeSearchIndex index = rankingIndex();
    for (const QString& query : {QString(), QString(" "), QString("\t\n  ")}) {
        EXPECT_TRUE(index.search(query, 12).isEmpty());
        EXPECT_TRUE(index.searchCodeFirst(query, 12).isEmpty());
    }
    for (const int limit : {0, -1}) {
        EXPECT_TRUE(index.search("h", limit).isEmpty());
        EXPECT_TRUE(index.searchCodeFirst("h", limit).isEmpty());
        EXPECT_TRUE(referenceSearch(index, "h", limit).isEmpty());
        EXPECT_TRUE(mergeRankedBuckets({index.entries()}, limit).isEmpty());
    }
    EXPECT_TRUE(CodeSearchIndex().search("h", 12).isEmpty());
}

TEST(CodeSearchIndexTest, QueriesAreTextNotPatterns)
{
    CodeSearchIndex index(false);
    index.rebuild({{"A1", "100% Hörverlust"}, {"A2", "Pfad a\\b"}, {"A3", "Zitat \"x\""}, {"A4", "a.b"}, {"A5", "axb"}});
    EXPECT_EQ(codesOf(index.search("%", 12)), QStringList{"A1"});
    EXPECT_EQ(codesOf(index.search("\\", 12)), QStringList{"A2"});
    EXPECT_EQ(codesOf(index.search("\"x", 12)), QStringList{"A3"});
    EXPECT_EQ(codesOf(index.search("a.b", 12)), QStringList{"A4"});
    EXPECT_EQ(codesOf(index.search(".*", 12)), QStringList{});
    const QString pasted(10000, QLatin1Char('h'));
    EXPECT_TRUE(index.search(pasted, 12).isEmpty());
    EXPECT_TRUE(index.searchCodeFirst(pasted, 12).isEmpty());
}

TEST(CodeSearchIndexTest, MergeSkipsRepeatedCodesAcrossBuckets)
{
    const QList<QList<CodeEntry>> buckets = {
        {{"A", "1"}, {"B", "2"}, {"A", "3"}},
        {{"B", "4"}, {"C", "5"}},
        {{"D", "6"}},
    };
    EXPECT_EQ(mergeRankedBuckets(buckets, 12), (QList<CodeEntry>{{"A", "1"}, {"B", "2"}, {"C", "5"}, {"D", "6"}}));
    EXPECT_EQ(mergeRankedBuckets(buckets, 3), (QList<CodeEntry>{{"A", "1"}, {"B", "2"}, {"C", "5"}}));
    // Codes compare exactly: case and a final dot make different codes here.
    EXPECT_EQ(mergeRankedBuckets({{{"a", ""}, {"A", ""}, {"A.", ""}}}, 12).size(), 3);
}

TEST(CodeSearchIndexTest, CodeMapAndNameSetKeepTheFirstEntry)
{
    CodeSearchIndex index(true);
    index.rebuild({{" h91.2. ", "Hörsturz"}, {"H91.2", "Zweiter"}, {"J34", ""}});
    ASSERT_NE(index.findByCodeKey("H91.2"), nullptr);
    EXPECT_EQ(index.findByCodeKey("H91.2")->description, "Hörsturz");
    EXPECT_TRUE(index.hasNormalizedName("hoersturz"));
    EXPECT_FALSE(index.hasNormalizedName(""));
    EXPECT_EQ(index.findByCodeKey("J34")->code, "J34");
    EXPECT_GT(index.memoryBytes(), 0u);
}

}  // namespace
}  // namespace nuvra
