#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The clipboard facility found on the Linux desktop; unknown until detected.
NUVRA_ENUM(LinuxClipboardBackend, unknown, x11Toolkit, klipper, wlClipboard, waylandToolkitUnverified)

}  // namespace nuvra
