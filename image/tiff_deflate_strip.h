// TIFF compression 8 strips: Deflate data in a zlib wrapper (RFC 1950), as TIFF software
// writes and expects them:
//
//   CMF FLG (2 bytes) | raw Deflate data (RFC 1951) | Adler-32 of the decoded bytes (4 bytes,
//   big-endian)
//
// The writer's strips carry the header 78 01 (32 KiB window, no preset dictionary, fastest
// level). The reader accepts wrapped strips and bare Deflate data alike: the first two
// bytes are a zlib header when the compression method is 8 with a window of at most 32 KiB,
// no preset dictionary is announced and the pair is a multiple of 31 (bare data never
// starts so unless a non-final stored block is padded with set bits, which no encoder
// writes). The checksum is compared when all four of its bytes are there; a strip cut off
// before it is read like libtiff reads one.
#pragma once

#include <cstdint>
#include <vector>

namespace Pixmill {

// The strip for `pixels`.
std::vector<uint8_t> EncodeDeflateStrip(const std::vector<uint8_t>& pixels);

// Appends the decoded bytes of `strip` to `out`. More than maxOutput decoded bytes raise
// the Deflate decoder's output-limit DecompressionException; the decoder's other
// exceptions pass through; a checksum that does not match throws ImageException
// "Deflate strip checksum does not match".
void DecodeDeflateStrip(const std::vector<uint8_t>& strip, uint64_t maxOutput, std::vector<uint8_t>& out);

}  // namespace Pixmill
