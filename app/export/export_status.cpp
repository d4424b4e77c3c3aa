/*
 * Records the outcome of the latest send in one process-wide holder, stamped with the holder's own
 * clock; each new result replaces the one before.
 */
#include "export/export_status.h"

namespace nuvra {

ExportStatus& ExportStatus::instance()
{
    static ExportStatus* status = new ExportStatus;  // lives until the process ends
    return *status;
}

void setExportResultState(int resourceCount)
{
    ExportStatus& status = ExportStatus::instance();
    status.setValue(ExportResult{true, QString(), resourceCount, status.now()});
}

void setExportResultFailure(const QString& message)
{
    ExportStatus& status = ExportStatus::instance();
    status.setValue(ExportResult{false, message, std::nullopt, status.now()});
}

}  // namespace nuvra
