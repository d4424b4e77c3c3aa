#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Where the FHIR export puts an ICD code's description.
NUVRA_ENUM(IcdDescriptionMode, both, displayOnly, textOnly)

// An unknown stored text reads as both.
inline IcdDescriptionMode icdDescriptionModeFromName(QStringView text)
{
    return enumFromStoredName<IcdDescriptionMode>(text).value_or(IcdDescriptionMode::both);
}

}  // namespace nuvra
