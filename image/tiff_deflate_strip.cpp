/*
 * Wraps and unwraps TIFF Deflate strips. EncodeDeflateStrip puts the fixed two-byte header before
 * the compressed pixels and appends their Adler-32. DecodeDeflateStrip skips a header it
 * recognizes, decodes, then compares the checksum against the four bytes found where the decoder
 * stopped.
 */
#include "image/tiff_deflate_strip.h"

#include "common/vector_stream.h"
#include "compression/adler32.h"
#include "compression/deflate.h"
#include "image/codec_buffer.h"
#include "image/image.h"

#include <istream>
#include <ostream>

namespace Pixmill {

namespace {

constexpr uint8_t kHeader[2] = {0x78, 0x01};
constexpr std::size_t kTrailerSize = 4;

bool StartsWithZlibHeader(const std::vector<uint8_t>& strip)
{
    if (strip.size() < 2) {
        return false;
    }
    const unsigned cmf = strip[0];
    const unsigned flg = strip[1];
    const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
    const bool presetDictionary = (flg & 0x20) != 0;
    // Example: the writer's 78 01 is 0x7801 = 30721 = 31 × 991, with method 8 in the low nibble
    // and 7 above it, so it passes.
    return deflate && !presetDictionary && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

std::vector<uint8_t> EncodeDeflateStrip(const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> strip(std::begin(kHeader), std::end(kHeader));
    Pressling::DeflateCompression codec;
    CompressBuffer(codec, pixels, strip);
    const uint32_t sum = Pressling::Adler32(pixels.data(), pixels.size());
    // Most significant byte first, as the zlib trailer stores it.
    for (const unsigned shift : {24u, 16u, 8u, 0u}) {
        strip.push_back(static_cast<uint8_t>(sum >> shift));
    }
    return strip;
}

void DecodeDeflateStrip(const std::vector<uint8_t>& strip, uint64_t maxOutput, std::vector<uint8_t>& out)
{
    const bool wrapped = StartsWithZlibHeader(strip);
    Kelpwood::BasicInputVectorStreamBuffer<> inBuffer(strip);
    std::istream input(&inBuffer);
    if (wrapped) {
        inBuffer.pubseekpos(2, std::ios_base::in);
    }
    // Bytes are appended, so the checksum must cover only those from start on, not what out
    // already held.
    const std::size_t start = out.size();
    Pressling::DeflateCompression(maxOutput).DecompressInto(input, out);
    // Bare Deflate data has no trailer, so nothing is compared.
    if (!wrapped) {
        return;
    }
    // The decoder leaves the input right after the final block.
    const auto end = static_cast<std::size_t>(inBuffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
    // A strip cut off inside the trailer is accepted unchecked.
    if (strip.size() - end < kTrailerSize) {
        return;
    }
    const uint8_t* trailer = strip.data() + end;
    const uint32_t stored = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 | uint32_t{trailer[2]} << 8 | trailer[3];
    if (stored != Pressling::Adler32(out.data() + start, out.size() - start)) {
        throw ImageException("Deflate strip checksum does not match");
    }
}

}  // namespace Pixmill
