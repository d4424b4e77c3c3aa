#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <expected>

namespace nuvra {

// The charsets of the exchange files. The single-byte codecs work per UTF-16 code unit: a character
// outside the BMP is two units and each becomes its own "?". Only UTF-8 decoding can fail.
class TextCodec {
public:
    virtual ~TextCodec() = default;

    // "utf-8", "cp1252", "iso-8859-1" or "ibm850".
    virtual QString name() const = 0;
    virtual QByteArray encode(QStringView text) const = 0;
    // The number of bytes encode() gives, without building them.
    virtual qsizetype encodedLength(QStringView text) const = 0;
    // The error text names the byte offset of the first malformed sequence.
    virtual std::expected<QString, QString> decode(QByteArrayView bytes) const = 0;
    // The bytes one code point takes: `text` starts at the code point (a surrogate pair counts once for
    // UTF-8, twice for the single-byte codecs); `units` receives how many UTF-16 units it spans.
    virtual qsizetype codePointLength(QStringView text, qsizetype* units) const;
    // True only when every unit of the text takes exactly one byte (false is always safe).
    virtual bool oneBytePerUnit(QStringView text) const;
};

// UTF-8 whose decoder rejects overlong forms, surrogates, code points above U+10FFFF and cut-off
// sequences. A lone surrogate in the text encodes as U+FFFD.
class Utf8Codec final : public TextCodec {
public:
    QString name() const override { return QStringLiteral("utf-8"); }
    QByteArray encode(QStringView text) const override;
    qsizetype encodedLength(QStringView text) const override;
    std::expected<QString, QString> decode(QByteArrayView bytes) const override;
    bool oneBytePerUnit(QStringView text) const override;
    qsizetype codePointLength(QStringView text, qsizetype* units) const override;
};

// Windows-1252. Units it cannot hold go through typographicSubstitutions, else "?". The five bytes
// the charset leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) decode to the control of the same code.
class Windows1252Codec final : public TextCodec {
public:
    QString name() const override { return QStringLiteral("cp1252"); }
    QByteArray encode(QStringView text) const override;
    qsizetype encodedLength(QStringView text) const override;
    bool oneBytePerUnit(QStringView text) const override;
    std::expected<QString, QString> decode(QByteArrayView bytes) const override;
};

// ISO-8859-1, with the same substitution as Windows-1252.
class Latin1Codec final : public TextCodec {
public:
    QString name() const override { return QStringLiteral("iso-8859-1"); }
    QByteArray encode(QStringView text) const override;
    qsizetype encodedLength(QStringView text) const override;
    bool oneBytePerUnit(QStringView text) const override;
    std::expected<QString, QString> decode(QByteArrayView bytes) const override;
};

// IBM code page 850; no substitution, anything it cannot hold is "?".
class Cp850Codec final : public TextCodec {
public:
    QString name() const override { return QStringLiteral("ibm850"); }
    QByteArray encode(QStringView text) const override;
    qsizetype encodedLength(QStringView text) const override { return text.size(); }
    bool oneBytePerUnit(QStringView) const override { return true; }
    std::expected<QString, QString> decode(QByteArrayView bytes) const override;
};

// IBM code page 437, which GDT files may name in their charset field; for reading such files only.
class Cp437Codec final : public TextCodec {
public:
    QString name() const override { return QStringLiteral("cp437"); }
    QByteArray encode(QStringView text) const override;
    qsizetype encodedLength(QStringView text) const override { return text.size(); }
    bool oneBytePerUnit(QStringView) const override { return true; }
    std::expected<QString, QString> decode(QByteArrayView bytes) const override;
};

// By name, compared in lower case without trimming: "utf-8"/"utf8", "cp1252"/"windows-1252", "ibm850";
// every other name gives ISO-8859-1. The codecs are shared and stateless.
const TextCodec& textCodecForEncoding(QStringView name);

// The replacement the Windows-1252 and ISO-8859-1 encoders use for a unit they cannot hold, or
// nullptr when the unit has none (it then becomes "?"). An empty replacement drops the unit.
const char* typographicSubstitution(char16_t unit);

// Characters above U+00FF folded into Latin-1 text of the same meaning: typographic dashes, quotes,
// spaces and signs to plain ones, Greek letters to their German names (mu to the micro sign), sub-
// and superscript digits to digits, arrows, euro and per-mille sign to words, letters with marks to
// their base letter, ligatures and full-width forms by their compatibility decomposition, line and
// paragraph separators to LF. Also U+00A0 to a blank and U+00D7 to "x". Other text below U+0100 is
// left alone, and so is what cannot be folded.
QString foldTypographicCharacters(QStringView text);
// Folded, then whatever still lies above U+00FF dropped; `dropped` receives how many characters
// (code points) went.
QString foldToLatin1(QStringView text, qsizetype* dropped = nullptr);
// Folded, then only tab, LF, CR, 32-126 and 128-255 kept.
QString keepXmlSafeCharacters(QStringView text);
// keepXmlSafeCharacters, then the five XML specials escaped (ampersands first).
QString escapeXmlText(QStringView text);
// The five XML specials escaped, and what XML cannot hold at all dropped: C0 controls other than
// tab, LF and CR, lone surrogates, U+FFFE and U+FFFF. For values that are not folded.
QString escapeXmlSpecials(QStringView text);

}  // namespace nuvra
