/*
 * Checks the steps that turn a patient form into the text pieces an automation sequence sends.
 * Form fields become named placeholder values, which are then put into action parameters and used
 * to decide whether an action is skipped. Further tests cover reshaping content by replacing line
 * breaks or joining JSON keys, splitting it into several sends, and cutting a sequence into
 * groups. The stages are called separately with literal input. The substitution and skip tests
 * share one constant set of values, so no test depends on another having run.
 */
#include "automation/condition_evaluator.h"
#include "automation/patient_form_data_adapter.h"
#include "automation/placeholder_values.h"
#include "automation/sequence_executor.h"
#include "automation/transformation_service.h"
#include "platform/json_values.h"
#include "platform/log.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// Each entry stands for one kind of content: plain text, "-" which counts as empty, "o.B." which
// does not, a code list, an empty list, a code with a plus suffix, a value that itself contains
// placeholders, and blanks only.
const PlaceholderValues values{
    {"history", "Husten seit 3 Tagen"},
    {"findings", "-"},
    {"procedures", "o.B."},
    {"icd", R"([{"code":"J06.9","description":"Infekt"},{"code":"H65.0+L+G","description":"Otitis"}])"},
    {"emptyList", "[]"},
    {"side", "H65.0+L"},
    {"quote", "{findings} und {history}"},
    {"blank", "   "},
};

// Whatever can't be resolved stays in the text exactly as written, so a bad name or index is
// visible in the output and doesn't vanish.
TEST(PlaceholderTest, SubstitutesInOnePass)
{
    struct Case {
        const char* text;
        const char* substituted;
    };
    // An index picks from a JSON list or from a text split at plus signs. {icd[1]} gives the
    // second entry's code, "H65.0+L+G", and {side[1]} gives "L" from "H65.0+L". The list has two
    // entries, so {icd[2]} stays. A blank inside the braces makes {history } a different name.
    const Case cases[] = {
        {"A: {history}", "A: Husten seit 3 Tagen"},
        {"{icd[1]} / {icd[0]} / {icd[2]}", "H65.0+L+G / J06.9 / {icd[2]}"},
        {"{side[1]}", "L"},
        {"{missing} {history }", "{missing} {history }"},
        {"{icd[-1]}{icd[x]}{icd]1[}", "{icd[-1]}{icd[x]}{icd]1[}"},
        // A value holding placeholder text stays as the doctor wrote it.
        {"{quote}", "{findings} und {history}"},
        {"{findings}{findings}", "--"},
        {"", ""},
        {"{icd[99999999999]}", "{icd[99999999999]}"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitutePlaceholders(c.text, values), QString::fromUtf8(c.substituted)) << c.text;

    const auto action = *SequenceAction::fromJson(
        *json::parseObject(R"({"type":"pasteToFocused","parameters":{"text":"{history}","n":1},"targetId":"t"})"));
    // The action is const and the result is a new one. Only text is replaced: the number n keeps
    // its type and its place.
    const SequenceAction substituted = substituteActionPlaceholders(action, values);
    EXPECT_EQ(substituted.textParameter("text"), "Husten seit 3 Tagen");
    EXPECT_EQ(json::write(substituted.parameters).value(), R"({"text":"Husten seit 3 Tagen","n":1})");
    EXPECT_EQ(substituted.targetId, action.targetId);
}

// Covers how raw form text is tidied on its way into the placeholder values, and how the insurance
// type chooses the source of "leistung".
TEST(PlaceholderTest, PlaceholderValuesFollowTheRecordAndInsurance)
{
    PatientFormData form;
    // One text holds everything the conversion treats specially: outer blanks, a dash outside
    // ASCII, repeated line breaks and a marker with two gendered forms.
    form.history = "  Schmerz \u2013 rechts\n\n\nseit [[g:ihm|ihr]] Sturz  ";
    form.ebmleistung = "03000";
    form.privatleistung = "1";
    // Has to exist before the conversions run, because the log checks at the end look at what they
    // wrote.
    LogCapture logs;
    const PlaceholderValues gkv = PatientFormDataAdapter::toPlaceholderValues(form, PatientType::gkv, "f");
    // All the keys are present although the form sets only three fields, and their order is fixed,
    // with the derived "leistung" at the end.
    EXPECT_EQ(gkv.keys(), (QStringList{"transcript", "temporaryTranscript", "history", "findings", "procedures",
                                      "recommendation", "diagnosis", "rezept", "icd", "ebmleistung", "privatleistung",
                                      "therapy", "ultrasound", "opIndikation", "roentgen", "allergies", "vorderabschnitt",
                                      "augenhintergrund", "leistung"}));
    // The "f" passed above picks the second form of the marker, "ihr". The dash becomes a hyphen,
    // the three line breaks become one and the outer blanks go.
    EXPECT_EQ(*gkv.find("history"), "Schmerz - rechts\nseit ihr Sturz");
    EXPECT_EQ(*gkv.find("leistung"), "03000");
    // The same form gives "1" here and "03000" above, because private patients take privatleistung
    // and gkv patients ebmleistung.
    EXPECT_EQ(*PatientFormDataAdapter::toPlaceholderValues(form, PatientType::privat).find("leistung"), "1");
    // With the last argument set, the repeated line breaks stay. No gender is given, so neither
    // form is chosen and blanks stand where the marker was.
    EXPECT_EQ(*PatientFormDataAdapter::toPlaceholderValues(form, {}, {}, true).find("history"),
              "Schmerz - rechts\n\n\nseit        Sturz");
    // The trace names fields and sizes, never their text.
    EXPECT_TRUE(logs.contains("FIELD: history"));
    EXPECT_FALSE(logs.contains("Schmerz"));
    EXPECT_FALSE(logs.contains("Sturz"));
}

// An action is skipped only when its condition is well formed and finds nothing.
TEST(ConditionTest, EvaluatesSkipConditions)
{
    struct Case {
        const char* expression;
        bool skip;
    };
    // Empty means missing, blank, "-" or an index past the end of the list. An "any:" condition
    // skips only if all its entries are empty: {findings} with {procedures} runs because "o.B." is
    // content, while {findings} with {blank} is skipped.
    const Case cases[] = {
        {"{findings}", true},         {"{procedures}", false},   {" {history} ", false},
        {"{missing}", true},          {"{emptyList[0]}", true},  {"{icd[1]}", false},
        {"{icd[2]}", true},           {"{blank}", true},         {"any:{findings},{procedures}", false},
        {"any:{findings},{blank}", true},
        // Malformed conditions never hide an action.
        {"any:", false}, {"{icd[-1]}", false}, {"{icd", false}, {"any:{a},,{b}", false}, {"{}", false},
    };
    QStringList lines;
    // The evaluator reports through this callback, so its reasoning can be checked as well as its
    // answer.
    const ConditionEvaluator evaluator([&](const QString& line) { lines << line; });
    for (const Case& c : cases) {
        const auto skip = evaluator.shouldSkip(c.expression, values);
        // A malformed condition also has to yield a value, namely false, and not an error.
        ASSERT_TRUE(skip.has_value()) << c.expression;
        EXPECT_EQ(*skip, c.skip) << c.expression;
    }
    EXPECT_TRUE(lines.contains("ConditionEvaluator: Expression any:{findings},{procedures}: EXECUTE ({procedures} has content)"));
    EXPECT_TRUE(lines.contains("ConditionEvaluator: Expression {icd[-1]}: Config error - executing (defensive)"));

    // These messages are not the ones the action dialog's expression check gives: "{}" is "Empty
    // expression content" here but "Placeholder name cannot be empty" there.
    const std::pair<const char*, const char*> validation[] = {
        {"{history", "Expression must be wrapped in curly braces: {placeholder}"},
        {"{}", "Empty expression content"},
        {"{a]1[}", "Invalid array notation - missing or misplaced closing bracket"},
        {"{a[x]}", "Array index must be a number"},
        {"{a[-2]}", "Array index must be a positive number"},
        {"any: ", "any: needs at least one {placeholder}, e.g. any:{history},{findings}"},
        {"any:{a}, ,{b}", "Empty entry in any: list"},
        {"any:{a},b", "Expression must be wrapped in curly braces: {placeholder}"},
    };
    for (const auto& [expression, message] : validation)
        EXPECT_EQ(validateSkipCondition(expression), QString::fromUtf8(message)) << expression;
    // A blank condition counts as no condition, so there is nothing to complain about.
    EXPECT_EQ(validateSkipCondition("  "), std::nullopt);
    EXPECT_EQ(validateSkipCondition("{a[0]}"), std::nullopt);
}

TEST(ConditionTest, DescribesWhyAnActionWasSkipped)
{
    const auto action = [](const char* condition) {
        SequenceAction a{"pasteToFocused", {}, {}, {}};
        a.parameters.set("skipIfEmpty", QString::fromUtf8(condition));
        return a;
    };
    EXPECT_EQ(describeSkipReason(SequenceAction{"delay", {}, {}, {}}, values), "No skip condition");
    EXPECT_EQ(describeSkipReason(action("{missing}"), values), "empty (null value) for expression: {missing}");
    // An index past the end reads the same as an unknown name: both have no value at all.
    EXPECT_EQ(describeSkipReason(action("{side[5]}"), values), "empty (null value) for expression: {side[5]}");
    const QString met = describeSkipReason(action("{findings}"), values);
    // The reason gives the length of the value, one character for "-", in place of its text. Only
    // the start is compared, so what follows the # is left open.
    EXPECT_TRUE(met.startsWith("condition met for expression: {findings} (value: \"[1 chars #")) << met.toStdString();
}

TEST(TransformationTest, AppliesBothTransformations)
{
    const NewlineReplacementConfig slash{" / "};
    // A carriage return with its line feed counts as one break, so it yields one replacement and
    // not two.
    EXPECT_EQ(TransformationService::applyNewlineReplacement("a\r\nb\nc", slash), "a / b / c");
    // JSON content is returned as it is, since replacing breaks inside it would alter the data.
    EXPECT_EQ(TransformationService::applyNewlineReplacement("[1,\n2]", slash), "[1,\n2]");
    // The configuration is checked before the text is touched, and the error says so in its
    // prefix.
    EXPECT_EQ(TransformationService::apply("a\nb", NewlineReplacementConfig{""}).error(),
              "Invalid transformation configuration: Replacement text cannot be empty");

    struct Case {
        const char* text;
        IcdSuffixMode mode;
        const char* joined;  // starting with "!" for an error
    };
    // With addPlus, "J45.9G" becomes "J45.9+G", "I10.90" has no letter to separate and "J45.9+G"
    // gets no second plus. Object keys keep their stored order, hence "b, a". An array entry
    // without a code still takes a place, which leaves the gap in "03000, , 01100". A lone
    // placeholder comes back without prefix or suffix, as its value isn't known yet.
    const Case cases[] = {
        {R"({"J45.9G":"Asthma","I10.90":"Hypertonie"})", IcdSuffixMode::none, "Dx: J45.9G, I10.90."},
        {R"({"J45.9G":"Asthma","I10.90":"Hypertonie"})", IcdSuffixMode::addPlus, "Dx: J45.9+G, I10.90."},
        {R"({"J45.9+G":"Asthma"})", IcdSuffixMode::addPlus, "Dx: J45.9+G."},
        {R"({"J45.9G":"Asthma","H65.0+V":"x"})", IcdSuffixMode::strip, "Dx: J45.9, H65.0."},
        {R"([{"code":"03000"},{"description":"ohne"},"01100",7])", IcdSuffixMode::none, "Dx: 03000, , 01100, 7."},
        {R"({"b":1,"a":2})", IcdSuffixMode::none, "Dx: b, a."},
        {" {icd} ", IcdSuffixMode::none, " {icd} "},
        {"[]", IcdSuffixMode::none, "!JSON array cannot be empty"},
        {"{}", IcdSuffixMode::none, "!JSON object cannot be empty"},
        {"42", IcdSuffixMode::none, "!Content must be a JSON object or array, not a primitive value"},
        {"  ", IcdSuffixMode::none, "!Content cannot be empty for JSON key joining"},
        {"{icd", IcdSuffixMode::none, "!Invalid JSON format: "},
    };
    for (const Case& c : cases) {
        const auto joined = TransformationService::joinJsonKeys(c.text, {", ", c.mode, "Dx: ", "."});
        const QString expected = QString::fromUtf8(c.joined);
        if (expected.startsWith('!')) {
            ASSERT_FALSE(joined.has_value()) << c.text;
            // Only the start is compared, because the JSON parser's own detail follows "Invalid
            // JSON format: ".
            EXPECT_TRUE(joined.error().startsWith(expected.mid(1))) << c.text << " " << joined.error().toStdString();
        } else {
            // The fallback text makes an unexpected error show up as a mismatch in this row.
            EXPECT_EQ(joined.value_or("(error)"), expected) << c.text;
        }
    }
}

TEST(TransformationTest, ChecksContentAgainstTheTransformation)
{
    // Content passes if it is a non-empty JSON object or array, or exactly one placeholder. "{}"
    // parses as an object and so gets the message for an empty one. "{1abc}" is no placeholder
    // because its name starts with a digit, and "{icd}{x}" because there are two.
    const std::tuple<const char*, const char*, std::optional<QString>> cases[] = {
        {"{icd}", "join_json_keys", std::nullopt},
        {" { icd[2] } ", "join_json_keys", std::nullopt},
        {"{}", "join_json_keys", "JSON object cannot be empty"},
        {"[]", "join_json_keys", "JSON array cannot be empty"},
        {"42", "join_json_keys", "Content must be a JSON object, array, or a placeholder (e.g., {icd})"},
        {"\"text\"", "join_json_keys", "Content must be a JSON object, array, or a placeholder (e.g., {icd})"},
        {"{icd", "join_json_keys", "Content must be valid JSON or a placeholder (e.g., {icd})"},
        {"{1abc}", "join_json_keys", "Content must be valid JSON or a placeholder (e.g., {icd})"},
        {"{icd}{x}", "join_json_keys", "Content must be valid JSON or a placeholder (e.g., {icd})"},
        {"{icd[a]}", "join_json_keys", "Content must be valid JSON or a placeholder (e.g., {icd})"},
        {"", "join_json_keys", "Content cannot be empty for JSON key joining"},
        {"42", "newline_replacement", "Newline replacement cannot be applied to JSON content"},
        {"   ", "newline_replacement", std::nullopt},
        {"x", "other", "Unknown transformation type: other"},
    };
    for (const auto& [content, type, error] : cases) {
        EXPECT_EQ(TransformationService::validateContentCompatibility(content, type), error) << content << " " << type;
        // validateJsonContent applies the same rules as the join_json_keys check, so both must
        // agree on these rows.
        if (QLatin1String(type) == u"join_json_keys") {
            EXPECT_EQ(TransformationService::validateJsonContent(content).error, error) << content;
        }
    }
    EXPECT_TRUE(TransformationService::isJsonContent("null"));
    // Ten thousand unclosed brackets have to come back as a plain false, however deep the nesting
    // would go.
    EXPECT_FALSE(TransformationService::isJsonContent(QString(10000, '[')));
    // The preview puts an error into its text, so the caller has nothing else to handle.
    EXPECT_EQ(TransformationService::previewTransformation("[]", JoinJsonKeysConfig{}), "Error: JSON array cannot be empty");
    EXPECT_EQ(TransformationService::previewTransformation("{icd}", JoinJsonKeysConfig{}), "{icd}");
}

TEST(MultiSendSplitTest, SplitsTextsAndCodeLists)
{
    // The first ten characters are "abc def gh", so the cut moves back to the last blank and "ghi"
    // stays whole in the second piece.
    EXPECT_EQ(splitLongText("abc def ghi jkl", 10).value(), (QStringList{"abc def", "ghi jkl"}));
    // Without a blank to cut at, the text is cut hard at the limit: 10, 10 and 5 characters.
    EXPECT_EQ(splitLongText(QString(25, 'x'), 10).value(), (QStringList{QString(10, 'x'), QString(10, 'x'), QString(5, 'x')}));
    EXPECT_EQ(splitLongText("kurz", 10).value(), QStringList{"kurz"});
    EXPECT_EQ(splitLongText("x", 0).error(), "Max length must be greater than 0");
    // This limit doesn't fit into 32 bits and must not be truncated on the way, which could turn
    // it into 0.
    EXPECT_EQ(splitLongText("abc", 1099511627776).value(), QStringList{"abc"});

    const QString list = R"([{"code":"J45.9GR","description":"Asthma"},{"code":"H65.0+L+G","description":"Otitis"}])";
    // The flags here are the albisIcdFormat form, codes only, and remove plus signs.
    // SendEachJsonKeyConfig lists the same three in reverse order, so take care when passing one
    // to the other.
    const auto albis = splitJsonKeys(list, true, false, false).value();
    // The suffix letters are separated and reordered: "J45.9GR" becomes "J45.9+R+G". The second
    // half of the pair is the description alone.
    EXPECT_EQ(albis[0], (std::pair<QString, QString>{"Asthma {J45.9+R+G} ;", "Asthma"}));
    EXPECT_EQ(splitJsonKeys(list, false, false, true).value()[1].first, "H65.0LG");
    EXPECT_EQ(splitJsonKeys(list, false, true, false).value()[1].first, "H65.0");
    // JSON that was itself stored as a JSON string is unwrapped first, and the keys keep their
    // order.
    EXPECT_EQ(splitJsonKeys(R"("{\"b\":\"x\",\"a\":\"y\"}")", false, false, false).value(),
              (std::vector<std::pair<QString, QString>>{{"b", "x"}, {"a", "y"}}));
    EXPECT_EQ(splitJsonKeys("[]", false, false, false).error(), "JSON array cannot be empty");
    EXPECT_EQ(splitJsonKeys("7", false, false, false).error(), "Content must be a JSON object or array, not a primitive value");
    EXPECT_EQ(splitJsonKeys(" ", false, false, false).error(), "Content cannot be empty for JSON key extraction");

    EXPECT_EQ(splitForMultiSend("x", SplitLongTextConfig{-1}).error(),
              "Invalid multi-send configuration: Max length must be greater than 0");
    EXPECT_EQ(splitForMultiSend("x", SendEachJsonKeyConfig{true, true, false}).error(),
              "Invalid multi-send configuration: Cannot enable both \"Remove plus signs\" and \"Extract ICD codes only\" "
              "simultaneously");
    // Blank content goes out as a single unchanged item, whereas splitJsonKeys called directly
    // reports it as an error.
    EXPECT_EQ(splitForMultiSend("  ", SendEachJsonKeyConfig{}).value(), (std::vector<MultiSendItem>{{"  ", std::nullopt}}));
}

TEST(MultiSendSplitTest, LargeCodeListsStayFast)
{
    QStringList codes;
    for (int i = 0; i < 10000; ++i) codes << QStringLiteral(R"({"code":"A%1","description":"d"})").arg(i);
    const QString content = QLatin1Char('[') + codes.join(',') + QLatin1Char(']');
    const auto pairs = splitJsonKeys(content, false, false, false);
    // Stops here if the split failed, since the lines below dereference the result.
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->size(), 10000u);
    EXPECT_EQ(pairs->back().first, "A9999");
}

// A delay whose stored milliseconds are the integer 123 or -23 works as a separator between
// groups. The same number stored as text does not, nor does another duration such as 3.
TEST(GroupSplitTest, ChainDelimitersCutTheSequenceIntoGroups)
{
    const auto action = [](const char* json) { return *SequenceAction::fromJson(*json::parseObject(QByteArray(json))); };
    const SequenceAction a = action(R"({"type":"clickTarget","targetId":"a","parameters":{}})");
    const SequenceAction b = action(R"({"type":"clickTarget","targetId":"b","parameters":{}})");
    const SequenceAction c = action(R"({"type":"clickTarget","targetId":"c","parameters":{}})");
    const SequenceAction d123 = action(R"({"type":"delay","parameters":{"milliseconds":123}})");
    const SequenceAction d23 = action(R"({"type":"delay","parameters":{"milliseconds":-23}})");
    const SequenceAction text123 = action(R"({"type":"delay","parameters":{"milliseconds":"123"}})");
    const SequenceAction d3 = action(R"({"type":"delay","parameters":{"milliseconds":3}})");
    EXPECT_TRUE(isChainDelimiter(d123));
    EXPECT_TRUE(isChainDelimiter(d23));
    EXPECT_FALSE(isChainDelimiter(text123));
    EXPECT_FALSE(isChainDelimiter(d3));
    using Groups = std::vector<std::vector<SequenceAction>>;
    // Separators at the start, at the end or next to each other leave no empty groups, and they
    // don't appear in the result.
    EXPECT_EQ(splitIntoGroups({d23, a, d123, b, d23, d23, c, d123}), (Groups{{a}, {b}, {c}}));
    // An ordinary delay stays in its group as a normal step.
    EXPECT_EQ(splitIntoGroups({a, d3, b}), (Groups{{a, d3, b}}));
    EXPECT_EQ(splitIntoGroups({d23}), Groups{});
}

}  // namespace
