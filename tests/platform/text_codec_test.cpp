// The exchange-file codecs against glibc's iconv, plus the rules where they differ from it on purpose.
#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <optional>

using namespace nuvra;

namespace {

// One conversion with iconv; nullopt when iconv refuses any part of the input.
std::optional<QByteArray> iconvConvert(const char* to, const char* from, const QByteArray& input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
        return std::nullopt;
    }
    QByteArray in = input;
    QByteArray out(input.size() * 4 + 16, '\0');
    char* inp = in.data();
    size_t inLeft = size_t(in.size());
    char* outp = out.data();
    size_t outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1)) return std::nullopt;
    out.resize(out.size() - qsizetype(outLeft));
    return out;
}

QString fromUtf16Bytes(const QByteArray& bytes)
{
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

QByteArray toUtf16Bytes(char16_t unit)
{
    return QByteArray(reinterpret_cast<const char*>(&unit), 2);
}

struct Charset {
    const char* codecName;
    const char* iconvName;
};

class SingleByteCodecTest : public ::testing::TestWithParam<Charset> {};

TEST_P(SingleByteCodecTest, DecodesEveryByteLikeIconv)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(GetParam().codecName));
    const bool windows1252 = codec.name() == u"cp1252";
    for (int b = 0; b < 256; ++b) {
        const QByteArray byte(1, char(b));
        const auto ours = codec.decode(byte);
        ASSERT_TRUE(ours.has_value());
        ASSERT_EQ(ours->size(), 1);
        const auto theirs = iconvConvert("UTF-16LE", GetParam().iconvName, byte);
        const bool undefined1252 = windows1252 && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
        if (undefined1252) {
            // iconv refuses these; the exchange files keep them as the control of the same code.
            EXPECT_EQ(ours->at(0).unicode(), b) << "byte " << b;
            continue;
        }
        ASSERT_TRUE(theirs.has_value()) << "iconv refused byte " << b;
        EXPECT_EQ(*ours, fromUtf16Bytes(*theirs)) << "byte " << b;
    }
}

TEST_P(SingleByteCodecTest, EncodesLowCodePointsAndTheUpperHalfLikeIconv)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(GetParam().codecName));
    QList<char16_t> units;
    for (int u = 0; u < 256; ++u) units.append(char16_t(u));
    for (int b = 0x80; b < 0x100; ++b) units.append(codec.decode(QByteArray(1, char(b)))->at(0).unicode());
    const bool substitutes = codec.name() != u"ibm850";
    for (char16_t unit : units) {
        const QByteArray ours = codec.encode(QStringView(&unit, 1));
        EXPECT_EQ(codec.encodedLength(QStringView(&unit, 1)), ours.size());
        const auto theirs = iconvConvert(GetParam().iconvName, "UTF-16LE", toUtf16Bytes(unit));
        if (theirs) {
            EXPECT_EQ(ours, *theirs) << "unit " << int(unit);
        } else if (substitutes && typographicSubstitution(unit) != nullptr) {
            ADD_FAILURE() << "a unit the charset lacks has a substitution: " << int(unit);
        } else {
            EXPECT_EQ(ours, QByteArray("?")) << "unit " << int(unit);
        }
    }
}

TEST_P(SingleByteCodecTest, EveryByteOfTheUpperHalfRoundTrips)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(GetParam().codecName));
    const bool windows1252 = codec.name() == u"cp1252";
    for (int b = 0x80; b < 0x100; ++b) {
        if (windows1252 && b >= 0x80 && b <= 0x9F && codec.decode(QByteArray(1, char(b)))->at(0).unicode() == b) {
            continue;  // undefined byte: its control has no Windows-1252 byte and encodes as "?"
        }
        const QByteArray byte(1, char(b));
        EXPECT_EQ(codec.encode(*codec.decode(byte)), byte) << "byte " << b;
    }
}

// Whole texts take shortcuts that single units never reach; they must give the bytes of the units one by one.
TEST_P(SingleByteCodecTest, WholeTextsEncodeAsTheirUnitsDo)
{
    const TextCodec& codec = textCodecForEncoding(QString::fromLatin1(GetParam().codecName));
    const QString german = QStringLiteral("Rachen ger\u00F6tet, Tonsillen vergr\u00F6\u00DFert; \u00C4rger \u00FCber Stra\u00DFen. ");
    const QStringList texts = {
        QStringLiteral("plain ASCII, 100% sure"),
        german.repeated(40),
        german + QChar(0x0081) + german,   // an undefined Windows-1252 control in the middle
        german + QChar(0x0080),            // U+0080 is no euro sign
        german.repeated(3) + QChar(0x2011) + QStringLiteral("Ende"),
        QChar(0x20AC) + german + QChar(0x00A0) + QChar(0x00D7) + QChar(0x200B),
        german + QChar(0x0663) + QStringLiteral("\U0001F600"),
        // The edges of the ranges the whole-text scans test for, inside a vectorised stretch.
        german.repeated(2) + QChar(0x0100) + QStringLiteral("x"),
        QChar(0x009F) + german,
        german + QChar(0x00FF) + QChar(0x00A0) + QChar(0x007F) + QChar(0x0080) + german,
        german + QChar(0xFF01) + german,
        QString(),
    };
    for (const QString& text : texts) {
        QByteArray unitByUnit;
        bool everyUnitOneByte = true;
        for (const QChar unit : text) {
            const QByteArray bytes = codec.encode(QStringView(&unit, 1));
            everyUnitOneByte = everyUnitOneByte && bytes.size() == 1;
            unitByUnit += bytes;
        }
        EXPECT_EQ(codec.encode(text), unitByUnit) << text.left(40).toStdString();
        EXPECT_EQ(codec.encodedLength(text), unitByUnit.size()) << text.left(40).toStdString();
        if (codec.oneBytePerUnit(text)) {
            EXPECT_TRUE(everyUnitOneByte) << text.left(40).toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, SingleByteCodecTest,
                         ::testing::Values(Charset{"cp1252", "WINDOWS-1252"}, Charset{"iso-8859-1", "ISO-8859-1"},
                                           Charset{"ibm850", "IBM850"}),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(info.param.codecName);
                             n.remove(QLatin1Char('-'));
                             return n.toStdString();
                         });

// The DOS code pages share their reverse tables' construction: each must give back its own bytes.
TEST(TextCodecTest, DosCodePagesEncodeEveryByteTheyDecode)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const Cp850Codec cp850;
    const Cp437Codec cp437;
    for (const TextCodec* codec : {static_cast<const TextCodec*>(&cp850), static_cast<const TextCodec*>(&cp437)}) {
        const QString decoded = *codec->decode(all);
        EXPECT_EQ(codec->encode(decoded), all) << codec->name().toStdString();
    }
    // Where the pages differ, each keeps to its own: U+00F8 is 0x9B in CP850 only, U+00A2 is 0x9B in CP437.
    EXPECT_EQ(cp850.encode(u"\u00F8\u00A2"), QByteArray("\x9B\xBD"));
    EXPECT_EQ(cp437.encode(u"\u00F8\u00A2"), QByteArray("?\x9B"));
}

TEST(TextCodecTest, UndefinedWindows1252BytesDecodeToTheirControlsAndEncodeAsQuestionMarks)
{
    const TextCodec& codec = textCodecForEncoding(u"cp1252");
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        const QString decoded = *codec.decode(QByteArray(1, char(b)));
        EXPECT_EQ(decoded, QString(QChar(b)));
        EXPECT_EQ(codec.encode(decoded), QByteArray("?"));
    }
}

TEST(TextCodecTest, EdgeCasesOfTheExchangeFiles)
{
    const TextCodec& w = textCodecForEncoding(u"cp1252");
    const TextCodec& l = textCodecForEncoding(u"iso-8859-1");
    const TextCodec& c = textCodecForEncoding(u"ibm850");
    const QString enDash = QStringLiteral("a\u2013b");
    EXPECT_EQ(w.encode(enDash), QByteArray("a\x96" "b"));
    EXPECT_EQ(l.encode(enDash), QByteArray("a?b"));

    const QString lessEqual = QStringLiteral("\u2264 5");
    EXPECT_EQ(w.encode(lessEqual), QByteArray("<= 5"));
    EXPECT_EQ(l.encode(lessEqual), QByteArray("<= 5"));
    EXPECT_EQ(c.encode(lessEqual), QByteArray("? 5"));
    EXPECT_EQ(w.encodedLength(lessEqual), 4);
    EXPECT_EQ(c.encodedLength(lessEqual), 3);

    const QString zeroWidth = QStringLiteral("a\u200Bb");
    EXPECT_EQ(w.encode(zeroWidth), QByteArray("ab"));
    EXPECT_EQ(l.encode(zeroWidth), QByteArray("ab"));
    EXPECT_EQ(c.encode(zeroWidth), QByteArray("a?b"));
    EXPECT_EQ(l.encodedLength(zeroWidth), 2);

    const QString euro = QStringLiteral("\u20AC");
    EXPECT_EQ(w.encode(euro), QByteArray("\x80"));
    EXPECT_EQ(l.encode(euro), QByteArray("?"));
    EXPECT_EQ(c.encode(euro), QByteArray("?"));

    const QString ae = QStringLiteral("\u00E4");
    EXPECT_EQ(w.encode(ae), QByteArray("\xE4"));
    EXPECT_EQ(l.encode(ae), QByteArray("\xE4"));
    EXPECT_EQ(c.encode(ae), QByteArray("\x84"));
    EXPECT_EQ(*c.decode(QByteArray("\x84")), ae);
    EXPECT_EQ(*w.decode(QByteArray("\x84")), QStringLiteral("\u201E"));

    const QString emoji = QStringLiteral("\U0001F600");
    for (const TextCodec* codec : {&w, &l, &c}) EXPECT_EQ(codec->encode(emoji), QByteArray("??"));
    EXPECT_EQ(keepXmlSafeCharacters(emoji), QString());

    // Substitutions with several bytes, and a replacement unit the charset maps.
    EXPECT_EQ(w.encode(QStringLiteral("\u2116 5 \u2105 x\u2260y")), QByteArray("No. 5 c/o x!=y"));
    // The table holds U+00A0 and U+00D7, but both charsets hold them too, so the bytes stay.
    EXPECT_EQ(l.encode(QStringLiteral("\u00A0\u00D7")), QByteArray("\xA0\xD7"));
}

TEST(TextCodecTest, ChoosesTheCodecByLowerCaseName)
{
    EXPECT_EQ(textCodecForEncoding(u"UTF-8").name(), u"utf-8");
    EXPECT_EQ(textCodecForEncoding(u"utf8").name(), u"utf-8");
    EXPECT_EQ(textCodecForEncoding(u"Windows-1252").name(), u"cp1252");
    EXPECT_EQ(textCodecForEncoding(u"IBM850").name(), u"ibm850");
    EXPECT_EQ(textCodecForEncoding(u"latin1").name(), u"iso-8859-1");
    EXPECT_EQ(textCodecForEncoding(u" utf-8").name(), u"iso-8859-1");
}

TEST(TextCodecTest, Utf8AgreesWithIconvOnWellFormedText)
{
    const QString text = QStringLiteral("Müller – 5 € \U0001F600 ß\u0000end");
    const TextCodec& utf8 = textCodecForEncoding(u"utf-8");
    const QByteArray ours = utf8.encode(text);
    EXPECT_EQ(ours, text.toUtf8());
    EXPECT_EQ(utf8.encodedLength(text), ours.size());
    const auto back = utf8.decode(ours);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
    const auto viaIconv = iconvConvert("UTF-16LE", "UTF-8", ours);
    ASSERT_TRUE(viaIconv.has_value());
    EXPECT_EQ(*back, fromUtf16Bytes(*viaIconv));
}

TEST(TextCodecTest, Utf8DecodingIsStrict)
{
    const TextCodec& utf8 = textCodecForEncoding(u"utf-8");
    const QList<QByteArray> malformed = {
        QByteArray("\xC3"),                  // cut off
        QByteArray("a\xC3" "a"),             // continuation missing
        QByteArray("\xC0\xAF"),              // overlong '/'
        QByteArray("\xE0\x80\xAF"),          // overlong, three bytes
        QByteArray("\xED\xA0\x80"),          // surrogate
        QByteArray("\xF4\x90\x80\x80"),      // above U+10FFFF
        QByteArray("\x80"),                  // lone continuation
        QByteArray("\xFF"),
        QByteArray("Mu\xFCller"),            // Latin-1 read as UTF-8
    };
    for (const QByteArray& bytes : malformed) {
        const auto decoded = utf8.decode(bytes);
        EXPECT_FALSE(decoded.has_value()) << bytes.toHex().constData();
        // iconv agrees that each is malformed.
        EXPECT_FALSE(iconvConvert("UTF-16LE", "UTF-8", bytes).has_value()) << bytes.toHex().constData();
    }
    EXPECT_EQ(*utf8.decode(QByteArray("\xF4\x8F\xBF\xBF")), QString::fromUcs4(U"\U0010FFFF"));
}

TEST(TextCodecTest, LoneSurrogatesEncodeAsReplacementCharacter)
{
    const TextCodec& utf8 = textCodecForEncoding(u"utf-8");
    const QString lone = QString(QChar(0xD800)) + QLatin1Char('a');
    EXPECT_EQ(utf8.encode(lone), QByteArray("\xEF\xBF\xBD" "a"));
    EXPECT_EQ(utf8.encodedLength(lone), 4);
    qsizetype units = 0;
    const QString pair = QStringLiteral("\U0001F600");
    EXPECT_EQ(utf8.codePointLength(pair, &units), 4);
    EXPECT_EQ(units, 2);
    EXPECT_EQ(textCodecForEncoding(u"cp1252").codePointLength(pair, &units), 1);
    EXPECT_EQ(units, 1);
}

TEST(TextPreparationTest, FoldsAndEscapesForXml)
{
    EXPECT_EQ(foldTypographicCharacters(QStringLiteral("\u201EJa\u201C \u2013 \u2018x\u2019 \u2026 \u2022\u2023 3\u00D74 \u2264\u2265")),
              QStringLiteral("\"Ja\" - 'x' ... -> 3x4 <=>="));
    EXPECT_EQ(keepXmlSafeCharacters(QStringLiteral("a\u0001b\u007F\tc\u20AC\u00F6\u4E2D")), QStringLiteral("ab\tcEUR\u00F6"));
    EXPECT_EQ(escapeXmlText(u"A & B <1>"), QStringLiteral("A &amp; B &lt;1&gt;"));
    EXPECT_EQ(escapeXmlText(u"\"'"), QStringLiteral("&quot;&apos;"));
    EXPECT_EQ(escapeXmlText(u"&amp;"), QStringLiteral("&amp;amp;"));
    EXPECT_EQ(escapeXmlText(QStringLiteral("\u201Cq\u201D")), QStringLiteral("&quot;q&quot;"));
}

struct FoldCase {
    const char* text;  // UTF-8
    const char* folded;
    qsizetype dropped;
};

// Every row keeps the meaning the doctor wrote; only what has no Latin-1 form at all goes, counted.
TEST(TextPreparationTest, FoldsToLatin1KeepingTheMeaning)
{
    const FoldCase cases[] = {
        {"Vitamin B12 1000 \u03BCg", "Vitamin B12 1000 \u00B5g", 0},
        {"Metoprolol (\u03B2-Blocker)", "Metoprolol (Beta-Blocker)", 0},
        {"\u03B1 \u03B3 \u0394 \u03A9 \u03C2 \u039C", "Alpha Gamma Delta Omega Sigma My", 0},
        {"\u03AC", "Alpha", 0},  // with tonos: by its decomposition
        {"SpO\u2082 97 %", "SpO2 97 %", 0},
        {"H\u2080\u2081\u2083\u2089", "H0139", 0},
        {"Leukozyten 4,5 \u00D7 10\u2079/l", "Leukozyten 4,5 x 10^9/l", 0},
        {"10\u207B\u2076 m", "10^-6 m", 0},
        {"10\u00B9\u2070", "10^10", 0},
        {"m\u00B2 und 2\u00B3", "m\u00B2 und 2\u00B3", 0},
        {"Lidocain 2 % \u2192 5 ml", "Lidocain 2 % -> 5 ml", 0},
        {"\u2190 links", "<- links", 0},
        {"10 \u20AC Zuzahlung", "10 EUR Zuzahlung", 0},
        {"0,5 \u2030", "0,5 Promille", 0},
        {"Dr. \u0141ukasz \u0142", "Dr. Lukasz l", 0},
        {"\u015Eahin Erd\u0151s \u0110or\u0111e", "Sahin Erdos Dorde", 0},
        {"Mu\u0308ller S\u0327", "M\u00FCller S", 0},  // base letter and combining mark
        {"\uFB01brin\u00F6s", "fibrin\u00F6s", 0},
        {"\uFF23\uFF32\uFF30 \u2460 \u338E \u2153", "CRP 1 mg 1/3", 0},
        {"eins\u2028zwei\u2029drei", "eins\nzwei\ndrei", 0},
        {"a \u2260 b, c \u226E d", "a != b, c !< d", 0},
        {"\u2264 5, \u2265 3, \u2248 4", "<= 5, >= 3, ~ 4", 0},
        {"\u201EJa\u201C \u2013 \u2018x\u2019 \u2026 \u2022\u2023 \u2212", "\"Ja\" - 'x' ... -> -", 0},
        {"a\u00A0b\u200Bc\uFEFF", "a bc", 0},
        {"\u0152dem, \u1E9E", "OEdem, \u00DF", 0},
        {"Gru\u00DF \U0001F600 \u4E2D\u6587", "Gru\u00DF  ", 3},
        {"\u2203x \u2209 A", "x  A", 2},
    };
    for (const FoldCase& c : cases) {
        qsizetype dropped = -1;
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(foldToLatin1(text, &dropped), QString::fromUtf8(c.folded)) << c.text;
        EXPECT_EQ(dropped, c.dropped) << c.text;
        for (QChar ch : foldToLatin1(text)) EXPECT_LE(ch.unicode(), 0xFF) << c.text;
    }
    qsizetype dropped = 0;
    EXPECT_EQ(foldToLatin1(QString(QChar(0xD800)) + QLatin1Char('a'), &dropped), u"a");
    EXPECT_EQ(dropped, 1);
    // The folding alone keeps what it cannot fold.
    EXPECT_EQ(foldTypographicCharacters(QStringLiteral("\u03B2 \u4E2D")), QStringLiteral("Beta \u4E2D"));
}

TEST(TextPreparationTest, PlainGermanTextPassesByteForByte)
{
    QString latin1;
    for (char16_t c = 1; c <= 0xFF; ++c)
        if (c != 0xA0 && c != 0xD7) latin1 += QChar(c);
    const QString german = QStringLiteral("Gr\u00FC\u00DFe aus K\u00F6ln: \u00C4rztin, \u00DCbelkeit, \u00D6dem, \u00B5g, 5 \u00B0C, m\u00B2, \u00BD.");
    for (const QString& text : {latin1, german}) {
        qsizetype dropped = -1;
        EXPECT_EQ(foldToLatin1(text, &dropped), text);
        EXPECT_EQ(dropped, 0);
        EXPECT_EQ(foldTypographicCharacters(text), text);
    }
}

TEST(TextPreparationTest, XmlValuesLoseWhatXmlCannotHold)
{
    EXPECT_EQ(escapeXmlSpecials(QStringLiteral("J01.9\u000B G\u0000\u0007\u001F\t\n\r<\u007F\uFFFE\uFFFF")),
              QStringLiteral("J01.9 G\t\n\r&lt;\u007F"));
    EXPECT_EQ(escapeXmlSpecials(QString(QChar(0xDC00)) + QStringLiteral("\U0001F600")), QStringLiteral("\U0001F600"));
}

}  // namespace
