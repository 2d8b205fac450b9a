// Copying a back-reference inside an output buffer, the inner step of the LZ decoders.
//
// CopyBackReference(out, distance, length) writes `length` bytes at `out`, copied forward from
// `distance` bytes before it, so a distance below the length repeats the bytes just written.
// REQUIRES: distance >= 1; out - distance is readable; 15 scratch bytes after out + length
// are writable, because whole steps of 8 or 16 bytes, at least 16 bytes in all, may run past
// the end (they never read a byte that is not written yet: the source stays a full step
// behind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Pressling {

inline void CopyBackReference(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    if (distance >= 16) {
        // Most matches are short: one 16-byte step without a test covers them.
        std::memcpy(out, from, 16);
        for (size_t done = 16; done < length; done += 16) {
            std::memcpy(out + done, from + done, 16);
        }
    } else if (distance >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + 8, from + 8, 8);
        for (size_t done = 16; done < length; done += 8) {
            std::memcpy(out + done, from + done, 8);
        }
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        for (size_t i = 0; i < length; ++i) {
            out[i] = from[i];
        }
    }
}

}  // namespace Pressling
