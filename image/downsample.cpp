// Bitmap::Downsample: one output buffer, each output pixel touched once: a mapper call, a
// source read and (for grey and colour) a dither look-up. The kernels are templates over
// the source kind and the dither, so the per-pixel work has no indirect call beyond the
// mapper.
#include "image/bitmap.h"
#include "image/dither.h"
#include "image/downsample.h"

#include <climits>
#include <cmath>

namespace Pixmill {

namespace {

// All mappers: products of a coordinate below 2^32 and a size below 2^32 fit in 64 bits, and
// each quotient is below the source size because the coordinate is below the output size.
uint32_t Scaled(uint64_t position, uint32_t sourceSize, uint32_t destinationSize)
{
    // Multiplies before dividing, so truncation happens once: position 3, source 10, destination 4
    // gives 30 / 4 = 7.
    return static_cast<uint32_t>(position * sourceSize / destinationSize);
}

// Chosen only when the output has the source's exact size, where Scaled(x, W, W) would return x
// anyway; it skips the multiply and divide per pixel.
Point Identity(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t x, uint32_t y) { return Point(x, y); }

// Grey level of the source pixel (x, y).
struct GreySource {
    static uint8_t Level(const DownsampleContext& c, Point p)
    {
        // Uses the source's bytes per row rather than its width, so padded rows are stepped
        // correctly.
        return c.sourceData[std::size_t{p.y} * c.sourceBytesPerRow + p.x];
    }
};
struct ColourSource {
    static uint8_t Level(const DownsampleContext& c, Point p)
    {
        // Steps by 3 or 4 bytes per pixel; only the first three samples go into the luminance.
        const uint8_t* s = c.sourceData + std::size_t{p.y} * c.sourceBytesPerRow + std::size_t{p.x} * c.samplesPerPixel;
        return Luminance(s[0], s[1], s[2]);
    }
};

// Walks the output bytes row by row; bitAt(x, y) gives each output bit.
template <typename BitAt>
void FillRows(const DownsampleContext& c, BitAt bitAt)
{
    for (uint32_t y = 0; y < c.destinationHeight; ++y) {
        uint8_t* row = c.destinationData + std::size_t{y} * c.destinationBytesPerRow;
        for (uint32_t j = 0; j < c.destinationBytesPerRow; ++j) {
            // The last byte holds only the pixels left after the padding: width 10 gives fillBits
            // 6, so n = 2.
            const uint32_t n = j + 1 == c.destinationBytesPerRow ? 8 - c.fillBits : 8;
            uint32_t byte = 0;
            for (uint32_t k = 0; k < n; ++k) {
                byte = byte * 2 + bitAt(8 * j + k, y);
            }
            // Bits are gathered most significant first and then shifted up, so pixel 0 lands on
            // 0x80 and the padding bits stay 0. For example, bits 1, 0 with n = 2 give 2 << 6 =
            // 0x80.
            row[j] = static_cast<uint8_t>(byte << (8 - n));
        }
    }
}

template <typename Source, typename Dither>
uint64_t DitherKernel(const DownsampleContext& c)
{
    uint64_t pure = 0;
    FillRows(c, [&c, &pure](uint32_t x, uint32_t y) {
        const Point p = c.mapper(c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight, x, y);
        const uint8_t grey = Source::Level(c, p);
        // Counted in 64 bits because the output can hold more pixels than an int counts; the
        // caller clamps the total.
        pure += Dither::IsPure(grey) ? 1 : 0;
        return Dither::GetBit(x, y, grey);
    });
    return pure;
}

template <typename Source>
uint64_t DitherKernelFor(const DownsampleContext& c, uint32_t resolution)
{
    // Tested first, because the pattern-dither value would otherwise fall into the high-resolution
    // branch. The caller has already turned 0 into 300.
    if (resolution == UINT32_MAX) {
        return DitherKernel<Source, PatternDither>(c);
    }
    if (resolution <= 200) {
        return DitherKernel<Source, LowResolutionDither>(c);
    }
    if (resolution <= 399) {
        return DitherKernel<Source, MediumResolutionDither>(c);
    }
    return DitherKernel<Source, HighResolutionDither>(c);
}

uint64_t MonochromeKernel(const DownsampleContext& c)
{
    // A Bitmap stores 1 as black and other images store 0 as black, so XOR with 1 flips the latter
    // into the printer's sense.
    const uint32_t invert = c.sourceIsBitmap ? 0 : 1;
    FillRows(c, [&c, invert](uint32_t x, uint32_t y) {
        const Point p = c.mapper(c.sourceWidth, c.sourceHeight, c.destinationWidth, c.destinationHeight, x, y);
        const uint8_t byte = c.sourceData[std::size_t{p.y} * c.sourceBytesPerRow + p.x / 8];
        // Byte p.x / 8 of the row, bit 7 - p.x % 8: the leftmost pixel is the most significant
        // bit.
        return ((byte >> (7 - p.x % 8)) & 1u) ^ invert;
    });
    // No dithering happens here, so every output pixel counts as pure.
    return uint64_t{c.destinationWidth} * c.destinationHeight;
}

uint32_t OutputSize(uint32_t areaSize, double scale)
{
    // Area 400 with scale 7.5 gives 400 × 7.5 / 10 = 300 pixels, truncated toward zero.
    const double size = static_cast<double>(areaSize) * scale / 10;
    // The negated test also rejects infinity from an overflowing product, before a cast that could
    // not hold the value.
    if (!(size < 4294967296.0)) {
        throw BitmapException("Bitmap size too large");
    }
    return static_cast<uint32_t>(size);
}

}  // namespace

Point MapRotate0(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t x, uint32_t y)
{
    return Point(Scaled(x, sw, dw), Scaled(y, sh, dh));
}

Point MapRotate90(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t x, uint32_t y)
{
    // Output row y runs along source x, and output column x runs backwards along source y. For a
    // 4×2 source and a 2×4 output, (0, 0) reads source (0, 1): output top-left takes the source's
    // bottom-left.
    return Point(Scaled(y, sw, dh), Scaled(uint64_t{dw} - x - 1, sh, dw));
}

Point MapRotate180(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t x, uint32_t y)
{
    // Scaled stays below the source size, so these subtractions never go under 0.
    return Point(sw - Scaled(x, sw, dw) - 1, sh - Scaled(y, sh, dh) - 1);
}

Point MapRotate270(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t x, uint32_t y)
{
    return Point(Scaled(uint64_t{dh} - y - 1, sw, dh), Scaled(x, sh, dw));
}

Bitmap Bitmap::Downsample(const Image& source, const Rectangle& area, double scale, int rotation,
                          uint32_t resolution, int* pureCount)
{
    const uint32_t samples = source.GetSamplesPerPixel();
    if (samples != 1 && samples != 3 && samples != 4) {
        throw BitmapException("Cannot downsample images that do not have 1, 3 or 4 channels");
    }
    const uint32_t bits = source.GetBitsPerSample();
    const bool monochrome = bits == 1 && samples == 1;
    if (bits != 8 && !monochrome) {
        throw BitmapException("Cannot downsample images that do not have 8 bits per sample or 1-bit monochrome");
    }
    if (resolution == 0) {
        resolution = 300;
    }
    if (area.bottomRight.x < area.topLeft.x || area.bottomRight.y < area.topLeft.y) {
        throw BitmapException("Invalid size");
    }
    if (!std::isfinite(scale) || scale < 0) {
        throw BitmapException("Invalid scale");
    }

    DownsampleContext c;
    c.sourceData = source.GetData().data();
    c.sourceBytesPerRow = source.GetBytesPerRow();
    c.sourceWidth = source.GetWidth();
    c.sourceHeight = source.GetHeight();
    c.samplesPerPixel = samples;
    c.sourceIsBitmap = source.IsBitmap();
    c.destinationWidth = OutputSize(area.GetWidth(), scale);
    c.destinationHeight = OutputSize(area.GetHeight(), scale);
    // The 1-bit, single-sample layout gives ceil(width / 8) bytes per row and the buffer size; no
    // layout means the output does not fit.
    const auto layout = ComputePixelLayout(1, 1, c.destinationWidth, c.destinationHeight);
    if (!layout) {
        throw BitmapException("Bitmap size too large");
    }
    c.destinationBytesPerRow = layout->bytesPerRow;
    // Width 10 gives (8 − 2) % 8 = 6 padding bits; width 16 gives 0.
    c.fillBits = (8 - c.destinationWidth % 8) % 8;

    const auto needed = ComputePixelLayout(bits, samples, c.sourceWidth, c.sourceHeight);
    // Together these make every row and byte offset the kernels compute fall within the source
    // data.
    if (source.GetDataSize() != uint64_t{c.sourceHeight} * c.sourceBytesPerRow || !needed ||
        c.sourceBytesPerRow < needed->bytesPerRow) {
        throw BitmapException("Source data does not match size");
    }
    // With no source pixel, no mapped coordinate can lie inside the source, so this must stop
    // before any kernel runs.
    if (c.sourceWidth == 0 || c.sourceHeight == 0) {
        throw BitmapException("Cannot downsample an empty image");
    }
    switch (rotation) {
    case kRotate0:
        c.mapper = c.destinationWidth == c.sourceWidth && c.destinationHeight == c.sourceHeight ? Identity : MapRotate0;
        break;
    case kRotate90: c.mapper = MapRotate90; break;
    case kRotate180: c.mapper = MapRotate180; break;
    case kRotate270: c.mapper = MapRotate270; break;
    default: throw BitmapException("Unknown rotation");
    }

    std::vector<uint8_t> rows(layout->dataSize, 0);
    c.destinationData = rows.data();
    // A 1-bit source bypasses the dithers whatever the resolution. One 8-bit sample is grey; three
    // or four samples are colour.
    const uint64_t pure = monochrome      ? MonochromeKernel(c)
                          : samples == 1 ? DitherKernelFor<GreySource>(c, resolution)
                                         : DitherKernelFor<ColourSource>(c, resolution);
    if (pureCount != nullptr) {
        *pureCount = pure > INT_MAX ? INT_MAX : static_cast<int>(pure);
    }
    // The rows are moved into the bitmap. The resolution comes from the source, not from the
    // printer resolution used for dithering.
    Bitmap result(std::move(rows), c.destinationWidth, c.destinationHeight);
    result.SetResolution(source.GetXResolution(), source.GetYResolution());
    result.SetOrigin(area.topLeft);
    return result;
}

}  // namespace Pixmill
