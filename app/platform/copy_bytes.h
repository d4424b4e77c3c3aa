#pragma once

#include <cstddef>
#include <cstring>

namespace nuvra {

// Copies in 64-byte pieces, which the compiler turns into vector moves. glibc copies blocks of a few KiB
// with "rep movsb", which some AMD processors run up to twenty times slower when the target lies a few
// bytes past the source modulo 4 KiB, and codec payloads start at such odd offsets.
inline void copyBytes(void* to, const void* from, std::size_t n)
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        std::memcpy(out + i, in + i, 64);
    }
    std::memcpy(out + i, in + i, n - i);
}

}  // namespace nuvra
