/*
 * Checks the text and bytes that the export strategies build from a PatientFormData and a JSON
 * settings object. createExportStrategy picks the writer, buildContent or buildFiles returns text
 * or an error, and the codec of the charset turns the text into bytes. The results are compared
 * with fixture files, read back by GdtParser, parsed as XML, or cut by linesOf into "id content"
 * lines that the tables can list without lengths. Shared behaviour comes first (fixtures, round
 * trip, refusals, birth dates), then a group for each writer or family of writers.
 */
#include "export/export_strategy.h"
#include "export/gdt_export_strategy.h"
#include "export/gdt_parser.h"
#include "export/interarzt_export_strategy.h"
#include "export/medisoftware_export_strategy.h"
#include "export/pegamed_export_strategy.h"
#include "export/tomedo_export_strategy.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/text_codec.h"
#include "support/test_support.h"

#include <QJsonDocument>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

PatientFormData sampleForm()
{
    const QJsonDocument doc = QJsonDocument::fromJson(test::readFixture("exchange_files/sample.json"));
    return PatientFormData::fromJson(doc.object());
}

json::Object settingsWithPatient(json::Object settings = {})
{
    settings.set("lastname", QStringLiteral("M\u00FCller"));
    settings.set("firstname", QStringLiteral("J\u00FCrgen"));
    settings.set("dateOfBirth", "01.02.1980");
    return settings;
}

// Text that does not parse marks the test as failed but does not stop it: the caller goes on with
// empty settings, and later failures may only follow from that.
json::Object parseSettings(const char* text)
{
    auto parsed = json::parseObject(QByteArray(text));
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(json::Object{});
}

// The fixed clock makes dates in the output predictable: 5 March 2026 is written as 05032026. Call
// this only with a format the factory supports, since the failed check does not return before
// *made is read.
std::unique_ptr<ExportStrategy> strategy(FileTransferFormat format)
{
    auto made = createExportStrategy(format, [] { return QDate(2026, 3, 5); });
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
}

// The bytes the export writes: every generated file encoded, one after the other.
QByteArray exportBytes(FileTransferFormat format, const QString& encoding, const json::Object& settings,
                       const PatientFormData& form, const QString& patientId = "4711")
{
    auto files = strategy(format)->buildFiles(encoding, settings, form, patientId);
    EXPECT_TRUE(files.has_value()) << (files ? "" : files.error().message.toStdString());
    QByteArray bytes;
    for (const ExportFileContent& file : files.value_or(QList<ExportFileContent>{}))
        bytes += textCodecForEncoding(encoding).encode(file.content);
    return bytes;
}

// The patient id is fixed at 4711. The table tests rely on it when they remove the line "3000
// 4711" from the result.
QString buildText(FileTransferFormat format, const json::Object& settings, const PatientFormData& form,
                  const QString& encoding = "utf-8")
{
    auto content = strategy(format)->buildContent(encoding, settings, form, "4711");
    EXPECT_TRUE(content.has_value()) << (content ? "" : content.error().message.toStdString());
    return content.value_or(QString());
}

// "id content" per line, for readable comparisons.
QStringList linesOf(const QString& record)
{
    // A line is three digits of length, four of field id and then the content, so 01330004711
    // becomes "3000 4711". A line needs at least seven characters, because sliced() requires its
    // range to exist. With exactly seven the content is empty and the result ends in a blank.
    QStringList lines;
    for (const QString& line : record.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) lines << line.sliced(3, 4) + ' ' + line.sliced(7);
    return lines;
}

// The pointers are not owned. They must stay valid until the tests have run, so they point to
// string literals or into the static list in fixtureCases().
struct FixtureCase {
    FileTransferFormat format;
    const char* encoding;
    const char* file;
};

// GoogleTest finds this through the namespace of the type. Without it, a failure would print the
// bytes of the struct instead of a name.
void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.file;
}

class WriterFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(WriterFixtureTest, WritesTheFileByteForByte)
{
    const FixtureCase& c = GetParam();
    const QByteArray expected = test::readFixture(QStringLiteral("exchange_files/") + c.file);
    // Stops at a fixture without content, which would otherwise be compared as if it were a real
    // expectation.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(exportBytes(c.format, c.encoding, settingsWithPatient(), sampleForm()), expected) << c.file;
}

std::vector<FixtureCase> fixtureCases()
{
    std::vector<FixtureCase> cases;
    for (const char* encoding : {"utf-8", "iso-8859-1", "ibm850"}) {
        // Static because the cases keep pointers into these names after the function has returned.
        // Appending may move the QByteArray objects, but their characters live in separate heap
        // blocks and stay where they are.
        static QList<QByteArray> names;
        const auto add = [&](FileTransferFormat format, const char* stem, const char* extension) {
            names << QByteArray(stem) + '.' + encoding + '.' + extension;
            cases.push_back({format, encoding, names.back().constData()});
        };
        add(FileTransferFormat::gdt, "gdt", "gdt");
        add(FileTransferFormat::interarzt, "interarzt", "gdt");
        add(FileTransferFormat::s3, "s3", "gdt");
        add(FileTransferFormat::dbi, "dbi", "gdt");
        add(FileTransferFormat::pegamed, "pegamed", "gdt");
        add(FileTransferFormat::medisoftware, "medisoftware", "xml");
    }
    // The loop yields six formats in three charsets, 18 cases. tomedo is listed apart because it
    // also has a cp1252 fixture, which brings the total to 22.
    cases.push_back({FileTransferFormat::tomedo, "utf-8", "tomedo.utf-8.gdt"});
    cases.push_back({FileTransferFormat::tomedo, "iso-8859-1", "tomedo.iso-8859-1.gdt"});
    cases.push_back({FileTransferFormat::tomedo, "ibm850", "tomedo.ibm850.gdt"});
    cases.push_back({FileTransferFormat::tomedo, "cp1252", "tomedo.cp1252.gdt"});
    return cases;
}

// A parameter name may hold only letters, digits and underscores, so tomedo.utf-8.gdt becomes
// tomedo_utf_8_gdt. The names must also stay distinct after this replacement, or GoogleTest
// rejects them. The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Fixtures, WriterFixtureTest, ::testing::ValuesIn(fixtureCases()), [](const auto& info) {
    std::string name = info.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

TEST(WriterRoundTripTest, TheReaderGivesBackEveryFieldInEveryCharset)
{
    const PatientFormData form = [] {
        PatientFormData f = sampleForm();
        f.findings += QStringLiteral(" [re.] \u00BDx t\u00E4glich");  // brackets vanish on reading
        // Written as they stand (the cleaning before sending is not part of the writers): what a
        // charset cannot hold reads back as "?", control characters not at all.
        f.history += QStringLiteral(" 1000 \u03BCg \u03B2\u0007");
        // The doubled backslashes leave the escapes to the JSON parser, so these control
        // characters come into being only when the writer reads the code list. The one in history
        // is already in the text.
        f.icd = QStringLiteral("[{\"code\":\"E53.8\\u000b\",\"description\":\"Gro\u00DF \u03BCg\\u0001\"}]");
        return f;
    }();
    for (FileTransferFormat format : {FileTransferFormat::gdt, FileTransferFormat::tomedo, FileTransferFormat::interarzt,
                                      FileTransferFormat::s3, FileTransferFormat::dbi, FileTransferFormat::pegamed}) {
        for (const char* name : {"utf-8", "iso-8859-1", "ibm850", "cp1252"}) {
            if (QString(name) == u"cp1252" && format != FileTransferFormat::tomedo) continue;
            const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(name));
            auto files = strategy(format)->buildFiles(name, settingsWithPatient(), form, "4711");
            ASSERT_TRUE(files.has_value());
            ASSERT_FALSE(files->isEmpty());
            for (const ExportFileContent& file : *files) {
                // The expectation is built from the writer's own lines, so this test shows that
                // parser and writer agree. What the lines should say is settled by the fixtures
                // and the tables.
                GDTRecord expected;
                for (const QString& line : file.content.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                    // The content goes through the charset and back first, so a character that the
                    // charset cannot hold is expected as its substitute. Then the brackets go, as
                    // the parser drops them too.
                    QString content = *codec.decode(codec.encode(line.sliced(7)));
                    content.remove('[').remove(']');
                    expected.fields.append({line.sliced(3, 4), content});
                }
                const auto read = GdtParser::parseBytes(codec.encode(file.content), name);
                ASSERT_TRUE(read.has_value()) << enumName(format).toStdString() << ' ' << name << ": " << read.error().message.toStdString();
                EXPECT_EQ(*read, expected) << enumName(format).toStdString() << ' ' << name;
                // Both the control character typed into history and those hidden in the icd
                // escapes must be gone by now. Anything from the blank, 0x20, upward passes.
                for (const GDTField& field : read->fields)
                    for (QChar c : field.content) EXPECT_GE(c.unicode(), 0x20) << field.content.toStdString();
            }
        }
    }
}

TEST(ExportStrategyTest, FactoryAndSharedRefusals)
{
    auto custom = createExportStrategy(FileTransferFormat::custom);
    ASSERT_FALSE(custom.has_value());
    EXPECT_EQ(custom.error().message, u"Custom format not yet implemented");
    // isynetKelmon is served by the generic GDT writer. The strategy is a temporary that lives
    // until the end of this statement, long enough for the cast.
    EXPECT_NE(dynamic_cast<GDTExportStrategy*>(strategy(FileTransferFormat::isynetKelmon).get()), nullptr);

    PatientFormData form;
    form.history = "x";
    struct Refusal {
        FileTransferFormat format;
        const char* encoding;
        const char* patientId;
        const char* message;
    };
    // The order of the checks is part of this table. Where charset and patient id are both wrong,
    // as in the second and the last row, the charset message is expected. Names are
    // case-sensitive, so "UTF-8" is refused. tomedo accepts cp1252 and therefore gets as far as
    // the missing patient id.
    const Refusal refusals[] = {
        {FileTransferFormat::gdt, "cp1252", "1", "Encoding must be utf-8, iso-8859-1, or ibm850, got: cp1252"},
        {FileTransferFormat::interarzt, "UTF-8", "", "Encoding must be utf-8, iso-8859-1, or ibm850, got: UTF-8"},
        {FileTransferFormat::gdt, "utf-8", "", "Patient ID is required for GDT export"},
        {FileTransferFormat::tomedo, "cp1252", "", "Patient ID is required for tomedo export"},
        {FileTransferFormat::interarzt, "utf-8", "", "Patient ID is required for Interarzt export"},
        {FileTransferFormat::s3, "utf-8", "", "Patient ID is required for S3 export"},
        {FileTransferFormat::dbi, "utf-8", "", "Patient ID is required for DBI export"},
        {FileTransferFormat::pegamed, "ibm850", "", "Patient ID is required for PegaMed export"},
        {FileTransferFormat::medisoftware, "utf-8", "", "Patient ID is required for Medisoftware export"},
        {FileTransferFormat::medisoftware, "cp1252", "", "Encoding must be utf-8, iso-8859-1, or ibm850, got: cp1252"},
    };
    for (const Refusal& r : refusals) {
        auto files = strategy(r.format)->buildFiles(r.encoding, {}, form, r.patientId);
        ASSERT_FALSE(files.has_value()) << r.message;
        EXPECT_EQ(files.error().message, QString::fromUtf8(r.message));
    }
    for (const auto& [key, message] : {std::pair{"senderGdtId", "Sender GDT ID is required for GDT export"},
                                       std::pair{"receiverGdtId", "Receiver GDT ID is required for GDT export"}}) {
        // An id given as an empty string is refused here, while a missing key falls back to a
        // default, as the header lines in ReservedFieldIsLogged show. The S3 writer is more
        // lenient and writes an empty 8316.
        auto content = strategy(FileTransferFormat::gdt)->buildContent("utf-8", json::Object{{key, ""}}, form, "1");
        ASSERT_FALSE(content.has_value());
        EXPECT_EQ(content.error().message, QString::fromUtf8(message));
    }
}

TEST(ExportStrategyTest, BirthDateForms)
{
    struct Case {
        const char* value;
        const char* written;  // nullptr: refused with `error`
        const char* error;
    };
    // A value with dots is checked part by part for its length and range, but not against the
    // calendar, so 31.02.2000 passes as 31022000. Values without dots are not checked for range:
    // 19610305 and 1961-03-05 are written as they stand, and the ten digits 0503196112 are cut to
    // the first eight, 05031961.
    const Case cases[] = {
        {"05.03.1961", "05031961", nullptr},
        {"31.02.2000", "31022000", nullptr},
        {"19610305", "19610305", nullptr},
        {"1961-03-05", "1961-03-05", nullptr},
        {"0503196112", "05031961", nullptr},
        {"5.3.1961", nullptr, "Invalid display DOB component lengths: expected DD.MM.YYYY, got \"5.3.1961\""},
        {"01.01.1899", nullptr, "Invalid year in DOB: 1899"},
        {"32.01.1980", nullptr, "Invalid day in DOB: 32"},
        {"01.13.1980", nullptr, "Invalid month in DOB: 13"},
        {"01.01", nullptr, "Invalid display DOB format: expected DD.MM.YYYY, got \"01.01\""},
    };
    for (const Case& c : cases) {
        json::Object settings{{"dateOfBirth", c.value}};
        // Both writers must treat birth dates alike, down to the wording of the refusal.
        for (FileTransferFormat format : {FileTransferFormat::gdt, FileTransferFormat::dbi}) {
            auto content = strategy(format)->buildContent("utf-8", settings, PatientFormData{}, "1");
            if (c.written) {
                ASSERT_TRUE(content.has_value()) << c.value;
                EXPECT_TRUE(linesOf(*content).contains(QStringLiteral("3103 ") + c.written)) << c.value;
            } else {
                ASSERT_FALSE(content.has_value()) << c.value;
                EXPECT_EQ(content.error().message, QString::fromUtf8(c.error));
            }
        }
    }
}

// ---- generic GDT ----

struct GdtCase {
    // Becomes the name of the test, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    const char* settings;
    std::vector<std::pair<const char*, const char*>> sections;
    QStringList lines;  // after the header 8000, 8315, 8316, 3000
};

void PrintTo(const GdtCase& c, std::ostream* os)
{
    *os << c.name;
}

class GdtWriterCaseTest : public ::testing::TestWithParam<GdtCase> {};

// The first code carries the certainty letter G and a comma in its description, the second has
// neither. So the rows show whether the letter is split off and whether the comma is taken out of
// the text, where a comma already separates the descriptions.
const char* kTwoIcd =
    R"([{"code":"J01.9G","description":"Akute Sinusitis, maxillaris"},{"code":"H66.9","description":"Otitis media"}])";

TEST_P(GdtWriterCaseTest, WritesTheSections)
{
    const GdtCase& c = GetParam();
    PatientFormData form;
    // A misspelt section key stops the test here instead of leaving the section empty and the
    // expected lines unexplained.
    for (const auto& [key, text] : c.sections) ASSERT_TRUE(form.setKnownField(key, QString::fromUtf8(text)));
    QStringList lines = linesOf(buildText(FileTransferFormat::gdt, parseSettings(c.settings), form));
    ASSERT_GE(lines.size(), 4);
    // Only the first line is pinned. The 8315 and 8316 lines are taken from the result itself, and
    // ReservedFieldIsLogged checks their default values.
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"8000 6310", lines[1], lines[2]}));
    lines.erase(lines.begin(), lines.begin() + 3);
    // Removed by value and not by position, because an 8402 line with the device may stand between
    // 8316 and 3000.
    lines.removeAll("3000 4711");
    EXPECT_EQ(lines, c.lines);
}

// A row names its settings, its sections and the lines left after the header. An empty object as
// mapping switches a section on with its default field: therapy writes 6343 under {} but nothing
// without a mapping. With maxLineLength 10, "Kontrolle in zwei Wochen" breaks at blanks into 9, 7
// and 6 characters, and the following word of 22 letters, having no blank, is cut into 10, 10 and
// 2. A missing icdExportMode with the older switch, and a mode of null, both give the simple
// split.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdtWriterCaseTest,
    ::testing::Values(
        GdtCase{"RecommendationOn8402", "{}", {{"recommendation", "Kontrolle"}}, {"8402 Kontrolle"}},
        GdtCase{"DeviceReserves8402", R"({"deviceKennfeld":"SONO1"})", {{"recommendation", "Kontrolle"}, {"findings", "ok"}},
                {"8402 SONO1", "6220 ok"}},
        GdtCase{"PlainTextMapping", R"({"fieldMappings":{"findings":"6227"}})", {{"findings", "ok"}, {"history", "h"}}, {"6227 ok"}},
        GdtCase{"DisabledAndEmptyField", R"({"fieldMappings":{"findings":{"enabled":false},"history":{"gdtField":""},"therapy":{}}})",
                {{"findings", "ok"}, {"history", "h"}, {"therapy", "t"}}, {"6343 t"}},
        GdtCase{"DefaultsDisabledSections", "{}", {{"therapy", "t"}, {"diagnosis", "d"}, {"transcript", "x"}}, {}},
        GdtCase{"SimpleSplit", R"({"icdExportMode":"simple_split"})", {{"icd", kTwoIcd}},
                {"6331 J01.9G, H66.9", "6000 Akute Sinusitis maxillaris, Otitis media"}},
        GdtCase{"FullBdtSplit", R"({"icdExportMode":"full_bdt_split"})", {{"icd", kTwoIcd}},
                {"6001 J01.9", "6003 G", "6006 Akute Sinusitis maxillaris", "6001 H66.9", "6006 Otitis media"}},
        GdtCase{"OlderSwitchSplits", R"({"splitIcdFromDiagnosis":true})", {{"icd", kTwoIcd}},
                {"6331 J01.9G, H66.9", "6000 Akute Sinusitis maxillaris, Otitis media"}},
        GdtCase{"NullModeSplits", R"({"icdExportMode":null})", {{"icd", kTwoIcd}},
                {"6331 J01.9G, H66.9", "6000 Akute Sinusitis maxillaris, Otitis media"}},
        GdtCase{"CombinedIsIcdOnly", R"({"icdExportMode":"combined"})", {{"icd", R"([{"code":"J01.9+"}])"}}, {"6331 J01.9"}},
        GdtCase{"EmptyListWritesNothing", "{}", {{"icd", "[]"}, {"ebmleistung", "{}"}}, {}},
        GdtCase{"RawFallback", R"({"icdExportMode":"full_bdt_split"})", {{"icd", "J01.9 Sinusitis"}, {"privatleistung", "GO\u00C4 1"}},
                {"6001 J01.9 Sinusitis", "6333 GO\u00C4 1"}},
        GdtCase{"CodeSeparator", R"({"codeSeparator":"-"})",
                {{"ebmleistung", R"([{"code":"03000"},{"code":"03230"}])"}}, {"6332 03000-03230"}},
        GdtCase{"MaxLineLength", R"({"maxLineLength":10,"multilineMode":"join_with_double_space"})",
                {{"findings", "Kontrolle in zwei Wochen\n\nSuperkalifragilistisch"}},
                {"6220 Kontrolle", "6220 in zwei", "6220 Wochen", "6220 Superkalif", "6220 ragilistis", "6220 ch"}},
        GdtCase{"SeparateFields", "{}", {{"findings", "eins\n\n zwei "}}, {"6220 eins", "6220 zwei"}},
        GdtCase{"JoinWithDoubleSpace", R"({"multilineMode":"join_with_double_space"})", {{"findings", "eins\n\n zwei "}},
                {"6220 eins  zwei"}},
        GdtCase{"AsterisksDropped", "{}", {{"findings", "a*b*"}}, {"6220 ab"}},
        // A lone CR inside a line would end the line for the practice system.
        GdtCase{"CarriageReturnSplits", "{}", {{"findings", "eins\rzwei"}}, {"6220 eins", "6220 zwei"}},
        GdtCase{"BefunddatumFromTheClock", R"({"includeBefunddatum":true})", {}, {"6200 05032026"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GdtWriterTest, ReservedFieldIsLogged)
{
    // Has to exist before the build, since the message is logged while the content is made.
    LogCapture logs;
    PatientFormData form;
    form.recommendation = "Kontrolle";
    form.findings = "ok";
    const QString content = buildText(FileTransferFormat::gdt, parseSettings(R"({"deviceKennfeld":"DEV"})"), form);
    // 8402 carries the device, once, and the recommendation is nowhere in the file.
    EXPECT_EQ(linesOf(content), (QStringList{"8000 6310", "8315 8315", "8316 8316", "8402 DEV", "3000 4711", "6220 ok"}));
    EXPECT_FALSE(content.contains("Kontrolle"));
    EXPECT_TRUE(logs.contains(
        "GDTExportStrategy: skipping recommendation mapping to 8402 - the field is reserved by deviceKennfeld (\"DEV\")"));
}

TEST(GdtWriterTest, WrongTypesAndImpossibleLengthsAreRefused)
{
    PatientFormData form;
    form.findings = "Kontrolle";
    // Each of these holds a value of the wrong JSON type or a length below 1, and each must come
    // back as an error with a text, not be replaced by a default. A field id counts as wrong when
    // it is the number 6220 and not a string.
    for (const char* settings : {R"({"diagnosetexteField":6000})", R"({"maxLineLength":"10"})", R"({"maxLineLength":0})",
                                 R"({"maxLineLength":-3})", R"({"fieldMappings":[]})", R"({"lastname":1})",
                                 R"({"fieldMappings":{"findings":{"gdtField":6220}}})"}) {
        auto content = strategy(FileTransferFormat::gdt)->buildContent("utf-8", parseSettings(settings), form, "1");
        ASSERT_FALSE(content.has_value()) << settings;
        EXPECT_FALSE(content.error().message.isEmpty());
    }
    // The message has to name the setting, so that the user can find the value to change.
    auto zero = strategy(FileTransferFormat::gdt)->buildContent("utf-8", parseSettings(R"({"maxLineLength":0})"), form, "1");
    EXPECT_TRUE(zero.error().message.contains("maxLineLength"));
}

TEST(GdtWriterTest, LongJoinedFindingStaysReadable)
{
    PatientFormData form;
    QStringList lines;
    // Sixty lines of about 33 bytes each join to some 2,000 bytes. That is more than twice what a
    // length of three digits can state, so the writer has to spread the text over several 6220
    // lines.
    for (int i = 0; i < 60; ++i) lines << QStringLiteral("Befundzeile %1 mit Gr\u00F6\u00DFenangabe").arg(i);
    form.findings = lines.join('\n');
    const QString record = buildText(FileTransferFormat::gdt, parseSettings(R"({"multilineMode":"join_with_double_space"})"), form);
    const QByteArray bytes = record.toUtf8();
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) continue;
        // Splitting at the line feed removed one byte and left the carriage return, hence the + 1.
        // The stated length covers the whole line with its three digits and CR LF, and counts
        // bytes, so an umlaut counts twice here.
        EXPECT_LE(line.size() + 1, 999);
        EXPECT_EQ(line.left(3).toInt(), line.size() + 1);
    }
    const auto read = GdtParser::parseBytes(bytes, "utf-8");
    ASSERT_TRUE(read.has_value());
    QStringList contents;
    for (const GDTField& field : read->fields)
        if (field.fieldId == u"6220") contents << field.content;
    EXPECT_GT(contents.size(), 1);
    // simplified() reduces the double blanks of the joined mode to single ones, so the two sides
    // are compared word by word. A cut inside a word would show up as an extra blank.
    EXPECT_EQ(contents.join(' ').simplified(), lines.join(' ')) << "cut at blanks only, nothing lost";
}

// ---- tomedo ----

TEST(TomedoWriterTest, OneRecordPerCategoryWithItsLength)
{
    PatientFormData form;
    form.findings = "Rachen ger\u00F6tet";
    auto files = strategy(FileTransferFormat::tomedo)->buildFiles("cp1252", {}, form, "4711");
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 1);
    EXPECT_EQ(files->front().namePart, u"BEF");
    EXPECT_EQ(linesOf(files->front().content),
              (QStringList{"8000 6310", "8100 00123", "8315 _TOMEDO_", "8316 NUVRA007", "9218 03.00", "3000 4711", "8402 BEF",
                           QStringLiteral("6228 Rachen ger\u00F6tet")}));
    EXPECT_EQ(textCodecForEncoding(u"cp1252").encode(files->front().content).size(), 123);
}

TEST(TomedoWriterTest, CategoryBlocks)
{
    PatientFormData form;
    form.history = "Erster Absatz\n\nZweiter Absatz  ";
    form.diagnosis = "Sinusitis";
    form.icd = R"([{"code":"J06.9","description":"Akute Infektion, obere Atemwege"}])";
    form.ebmleistung = R"([{"code":"03000"}])";
    // Collects the 6228 text lines under the namePart of their file, so records without text leave
    // no key. QMap sorts its keys, so keys() is alphabetical and says nothing about the order of
    // the files.
    const auto textLines = [&](const json::Object& settings) {
        QMap<QString, QStringList> byKuerzel;
        auto files = strategy(FileTransferFormat::tomedo)->buildFiles("utf-8", settings, form, "1");
        EXPECT_TRUE(files.has_value());
        for (const ExportFileContent& file : files.value_or(QList<ExportFileContent>{}))
            for (const QString& line : linesOf(file.content))
                if (line.startsWith("6228 ")) byKuerzel[file.namePart] << line.mid(5);
        return byKuerzel;
    };
    const auto plain = textLines({});
    EXPECT_EQ(plain.keys(), (QStringList{"ANA", "DIA"}));
    // An empty line in the text is written as a line with one blank, and blanks at the end are
    // cut.
    EXPECT_EQ(plain["ANA"], (QStringList{"Erster Absatz", " ", "Zweiter Absatz"}));
    // The same one-blank line also parts two sections that share a record, here diagnosis and icd.
    // The comma inside the ICD description is dropped.
    EXPECT_EQ(plain["DIA"], (QStringList{"Sinusitis", " ", "J06.9 Akute Infektion obere Atemwege"}));

    // With nativeBillingActive the codes stay out of the text records: DIA keeps the diagnosis but
    // loses its icd line, and LEI has nothing left to write. The blanks around " DIA " are trimmed
    // before it is used.
    const auto native = textLines(parseSettings(
        R"({"nativeBillingActive":true,"categoryRecords":[{"sources":["diagnosis","icd"],"kuerzel":" DIA "},{"sources":["ebmleistung"],"kuerzel":"LEI"}]})"));
    EXPECT_EQ(native.keys(), (QStringList{"DIA"})) << "the recommendation record is added, the billing one has nothing";
    EXPECT_EQ(native["DIA"], (QStringList{"Sinusitis"}));

    for (const auto& [format, line] : {std::pair{"code_only", "J06.9"}, std::pair{"text_only", "Akute Infektion obere Atemwege"}}) {
        // The settings text is put together in a temporary QByteArray. Its constData() is valid
        // until the end of the full expression, by which time parseSettings has returned.
        const auto lines = textLines(parseSettings(
            (QByteArray(R"({"codeLineFormat":")") + format + R"(","categoryRecords":[{"sources":["icd"],"kuerzel":"ICD"}]})").constData()));
        EXPECT_EQ(lines["ICD"], QStringList{line}) << format;
    }
    // Three reasons for a record to write nothing: a kuerzel of blanks only, a record switched
    // off, and a source without text. The outcome is an empty list and not an error, unlike the
    // record below that is a number where an object is needed.
    const auto none = strategy(FileTransferFormat::tomedo)
                          ->buildFiles("utf-8", parseSettings(R"({"categoryRecords":[{"sources":["history"],"kuerzel":"  "},{"sources":["history"],"kuerzel":"X","enabled":false}, {"sources":["recommendation"],"kuerzel":"T"}]})"),
                                       form, "1");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(strategy(FileTransferFormat::tomedo)->buildFiles("utf-8", parseSettings(R"({"categoryRecords":[1]})"), form, "1"));
}

// Sections that need no cleaning are written from their own text; every other section, and every
// section when asked, takes the general way. Both must give the same bytes in every charset.
TEST(TomedoWriterTest, CleanSectionsGiveTheBytesOfTheGeneralWay)
{
    // At 174 and 151 characters both texts exceed the 70-byte line in each of the charsets. The
    // first has blanks to break at, while the second has to be cut between letters.
    const QString longWords = QStringLiteral("Gr\u00F6\u00DFenangabe der Lymphknoten ").repeated(6);
    const QString longUnbroken = QString(150, QChar(0xFC)) + QStringLiteral("x");
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"plain ASCII", "Rachen rot"},
        {"umlauts", QStringLiteral("Rachen ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert\n\u00C4u\u00DFerlich unauff\u00E4llig")},
        {"CR LF", "Erste Zeile\r\nZweite Zeile\r\n\r\nDritte"},
        {"lone CR", "Erste\rZweite\nDritte"},
        {"asterisks", "*Halsschmerzen* seit *drei* Tagen\n*"},
        {"empty", ""},
        {"only blanks and breaks", " \n\t\n  \n"},
        {"blank lines around and inside", "\n\n  Eingerückt  \n\n\n\tTab\t\nEnde   \n\n"},
        {"trailing non-breaking space and NEL", QStringLiteral("Wert 5\u00A0\nNext\u0085\nEnde")},
        {"long line with blanks", longWords},
        {"long line without blanks", longUnbroken},
        {"long line of exactly 70", QString(70, 'a') + QStringLiteral("\n") + QString(71, 'b')},
        {"control characters", QStringLiteral("Zeile\u0001 mit\u007F Steuerzeichen\u000B\nnext")},
        {"typographic and outside Latin-1",
         QStringLiteral("\u201EZitat\u201C \u2013 \u2116 5 \u2026 \u20AC 3 \u03BC \U0001F600 \u0080\u0099\n") + QString(40, QChar(0x2116))},
        {"C1 controls", QStringLiteral("a\u0085b\u008Dc\u009F")},
    };
    // BEF, THE and CUS take more than one source, so a section that needs cleaning and one that
    // does not meet in the same record. history feeds both ANA and BEF.
    const auto settings = parseSettings(
        R"({"categoryRecords":[{"sources":["history"],"kuerzel":"ANA"},{"sources":["findings","history","icd"],"kuerzel":"BEF"},)"
        R"({"sources":["recommendation","procedures"],"kuerzel":"THE"},{"sources":["custom1","findings"],"kuerzel":"CUS"}]})");
    // Four charsets, 15 first texts and 4 second texts give 240 forms, each built both ways and
    // once more through the strategy.
    for (const char* encoding : {"utf-8", "cp1252", "iso-8859-1", "ibm850"}) {
        for (const auto& first : cases) {
            // Picked by position: plain ASCII, CR LF, empty, and the long line with blanks. Add
            // new rows at the end of cases, or these indices point to other texts.
            for (const auto& second : {cases[0], cases[2], cases[5], cases[9]}) {
                PatientFormData form;
                form.history = first.text;
                form.findings = second.text;
                form.recommendation = first.text + QStringLiteral("\n") + second.text;
                form.procedures = second.text;
                form.icd = R"([{"code":"J06.9","description":"Akute Infektion"}])";
                form.customFields.insert("custom1", first.text);
                const std::string what = std::string(encoding) + ", " + first.name + " / " + second.name;
                // The last argument permits the direct way for clean sections. With false, every
                // section goes through the general one, which serves as the reference.
                const auto general = buildTomedoFiles(encoding, settings, form, "4711", false);
                const auto clean = buildTomedoFiles(encoding, settings, form, "4711", true);
                ASSERT_TRUE(general.has_value()) << what;
                ASSERT_TRUE(clean.has_value()) << what;
                // Must stop the test on a difference, because the loop below uses one index for
                // both lists.
                ASSERT_EQ(clean->size(), general->size()) << what;
                for (qsizetype i = 0; i < general->size(); ++i) {
                    EXPECT_EQ((*clean)[i].namePart, (*general)[i].namePart) << what;
                    EXPECT_EQ(textCodecForEncoding(QString::fromLatin1(encoding)).encode((*clean)[i].content),
                              textCodecForEncoding(QString::fromLatin1(encoding)).encode((*general)[i].content))
                        << what;
                    // Compared in addition to the bytes: different characters can share one
                    // substitute in a charset, so equal bytes alone do not prove equal text.
                    EXPECT_EQ((*clean)[i].content, (*general)[i].content) << what;
                }
                // Ties the two direct calls to the public path, so the strategy cannot drift away
                // from what was compared above.
                const auto strategyFiles = strategy(FileTransferFormat::tomedo)->buildFiles(encoding, settings, form, "4711");
                ASSERT_TRUE(strategyFiles.has_value()) << what;
                EXPECT_EQ(*strategyFiles, *clean) << what;
            }
        }
    }
    // A record too large for its length field is refused either way.
    PatientFormData huge;
    huge.findings = QStringLiteral("Wort ").repeated(25000);
    EXPECT_FALSE(buildTomedoFiles("cp1252", {}, huge, "1", true).has_value());
    EXPECT_FALSE(buildTomedoFiles("cp1252", {}, huge, "1", false).has_value());
}

// The limit is 70 bytes in the target charset, and a cut falls between characters. At three bytes
// for each replaced number sign, 23 of them make 69 bytes and a 24th would make 72, so the first
// piece holds 23.
TEST(TomedoWriterTest, SeventyBytePieces)
{
    const TextCodec& utf8 = textCodecForEncoding(u"utf-8");
    EXPECT_EQ(splitTomedoTextLine(QString(100, 'a'), utf8), (QStringList{QString(70, 'a'), QString(30, 'a')}));
    // Two bytes for each umlaut in utf-8 make 80 bytes in all, so the first piece ends after 35
    // characters, at exactly 70 bytes.
    const QStringList umlauts = splitTomedoTextLine(QString(40, QChar(0xE4)), utf8);
    ASSERT_EQ(umlauts.size(), 2);
    EXPECT_EQ(umlauts[0], QString(35, QChar(0xE4)));
    // In a single-byte charset the same umlauts fit whole.
    EXPECT_EQ(splitTomedoTextLine(QString(40, QChar(0xE4)), textCodecForEncoding(u"cp1252")).size(), 1);
    // Substitutions count with their own bytes: "No." takes three.
    EXPECT_EQ(splitTomedoTextLine(QString(30, QChar(0x2116)), textCodecForEncoding(u"cp1252")).front().size(), 23);
}

TEST(TomedoWriterTest, RefusesARecordItsLengthFieldCannotHold)
{
    PatientFormData form;
    // 25,000 times five characters is 125,000 bytes, beyond the 99999 that the five digits of the
    // 8100 field can state. The 8,000 repeats further down make 40,000 bytes plus the line
    // overhead and still fit.
    form.findings = QString("Wort ").repeated(25000);
    auto files = strategy(FileTransferFormat::tomedo)->buildFiles("utf-8", {}, form, "1");
    ASSERT_FALSE(files.has_value());
    EXPECT_TRUE(files.error().message.contains("99999")) << files.error().message.toStdString();
    form.findings = QString("Wort ").repeated(8000);
    EXPECT_TRUE(strategy(FileTransferFormat::tomedo)->buildFiles("utf-8", {}, form, "1").has_value());
}

TEST(TomedoBatchTest, BatchesByInsurance)
{
    PatientFormData form;
    // The codes cover a missing certainty, a duplicate that appears only once G is added, a
    // lower-case code, a code with a blank inside and one with a trailing plus.
    form.icd = R"([{"code":"J06.9"},{"code":"J06.9G"},{"code":"j06.9"},{"code":"A B"},{"code":"H66.9+"}])";
    form.ebmleistung = R"([{"code":"03000+03230"},{"code":"03000; 01"}])";
    form.privatleistung = R"([{"code":"1"},{"code":"5"}])";
    const auto gkv = buildTomedoCodeBatches(form, "GKV");
    ASSERT_EQ(gkv.size(), 2);
    // For GKV a missing certainty becomes G, so J06.9 turns into J06.9G and merges with the second
    // entry. j06.9 does not match the pattern and stays as it is, "A B" is left out, and H66.9+
    // loses its plus before it gets the G. Billing entries are split at the plus and the
    // semicolon, and the repeated 03000 is kept once.
    EXPECT_EQ(gkv[0], (TomedoCodeBatch{TomedoScheinTab::kv, {"03000", "03230", "01"}, {"J06.9G", "j06.9", "H66.9G"}}));
    EXPECT_EQ(gkv[1], (TomedoCodeBatch{TomedoScheinTab::privat, {"1", "5"}, {}}));
    EXPECT_EQ(gkv[0].toString(), u"TomedoCodeBatch(kv: 03000,03230,01 icd: J06.9G,j06.9,H66.9G)");
    const auto privat = buildTomedoCodeBatches(form, "Privat");
    // For a private patient the ICD codes move to the private batch and get no default certainty,
    // so J06.9 and J06.9G remain two entries.
    EXPECT_EQ(privat[1].icdCodes, (QStringList{"J06.9", "J06.9G", "j06.9", "H66.9"}));
    EXPECT_TRUE(privat[0].icdCodes.isEmpty());

    PatientFormData onlyPrivate;
    onlyPrivate.privatleistung = R"([{"code":"1"}])";
    // A batch without any codes is left out, so only the private one remains.
    EXPECT_EQ(buildTomedoCodeBatches(onlyPrivate, "GKV"), (QList<TomedoCodeBatch>{{TomedoScheinTab::privat, {"1"}, {}}}));
    onlyPrivate.icd = R"([{"code":"J06.9"}])";
    // A single ICD code is enough to bring the kv batch back, even with no billing code in it.
    EXPECT_EQ(buildTomedoCodeBatches(onlyPrivate, "GKV").front(), (TomedoCodeBatch{TomedoScheinTab::kv, {}, {"J06.9G"}}));
    // The G goes between the code and its side letter, so J06.9R becomes J06.9GR. J06.123, with
    // three digits after the dot, is returned unchanged.
    EXPECT_EQ(withDefaultCertainty("J06.9R"), u"J06.9GR");
    EXPECT_EQ(withDefaultCertainty("J06.123"), u"J06.123");
    EXPECT_TRUE(collectBillingCodes("GO\u00C4 1").isEmpty()) << "no raw fallback for booking";
}

// ---- Interarzt, S3, DBI ----

struct PvsCase {
    const char* name;
    FileTransferFormat format;
    const char* settings;
    std::vector<std::pair<const char*, const char*>> sections;
    QStringList lines;  // after 8000, 8315, 8316 and 3000
};

void PrintTo(const PvsCase& c, std::ostream* os)
{
    *os << c.name;
}

class PvsWriterCaseTest : public ::testing::TestWithParam<PvsCase> {};

TEST_P(PvsWriterCaseTest, WritesTheSections)
{
    const PvsCase& c = GetParam();
    PatientFormData form;
    for (const auto& [key, text] : c.sections) ASSERT_TRUE(form.setKnownField(key, QString::fromUtf8(text)));
    QStringList lines = linesOf(buildText(c.format, parseSettings(c.settings), form));
    // The first three header lines go by position, the patient id and the identifier line by
    // value. A row therefore cannot expect "8402 NUVRA" itself, as it would be removed from the
    // result.
    lines.erase(lines.begin(), lines.begin() + 3);
    lines.removeAll("3000 4711");
    lines.removeAll("8402 NUVRA");
    EXPECT_EQ(lines, c.lines);
}

// The same ICD list takes three shapes: Interarzt puts the code in round brackets after the text
// and skips entries without a code, S3 writes {code/certainty} with G as default and without the
// side, and DBI splits J01.9GL over 6001, 6003 and 6004. A DBI mapping with a letter writes the
// letter to its field and the text to the next one, 6330 and then 6331. The odd field 6331 and the
// field 6400 are not accepted as a start, so those rows write nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PvsWriterCaseTest,
    ::testing::Values(
        PvsCase{"InterarztDiagnoses", FileTransferFormat::interarzt, "{}",
                {{"icd", R"([{"code":"J01.9","description":"Akute Sinusitis"},{"code":"H66.9"},{"code":"","description":"x"}])"}},
                {"6001 Akute Sinusitis (J01.9)", "6001 (H66.9)"}},
        PvsCase{"S3Diagnoses", FileTransferFormat::s3, "{}",
                {{"icd", R"([{"code":"J01.9G","description":"Akute Sinusitis"},{"code":"J01.9"},{"code":"J01.9 V L"}])"}},
                {"6001 Akute Sinusitis{J01.9/G}", "6001 {J01.9/G}", "6001 {J01.9/V}"}},
        PvsCase{"DbiDiagnoses", FileTransferFormat::dbi, "{}",
                {{"icd", R"([{"code":"J01.9GL","description":"Akute Sinusitis"}])"}},
                {"6001 J01.9", "6003 G", "6004 L", "6006 Akute Sinusitis"}},
        PvsCase{"DbiSideDisabled", FileTransferFormat::dbi, R"({"fieldMappings":{"icdSeite":{"enabled":false}}})",
                {{"icd", R"([{"code":"J01.9GL","description":"Akute Sinusitis"}])"}}, {"6001 J01.9", "6003 G", "6006 Akute Sinusitis"}},
        PvsCase{"InterarztBilling", FileTransferFormat::interarzt, "{}",
                {{"ebmleistung", R"([{"code":"03000"},{"code":"03230"}])"}, {"privatleistung", "GO\u00C4 1"}}, {"5001 03000-03230"}},
        PvsCase{"S3Billing", FileTransferFormat::s3, "{}", {{"ebmleistung", R"([{"code":" 03000 "},{"code":"03230"}])"}},
                {"5001 03000", "5001 03230"}},
        PvsCase{"RawFallbackOnTheCodeField", FileTransferFormat::s3, "{}", {{"icd", "J01.9 Sinusitis"}}, {"6001 J01.9 Sinusitis"}},
        PvsCase{"TextsAndOrder", FileTransferFormat::interarzt, R"({"multilineMode":"join_with_double_space"})",
                {{"recommendation", "r"}, {"history", "h1\nh2"}, {"icd", R"([{"code":"A00"}])"}, {"findings", "f"}},
                {"3662 h1  h2", "6220 f", "6260 r", "6001 (A00)"}},
        PvsCase{"DbiFreeCategory", FileTransferFormat::dbi, R"({"fieldMappings":{"therapy":{"gdtField":"6330","letter":"TH"}}})",
                {{"therapy", "Ibuprofen"}}, {"6330 TH", "6331 Ibuprofen"}},
        PvsCase{"DbiOddFieldSkipped", FileTransferFormat::dbi, R"({"fieldMappings":{"therapy":{"gdtField":"6331","letter":"TH"}}})",
                {{"therapy", "Ibuprofen"}}, {}},
        PvsCase{"DbiFieldOutOfRange", FileTransferFormat::dbi, R"({"fieldMappings":{"therapy":{"gdtField":"6400","letter":"TH"}}})",
                {{"therapy", "Ibuprofen"}}, {}},
        PvsCase{"DbiHistoryAsCategory", FileTransferFormat::dbi, R"({"fieldMappings":{"history":{"gdtField":"6330","letter":"AN"}}})",
                {{"history", "Husten"}}, {"6330 AN", "6331 Husten"}},
        PvsCase{"DbiHistoryLetterOnDefaultField", FileTransferFormat::dbi, R"({"fieldMappings":{"history":{"letter":"AN"}}})",
                {{"history", "Husten"}}, {}},
        PvsCase{"DbiColumnWithoutLetter", FileTransferFormat::dbi,
                R"({"fieldMappings":{"op_indikation":{"gdtField":"6340"},"findings":{"gdtField":"6220"}}})",
                {{"opIndikation", "Septumdeviation"}, {"findings", "f"}}, {"6220 f", "6340 Septumdeviation"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PvsWriterTest, HeaderSettings)
{
    PatientFormData form;
    // Switching the identifier off removes the 8402 line, and satzart replaces the 6310 in the
    // first line. The empty senderGdtId is written as an 8316 line without content.
    const QStringList lines = linesOf(buildText(FileTransferFormat::s3, parseSettings(R"({"satzart":"6311","includeNuvraIdentifier":false,"senderGdtId":""})"), form));
    EXPECT_EQ(lines, (QStringList{"8000 6311", "8315 S3_EMR", "8316 ", "3000 4711"}));
    // DBI needs an object for each mapping and refuses the plain text form that the GDT writer
    // takes. The form has no therapy text, so the second case also shows that a mapping is checked
    // even when its section is empty.
    for (const char* settings : {R"({"fieldMappings":{"history":"3662"}})", R"({"fieldMappings":{"therapy":{"letter":1}}})"}) {
        PatientFormData f;
        f.history = "h";
        EXPECT_FALSE(strategy(FileTransferFormat::dbi)->buildContent("utf-8", parseSettings(settings), f, "1").has_value()) << settings;
    }
}

// ---- PegaMed ----

TEST(PegaMedWriterTest, SpartenAndContent)
{
    PatientFormData form;
    form.history = "Husten";
    // This record starts at 3000, without the 8000, 8315 and 8316 lines of the other formats. The
    // length is again 9 plus the content: 13 for 4711, 11 for AN and 15 for Husten.
    EXPECT_EQ(buildText(FileTransferFormat::pegamed, {}, form), u"01330004711\r\n0116330AN\r\n0156331Husten\r\n");

    form.recommendation = "eins\rzwei\r\n\r\ndrei";
    form.icd = "[]";
    form.ebmleistung = R"([{"code":"03000"}])";
    form.privatleistung = R"([{"code":"1"}])";
    form.findings = "f";
    // An empty letter for findings keeps that section out, while an icd list of [] still writes
    // its 6330 line with nothing below it. Two sections with the same letter BZ are not merged.
    // The lone CR and the blank line in the recommendation leave three lines and no empty one.
    EXPECT_EQ(linesOf(buildText(FileTransferFormat::pegamed, parseSettings(R"({"spartenMappings":{"history":"AN","findings":"","recommendation":"TH","icd":"LD","ebmleistung":"BZ","privatleistung":"BZ"}})"), form)),
              (QStringList{"3000 4711", "6330 AN", "6331 Husten", "6330 TH", "6331 eins", "6331 zwei", "6331 drei", "6330 LD",
                           "6330 BZ", "6331 03000", "6330 BZ", "6331 1"}));
    form = {};
    form.icd = R"([{"code":"J01.9+","description":"x"},{"code":"H66.9"}])";
    form.findings = "a\nb";
    // Without spartenMappings, findings go to BF and icd to LD. The joined mode merges only the
    // lines of the text: each code keeps a 6331 line of its own, without the plus and the
    // description.
    EXPECT_EQ(linesOf(buildText(FileTransferFormat::pegamed, parseSettings(R"({"multilineMode":"join_with_double_space"})"), form)),
              (QStringList{"3000 4711", "6330 BF", "6331 a  b", "6330 LD", "6331 J01.9", "6331 H66.9"}));
    EXPECT_FALSE(strategy(FileTransferFormat::pegamed)->buildContent("utf-8", parseSettings(R"({"spartenMappings":"AN"})"), form, "1"));
}

// ---- Medisoftware ----

QStringList entriesOf(const QString& xml)
{
    QStringList entries;
    // Entry text is recognised by its four tabs, since the tags around it are indented with
    // blanks. Further lines of an entry with preserved newlines carry no tabs and are missed here.
    for (const QString& line : xml.split('\n'))
        if (line.startsWith("\t\t\t\t")) entries << line.mid(4);
    return entries;
}

TEST(MedisoftwareWriterTest, DocumentLayout)
{
    PatientFormData form;
    form.findings = QStringLiteral("Rachen ger\u00F6tet");
    const QString xml = buildText(FileTransferFormat::medisoftware, {}, form);
    // Pins the whole document, blanks and tabs included. The patient id is in plfnr and the name
    // of the section's command in cmd.
    EXPECT_EQ(xml, QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n"
                                  "<root xmlns:msximpo='urn:medisoftware:msximpo' vers='1.0'>\n"
                                  "      <msximpo:globdata plfnr=\"4711\">\n"
                                  "            <msximpo:befehlsliste>\n"
                                  "                  <msximpo:befehl cmd=\"befund\">\n"
                                  "                        <msximpo:eintrag>\n"
                                  "\t\t\t\tRachen ger\u00F6tet\n"
                                  "                        </msximpo:eintrag>\n"
                                  "                  </msximpo:befehl>\n"
                                  "            </msximpo:befehlsliste>\n"
                                  "      </msximpo:globdata>\n"
                                  "</root>\n"));
    // The declaration has to name the charset in which the bytes are written, because an XML
    // reader chooses its decoder by it.
    EXPECT_TRUE(buildText(FileTransferFormat::medisoftware, {}, form, "ibm850").startsWith("<?xml version='1.0' encoding='IBM850'?>"));
}

TEST(MedisoftwareWriterTest, ModesAndEscaping)
{
    PatientFormData form;
    form.findings = "eins\r\nzwei";
    const auto entries = [&](const char* mode) {
        return entriesOf(buildText(FileTransferFormat::medisoftware, json::Object{{"multilineMode", mode}}, form));
    };
    EXPECT_EQ(entries("double_space"), QStringList{"eins  zwei"});
    // An unknown mode falls back to double_space and is not an error.
    EXPECT_EQ(entries("foo"), QStringList{"eins  zwei"});
    EXPECT_EQ(entries("xml_entity"), QStringList{"eins&#10;zwei"});
    EXPECT_EQ(entries("separate_calls"), (QStringList{"eins", "zwei"}));
    // Searched in the raw text, because entriesOf would drop the second line.
    const QString preserved = buildText(FileTransferFormat::medisoftware, json::Object{{"multilineMode", "preserve_newlines"}}, form);
    EXPECT_TRUE(preserved.contains("\t\t\t\teins\nzwei\n"));

    // Even in utf-8 the typographic characters are replaced before escaping: the dash becomes a
    // hyphen, the curly quotes plain ones and the euro sign EUR. The last character has no
    // replacement and disappears, which leaves the blank before it at the end of the entry.
    form.findings = QStringLiteral("Druck < 120 & stabil \u2013 \u201Egut\u201C 5 \u20AC \u4E2D");
    form.icd = R"([{"code":"J01.9G","description":"Akute Sinusitis"},{"code":"H66.9+"}])";
    form.ebmleistung = R"([{"code":"03000"},{"code":"03230"}])";
    form.recommendation = "r";
    // An ICD entry is the description, an escaped apostrophe and the code. Without a description
    // the apostrophe stays in front, and the plus of H66.9+ is dropped. The recommendation has no
    // mapping here and therefore no entry.
    EXPECT_EQ(entriesOf(buildText(FileTransferFormat::medisoftware, parseSettings(R"({"fieldMappings":{"icd":"icd_codes","findings":"befund","ebmleistung":"kassenleistung"}})"), form)),
              (QStringList{"Akute Sinusitis&apos;J01.9G", "&apos;H66.9", "Druck &lt; 120 &amp; stabil - &quot;gut&quot; 5 EUR ", "03000,03230"}));
    // An empty list gives no items. It is not taken for raw text to be written as it stands.
    EXPECT_EQ(medisoftwareIcdItems("[]"), QStringList{});
    EXPECT_FALSE(strategy(FileTransferFormat::medisoftware)->buildContent("utf-8", json::Object{{"fieldMappings", 1}}, form, "1"));
}

// Every value of the XML writer, from the patient id to the command names, may carry characters XML
// cannot hold; the document stays well-formed in every charset and keeps the rest of each value.
TEST(MedisoftwareWriterTest, EveryDocumentIsWellFormed)
{
    PatientFormData form;
    // The delimiter x is needed because the text itself contains a bracket followed by a quote,
    // which would end a plain raw string. Inside the raw string the escapes remain for the JSON
    // parser to resolve.
    form.icd = R"x([{"code":"E53.8\u000b","description":"B12-Mangel\u0007 (1000 \u03BCg)"}])x";
    form.ebmleistung = R"([{"code":"03000\u0001"},{"code":"03230"}])";
    form.privatleistung = QStringLiteral("GO\u00C4 1\u001B");
    // U+FFFF is excluded by XML just like most control characters, although it lies far above
    // 0x20.
    form.history = QStringLiteral("Metoprolol (\u03B2-Blocker)\u000Bt\u00E4glich\uFFFF");
    // QStringLiteral takes its length from the literal, so the NUL is part of the value and does
    // not end it.
    form.findings = QStringLiteral("gro\u00DF\u0000");
    const json::Object settings = parseSettings(R"({"fieldMappings":{"icd":"icd\u0002codes","history":"anamnese","findings":"befund",)"
                                                R"("ebmleistung":"kassen<leistung>","privatleistung":"privat"}})");
    for (const char* mode : {"double_space", "separate_calls", "xml_entity", "preserve_newlines"}) {
        json::Object withMode = settings;
        withMode.set("multilineMode", mode);
        for (const char* encoding : {"utf-8", "iso-8859-1", "ibm850"}) {
            auto content = strategy(FileTransferFormat::medisoftware)->buildContent(encoding, withMode, form, QStringLiteral("47\u000811"));
            ASSERT_TRUE(content.has_value());
            const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(encoding));
            // What the practice system reads: the bytes of the file, decoded by their charset.
            QXmlStreamReader reader(*codec.decode(codec.encode(*content)));
            QStringList commands;
            QStringList entries;
            QString patient;
            while (!reader.atEnd()) {
                reader.readNext();
                if (!reader.isStartElement()) continue;
                // name() is the local name, without the msximpo prefix. The attributes belong to
                // the current start tag and must be read before the reader moves on, as
                // readElementText() does.
                if (reader.name() == u"globdata") patient = reader.attributes().value("plfnr").toString();
                if (reader.name() == u"befehl") commands << reader.attributes().value("cmd").toString();
                if (reader.name() == u"eintrag") entries << reader.readElementText().trimmed();
            }
            // The loop also ends at the first XML error, so only this check tells a complete
            // document from a broken one.
            ASSERT_FALSE(reader.hasError()) << mode << ' ' << encoding << ": " << reader.errorString().toStdString();
            EXPECT_EQ(patient, u"4711");
            EXPECT_TRUE(commands.contains(u"icdcodes") && commands.contains(u"kassen<leistung>")) << commands.join(',').toStdString();
            EXPECT_TRUE(entries.contains(QStringLiteral("gro\u00DF"))) << entries.join('|').toStdString();
            EXPECT_TRUE(entries.contains(u"03000,03230")) << entries.join('|').toStdString();
            EXPECT_TRUE(entries.contains(QStringLiteral("GO\u00C4 1"))) << entries.join('|').toStdString();
            // The Greek letter is spelled out in each charset, utf-8 included. The entries are
            // joined so that the check does not depend on where the rest of the history text
            // stands.
            EXPECT_TRUE(entries.join(' ').contains(u"Beta-Blocker")) << entries.join('|').toStdString();
            // Line feed and tab are the two characters below the blank that an entry may still
            // hold.
            for (const QString& entry : entries)
                for (QChar c : entry) EXPECT_FALSE(c.unicode() < 0x20 && c != u'\n' && c != u'\t') << entry.toStdString();
        }
    }
}

}  // namespace
