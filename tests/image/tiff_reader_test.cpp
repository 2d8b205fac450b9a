// The TIFF reader on files built byte by byte: the fields it takes, its messages for
// malformed files, and its bounds (sizes and offsets past the end, overflowing sizes,
// directory loops, planar files, 16-bit samples). Files made by libtiff are read in
// tiff_oracle_test.cpp.
#include "bitmap_fixtures.h"
#include "support/jpeg_writer.h"
#include "tiff_builder.h"

#include "common/byte_order.h"
#include "common/vector_stream.h"
#include "compression/adler32.h"
#include "compression/deflate.h"
#include "compression/exceptions.h"
#include "compression/lzw.h"
#include "image/bitmap.h"
#include "image/codec_buffer.h"
#include "image/image_io.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

using PixmillTest::kAscii;
using PixmillTest::kByte;
using PixmillTest::kLong;
using PixmillTest::kRational;
using PixmillTest::kShort;
using PixmillTest::TIFFBuilder;

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the TIFF reader on files composed tag by tag with TIFFBuilder, so each case can add,
// change, remove or misplace one field of an otherwise sound file. Read parses a whole file from a
// string and optionally fills the summary. Lzw, BareDeflate and ZlibWrapped make strip payloads
// with the project's own codecs, and Grey, GreyFile and kGrey give the 4 x 2 8-bit grey baseline
// most cases start from. Errors are checked by their exact message, so the malformed-file table
// also fixes the order in which fields are checked. Other tests read rows, single strips and
// stored bytes, and check resolution, byte order and allocation.
Pixmill::Image Read(const std::string& file, Pixmill::TIFFFileInfo* info = nullptr)
{
    std::istringstream in(file);
    return Pixmill::ImageIO::ReadFromTIFFFormat(in, info);
}

// Compresses data in one piece with the project's LZW codec, giving the payload of one TIFF LZW
// strip.
Bytes Lzw(const Bytes& data)
{
    Bytes out;
    Pressling::LZWCompression codec(1);
    Pixmill::CompressBuffer(codec, data, out);
    return out;
}

// Raw Deflate with no zlib header or trailer, a form the reader also accepts for compression 8.
Bytes BareDeflate(const Bytes& data)
{
    Bytes out;
    Pressling::DeflateCompression codec;
    Pixmill::CompressBuffer(codec, data, out);
    return out;
}

// Wraps the raw Deflate data in a zlib stream: the two header bytes 0x78 0x9C, the compressed
// data, then, if trailer is set, the Adler-32 of data with the most significant byte first. A
// nonzero adler replaces the true checksum so a test can plant a wrong one; 0 means the checksum
// is computed.
Bytes ZlibWrapped(const Bytes& data, bool trailer = true, uint32_t adler = 0)
{
    Bytes out = {0x78, 0x9C};
    const Bytes raw = BareDeflate(data);
    out.insert(out.end(), raw.begin(), raw.end());
    if (trailer) {
        const uint32_t sum = adler != 0 ? adler : Pressling::Adler32(data.data(), data.size());
        for (const unsigned shift : {24u, 16u, 8u, 0u}) {
            out.push_back(static_cast<uint8_t>(sum >> shift));
        }
    }
    return out;
}

// 4 x 2 pixels of 8-bit grey.
const Bytes kGrey = {1, 2, 3, 4, 5, 6, 7, 8};

// Baseline of 4 x 2 pixels, 8 bits and one sample. compression sets tag 259, and bigEndian chooses
// MM over II.
TIFFBuilder Grey(uint32_t compression = 1, bool bigEndian = false)
{
    return TIFFBuilder::Baseline(4, 2, 8, 1, compression, bigEndian);
}

// A complete file whose only strip is strip; passing a strip of another length or content
// exercises the size checks.
std::string GreyFile(uint32_t compression = 1, const Bytes& strip = kGrey)
{
    return Grey(compression).Strip(strip).Build();
}

// A file whose directory entry count reads 0xFFFF.
std::string HugeEntryCount()
{
    // Bytes 4 to 7 of the header hold the first directory's offset.
    std::string file = GreyFile();
    uint32_t directory;
    std::memcpy(&directory, file.data() + 4, 4);  // little-endian file on a little-endian host
    // The directory begins with its two-byte entry count. 0xFFFF entries of 12 bytes each run far
    // past the end of the file.
    file[directory] = file[directory + 1] = '\xFF';
    return file;
}

// A greyscale JPEG stream of 8 x 8 pixels whose frame header claims 60000 x 60000.
Bytes JPEGClaimingAHugeFrame()
{
    // WriteJPEG calls back once per row, 8 times, and every row is the same ramp.
    Bytes jpeg = ZavTest::WriteJPEG(8, 8, {}, [](uint32_t) {
        static const uint8_t row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
        return row;
    });
    // Scans for the baseline start-of-frame marker. Requiring i + 8 < size keeps the four bytes
    // written below inside the stream.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: length, precision, height, width
            // The height at i + 5..6 and the width at i + 7..8, both big-endian, become the 60000
            // named above, while the scan data still covers only 8 x 8.
            jpeg[i + 5] = jpeg[i + 7] = 0xEA;
            jpeg[i + 6] = jpeg[i + 8] = 0x60;
            break;
        }
    }
    return jpeg;
}

// A named malformed file and the exact message that reading it must end in. The file is built
// lazily, per case.
struct MalformedCase {
    const char* name;
    std::function<std::string()> file;
    const char* message;
};

TEST(TIFFReaderTest, MalformedFilesEndInTheirMessages)
{
    // Each case reads its file and must fail with its message. The sizes in the size messages are
    // row bytes times height: 6000 pixels of three 16-bit samples are 36000 bytes a row, and 7458
    // rows make 268488000, just past 268435456.
    const MalformedCase cases[] = {
        // Header.
        {"empty stream", [] { return std::string(); }, "Not a valid TIFF file"},
        {"one byte", [] { return std::string("I"); }, "Not a valid TIFF file"},
        {"zip file", [] { return std::string("PK\x03\x04", 4); }, "Not a valid TIFF file"},
        {"mixed mark", [] { return std::string("IM*\0\x08\0\0\0", 8); }, "Not a valid TIFF file"},
        {"version 43", [] { return std::string("II+\0\x08\0\0\0", 8); }, "Unknown TIFF version"},
        {"header cut short", [] { return std::string("MM\0*\0\0", 6); }, "Read error reading from TIFF"},
        {"directory past the end", [] { return std::string("II*\0\xF0\0\0\0", 8); }, "Read error reading from TIFF"},
        {"entries past the end", HugeEntryCount, "Read error reading from TIFF"},
        // Required fields, in the order they are taken.
        {"no compression", [] { return Grey().Strip(kGrey).Remove(259).Build(); }, "Cannot determine compression of this TIFF"},
        {"no width", [] { return Grey().Strip(kGrey).Remove(256).Build(); }, "TIFF dimensions are invalid"},
        {"width 0", [] { return Grey().Strip(kGrey).Set(256, kLong, {0}).Build(); }, "TIFF dimensions are invalid"},
        {"height 0", [] { return Grey().Strip(kGrey).Set(257, kShort, {0}).Build(); }, "TIFF dimensions are invalid"},
        {"no samples", [] { return Grey().Strip(kGrey).Remove(277).Build(); }, "File does not specify number of samples per pixel"},
        {"no bits", [] { return Grey().Strip(kGrey).Remove(258).Build(); }, "Cannot find information about bits per sample"},
        {"two bits for three samples",
         [] { return TIFFBuilder::Baseline(4, 2, 8, 3, 1).Set(258, kShort, {8, 8}).Strip(Bytes(24)).Build(); },
         "Number of bits per sample fields does not match number of samples per pixel"},
        {"zero samples", [] { return Grey().Strip(kGrey).Set(277, kShort, {0}).Set(258, kShort, {}).Build(); },
         "Number of bits per sample fields does not match number of samples per pixel"},
        {"bits 8, 8, 16",
         [] { return TIFFBuilder::Baseline(4, 2, 8, 3, 1).Set(258, kShort, {8, 8, 16}).Strip(Bytes(24)).Build(); },
         "Variably-sized bit-depths are not supported"},
        {"bits in ASCII", [] { return TIFFBuilder::Baseline(4, 2, 8, 3, 1).Set(258, kAscii, {8, 8, 8, 8, 8}).Build(); },
         "Cannot read fields of this type"},
        {"bits values past the end",
         [] { return TIFFBuilder::Baseline(4, 2, 8, 3, 1).SetRaw(258, kShort, 3, 0xFFFFFFF0).Build(); },
         "Read error reading from TIFF"},
        {"bits count overflowing",
         [] { return TIFFBuilder::Baseline(4, 2, 8, 3, 1).SetRaw(258, kShort, 0xFFFFFFFF, 8).Build(); },
         "Read error reading from TIFF"},
        {"planar RGB",
         [] { return TIFFBuilder::Baseline(4, 2, 8, 3, 1).Set(284, kShort, {2}).Strip(Bytes(24)).Build(); },
         "Planar TIFF files with several samples per pixel are not supported"},
        {"no photometric", [] { return Grey().Strip(kGrey).Remove(262).Build(); }, "TIFF file does not contain a photometric interpretation"},
        {"no strip offsets", [] { return Grey().Set(279, kLong, {8}).Build(); }, "Unable to get strip offsets"},
        {"no strip byte counts", [] { return Grey().Set(273, kLong, {8}).Build(); }, "Unable to get strip byte counts"},
        {"strip offsets overflowing", [] { return Grey().SetRaw(273, kLong, 0x40000000, 8).Set(279, kLong, {8}).Build(); },
         "Read error reading from TIFF"},
        {"no rows per strip", [] { return Grey().Strip(kGrey).Remove(278).Build(); }, "Could not find strip information"},
        {"zero rows per strip", [] { return Grey().Strip(kGrey).Set(278, kLong, {0}).Build(); }, "Invalid number of rows per strip"},
        {"strip lists of two sizes", [] { return Grey().Set(273, kLong, {8, 8}).Set(279, kLong, {8}).Build(); },
         "Strip offsets and strip byte counts are different sizes"},
        {"no x resolution", [] { return Grey().Strip(kGrey).Remove(282).Build(); },
         "This TIFF file does not contain the required x-resolution information"},
        {"x resolution of one value", [] { return Grey().Strip(kGrey).Set(282, kLong, {300}).Build(); },
         "This TIFF file does not contain the required x-resolution information"},
        {"x resolution past the end", [] { return Grey().Strip(kGrey).SetRaw(282, kRational, 1, 0x7FFFFFFF).Build(); },
         "Read error reading from TIFF"},
        {"no y resolution", [] { return Grey().Strip(kGrey).Remove(283).Build(); },
         "This TIFF file does not contain the required y-resolution information"},
        {"no unit", [] { return Grey().Strip(kGrey).Remove(296).Build(); },
         "This TIFF file does not contain the resolution unit of measurement"},
        {"unit 0", [] { return Grey().Strip(kGrey).Set(296, kShort, {0}).Build(); }, "Unknown unit of measurement used in TIFF file"},
        {"unit 4", [] { return Grey().Strip(kGrey).Set(296, kShort, {4}).Build(); }, "Unknown unit of measurement used in TIFF file"},
        // Sizes.
        {"bit depth 3", [] { return TIFFBuilder::Baseline(4, 2, 3, 1, 1).Strip(Bytes(4)).Build(); }, "Unsupported bit-depth for this TIFF file"},
        {"bit depth 32", [] { return TIFFBuilder::Baseline(4, 2, 32, 1, 1).Strip(Bytes(32)).Build(); }, "Unsupported bit-depth for this TIFF file"},
        {"row beyond 32 bits", [] { return TIFFBuilder::Baseline(0xFFFFFFFF, 1, 16, 4, 1).Strip(Bytes(8)).Build(); },
         "TIFF dimensions are invalid"},
        {"image beyond 4 GiB", [] { return TIFFBuilder::Baseline(65536, 65536, 8, 1, 1).Strip(Bytes(8)).Build(); },
         "The TIFF image is too large to read (4294967296 bytes, at most 268435456)"},
        {"one byte past 256 MiB", [] { return TIFFBuilder::Baseline(268435457, 1, 8, 1, 1).Strip(Bytes(8)).Build(); },
         "The TIFF image is too large to read (268435457 bytes, at most 268435456)"},
        {"16-bit RGB rows past 256 MiB", [] { return TIFFBuilder::Baseline(6000, 7458, 16, 3, 8).Strip(Bytes(8)).Build(); },
         "The TIFF image is too large to read (268488000 bytes, at most 268435456)"},
        // Strips.
        {"strip past the end", [] { return Grey().Strip(kGrey).Set(279, kLong, {1000}).Build(); }, "Unable to read required number of bytes"},
        {"strip offset past the end", [] { return Grey().Set(273, kLong, {0xFFFFFFF0}).Set(279, kLong, {16}).Build(); },
         "Unable to read required number of bytes"},
        {"seven bytes in rows of two", [] { return TIFFBuilder::Baseline(2, 4, 8, 1, 1).Strip(Bytes(7)).Build(); },
         "Data in this TIFF file is not stored correctly"},
        {"a strip too long", [] { return GreyFile(1, Bytes(10)); }, "Data in this TIFF file is not stored correctly"},
        {"fewer strips than rows",
         [] { return TIFFBuilder::Baseline(4, 2, 8, 1, 1, false, 1).Strip({1, 2, 3, 4}).Build(); },
         "Data in this TIFF file is not stored correctly"},
        {"one strip read over and over",
         [] {
             // Lists 64 strips, each at offset 8 with 64 bytes. That totals 4096 bytes of strips
             // named in a file far smaller, since every entry reuses the same stored bytes.
             std::vector<uint32_t> offsets(64, 8), counts(64, 64);
             return TIFFBuilder::Baseline(64, 64, 8, 1, 1, false, 1).Strip(Bytes(64)).Set(273, kLong, offsets).Set(279, kLong, counts).Build();
         },
         "Strip data exceeds the size of the TIFF file"},
        {"compression 32946", [] { return GreyFile(32946); }, "Unknown TIFF compression method used"},
        {"predictor 3 with LZW", [] { return Grey(5).Set(317, kShort, {3}).Strip(Lzw(kGrey)).Build(); },
         "Unknown prediction method used in TIFF"},
        {"predictor 2 with 16 bits",
         [] { return TIFFBuilder::Baseline(4, 2, 16, 1, 5).Set(317, kShort, {2}).Strip(Lzw(Bytes(16))).Build(); },
         "Bits per component must be 8"},
        {"LZW strip too long", [] { return GreyFile(5, Lzw(Bytes(9, 1))); }, "Decoded data exceeds the expected size"},
        {"LZW strip too short", [] { return GreyFile(5, Lzw(Bytes(7, 1))); }, "Data in this TIFF file is not stored correctly"},
        {"Deflate strip too long", [] { return GreyFile(8, ZlibWrapped(Bytes(100))); }, "Decoded data exceeds the expected size"},
        {"Deflate checksum", [] { return GreyFile(8, ZlibWrapped(kGrey, true, 12345)); }, "Deflate strip checksum does not match"},
        {"Deflate cut short", [] { return GreyFile(8, Bytes{0x78, 0x9C, 0x63}); }, "Unexpected end of stream encountered while reading Huffman code"},
        {"JPEG strip that is not JPEG", [] { return GreyFile(7, kGrey); }, "JPEG Library error"},
        // 256 MB announced by the file, 3.6 GB by the JPEG header, in a strip of a few hundred
        // bytes: refused before libjpeg allocates anything for it.
        {"JPEG frame larger than its strip can hold",
         [] { return TIFFBuilder::Baseline(16000, 16000, 8, 1, 7).Strip(JPEGClaimingAHugeFrame()).Build(); },
         "Decoded data exceeds the expected size"},
        {"JPEG image larger than 256 MiB",
         [] { return TIFFBuilder::Baseline(60000, 60000, 8, 1, 7).Strip(JPEGClaimingAHugeFrame()).Build(); },
         "The TIFF image is too large to read (3600000000 bytes, at most 268435456)"},
    };
    // Decoder errors arrive as Pressling exceptions and reader errors as Pixmill ones. Both are
    // checked by message, and a file that reads without throwing fails the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Read(c.file());
            ADD_FAILURE() << "no exception";
        } catch (const Pixmill::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        } catch (const Pressling::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TIFFReaderTest, ReadsBothByteOrdersWithValuesInlineAndAtOffsets)
{
    const Bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        // Three BYTE depths in the entry itself; two SHORT strips offsets in the entry too.
        const std::string file = TIFFBuilder::Baseline(2, 2, 8, 3, 1, big, 1)
                                     .Set(258, kByte, {8, 8, 8})
                                     .Set(257, kShort, {2})
                                     .Strip(Bytes(rgb.begin(), rgb.begin() + 6))
                                     .Strip(Bytes(rgb.begin() + 6, rgb.end()))
                                     .Build();
        Pixmill::TIFFFileInfo info;
        const Pixmill::Image image = Read(file, &info);
        // Bits per sample come back as one value per sample, even though they were stored as BYTE.
        EXPECT_EQ(info.bitsPerSample, (std::vector<uint32_t>{8, 8, 8}));
        EXPECT_EQ(info.stripOffsets.size(), 2u);
        EXPECT_EQ(info.bigEndian, big);
        EXPECT_EQ(image.GetData(), rgb);
        EXPECT_EQ(image.GetSamplesPerPixel(), 3u);
        EXPECT_EQ(image.GetWidth(), 2u);
        EXPECT_EQ(image.GetHeight(), 2u);

        // Two samples per pixel, 2 x 1, in one strip stored as given.
        const std::string two = TIFFBuilder::Baseline(2, 1, 8, 2, 1, big).Strip({1, 2, 3, 4}).Build();
        const Pixmill::Image image2 = Read(two, &info);
        EXPECT_EQ(info.bitsPerSample, (std::vector<uint32_t>{8, 8}));
        EXPECT_EQ(image2.GetData(), (Bytes{1, 2, 3, 4}));
    }
}

// Samples stored in the file's byte order must come out as native uint16_t values, whether the
// strip is stored plainly, as LZW or as zlib Deflate.
TEST(TIFFReaderTest, SixteenBitSamplesArriveInHostOrder)
{
    const uint16_t samples[] = {0x0102, 0xA0B0, 0xFFFE, 0x0001};
    for (const bool big : {false, true}) {
        Bytes strip;
        for (const uint16_t s : samples) {
            // Big-endian files store the high byte first: 0x0102 becomes 01 02 in MM and 02 01 in
            // II.
            strip.push_back(static_cast<uint8_t>(big ? s >> 8 : s & 0xFF));
            strip.push_back(static_cast<uint8_t>(big ? s & 0xFF : s >> 8));
        }
        for (const uint32_t compression : {1u, 5u, 8u}) {
            SCOPED_TRACE(testing::Message() << (big ? "MM " : "II ") << compression);
            const Bytes stored = compression == 1 ? strip : compression == 5 ? Lzw(strip) : ZlibWrapped(strip);
            const Pixmill::Image image = Read(TIFFBuilder::Baseline(2, 2, 16, 1, compression, big).Strip(stored).Build());
            ASSERT_EQ(image.GetDataSize(), 8u);
            uint16_t host[4];
            // Copying the pixel bytes into uint16_t reads them in host order, the order the reader
            // must produce.
            std::memcpy(host, image.GetData().data(), sizeof host);
            EXPECT_EQ(std::vector<uint16_t>(host, host + 4), std::vector<uint16_t>(samples, samples + 4));
        }
    }
}

TEST(TIFFReaderTest, ResolutionInInchesCentimetresOrNoUnit)
{
    // Each case gives a numerator, denominator and unit, the resolution the summary reports, and
    // the whole dots per inch the image keeps.
    struct Case {
        uint32_t unit, numerator, denominator;
        double summary;
        uint32_t image;
    };
    const Case cases[] = {
        {2, 300, 1, 300.0, 300},
        {3, 118, 1, 299.72, 299},   // truncated toward zero
        {1, 300, 1, 300.0, 300},    // no unit: the numbers as they are
        {2, 609, 2, 304.5, 304},
        {2, 0, 1, 0.0, 96},          // no whole dot per inch
        {2, 4294967295u, 1, 4294967295.0, 4294967295u},
        {3, 4294967295u, 1, 4294967295.0 * 2.54, 96},  // beyond 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator << " unit " << c.unit);
        Pixmill::TIFFFileInfo info;
        const Pixmill::Image image = Read(Grey()
                                              .Set(282, kRational, {c.numerator, c.denominator})
                                              .Set(283, kRational, {c.numerator, c.denominator})
                                              .Set(296, kShort, {c.unit})
                                              .Strip(kGrey)
                                              .Build(),
                                          &info);
        // The summary keeps the value per inch as a double: the centimetre cases are multiplied by
        // 2.54, and unit 1 takes the numbers as they are.
        EXPECT_DOUBLE_EQ(info.xResolution, c.summary);
        EXPECT_DOUBLE_EQ(info.yResolution, c.summary);
        // The image takes the summary value in whole dots per inch, truncated: 118 per centimetre
        // is 299.72, so 299, and 609/2 is 304.5, so 304. Zero, or a value past 32 bits such as
        // 4294967295 x 2.54, leaves 96.
        EXPECT_EQ(image.GetXResolution(), c.image);
        EXPECT_EQ(image.GetYResolution(), c.image);
    }
    // A zero denominator is not refused: the image keeps 96 dots per inch.
    const Pixmill::Image image = Read(Grey().Set(282, kRational, {300, 0}).Set(283, kRational, {0, 0}).Strip(kGrey).Build());
    EXPECT_EQ(image.GetXResolution(), 96u);
    EXPECT_EQ(image.GetYResolution(), 96u);
}

TEST(TIFFReaderTest, DirectoriesMergeFirstOccurrenceWinsAndLoopsEnd)
{
    // The first directory lacks the unit and has width 4; the second adds the unit and a
    // width of its own, which is ignored.
    TIFFBuilder twoDirectories = Grey().Strip(kGrey).Remove(296);
    // AddDirectory returns the new directory's index, which Set and LoopTo use to address it.
    const std::size_t second = twoDirectories.AddDirectory();
    twoDirectories.Set(296, kShort, {3}, second).Set(256, kLong, {99}, second);
    Pixmill::TIFFFileInfo info;
    Pixmill::Image image = Read(twoDirectories.Build(), &info);
    EXPECT_EQ(image.GetWidth(), 4u);
    // The first directory's resolution of 96 combines with the second directory's unit 3,
    // centimetres, giving 96 x 2.54 per inch in the summary.
    EXPECT_DOUBLE_EQ(info.xResolution, 96 * 2.54);
    EXPECT_EQ(image.GetData(), kGrey);

    // A chain that leads back to a directory already read ends there.
    EXPECT_EQ(Read(twoDirectories.LoopTo(0).Build()).GetData(), kGrey);
    // LoopTo points the chain back at the directory given; reading stops there instead of
    // revisiting it.
    EXPECT_EQ(Read(twoDirectories.LoopTo(second).Build()).GetData(), kGrey);
    EXPECT_EQ(Read(Grey().Strip(kGrey).LoopTo(0).Build()).GetData(), kGrey);
}

TEST(TIFFReaderTest, StripsDecodeWhateverTheirCompression)
{
    // Row r holds 4r to 4r + 3, so its differences are 4r followed by three 1s.
    const Bytes pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Predictor 2 differences of four 4-pixel rows: every row starts again from 0.
    const Bytes differences = {0, 1, 1, 1, 4, 1, 1, 1, 8, 1, 1, 1, 12, 1, 1, 1};
    struct Case {
        const char* name;
        uint32_t compression, predictor;
        Bytes stored;
    };
    const Case cases[] = {
        {"none", 1, 1, pixels},
        {"none, predictor 3 ignored", 1, 3, pixels},
        {"LZW", 5, 1, Lzw(pixels)},
        {"LZW, predictor 2", 5, 2, Lzw(differences)},
        {"zlib Deflate", 8, 1, ZlibWrapped(pixels)},
        {"zlib Deflate without its checksum", 8, 1, ZlibWrapped(pixels, false)},
        {"bare Deflate", 8, 1, BareDeflate(pixels)},
        {"bare Deflate, predictor 2", 8, 2, BareDeflate(differences)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The predictor tag is written in every case, including no compression, where the value 3
        // must be ignored.
        const std::string file = TIFFBuilder::Baseline(4, 4, 8, 1, c.compression).Set(317, kShort, {c.predictor}).Strip(c.stored).Build();
        EXPECT_EQ(Read(file).GetData(), pixels);
    }
}

// Reads one file through the row, strip and whole-image entry points on a single stream, then
// checks each strip's stored bytes against its byte count.
TEST(TIFFReaderTest, RowsStripsAndStoredBytes)
{
    // Three strips of two rows, two rows and one row; a fourth strip is more than the height
    // needs and is not decoded (its compression would fail).
    const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::string file = TIFFBuilder::Baseline(2, 5, 8, 1, 8, false, 2)
                                 .Strip(ZlibWrapped({1, 2, 3, 4}))
                                 .Strip(ZlibWrapped({5, 6, 7, 8}))
                                 .Strip(BareDeflate({9, 10}))
                                 .Strip({0xFF, 0xFF})
                                 .Build();
    std::vector<Bytes> handed;
    std::istringstream in(file);
    // The callback is handed each row's pointer and length and copies the row.
    Pixmill::ImageIO::ReadRowsFromTIFFFormat(in, [&handed](const uint8_t* row, uint32_t length) {
        handed.emplace_back(row, row + length);
    });
    EXPECT_EQ(handed, (std::vector<Bytes>{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}));
    // true asks for the decoded pixels of all rows, joined. The same stream is reused, and these
    // expectations show each call reads the file from its start.
    EXPECT_EQ(Pixmill::ImageIO::ReadStripDataFromTIFFFormat(in, true), rows);
    EXPECT_EQ(Read(file).GetData(), rows);

    // The stored bytes of every strip, joined, whatever the compression.
    Pixmill::TIFFFileInfo info;
    // false returns the stored bytes of all four strips as they are in the file, and fills info
    // for the per-strip calls below.
    const Bytes stored = Pixmill::ImageIO::ReadStripDataFromTIFFFormat(in, false, &info);
    Bytes expected;
    for (uint32_t i = 0; i < 4; ++i) {
        const Bytes strip = Pixmill::ImageIO::ReadStripBytes(in, info, i);
        EXPECT_EQ(strip.size(), info.stripByteCounts[i]);
        expected.insert(expected.end(), strip.begin(), strip.end());
    }
    EXPECT_EQ(stored, expected);
    // The fourth strip is the two 0xFF bytes, so the stored bytes total 2 plus the three
    // compressed strips' counts.
    EXPECT_EQ(stored.size(), 2u + info.stripByteCounts[0] + info.stripByteCounts[1] + info.stripByteCounts[2]);

    handed.clear();
    // Decodes strip 1 alone, which holds the image's third and fourth rows.
    Pixmill::ImageIO::DecodeStrip(in, info, 1, [&handed](const uint8_t* row, uint32_t length) {
        handed.emplace_back(row, row + length);
    });
    EXPECT_EQ(handed, (std::vector<Bytes>{{5, 6}, {7, 8}}));
    // Strips are numbered 0 to 3, so 4 is out of range.
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadStripBytes(in, info, 4); },
                                                      "Invalid strip number");
}

// The strips decode straight into the image's pixel bytes, which are allocated once: the
// vector never grows on the way (moving it would hold the pixels twice for a moment).
TEST(TIFFReaderTest, PixelsAreAllocatedOnce)
{
    // 3000 x 90 8-bit grey, with a pattern that changes both within and across rows.
    const uint32_t width = 3000, height = 90;
    Bytes pixels(std::size_t{width} * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7 + i / width);
    }
    const std::function<Bytes(const Bytes&)> codecs[] = {[](const Bytes& b) { return b; }, Lzw, BareDeflate,
                                                         [](const Bytes& b) { return ZlibWrapped(b); }};
    const uint32_t compressions[] = {1, 5, 8, 8};
    for (std::size_t c = 0; c < std::size(codecs); ++c) {
        // Either one strip of all 90 rows, or 13 strips of 7 rows with 6 rows in the last.
        for (const uint32_t rowsPerStrip : {height, 7u}) {
            SCOPED_TRACE(testing::Message() << "compression " << compressions[c] << ", " << rowsPerStrip << " rows per strip");
            TIFFBuilder builder = TIFFBuilder::Baseline(width, height, 8, 1, compressions[c], false, rowsPerStrip);
            for (uint32_t first = 0; first < height; first += rowsPerStrip) {
                const auto begin = pixels.begin() + std::ptrdiff_t{first} * width;
                // Clamps the last strip's end at the height: with 7 rows per strip, the thirteenth
                // strip holds rows 84 to 89.
                const auto end = pixels.begin() + std::ptrdiff_t{std::min(first + rowsPerStrip, height)} * width;
                builder.Strip(codecs[c](Bytes(begin, end)));
            }
            const Pixmill::Image image = Read(builder.Build());
            EXPECT_EQ(image.GetData(), pixels);
            // Allows 64 bytes of slack over the 270000 bytes the image needs.
            EXPECT_LE(image.GetData().capacity(), pixels.size() + 64);
        }
    }
}

// One row more than 256 MiB of 8-bit grey holds: every function that decodes refuses the
// image before it decodes or allocates anything; the stored bytes can still be read.
TEST(TIFFReaderTest, EveryDecodingFunctionRefusesAnImagePast256MiB)
{
    // One zlib strip of 16384 zero bytes. Only one of the 16385 strips the rows need is present,
    // so every refusal below must come from the size check, made before any strip check.
    const Bytes strip = ZlibWrapped(Bytes(16384));
    const std::string file = TIFFBuilder::Baseline(16384, 16385, 8, 1, 8, false, 1).Strip(strip).Build();
    // 16384 x 16385 = 268451840 bytes, one 16384-byte row past 268435456.
    const char* refusal = "The TIFF image is too large to read (268451840 bytes, at most 268435456)";
    const auto ignore = [](const uint8_t*, uint32_t) {};
    std::istringstream in(file);
    Pixmill::TIFFFileInfo info;
    // All the decoding entry points below share this one stream.
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadFromTIFFFormat(in, &info); }, refusal);
    EXPECT_EQ(info.height, 16385u);  // the summary is there all the same
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadStripDataFromTIFFFormat(in, true); },
                                                      refusal);
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadRowsFromTIFFFormat(in, ignore); },
                                                      refusal);
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::DecodeStrip(in, info, 0, ignore); },
                                                      refusal);
    Pixmill::Image image(8, 1, 2, 2);
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { image.Read(in); }, refusal);
    // The failed Read leaves the 2 x 2 image as it was.
    EXPECT_EQ(image.GetWidth(), 2u);
    // Stored bytes are not subject to the limit, so the single strip comes back unchanged.
    EXPECT_EQ(Pixmill::ImageIO::ReadStripDataFromTIFFFormat(in, false), strip);
}

TEST(TIFFReaderTest, SummaryIsFilledBeforeAStripFails)
{
    // The reader does not know compression 32946, so the directory parses but the strip cannot be
    // decoded.
    const std::string file = GreyFile(32946);
    {
        std::istringstream in(file);
        const Pixmill::TIFFFileInfo info(in);  // parses: the compression is not looked at yet
        EXPECT_EQ(info.compression, 32946u);
        EXPECT_EQ(in.tellg(), 0);              // left at the file's first byte
    }
    // Read fills info before it throws, so the caller still sees what the file declared.
    Pixmill::TIFFFileInfo info;
    EXPECT_THROW(Read(file, &info), Pixmill::ImageException);
    EXPECT_EQ(info.compression, 32946u);
    EXPECT_EQ(info.width, 4u);
    EXPECT_EQ(info.photometricInterpretation, 1u);
    EXPECT_EQ(info.predictor, 1u);
    EXPECT_EQ(info.stripByteCounts, (std::vector<uint32_t>{8}));
}

TEST(TIFFReaderTest, HandMadeSummariesAndStreamsWithoutBuffersAreRefused)
{
    const std::string file = GreyFile();
    std::istringstream in(file);
    // Parses the summary, which the caller can then change before passing it to the reading
    // functions.
    Pixmill::TIFFFileInfo info(in);
    // A value set by hand is checked again, as if it had been read from the file.
    info.rowsPerStrip = 0;
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadStripDataFromTIFFFormat(in, info, true); },
                                                      "Invalid number of rows per strip");
    info.rowsPerStrip = 1;  // two strips needed, one listed
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadStripDataFromTIFFFormat(in, info, true); },
                                                      "Data in this TIFF file is not stored correctly");
    // A stream with no buffer cannot be read at all, and the reader reports a read error.
    std::istream unbuffered(nullptr);
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { Pixmill::ImageIO::ReadFromTIFFFormat(unbuffered); },
                                                      "Read error reading from TIFF");
}

TEST(TIFFReaderTest, FileMayStartInsideALargerStream)
{
    const std::string file = GreyFile();
    // Offsets in the file count from the stream's position when reading begins, here 6 bytes into
    // the string.
    std::istringstream in("prefix" + file);
    in.seekg(6);
    EXPECT_EQ(Pixmill::ImageIO::ReadFromTIFFFormat(in).GetData(), kGrey);
}

TEST(TIFFReaderTest, ImageReadReplacesTheImageOrKeepsItOnFailure)
{
    // A successful Read replaces this 1-bit 3 x 3 image with the 8-bit file's pixels and depth; a
    // failing Read leaves it as it was.
    Pixmill::Image image(1, 1, 3, 3);
    std::istringstream good(GreyFile());
    image.Read(good);
    EXPECT_EQ(image.GetData(), kGrey);
    EXPECT_EQ(image.GetBitsPerSample(), 8u);

    std::istringstream bad(GreyFile(32946));
    EXPECT_THROW(image.Read(bad), Pixmill::ImageException);
    EXPECT_EQ(image.GetData(), kGrey);

    // A bitmap takes 1-bit files only, and keeps its origin.
    Pixmill::Bitmap bitmap(8, 1);
    bitmap.SetOrigin(Pixmill::Point(5, 6));
    std::istringstream grey(GreyFile());
    PixmillTest::ExpectError<Pixmill::ImageException>([&] { bitmap.Read(grey); },
                                                      "Only 1-bit images can be read into a bitmap");
    EXPECT_EQ(bitmap.GetWidth(), 8u);
    // 12 pixels of 1 bit need (12 + 7) / 8 = 2 bytes a row. With the high bit first, 0x80 sets
    // pixel 0 of row 0, and 0x20 in row 1's second byte sets pixel 8 + 2 = 10.
    std::istringstream oneBit(TIFFBuilder::Baseline(12, 2, 1, 1, 1).Strip({0x80, 0x10, 0x00, 0x20}).Build());
    bitmap.Read(oneBit);
    EXPECT_EQ(bitmap.GetWidth(), 12u);
    EXPECT_EQ(bitmap.GetBytesPerRow(), 2u);
    EXPECT_TRUE(bitmap.GetPixel(0, 0));
    EXPECT_TRUE(bitmap.GetPixel(10, 1));
    EXPECT_EQ(bitmap.GetOrigin(), Pixmill::Point(5, 6));
}

}  // namespace
