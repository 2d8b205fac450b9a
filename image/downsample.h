// Downsampling: a grey, RGB, RGBA or 1-bit Image resampled into a 1-bit Bitmap for a label
// printer (Bitmap::Downsample in bitmap.h), with the coordinate mappers of the four
// rotations and the luminance rule. The dithers are in dither.h.
//
// Output size: area width x scale / 10 by area height x scale / 10, in double precision,
// truncated; the same for every rotation (a quarter-turned source is stretched to fill it).
// Output pixel (x, y) reads the source pixel the mapper gives (W x H the source, w x h the
// output, all products in 64 bits, divisions truncating):
//
//   rotation  mapper          source x                source y
//   0         MapRotate0      x W / w                 y H / h
//   1         MapRotate90     y W / h                 (w - x - 1) H / w    a quarter turn clockwise
//   2         MapRotate180    W - x W / w - 1         H - y H / h - 1
//   3         MapRotate270    (h - y - 1) W / h       x H / w              a quarter turn counter-clockwise
//
// Grey level of a source pixel: the byte itself (8-bit grey), or Luminance of its first
// three samples (RGB, RGBA; the fourth is not read). A 1-bit source is copied bit for bit,
// without dithering: as it is from a Bitmap (1 = black), inverted from any other Image
// (0 = black there).
#pragma once

#include <cstdint>

#include "image/geometry.h"

namespace Pixmill {

enum Rotation : int { kRotate0 = 0, kRotate90 = 1, kRotate180 = 2, kRotate270 = 3 };

// (299 R + 587 G + 114 B) / 1000, truncated: 0 to 255.
inline uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint8_t>((299u * r + 587u * g + 114u * b) / 1000u);
}

// REQUIRES: x < destinationWidth, y < destinationHeight; the result lies inside the source.
using CoordinateMapper = Point (*)(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                                   uint32_t destinationHeight, uint32_t x, uint32_t y);

Point MapRotate0(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight,
                 uint32_t x, uint32_t y);
Point MapRotate90(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight,
                  uint32_t x, uint32_t y);
Point MapRotate180(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight,
                   uint32_t x, uint32_t y);
Point MapRotate270(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth, uint32_t destinationHeight,
                   uint32_t x, uint32_t y);

// What a downsampling kernel works from and into.
struct DownsampleContext {
    const uint8_t* sourceData = nullptr;
    uint32_t sourceBytesPerRow = 0;
    uint32_t sourceWidth = 0;
    uint32_t sourceHeight = 0;
    uint32_t samplesPerPixel = 0;  // 1, 3 or 4
    bool sourceIsBitmap = false;
    uint8_t* destinationData = nullptr;  // destinationBytesPerRow x destinationHeight zero bytes
    uint32_t destinationBytesPerRow = 0;
    uint32_t destinationWidth = 0;
    uint32_t destinationHeight = 0;
    uint32_t fillBits = 0;  // bits of a row's last byte beyond the width
    CoordinateMapper mapper = nullptr;  // none: output (x, y) reads source (x, y)
};

}  // namespace Pixmill
