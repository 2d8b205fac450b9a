// Running a stream codec from one byte vector into another: the TIFF writer compresses its
// strip and the TIFF reader decodes strips this way (vector stream buffers, no copies).
//
//   CompressBuffer(codec, in, out)    codec.Compress over `in`, appending to `out`
//   DecompressBuffer(codec, in, out)  codec.Decompress over `in`, appending to `out`
// Both return out.size(). The codecs' exceptions pass through; what was appended before
// one stays in `out`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/codec.h"

namespace Pixmill {

std::size_t CompressBuffer(Pressling::ICompressor& codec, const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
std::size_t DecompressBuffer(Pressling::IDecompressor& codec, const std::vector<uint8_t>& in,
                             std::vector<uint8_t>& out);

}  // namespace Pixmill
