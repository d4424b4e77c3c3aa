#pragma once

#include "automation/sequence_action.h"
#include "integration/automation_config_loader.h"
#include "platform/config_paths.h"
#include "platform/ui_automation/ui_automation.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace nuvra {

// The failure text of an action's status ("Clipboard held by another program for action: paste...").
QString statusMessageFor(int status, const SequenceAction& action);

// The result of patient detection as the automation subsystem needs it.
struct EmrWindowInfo {
    bool valid = false;
    WindowHandle windowHandle = 0;
    QString patientName;
    QString errorMessage;
};

// Finds the practice system's window again (patient detection with its refresh flag).
class EmrWindowSource {
public:
    virtual ~EmrWindowSource();
    virtual QCoro::Task<EmrWindowInfo> extractEmrInfo(bool refresh) = 0;
};

// Patient detection over the installed backend: the recorded window and the patient it shows.
class PatientValidatorWindowSource : public EmrWindowSource {
public:
    QCoro::Task<EmrWindowInfo> extractEmrInfo(bool refresh) override;
};

// True when every name shows the same patient: "Last, First d.m.yyyy" and "Last | First | date"
// compare equal, case and surrounding blanks aside; false for an empty list.
bool allNamesEquivalent(const QStringList& names);

// The backend as sequences see it, over the installed UiAutomation.
class AutomationService {
public:
    static QCoro::Task<bool> initialize();
    static std::optional<QString> lastError();
    static QCoro::Task<int> initializeAutomation();
    static void log(const QString& line);
    static QCoro::Task<std::optional<QString>> getTargetText(TargetInfo target, WindowHandle window);
    // Installs the backend and forgets an earlier initialisation.
    static void setBackend(std::shared_ptr<UiAutomation> backend);
    static UiAutomation& backend() { return UiAutomation::instance(); }
};

using TargetInfoCache = std::map<QString, std::shared_ptr<const TargetInfo>>;
// The records built during a run, owned by shared pointer: a record handed out stays alive for as
// long as its holder keeps it, whatever happens to the cache meanwhile.
TargetInfoCache& targetInfoCache();
void releaseTargetInfoCache();

QCoro::Task<void> clearAutomationElementCache();

struct WarmUpOptions {
    std::shared_ptr<EmrWindowSource> windows;  // none: patient detection
    // None: the recorded targets, from the configuration loader.
    std::function<QCoro::Task<std::expected<AutomationTargets, QString>>()> loadTargets;
};
// The recorded targets worth warming: valid ones, without the two that patient detection reads.
QCoro::Task<std::expected<AutomationTargets, QString>> loadValidWarmTargets(const WarmUpOptions& options);
QCoro::Task<void> warmAutomationElementCache(WarmUpOptions options = {});
std::optional<qint64> lastWarmUpDurationMs();

}  // namespace nuvra
