/*
 * Converts between QString and the bytes of UTF-8, Windows-1252, ISO-8859-1, CP850 and CP437, and
 * prepares text for narrow charsets and XML. Encoding does not fail: what a charset lacks becomes
 * a substitute or a replacement character, while decoding reports an error only for malformed
 * UTF-8. The encodedLength methods follow the same branches as encode, and the two must be changed
 * together. Folding rewrites typographic characters through a sorted table and Unicode
 * decomposition, and the XML functions build on it. The reverse tables are built on first use and
 * only read afterwards.
 */
#include "platform/text_codec.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <memory>

namespace nuvra {
namespace {

// Windows-1252 0x80..0x9F; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

// IBM code page 850, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// IBM code page 437, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Reverse table over the whole BMP: unit -> byte, 0 for "not held" (unit 0 itself maps to 0 and is
// handled before the lookup). 64 KiB, built once on first use.
struct ReverseTable {
    // The trailing () zero-fills the array. The builders set only the units a charset holds, so
    // the zeros are what marks all others as not held.
    std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[0x10000]()};
};

const ReverseTable& windows1252Reverse()
{
    static const ReverseTable table = [] {
        ReverseTable t;
        // Starts at 1 because entry 0 would hold byte 0 anyway, which lookups read as "not held".
        for (int u = 1; u < 0x80; ++u) t.bytes[u] = std::uint8_t(u);
        for (int u = 0xA0; u < 0x100; ++u) t.bytes[u] = std::uint8_t(u);
        // Inverts the table: index 0 holds 0x20AC, so bytes[0x20AC] becomes 0x80. Undefined
        // positions are skipped, otherwise they would write to entry 0.
        for (int i = 0; i < 32; ++i)
            if (kWindows1252High[i] != 0) t.bytes[kWindows1252High[i]] = std::uint8_t(0x80 + i);
        return t;
    }();
    return table;
}

// A DOS code page's reverse table, from its bytes 0x80..0xFF.
template <const std::array<char16_t, 128>& High> const ReverseTable& codePageReverse()
{
    // The static belongs to one template instance, so each code page gets its own table, built
    // once even when several threads ask first at the same time.
    static const ReverseTable table = [] {
        ReverseTable t;
        for (int u = 1; u < 0x80; ++u) t.bytes[u] = std::uint8_t(u);
        for (int i = 0; i < 128; ++i) t.bytes[High[i]] = std::uint8_t(0x80 + i);
        return t;
    }();
    return table;
}

// The DOS code pages: ASCII below 0x80, the page's table above; "?" for what the page lacks.
QByteArray encodeCodePage(QStringView text, const ReverseTable& table)
{
    QByteArray out;
    // One byte per UTF-16 unit, so the size is known beforehand. A surrogate pair therefore gives
    // two "?", and no longer replacements are used here, unlike in encodeSingleByte.
    out.resize(text.size());
    char* p = out.data();
    qsizetype i = 0;
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (unit < 0x80) {
            p[i++] = char(unit);
        } else {
            const std::uint8_t b = table.bytes[unit];
            p[i++] = b != 0 ? char(b) : '?';
        }
    }
    return out;
}

// Cannot fail: bytes below 0x80 are ASCII, and the other 128 values index the table at 0 to 127.
QString decodeCodePage(QByteArrayView bytes, const std::array<char16_t, 128>& high)
{
    QString out;
    out.resize(bytes.size());
    char16_t* w = reinterpret_cast<char16_t*>(out.data());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = p[i];
        w[i] = b < 0x80 ? char16_t(b) : high[b - 0x80];
    }
    return out;
}

// An empty replacement removes the character, which is different from having no entry at all.
struct Substitution {
    char16_t unit;
    const char* replacement;
};

// Consulted only after the charset's own map has failed. U+00A0 and U+00D7 exist in both
// Windows-1252 and Latin-1, so those encoders keep them and never reach their rows.
constexpr std::array<Substitution, 22> kSubstitutions = {{
    {0x2010, "-"},   {0x2011, "-"},   {0x2012, "-"},  {0x2015, "-"},  {0x2212, "-"},  {0x2044, "/"},
    {0x2032, "'"},   {0x2033, "\""},  {0x00A0, " "},  {0x2007, " "},  {0x2009, " "},  {0x200A, " "},
    {0x200B, ""},    {0x200C, ""},    {0x200D, ""},   {0xFEFF, ""},   {0x2116, "No."}, {0x2105, "c/o"},
    {0x2264, "<="},  {0x2265, ">="},  {0x2260, "!="}, {0x00D7, "x"},
}};

inline bool mapWindows1252(char16_t unit, char& out)
{
    // ASCII is answered before the lookup, because U+0000 would find 0 in the table and be taken
    // for "not held".
    if (unit < 0x80) {
        out = char(unit);
        return true;
    }
    const std::uint8_t b = windows1252Reverse().bytes[unit];
    if (b == 0) return false;
    out = char(b);
    return true;
}

inline bool mapLatin1(char16_t unit, char& out)
{
    if (unit < 0x100) {
        out = char(unit);
        return true;
    }
    return false;
}

// Shared by Windows-1252 and ISO-8859-1: map, else substitute (each replacement unit mapped or "?").
// Whether every unit of the text is its own byte in the charset (below 0x100, and outside the C1
// range where Windows-1252 differs from Latin-1), in a loop the compiler can vectorise: most texts
// need no mapping at all, and Qt's Latin-1 conversion is much faster than a unit-by-unit map.
bool isPlainLatin1(QStringView text, bool c1Differs)
{
    // 16-bit accumulators, so that the compiler vectorises the scan eight units at a time; a bit at
    // 0x100 or above in the OR of all units means some unit lies there.
    std::uint16_t any = 0;
    std::uint16_t c1 = 0;
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::uint16_t u = units[i];
        any |= u;
        // Masking off the low five bits leaves 0x80 exactly for 0x80 to 0x9F: 0x9F gives 0x80,
        // while 0xA0 stays 0xA0.
        c1 |= std::uint16_t((u & 0xFFE0u) == 0x80u);
    }
    return (any & 0xFF00u) == 0 && !(c1Differs && c1);
}

// Encodes in up to two passes. The first copies every unit as a byte and is final if the text
// turns out plain; otherwise the second starts again from the text and maps unit by unit. Map says
// whether the charset holds a unit and gives its byte.
template <bool (*Map)(char16_t, char&)>
QByteArray encodeSingleByte(QStringView text, bool c1Differs)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char* p = out.data();
    {
        // Written and checked in one pass: nearly all text is plain, and then it is done.
        std::uint16_t any = 0;
        std::uint16_t c1 = 0;
        const char16_t* units = text.utf16();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const std::uint16_t u = units[i];
            p[i] = char(u);
            any |= u;
            c1 |= std::uint16_t((u & 0xFFE0u) == 0x80u);
        }
        // c1Differs is true for Windows-1252, where the bytes 0x80 to 0x9F stand for other
        // characters than the units of the same value.
        if ((any & 0xFF00u) == 0 && !(c1Differs && c1)) return out;
    }
    // Starts again at the front and reads from the text, not from out, since the first pass has
    // cut units above 0xFF down to their low byte.
    qsizetype written = 0;
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char b;
        if (Map(units[i], b)) {
            p[written++] = b;
            continue;
        }
        const char* replacement = typographicSubstitution(units[i]);
        if (replacement == nullptr) {
            p[written++] = '?';
            continue;
        }
        const qsizetype len = qsizetype(std::strlen(replacement));
        if (len > 1) {
            // The buffer has room for one byte per unit, so a replacement of len bytes needs len -
            // 1 more. For "a≤b" in Latin-1 it grows from 3 to 4 bytes to take "a<=b". Resizing may
            // move the data, so p must be fetched again.
            out.resize(out.size() + len - 1);
            p = out.data();
        }
        for (qsizetype k = 0; k < len; ++k) {
            char rb;
            p[written++] = Map(char16_t(static_cast<unsigned char>(replacement[k])), rb) ? rb : '?';
        }
    }
    // Cuts off the bytes left over when characters were replaced by nothing.
    out.resize(written);
    return out;
}

// Must give exactly the size encodeSingleByte produces, so it asks the same questions in the same
// order. "a№" counts 1 + 3 = 4, for "aNo.".
template <bool (*Map)(char16_t, char&)>
qsizetype singleByteLength(QStringView text, bool c1Differs)
{
    if (isPlainLatin1(text, c1Differs)) return text.size();
    qsizetype total = 0;
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        char b;
        if (Map(unit, b)) {
            ++total;
            continue;
        }
        const char* replacement = typographicSubstitution(unit);
        // Without a replacement one byte is counted for the "?". With one, each of its characters
        // gives one byte, whether it maps or not.
        total += replacement == nullptr ? 1 : qsizetype(std::strlen(replacement));
    }
    return total;
}

inline bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// nullptr means no substitution is known, "" means the character is to vanish; callers must tell
// the two apart. The text returned is static and need not be freed.
const char* typographicSubstitution(char16_t unit)
{
    for (const auto& s : kSubstitutions)
        if (s.unit == unit) return s.replacement;
    return nullptr;
}

// The default promises nothing: false does not mean that the text needs more bytes, only that this
// codec does not say.
bool TextCodec::oneBytePerUnit(QStringView) const
{
    return false;
}

// True for pure ASCII, and for empty text. Taking the maximum over all units avoids a branch per
// unit.
bool Utf8Codec::oneBytePerUnit(QStringView text) const
{
    char16_t highest = 0;
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) highest = std::max(highest, units[i]);
    return highest < 0x80;
}

// Treats each UTF-16 unit as a character of its own, so the halves of a surrogate pair are
// measured one by one. A codec that encodes pairs as a whole has to override this, as Utf8Codec
// does. units may be null.
qsizetype TextCodec::codePointLength(QStringView text, qsizetype* units) const
{
    if (units != nullptr) *units = text.isEmpty() ? 0 : 1;
    return text.isEmpty() ? 0 : encodedLength(text.first(1));
}

// ---------- UTF-8

QByteArray Utf8Codec::encode(QStringView text) const
{
    QByteArray out;
    // Three bytes per unit is the worst case: a unit on its own needs at most 3, and a surrogate
    // pair needs 4 for two units. The loop can therefore write without bounds checks.
    out.resize(text.size() * 3);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    qsizetype w = 0;
    const char16_t* u = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = u[i];
        if (c < 0x80) {
            p[w++] = static_cast<unsigned char>(c);
            continue;
        }
        if (isHighSurrogate(char16_t(c)) && i + 1 < n && isLowSurrogate(u[i + 1])) {
            // For U+1F600, stored as D83D DE00, this gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, written as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
            p[w++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            p[w++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            p[w++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            p[w++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            continue;
        }
        // Comes after the pair test, so only lone surrogates get here. They become U+FFFD, because
        // UTF-8 has no valid form for a surrogate.
        if (isHighSurrogate(char16_t(c)) || isLowSurrogate(char16_t(c))) c = 0xFFFD;
        if (c < 0x800) {
            p[w++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            p[w++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            p[w++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            p[w++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            p[w++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(w);
    return out;
}

// Measures the first code point and reports in units how far to advance. A pair has to be taken
// whole: its halves measured singly would add up to 6 bytes instead of 4. For empty text units is
// 0, so a loop that steps by it must stop there.
qsizetype Utf8Codec::codePointLength(QStringView text, qsizetype* units) const
{
    if (text.isEmpty()) {
        if (units != nullptr) *units = 0;
        return 0;
    }
    const char16_t c = text[0].unicode();
    if (isHighSurrogate(c) && text.size() > 1 && isLowSurrogate(text[1].unicode())) {
        if (units != nullptr) *units = 2;
        return 4;
    }
    if (units != nullptr) *units = 1;
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    return 3;  // the BMP rest, and a lone surrogate as U+FFFD
}

qsizetype Utf8Codec::encodedLength(QStringView text) const
{
    qsizetype total = 0;
    const char16_t* u = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            ++total;
        } else if (c < 0x800) {
            total += 2;
        } else if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(u[i + 1])) {
            total += 4;
            ++i;
        } else {
            // Covers the rest of the BMP and also lone surrogates, since encode writes U+FFFD for
            // them, which takes 3 bytes as well.
            total += 3;
        }
    }
    return total;
}

std::expected<QString, QString> Utf8Codec::decode(QByteArrayView bytes) const
{
    QString out;
    // Enough room in every case: no sequence gives more units than it has bytes, and even 4 bytes
    // give only 2.
    out.resize(bytes.size());
    char16_t* w = reinterpret_cast<char16_t*>(out.data());
    qsizetype written = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Reports the offset where the broken sequence starts, not that of the byte inside it that
    // failed the test.
    const auto malformed = [](qsizetype at) {
        return std::unexpected(QStringLiteral("malformed UTF-8 at byte %1").arg(at));
    };
    while (i < n) {
        // Eight ASCII bytes at a time: the common case in exchange files.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p + i, 8);
            // A set top bit in any of the eight bytes means a non-ASCII byte among them. The test
            // does not depend on byte order; memcpy avoids an unaligned read.
            if ((chunk & 0x8080808080808080ULL) != 0) break;
            for (int k = 0; k < 8; ++k) w[written++] = p[i + k];
            i += 8;
        }
        // The fast loop may have used up the input, and p[i] below would then lie past its end.
        if (i >= n) break;
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            w[written++] = b0;
            ++i;
            continue;
        }
        char32_t c;
        int extra;
        char32_t min;
        // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 and
        // above would exceed U+10FFFF. All of these end in the last branch as malformed.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            c = b0 & 0x1F;
            extra = 1;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            c = b0 & 0x0F;
            extra = 2;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            c = b0 & 0x07;
            extra = 3;
            min = 0x10000;
        } else {
            return malformed(i);
        }
        for (int k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the input is an error, so a caller cannot feed a
            // stream in arbitrary pieces.
            if (i + k >= n) return malformed(i);
            const unsigned char b = p[i + k];
            if ((b & 0xC0) != 0x80) return malformed(i);
            c = (c << 6) | (b & 0x3F);
        }
        // Catches what the lead byte cannot show: E0 80 AF decodes to 0x2F, below the minimum
        // 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000, past the last code point.
        // Encoded surrogates are refused too.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return malformed(i);
        if (c >= 0x10000) {
            c -= 0x10000;
            w[written++] = char16_t(0xD800 + (c >> 10));
            w[written++] = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            w[written++] = char16_t(c);
        }
        i += extra + 1;
    }
    out.resize(written);
    return out;
}

// ---------- Windows-1252

QByteArray Windows1252Codec::encode(QStringView text) const
{
    return encodeSingleByte<mapWindows1252>(text, true);
}

bool Windows1252Codec::oneBytePerUnit(QStringView text) const
{
    return isPlainLatin1(text, true);
}

qsizetype Windows1252Codec::encodedLength(QStringView text) const
{
    return singleByteLength<mapWindows1252>(text, true);
}

std::expected<QString, QString> Windows1252Codec::decode(QByteArrayView bytes) const
{
    QString out;
    out.resize(bytes.size());
    char16_t* w = reinterpret_cast<char16_t*>(out.data());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned char b = p[i];
        if (b >= 0x80 && b <= 0x9F) {
            const char16_t c = kWindows1252High[b - 0x80];
            // The five undefined bytes do not fail the decoding; they become the control character
            // of the same value, for example 0x81 becomes U+0081.
            w[i] = c != 0 ? c : char16_t(b);
        } else {
            w[i] = b;
        }
    }
    return out;
}

// ---------- ISO-8859-1

QByteArray Latin1Codec::encode(QStringView text) const
{
    return encodeSingleByte<mapLatin1>(text, false);
}

bool Latin1Codec::oneBytePerUnit(QStringView text) const
{
    return isPlainLatin1(text, false);
}

qsizetype Latin1Codec::encodedLength(QStringView text) const
{
    return singleByteLength<mapLatin1>(text, false);
}

std::expected<QString, QString> Latin1Codec::decode(QByteArrayView bytes) const
{
    // Each byte is its own code point, so there is no error case.
    return QString::fromLatin1(bytes.data(), bytes.size());
}

// ---------- CP850

QByteArray Cp850Codec::encode(QStringView text) const
{
    return encodeCodePage(text, codePageReverse<kCp850High>());
}

std::expected<QString, QString> Cp850Codec::decode(QByteArrayView bytes) const
{
    return decodeCodePage(bytes, kCp850High);
}

// ---------- CP437

QByteArray Cp437Codec::encode(QStringView text) const
{
    return encodeCodePage(text, codePageReverse<kCp437High>());
}

std::expected<QString, QString> Cp437Codec::decode(QByteArrayView bytes) const
{
    return decodeCodePage(bytes, kCp437High);
}

// ---------- choice by name

const TextCodec& textCodecForEncoding(QStringView name)
{
    // The codecs are shared static objects, so the returned reference stays usable after the call
    // and must not be deleted.
    static const Utf8Codec utf8;
    static const Windows1252Codec windows1252;
    static const Latin1Codec latin1;
    static const Cp850Codec cp850;
    const QString lower = name.toString().toLower();
    if (lower == u"utf-8" || lower == u"utf8") return utf8;
    if (lower == u"cp1252" || lower == u"windows-1252") return windows1252;
    if (lower == u"ibm850") return cp850;
    // Any name not listed above, the empty one included, gets Latin-1 without an error.
    return latin1;
}

// ---------- text preparation

namespace {

// An empty replacement is a successful fold to nothing and is not counted as dropped.
struct Fold {
    char32_t codePoint;
    const char16_t* replacement;
};

// Sorted by code point. Letters with marks mostly need no row: their decomposition gives the base
// letter. The rows here are what decomposition does not give, or gives with a changed meaning.
constexpr Fold kFolds[] = {
    {0x0110, u"D"},  {0x0111, u"d"},  {0x0126, u"H"},  {0x0127, u"h"},  {0x0131, u"i"},  {0x0141, u"L"},
    {0x0142, u"l"},  {0x0152, u"OE"}, {0x0153, u"oe"}, {0x0166, u"T"},  {0x0167, u"t"},
    {0x03BC, u"\u00B5"},
    {0x1E9E, u"\u00DF"},
    {0x200B, u""},   {0x200C, u""},   {0x200D, u""},
    {0x2010, u"-"},  {0x2011, u"-"},  {0x2012, u"-"},  {0x2013, u"-"},  {0x2014, u"-"},  {0x2015, u"-"},
    {0x2018, u"'"},  {0x2019, u"'"},  {0x201A, u"'"},  {0x201C, u"\""}, {0x201D, u"\""}, {0x201E, u"\""},
    {0x2022, u"-"},  {0x2023, u">"},  {0x2026, u"..."},
    {0x2028, u"\n"}, {0x2029, u"\n"},
    {0x2030, u"Promille"},
    {0x2032, u"'"},  {0x2033, u"\""},
    {0x2044, u"/"},  {0x2060, u""},
    {0x2070, u"0"},  {0x2074, u"4"},  {0x2075, u"5"},  {0x2076, u"6"},  {0x2077, u"7"},  {0x2078, u"8"},
    {0x2079, u"9"},  {0x207A, u"+"},  {0x207B, u"-"},  {0x207C, u"="},  {0x207D, u"("},  {0x207E, u")"},
    {0x2080, u"0"},  {0x2081, u"1"},  {0x2082, u"2"},  {0x2083, u"3"},  {0x2084, u"4"},  {0x2085, u"5"},
    {0x2086, u"6"},  {0x2087, u"7"},  {0x2088, u"8"},  {0x2089, u"9"},
    {0x20AC, u"EUR"},
    {0x2190, u"<-"}, {0x2192, u"->"},
    {0x2212, u"-"},  {0x2248, u"~"},  {0x2260, u"!="}, {0x2264, u"<="}, {0x2265, u">="},
    {0xFEFF, u""},
};

// tableFold searches by bisection, which needs this order; a row put in the wrong place stops the
// build instead of being missed at run time.
static_assert(std::is_sorted(std::begin(kFolds), std::end(kFolds),
                             [](const Fold& a, const Fold& b) { return a.codePoint < b.codePoint; }));

// In alphabetical order with a single sigma at index 17; tableFold computes its indices from this
// order.
constexpr const char16_t* kGreekNames[] = {u"Alpha", u"Beta",    u"Gamma", u"Delta", u"Epsilon", u"Zeta",
                                           u"Eta",   u"Theta",   u"Iota",  u"Kappa", u"Lambda",  u"My",
                                           u"Ny",    u"Xi",      u"Omikron", u"Pi",  u"Rho",     u"Sigma",
                                           u"Tau",   u"Ypsilon", u"Phi",   u"Chi",   u"Psi",     u"Omega"};

const char16_t* tableFold(char32_t c)
{
    const auto* end = std::end(kFolds);
    // The table is asked before the Greek names: U+03BC has a row here and becomes the micro sign
    // U+00B5, so only the capital gives "My".
    const auto* it = std::lower_bound(std::begin(kFolds), end, c, [](const Fold& f, char32_t v) { return f.codePoint < v; });
    if (it != end && it->codePoint == c) return it->replacement;
    // The 24 letters of the Greek alphabet, both cases; final sigma is sigma.
    if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return kGreekNames[c < 0x03A2 ? c - 0x0391 : c - 0x0392];
    // Final sigma U+03C2 shifts everything after it by one: U+03C3 - 0x03B2 = 17 is sigma again,
    // and U+03C9 gives 23, the last name. The capitals have a gap at U+03A2 instead.
    if (c >= 0x03B1 && c <= 0x03C9) return kGreekNames[c < 0x03C2 ? c - 0x03B1 : c == 0x03C2 ? 17 : c - 0x03B2];
    return nullptr;
}

bool isMark(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

// Appends the fold of one code point above U+00FF; false (and nothing appended) when it has none.
bool foldCodePoint(char32_t c, QString& out, int depth = 0)
{
    // Reached mainly through the recursion, when a decomposition yields a base letter: "ş" splits
    // into "s" and a cedilla, the mark is skipped and "s" ends here.
    if (c < 0x100) {
        out += c == 0x00A0 ? QChar(u' ') : c == 0x00D7 ? QChar(u'x') : QChar(char16_t(c));
        return true;
    }
    if (const char16_t* replacement = tableFold(c)) {
        out += QString::fromUtf16(replacement);
        return true;
    }
    // Bounds the recursion through nested decompositions.
    if (depth > 8) return false;
    const QChar::Decomposition tag = QChar::decompositionTag(c);
    if (tag == QChar::NoDecomposition) return false;
    const QString parts = QChar::decomposition(c);
    // A slash or bar overlay negates its base: "≠" is "=" with U+0338, and must not become "=".
    const bool negated = parts.contains(QChar(0x0338)) || parts.contains(QChar(0x20D2));
    // Parts are collected apart from out, so that a part that fails later leaves out untouched.
    QString folded;
    bool any = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        char32_t part = parts[i].unicode();
        if (QChar::isHighSurrogate(part) && i + 1 < parts.size() && parts[i + 1].isLowSurrogate()) {
            part = QChar::surrogateToUcs4(parts[i].unicode(), parts[i + 1].unicode());
            ++i;
        }
        if (isMark(part)) continue;  // the marks of a decomposed letter go with it
        // All or nothing: one part without a fold makes the whole character fail, rather than
        // leaving half of it in the text.
        if (!foldCodePoint(part, folded, depth + 1)) return false;
        any = true;
    }
    if (!any) return false;
    // "≰" decomposes into "≤" and U+0338; the mark is skipped, "≤" folds to "<=", and the result
    // is "!<=".
    if (negated) {
        if (folded.isEmpty()) return false;
        out += QLatin1Char('!');
    }
    out += folded;
    return true;
}

// The gate for the fast path in fold(). It has to be true for every unit that foldCodePoint would
// change, so its two Latin-1 cases match the first lines there.
bool needsFolding(char16_t u)
{
    return u > 0xFF || u == 0x00A0 || u == 0x00D7;
}

bool isFoldedSuperscript(char32_t c)
{
    // Only the digits and signs that have rows in kFolds. Superscript letters such as U+207F are
    // left out and fold by decomposition, without a "^".
    return c == 0x2070 || (c >= 0x2074 && c <= 0x207E);
}

// The superscripts that Latin-1 holds: inside a run of folded ones they become digits too.
char latin1SuperscriptDigit(QChar c)
{
    switch (c.unicode()) {
    case 0x00B9: return '1';
    case 0x00B2: return '2';
    case 0x00B3: return '3';
    // The value 0, not the character '0', means "no superscript digit".
    default: return 0;
    }
}

// The shared pass. `drop`: what has no fold goes and is counted; otherwise it stays as it is.
QString fold(QStringView text, bool drop, qsizetype* dropped)
{
    // Set before the early return below, so the caller gets a valid count even when nothing needs
    // folding.
    if (dropped != nullptr) *dropped = 0;
    const char16_t* units = text.utf16();
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && !needsFolding(units[first])) ++first;
    if (first == n) return text.toString();

    QString out;
    out.reserve(n + 8);
    // The untouched start is copied in one go. It cannot end inside a surrogate pair, since
    // surrogates lie above 0xFF and stop the scan.
    out.append(text.first(first));
    // Whether the last character of `out` came from the text as it stands, so that a combining mark
    // after it may join it.
    bool lastIsPlain = first > 0;
    // A superscript run is written after one "^": "10⁹/l" must not read as "109/l".
    bool inSuperscript = false;
    for (qsizetype i = first; i < n; ++i) {
        const char16_t u = units[i];
        if (!needsFolding(u)) {
            // Inside a run the Latin-1 superscripts turn into digits: "10⁻²" becomes "10^-2".
            // Outside a run they stay, so "m²" is unchanged.
            const char digit = inSuperscript ? latin1SuperscriptDigit(QChar(u)) : 0;
            out += digit != 0 ? QChar(QLatin1Char(digit)) : QChar(u);
            inSuperscript = digit != 0;
            lastIsPlain = digit == 0;
            continue;
        }
        char32_t c = u;
        qsizetype span = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(units[i + 1])) {
            c = QChar::surrogateToUcs4(u, units[i + 1]);
            span = 2;
        }
        // Marks are removed in both modes and are not counted as dropped.
        if (isMark(c)) {
            // A letter typed as base plus mark (as macOS often hands it over): joined when the
            // pair is a Latin-1 letter, else the base letter stays alone.
            if (lastIsPlain && !out.isEmpty() && c < 0x10000) {
                // "e" with U+0301 composes to "é", which fits Latin-1 and replaces the "e". "s"
                // with U+030C would give U+0161, which does not fit, so "s" stays.
                const QString joined = (QString(out.back()) + QChar(char16_t(c))).normalized(QString::NormalizationForm_C);
                if (joined.size() == 1 && joined[0].unicode() <= 0xFF) out.back() = joined[0];
            }
            // The overlay arrives after its base, so the "!" goes in front of the last character:
            // "=" followed by U+0338 becomes "!=".
            if (c == 0x0338 && !out.isEmpty()) out.insert(out.size() - 1, QLatin1Char('!'));
            // Only the first mark after a plain character may join it; further ones are just
            // removed.
            lastIsPlain = false;
            i += span - 1;
            continue;
        }
        if (isFoldedSuperscript(c)) {
            if (!inSuperscript) {
                QString digits;
                // Latin-1 superscripts just before the run were already copied and are taken back
                // here: in "10²⁰" the "²" is removed and written again as "^2", then "0" follows,
                // giving "10^20".
                while (!out.isEmpty() && latin1SuperscriptDigit(out.back()) != 0) {
                    digits.prepend(QLatin1Char(latin1SuperscriptDigit(out.back())));
                    out.chop(1);
                }
                out += QLatin1Char('^') + digits;
            }
            inSuperscript = true;
            // The result can be ignored, because every code point isFoldedSuperscript accepts has
            // a row in kFolds.
            foldCodePoint(c, out);
            lastIsPlain = false;
            continue;
        }
        inSuperscript = false;
        // Lone surrogates are tested first and count as having no fold.
        if (QChar::isSurrogate(c) || !foldCodePoint(c, out)) {
            if (drop) {
                // Counts code points, not units: an emoji stored as a surrogate pair adds one.
                if (dropped != nullptr) ++*dropped;
            } else {
                out.append(text.sliced(i, span));
            }
        }
        lastIsPlain = false;
        // Skips the second half of a surrogate pair; the loop itself advances past the first.
        i += span - 1;
    }
    return out;
}

}  // namespace

// Characters without a fold stay, so the result may still hold units above 0xFF.
QString foldTypographicCharacters(QStringView text)
{
    return fold(text, false, nullptr);
}

// The result holds only units up to 0xFF, since folds produce nothing higher and the rest is
// dropped. dropped may be null.
QString foldToLatin1(QStringView text, qsizetype* dropped)
{
    return fold(text, true, dropped);
}

QString keepXmlSafeCharacters(QStringView text)
{
    const QString folded = foldToLatin1(text);
    QString out;
    out.reserve(folded.size());
    for (QChar ch : folded) {
        const char16_t c = ch.unicode();
        // Keeps tab, line feed, carriage return and everything from 32 up except 127. Folding came
        // first, so no unit above 255 is left to consider.
        if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126) || (c >= 128 && c <= 255)) out += ch;
    }
    return out;
}

QString escapeXmlSpecials(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        const char16_t c = ch.unicode();
        // XML 1.0 does not allow these characters even as references, so they are removed instead
        // of escaped.
        if ((c < 0x20 && c != 9 && c != 10 && c != 13) || c == 0xFFFE || c == 0xFFFF) continue;
        // A valid pair is copied whole; any surrogate that reaches the test below is a lone one
        // and is removed.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += ch;
            out += text[++i];
            continue;
        }
        if (ch.isSurrogate()) continue;
        // Text that is already escaped would be escaped a second time, so this must run once per
        // text.
        switch (c) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += ch;
        }
    }
    return out;
}

// The order matters: folding can create special characters, as "≤" becomes "<=", and its "<" still
// has to be escaped afterwards.
QString escapeXmlText(QStringView text)
{
    return escapeXmlSpecials(keepXmlSafeCharacters(text));
}

}  // namespace nuvra
