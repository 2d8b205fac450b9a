#include "compression/adler32.h"

namespace Pressling {

namespace {

constexpr uint32_t kModulus = 65521;
// The most bytes the two sums take before they must be reduced: b stays below 2^32 for
// 5552 bytes of 0xFF starting from sums just below the modulus.
constexpr std::size_t kBlock = 5552;

}  // namespace

uint32_t Adler32(const uint8_t* bytes, std::size_t count, uint32_t previous)
{
    uint32_t a = previous & 0xFFFF;
    uint32_t b = previous >> 16;
    while (count > 0) {
        const std::size_t block = count < kBlock ? count : kBlock;
        count -= block;
        std::size_t i = 0;
        for (; i + 4 <= block; i += 4) {
            a += bytes[i];
            b += a;
            a += bytes[i + 1];
            b += a;
            a += bytes[i + 2];
            b += a;
            a += bytes[i + 3];
            b += a;
        }
        for (; i < block; ++i) {
            a += bytes[i];
            b += a;
        }
        bytes += block;
        a %= kModulus;
        b %= kModulus;
    }
    return (b << 16) | a;
}

}  // namespace Pressling
