/*
 * Turns the birth date inside a patient identifier into an age and writes that age to the
 * patient's row. The parsing helpers have no side effects and answer none for text they cannot
 * use; savePatientAgeFromIdentifier chains them and then waits for the table write. An identifier
 * without a usable date ends the work with a log line, while a failed write also warns the user if
 * the page is still there.
 */
#include "patients/patient_age.h"

#include "platform/log.h"
#include "ui/app_translator.h"
#include "ui/toast.h"
#include "patients/patient_cache.h"
#include "patients/patient_tables.h"

#include <QStringList>

namespace nuvra {
namespace {

// A point is the one sign of a date looked for here, and parts after the third are ignored: with
// the separator "|", "A|B| 3.4.1980 |C" gives "3.4.1980" and "A|B|C" gives none. Whether the
// numbers can be a date is left to ageFromBirthDate.
std::optional<QString> thirdPartWithPoint(const QString& text, const QString& separator)
{
    const QStringList parts = text.split(separator);
    if (parts.size() < 3)
        return std::nullopt;
    const QString third = parts.at(2).trimmed();
    if (!third.contains(QLatin1Char('.')))
        return std::nullopt;
    return third;
}

// The ok flag sets unusable text apart from a real 0: " 4 " gives 4, while "4a" and an empty part
// give none.
std::optional<int> strictInt(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

std::optional<QString> extractBirthDateFromIdentifier(const QString& identifier)
{
    const QString key = normalizePatientNameKey(identifier);
    if (auto date = thirdPartWithPoint(key, QStringLiteral(" | ")))
        return date;
    if (auto date = thirdPartWithPoint(key, QStringLiteral("|")))
        return date;
    return std::nullopt;
}

std::optional<int> ageFromBirthDate(const QString& birthDate, QDate today)
{
    const QStringList parts = birthDate.split(QLatin1Char('.'));
    if (parts.size() != 3 || !today.isValid())
        return std::nullopt;
    const auto day = strictInt(parts.at(0));
    const auto month = strictInt(parts.at(1));
    const auto year = strictInt(parts.at(2));
    if (!day || !month || !year)
        return std::nullopt;
    if (*day < 1 || *day > 31 || *month < 1 || *month > 12 || *year < 1900 || *year > today.year())
        return std::nullopt;
    // The difference of the years is one too many until this year's birthday: born 3.4.1980,
    // 2.4.2024 gives 44 and then 43, 3.4.2024 stays at 44. A date later in the current year gives
    // -1, which the range below rejects.
    int age = today.year() - *year;
    if (today.month() < *month || (today.month() == *month && today.day() < *day))
        --age;
    if (age < 1 || age > 149)
        return std::nullopt;
    return age;
}

QCoro::Task<void> savePatientAgeFromIdentifier(QPointer<QWidget> context, QString patientId, QString identifier,
                                               PatientAgeOptions options)
{
    log(QStringLiteral("[PATIENT_AGE] Starting age extraction for patient: ") + patientId);
    const std::optional<QString> birthDate = extractBirthDateFromIdentifier(identifier);
    if (!birthDate) {
        log(QStringLiteral("[PATIENT_AGE] Could not extract DOB from identifier"));
        co_return;
    }
    const QDate today = options.today ? options.today() : QDate::currentDate();
    const std::optional<int> age = ageFromBirthDate(*birthDate, today);
    if (!age) {
        // The date is part of the patient's identity: it stays out of the log.
        log(QStringLiteral("[PATIENT_AGE] Could not calculate age from DOB (%1 characters)").arg(birthDate->size()));
        co_return;
    }
    // From here on the text holds the reason for a failure; still empty at the end, it means that
    // the row was written.
    QString failure;
    bool isInteger = false;
    const qint64 id = patientId.toLongLong(&isInteger);
    PatientTables* tables = options.tables ? options.tables : PatientTables::instance();
    if (!isInteger) {
        failure = QStringLiteral("patient id is not an integer");
    } else if (!tables) {
        failure = QStringLiteral("no patient tables");
    } else {
        json::Object row;
        row.set(QStringLiteral("age"), qint64(*age));
        const auto written = co_await tables->updatePatient(QString::number(id), std::move(row));
        if (written)
            log(QStringLiteral("[PATIENT_AGE] Successfully saved age %1 for patient %2").arg(*age).arg(id));
        else
            failure = written.error().toString();
    }
    if (failure.isEmpty())
        co_return;
    log(QStringLiteral("[PATIENT_AGE] Error updating age: ") + failure);
    // The page may have been closed or hidden during the write. The QPointer is null once the
    // widget is destroyed, so it is tested before isVisible.
    if (!context || !context->isVisible())
        co_return;
    const AppTranslator tr = AppTranslator::of(context);
    showToast(context, Toast{.kind = ToastKind::warning,
                             .title = tr.translate("patient.age.updateFailed.title"),
                             .description = tr.translate("patient.age.updateFailed.description"),
                             .duration = std::chrono::milliseconds(3000),
                             .entrance = ToastEntrance::fromTop});
}

}  // namespace nuvra
