// Image::WriteToTIFFFormat: a baseline TIFF 6.0 file, one directory, one strip, in the
// host's byte order.
//
//   offset  size  content
//   0       2     "II" (little-endian host) or "MM" (big-endian host)
//   2       2     42
//   4       4     8: the directory
//   8       2     13 entries
//   10      156   the entries, in increasing tag order (table in WriteToTIFFFormat)
//   166     4     0: no further directory
//   170     8     XResolution: dots per inch, 1
//   178     8     YResolution: dots per inch, 1
//   186     2 s   BitsPerSample values, only for 3 samples or more
//   186 (+ 2 s)   the strip: all pixel bytes, uncompressed (1), LZW (5) or zlib-wrapped
//                 Deflate (8)
// An entry is tag, type, count (2, 2, 4 bytes) and a 4-byte value field holding the values
// left-justified when they fit (a SHORT then two zero bytes, or two SHORTs), else their
// offset.
#include "compression/lzw.h"
#include "common/byte_order.h"
#include "image/codec_buffer.h"
#include "image/image.h"
#include "image/tiff_deflate_strip.h"

#include <cstring>
#include <ostream>

namespace Pixmill {

namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

constexpr uint16_t kEntryCount = 13;
constexpr uint32_t kXResolutionOffset = 8 + 2 + 12 * kEntryCount + 4;  // 170
constexpr uint32_t kYResolutionOffset = kXResolutionOffset + 8;       // 178
constexpr uint32_t kExtraOffset = kYResolutionOffset + 8;             // 186

// Numbers in the host's byte order, appended to a byte vector.
class HostBytes {
public:
    void Put16(uint16_t value) { Put(&value, sizeof value); }
    void Put32(uint32_t value) { Put(&value, sizeof value); }
    void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        Put16(tag);
        Put16(type);
        Put32(count);
        Put32(value);
    }
    // A value field of SHORTs: the values left-justified, zero bytes after them.
    void ShortsEntry(uint16_t tag, uint32_t count, uint16_t first, uint16_t second)
    {
        Put16(tag);
        Put16(kShort);
        Put32(count);
        Put16(count >= 1 ? first : 0);
        Put16(count >= 2 ? second : 0);
    }
    void WriteTo(std::ostream& out)
    {
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        bytes_.clear();
    }

private:
    void Put(const void* value, std::size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(value);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<uint8_t> bytes_;
};

uint16_t Photometric(uint32_t samples, bool bitmap)
{
    switch (samples) {
    case 1: return bitmap ? 0 : 1;  // a bitmap's 1 is black: WhiteIsZero
    case 3: return 2;               // RGB
    case 4: return 5;               // Separated
    default: return 1;
    }
}

}  // namespace

void Image::WriteToTIFFFormat(std::ostream& out, uint16_t compression) const
{
    const uint32_t samples = GetSamplesPerPixel();
    const uint32_t bits = GetBitsPerSample();
    if (samples > UINT16_MAX || bits > UINT16_MAX) {
        throw ImageException("Image cannot be stored in a TIFF file");  // the fields are SHORTs
    }
    const bool bitsInline = samples <= 2;
    const uint32_t stripOffset = bitsInline ? kExtraOffset : kExtraOffset + 2 * samples;

    HostBytes file;
    file.Put16(Kelpwood::IsBigEndian() ? 0x4D4D : 0x4949);  // "MM" or "II" either way round
    file.Put16(42);
    file.Put32(8);
    file.Put16(kEntryCount);
    file.WriteTo(out);

    std::vector<uint8_t> packed;
    const std::vector<uint8_t>* strip = &GetData();
    if (compression == 5) {
        Pressling::LZWCompression codec(1);
        CompressBuffer(codec, GetData(), packed);
        strip = &packed;
    } else if (compression == 8) {
        packed = EncodeDeflateStrip(GetData());
        strip = &packed;
    } else if (compression != 1) {
        throw ImageException("Unsupported TIFF compression method for writing");
    }
    if (strip->size() > UINT32_MAX) {
        throw ImageException("Image cannot be stored in a TIFF file");  // StripByteCounts is a LONG
    }

    file.Entry(254, kLong, 1, 0);  // NewSubfileType
    file.Entry(256, kLong, 1, GetWidth());
    file.Entry(257, kLong, 1, GetHeight());
    if (bitsInline) {
        file.ShortsEntry(258, samples, static_cast<uint16_t>(bits), static_cast<uint16_t>(bits));
    } else {
        file.Entry(258, kShort, samples, kExtraOffset);
    }
    file.ShortsEntry(259, 1, compression, 0);
    file.ShortsEntry(262, 1, Photometric(samples, IsBitmap()), 0);
    file.Entry(273, kLong, 1, stripOffset);                           // StripOffsets
    file.ShortsEntry(277, 1, static_cast<uint16_t>(samples), 0);      // SamplesPerPixel
    file.Entry(278, kLong, 1, GetHeight());                           // RowsPerStrip
    file.Entry(279, kLong, 1, static_cast<uint32_t>(strip->size()));  // StripByteCounts
    file.Entry(282, kRational, 1, kXResolutionOffset);
    file.Entry(283, kRational, 1, kYResolutionOffset);
    file.ShortsEntry(296, 1, 2, 0);  // ResolutionUnit: inch
    file.Put32(0);                   // no further directory
    file.Put32(GetXResolution());
    file.Put32(1);
    file.Put32(GetYResolution());
    file.Put32(1);
    for (uint32_t i = 0; !bitsInline && i < samples; ++i) {
        file.Put16(static_cast<uint16_t>(bits));
    }
    file.WriteTo(out);
    out.write(reinterpret_cast<const char*>(strip->data()), static_cast<std::streamsize>(strip->size()));
}

}  // namespace Pixmill
