/*
 * Checks the lookup from key to shown text against small tables made here, so the results do not
 * depend on the program's own texts. The fixture holds one table and four translators that differ
 * only in language. The misuse reporter is static state of AppTranslator, so the test that sets it
 * also puts the old one back. The last two tests call the language and key-form rules directly,
 * without a table.
 */
#include "ui/app_translator.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// The columns are key, German, French and English; nullptr means no text in that language. The
// German demo.braces mixes a lone brace, a named placeholder, an empty pair and an unclosed one,
// and only {leer} may be filled.
constexpr TranslationEntry kSmall[] = {
    {"common.save", "Speichern", "Enregistrer", "Save"},
    {"demo.onlyGerman", "Nur Deutsch", nullptr, nullptr},
    {"demo.noGerman", nullptr, "Seulement français", nullptr},
    {"demo.count", "{count} Patienten von {name}", "{count} patients de {name}", "{count} patients of {name}"},
    {"demo.twice", "{url} und nochmals {url}", "{url} et encore {url}", "{url} and again {url}"},
    {"demo.braces", "Offen { und {leer} und {} und {url", "x {url}", "x {url}"},
};

class TranslationLookupTest : public ::testing::Test {
protected:
    // Declared before the translators because they take its address: members are built in this
    // order and destroyed in reverse.
    TranslationTable table{kSmall};
    AppTranslator de{QStringLiteral("de"), &table};
    AppTranslator fr{QStringLiteral("fr"), &table};
    AppTranslator en{QStringLiteral("en"), &table};
    AppTranslator it{QStringLiteral("it"), &table};
};

// The order is own language, German, key. French never steps in for another language: English gets
// the bare key for demo.noGerman although a French text exists.
TEST_F(TranslationLookupTest, FallsBackToGermanThenToTheKey)
{
    struct Row {
        const AppTranslator* translator;
        TextKey key;
        const char* expected;
    };
    const Row rows[] = {
        {&de, "common.save", "Speichern"},
        {&fr, "common.save", "Enregistrer"},
        {&en, "common.save", "Save"},
        {&it, "common.save", "Speichern"},  // no Italian texts: German
        {&en, "demo.onlyGerman", "Nur Deutsch"},
        {&fr, "demo.onlyGerman", "Nur Deutsch"},
        {&fr, "demo.noGerman", "Seulement français"},
        {&en, "demo.noGerman", "demo.noGerman"},  // neither English nor German
        {&en, "demo.missingKey", "demo.missingKey"},
    };
    for (const Row& row : rows) {
        // fromUtf8 is needed for the ç in the French text. All rows fail on this same line, so
        // language and key are printed.
        EXPECT_EQ(row.translator->translate(row.key), QString::fromUtf8(row.expected))
            << row.translator->language().toStdString() << " " << row.key.view();
    }
    EXPECT_EQ(it.language(), "it");  // the translator keeps the code it was given
}

// The first two calls catch filling by repeated replacement. Replacing name and then count would
// turn the first into "3 patients of Dr. 3"; replacing count and then name would turn the second
// into "Weber patients of Weber".
TEST_F(TranslationLookupTest, FillsPlaceholdersInOnePass)
{
    // A value that looks like a later placeholder is taken as it is.
    EXPECT_EQ(en.translateWith("demo.count", {{"name", QStringLiteral("Dr. {count}")}, {"count", QStringLiteral("3")}}),
              "3 patients of Dr. {count}");
    EXPECT_EQ(en.translateWith("demo.count", {{"count", QStringLiteral("{name}")}, {"name", QStringLiteral("Weber")}}),
              "{name} patients of Weber");
    // Every occurrence is filled; a missing value leaves its placeholder.
    EXPECT_EQ(de.translateWith("demo.twice", {{"url", QStringLiteral("a")}}), "a und nochmals a");
    EXPECT_EQ(fr.translateWith("demo.count", {{"count", QStringLiteral("2")}}), "2 patients de {name}");
    // Markup and braces in values go in unchanged.
    EXPECT_EQ(en.translateWith("demo.twice", {{"url", QStringLiteral("<b>{}</b>")}}), "<b>{}</b> and again <b>{}</b>");
    // Stray braces in the text stay.
    EXPECT_EQ(de.translateWith("demo.braces", {{"url", QStringLiteral("X")}, {"leer", QStringLiteral("L")}}),
              "Offen { und L und {} und {url");
    // Keys without an entry come back as the key, placeholders or not.
    EXPECT_EQ(en.translateWith("demo.missing", {{"url", QStringLiteral("x")}}), "demo.missing");
}

TEST_F(TranslationLookupTest, ValuesMayBeGivenAsAList)
{
    const std::vector<TextArg> values = {{u"count", QStringLiteral("7")}, {u"name", QStringLiteral("Kim")}};
    EXPECT_EQ(de.translateWith("demo.count", values), "7 Patienten von Kim");
}

TEST_F(TranslationLookupTest, FindsStoredKeys)
{
    EXPECT_EQ(table.size(), std::size(kSmall));
    const auto found = table.find(u"demo.count");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->view(), "demo.count");
    // A stored key cut short by one letter must not match.
    EXPECT_FALSE(table.find(u"demo.coun").has_value());
    EXPECT_FALSE(table.find(u"démo.count").has_value());
    EXPECT_FALSE(table.find(QString(200, u'a')).has_value());
}

TEST_F(TranslationLookupTest, StrictModeReportsMisuse)
{
    // The reporter writes to this list by reference, so it must not stay installed once the test
    // has ended.
    QStringList problems;
    const auto previous = AppTranslator::setStrictReporter(
        [&](const AppTranslator::StrictProblem& problem) { problems.append(problem.message); });
    de.translate("common.save");
    de.translateWith("demo.count", {{"count", QStringLiteral("1")}, {"name", QStringLiteral("A")}});
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    // Four misuses, in the order they are reported: an unknown key, translate on a text with
    // placeholders, no value for name, and the misspelt nmae. The last call lacks name as well but
    // still counts as one problem.
    de.translate("demo.nothing");
    de.translate("demo.count");
    de.translateWith("demo.count", {{"count", QStringLiteral("1")}});
    de.translateWith("demo.count", {{"count", QStringLiteral("1")}, {"nmae", QStringLiteral("A")}});
    AppTranslator::setStrictReporter(nullptr);
    // Without a reporter the lookup stays silent and still answers.
    EXPECT_EQ(de.translate("demo.nothing"), "demo.nothing");
    // Restored before the ASSERT below, which leaves the test at once when it fails.
    AppTranslator::setStrictReporter(previous);
    ASSERT_EQ(problems.size(), 4) << problems.join('\n').toStdString();
    EXPECT_TRUE(problems[0].contains("demo.nothing"));
    EXPECT_TRUE(problems[1].contains("translateWith"));
    EXPECT_TRUE(problems[3].contains("nmae"));
}

TEST_F(TranslationLookupTest, FamiliesTellWhetherTheEntryExists)
{
    constexpr TranslationEntry entries[] = {
        {"profile.specialty.hno", "HNO", "ORL", "ENT"},
    };
    TranslationTable families(entries);
    const KeyFamily specialty("profile.specialty.", {"hno", "osteopathie"}, &families);
    AppTranslator english(QStringLiteral("en"), &families);
    EXPECT_TRUE(specialty.exists(u"hno"));
    // Being listed as a value is not enough: osteopathie is in the family but has no entry.
    EXPECT_FALSE(specialty.exists(u"osteopathie"));
    EXPECT_EQ(specialty.translate(english, u"hno"), "ENT");
    EXPECT_EQ(specialty.translate(english, u"osteopathie"), "profile.specialty.osteopathie");
    // A value outside the family still comes back as prefix plus value, not as an empty text.
    EXPECT_EQ(english.translate(specialty.key(u"unknown"), specialty.composed(u"unknown")),
              "profile.specialty.unknown");
}

// Codes are matched exactly, so EN and en_US fall to German just like an empty or unsupported
// code. A translator's language() differs: it keeps the code it was given.
TEST(TranslationLanguageCodeTest, OnlyGermanFrenchAndEnglishShow)
{
    struct Row {
        const char16_t* code;
        const char* effective;
    };
    for (const Row row : {Row{u"de", "de"}, Row{u"fr", "fr"}, Row{u"en", "en"}, Row{u"it", "de"}, Row{u"", "de"},
                          Row{u"EN", "de"}, Row{u"en_US", "de"}}) {
        EXPECT_EQ(effectiveLanguageCode(row.code), QString::fromLatin1(row.effective));
    }
}

TEST(TranslationKeyFormTest, AcceptsDottedCamelAndSnakeSegments)
{
    using translation_detail::isWellFormedKey;
    EXPECT_TRUE(isWellFormedKey("common.save"));
    EXPECT_TRUE(isWellFormedKey("voice_mode.exit_directed"));
    EXPECT_TRUE(isWellFormedKey("auth.sessionEnded.title"));
    // A key needs at least two segments and none may be empty, which rules out a dot at either end
    // or two in a row.
    EXPECT_FALSE(isWellFormedKey("common"));
    EXPECT_FALSE(isWellFormedKey("common."));
    EXPECT_FALSE(isWellFormedKey(".save"));
    EXPECT_FALSE(isWellFormedKey("common..save"));
    // Capitals may stand inside a segment, as in sessionEnded, but not at the start of the key.
    EXPECT_FALSE(isWellFormedKey("Common.save"));
    EXPECT_FALSE(isWellFormedKey("common.save now"));
    EXPECT_FALSE(isWellFormedKey("patients.{id}"));
}

}  // namespace
