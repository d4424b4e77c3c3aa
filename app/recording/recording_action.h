#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// What the recording controller asks of the page.
NUVRA_ENUM(RecordingAction, none, shouldShowSendDialog, shouldStop)

}  // namespace nuvra
