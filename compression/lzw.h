// TIFF 6.0 LZW (compression 5): codes of 9 to 12 bits, most significant bit first, clear code
// 256, end code 257, first free code 258; with early change (flag 1, what TIFF uses) the width
// grows one code early. See LZWTable for the width rule.
//
// Decompress stops at the end code. It accepts several clear codes in a row, a first code
// that is not a clear code (decoded as if code 0 came before it), and a code beyond the next
// free one where the standard expects exactly the next free one; after the end code it looks
// at the next byte only, and if there is one it writes "Warning, not all data read" to
// standard error. Failures: DecompressionException, and IOException "Unexpected end of
// stream" when the input ends inside a code.
//
// Compress writes a clear code first, clears the table again before it would need a 13th
// bit, and writes every code with the width the decoder will read it with (the width from
// before the table's most recent addition). It raises nothing for any input.
#pragma once

#include <cstdint>
#include <vector>

#include "compression/codec.h"

namespace Pressling {

class LZWCompression : public IDecompressor, public ICompressor {
public:
    // maxOutput: decoded data longer than this raises kOutputLimitMessage.
    explicit LZWCompression(int32_t earlyChange, uint64_t maxOutput = kNoOutputLimit)
        : earlyChange_(earlyChange), maxOutput_(maxOutput)
    {
    }

    void Decompress(std::istream& input, std::ostream& output) override;
    // The same decoding, appended to `output` in place: no output stream in between. The
    // output limit counts the bytes appended; `output` holds what was decoded also when an
    // exception leaves.
    void DecompressInto(std::istream& input, std::vector<uint8_t>& output);
    void Compress(std::istream& input, std::ostream& output) override;

private:
    int32_t earlyChange_;
    uint64_t maxOutput_;
};

}  // namespace Pressling
