#include "automation/pvs_automation_defaults.h"

#include "integration/automation_mode_preferences.h"
#include "integration/config_backup_scheduler.h"
#include "integration/user_pvs.h"
#include "platform/error_reporter.h"
#include "platform/preferences.h"
#include "platform/startup_hooks.h"

namespace nuvra {
namespace {

[[maybe_unused]] const bool registered = [] {
    StartupHooks::addHomeOpenedHook(QStringLiteral("pvsAutomationDefaults"),
                                    [] { fireAndForget(applyPvsAutomationDefaultsThenBackUp()); });
    return true;
}();

}  // namespace

QCoro::Task<void> applyPvsAutomationDefaults(Preferences* preferences, SupabaseClient* client)
{
    try {
        const std::optional<QString> pvs = co_await fetchUserPvs(client);
        if (!pvs || (preferences == nullptr && !Preferences::hasInstance())) co_return;
        Preferences& store = preferences ? *preferences : Preferences::instance();
        const std::optional<QString> mode = integrationModeForPvs(pvs);
        if (mode && integrationKindSendsItself(mode) && !hasSavedAutomationMode(store)) {
            if (!AutomationModePreferences::save(store, *mode)) co_return;
        }
        if (*pvs == u"medistar" && !store.contains(QStringLiteral("windowTitleRegexPatternSet")))
            saveWindowTitlePatternSet(store, QStringLiteral("C"));
    } catch (...) {
        // Defaults are a convenience: nothing of this may disturb the home page.
    }
}

QCoro::Task<void> applyPvsAutomationDefaultsThenBackUp()
{
    co_await applyPvsAutomationDefaults();
    if (ConfigBackupScheduler::hasInstance())
        co_await ConfigBackupScheduler::instance().backupAllAtStartup();
}

}  // namespace nuvra
