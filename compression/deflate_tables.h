// The fixed tables of raw Deflate (RFC 1951), shared read-only by the decoder and the encoder.
//
//   FixedLiteralTable()   the fixed literal/length code, symbols 0 to 287 (7 to 9 bits)
//   FixedDistanceTable()  the fixed distance code, symbols 0 to 29 only (5 bits); the
//                         patterns of symbols 30 and 31 have no entry
//   LengthCodes           length symbols 257 to 285: base length and extra bits
//   DistanceCodes         distance symbols 0 to 29: base distance and extra bits
//   LengthBases, DistanceBases  the base values in symbol order, followed by one past the
//                         largest value their codes express (259, 32769); the encoder
//                         searches them
// The Huffman tables are built once, on first use, and only read afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "compression/huffman_table.h"

namespace Pressling {

struct ExtraBitsCode {
    uint16_t base;
    uint8_t extraBits;
};

inline constexpr uint32_t kFirstLengthSymbol = 257;
inline constexpr uint32_t kEndOfBlockSymbol = 256;

inline constexpr std::array<ExtraBitsCode, 29> LengthCodes = {{
    {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0},
    {11, 1}, {13, 1}, {15, 1}, {17, 1}, {19, 2}, {23, 2}, {27, 2}, {31, 2},
    {35, 3}, {43, 3}, {51, 3}, {59, 3}, {67, 4}, {83, 4}, {99, 4}, {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0},
}};

inline constexpr std::array<ExtraBitsCode, 30> DistanceCodes = {{
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {7, 1}, {9, 2}, {13, 2},
    {17, 3}, {25, 3}, {33, 4}, {49, 4}, {65, 5}, {97, 5}, {129, 6}, {193, 6},
    {257, 7}, {385, 7}, {513, 8}, {769, 8}, {1025, 9}, {1537, 9}, {2049, 10}, {3073, 10},
    {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12}, {16385, 13}, {24577, 13},
}};

namespace detail {
template <size_t N>
constexpr std::array<uint16_t, N + 1> BasesOf(const std::array<ExtraBitsCode, N>& codes, uint16_t end)
{
    std::array<uint16_t, N + 1> bases{};
    for (size_t i = 0; i < N; ++i) {
        bases[i] = codes[i].base;
    }
    bases[N] = end;
    return bases;
}
}  // namespace detail

inline constexpr std::array<uint16_t, 30> LengthBases = detail::BasesOf(LengthCodes, 259);
inline constexpr std::array<uint16_t, 31> DistanceBases = detail::BasesOf(DistanceCodes, 32769);

const HuffmanTable& FixedLiteralTable();
const HuffmanTable& FixedDistanceTable();

}  // namespace Pressling
