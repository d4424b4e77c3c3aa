#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// The exchange-file formats; the order is the one every list of formats uses.
NUVRA_ENUM(FileTransferFormat, isynetKelmon, gdt, tomedo, medisoftware, pegamed, interarzt, s3, dbi, custom)

}  // namespace nuvra
