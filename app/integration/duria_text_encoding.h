#pragma once

#include "platform/enumeration.h"

namespace nuvra {

// How JSON bodies for Duria are encoded.
NUVRA_ENUM(DuriaTextEncoding, utf8AsLatin1, asciiEscaped, latin1, windows1252)
NUVRA_ENUM_STORED(DuriaTextEncoding, "utf8_as_latin1", "ascii_escaped", "latin1", "windows1252")

// A stored text it does not know reads as the Duria default.
inline DuriaTextEncoding duriaTextEncodingFromName(QStringView text)
{
    return enumFromStoredName<DuriaTextEncoding>(text).value_or(DuriaTextEncoding::utf8AsLatin1);
}

}  // namespace nuvra
