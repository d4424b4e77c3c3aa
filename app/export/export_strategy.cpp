/*
 * Picks the export strategy for a file format, gives strategies their default way of building
 * files, and holds text helpers for GDT fields. A strategy overrides buildContent() for a single
 * text or buildFiles() for its own set of files; the default buildFiles() wraps the single text
 * into a list of one. The helpers under gdt_export share no state: they check the charset, bring
 * birth dates to eight digits, tidy and wrap text, and read the patient header.
 */
#include "export/export_strategy.h"

#include "export/format_settings.h"
#include "export/gdt_export_strategy.h"
#include "export/interarzt_export_strategy.h"
#include "export/medisoftware_export_strategy.h"
#include "export/pegamed_export_strategy.h"
#include "export/tomedo_export_strategy.h"
#include "record/code_section.h"

#include <QRegularExpression>

namespace nuvra {

// Reached when a strategy that overrides only buildFiles() is asked for a single text, or when it
// overrides neither.
std::expected<QString, AppError> ExportStrategy::buildContent(const QString&, const json::Object&, const PatientFormData&,
                                                              const QString&) const
{
    return std::unexpected(AppError::exception(QStringLiteral("This format writes its files with buildFiles")));
}

std::expected<QList<ExportFileContent>, AppError> ExportStrategy::buildFiles(const QString& encoding,
                                                                             const json::Object& settings,
                                                                             const PatientFormData& form,
                                                                             const QString& patientId) const
{
    auto content = buildContent(encoding, settings, form, patientId);
    if (!content) return std::unexpected(content.error());
    return QList<ExportFileContent>{ExportFileContent{*content, QString()}};
}

// An empty clock falls back to the current date; only the GDT strategy takes it. The switch has no
// default branch, so a value it does not list ends in the error below, as custom does.
std::expected<std::unique_ptr<ExportStrategy>, AppError> createExportStrategy(FileTransferFormat format, ExportClock today)
{
    if (!today) today = [] { return QDate::currentDate(); };
    switch (format) {
    case FileTransferFormat::isynetKelmon:
    case FileTransferFormat::gdt:
        return std::make_unique<GDTExportStrategy>(std::move(today));
    case FileTransferFormat::tomedo:
        return std::make_unique<TomedoExportStrategy>();
    case FileTransferFormat::medisoftware:
        return std::make_unique<MedisoftwareExportStrategy>();
    case FileTransferFormat::pegamed:
        return std::make_unique<PegaMedExportStrategy>();
    case FileTransferFormat::interarzt:
        return std::make_unique<InterarztExportStrategy>();
    case FileTransferFormat::s3:
        return std::make_unique<S3ExportStrategy>();
    case FileTransferFormat::dbi:
        return std::make_unique<DBIExportStrategy>();
    case FileTransferFormat::custom:
        break;
    }
    return std::unexpected(AppError::exception(QStringLiteral("Custom format not yet implemented")));
}

namespace gdt_export {
namespace {

// Accepts ASCII digits only, unlike QChar::isDigit(), which takes digits of other scripts too; an
// empty text does not count.
bool allDigits(QStringView text)
{
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// toInt() alone would take a sign, and "+5" would pass as a two-character day.
std::optional<int> number(QStringView text)
{
    if (!allDigits(text)) return std::nullopt;
    return text.toInt();
}

}  // namespace

std::expected<void, AppError> checkEncoding(const QString& encoding)
{
    if (encoding == u"utf-8" || encoding == u"iso-8859-1" || encoding == u"ibm850") return {};
    return std::unexpected(AppError::exception(QStringLiteral("Encoding must be utf-8, iso-8859-1, or ibm850, got: ") + encoding));
}

QString classifyBirthDate(const QString& value)
{
    if (value.contains(QLatin1Char('.'))) return QStringLiteral("display");
    if (value.size() == 10 && allDigits(value)) return QStringLiteral("gdt10");
    if (value.size() == 8 && allDigits(value)) return QStringLiteral("gdt8");
    return QStringLiteral("unknown");
}

// Gives DDMMYYYY: "05.03.1985" becomes "05031985". Without a dot, ten characters are cut to eight
// and eight stay; any other length falls through to the split, which finds one part and reports
// the format error.
std::expected<QString, AppError> formatGdtBirthDate(const QString& value)
{
    if (!value.contains(QLatin1Char('.'))) {
        if (value.size() == 10) return value.left(8);
        if (value.size() == 8) return value;
    }
    const QString quoted = QLatin1Char('"') + value + QLatin1Char('"');
    const QStringList parts = value.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return std::unexpected(
            AppError::exception(QStringLiteral("Invalid display DOB format: expected DD.MM.YYYY, got ") + quoted));
    }
    if (parts[0].size() != 2 || parts[1].size() != 2 || parts[2].size() != 4) {
        return std::unexpected(
            AppError::exception(QStringLiteral("Invalid display DOB component lengths: expected DD.MM.YYYY, got ") + quoted));
    }
    const auto day = number(parts[0]);
    if (!day || *day < 1 || *day > 31) return std::unexpected(AppError::exception(QStringLiteral("Invalid day in DOB: ") + parts[0]));
    const auto month = number(parts[1]);
    if (!month || *month < 1 || *month > 12)
        return std::unexpected(AppError::exception(QStringLiteral("Invalid month in DOB: ") + parts[1]));
    const auto year = number(parts[2]);
    if (!year || *year < 1900 || *year > 2100)
        return std::unexpected(AppError::exception(QStringLiteral("Invalid year in DOB: ") + parts[2]));
    return parts[0] + parts[1] + parts[2];
}

// Milder than formatGdtBirthDate(): a value that is neither dotted nor eight or ten digits, an
// empty one included, goes through unchanged instead of failing.
std::expected<QString, AppError> birthDateField(const QString& value)
{
    const QString kind = classifyBirthDate(value);
    if (kind == u"display") return formatGdtBirthDate(value);
    if (kind == u"gdt10") return value.left(8);
    return value;
}

// "Husten, akut" becomes "Husten akut": the comma turns into a space and simplified() merges the
// run.
QString normalizedDescription(const QString& description)
{
    QString text = description;
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    return text.simplified();
}

// The cleaned form serves only for the test; the caller gets the text as it came.
std::optional<QString> rawFallback(const QString& text)
{
    const QString cleaned = cleanModelJsonText(text);
    if (cleaned == u"{}" || cleaned == u"[]") return std::nullopt;
    return text;
}

// Blank lines vanish in both modes, so a blank text gives an empty list. The lines "a", "" and "
// b" give two entries, or one with two spaces between a and b when joined.
QStringList multilineContents(const QString& text, GdtMultilineMode mode)
{
    QStringList lines;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines << trimmed.toString();
    }
    if (mode == GdtMultilineMode::joinWithDoubleSpace && !lines.isEmpty()) return {lines.join(QStringLiteral("  "))};
    return lines;
}

// An unknown or empty stored value means separate fields.
GdtMultilineMode multilineModeOf(const QString& stored)
{
    return stored == u"join_with_double_space" ? GdtMultilineMode::joinWithDoubleSpace : GdtMultilineMode::separateFields;
}

// The search starts at maxLength itself, so a space right behind a full piece counts. "Husten seit
// Tagen" at 10 breaks at the space at index 6, and the rest "seit Tagen", just 10 long, is the
// last piece.
QStringList wrapLineAtWords(const QString& line, qsizetype maxLength)
{
    QStringList pieces;
    if (maxLength < 1) return {line};  // callers refuse such a length before
    QString rest = line;
    while (rest.size() > maxLength) {
        qsizetype cut = rest.lastIndexOf(QLatin1Char(' '), maxLength);
        // No space, or only one at the start, means a hard cut. cut never falls below 1, so rest
        // shrinks on each turn and the loop ends.
        if (cut < 1) {
            cut = maxLength;
            // A hard cut between the two halves of a surrogate pair would leave two broken characters.
            if (cut > 1 && rest[cut - 1].isHighSurrogate() && rest[cut].isLowSurrogate()) --cut;
        }
        pieces << rest.left(cut).trimmed();
        rest = rest.mid(cut).trimmed();
    }
    if (!rest.isEmpty()) pieces << rest;
    return pieces;
}

// The first setting that cannot be read ends the call with its error, so no half-filled header
// gets out.
std::expected<PatientHeader, AppError> patientHeader(const json::Object& settings)
{
    PatientHeader header;
    auto last = format_settings::text(settings, u"lastname", QString());
    if (!last) return std::unexpected(last.error());
    auto first = format_settings::text(settings, u"firstname", QString());
    if (!first) return std::unexpected(first.error());
    auto birth = format_settings::text(settings, u"dateOfBirth", QString());
    if (!birth) return std::unexpected(birth.error());
    header.lastName = *last;
    header.firstName = *first;
    header.dateOfBirth = *birth;
    return header;
}

}  // namespace gdt_export

}  // namespace nuvra
