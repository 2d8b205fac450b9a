#include "compression/predictor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compression/exceptions.h"

namespace Pressling {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxColors = 4;

// p[i] += p[i - Colors] for i in [0, n): sums of the samples of one colour along a row.
// REQUIRES: p[-Colors, 0) hold decoded samples when n > 0. The running sums stay in
// registers.
template <uint32_t Colors>
void Accumulate(uint8_t* p, size_t n)
{
    if (n == 0) {
        return;
    }
    uint8_t sums[Colors];
    for (uint32_t c = 0; c < Colors; ++c) {
        sums[c] = p[static_cast<ptrdiff_t>(c) - Colors];
    }
    size_t i = 0;
    for (; i + Colors <= n; i += Colors) {
        for (uint32_t c = 0; c < Colors; ++c) {
            sums[c] = static_cast<uint8_t>(sums[c] + p[i + c]);
            p[i + c] = sums[c];
        }
    }
    for (uint32_t c = 0; i + c < n; ++c) {
        p[i + c] = static_cast<uint8_t>(sums[c] + p[i + c]);
    }
}

// Turns differences into samples in place: p[0, n) continue a row at byte `position` of it;
// returns the position after them. REQUIRES: when position >= colors, the colors bytes before
// p hold the row's samples before it.
uint64_t UndoDifferences(uint8_t* p, size_t n, uint64_t position, uint32_t colors, uint64_t rowBytes)
{
    while (n > 0) {
        const size_t segment = static_cast<size_t>(std::min<uint64_t>(n, rowBytes - position));
        // A row's first pixel is stored as it is.
        const size_t first = position < colors ? std::min<size_t>(segment, colors - static_cast<size_t>(position)) : 0;
        switch (colors) {
        case 1:
            Accumulate<1>(p + first, segment - first);
            break;
        case 2:
            Accumulate<2>(p + first, segment - first);
            break;
        case 3:
            Accumulate<3>(p + first, segment - first);
            break;
        default:
            Accumulate<4>(p + first, segment - first);
            break;
        }
        p += segment;
        n -= segment;
        position += segment;
        if (position == rowBytes) {
            position = 0;
        }
    }
    return position;
}

// Data that ends inside a pixel is refused, unless that pixel is a row's first.
void CheckDataEnd(uint64_t position, uint32_t colors)
{
    if (position % colors != 0 && position >= colors) {
        throw DecompressionException("Row data is incomplete");
    }
}

}  // namespace

TIFFPrediction::TIFFPrediction(uint32_t colors, uint32_t bitsPerComponent, uint32_t columns)
    : colors_(colors)
{
    if (colors == 0 || colors > 4) {
        throw UnimplementedException("Unsupported number of colors for TIFF prediction");
    }
    if (bitsPerComponent != 8) {
        throw UnimplementedException("Bits per component must be 8");
    }
    if (columns == 0) {
        throw DecompressionException("Unable to perform TIFF prediction with no column data");
    }
    // At most 4 x (2^32 - 1) bytes: exact in 64 bits; only where size_t is narrower can a row
    // be beyond any buffer.
    rowBytes_ = uint64_t{colors} * columns;
    if (rowBytes_ > std::vector<uint8_t>().max_size()) {
        throw UnimplementedException("Row is too large for TIFF prediction");
    }
}

void TIFFPrediction::Decompress(std::istream& input, std::ostream& output)
{
    // The chunk is read behind the last samples of the one before, which the first pixels of
    // the chunk may continue.
    std::vector<char> buffer(kMaxColors + kChunk);
    auto* const chunk = reinterpret_cast<uint8_t*>(buffer.data()) + kMaxColors;
    uint64_t position = 0;  // byte position within the current row
    while (input.good()) {
        input.read(reinterpret_cast<char*>(chunk), static_cast<std::streamsize>(kChunk));
        const auto got = static_cast<size_t>(input.gcount());
        position = UndoDifferences(chunk, got, position, colors_, rowBytes_);
        output.write(reinterpret_cast<const char*>(chunk), static_cast<std::streamsize>(got));
        std::memmove(chunk - kMaxColors, chunk + got - kMaxColors, kMaxColors);
    }
    CheckDataEnd(position, colors_);
}

void TIFFPrediction::DecompressInPlace(uint8_t* bytes, size_t count) const
{
    CheckDataEnd(UndoDifferences(bytes, count, 0, colors_, rowBytes_), colors_);
}

void TIFFPrediction::Compress(std::istream& input, std::ostream& output)
{
    std::vector<uint8_t> row;
    const auto rowBytes = static_cast<size_t>(rowBytes_);
    for (;;) {
        size_t filled = 0;
        while (filled < rowBytes) {
            const size_t want = std::min(rowBytes - filled, kChunk);
            if (row.size() < filled + want) {
                row.resize(filled + want);
            }
            input.read(reinterpret_cast<char*>(row.data() + filled), static_cast<std::streamsize>(want));
            const auto got = static_cast<size_t>(input.gcount());
            filled += got;
            if (got < want) {
                break;
            }
        }
        if (filled < rowBytes) {
            if (filled > 0) {
                throw CompressionException("Unexpected end of input");
            }
            return;
        }
        // Backwards, so each sample is differenced against the original sample before it.
        for (size_t i = rowBytes - 1; i >= colors_; --i) {
            row[i] = static_cast<uint8_t>(row[i] - row[i - colors_]);
        }
        output.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(rowBytes));
    }
}

}  // namespace Pressling
