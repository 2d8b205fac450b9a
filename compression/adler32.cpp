#include "compression/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Pressling {

namespace {

constexpr uint32_t kModulus = 65521;
// The bytes summed between two reductions: zlib's bound, which keeps b below 2^32 for bytes of
// 0xFF starting from sums just below the modulus.
constexpr std::size_t kBlock = 5552;

struct Sums {
    uint32_t a;
    uint32_t b;
};

// Adds bytes[0, count) to the sums, unreduced. REQUIRES: count <= kBlock, sums reduced.
Sums AddBytes(Sums s, const uint8_t* bytes, std::size_t count)
{
#if defined(__SSE2__)
    // 16 bytes at a time. Over n bytes, b grows by n a plus each byte times the number of
    // sums it is part of, n - i for byte i: 16 for each later 16-byte chunk (the chunk sums
    // gathered before each chunk), plus 16 - j for its place j in its own chunk.
    const std::size_t chunks = count / 16;
    if (chunks > 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i firstWeights = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
        const __m128i lastWeights = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
        __m128i byteSums = zero;     // the bytes so far, in two 64-bit halves
        __m128i earlierSums = zero;  // byteSums before each chunk, added up
        __m128i placeSums = zero;    // each byte times 16 - j
        for (std::size_t k = 0; k < chunks; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
            earlierSums = _mm_add_epi32(earlierSums, byteSums);
            byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(v, zero));
            placeSums = _mm_add_epi32(placeSums, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstWeights));
            placeSums = _mm_add_epi32(placeSums, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), lastWeights));
        }
        const auto total = [](__m128i v) {
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
            return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
        };
        const uint64_t n = 16 * chunks;
        const uint64_t b = s.b + n * s.a + 16 * total(earlierSums) + total(placeSums);
        s.a = static_cast<uint32_t>(s.a + total(byteSums));
        s.b = static_cast<uint32_t>(b % kModulus);
        bytes += n;
        count -= n;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        s.a += bytes[i];
        s.b += s.a;
    }
    return s;
}

}  // namespace

uint32_t Adler32(const uint8_t* bytes, std::size_t count, uint32_t previous)
{
    Sums s{previous & 0xFFFF, previous >> 16};
    while (count > 0) {
        const std::size_t block = count < kBlock ? count : kBlock;
        s = AddBytes(s, bytes, block);
        s.a %= kModulus;
        s.b %= kModulus;
        bytes += block;
        count -= block;
    }
    return (s.b << 16) | s.a;
}

}  // namespace Pressling
