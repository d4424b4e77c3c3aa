/*
 * Rewrites patient names between a key joined by "|" and the reading form with a comma, and builds
 * the outcome values of an import. Both name functions only rewrite text and return whatever they
 * do not recognise as it came, so callers may pass any string.
 */
#include "record/patient_import_result.h"

#include <QRegularExpression>
#include <QStringList>

namespace nuvra {

QString normalizePatientNameKey(const QString& text)
{
    const bool hasCommaBlank = text.contains(QStringLiteral(", "));
    // A "|" without ", " marks a finished key, so normalizing a key a second time changes nothing.
    if (text.contains(QLatin1Char('|')) && !hasCommaBlank)
        return text;
    // Names read from a web page often hold a no-break space before the date: it is a blank too.
    static const QRegularExpression withDate(
        QStringLiteral("^([^|,]+),\\s*([^|,]+?)\\s+(\\d{1,2}\\.\\d{1,2}\\.\\d{4})$"),
        QRegularExpression::UseUnicodePropertiesOption);
    if (const auto match = withDate.match(text); match.hasMatch()) {
        return match.captured(1).trimmed() + QStringLiteral(" | ") + match.captured(2).trimmed() +
               QStringLiteral(" | ") + match.captured(3);
    }
    // Reached by names without a date: "Müller, Hans" gives "Müller|Hans", without the blanks
    // around "|" that the dated form has.
    if (hasCommaBlank) {
        QString joined = text;
        return joined.replace(QStringLiteral(", "), QStringLiteral("|"));
    }
    return text;
}

QString patientDisplayName(const QString& name)
{
    if (!name.contains(QLatin1Char('|')))
        return name;
    QStringList parts = name.split(QLatin1Char('|'));
    for (QString& part : parts)
        part = part.trimmed();
    static const QRegularExpression date(QStringLiteral("^\\d{1,2}\\.\\d{1,2}\\.\\d{4}$"));
    // A fourth part must have content: "Müller | Hans | 05.03.1961 |" splits into four parts with
    // an empty last one and is shown unchanged.
    const bool identity = (parts.size() == 3 || (parts.size() == 4 && !parts.at(3).isEmpty())) &&
                          !parts.at(0).isEmpty() && !parts.at(1).isEmpty() &&
                          date.match(parts.at(2)).hasMatch();
    if (!identity)
        return name;
    return parts.at(0) + QStringLiteral(", ") + parts.at(1) + QLatin1Char(' ') + parts.at(2);
}

QString patientInsuranceLabel(const QString& marker)
{
    return marker.trimmed().toUpper().startsWith(QLatin1Char('P')) ? QStringLiteral("Privat")
                                                                   : QStringLiteral("GKV");
}

PatientImportResult PatientImportResult::succeeded(std::optional<QString> patientId)
{
    return {true, std::move(patientId), std::nullopt};
}

PatientImportResult PatientImportResult::failed(QString message, std::optional<QString> patientId)
{
    return {false, std::move(patientId), std::move(message)};
}

QString PatientImportResult::toString() const
{
    // One arg() call fills all places in a single pass, so a "%1" inside a message stays plain
    // text.
    return QStringLiteral("PatientImportResult(success: %1, patientId: %2, message: %3)")
        .arg(success ? QStringLiteral("true") : QStringLiteral("false"),
             patientId.value_or(QStringLiteral("null")), message.value_or(QStringLiteral("null")));
}

}  // namespace nuvra
