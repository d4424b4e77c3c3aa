#include "export/gdt_parser.h"

#include "platform/log.h"
#include "platform/text_codec.h"

#include <QFile>

namespace nuvra {
namespace {

const QString kContentMarker = QStringLiteral(". Content: ");

QString quoted(QStringView line)
{
    const QString shown = line.size() <= 50 ? line.toString() : line.first(50).toString() + QStringLiteral("...");
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

// `line` without brackets and CR LF; `brackets` is how many it held in the file, for the byte measure.
std::expected<GDTField, AppError> readLine(QStringView line, qsizetype brackets, const TextCodec& codec)
{
    const qsizetype n = line.size();
    if (n < 7) {
        return std::unexpected(AppError::exception(
            QStringLiteral("GDT line too short: expected at least 7 chars (LLLFKKKK), got %1").arg(n) + kContentMarker + quoted(line)));
    }
    int declared = 0;
    for (int i = 0; i < 3; ++i) {
        const QChar c = line[i];
        if (c < u'0' || c > u'9') {
            return std::unexpected(AppError::exception(QStringLiteral("Invalid length prefix %1 (not a number)").arg(quoted(line.first(3))) +
                                                       kContentMarker + quoted(line)));
        }
        declared = declared * 10 + (c.unicode() - u'0');
    }
    // Characters (the long-standing reading) or bytes of the line as it stands in the file.
    const bool matches = declared == n + 2 || declared == codec.encodedLength(line) + brackets + 2;
    if (!matches) {
        return std::unexpected(AppError::exception(
            QStringLiteral("Length mismatch on field %1: declared=%2, actual=%3. This may indicate encoding issues "
                           "(file uses ISO-8859-1 but read as UTF-8)")
                .arg(line.sliced(3, 4).toString(), QString::number(declared), QString::number(n + 2)) +
            kContentMarker + quoted(line)));
    }
    return GDTField{line.sliced(3, 4).toString(), line.sliced(7).toString()};
}

}  // namespace

const TextCodec& GdtParser::decoderFor(const QString& charset)
{
    static const Cp437Codec cp437;
    const QString name = charset.toLower();
    if (name == u"iso-8859-1" || name == u"ibm850" || name == u"cp1252" || name == u"windows-1252")
        return textCodecForEncoding(name);
    if (name == u"cp437" || name == u"ibm437") return cp437;
    return textCodecForEncoding(u"utf-8");
}

namespace {

const QString kTooLarge = QStringLiteral("GDT file is too large: %1 bytes (at most 10 MB)");

// What some practice systems leave after the last line: DOS end-of-file bytes, and blanks or empty
// lines after the last CR LF. Blanks before that CR LF belong to the line's content.
QByteArrayView withoutTrailer(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && bytes.back() == '\x1A') bytes.chop(1);
    qsizetype junk = bytes.size();
    while (junk > 0 && (bytes[junk - 1] == ' ' || bytes[junk - 1] == '\t' || bytes[junk - 1] == '\r' ||
                        bytes[junk - 1] == '\n' || bytes[junk - 1] == '\x1A'))
        --junk;
    if (junk == bytes.size()) return bytes;
    // The first line end inside the run closes the last line; everything after it goes.
    for (qsizetype i = junk; i + 1 < bytes.size(); ++i)
        if (bytes[i] == '\r' && bytes[i + 1] == '\n') return bytes.first(i + 2);
    return bytes;
}

// The content of the first 9206 line (the file's charset), read before decoding: length prefix and
// field id are ASCII in every charset.
std::optional<QByteArray> declaredCharset(QByteArrayView bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf(QByteArrayView("\r\n"), start);
        if (end < 0) end = bytes.size();
        const QByteArrayView line = bytes.sliced(start, end - start);
        if (line.size() >= 7 && line.sliced(3, 4) == QByteArrayView("9206")) return line.sliced(7).trimmed().toByteArray();
        start = end + 2;
    }
    return std::nullopt;
}

// A value for the log: short and printable, whatever the file held.
QString shownValue(const QByteArray& value)
{
    QString shown;
    for (char c : value.left(10)) shown += c >= 0x20 && c < 0x7F ? QChar(QLatin1Char(c)) : QChar(u'?');
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

}  // namespace

std::expected<GDTRecord, AppError> GdtParser::readFile(const QString& path, const QString& charset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(AppError::exception(QStringLiteral("Could not open the GDT file: ") + file.errorString()));
    if (file.size() > kMaxFileBytes) return std::unexpected(AppError::exception(kTooLarge.arg(file.size())));
    // Read one byte past the limit, so a file that grew meanwhile is still refused whole.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(AppError::exception(QStringLiteral("Could not read the GDT file: ") + file.errorString()));
    return parseBytes(bytes, charset);
}

std::expected<GDTRecord, AppError> GdtParser::parseBytes(QByteArrayView bytes, const QString& charset)
{
    if (bytes.size() > kMaxFileBytes) return std::unexpected(AppError::exception(kTooLarge.arg(bytes.size())));
    const TextCodec& configured = decoderFor(charset);
    const TextCodec* chosen = &configured;
    const bool byteOrderMark = bytes.startsWith(QByteArrayView("\xEF\xBB\xBF"));
    if (byteOrderMark) bytes = bytes.sliced(3);
    bytes = withoutTrailer(bytes);
    if (byteOrderMark) {
        chosen = &decoderFor(QStringLiteral("utf-8"));
        if (chosen != &configured)
            log(QStringLiteral("GDT file starts with a UTF-8 byte-order mark, the import is set to %1; reading it as utf-8")
                    .arg(configured.name()));
    } else if (const std::optional<QByteArray> declared = declaredCharset(bytes)) {
        // 7-bit ASCII is a part of every charset the import may be set to.
        if (*declared == "2") {
            chosen = &decoderFor(QStringLiteral("cp437"));
        } else if (*declared == "3") {
            chosen = &decoderFor(QStringLiteral("iso-8859-1"));
        } else if (*declared != "1") {
            log(QStringLiteral("GDT file names an unknown charset in field 9206 (%1); reading it as %2")
                    .arg(shownValue(*declared), configured.name()));
        }
        if (chosen != &configured)
            log(QStringLiteral("GDT file declares %1 in field 9206, the import is set to %2; reading it as %1")
                    .arg(chosen->name(), configured.name()));
    }
    const TextCodec& codec = *chosen;
    auto text = codec.decode(bytes);
    if (!text) return std::unexpected(AppError::exception(QStringLiteral("GDT file is not valid %1: %2").arg(codec.name(), text.error())));
    return parseContent(*text, codec.name());
}

std::expected<GDTRecord, AppError> GdtParser::parseContent(QStringView text, const QString& charset)
{
    if (text.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("GDT content is empty")));
    auto record = parse(text, charset);
    if (!record) log(QStringLiteral("GDT parsing error: ") + withoutContent(record.error().message));
    return record;
}

std::expected<GDTRecord, AppError> GdtParser::parse(QStringView text, const QString& charset)
{
    const TextCodec& codec = decoderFor(charset);
    GDTRecord record;
    // The error of the line, if it has one.
    const auto add = [&](QStringView line, qsizetype brackets) -> std::optional<AppError> {
        if (line.isEmpty()) return std::nullopt;
        auto field = readLine(line, brackets, codec);
        if (!field) return field.error();
        record.fields.append(std::move(*field));
        return std::nullopt;
    };
    if (!text.contains(u'[') && !text.contains(u']')) {
        qsizetype start = 0;
        const qsizetype n = text.size();
        while (start <= n) {
            qsizetype end = text.indexOf(u"\r\n", start);
            if (end < 0) end = n;
            if (auto failed = add(text.sliced(start, end - start), 0)) return std::unexpected(*failed);
            start = end + 2;
        }
    } else {
        // The brackets go before the text is split, so a CR and an LF that only brackets kept apart
        // end a line too.
        QString line;
        qsizetype brackets = 0;
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text[i];
            if (c == u'[' || c == u']') {
                ++brackets;
                continue;
            }
            if (c == u'\r') {
                qsizetype next = i + 1;
                while (next < n && (text[next] == u'[' || text[next] == u']')) ++next;
                if (next < n && text[next] == u'\n') {
                    if (auto failed = add(line, brackets)) return std::unexpected(*failed);
                    line.clear();
                    brackets = 0;
                    i = next;
                    continue;
                }
            }
            line += c;
        }
        if (auto failed = add(line, brackets)) return std::unexpected(*failed);
    }
    if (record.fields.isEmpty()) return std::unexpected(AppError::exception(QStringLiteral("No valid GDT fields found in content")));
    return record;
}

std::expected<GDTField, AppError> GdtParser::parseLine(QStringView line, const QString& charset)
{
    QString cleaned = line.toString();
    cleaned.remove(QStringLiteral("\r\n"));
    return readLine(cleaned, 0, decoderFor(charset));
}

QString GdtParser::withoutContent(const QString& message)
{
    const qsizetype at = message.indexOf(kContentMarker);
    return at < 0 ? message : message.left(at) + QStringLiteral(". Content withheld from the log");
}

QString GDTDateFormatter::format(const QString& value)
{
    const qsizetype length = value.size();
    if (length == 10) return value;  // already dd.mm.yyyy, or another form the caller keeps
    if (length != 8) {
        log(QStringLiteral("GDTDateFormatter: Invalid GDT DOB length: %1 (expected 8 or 10)").arg(length));
        return value;
    }
    for (QChar c : value) {
        if (c < u'0' || c > u'9') {
            log(QStringLiteral("GDTDateFormatter: Error formatting DOB: the value holds a character that is not a digit"));
            return value;
        }
    }
    const int day = value.first(2).toInt();
    const int month = value.sliced(2, 2).toInt();
    const int year = value.sliced(4).toInt();
    if (day < 1 || day > 31) {
        log(QStringLiteral("GDTDateFormatter: Invalid day: %1").arg(day));
        return value;
    }
    if (month < 1 || month > 12) {
        log(QStringLiteral("GDTDateFormatter: Invalid month: %1").arg(month));
        return value;
    }
    if (year < 1900 || year > 2100) {
        log(QStringLiteral("GDTDateFormatter: Invalid year: %1").arg(year));
        return value;
    }
    return value.first(2) + QLatin1Char('.') + value.sliced(2, 2) + QLatin1Char('.') + value.sliced(4);
}

}  // namespace nuvra
