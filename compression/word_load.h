// Loading 8 bytes at once as one 64-bit word, in either byte order, from any address: the
// bit readers of the decoders refill their buffers this way.
// REQUIRES: p[0, 8) is readable.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Pressling {

inline uint64_t LoadLittleEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

inline uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
    }
    return v;
}

}  // namespace Pressling
