/*
 * Checks how the Word export records are read from JSON and written back, with no Word involved.
 * Most tests are tables: a JSON text goes through parsed() into a record's fromJson, which either
 * gives a record or refuses the text, and what was read is written again through written() and
 * compared byte for byte. Key order, omitted keys and defaults are therefore part of what is
 * pinned here. Other tests cover the plain functions beside the records, such as message keys,
 * name splitting, labels and filtering. The last one sends the stored fuzz corpus through four of
 * the readers.
 */
#include "export/word_records.h"
#include "platform/json_values.h"
#include "patients/patient_cache.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace nuvra {
namespace {

// A typo in a test's JSON is reported here and not mistaken for a refusal the test expects. The
// check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns
// a value; after a failure the caller goes on with a default json::Value.
json::Value parsed(const char* text)
{
    auto value = json::parse(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

// Gives the exact bytes of the record, so comparisons with it depend on the order of the keys and
// on there being no spaces between them.
QByteArray written(const json::Object& object)
{
    return json::write(object).value();
}

// Serves both as input and as expected output, so its keys have to stand in the order toJson
// writes them, without spaces. Each optional part is filled; when an optional key joins the
// record, add it here at its written place, or the round trip no longer covers it.
constexpr const char* kFullMap =
    R"({"doc_map_version":2,"source_template_fingerprint":"fp-1","source_stretches":["Sehr geehrte"],)"
    R"("sections":{"findings":"Befund","history":"Anamnese"},"section_bodies":{"findings":"[Befund]"},)"
    R"("autorecognition":{"fragments":["Praxis Dr. Beispiel"],"headings":["Befund"]},)"
    R"("gaps":[{"category":"findings","gap_ordinal":1,"word_ordinal":12,"original_text":"[Befund]","kind":"text"}]})";

// A wrong part sinks the whole map instead of being dropped from it, so a caller never gets a map
// with some of its gaps or sections silently gone.
TEST(WordRecordsTest, DocumentMapReadsWholeOrNotAtAll)
{
    struct Row {
        const char* name;
        const char* json;
        // Says whether fromJson gives a map at all; the contents are compared in the next test.
        bool readable;
    };
    // The version has to be a whole number: 1.0 reads, 1.5 and the text "1" do not.
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so it is refused
    // rather than rounded to its neighbour. A null in an optional part reads like an absent key.
    const std::vector<Row> rows{
        {"full map", kFullMap, true},
        {"empty gaps", R"({"doc_map_version":1,"source_template_fingerprint":"f","gaps":[]})", true},
        {"null optionals", R"({"doc_map_version":1,"source_template_fingerprint":"f","sections":null,"source_stretches":null,"gaps":[]})", true},
        {"integral double version", R"({"doc_map_version":1.0,"source_template_fingerprint":"f","gaps":[]})", true},
        {"version as text", R"({"doc_map_version":"1","source_template_fingerprint":"f","gaps":[]})", false},
        {"version with fraction", R"({"doc_map_version":1.5,"source_template_fingerprint":"f","gaps":[]})", false},
        {"version beyond 2^53", R"({"doc_map_version":9007199254740993,"source_template_fingerprint":"f","gaps":[]})", false},
        {"no fingerprint", R"({"doc_map_version":1,"gaps":[]})", false},
        {"gaps not a list", R"({"doc_map_version":1,"source_template_fingerprint":"f","gaps":{}})", false},
        {"gap without gap_ordinal", R"({"doc_map_version":1,"source_template_fingerprint":"f","gaps":[{"category":"a","word_ordinal":1,"original_text":"","kind":"text"}]})", false},
        {"gap without kind", R"({"doc_map_version":1,"source_template_fingerprint":"f","gaps":[{"category":"a","gap_ordinal":1,"word_ordinal":1,"original_text":""}]})", false},
        {"section value not text", R"({"doc_map_version":1,"source_template_fingerprint":"f","sections":{"a":1},"gaps":[]})", false},
        {"stretch not text", R"({"doc_map_version":1,"source_template_fingerprint":"f","source_stretches":[1],"gaps":[]})", false},
        {"not an object", R"([1])", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DocumentMap::fromJson(parsed(row.json)).has_value(), row.readable) << row.name;
    }
    // An unreadable signature only counts as absent.
    const auto map = DocumentMap::fromJson(parsed(
        R"({"doc_map_version":1,"source_template_fingerprint":"f","autorecognition":{"fragments":[1]},"gaps":[]})"));
    ASSERT_TRUE(map);
    // The same list [1] refuses the whole map when it stands in source_stretches, as the table
    // above shows; inside autorecognition it costs just the signature.
    EXPECT_FALSE(map->autorecognition);
}

TEST(WordRecordsTest, DocumentMapWritesItsKeyOrderAndReadsBackEqual)
{
    const auto map = DocumentMap::fromJson(parsed(kFullMap));
    ASSERT_TRUE(map);
    // Byte equality covers the key order, which the comparison of the two records in the next line
    // would not show.
    EXPECT_EQ(written(map->toJson()), QByteArray(kFullMap));
    EXPECT_EQ(DocumentMap::fromJson(map->toJson()), map);

    // With nothing set but the fingerprint, the written text shows the defaults: version 1, the
    // optional parts left out, and gaps written even though it is empty, because the reader
    // refuses a map whose gaps is no list.
    DocumentMap bare;
    bare.sourceTemplateFingerprint = QStringLiteral("f");
    EXPECT_EQ(written(bare.toJson()), QByteArray(R"({"doc_map_version":1,"source_template_fingerprint":"f","gaps":[]})"));
    EXPECT_EQ(DocumentMap::fromJson(bare.toJson()), bare);
    // A stored column arrives as Qt JSON; it reads to the same map.
    EXPECT_EQ(DocumentMap::fromQt(map->toJson().toQt())->gaps, map->gaps);
}

TEST(WordRecordsTest, SignatureAndTemplateInfo)
{
    // A signature needs at least one entry in one of its lists. Two empty lists give none, and
    // neither does a plain string where a list belongs.
    EXPECT_FALSE(DocumentSignature::fromJson(parsed(R"({"fragments":[],"headings":[]})")));
    EXPECT_FALSE(DocumentSignature::fromJson(parsed(R"({"fragments":"a"})")));
    const auto onlyHeadings = DocumentSignature::fromJson(parsed(R"({"headings":["Befund"]})"));
    ASSERT_TRUE(onlyHeadings);
    // The list that was absent from the input is written as an empty one, so this record does not
    // come back byte for byte, though its meaning is the same.
    EXPECT_EQ(written(onlyHeadings->toJson()), QByteArray(R"({"fragments":[],"headings":["Befund"]})"));

    // Without a signature the key is left out, not written as null. Once it is set, it appears
    // nested after display_name.
    WordTemplateInfo info{QStringLiteral("t1"), QStringLiteral("Arztbrief"), std::nullopt};
    EXPECT_EQ(written(info.toJson()), QByteArray(R"({"id":"t1","display_name":"Arztbrief"})"));
    info.signature = onlyHeadings;
    EXPECT_EQ(written(info.toJson()),
              QByteArray(R"({"id":"t1","display_name":"Arztbrief","signature":{"fragments":[],"headings":["Befund"]}})"));
    EXPECT_EQ(WordTemplateInfo::fromJson(info.toJson()).value(), info);
    // A number is not turned into text for the id; the whole record is refused.
    EXPECT_FALSE(WordTemplateInfo::fromJson(parsed(R"({"id":1,"display_name":"x"})")));
}

TEST(WordRecordsTest, ImportAnswerReadsExactlyOneOfItsThreeForms)
{
    // Written in toJson's own key order, since this text is both spliced into the input and
    // expected in the output.
    constexpr const char* candidate =
        R"({"patient_identifier":"Muster | Max | 1.2.1960","template_id":"t1","template_name":"Brief","document":{"name":"B.docx","path":"C:/B.docx"}})";
    // Holds a candidate and an error at once. The candidate wins, and the error is gone from the
    // record as well as from what it writes.
    const QByteArray withError = QByteArray(R"({"candidate":)") + candidate + R"(,"error":"busy"})";
    auto result = WordImportResult::fromJson(parsed(withError.constData()));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->candidate);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(written(result->candidate->toJson()), QByteArray(candidate));
    EXPECT_EQ(written(result->toJson()), QByteArray(R"({"candidate":)") + candidate + "}");

    struct Row {
        const char* json;
        std::optional<QString> error;
        int candidates;
    };
    // An object with no candidate, no filled list and no error is still an answer and gets the
    // error "unknown"; an empty list counts the same as none. In the last row the null candidate
    // is passed over and the two entries of the list are taken, with no error.
    const std::vector<Row> rows{
        {R"({"candidates":[]})", QStringLiteral("unknown"), 0},
        {R"({})", QStringLiteral("unknown"), 0},
        {R"({"error":"template_not_found"})", QStringLiteral("template_not_found"), 0},
        {R"({"candidate":null,"candidates":[{"patient_identifier":"A | B","document":{"name":"n","path":"p"}},{"patient_identifier":"C | D","document":{"name":"n","path":"p"}}]})",
         std::nullopt, 2},
    };
    for (const Row& row : rows) {
        const auto read = WordImportResult::fromJson(parsed(row.json));
        ASSERT_TRUE(read) << row.json;
        EXPECT_EQ(read->error, row.error) << row.json;
        EXPECT_EQ(read->candidates.size(), row.candidates) << row.json;
        EXPECT_EQ(read->hasCandidates(), row.candidates > 0);
    }
    // Misshapen answers fail the reading.
    for (const char* bad : {R"({"candidate":{"document":{"name":"n","path":"p"}}})",
                            R"({"candidates":[{"patient_identifier":"A","document":{"name":"n"}}]})",
                            R"({"candidate":{"patient_identifier":"A","template_id":3,"document":{"name":"n","path":"p"}}})",
                            R"({"error":5})", R"("x")"}) {
        // One bad entry refuses the whole answer, even inside the list: the document without a
        // path is not skipped. Numbers for template_id or error are refused too, and so is
        // anything that is no object.
        EXPECT_FALSE(WordImportResult::fromJson(parsed(bad))) << bad;
    }
    // Its text form carries no patient.
    EXPECT_FALSE(result->toString().contains(QStringLiteral("Muster")));
    // Here result is still the first answer, whose candidate holds both the patient's name and
    // this document, so either could have shown up in the text. A file name can give away a
    // patient as well.
    EXPECT_FALSE(result->toString().contains(QStringLiteral("B.docx")));
}

TEST(WordRecordsTest, ApplyAnswerKeepsItsOrderAndRefusesWrongTypes)
{
    // The sections stand as history, findings, diagnosis, which is not alphabetical, so a
    // container that sorts its keys would fail the byte comparison below.
    constexpr const char* answer =
        R"({"disposition":"conflict","filled_count":0,"skipped_count":1,"section_states":{"history":"modified","findings":"unchanged","diagnosis":"heading_not_found"},"outgoing_empty":["history"]})";
    const auto result = WordTemplateApplyResult::fromJson(parsed(answer));
    ASSERT_TRUE(result);
    EXPECT_EQ(written(result->toJson()), QByteArray(answer));
    // Of the three sections just findings is left, and its flag is true for "unchanged". The
    // letter has no heading for diagnosis, and history was modified but is listed in
    // outgoing_empty, so neither is put forward as a choice.
    const auto conflicts = wordComConflictSections(*result);
    EXPECT_EQ(conflicts, (QList<WordSectionConflict>{{QStringLiteral("findings"), true}}));

    // Absent counts read as 0 and are written out, while section_states and outgoing_empty stay
    // out when they were not given.
    const auto bare = WordTemplateApplyResult::fromJson(parsed(R"({"disposition":"sent"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(written(bare->toJson()), QByteArray(R"({"disposition":"sent","filled_count":0,"skipped_count":0})"));

    for (const char* bad : {R"({"disposition":"done"})", R"({})", R"({"disposition":"sent","filled_count":"2"})",
                            R"({"disposition":"sent","filled_count":1.5})", R"({"disposition":"sent","section_states":{"a":1}})",
                            R"({"disposition":"sent","outgoing_empty":"a"})", R"({"disposition":"failed","error":false})"}) {
        // A disposition outside the known set is refused rather than read as a failure, and
        // "error":false is refused rather than taken for no error. Counts have to be whole
        // numbers, not text.
        EXPECT_FALSE(WordTemplateApplyResult::fromJson(parsed(bad))) << bad;
    }
}

TEST(WordRecordsTest, MessageKeysOfOutcomesAndImportFailures)
{
    const auto keyOf = [](WordComSendDisposition disposition, std::optional<QString> error) {
        WordTemplateApplyResult result;
        result.disposition = disposition;
        result.error = std::move(error);
        return wordComMessageKey(result).toString();
    };
    using D = WordComSendDisposition;
    // The error code matters for failed alone: rolledBack with "busy" still gives the rolledBack
    // message. A conflict has no message of its own and ends at wordCom.unknown. For failed, an
    // unlisted code or none gives wordCom.failed. Keys cannot be derived from codes, as
    // doc_not_found, which becomes documentClosed, shows.
    const std::vector<std::tuple<D, std::optional<QString>, const char*>> rows{
        {D::sent, std::nullopt, "wordCom.sent"},
        {D::noFills, std::nullopt, "wordCom.noFills"},
        {D::rolledBack, QStringLiteral("busy"), "wordCom.rolledBack"},
        {D::conflict, std::nullopt, "wordCom.unknown"},
        {D::failed, QStringLiteral("patient_not_found"), "wordCom.patientNotFound"},
        {D::failed, QStringLiteral("ambiguous_documents"), "wordCom.ambiguousDocuments"},
        {D::failed, QStringLiteral("no_word"), "wordCom.noWord"},
        {D::failed, QStringLiteral("doc_not_found"), "wordCom.documentClosed"},
        {D::failed, QStringLiteral("protected_view"), "wordCom.protectedView"},
        {D::failed, QStringLiteral("read_only"), "wordCom.readOnly"},
        {D::failed, QStringLiteral("protected"), "wordCom.protected"},
        {D::failed, QStringLiteral("track_revisions"), "wordCom.trackRevisions"},
        {D::failed, QStringLiteral("fingerprint_mismatch"), "wordCom.templateMismatch"},
        {D::failed, QStringLiteral("busy"), "wordCom.busy"},
        {D::failed, QStringLiteral("template_not_applied"), "wordCom.templateNotApplied"},
        {D::failed, QStringLiteral("invalid_patient"), "wordCom.invalidPatient"},
        {D::failed, QStringLiteral("unexpected"), "wordCom.failed"},
        {D::failed, std::nullopt, "wordCom.failed"},
    };
    for (const auto& [disposition, error, key] : rows) {
        EXPECT_EQ(keyOf(disposition, error), QString::fromLatin1(key)) << key;
    }
    // Importing has its own mapping. patient_not_found leads to a different text than when
    // sending, and "protected", which sending knows, falls to wordCom.failed here. Codes are
    // matched by exact case, so "NO_WORD" is unknown.
    const std::vector<std::pair<const char*, const char*>> imports{
        {"no_word", "wordCom.noWord"},
        {"busy", "wordCom.busy"},
        {"ambiguous_documents", "wordCom.ambiguousDocuments"},
        {"template_not_found", "wordCom.importTemplateNotFound"},
        {"patient_not_found", "wordCom.importPatientNotFound"},
        {"protected", "wordCom.failed"},
        {"unknown", "wordCom.failed"},
        {"NO_WORD", "wordCom.failed"},
    };
    for (const auto& [code, key] : imports) {
        EXPECT_EQ(wordImportFailureMessageKey(QString::fromLatin1(code)).toString(), QString::fromLatin1(key)) << code;
    }
}

TEST(WordRecordsTest, PatientNameForWord)
{
    struct Row {
        const char* name;
        // Empty when the name does not yield both a last and a first name.
        std::optional<WordPatientName> expected;
    };
    // The date anchors the split. In "Meyer | Lüdenscheid | Karl | 3.4.1980 | 42" the part before
    // the date is the first name, everything ahead of that the last name, and the 42 is dropped.
    // In "Muster | 3.4.1980 | Max" just one part precedes the date, so the first two parts are
    // taken as names and no birth date is given. Empty parts between bars do not count.
    const std::vector<Row> rows{
        {"Muster, Max 01.02.1960", WordPatientName{"Muster", "Max", QStringLiteral("01.02.1960")}},
        {"von Berg | Anna | 3.4.1980", WordPatientName{"von Berg", "Anna", QStringLiteral("3.4.1980")}},
        {"Meyer | Lüdenscheid | Karl | 3.4.1980 | 42", WordPatientName{"Meyer | Lüdenscheid", "Karl", QStringLiteral("3.4.1980")}},
        {"Muster | Max", WordPatientName{"Muster", "Max", std::nullopt}},
        {"Muster | 3.4.1980 | Max", WordPatientName{"Muster", "3.4.1980", std::nullopt}},
        {" | Muster |  | Max | ", WordPatientName{"Muster", "Max", std::nullopt}},
        {"Muster", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Row& row : rows) {
        // The names are UTF-8 text; read as Latin-1, the ü in the third row would turn into two
        // characters and no longer match.
        EXPECT_EQ(splitPatientNameForWord(QString::fromUtf8(row.name), normalizePatientNameKey), row.expected) << row.name;
    }
    EXPECT_EQ(written(WordPatientName{"A", "B", std::nullopt}.toJson()), QByteArray(R"({"last_name":"A","first_name":"B"})"));
}

TEST(WordRecordsTest, RawFieldsLabelsAndFilter)
{
    const json::Value value = parsed(
        R"({"findings":"Befund","icd":null,"count":3,"custom_fields":{"findings":"eigener Befund","extra":"x"},"history":"A"})");
    // The pointer leads into value, which therefore has to stay alive as long as row is used.
    const json::Object* row = json::asObject(value);
    ASSERT_NE(row, nullptr);
    // The custom findings replace the column's text but keep its first place. A null becomes empty
    // text, the number 3 becomes "3", and extra, which no column has, goes to the end, after
    // history, although custom_fields stands before history in the input.
    const OrderedTextMap expected{{"findings", "eigener Befund"}, {"icd", ""}, {"count", "3"}, {"history", "A"}, {"extra", "x"}};
    EXPECT_EQ(wordRawFields(*row), expected);

    // The third part decides: with a date there the label is built and the trailing 7 is dropped.
    // With no third part, or an empty one, the text comes back untouched, including its last bar
    // and space.
    EXPECT_EQ(wordLetterLabel(QStringLiteral("Muster | Max | 1.2.1960 | 7")), QStringLiteral("Muster, Max · geb. 1.2.1960"));
    EXPECT_EQ(wordLetterLabel(QStringLiteral("Muster | Max")), QStringLiteral("Muster | Max"));
    EXPECT_EQ(wordLetterLabel(QStringLiteral("Muster | Max | ")), QStringLiteral("Muster | Max | "));

    const QList<QString> names{QStringLiteral(" Allgemein "), QStringLiteral("HNO Brief"), QStringLiteral("Kurzbrief")};
    const auto label = [](const QString& s) { return s; };
    // The query is trimmed and compared without regard to case, and it may match inside a word, as
    // in Kurzbrief. A blank query gives the whole list back, with the spaces around the first name
    // still there.
    EXPECT_EQ(filterItemsByQuery(names, QStringLiteral("  BRIEF "), label), (QList<QString>{names[1], names[2]}));
    EXPECT_EQ(filterItemsByQuery(names, QStringLiteral("   "), label), names);
    EXPECT_TRUE(filterItemsByQuery(names, QStringLiteral("xyz"), label).isEmpty());
}

// The fuzz target's seeds: whatever reads writes back to the same record.
TEST(WordRecordsTest, FuzzSeedsReadBackToTheSameRecords)
{
    const QDir seeds(QStringLiteral(NUVRA_FIXTURES_DIR "/word_corpus"));
    const QStringList files = seeds.entryList(QDir::Files);
    // Listing a folder that does not exist gives an empty list, and the loop below would then pass
    // without having checked anything.
    ASSERT_GE(files.size(), 8);
    int read = 0;
    for (const QString& name : files) {
        QFile file(seeds.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto value = json::parse(file.readAll());
        ASSERT_TRUE(value) << name.toStdString();
        // Every seed is offered to all four readers, so a refusal is no failure and just returns.
        // The auto parameters let one lambda serve the four record types. An ASSERT in here leaves
        // the lambda, not the test.
        const auto check = [&](auto first, auto reread) {
            if (!first) {
                return;
            }
            // Counts records, not files: a seed that two readers accept counts twice.
            ++read;
            // Goes through the written text instead of handing the object straight back, so
            // escaping and number formats are covered too.
            const auto again = json::parse(json::write(first->toJson()).value());
            ASSERT_TRUE(again);
            const auto second = reread(*again);
            ASSERT_TRUE(second) << name.toStdString();
            EXPECT_EQ(*first, *second) << name.toStdString();
        };
        check(DocumentMap::fromJson(*value), [](const json::Value& v) { return DocumentMap::fromJson(v); });
        check(WordImportResult::fromJson(*value), [](const json::Value& v) { return WordImportResult::fromJson(v); });
        check(WordTemplateApplyResult::fromJson(*value),
              [](const json::Value& v) { return WordTemplateApplyResult::fromJson(v); });
        check(WordTemplateInfo::fromJson(*value), [](const json::Value& v) { return WordTemplateInfo::fromJson(v); });
    }
    // Without this lower bound, readers that refuse everything would pass the test.
    EXPECT_GE(read, 6);
}

}  // namespace
}  // namespace nuvra
