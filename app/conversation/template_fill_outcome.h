/*
 * Lists the ways in which filling a template can end.
 */
#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(TemplateFillOutcome, applied, unchanged, noTranscript, transientFailure, failed)

}  // namespace nuvra
