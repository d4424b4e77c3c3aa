#pragma once

#include <QString>
#include <QStringList>

namespace nuvra {

// What the report e-mail dialog's two fields start with: the address handed over (the last report
// e-mail's for this patient, else the browser practice system's, else none) and the doctor name
// used last (the history lists the most recent first).
struct ReportEmailPrefill {
    QString address;
    QString doctorName;
    bool operator==(const ReportEmailPrefill&) const = default;
};

ReportEmailPrefill prefillReportEmailFields(const QString& initialAddress, const QStringList& recentDoctorNames);

}  // namespace nuvra
