#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// How the application talks to the practice system; stored under "automation_mode".
NUVRA_ENUM(AutomationMode, native, fileTransfer, api, cdp, wordCom, gdtLegacy)
NUVRA_ENUM_STORED(AutomationMode, "native", "file_transfer", "api", "cdp", "word_com", "gdt")

// Any other stored text, and none, read as native.
inline AutomationMode automationModeFromName(QStringView text)
{
    return enumFromStoredName<AutomationMode>(text).value_or(AutomationMode::native);
}

// One of the six stored texts; the restore refuses any other.
inline bool isKnownAutomationModeName(QStringView text)
{
    return enumFromStoredName<AutomationMode>(text).has_value();
}

}  // namespace nuvra
