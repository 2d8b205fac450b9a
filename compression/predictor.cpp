#include "compression/predictor.h"

#include <algorithm>
#include <array>
#include <vector>

#include "compression/exceptions.h"

namespace Pressling {

namespace {

constexpr size_t kChunk = 64 * 1024;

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
    std::vector<char> chunk(kChunk);
    std::array<uint8_t, 4> sums{};  // one running sum per sample of the pixel
    uint64_t position = 0;          // byte position within the current row
    uint32_t sample = 0;            // sample within the current pixel
    while (input.good()) {
        input.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const size_t got = static_cast<size_t>(input.gcount());
        for (size_t i = 0; i < got; ++i) {
            const auto difference = static_cast<uint8_t>(chunk[i]);
            sums[sample] = position < colors_ ? difference : static_cast<uint8_t>(sums[sample] + difference);
            chunk[i] = static_cast<char>(sums[sample]);
            if (++sample == colors_) {
                sample = 0;
            }
            if (++position == rowBytes_) {
                position = 0;
            }
        }
        output.write(chunk.data(), static_cast<std::streamsize>(got));
    }
    if (sample != 0 && position >= colors_) {
        throw DecompressionException("Row data is incomplete");
    }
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
