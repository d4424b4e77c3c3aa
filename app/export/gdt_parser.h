#pragma once

#include "export/gdt_record.h"
#include "platform/app_error.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <expected>

namespace nuvra {

class TextCodec;

// Reads the GDT files the practice system drops into the import folder. A line is accepted when its
// declared length counts either its characters or its bytes in the file's charset (plus CR LF): UTF-8
// files with umlauts come both ways from the practice systems. "[" and "]" are removed from the
// content. Errors carry the offending line for the user; the log line leaves it out.
class GdtParser {
public:
    // Larger files are refused before they are read.
    static constexpr qsizetype kMaxFileBytes = 10 * 1024 * 1024;

    // "iso-8859-1", "ibm850", "cp1252"/"windows-1252", "cp437"/"ibm437", anything else strict UTF-8.
    static const TextCodec& decoderFor(const QString& charset);

    // The raw file, decoded and then read like parseContent. The file's own charset field (9206: 1
    // 7-bit ASCII, 2 CP437, 3 ISO-8859-1) or a UTF-8 byte-order mark outranks `charset`, which holds
    // when the file names none or one this reader does not know. A trailing DOS end-of-file byte and
    // blanks after the last line are ignored; files over kMaxFileBytes are refused.
    static std::expected<GDTRecord, AppError> parseBytes(QByteArrayView bytes, const QString& charset);
    // The file at `path`, refused by its size before it is read.
    static std::expected<GDTRecord, AppError> readFile(const QString& path, const QString& charset);
    // Fails for an empty text; logs a failure of parse.
    static std::expected<GDTRecord, AppError> parseContent(QStringView text, const QString& charset = QStringLiteral("utf-8"));
    static std::expected<GDTRecord, AppError> parse(QStringView text, const QString& charset = QStringLiteral("utf-8"));
    static std::expected<GDTField, AppError> parseLine(QStringView line, const QString& charset = QStringLiteral("utf-8"));

    // The error message without the quoted line, for the log.
    static QString withoutContent(const QString& message);
};

// The GDT birth date ddmmyyyy as dd.mm.yyyy; any value it cannot read passes unchanged.
struct GDTDateFormatter {
    static QString format(const QString& value);
};

}  // namespace nuvra
