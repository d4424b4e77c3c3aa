#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The kind of browser practice system.
NUVRA_ENUM(CDPPreset, custom, libreOsteo)
NUVRA_ENUM_STORED(CDPPreset, "custom", "libre_osteo")

// Any text but "libre_osteo" reads as custom.
inline CDPPreset cdpPresetFromName(QStringView text)
{
    return enumFromStoredName<CDPPreset>(text).value_or(CDPPreset::custom);
}

}  // namespace nuvra
