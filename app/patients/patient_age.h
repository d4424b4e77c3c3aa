#pragma once

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace nuvra {

class PatientTables;

// The date of birth in an identifier from the practice system ("Surname, Given 3.4.1980" or one of
// "|" parts): its third part when that holds a ".", else none.
std::optional<QString> extractBirthDateFromIdentifier(const QString& identifier);

// Whole years on `today` for a "day.month.year" text; none for a date that cannot be one (day 1..31,
// month 1..12, year from 1900 to this year) and outside 1..149 years.
std::optional<int> ageFromBirthDate(const QString& birthDate, QDate today);

struct PatientAgeOptions {
    // Empty: the local date now.
    std::function<QDate()> today = {};
    // Null: the process-wide tables.
    PatientTables* tables = nullptr;
};

// Writes the age derived from the identifier into the patient's row. Nothing when no age can be
// derived; a failed write shows a warning while `context` is still shown. Never fails.
QCoro::Task<void> savePatientAgeFromIdentifier(QPointer<QWidget> context, QString patientId, QString identifier,
                                               PatientAgeOptions options = {});

}  // namespace nuvra
