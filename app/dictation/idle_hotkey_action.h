#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// What the custom hotkey does while nothing is recording.
NUVRA_ENUM(IdleHotkeyAction, findPatientInEmr, importFromWord, recordOpenPatient, sendOpenPatient)

}  // namespace nuvra
