/*
 * Checks that the prefill passes the report address through unchanged and takes the first entry of
 * the name list as the doctor.
 */
#include "export/report_email_prefill.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(ReportEmailPrefillTest, TheAddressAsHandedOverAndTheDoctorNameUsedLast)
{
    // The first of two names wins, which makes it the one used last; an empty list leaves the
    // doctor field empty.
    const struct {
        QString address;
        QStringList names;
        ReportEmailPrefill expected;
    } rows[] = {{QStringLiteral("praxis@hausarzt.example"),
                 {QStringLiteral("Dr. Weber"), QStringLiteral("Dr. Albers")},
                 {QStringLiteral("praxis@hausarzt.example"), QStringLiteral("Dr. Weber")}},
                {QString(), {}, {QString(), QString()}},
                {QString(), {QStringLiteral("Dr. Albers")}, {QString(), QStringLiteral("Dr. Albers")}}};
    for (const auto& row : rows) {
        EXPECT_EQ(prefillReportEmailFields(row.address, row.names), row.expected) << row.address.toStdString();
    }
}

}  // namespace
}  // namespace nuvra
