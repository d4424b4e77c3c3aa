/*
 * Pins down how field content becomes GDT lines: three length digits, field id, content and a CR
 * LF, where the digits give the byte count of the whole line in the target charset. The tests go
 * from single lines built by formatGdtLine and formatTomedoLine, through GdtLineWriter, which
 * cleans content and spreads it over several lines of one field, to the cutting rule of
 * splitToByteBudget. Most writer tests encode the finished lines again and compare the result with
 * the prefix, so the expected length comes from the codec and not from the writer's own counting.
 */
#include "export/gdt_line_writer.h"
#include "export/gdt_parser.h"
#include "platform/text_codec.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

const TextCodec& codec(const char* name)
{
    // The codec is handed on by reference, so the object behind the lookup has to outlive this
    // call. Copying it into a local here would leave each test with a dangling reference.
    return textCodecForEncoding(QString::fromLatin1(name));
}

TEST(GdtLineTest, LengthCountsBytesOfTheLineInItsCharset)
{
    // Three digits, four for the id, four of content and two for the line end make 13, hence 013.
    EXPECT_EQ(*formatGdtLine("8000", "6310", codec("utf-8")), u"01380006310\r\n");
    // The umlaut takes two bytes in UTF-8 and one in ISO-8859-1, so the same name gives 016 here
    // and 015 below.
    EXPECT_EQ(*formatGdtLine("3101", QStringLiteral("M\u00FCller"), codec("utf-8")), QStringLiteral("0163101M\u00FCller\r\n"));
    EXPECT_EQ(*formatGdtLine("3101", QStringLiteral("M\u00FCller"), codec("iso-8859-1")), QStringLiteral("0153101M\u00FCller\r\n"));
    // A substitution longer or shorter than its character counts with its own bytes.
    EXPECT_EQ(formatGdtLine("6220", QStringLiteral("\u2116 1"), codec("cp1252"))->left(3), u"014");
    // The zero-width space adds nothing in ISO-8859-1, leaving 2 content bytes plus 9 of framing.
    // In ibm850 it costs one byte, hence 012.
    EXPECT_EQ(formatGdtLine("6220", QStringLiteral("a\u200Bb"), codec("iso-8859-1"))->left(3), u"011");
    EXPECT_EQ(formatGdtLine("6220", QStringLiteral("a\u200Bb"), codec("ibm850"))->left(3), u"012");
    // formatGdtLine drops asterisks before counting, so two content bytes remain. formatTomedoLine
    // keeps them and counts four.
    EXPECT_EQ(*formatGdtLine("6220", "a*b*", codec("utf-8")), u"0116220ab\r\n");
    EXPECT_EQ(*formatTomedoLine("6228", "a*b*", codec("utf-8")), u"0136228a*b*\r\n");
    // A configured field id of another length is counted like content.
    EXPECT_EQ(*formatGdtLine("62", "x", codec("utf-8")), u"00862x\r\n");
}

TEST(GdtLineTest, RefusesALineTheLengthFieldCannotHold)
{
    // With a four-character id the framing takes 9 bytes, so 990 content bytes reach 999, the
    // largest three-digit length. One more byte needs four digits and gives an error instead of a
    // line.
    EXPECT_TRUE(formatGdtLine("6220", QString(990, QLatin1Char('a')), codec("utf-8")).has_value());
    const auto tooLong = formatGdtLine("6220", QString(991, QLatin1Char('a')), codec("utf-8"));
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_TRUE(tooLong.error().message.contains("1000 bytes"));
}

TEST(GdtLineWriterTest, LongContentContinuesOnLinesOfTheSameField)
{
    for (const char* charset : {"utf-8", "iso-8859-1", "ibm850", "cp1252"}) {
        // Words of umlauts and a joined finding far over 999 bytes.
        QString text;
        for (int i = 0; i < 300; ++i) text += QStringLiteral("Gr\u00F6\u00DFe%1 ").arg(i);
        GdtLineWriter writer(codec(charset), true);
        ASSERT_TRUE(writer.add("6220", text.trimmed()).has_value());
        ASSERT_GT(writer.lines().size(), 1) << charset;
        QStringList words;
        // Each piece has to be a complete line by itself, with its own prefix, the repeated field
        // id and no blank left over at either end from the cut.
        for (const QString& line : writer.lines()) {
            const QByteArray bytes = codec(charset).encode(line);
            EXPECT_LE(bytes.size(), 999) << charset;
            EXPECT_EQ(bytes.left(3).toInt(), bytes.size()) << charset;
            EXPECT_TRUE(line.sliced(3, 4) == u"6220");
            const QString content = line.sliced(7).chopped(2);
            EXPECT_FALSE(content.startsWith(QLatin1Char(' ')));
            EXPECT_FALSE(content.endsWith(QLatin1Char(' ')));
            words << content.split(QLatin1Char(' '));
        }
        // A cut uses up the one blank it falls on, so joining with single blanks must restore the
        // input exactly. A cut inside a word would show up here as an extra blank.
        EXPECT_EQ(words.join(QLatin1Char(' ')), text.trimmed()) << "cut at blanks only, nothing lost";
        EXPECT_EQ(writer.byteCount(), codec(charset).encode(writer.text()).size());
    }
}

// At the edge of the 999-byte line: the content that just fits stays one line, one byte more splits.
TEST(GdtLineWriterTest, SplitsExactlyWhereTheLengthFieldEnds)
{
    // contentBytes is measured in the charset under test, not in characters.
    struct Case {
        const char* fieldId;
        int contentBytes;
        int lines;
    };
    // The shorter id frees one byte: 3 + 3 + 2 leaves 991 for content, while 3 + 4 + 2 leaves 990.
    // That is why 991 bytes fit on one line for 622 but need two for 6220.
    const Case cases[] = {
        {"622", 990, 1}, {"622", 991, 1}, {"622", 992, 2},
        {"6220", 990, 1}, {"6220", 991, 2}, {"6220", 992, 2},
    };
    for (const char* charset : {"utf-8", "ibm850"}) {
        for (const Case& c : cases) {
            // Words of umlauts in UTF-8 (two bytes each) and of plain letters, so that the budget is
            // counted in bytes, not characters.
            QString content;
            // Both words come to 9 bytes with their blank, four umlauts of two bytes or eight
            // letters. Removing an umlaut can overshoot the target by one byte, which the padding
            // with x makes up.
            const QString word = QString::fromLatin1(charset) == u"utf-8" ? QStringLiteral("\u00E4\u00E4\u00E4\u00E4 ")
                                                                          : QStringLiteral("abcdefgh ");
            while (codec(charset).encodedLength(content) < c.contentBytes) content += word;
            while (codec(charset).encodedLength(content) > c.contentBytes) content.chop(1);
            while (codec(charset).encodedLength(content) < c.contentBytes) content += QLatin1Char('x');
            // At 990 bytes the content is exactly 110 words and ends in a blank, which the writer
            // would trim away. Swapping it for x keeps the byte count and the comparison with the
            // joined pieces valid.
            if (content.back() == u' ') content.back() = u'x';
            ASSERT_EQ(codec(charset).encodedLength(content), c.contentBytes);
            GdtLineWriter writer(codec(charset), true);
            ASSERT_TRUE(writer.add(c.fieldId, content).has_value()) << c.fieldId << ' ' << c.contentBytes;
            EXPECT_EQ(writer.lines().size(), c.lines) << charset << ' ' << c.fieldId << ' ' << c.contentBytes;
            QStringList pieces;
            for (const QString& line : writer.lines()) {
                const QByteArray bytes = codec(charset).encode(line);
                EXPECT_LE(bytes.size(), 999);
                EXPECT_EQ(bytes.left(3).toInt(), bytes.size());
                pieces << line.sliced(3 + qstrlen(c.fieldId)).chopped(2);
            }
            EXPECT_EQ(pieces.join(QLatin1Char(' ')), content) << charset << ' ' << c.fieldId << ' ' << c.contentBytes;
        }
    }
}

TEST(GdtLineWriterTest, ControlCharactersNeverReachALine)
{
    GdtLineWriter writer(codec("iso-8859-1"), true);
    // The tab is the one control character here that survives, so 13 content bytes remain and the
    // prefix is 022.
    ASSERT_TRUE(writer.add("6220", QStringLiteral("eins\u000Bzwei\u0007\tdrei\u007F\u001F") + QChar(0)).has_value());
    // Line breaks are not simply dropped like other control characters: they separate the two
    // codes into lines of their own.
    ASSERT_TRUE(writer.add("6331", QStringLiteral("J01.9\u0001\r\nH66.9")).has_value());
    EXPECT_EQ(writer.lines(), (QStringList{"0226220einszwei\tdrei\r\n", "0146331J01.9\r\n", "0146331H66.9\r\n"}));
}

TEST(GdtLineWriterTest, NeverCutsInsideACodePoint)
{
    // No blank at all: the hard cut must fall between code points.
    const QString text = QString(200, QChar(0x00E4)) + QStringLiteral("\U0001F600").repeated(200) + QString(200, QChar(0x20AC));
    GdtLineWriter writer(codec("utf-8"), true);
    ASSERT_TRUE(writer.add("6220", text).has_value());
    QString joined;
    for (const QString& line : writer.lines()) {
        const QByteArray bytes = line.toUtf8();
        EXPECT_LE(bytes.size(), 999);
        EXPECT_EQ(bytes.left(3).toInt(), bytes.size());
        const QString content = line.sliced(7).chopped(2);
        // A low surrogate at the front or a high one at the back would mean that a pair was torn
        // apart.
        EXPECT_FALSE(content.front().isLowSurrogate());
        EXPECT_FALSE(content.back().isHighSurrogate());
        // Joined without a separator, because a hard cut removes no character.
        joined += content;
    }
    EXPECT_EQ(joined, text);
    // Reading the text back must give one field per written line: the parser does not merge
    // continuation lines.
    EXPECT_EQ(*GdtParser::parse(writer.text()), (GDTRecord{[&] {
                  QList<GDTField> f;
                  for (const QString& line : writer.lines()) f.append({"6220", line.sliced(7).chopped(2)});
                  return f;
              }()}));
}

TEST(GdtLineWriterTest, LineBreaksInsideContentBecomeLinesOfTheSameField)
{
    GdtLineWriter writer(codec("iso-8859-1"), true);
    // CR LF, a lone CR and a lone LF each end a line. The blanks around H66.9 are trimmed and the
    // empty line between the codes writes nothing.
    ASSERT_TRUE(writer.add("6331", "J01.9\r\n\r\n  H66.9 \rK21\n").has_value());
    EXPECT_EQ(writer.lines(), (QStringList{"0146331J01.9\r\n", "0146331H66.9\r\n", "0126331K21\r\n"}));
    GdtLineWriter empty(codec("utf-8"), true);
    // Content without any text is accepted and simply yields no line, so callers cannot take
    // success to mean that something was written.
    ASSERT_TRUE(empty.add("6331", "\n \r\n").has_value());
    EXPECT_TRUE(empty.lines().isEmpty());
}

TEST(GdtLineWriterTest, FieldIdWithoutRoomIsRefused)
{
    GdtLineWriter writer(codec("utf-8"), true);
    // 3 + 994 + 2 already fills all 999 bytes, so not even the single x has room.
    EXPECT_FALSE(writer.add(QString(994, QLatin1Char('6')), "x").has_value());
}

TEST(TextSplitTest, TomedoStyleCuts)
{
    const TextCodec& utf8 = codec("utf-8");
    const QStringList ascii = splitToByteBudget(QString(100, QLatin1Char('a')), 70, utf8);
    EXPECT_EQ(ascii, (QStringList{QString(70, QLatin1Char('a')), QString(30, QLatin1Char('a'))}));
    // Each umlaut takes two bytes, so a budget of 70 holds 35 of them.
    const QStringList umlauts = splitToByteBudget(QString(40, QChar(0x00FC)), 70, utf8);
    ASSERT_EQ(umlauts.size(), 2);
    EXPECT_EQ(umlauts[0].size(), 35);
    // A blank right after the longest prefix is a cut point.
    const QString text = QString(70, QLatin1Char('a')) + QStringLiteral(" bbb");
    EXPECT_EQ(splitToByteBudget(text, 70, utf8), (QStringList{QString(70, QLatin1Char('a')), "bbb"}));
    // Back to the last blank; a blank only at the very start does not count.
    EXPECT_EQ(splitToByteBudget(u"aaaa bbbb cccc", 10, utf8), (QStringList{"aaaa bbbb", "cccc"}));
    // Cutting at the leading blank would give an empty first piece, so the cut is a hard one after
    // ten bytes and the blank stays in the text.
    EXPECT_EQ(splitToByteBudget(u" aaaaaaaaaaaa", 10, utf8), (QStringList{" aaaaaaaaa", "aaa"}));
}

}  // namespace

// The writer counts most lines without asking the codec; each prefix must still be the byte count the
// codec gives the written line, in every charset, for plain, Latin-1, C1, substituted and wide text.
TEST(GdtLineWriterTest, LengthPrefixMatchesTheEncodedLineInEveryCharset)
{
    const QString samples[] = {
        QStringLiteral("plain ascii 12"),
        QStringLiteral("M\u00FCller Stra\u00DFe \u00FF\u00A0"),
        QStringLiteral("C1 \u0085 and \u0080\u009F"),
        QStringLiteral("\u20AC 5 \u2116 1 \u2013 \u201Equote\u201C"),
        QStringLiteral("emoji \U0001F600 and \u4E2D"),
        QStringLiteral("first \u00E4\nsecond \u0092\r\nthird \u20AC"),
        QStringLiteral("tab\tand \u0001control"),
    };
    for (const char* name : {"utf-8", "cp1252", "iso-8859-1", "ibm850"}) {
        // No sample contains an asterisk, so both settings must give the same lengths and line
        // count.
        for (const bool dropAsterisks : {true, false}) {
            GdtLineWriter writer(codec(name), dropAsterisks);
            for (const QString& sample : samples) ASSERT_TRUE(writer.add(QStringLiteral("6220"), sample).has_value());
            qsizetype total = 0;
            for (const QString& line : writer.lines()) {
                SCOPED_TRACE(std::string(name) + ": " + line.toStdString());
                const qsizetype bytes = codec(name).encode(line).size();
                EXPECT_EQ(line.left(3).toInt(), bytes);
                total += bytes;
            }
            EXPECT_EQ(writer.byteCount(), total);
            // Six samples give one line each and the one with two line breaks gives three. U+0085
            // must not act as a line break, or there would be more.
            EXPECT_EQ(writer.lines().size(), 9);
        }
    }
}
