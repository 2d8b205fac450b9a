// Copying a back-reference inside an output buffer, the inner step of the LZ decoders.
//
// CopyBackReference(out, distance, length) writes `length` bytes at `out`, copied forward from
// `distance` bytes before it, so a distance below the length repeats the bytes just written.
// REQUIRES: distance >= 1; out - distance is readable; 15 scratch bytes after out + length
// are writable, because whole 8-byte words, at least two of them, may run past the end (they
// never read a byte that is not written yet: with 8 or more bytes of distance the source
// stays a full word behind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Pressling {

inline void CopyBackReference(uint8_t* out, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    if (distance >= 8) {
        // Most matches are short: two words without a test cover up to 16 bytes.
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
