#pragma once

#include "integration/emr_info.h"
#include "platform/ordered_json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace nuvra {

// Detection of the patient open in the PVS. Holds, process-wide, the window search criterion of the
// recorded PVS window and the handle of the window last found.
class PatientValidator {
public:
    // The browser PVS's open patient, filled in by the browser subsystem; none when no browser PVS is
    // configured. Without a reader the browser step finds nothing.
    using BrowserPatientNameReader = std::function<QCoro::Task<std::optional<QString>>()>;
    static void setBrowserPatientNameReader(BrowserPatientNameReader reader);
    // How a recorded target's text is read: the automation service installs its own when the library
    // loads. Without a reader a target gives no text.
    using TargetTextReader = std::function<QCoro::Task<std::optional<QString>>(TargetInfo, WindowHandle)>;
    static void setTargetTextReader(TargetTextReader reader);

    // Never fails: every failure is one of the three invalid results. `refresh` asks for a new window
    // look-up (after a held handle proved invalid).
    static QCoro::Task<EMRInfo> extractEMRInfo(bool refresh = false);
    static QCoro::Task<std::optional<WindowHandle>> findTargetWindow(bool refresh = false);
    static QCoro::Task<std::optional<QString>> extractViaAutomationTargets(WindowHandle window);
    static QCoro::Task<std::optional<QString>> readInsuranceTypeFromTarget(WindowHandle window);
    static QCoro::Task<std::optional<QString>> extractViaWindowTitleRegex(WindowHandle window, QString setName);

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
