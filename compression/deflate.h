// Raw Deflate (RFC 1951): the blocks alone, without a zlib header or checksum (TIFF
// compression 8).
//
// Decompress reads stored, fixed and dynamic blocks up to and including the final block and
// leaves every byte after it unread. Deliberate leniencies: literal/length symbols 286 and
// 287 are skipped, up to 288 literal/length and 32 distance code lengths are accepted (a
// distance symbol 30 or 31 in the data is "Unknown distance code"), and code-length runs of
// zeros that pass the end of the lengths are clipped. Failures: DecompressionException,
// RollingOutputBufferException for a bad back-reference, and the bit reader's IOException
// when the input ends inside the stream ("... while reading bit sequence" for fields,
// "... while reading Huffman code" for codes).
//
// Compress writes one final block with the fixed Huffman code. The only repetition it codes
// is a run of one byte, as a literal followed by a match of distance 1 (a run is at most 257
// bytes; the 258th equal byte starts a new run). It raises nothing for any input.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "compression/bit_sequence.h"
#include "compression/codec.h"

namespace Pressling {

class DeflateCompression : public IDecompressor, public ICompressor {
public:
    // maxOutput: decoded data longer than this raises kOutputLimitMessage.
    explicit DeflateCompression(uint64_t maxOutput = kNoOutputLimit) : maxOutput_(maxOutput) {}

    void Decompress(std::istream& input, std::ostream& output) override;
    // The same decoding, appended to `output` in place: no output stream in between. The
    // output limit counts the bytes appended; `output` holds what was decoded also when an
    // exception leaves.
    void DecompressInto(std::istream& input, std::vector<uint8_t>& output);
    void Compress(std::istream& input, std::ostream& output) override;

private:
    uint64_t maxOutput_;
};

// The fixed-code encoding of a match length (3 to 258) or distance (1 to 32768): the symbol's
// Huffman code and its extra bits (value and count). Outside the range: CompressionException
// "Value is too small for this table" / "Value is too large for this table".
std::pair<BitSequence, BitSequence> EncodeLength(uint32_t length);
std::pair<BitSequence, BitSequence> EncodeDistance(uint32_t distance);

}  // namespace Pressling
