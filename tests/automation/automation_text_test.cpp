/*
 * Checks how text and codes are prepared before they are entered into a practice system. Most
 * tests run tables of input and expected output through the text cleaning and through the
 * expansion of [[...]] blocks, which the cleaning also applies when it is given a gender. The last
 * test covers the step that fits a form's billing codes and diagnoses to the insurance. The tests
 * share no state, so a new case can be added as a row.
 */
#include "automation/automation_text.h"
#include "automation/patient_form_data_adapter.h"
#include "record/code_section.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

TEST(AutomationTextTest, PreparesTextForAPracticeSystem)
{
    // The en dash becomes a hyphen, the German quotes become straight ones, and three CRLF breaks
    // in a row shrink to a single line feed.
    EXPECT_EQ(normalizeAutomationText(QStringLiteral("Blutdruck 120\u2013140 mmHg\r\n\r\n\r\nPuls \u201Enormal\u201C")),
              u"Blutdruck 120-140 mmHg\nPuls \"normal\"");
    // The emoji goes but the spaces on both sides of it stay, hence the two spaces before "fett".
    EXPECT_EQ(normalizeAutomationText(QStringLiteral("Gr\u00FC\u00DFe \U0001F600 *fett* \u2264 5 \u00D7 2\u2026")),
              QStringLiteral("Gr\u00FC\u00DFe  fett <= 5 x 2..."));
    // A line that holds just a space counts as blank and is removed with the empty ones.
    EXPECT_EQ(normalizeAutomationText(QStringLiteral("  eins\n \n\nzwei  ")), u"eins\nzwei");
    // With the third argument set, the blank line between paragraphs is kept.
    EXPECT_EQ(normalizeAutomationText(QStringLiteral("eins\n\nzwei"), {}, true), u"eins\n\nzwei");
    EXPECT_EQ(normalizeAutomationText(QStringLiteral("Seite [[g:rechts|links|x|y]] frei"), "f"), u"Seite links frei");
}

// The conversation page's cards resolve gender blocks with the same function, so card and practice
// system show the same word: two or four parts, nothing for any other shape or gender.
TEST(AutomationTextTest, GenderBlocksOfTwoOrFourPartsResolve)
{
    struct Case {
        const char* content;
        const char* gender;
        // No value means that the content did not resolve, which differs from a block that
        // resolves to an empty word.
        std::optional<QString> picked;
    };
    const Case cases[] = {
        {"g:er|sie", "m", QStringLiteral("er")},
        {"  g: er | sie ", "f", QStringLiteral("sie")},
        {"g:ihm|ihr|sein|ihr", "f", QStringLiteral("ihr")},
        {"g:er|sie|es", "f", std::nullopt},
        {"g:er", "m", std::nullopt},
        {"g:er|sie", "", std::nullopt},
        {"g:er|sie", "x", std::nullopt},
        {"Seite: er|sie", "m", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveGenderAlternative(QString::fromUtf8(c.content), QString::fromUtf8(c.gender)), c.picked)
            << c.content << " " << c.gender;
    // The three-part block does not resolve and leaves six spaces, so with the one already there
    // seven follow the slash.
    EXPECT_EQ(expandTemplateBlocks(QStringLiteral("[[g:er|sie]] / [[g:a|b|c]]"), QStringLiteral("f")),
              QStringLiteral("sie /       "));
}

// The cleaning folds what the practice system cannot hold into text of the same meaning; only what
// has no such form goes, and the caller learns how much.
TEST(AutomationTextTest, FoldsInsteadOfDropping)
{
    struct Case {
        const char* text;
        const char* cleaned;
        qsizetype dropped;
    };
    // Dropped characters are counted by code point: the emoji takes two UTF-16 units, yet with the
    // two Chinese characters the count is 3, not 4. The asterisk in the third row is removed
    // without being counted.
    const Case cases[] = {
        {"Metoprolol (\u03B2-Blocker)\u000BVitamin B12 1000 \u03BCg \U0001F600", "Metoprolol (Beta-Blocker)\nVitamin B12 1000 \u00B5g", 1},
        {"SpO\u2082 97 %\u2028Lidocain 2 % \u2192 5 ml, 10 \u20AC", "SpO2 97 %\nLidocain 2 % -> 5 ml, 10 EUR", 0},
        {"Dr. \u0141ukasz: \uFB01brin\u00F6s*", "Dr. Lukasz: fibrin\u00F6s", 0},
        {"eins\f\fzwei", "eins\nzwei", 0},
        {"\U0001F600\u4E2D\u6587", "", 3},
        {"Gr\u00FC\u00DFe aus K\u00F6ln", "Gr\u00FC\u00DFe aus K\u00F6ln", 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes an expected 0 prove that the function has written the count.
        qsizetype dropped = -1;
        EXPECT_EQ(normalizeAutomationText(QString::fromUtf8(c.text), {}, false, &dropped), QString::fromUtf8(c.cleaned)) << c.text;
        EXPECT_EQ(dropped, c.dropped) << c.text;
    }
}

TEST(AutomationTextTest, TemplateBlocks)
{
    struct Case {
        const char* text;
        const char* gender;
        const char* expanded;
    };
    // A [[?:...]] hint vanishes, [[=...]] leaves its text, and a block that cannot be resolved
    // leaves six spaces. In the last row the outer pair is matched and its inner block stays as
    // written.
    const Case cases[] = {
        {"a [[?:Hinweis]]b", "", "a b"},
        {"[[=rechts]]", "", "rechts"},
        {"x[[frei]]y", "", "x      y"},
        {"[[g:er|sie|x|y]]", "m", "er"},
        {"[[ g: er | sie |x|y]]", "f", "sie"},
        {"[[g:er|sie|x|y]]", "", "      "},
        {"[[g:er|sie]]", "f", "sie"},
        {"[[g:er|sie|x]]", "m", "      "},
        {"offen [[=a", "", "offen [[=a"},
        {"[[=a[[=b]]c]]", "", "a[[=b]]c"},
    };
    for (const Case& c : cases) EXPECT_EQ(expandTemplateBlocks(c.text, c.gender), QString::fromUtf8(c.expanded)) << c.text;
    // Deep or unclosed nesting is walked, not recursed.
    const QString deep = QStringLiteral("[[").repeated(10000);
    EXPECT_EQ(expandTemplateBlocks(deep, "m"), deep);
    EXPECT_EQ(expandTemplateBlocks(deep + QStringLiteral("]]").repeated(10000), "m"), QString(6, ' '));
}

TEST(PatientFormDataAdapterTest, AdjustsCodesToTheInsurance)
{
    PatientFormData form;
    form.icd = R"([{"code":"J06.9","description":"a"},{"code":"Z00.0","description":"b"}])";
    form.ebmleistung = "03000";
    form.privatleistung = "1";
    // The source of each diagnosis decides its fate: Z00.0 comes from an EBM code and goes for a
    // private patient, while J06.9 comes from a GOÄ code. For gkv both stay.
    const IcdProvenanceMap provenance{{"Z00.0", IcdProvenanceEntry{"rule", "ebm:03000"}},
                                      {"J06.9", IcdProvenanceEntry{"validator", "goae:1"}}};

    const PatientFormData gkv = PatientFormDataAdapter::applyPatientType(form, PatientType::gkv, provenance);
    EXPECT_EQ(gkv.privatleistung, u"");
    EXPECT_EQ(gkv.ebmleistung, u"03000");
    EXPECT_EQ(gkv.icd, form.icd);

    const PatientFormData privat = PatientFormDataAdapter::applyPatientType(form, PatientType::privat, provenance);
    EXPECT_EQ(privat.ebmleistung, u"");
    EXPECT_EQ(privat.privatleistung, u"1");
    EXPECT_EQ(parseCodeEntries(privat.icd), (QList<CodeEntry>{{"J06.9", "a"}}));

    // Without provenance no diagnosis can be tied to an EBM code, so none is removed.
    EXPECT_EQ(PatientFormDataAdapter::applyPatientType(form, PatientType::privat, {}).icd, form.icd);
    EXPECT_EQ(PatientFormDataAdapter::applyPatientType(form, std::nullopt, provenance), form);
    EXPECT_FALSE(PatientFormDataAdapter::isEbmOnlyCode("Z00.0", provenance, PatientType::gkv));
    EXPECT_TRUE(PatientFormDataAdapter::isEbmOnlyCode(" Z00.0 ", provenance, PatientType::privat));
}

}  // namespace
