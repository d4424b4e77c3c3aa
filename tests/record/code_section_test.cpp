/*
 * Checks how loosely written model output is brought into one fixed form for a section of codes.
 * Cleaning strips fences, stray quotes and doubled braces, parsing turns the result into pairs of
 * code and description, and formatting writes such pairs as compact JSON. Normalising goes from
 * raw text to that form in one call: empty containers become an empty string, and text without
 * entries is kept.
 */
#include "record/code_section.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Serves as input and as expected output, so it must match what formatCodeEntries writes character
// by character: no gaps, and code before description.
const QString kTwoCodes =
    QStringLiteral(R"([{"code":"J01.9","description":"Akute Sinusitis"},{"code":"R51","description":"Kopfschmerz"}])");

// Cleaning returns text and does not promise valid JSON: a free sentence or a lone quote comes
// back as it was. Four single quotes are an even count and become double ones, with the blank
// after the colon kept.
TEST(CodeSectionTest, cleaningUndoesTheModelsLooseForms) {
    struct Case {
        const char* input;
        const char* cleaned;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"```json\n[1]\n```", "[1]"},
        {"```\n{\"a\":\"b\"}\n```", "{\"a\":\"b\"}"},
        {"JSON   [1,2]", "[1,2]"},
        {"\"{\\\"a\\\":\\\"b\\\"}\"", "{\"a\":\"b\"}"},
        {"'abc'", "abc"},
        {"{{{\"a\":\"b\"}}}", "{\"a\":\"b\"}"},
        {"{{}}", "{}"},
        {"{'J01.9': 'Akute Sinusitis'}", "{\"J01.9\": \"Akute Sinusitis\"}"},
        // One single quote inside a value: odd count, left alone.
        {"{\"a\": \"it's\"}", "{\"a\": \"it's\"}"},
        // Descriptions keep their spaces; only the gaps between tokens go.
        {"{ \"J01.9\" = \"Akute Sinusitis\" , \"R51\"=\"Kopf schmerz\" }",
         "{\"J01.9\":\"Akute Sinusitis\",\"R51\":\"Kopf schmerz\"}"},
        {"\"", "\""},
        {"a free sentence", "a free sentence"},
        // A fence must close at the very end.
        {"```json\n[1]\n``` trailing", "```json\n[1]\n``` trailing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanModelJsonText(QString::fromUtf8(c.input)), QString::fromUtf8(c.cleaned)) << c.input;
}

TEST(CodeSectionTest, entriesFromListsObjectsAndOtherValues) {
    const QList<CodeEntry> two{{"J01.9", "Akute Sinusitis"}, {"R51", "Kopfschmerz"}};
    EXPECT_EQ(parseCodeEntries("```json\n" + kTwoCodes + "\n```"), two);
    EXPECT_EQ(parseCodeEntries("JSON " + kTwoCodes), two);
    EXPECT_EQ(parseCodeEntries(QStringLiteral("{'J01.9': 'Akute Sinusitis', 'R51': 'Kopfschmerz'}")), two);
    // Object order is the text's order, not sorted ("Z" before "A").
    EXPECT_EQ(parseCodeEntries(QStringLiteral(R"({"Z99":"last letter","A00":"first letter"})")),
              (QList<CodeEntry>{{"Z99", "last letter"}, {"A00", "first letter"}}));
    // A repeated key keeps its first place but takes its last value: A comes before B and holds 3.
    EXPECT_EQ(parseCodeEntries(QStringLiteral(R"({"A":"1","B":"2","A":"3"})")),
              (QList<CodeEntry>{{"A", "3"}, {"B", "2"}}));
    EXPECT_EQ(parseCodeEntries(QStringLiteral(R"({"J01.9" = "Akute Sinusitis"})")),
              (QList<CodeEntry>{{"J01.9", "Akute Sinusitis"}}));
    // Plain values inside a list become codes in their text form, with an empty description.
    EXPECT_EQ(parseCodeEntries(QStringLiteral(R"(["J01.9", 42, 1.5, true])")),
              (QList<CodeEntry>{{"J01.9", ""}, {"42", ""}, {"1.5", ""}, {"true", ""}}));
    // A field that is absent or null reads as empty, and the entry is kept even if both its fields
    // are empty.
    EXPECT_EQ(parseCodeEntries(QStringLiteral(R"([{"code":"A"},{"description":"only"},{"code":null}])")),
              (QList<CodeEntry>{{"A", ""}, {"", "only"}, {"", ""}}));
    // A single value at the top level gives no entry, unlike the same value inside a list, and
    // neither does broken JSON such as [1,.
    for (const char* none : {"", "  ", "\"", "42", "\"text\"", "a free sentence", "[1,", "{}", "[]", "null"})
        EXPECT_TRUE(parseCodeEntries(QString::fromUtf8(none)).isEmpty()) << none;
}

TEST(CodeSectionTest, formatAndNormalise) {
    EXPECT_EQ(formatCodeEntries({}), QString());
    EXPECT_EQ(formatCodeEntries({{"J01.9", "Akute Sinusitis"}, {"R51", "Kopfschmerz"}}), kTwoCodes);
    // The input holds a real quote and a real line break; the output holds their two-character
    // escapes, while Ä is written as it is.
    EXPECT_EQ(formatCodeEntries({{"Ä\"1", "x\ny"}}),
              QStringLiteral(R"([{"code":"Ä\"1","description":"x\ny"}])"));

    EXPECT_EQ(normalizeCodeSectionText("```json\n" + kTwoCodes + "\n```"), kTwoCodes);
    for (const char* empty : {"", "{}", "[]", "```json\n[]\n```", "{{}}", "  {} "})
        EXPECT_EQ(normalizeCodeSectionText(QString::fromUtf8(empty)), QString()) << empty;
    const QString plain = QStringLiteral("Keine Leistung heute");
    EXPECT_EQ(normalizeCodeSectionText(plain), plain);
    // Valid JSON, but neither list nor object, so it is kept as text.
    EXPECT_EQ(normalizeCodeSectionText(QStringLiteral("42")), QStringLiteral("42"));
}

// Pins stability, not a certain result: text that was normalised before must survive another pass.
// The inputs include nested values, null, a number with an exponent and half of a surrogate pair.
TEST(CodeSectionTest, normalisingTwiceChangesNothingMore) {
    for (const char* input : {"{'J01.9': 'Akute Sinusitis'}", "[[\"a\"], {\"code\": {\"x\": 1}}]", "[null, 1e3]",
                              "{ \"a\" = \"b c\" }", "plain", "\"[1]\"", "```[{\"code\":\"\\ud800\"}]```"}) {
        const QString once = normalizeCodeSectionText(QString::fromUtf8(input));
        EXPECT_EQ(normalizeCodeSectionText(once), once) << input;
    }
}

}  // namespace
}  // namespace nuvra
