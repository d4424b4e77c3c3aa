/*
 * Checks the content of the shipped catalogues, not only the code that reads them. Each test loads
 * a fresh catalogue first, as it has no entries until ensureLoaded has finished, and then goes
 * through its entries or queries it. The first tests hold the data to general rules such as shape,
 * uniqueness and coverage, the later ones to exact names and search results, so a change to the
 * data or to the naming can break them.
 */
#include "content/code_catalogs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace nuvra {
namespace {

// The shipped catalogues, read through the application's resources exactly as at run time.

QStringList codesOf(const QList<CodeEntry>& entries)
{
    QStringList codes;
    for (const CodeEntry& e : entries)
        codes << e.code;
    return codes;
}

TEST(CodeCatalogAssetTest, IcdCatalogueHoldsWellFormedEntChapters)
{
    AssetIcdCatalog catalog;
    ASSERT_TRUE(test::await(catalog.ensureLoaded()).has_value());
    const QList<CodeEntry>& entries = catalog.index().entries();
    // A lower bound, so the catalogue may grow but a truncated file is noticed.
    EXPECT_GE(entries.size(), 400);

    // A letter and two digits, then at most a dot with one or two digits: "J32" and "H91.2" fit,
    // "J32." does not.
    const QRegularExpression shape(QStringLiteral("^[A-Z]\\d{2}(\\.\\d{1,2})?$"));
    QSet<QString> codes;
    for (const CodeEntry& entry : entries) {
        EXPECT_TRUE(shape.match(entry.code).hasMatch()) << entry.code.toStdString();
        EXPECT_FALSE(codes.contains(entry.code)) << "repeated " << entry.code.toStdString();
        codes.insert(entry.code);
        EXPECT_FALSE(entry.description.trimmed().isEmpty()) << entry.code.toStdString();
        // The asterisk and U+2020, the dagger, are marks of the ICD notation and must not show up
        // in a display name.
        EXPECT_FALSE(entry.description.contains(QLatin1Char('*')) || entry.description.contains(QChar(0x2020)))
            << entry.code.toStdString();
    }
    // Runs after all codes are collected, because a category need not stand before its children.
    // For "H91.2" the first three characters give "H91", which must be an entry too.
    for (const QString& code : codes) {
        if (code.contains(QLatin1Char('.'))) {
            EXPECT_TRUE(codes.contains(code.left(3))) << code.toStdString() << " has no category";
        }
    }
    // Each pair needs at least one code that begins with it, so the loss of a whole group is
    // noticed even if the total stays above the minimum.
    for (const char* chapter : {"C0", "C1", "C3", "G5", "H6", "H7", "H8", "H9", "J0", "J3", "K1", "R0", "R4", "T1"}) {
        EXPECT_TRUE(std::any_of(codes.begin(), codes.end(),
                                [&](const QString& c) { return c.startsWith(QLatin1String(chapter)); }))
            << chapter;
    }
}

TEST(CodeCatalogAssetTest, BillingCataloguesHoldNamedUniquePositions)
{
    struct Case {
        const char* path;
        qsizetype minimum;
    };
    for (const Case& c : {Case{kEbmCatalogPath, 30}, Case{kGoaeCatalogPath, 100}}) {
        BillingCodeCatalog catalog{QString::fromLatin1(c.path)};
        ASSERT_TRUE(test::await(catalog.ensureLoaded()).has_value()) << c.path;
        const QList<CodeEntry>& entries = catalog.index().entries();
        EXPECT_GE(entries.size(), c.minimum) << c.path;
        QSet<QString> codes;
        for (const CodeEntry& entry : entries) {
            EXPECT_FALSE(codes.contains(entry.code)) << c.path << " repeats " << entry.code.toStdString();
            codes.insert(entry.code);
            EXPECT_EQ(entry.code, entry.code.trimmed());
            EXPECT_FALSE(entry.description.isEmpty()) << entry.code.toStdString();
            // Holds only as long as codes are unique and names are not empty: for a repeated code
            // nameFor gives the later name, and for an empty one nothing.
            EXPECT_EQ(catalog.nameFor(entry.code), entry.description);
        }
    }
}

// Every display name, reviewed once by hand. Set NUVRA_WRITE_GOLDEN=1 to rewrite the file after a
// deliberate change to the catalogue or the naming, then review the difference before committing.
TEST(CodeCatalogAssetTest, IcdDisplayNamesMatchTheReviewedList)
{
    AssetIcdCatalog catalog;
    ASSERT_TRUE(test::await(catalog.ensureLoaded()).has_value());
    // One line for each entry in catalogue order, so a changed order counts as a difference as
    // well.
    QString actual;
    for (const CodeEntry& entry : catalog.index().entries())
        actual += entry.code + QLatin1Char('\t') + entry.description + QLatin1Char('\n');

    const QString path = test::fixturePath(QStringLiteral("content/icd_display_names.tsv"));
    // Only the presence of the variable counts, so even a value of 0 rewrites the file.
    if (qEnvironmentVariableIsSet("NUVRA_WRITE_GOLDEN")) {
        // The file object ends with this block, which flushes and closes it before the same file
        // is read below. Right after a rewrite the comparison therefore runs against the new text.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(actual.toUtf8());
    }
    const QString expected = QString::fromUtf8(test::readFixture(QStringLiteral("content/icd_display_names.tsv")));
    const QStringList expectedLines = expected.split(QLatin1Char('\n'));
    const QStringList actualLines = actual.split(QLatin1Char('\n'));
    // Stops at the first line that differs and names it, instead of printing two whole files. It
    // covers only the shared length, so the count below catches lines added or lost at the end.
    for (qsizetype i = 0; i < std::min(expectedLines.size(), actualLines.size()); ++i)
        ASSERT_EQ(actualLines[i], expectedLines[i]) << "line " << i + 1;
    EXPECT_EQ(actualLines.size(), expectedLines.size());
}

TEST(CodeCatalogAssetTest, ChildCodesCarryTheirOwnDiagnosis)
{
    AssetIcdCatalog catalog;
    ASSERT_TRUE(test::await(catalog.ensureLoaded()).has_value());
    QHash<QString, QString> names;
    for (const CodeEntry& entry : catalog.index().entries())
        names.insert(entry.code, entry.description);
    // Each name must stand alone, without words from its category. A code that is absent gives an
    // empty string and fails.
    const QList<std::pair<QString, QString>> expected = {
        {"H93.1", "Tinnitus aurium"},        {"H61.2", "Zeruminalpfropf"},    {"J34.2", "Nasenseptumdeviation"},
        {"H70.2", "Petrositis"},             {"J30.0", "Rhinopathia vasomotorica"},
        {"J32.4", "Chronische Pansinusitis"}, {"H66.9", "Otitis media o.n.A."},
    };
    for (const auto& [code, name] : expected)
        EXPECT_EQ(names.value(code), name) << code.toStdString();
}

TEST(CodeCatalogAssetTest, EverydayQueriesFindTheRightCodes)
{
    AssetIcdCatalog icd;
    ASSERT_TRUE(test::await(icd.ensureLoaded()).has_value());
    // value(0) gives an empty string when nothing is found, so a missing hit fails the check
    // instead of reading past the end.
    EXPECT_EQ(codesOf(icd.search(QStringLiteral("Hörsturz"))).value(0), "H91.2");
    EXPECT_EQ(codesOf(icd.search(QStringLiteral("nasenbluten"))).value(0), "R04.0");
    EXPECT_EQ(codesOf(icd.search(QStringLiteral("tinnitus"))).value(0), "H93.1");
    EXPECT_EQ(codesOf(icd.search(QStringLiteral("mandelentz"))).value(0), "J03.9");
    // The case and the closing dot of the query are ignored, so the category comes first and its
    // first child next.
    EXPECT_EQ(codesOf(icd.searchCodeFirst(QStringLiteral("j32."))).mid(0, 2), (QStringList{"J32", "J32.0"}));
    // The G and the +R are notation and not part of the code, so they are taken off before the
    // look-up.
    EXPECT_EQ(icd.lookup(QStringLiteral("h91.2G+R"))->code, "H91.2");
    EXPECT_TRUE(icd.search(QStringLiteral("hoersturz")).isEmpty());
    // The limit is reached exactly, which also shows that at least 30 entries match.
    EXPECT_EQ(icd.search(QStringLiteral("otitis"), 30).size(), 30);

    BillingCodeCatalog ebm{QString::fromLatin1(kEbmCatalogPath)};
    BillingCodeCatalog goae{QString::fromLatin1(kGoaeCatalogPath)};
    ASSERT_TRUE(test::await(ebm.ensureLoaded()).has_value());
    ASSERT_TRUE(test::await(goae.ensureLoaded()).has_value());
    // Part of a code finds the positions that begin with it, in rising order here.
    EXPECT_EQ(codesOf(ebm.searchCodeFirst(QStringLiteral("0932"))).mid(0, 3), (QStringList{"09320", "09322", "09324"}));
    EXPECT_TRUE(ebm.lookup(QStringLiteral(" 09320 ")).has_value());
    EXPECT_EQ(codesOf(goae.search(QStringLiteral("parazentese"))).value(0), "1575");
    EXPECT_TRUE(goae.nameFor(QStringLiteral("1403")).has_value());
}

}  // namespace
}  // namespace nuvra
