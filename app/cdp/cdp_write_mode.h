#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// How a written value meets the field's current content.
NUVRA_ENUM(CDPWriteMode, append, overwrite)

// Any text but "overwrite" reads as append.
inline CDPWriteMode cdpWriteModeFromName(QStringView text)
{
    return enumFromStoredName<CDPWriteMode>(text).value_or(CDPWriteMode::append);
}

}  // namespace nuvra
