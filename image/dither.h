// The ordered dithers that turn grey levels (0 black ... 255 white) into printer dots
// (bit 1 = black), chosen by the printer's resolution:
//
//   dither                   resolution (dpi)        cell     black when
//   PatternDither            exactly 4294967295      4 x 4    pattern[level(grey)][y%4][x%4]
//   LowResolutionDither      1 to 200                16 x 16  grey < TL[y%16][x%16]
//   MediumResolutionDither   201 to 399 (0 = 300)    16 x 16  grey < TM[y%16][x%16]
//   HighResolutionDither     400 and above           32 x 32  grey < TH[y%32][x%32]
//
// A threshold entry is the lowest grey level that prints white at its cell, so as the grey
// rises a cell only ever turns from black to white. Every entry lies between 13 and 245:
// grey 0 to 12 prints black and 255 white with each matrix. TH is a clustered-dot screen at
// 45 degrees: each 8 x 8 cell holds a black dot and a white dot that grow from their middles,
// and the cells repeat with variations of a few levels.
//
// level(grey) of the pattern dither: 8 for 0 to 15, else 7 - (grey - 16) / 30 (0 for 226 to
// 255). IsPure tells the levels that need no dithering: the pattern dither's grey > 240 or
// <= 30, the matrices' 0 and 255. x and y are the output pixel's position.
#pragma once

#include <array>
#include <cstdint>

namespace Pixmill {

template <std::size_t N>
using ThresholdMatrix = std::array<std::array<uint8_t, N>, N>;

extern const std::array<std::array<uint16_t, 4>, 9> kDitherPatterns;  // rows as 4-bit masks, bit 3 = x 0
extern const ThresholdMatrix<16> kLowResolutionThresholds;             // TL
extern const ThresholdMatrix<16> kMediumResolutionThresholds;          // TM
extern const ThresholdMatrix<32> kHighResolutionThresholds;            // TH

struct PatternDither {
    static uint32_t Level(uint8_t grey) { return grey < 16 ? 8 : 7 - (grey - 16u) / 30; }
    static uint32_t GetBit(uint32_t x, uint32_t y, uint8_t grey)
    {
        return (kDitherPatterns[Level(grey)][y % 4] >> (3 - x % 4)) & 1;
    }
    static bool IsPure(uint8_t grey) { return grey > 240 || grey <= 30; }
};

template <std::size_t N, const ThresholdMatrix<N>& kMatrix>
struct ThresholdDither {
    static uint32_t GetBit(uint32_t x, uint32_t y, uint8_t grey) { return grey < kMatrix[y % N][x % N] ? 1 : 0; }
    static bool IsPure(uint8_t grey) { return grey == 0 || grey == 255; }
};

using LowResolutionDither = ThresholdDither<16, kLowResolutionThresholds>;
using MediumResolutionDither = ThresholdDither<16, kMediumResolutionThresholds>;
using HighResolutionDither = ThresholdDither<32, kHighResolutionThresholds>;

}  // namespace Pixmill
