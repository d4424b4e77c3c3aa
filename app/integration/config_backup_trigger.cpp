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

void triggerConfigBackup(const QString& configType)
{
    if (triggerSlot())
        triggerSlot()(configType);
}

}  // namespace nuvra
