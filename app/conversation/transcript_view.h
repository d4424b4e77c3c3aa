#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// Which transcript the side panel shows.
NUVRA_ENUM(TranscriptView, original, german, chat)

}  // namespace nuvra
