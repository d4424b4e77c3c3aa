/*
 * Lists the ways in which applying a template can end.
 */
#pragma once

#include "platform/enumeration.h"

namespace nuvra {

NUVRA_ENUM(TemplateApplyResult, applied, reapplied, cancelled)

}  // namespace nuvra
