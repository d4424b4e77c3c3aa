#include "integration/config_backup_trigger.h"

namespace nuvra {

namespace {
ConfigBackupTrigger& triggerSlot()
{
    static ConfigBackupTrigger slot;
    return slot;
}
}  // namespace

void setConfigBackupTrigger(ConfigBackupTrigger trigger)
{
    triggerSlot() = std::move(trigger);
}

bool triggerConfigBackup(const QString& configType)
{
    if (!triggerSlot())
        return false;
    triggerSlot()(configType);
    return true;
}

}  // namespace nuvra
