#pragma once

#include "platform/json_writer.h"

#include <QString>

namespace nuvra {

enum class CdpScript { readFields, click, setFields, discoverFields };

// The script with its inputs written first as constants, each a JSON literal, so that no value
// can end a string or add code.
QString buildCdpScript(CdpScript script, const json::Object& inputs);

}  // namespace nuvra
