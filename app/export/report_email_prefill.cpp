#include "export/report_email_prefill.h"

namespace nuvra {

ReportEmailPrefill prefillReportEmailFields(const QString& initialAddress, const QStringList& recentDoctorNames)
{
    return ReportEmailPrefill{initialAddress, recentDoctorNames.isEmpty() ? QString() : recentDoctorNames.first()};
}

}  // namespace nuvra
