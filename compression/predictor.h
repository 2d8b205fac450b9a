// TIFF predictor 2 (horizontal differencing) for 8-bit samples, 1 to 4 samples per pixel.
//
// Rows are `columns` pixels of `colors` bytes; each sample is kept apart from the others and
// every row starts afresh (its first pixel is stored as it is). Arithmetic is modulo 256.
//
// Decompress (differences in, samples out) reads to the end of the input. Input that ends at a
// pixel boundary or inside a row's first pixel ends quietly after writing what it could;
// input that ends inside any later pixel raises DecompressionException "Row data is
// incomplete" after writing the samples it formed.
// Compress (samples in, differences out) accepts only whole rows: a partial last row raises
// CompressionException "Unexpected end of input" after the whole rows were written, and its
// bytes are not written. Memory follows the input: the row buffer grows with the bytes that
// really arrive, never ahead of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compression/codec.h"

namespace Pressling {

class TIFFPrediction : public IDecompressor, public ICompressor {
public:
    // Checked in this order: colors 0 or above 4 (UnimplementedException "Unsupported number
    // of colors for TIFF prediction"), bitsPerComponent other than 8 (UnimplementedException
    // "Bits per component must be 8"), columns 0 (DecompressionException "Unable to perform
    // TIFF prediction with no column data"), a row too large to hold in memory at all
    // (UnimplementedException "Row is too large for TIFF prediction").
    TIFFPrediction(uint32_t colors, uint32_t bitsPerComponent, uint32_t columns);

    void Decompress(std::istream& input, std::ostream& output) override;
    // The same decoding over bytes[0, count) in place, from the start of a row.
    void DecompressInPlace(uint8_t* bytes, size_t count) const;
    void Compress(std::istream& input, std::ostream& output) override;

private:
    uint32_t colors_;    // samples per pixel
    uint64_t rowBytes_;  // colors x columns
};

}  // namespace Pressling
