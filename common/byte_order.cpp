/*
 * Converts values between the host's byte order and data stored big-endian or little-endian.
 * IsBigEndian probes the host once and caches the answer in two file-level flags that every
 * conversion reads. The From functions return the value unchanged when the data's order matches
 * the host and swap it otherwise. FromByteOrder treats order 1 as big-endian and any other value
 * as little-endian.
 */
#include "common/byte_order.h"

#include <cstring>

namespace Kelpwood {
namespace {
bool probed = false;
bool bigEndian = false;
}

bool IsBigEndian()
{
    if (!probed) {
        // The first byte of 0x01020304 in memory is 0x01 only on a big-endian host; a
        // little-endian host stores 0x04 first.
        const uint32_t word = 0x01020304;
        unsigned char first = 0;
        std::memcpy(&first, &word, 1);
        bigEndian = (first == 0x01);
        probed = true;
    }
    return bigEndian;
}

uint16_t SwapBytes(const uint16_t& value)
{
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

uint32_t SwapBytes(const uint32_t& value)
{
    // Example: 0x11223344 becomes 0x44332211.
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) | ((value & 0x00FF0000u) >> 8) |
           ((value & 0xFF000000u) >> 24);
}

float SwapBytes(const float& value)
{
    // The float's bits go through memcpy into an integer, so its four bytes are reversed as one
    // 32-bit word.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    bits = SwapBytes(bits);
    float result = 0;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

uint16_t FromBigEndian(const uint16_t& value) { return IsBigEndian() ? value : SwapBytes(value); }
uint32_t FromBigEndian(const uint32_t& value) { return IsBigEndian() ? value : SwapBytes(value); }
float FromBigEndian(const float& value) { return IsBigEndian() ? value : SwapBytes(value); }

uint16_t FromLittleEndian(const uint16_t& value) { return IsBigEndian() ? SwapBytes(value) : value; }
uint32_t FromLittleEndian(const uint32_t& value) { return IsBigEndian() ? SwapBytes(value) : value; }
float FromLittleEndian(const float& value) { return IsBigEndian() ? SwapBytes(value) : value; }

uint32_t FromByteOrder(int order, const uint32_t& value)
{
    return order == 1 ? FromBigEndian(value) : FromLittleEndian(value);
}

float FromByteOrder(int order, const float& value)
{
    return order == 1 ? FromBigEndian(value) : FromLittleEndian(value);
}

}  // namespace Kelpwood
