#pragma once

#include <QString>

#include <functional>

namespace nuvra {

// Where a save hands a changed configuration type ("native", "api_integration", "file_transfer",
// "cdp") to the cloud backup; the backup scheduler installs itself here at start-up.
using ConfigBackupTrigger = std::function<void(const QString& configType)>;
void setConfigBackupTrigger(ConfigBackupTrigger trigger);
// Without an installed scheduler (tests of the stores, a signed-out start) nothing is scheduled
// and the answer is false.
bool triggerConfigBackup(const QString& configType);

}  // namespace nuvra
