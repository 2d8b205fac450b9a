// The TIFF writer's layout, byte for byte, and round trips through the reader. libtiff's
// view of the same files is in tiff_oracle_test.cpp.
#include "bitmap_fixtures.h"

#include "common/byte_order.h"
#include "common/vector_stream.h"
#include "compression/lzw.h"
#include "image/bitmap.h"
#include "image/codec_buffer.h"
#include "image/image_io.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Write(const Pixmill::Image& image, uint16_t compression)
{
    std::ostringstream out;
    image.WriteToTIFFFormat(out, compression);
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

// The documented file, number by number in the host's byte order.
class HostFile {
public:
    HostFile& Mark()
    {
        // The mark follows the host because Put copies numbers in the host's byte order; on a
        // little-endian host this gives "II" and on a big-endian host "MM", so the file describes
        // its own byte order either way.
        const char* mark = Kelpwood::IsBigEndian() ? "MM" : "II";
        bytes.insert(bytes.end(), mark, mark + 2);
        return *this;
    }
    HostFile& U16(uint16_t v) { return Put(&v, 2); }
    HostFile& U32(uint32_t v) { return Put(&v, 4); }
    // A LONG-valued or offset entry: tag, type, count and a 4-byte value field, 12 bytes in all.
    HostFile& Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { return U16(tag).U16(type).U32(count).U32(value); }
    // A type-3 (SHORT) entry whose 4-byte value field holds two 16-bit halves, first one leading;
    // a single SHORT is followed by two zero bytes.
    HostFile& ShortEntry(uint16_t tag, uint32_t count, uint16_t first, uint16_t second = 0)
    {
        return U16(tag).U16(3).U32(count).U16(first).U16(second);
    }
    HostFile& Raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Bytes bytes;

private:
    // Appends the n raw bytes of a value exactly as they sit in memory.
    HostFile& Put(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
};

// The thirteen entries for one strip of `stripBytes` bytes.
HostFile Documented(uint32_t width, uint32_t height, uint32_t samples, uint16_t bits, uint16_t compression,
                    uint16_t photometric, uint32_t stripBytes, uint32_t xr = 96, uint32_t yr = 96)
{
    HostFile f;
    // Header of 8 bytes with the directory at offset 8, then its entry count; the 13 entries of 12
    // bytes run from 10 to 166, the next-directory offset to 170, and the two resolution rationals
    // to 186.
    f.Mark().U16(42).U32(8).U16(13);
    f.Entry(254, 4, 1, 0).Entry(256, 4, 1, width).Entry(257, 4, 1, height);
    // One or two depths fit in the value field itself; three or more are written as an array at
    // 186, after the rationals.
    if (samples <= 2) {
        f.ShortEntry(258, samples, bits, samples == 2 ? bits : 0);
    } else {
        f.Entry(258, 3, samples, 186);
    }
    f.ShortEntry(259, 1, compression).ShortEntry(262, 1, photometric);
    // The strip follows the rationals, or the depth array of 2 bytes per sample; 3 samples give
    // 186 + 6 = 192.
    f.Entry(273, 4, 1, samples <= 2 ? 186 : 186 + 2 * samples);
    f.ShortEntry(277, 1, static_cast<uint16_t>(samples)).Entry(278, 4, 1, height).Entry(279, 4, 1, stripBytes);
    f.Entry(282, 5, 1, 170).Entry(283, 5, 1, 178).ShortEntry(296, 1, 2);
    // A next-directory offset of 0 ends the chain; each resolution is then a rational over 1, at
    // 170 and 178 as the entries 282 and 283 point.
    f.U32(0).U32(xr).U32(1).U32(yr).U32(1);
    for (uint32_t i = 0; samples > 2 && i < samples; ++i) {
        f.U16(bits);
    }
    return f;
}

TEST(TIFFWriterTest, TenByTwoBitmapIsTheDocumentedFile)
{
    Pixmill::Bitmap bitmap(10, 2);
    bitmap.SetPixel(0, 0, true);
    bitmap.SetPixel(9, 1, true);
    const Bytes file = Write(bitmap, 1);
    // 186 bytes of layout plus a 4-byte strip: 10 one-bit pixels need 2 bytes per row, times 2
    // rows.
    ASSERT_EQ(file.size(), 190u);
    EXPECT_EQ(file, Documented(10, 2, 1, 1, 1, 0, 4).Raw(bitmap.GetData()).bytes);
    // Pixel (0,0) is the top bit of byte 0, 0x80; pixel (9,1) is in row 1's second byte at bit 6
    // from the top, 0x40.
    EXPECT_EQ(Bytes(file.begin() + 186, file.end()), (Bytes{0x80, 0x00, 0x00, 0x40}));
    if (!Kelpwood::IsBigEndian()) {
        // A SHORT in an entry: its two bytes in the file's order, then two zero bytes.
        const uint8_t photometricEntry[] = {0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        // Offset 10 + 5 * 12 = 70 is the sixth entry, 262 (photometric), with type 3, count 1 and
        // value 0.
        EXPECT_EQ(0, std::memcmp(file.data() + 10 + 5 * 12, photometricEntry, 12));
        EXPECT_EQ(file[0], 'I');
    }

    // Image::Write is the uncompressed form.
    std::ostringstream out;
    bitmap.Write(Pixmill::ImageFormat::TIFF, out);
    EXPECT_EQ(out.str(), std::string(file.begin(), file.end()));

    // The same size as a grey image differs only in its photometric interpretation.
    const Pixmill::Image grey(1, 1, 10, 2, bitmap.GetData());
    EXPECT_EQ(Write(grey, 1), Documented(10, 2, 1, 1, 1, 1, 4).Raw(bitmap.GetData()).bytes);
}

TEST(TIFFWriterTest, SamplesDecidePhotometricAndWhereTheDepthsStand)
{
    struct Case {
        uint32_t samples;
        uint16_t photometric;
        std::size_t stripOffset;
    };
    // Photometric follows the sample count: 3 gives RGB (2), 4 gives separated (5), 2 and 5 stay
    // at 1; offsets are 186 + 2 * samples once samples exceed 2.
    const Case cases[] = {{2, 1, 186}, {3, 2, 192}, {4, 5, 194}, {5, 1, 196}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        Pixmill::Image image(8, c.samples, 3, 2);
        for (std::size_t i = 0; i < image.GetDataSize(); ++i) {
            image.GetData()[i] = static_cast<uint8_t>(i * 7);
        }
        // Values unlike the default 96 show that the rationals carry the image's own resolution.
        image.SetResolution(203, 300);
        const Bytes file = Write(image, 1);
        EXPECT_EQ(file, Documented(3, 2, c.samples, 8, 1, c.photometric, static_cast<uint32_t>(image.GetDataSize()), 203, 300)
                            .Raw(image.GetData())
                            .bytes);
        EXPECT_EQ(file.size(), c.stripOffset + image.GetDataSize());
    }
}

TEST(TIFFWriterTest, CompressedStripsDecodeToThePixels)
{
    std::mt19937 rng(3);
    Pixmill::Bitmap bitmap = PixmillTest::Random(rng, 203, 61, 0.2);

    const Bytes lzwFile = Write(bitmap, 5);
    // The strip is all bytes after the 186-byte layout, so its length becomes the expected
    // StripByteCounts.
    const Bytes lzwStrip(lzwFile.begin() + 186, lzwFile.end());
    EXPECT_EQ(lzwFile, Documented(203, 61, 1, 1, 5, 0, static_cast<uint32_t>(lzwStrip.size())).Raw(lzwStrip).bytes);
    Bytes decoded;
    Pressling::LZWCompression lzw(1);
    Pixmill::DecompressBuffer(lzw, lzwStrip, decoded);
    EXPECT_EQ(decoded, bitmap.GetData());

    // Compression 8: a zlib stream, header 78 01, checked by zlib itself.
    const Bytes zipFile = Write(bitmap, 8);
    const Bytes zipStrip(zipFile.begin() + 186, zipFile.end());
    EXPECT_EQ(zipFile, Documented(203, 61, 1, 1, 8, 0, static_cast<uint32_t>(zipStrip.size())).Raw(zipStrip).bytes);
    // A zlib stream needs at least its 2-byte header and 4-byte Adler-32 trailer.
    ASSERT_GE(zipStrip.size(), 6u);
    EXPECT_EQ(zipStrip[0], 0x78);
    EXPECT_EQ(zipStrip[1], 0x01);
    // One spare byte lets an inflated strip that is too long show up as a size mismatch instead of
    // only filling the buffer.
    Bytes inflated(bitmap.GetDataSize() + 1);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, zipStrip.data(), zipStrip.size()), Z_OK);
    inflated.resize(size);
    EXPECT_EQ(inflated, bitmap.GetData());
}

TEST(TIFFWriterTest, RefusalsAndWhatTheyLeaveWritten)
{
    const Pixmill::Image image(8, 1, 4, 4);
    std::ostringstream out;
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { image.WriteToTIFFFormat(out, 7); },
                                                      "Unsupported TIFF compression method for writing");
    // Refusing compression 7 still leaves the header and count written before the refusal.
    EXPECT_EQ(out.str().size(), 10u);  // header and entry count

    // Numbers the SHORT fields cannot hold: nothing is written.
    const Pixmill::Image tooManySamples(8, 70000, 0, 1);
    std::ostringstream none;
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { tooManySamples.WriteToTIFFFormat(none, 1); },
                                                      "Image cannot be stored in a TIFF file");
    EXPECT_TRUE(none.str().empty());
}

TEST(TIFFWriterTest, EveryWrittenFileReadsBackUnchanged)
{
    std::mt19937 rng(11);
    struct Case {
        uint32_t bits, samples, width, height;
    };
    // Cases span 1, 4, 8 and 16 bits, 1 to 4 samples, and widths that do and do not fill whole
    // bytes.
    const Case cases[] = {{1, 1, 1, 1}, {1, 1, 37, 5}, {8, 1, 33, 7}, {8, 2, 5, 3}, {8, 3, 9, 4}, {8, 4, 6, 6}, {16, 1, 7, 3}, {4, 1, 9, 2}};
    for (const auto& c : cases) {
        Pixmill::Image image(c.bits, c.samples, c.width, c.height);
        for (auto& b : image.GetData()) {
            b = static_cast<uint8_t>(rng());
        }
        // Distinct values per case, so swapped or defaulted resolutions fail.
        image.SetResolution(300 + c.bits, 200 + c.samples);
        for (const uint16_t compression : {1, 5, 8}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.samples << " samples, " << c.width << "x"
                                            << c.height << ", compression " << compression);
            // A stringstream, because the same stream is written and then read back.
            std::stringstream file;
            image.WriteToTIFFFormat(file, compression);
            Pixmill::TIFFFileInfo info;
            const Pixmill::Image back = Pixmill::ImageIO::ReadFromTIFFFormat(file, &info);
            EXPECT_EQ(back.GetBitsPerSample(), c.bits);
            EXPECT_EQ(back.GetSamplesPerPixel(), c.samples);
            EXPECT_EQ(back.GetWidth(), c.width);
            EXPECT_EQ(back.GetHeight(), c.height);
            EXPECT_EQ(back.GetData(), image.GetData());
            EXPECT_EQ(back.GetXResolution(), 300 + c.bits);
            EXPECT_EQ(back.GetYResolution(), 200 + c.samples);
            EXPECT_EQ(info.compression, compression);
        }
    }
}

}  // namespace
