#include "compression/adler32.h"

namespace Pressling {

namespace {

constexpr uint32_t kModulus = 65521;
// The bytes summed between two reductions (zlib's bound, which keeps 32-bit sums from
// overflowing; the lanes' sums stay far smaller still).
constexpr std::size_t kBlock = 5552;
// Bytes summed side by side: lane j takes bytes j, j + kLanes, j + 2 kLanes, ... of a block,
// so the lanes carry no dependency between them and the compiler can keep them in vector
// registers.
constexpr std::size_t kLanes = 16;

}  // namespace

uint32_t Adler32(const uint8_t* bytes, std::size_t count, uint32_t previous)
{
    uint64_t a = previous & 0xFFFF;
    uint64_t b = previous >> 16;
    while (count >= kLanes) {
        // A whole number of rounds of kLanes bytes, at most kBlock bytes.
        const std::size_t rounds = (count < kBlock ? count : kBlock) / kLanes;
        // Per lane: the sum of its bytes, and the sum of those sums after every round, which
        // counts each byte once for every round from its own to the last. Both stay far
        // below 2^32 (347 rounds of 0xFF give at most 15.4 million).
        uint32_t sums[kLanes] = {};
        uint32_t weighted[kLanes] = {};
        for (std::size_t r = 0; r < rounds; ++r) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                sums[j] += bytes[j];
                weighted[j] += sums[j];
            }
            bytes += kLanes;
        }
        // Byte i = kLanes k + j of the n = kLanes x rounds bytes adds (n - i) times itself to
        // b: kLanes times for each of its rounds, less j.
        const uint64_t n = uint64_t{kLanes} * rounds;
        b += n * a;
        for (std::size_t j = 0; j < kLanes; ++j) {
            a += sums[j];
            b += uint64_t{kLanes} * weighted[j] - j * uint64_t{sums[j]};
        }
        a %= kModulus;
        b %= kModulus;
        count -= n;
    }
    for (std::size_t i = 0; i < count; ++i) {
        a += bytes[i];
        b += a;
    }
    a %= kModulus;
    b %= kModulus;
    return static_cast<uint32_t>(b << 16 | a);
}

}  // namespace Pressling
