#pragma once

#include "platform/ordered_json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

// Detection of the patient open in the PVS. Holds, process-wide, the window search criterion of the
// recorded PVS window and the handle of the window last found.
class PatientValidator {
public:
    // The "patientNameConfig" object of automation_config.json; none when absent (logged).
    static QCoro::Task<std::optional<json::Object>> loadPatientNameConfig();
    static QCoro::Task<QStringList> loadPatientNameTargetIds();
    static QCoro::Task<bool> hasPatientNameTargets();

    static QCoro::Task<void> loadWindowSearchCriteria();
    static void clearWindowCache();
    static std::optional<QString> windowSearchCriteria();
    static std::optional<qint64> lastWindowHandle();
    static void setLastWindowHandle(std::optional<qint64> handle);
};

// After a native save: the recorded window may have changed.
QCoro::Task<void> reloadPatientValidatorWindowCache();

}  // namespace nuvra
