/*
 * Pins how GDT bytes become a record or a refusal, mainly through GdtParser::parseBytes. A
 * byte-order mark or field 9206 outranks the charset setting; the decoded text loses its brackets,
 * is cut at CR LF, and each line is checked against the length it declares. The table at the top
 * covers single inputs, the later tests cover logging, the cp437 table, the size limit, whole
 * import files and the fuzz seeds. Two tests also hold that a patient's name or birth date stays
 * out of the log. Date formatting is tested at the end, independently of the parser.
 */
#include "export/gdt_parser.h"
#include "platform/log.h"
#include "platform/text_codec.h"
#include "support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iconv.h>

using namespace nuvra;

namespace {

struct LineCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    QByteArray bytes;  // the file as it lies on disk
    const char* charset;
    std::optional<GDTRecord> record;  // nullopt: an error starting with `error`
    // Compared as a prefix, so a row may stop before the quoted content, as LfOnly does.
    const char* error = "";
};

// Builds the expected record in list order and keeps repeated ids, which RepeatedIds relies on.
// The ids go through Latin-1 as they are plain digits, while the contents arrive as QString so
// that umlauts can be given.
GDTRecord fields(std::initializer_list<std::pair<const char*, QString>> list)
{
    GDTRecord r;
    for (const auto& [id, content] : list) r.fields.append(GDTField{QString::fromLatin1(id), content});
    return r;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of LineCase.
// Without it a failing row would be printed as a raw dump of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class GdtParserCaseTest : public ::testing::TestWithParam<LineCase> {};

// An accepted row must match the whole record, a refused one just the start of its message. The
// ASSERTs leave the test before the result is read as the side it does not hold.
TEST_P(GdtParserCaseTest, ReadsOrRefuses)
{
    const LineCase& c = GetParam();
    const auto record = GdtParser::parseBytes(c.bytes, QString::fromLatin1(c.charset));
    if (c.record) {
        ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
        EXPECT_EQ(*record, *c.record);
    } else {
        ASSERT_FALSE(record.has_value());
        EXPECT_TRUE(record.error().message.startsWith(QString::fromUtf8(c.error))) << record.error().message.toStdString();
    }
}

// Six characters, so a 3101 line with it is 3 + 4 + 6 + 2 = 15 long; in UTF-8 the umlaut takes two
// bytes and the same line is 16.
const QString kMueller = QStringLiteral("M\u00FCller");

// The declared length counts its own three digits, the four of the field id, the content and the
// CR LF: 01380006310 is 3 + 4 + 4 + 2 = 13, and 0093000 with no content is 9. A final line without
// CR LF still declares those two, as NoFinalLineEnd shows. LfOnly fails because a lone LF does not
// split, which makes both records one line far longer than the 13 it declares. In
// BracketsCountedOut the content [ab]cd counts as 4 and gives 13, in BracketsCountedAsTheyStand as
// 6 and gives 15.
INSTANTIATE_TEST_SUITE_P(
    Lines, GdtParserCaseTest,
    ::testing::Values(
        LineCase{"Simple", "01380006310\r\n", "utf-8", fields({{"8000", "6310"}})},
        LineCase{"LengthOff", "01180006310\r\n", "utf-8", std::nullopt,
                 "Length mismatch on field 8000: declared=11, actual=13. This may indicate encoding issues (file uses "
                 "ISO-8859-1 but read as UTF-8). Content: \"01180006310\""},
        LineCase{"LfOnly", "01380006310\n0143000123\n", "utf-8", std::nullopt, "Length mismatch on field 8000"},
        LineCase{"EmptyContent", "0093000\r\n", "utf-8", fields({{"3000", ""}})},
        LineCase{"TooShort", "013800\r\n", "utf-8", std::nullopt,
                 "GDT line too short: expected at least 7 chars (LLLFKKKK), got 6. Content: \"013800\""},
        LineCase{"PrefixNotANumber", "0x380006310\r\n", "utf-8", std::nullopt,
                 "Invalid length prefix \"0x3\" (not a number). Content: \"0x380006310\""},
        LineCase{"NoLines", "\r\n\r\n", "utf-8", std::nullopt, "No valid GDT fields found in content"},
        LineCase{"Empty", "", "utf-8", std::nullopt, "GDT content is empty"},
        LineCase{"Latin1Umlaut", "0153101M\xFCller\r\n", "iso-8859-1", fields({{"3101", kMueller}})},
        LineCase{"Cp850Umlaut", "0153101M\x81ller\r\n", "ibm850", fields({{"3101", kMueller}})},
        LineCase{"Windows1252Umlaut", "0153101M\xFCller\r\n", "cp1252", fields({{"3101", kMueller}})},
        // UTF-8 with an umlaut: counted in characters (the older reading) or in bytes (as the writers
        // and byte-counting practice systems do); both are accepted.
        LineCase{"Utf8CharacterCounted", "0153101M\xC3\xBCller\r\n", "utf-8", fields({{"3101", kMueller}})},
        LineCase{"Utf8ByteCounted", "0163101M\xC3\xBCller\r\n", "utf-8", fields({{"3101", kMueller}})},
        LineCase{"Utf8NeitherCount", "0173101M\xC3\xBCller\r\n", "utf-8", std::nullopt, "Length mismatch on field 3101: declared=17, actual=15"},
        LineCase{"Utf8Malformed", "0163101M\xFCller\r\n", "utf-8", std::nullopt, "GDT file is not valid utf-8"},
        // Brackets: counted out (the older reading) or counted as they stand; gone from the content either way.
        LineCase{"BracketsCountedOut", "0136220[ab]cd\r\n", "utf-8", fields({{"6220", "abcd"}})},
        LineCase{"BracketsCountedAsTheyStand", "0156220[ab]cd\r\n", "utf-8", fields({{"6220", "abcd"}})},
        LineCase{"OnlyBrackets", "01380006310\r\n[]\r\n", "utf-8", fields({{"8000", "6310"}})},
        // The brackets go first, so a CR and an LF they kept apart still end the line.
        LineCase{"BracketsBetweenCrAndLf", "01380006310\r[\n]0123000123\r\n", "utf-8", fields({{"8000", "6310"}, {"3000", "123"}})},
        LineCase{"UnknownCharsetReadsUtf8", "0163101M\xC3\xBCller\r\n", "latin9", fields({{"3101", kMueller}})},
        LineCase{"NoFinalLineEnd", "01380006310\r\n0123000123", "utf-8", fields({{"8000", "6310"}, {"3000", "123"}})},
        LineCase{"RepeatedIds", "01380006310\r\n0123000123\r\n0123000456\r\n", "utf-8",
                 fields({{"8000", "6310"}, {"3000", "123"}, {"3000", "456"}})},
        // The file's own charset field outranks the setting; ASCII and unknown values leave it.
        LineCase{"DeclaredLatin1AgreesWithTheSetting", "01092063\r\n0153101M\xFCller\r\n", "iso-8859-1",
                 fields({{"9206", "3"}, {"3101", kMueller}})},
        LineCase{"DeclaredCp437OutranksLatin1", "01092062\r\n0203101Gro\xE1-M\x81ller\r\n", "iso-8859-1",
                 fields({{"9206", "2"}, {"3101", QStringLiteral("Gro\u00DF-M\u00FCller")}})},
        LineCase{"DeclaredLatin1OutranksUtf8", "01380006310\r\n01092063\r\n0153101M\xFCller\r\n", "utf-8",
                 fields({{"8000", "6310"}, {"9206", "3"}, {"3101", kMueller}})},
        LineCase{"DeclaredAsciiKeepsTheSetting", "01092061\r\n0153101M\x81ller\r\n", "ibm850",
                 fields({{"9206", "1"}, {"3101", kMueller}})},
        LineCase{"UnknownDeclaredCharsetKeepsTheSetting", "01092069\r\n0153101M\x81ller\r\n", "ibm850",
                 fields({{"9206", "9"}, {"3101", kMueller}})},
        LineCase{"NoDeclarationKeepsTheSetting", "0153101M\x81ller\r\n", "ibm850", fields({{"3101", kMueller}})},
        // What practice systems leave around the record.
        LineCase{"ByteOrderMark", "\xEF\xBB\xBF" "01380006310\r\n", "utf-8", fields({{"8000", "6310"}})},
        LineCase{"ByteOrderMarkOutranksLatin1", "\xEF\xBB\xBF" "0163101M\xC3\xBCller\r\n", "iso-8859-1",
                 fields({{"3101", kMueller}})},
        LineCase{"DosEndOfFile", "01380006310\r\n\x1A", "iso-8859-1", fields({{"8000", "6310"}})},
        LineCase{"DosEndOfFileWithoutLineEnd", "01380006310\x1A", "utf-8", fields({{"8000", "6310"}})},
        LineCase{"TrailingBlanks", "01380006310\r\n  \t\r\n \x1A ", "utf-8", fields({{"8000", "6310"}})},
        LineCase{"BlanksOfTheLastContentStay", "0133101ab  \r\n\r\n", "utf-8", fields({{"3101", "ab  "}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GdtParserTest, ACharsetFieldAgainstTheSettingIsLoggedOnce)
{
    struct Case {
        QByteArray bytes;
        const char* charset;
        const char* line;  // nullptr: no charset line at all
    };
    // The first row declares cp437 twice, so a warning per field would be counted as 2. In the
    // third the control character 0x01 has to reach the log as a question mark. The last three
    // expect silence: a declaration equal to the setting, the ASCII value 1, and no declaration.
    const Case cases[] = {
        {"01092062\r\n01092062\r\n0113101ab\r\n", "iso-8859-1",
         "GDT file declares cp437 in field 9206, the import is set to iso-8859-1; reading it as cp437"},
        {"01092063\r\n0113101ab\r\n", "utf-8",
         "GDT file declares iso-8859-1 in field 9206, the import is set to utf-8; reading it as iso-8859-1"},
        {"0129206\x01x7\r\n0113101ab\r\n", "ibm850",
         "GDT file names an unknown charset in field 9206 (\"?x7\"); reading it as ibm850"},
        {"\xEF\xBB\xBF" "0113101ab\r\n", "cp1252",
         "GDT file starts with a UTF-8 byte-order mark, the import is set to cp1252; reading it as utf-8"},
        {"01092063\r\n0113101ab\r\n", "iso-8859-1", nullptr},
        {"01092061\r\n0113101ab\r\n", "utf-8", nullptr},
        {"0113101ab\r\n", "utf-8", nullptr},
    };
    for (const Case& c : cases) {
        LogCapture logs;
        ASSERT_TRUE(GdtParser::parseBytes(c.bytes, c.charset).has_value()) << c.bytes.toStdString();
        if (c.line) {
            EXPECT_EQ(logs.count("GDT file "), 1) << logs.lines().join('\n').toStdString();
            EXPECT_TRUE(logs.contains(c.line)) << logs.lines().join('\n').toStdString();
        } else {
            EXPECT_EQ(logs.count("GDT file "), 0) << logs.lines().join('\n').toStdString();
        }
    }
}

TEST(GdtParserTest, Cp437IsDecodedLikeIconv)
{
    const TextCodec& cp437 = GdtParser::decoderFor("CP437");
    EXPECT_EQ(cp437.name(), u"cp437");
    // Compares addresses: both names must lead to the same codec object, not just to equal ones.
    EXPECT_EQ(&GdtParser::decoderFor("ibm437"), &cp437);
    // UTF-16LE rather than UTF-16, which may put a byte-order mark in front of the output. Reading
    // the result as char16_t then presumes a little-endian machine.
    iconv_t cd = iconv_open("UTF-16LE", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        char16_t out[2] = {};
        // iconv moves both pointers and lowers both counts as it converts, so all four are set up
        // again for each byte.
        char* inp = &in;
        size_t inLeft = 1;
        char* outp = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof(out);
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), size_t(-1)) << b;
        // The count and fill constructor keeps byte 0 as a one-byte array, where a C string would
        // come out empty.
        const auto ours = cp437.decode(QByteArray(1, char(b)));
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, QString(QChar(out[0]))) << "byte " << b;
        EXPECT_EQ(cp437.encode(*ours), QByteArray(1, char(b))) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(GdtParserTest, RefusesFilesOverTenMegabytes)
{
    const QByteArray line = "01380006310\r\n";
    // At the limit the content decides (here: one overlong line), past it the size.
    QByteArray big(GdtParser::kMaxFileBytes, 'x');
    const auto atLimit = GdtParser::parseBytes(big, "utf-8");
    ASSERT_FALSE(atLimit.has_value());
    // Three x are read as the length prefix and are no number, so this message proves that the
    // content was looked at and the size let through.
    EXPECT_TRUE(atLimit.error().message.startsWith("Invalid length prefix")) << atLimit.error().message.left(80).toStdString();
    big += 'x';
    const auto refused = GdtParser::parseBytes(big, "utf-8");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, QStringLiteral("GDT file is too large: %1 bytes (at most 10 MB)").arg(big.size()));

    // From disk the size decides before anything is read: a sparse file of 50 MB.
    QTemporaryDir dir;
    QFile file(dir.filePath("GDT.gdt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(line);
    // Grows the file without writing data, so the test costs little disk and time. 50 * 1024 *
    // 1024 is the 52428800 in the message below.
    ASSERT_TRUE(file.resize(50 * 1024 * 1024));
    file.close();
    const auto fromDisk = GdtParser::readFile(file.fileName(), "utf-8");
    ASSERT_FALSE(fromDisk.has_value());
    EXPECT_EQ(fromDisk.error().message, u"GDT file is too large: 52428800 bytes (at most 10 MB)");

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("0093000\r\n");
    file.close();
    const auto small = GdtParser::readFile(file.fileName(), "utf-8");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->valueOf("3000"), u"");
    EXPECT_FALSE(GdtParser::readFile(dir.filePath("missing.gdt"), "utf-8").has_value());
}

// Import requests as practice systems send them, read under a setting that does not match them.
TEST(GdtParserTest, ReadsRealImportFilesWhateverTheSetting)
{
    for (const char* name : {"import.cp437.gdt", "import.utf-8-bom.gdt"}) {
        // Under ibm850 alone the cp437 file would prove little, as both code pages have the small
        // u umlaut at 0x81; iso-8859-1 and utf-8 are the settings that would garble it.
        for (const char* charset : {"iso-8859-1", "utf-8", "ibm850"}) {
            const auto record = GdtParser::parseBytes(test::readFixture(QStringLiteral("exchange_files/") + name), charset);
            ASSERT_TRUE(record.has_value()) << name << ' ' << charset << ": " << record.error().message.toStdString();
            EXPECT_EQ(record->valueOf("8000"), u"6301");
            EXPECT_EQ(record->valueOf("3000"), u"4711");
            EXPECT_EQ(record->valueOf("3101"), QStringLiteral("Gro\u00DF-M\u00FCller")) << name << ' ' << charset;
            EXPECT_EQ(record->valueOf("3102"), QStringLiteral("J\u00FCrgen")) << name << ' ' << charset;
            EXPECT_EQ(record->valueOf("3103"), u"01021980");
            EXPECT_EQ(record->fields.back(), (GDTField{"3110", "1"}));
        }
    }
}

TEST(GdtParserTest, FirstFailingLineEndsTheParse)
{
    // The third line is wrong too (declared 11, actual 9), but with a length mismatch, so the
    // message tells that the second one stopped the parse.
    const auto record = GdtParser::parseBytes("01380006310\r\n099300\r\n0113000\r\n", "utf-8");
    ASSERT_FALSE(record.has_value());
    EXPECT_TRUE(record.error().message.startsWith("GDT line too short")) << record.error().message.toStdString();
}

TEST(GdtParserTest, QuotesAtMostFiftyCharacters)
{
    // 67 characters that declare 999. The quote holds the seven of prefix and id and 43 of the 60
    // x, then the dots that mark the cut.
    const QString line = QStringLiteral("9996220") + QString(60, QLatin1Char('x'));
    const auto field = GdtParser::parseLine(line);
    ASSERT_FALSE(field.has_value());
    EXPECT_TRUE(field.error().message.endsWith(QStringLiteral("Content: \"") + line.left(50) + QStringLiteral("...\"")));
}

TEST(GdtParserTest, LogLineWithholdsTheLineButTheErrorKeepsIt)
{
    LogCapture logs;
    // The name has ten characters, so the line is 3 + 4 + 10 + 2 = 19 and not 20. The error may
    // quote the name to the user, the log may not.
    const auto record = GdtParser::parseContent(u"0203101Mustermann\r\n");
    ASSERT_FALSE(record.has_value());
    EXPECT_TRUE(record.error().message.contains("Mustermann"));
    EXPECT_TRUE(logs.contains("GDT parsing error: Length mismatch on field 3101: declared=20, actual=19"));
    EXPECT_FALSE(logs.contains("Mustermann"));
}

TEST(GdtParserTest, ValueOfSeesTheFirstField)
{
    const auto record = GdtParser::parseBytes("0123000123\r\n0123000456\r\n", "utf-8");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->valueOf("3000"), QStringLiteral("123"));
    EXPECT_EQ(record->valueOf("3101"), std::nullopt);
    EXPECT_EQ(record->toString(), u"GDTRecord(2 fields)");
    EXPECT_EQ(record->fields[0].toString(), u"GDTField(3000: 123)");
}

TEST(GdtParserTest, DecoderByCharsetName)
{
    EXPECT_EQ(GdtParser::decoderFor("ISO-8859-1").name(), u"iso-8859-1");
    EXPECT_EQ(GdtParser::decoderFor("ibm850").name(), u"ibm850");
    EXPECT_EQ(GdtParser::decoderFor("Windows-1252").name(), u"cp1252");
    EXPECT_EQ(GdtParser::decoderFor("").name(), u"utf-8");
    EXPECT_EQ(GdtParser::decoderFor("latin1").name(), u"utf-8") << "the reader falls back to UTF-8, not Latin-1";
}

// Eight digits are read as day, month and year, and ten characters pass through as already
// formatted. A value that fails a check comes back unchanged with a log line saying why, so the
// caller still has something to show.
TEST(GDTDateFormatterTest, FormatsOrPassesUnchanged)
{
    LogCapture logs;
    EXPECT_EQ(GDTDateFormatter::format("31121980"), u"31.12.1980");
    EXPECT_EQ(GDTDateFormatter::format("01021905"), u"01.02.1905");
    EXPECT_EQ(GDTDateFormatter::format("01.02.1980"), u"01.02.1980");
    EXPECT_EQ(GDTDateFormatter::format("32121980"), u"32121980");
    EXPECT_TRUE(logs.contains("GDTDateFormatter: Invalid day: 32"));
    EXPECT_EQ(GDTDateFormatter::format("01131980"), u"01131980");
    EXPECT_TRUE(logs.contains("GDTDateFormatter: Invalid month: 13"));
    EXPECT_EQ(GDTDateFormatter::format("01011850"), u"01011850");
    EXPECT_TRUE(logs.contains("GDTDateFormatter: Invalid year: 1850"));
    EXPECT_EQ(GDTDateFormatter::format("3112198"), u"3112198");
    EXPECT_TRUE(logs.contains("GDTDateFormatter: Invalid GDT DOB length: 7 (expected 8 or 10)"));
    // Eight characters pass the length check, so this one fails when read as a number. Its log
    // line must not repeat the input, as it is a birth date.
    EXPECT_EQ(GDTDateFormatter::format("3112198x"), u"3112198x");
    EXPECT_TRUE(logs.contains("GDTDateFormatter: Error formatting DOB: "));
    EXPECT_FALSE(logs.contains("3112198x"));
}

TEST(GdtParserTest, ReplaysTheFuzzSeedsWithoutFaults)
{
    const QDir seeds(test::fixturePath("gdt_corpus"));
    const QStringList names = seeds.entryList(QDir::Files);
    // A missing or empty directory would let the loop below pass without testing anything.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile file(seeds.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The seeds carry no expected result; read under four charsets, each must give either a
        // well-formed record or an error with a message.
        for (const char* charset : {"utf-8", "iso-8859-1", "ibm850", "cp1252"}) {
            const auto record = GdtParser::parseBytes(bytes, QString::fromLatin1(charset));
            if (record) {
                EXPECT_FALSE(record->fields.isEmpty()) << name.toStdString();
                for (const GDTField& field : record->fields) {
                    EXPECT_EQ(field.fieldId.size(), 4) << name.toStdString();
                    EXPECT_FALSE(field.content.contains("\r\n") || field.content.contains('[') || field.content.contains(']'))
                        << name.toStdString();
                }
            } else {
                EXPECT_FALSE(record.error().message.isEmpty()) << name.toStdString();
            }
        }
    }
}

}  // namespace
