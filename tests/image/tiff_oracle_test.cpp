// The TIFF reader and writer against libtiff, its tools and djpeg:
// - files the writer makes pass tiffinfo (and tiffinfo -d) without a word on standard error,
//   tiffdump lists the documented directory, and libtiff decodes them to the same pixels;
// - files that libtiff writes and tiffcp converts, in both byte orders, uncompressed, LZW and
//   Deflate ("zip"), with and without predictor 2, in one strip or many, read back to the
//   pixels libtiff was given;
// - JPEG strips decode to the lines djpeg gives for the same JPEG stream.
#include "support/jpeg_writer.h"
#include "support/libtiff_image.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tiff_builder.h"

#include "image/bitmap.h"
#include "image/image_io.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the TIFF reader and writer against libtiff, its command-line tools and djpeg, and compares
// pixels and directory fields rather than raw file bytes. ToBytes and ToString move data between
// the string streams the image code uses and the byte vectors the libtiff helpers take. Tool runs
// a program by path with arguments and returns its status, standard output and standard error.
// OurRead parses a whole file from memory and fills the optional summary. Each test writes its
// files into its own temporary directory, and every random image comes from an mt19937 with a
// fixed seed, so runs repeat exactly.
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Returns n bytes drawn from rng. With smooth, byte i is i / 3 plus 0 to 3, truncated to 8 bits,
// so neighbouring bytes repeat and drift slowly. Without it, each byte is the low 8 bits of one
// draw.
Bytes RandomBytes(std::mt19937& rng, std::size_t n, bool smooth)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Smooth data gives LZW and Deflate something to find, noise keeps them honest.
        out[i] = static_cast<uint8_t>(smooth ? (i / 3 + rng() % 4) : rng());
    }
    return out;
}

// Sets only the arguments and leaves every other process option at its default; the caller checks
// status, out and err.
ZavTest::ProcessResult Tool(const char* program, std::vector<std::string> args)
{
    ZavTest::ProcessOptions options;
    options.args = std::move(args);
    return ZavTest::RunProcess(program, options);
}

// Copies the file into a string stream and reads it with the project's reader. Parse and decode
// errors pass to the caller as the reader's exceptions, which the size test catches.
Pixmill::Image OurRead(const Bytes& file, Pixmill::TIFFFileInfo* info = nullptr)
{
    std::istringstream in(ToString(file));
    return Pixmill::ImageIO::ReadFromTIFFFormat(in, info);
}

// Writes each case with compressions 1, 5 and 8 (none, LZW, Deflate). tiffinfo, with and without
// -d, and libtiff itself then read the file back, and any output on standard error or any message
// from libtiff fails the case.
TEST(TIFFOracleTest, WrittenFilesPassTiffinfoAndDecodeInLibtiff)
{
    std::mt19937 rng(1);
    ZavTest::TempDir dir;
    struct Case {
        const char* name;
        std::shared_ptr<Pixmill::Image> image;  // a Bitmap stays one
        uint16_t photometric;
    };
    auto bitmap = std::make_shared<Pixmill::Bitmap>(203, 41);
    bitmap->GetData() = RandomBytes(rng, bitmap->GetDataSize(), true);
    bitmap->SetResolution(203, 203);
    // Makes a random image of the given shape, with rows padded to whole bytes. For example, 1
    // bit, 1 sample and 37 wide gives (37 + 7) / 8 = 5 bytes a row, and 45 bytes for 9 rows.
    auto image = [&rng](uint32_t bits, uint32_t samples, uint32_t width, uint32_t height, bool smooth) {
        const std::size_t size = (std::size_t{bits} * samples * width + 7) / 8 * height;
        return std::make_shared<Pixmill::Image>(bits, samples, width, height, RandomBytes(rng, size, smooth));
    };
    const Case cases[] = {
        {"bitmap", bitmap, PHOTOMETRIC_MINISWHITE},
        {"1-bit grey", image(1, 1, 37, 9, false), PHOTOMETRIC_MINISBLACK},
        {"8-bit grey", image(8, 1, 61, 17, true), PHOTOMETRIC_MINISBLACK},
        {"RGB", image(8, 3, 23, 11, true), PHOTOMETRIC_RGB},
        {"CMYK", image(8, 4, 13, 5, false), PHOTOMETRIC_SEPARATED},
        {"16-bit grey", image(16, 1, 19, 7, true), PHOTOMETRIC_MINISBLACK},
    };
    // The 8-bit grey case gets different x and y resolutions, so a writer that stored one value
    // for both would fail.
    cases[2].image->SetResolution(300, 600);

    for (const auto& c : cases) {
        for (const uint16_t compression : {1, 5, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << ", compression " << compression);
            std::ostringstream out;
            c.image->WriteToTIFFFormat(out, compression);
            const Bytes file = ToBytes(out.str());
            // The external tools need a path, while libtiff's in-memory reader and the comparisons
            // use the same bytes held in file.
            const auto path = dir.Write("ours.tif", out.str());

            for (const std::vector<std::string>& args : {std::vector<std::string>{path}, std::vector<std::string>{"-d", path}}) {
                const auto info = Tool(ZAV_TIFFINFO, args);
                EXPECT_EQ(info.status, 0);
                EXPECT_EQ(info.err, "");
            }

            const ZavTest::LibtiffImage seen = ZavTest::LibtiffRead(file);
            ASSERT_TRUE(seen.opened);
            EXPECT_EQ(seen.messages, "");
            EXPECT_EQ(seen.width, c.image->GetWidth());
            EXPECT_EQ(seen.height, c.image->GetHeight());
            EXPECT_EQ(seen.bits, c.image->GetBitsPerSample());
            EXPECT_EQ(seen.samples, c.image->GetSamplesPerPixel());
            EXPECT_EQ(seen.photometric, c.photometric);
            // libtiff reports compression 8 under its constant COMPRESSION_ADOBE_DEFLATE; 1 and 5
            // compare as they are.
            EXPECT_EQ(seen.compression, compression == 8 ? COMPRESSION_ADOBE_DEFLATE : compression);
            EXPECT_EQ(seen.resolutionUnit, RESUNIT_INCH);
            EXPECT_FLOAT_EQ(seen.xResolution, static_cast<float>(c.image->GetXResolution()));
            EXPECT_FLOAT_EQ(seen.yResolution, static_cast<float>(c.image->GetYResolution()));
            // The writer puts the whole image in one strip, whatever its compression.
            EXPECT_EQ(seen.strips, 1u);
            // libtiff's decoded bytes must equal the image's packed bytes exactly, including the
            // unused bits at the end of each 1-bit row.
            EXPECT_EQ(seen.pixels, c.image->GetData());
        }
    }
}

// Writes a 10 x 2 bitmap through the generic Write call and checks that tiffdump lists each
// expected entry. Each line must match whole, but lines may come in any order and extra lines are
// allowed.
TEST(TIFFOracleTest, TiffdumpListsTheDocumentedDirectory)
{
    ZavTest::TempDir dir;
    Pixmill::Bitmap bitmap(10, 2);
    std::ostringstream out;
    bitmap.Write(Pixmill::ImageFormat::TIFF, out);
    const auto dump = Tool(ZAV_TIFFDUMP, {dir.Write("label.tif", out.str())});
    ASSERT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "");
    const std::string expected[] = {
        "Directory 0: offset 8 (0x8) next 0 (0)",
        "SubFileType (254) LONG (4) 1<0>",
        "ImageWidth (256) LONG (4) 1<10>",
        "ImageLength (257) LONG (4) 1<2>",
        "BitsPerSample (258) SHORT (3) 1<1>",
        "Compression (259) SHORT (3) 1<1>",
        "Photometric (262) SHORT (3) 1<0>",
        "StripOffsets (273) LONG (4) 1<186>",
        "SamplesPerPixel (277) SHORT (3) 1<1>",
        "RowsPerStrip (278) LONG (4) 1<2>",
        "StripByteCounts (279) LONG (4) 1<4>",
        "XResolution (282) RATIONAL (5) 1<96>",
        "YResolution (283) RATIONAL (5) 1<96>",
        "ResolutionUnit (296) SHORT (3) 1<2>",
    };
    const auto lines = ZavTest::Lines(dump.out);
    for (const auto& line : expected) {
        // On a miss, the failure shows both the line sought and the whole dump.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << dump.out;
    }
}

// Describes one source image for tiffcp: its shape, photometric, resolution in its unit, and the
// whole dots per inch the reader should report. For example, 118 per centimetre is 299.72 per
// inch, truncated to 299, and no unit keeps 72 as it is.
struct TiffcpSource {
    const char* name;
    uint16_t bits, samples;
    uint32_t width, height;
    uint16_t photometric;
    float resolution;
    uint16_t unit;
    uint32_t expectedDpi;
    bool predictor;  // horizontal differencing is for 8-bit samples
};

class TiffcpTest : public testing::TestWithParam<TiffcpSource> {};

// libtiff writes the source once. tiffcp then rewrites it in each byte order, compression and
// strip height, and every copy must read back to the original bytes.
TEST_P(TiffcpTest, FilesTiffcpMakesReadBackToThePixels)
{
    const TiffcpSource& s = GetParam();
    std::mt19937 rng(2);
    ZavTest::TempDir dir;
    const std::size_t rowBytes = (std::size_t{s.width} * s.samples * s.bits + 7) / 8;
    // 1-bit sources get noise; wider samples get the smooth pattern.
    const Bytes pixels = RandomBytes(rng, rowBytes * s.height, s.bits != 1);
    ZavTest::LibtiffWriteOptions options;
    options.photometric = s.photometric;
    options.xResolution = options.yResolution = s.resolution;
    options.resolutionUnit = s.unit;
    const auto source = dir.Write("source.tif", ToString(ZavTest::LibtiffWrite(pixels, s.width, s.height, s.bits, s.samples, options)));

    std::vector<std::string> compressions = {"none", "lzw", "zip"};
    if (s.predictor) {
        // lzw:2 and zip:2 ask tiffcp for horizontal predictor 2, and are tried only where
        // predictor is set.
        compressions.insert(compressions.end(), {"lzw:2", "zip:2"});
    }
    for (const char* order : {"-B", "-L"}) {
        for (const auto& compression : compressions) {
            // 100000 rows is more than any source height, so that copy holds one strip.
            for (const char* rows : {"1", "7", "100000"}) {
                SCOPED_TRACE(testing::Message() << order << " -c " << compression << " -r " << rows);
                const auto copy = dir / "copy.tif";
                const auto run = Tool(ZAV_TIFFCP, {order, "-c", compression, "-r", rows, source, copy});
                ASSERT_EQ(run.status, 0) << run.err;
                const Bytes file = ToBytes(ZavTest::ReadFile(copy));
                // -B must give a big-endian file starting with MM and -L a little-endian one
                // starting with II, so the first byte tells them apart.
                ASSERT_EQ(file[0], order[1] == 'B' ? 'M' : 'I');

                Pixmill::TIFFFileInfo info;
                const Pixmill::Image image = OurRead(file, &info);
                // Maps the tiffcp name to the tag value: none is 1, names starting with l (lzw,
                // lzw:2) are 5, and the rest (zip, zip:2) are 8. The predictor is 2 only for the
                // five-letter names ending in 2; none has four letters and ends in e.
                EXPECT_EQ(info.compression, compression == "none" ? 1u : compression[0] == 'l' ? 5u : 8u);
                EXPECT_EQ(info.predictor, compression.size() > 3 && compression.back() == '2' ? 2u : 1u);
                // The strip count is the height divided by rows per strip, rounded up. For
                // OneBit's 23 rows, -r 7 gives (23 + 6) / 7 = 4 and -r 100000 gives 1.
                EXPECT_EQ(info.stripOffsets.size(), (s.height + std::stoul(rows) - 1) / std::stoul(rows));
                EXPECT_EQ(image.GetBitsPerSample(), s.bits);
                EXPECT_EQ(image.GetSamplesPerPixel(), s.samples);
                EXPECT_EQ(image.GetWidth(), s.width);
                EXPECT_EQ(image.GetHeight(), s.height);
                // Only the x resolution is compared, in the whole dots per inch given by
                // expectedDpi.
                EXPECT_EQ(image.GetXResolution(), s.expectedDpi);
                EXPECT_EQ(image.GetData(), pixels);
            }
        }
    }
}

// One test per source image, so that they can run side by side.
INSTANTIATE_TEST_SUITE_P(Sources, TiffcpTest,
                         testing::Values(TiffcpSource{"OneBit", 1, 1, 37, 23, PHOTOMETRIC_MINISWHITE, 203, RESUNIT_INCH, 203, false},
                                         TiffcpSource{"Grey", 8, 1, 61, 29, PHOTOMETRIC_MINISBLACK, 118, RESUNIT_CENTIMETER, 299, true},
                                         TiffcpSource{"RGB", 8, 3, 17, 13, PHOTOMETRIC_RGB, 300, RESUNIT_INCH, 300, true},
                                         TiffcpSource{"Grey16", 16, 1, 19, 11, PHOTOMETRIC_MINISBLACK, 72, RESUNIT_NONE, 72, false}),
                         [](const testing::TestParamInfo<TiffcpSource>& info) { return std::string(info.param.name); });

// An 8-bit grey Deflate file written by libtiff whose every strip (rowsPerStrip rows, dividing
// the height) holds the same pixels: zlib compresses them once and libtiff stores the result
// as each strip's raw data, so a file claiming hundreds of megabytes takes a moment to make.
Bytes RepeatedStripFile(uint32_t width, uint32_t height, uint32_t rowsPerStrip, const Bytes& strip)
{
    // Packs the one strip with zlib at level 9. compressBound sizes the buffer for the worst case,
    // compress2 writes back the size it used, and the vector is cut to that size.
    uLongf packedSize = compressBound(static_cast<uLong>(strip.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, strip.data(), static_cast<uLong>(strip.size()), 9), Z_OK);
    packed.resize(packedSize);

    ZavTest::CollectLibtiffMessages collect;
    ZavTest::MemoryFile file;
    // Opens the memory file for writing in little-endian order, per libtiff's w and l mode
    // letters.
    TIFF* tif = ZavTest::OpenMemory(file, "wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Stores the same packed bytes as every strip, height / rowsPerStrip of them. rowsPerStrip
    // must divide height, or the last rows get no strip. For 25600 rows at 256 rows a strip, that
    // is 100 strips.
    for (uint32_t s = 0; s < height / rowsPerStrip; ++s) {
        EXPECT_EQ(TIFFWriteRawStrip(tif, s, packed.data(), static_cast<tmsize_t>(packed.size())),
                  static_cast<tmsize_t>(packed.size()));
    }
    TIFFClose(tif);
    EXPECT_EQ(ZavTest::LibtiffMessages(), "");
    return file.bytes;
}

// libtiff's own reading of one strip of such a file: what every strip holds.
Bytes LibtiffStrip(const Bytes& bytes, uint32_t strip)
{
    ZavTest::MemoryFile file{bytes, 0};
    TIFF* tif = ZavTest::OpenMemory(file, "r");
    if (tif == nullptr) {
        return {};
    }
    // TIFFStripSize gives the decoded size of a full strip, which fits every strip of these files
    // since each one is full.
    Bytes pixels(static_cast<std::size_t>(TIFFStripSize(tif)));
    const tmsize_t got = TIFFReadEncodedStrip(tif, strip, pixels.data(), static_cast<tmsize_t>(pixels.size()));
    TIFFClose(tif);
    // A negative result means libtiff failed. It becomes an empty vector, which no expected strip
    // equals.
    pixels.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return pixels;
}

// A 25600 x 25600 grey image of one shade in some 600 KB of Deflate strips, sound for libtiff,
// would take 655 MB: refused with its size before anything is allocated. An image of exactly
// 256 MiB is read whole.
TEST(TIFFOracleTest, PicturesPast256MiBAreRefused)
{
    // Builds rows whose bytes depend on both column and row (i % width plus three times the row,
    // truncated to 8 bits), so a row decoded into the wrong place would not match.
    const auto strip = [](uint32_t width, uint32_t rows) {
        Bytes pixels(std::size_t{width} * rows);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(i % width + i / width * 3);
        }
        return pixels;
    };
    // One strip of 256 rows of zeros. Repeated 100 times, it claims 25600 x 25600 = 655360000
    // bytes while the file stays under a megabyte.
    const Bytes large(std::size_t{25600} * 256, 0);
    const Bytes huge = RepeatedStripFile(25600, 25600, 256, large);
    EXPECT_LT(huge.size(), 1000000u);
    // libtiff decodes the last strip, index 99, to the zero rows. The file is therefore sound, and
    // the refusal below comes from the reader's size limit.
    EXPECT_EQ(LibtiffStrip(huge, 99), large);
    try {
        OurRead(huge);
        ADD_FAILURE() << "a 655 MB picture was read";
    } catch (const Pixmill::ImageException& e) {
        EXPECT_STREQ(e.what(), "The TIFF image is too large to read (655360000 bytes, at most 268435456)");
    }

    // 16384 x 16384 at 8 bits is 268435456 bytes, exactly the limit. It is stored as 32 strips of
    // 512 rows, the last being index 31.
    const Bytes rows = strip(16384, 512);
    const Bytes limit = RepeatedStripFile(16384, 16384, 512, rows);
    EXPECT_EQ(LibtiffStrip(limit, 31), rows);
    const Pixmill::Image image = OurRead(limit);
    ASSERT_EQ(image.GetDataSize(), std::size_t{256} << 20);
    EXPECT_EQ(image.GetXResolution(), 300u);
    // Steps through the image one strip's worth at a time, 16384 x 512 = 8388608 bytes, for 32
    // steps, comparing each step with the repeated rows. The first mismatch stops the test and
    // shows its offset.
    for (std::size_t at = 0; at < image.GetDataSize(); at += rows.size()) {
        ASSERT_TRUE(std::equal(rows.begin(), rows.end(), image.GetData().begin() + static_cast<std::ptrdiff_t>(at))) << at;
    }
}

// A PNM file's pixel bytes (P5 grey or P6 RGB, maxval 255), as djpeg writes them.
Bytes PnmPixels(const std::string& pnm, uint32_t& width, uint32_t& height)
{
    // Reads the magic, width, height and maxval as white-space separated tokens. magic and maxval
    // are read only to move past them, and the caller checks width and height.
    std::istringstream in(pnm);
    std::string magic;
    unsigned maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();  // the single white-space character before the pixels
    // Everything after that character is pixel data: width x height bytes for P5, and three times
    // that for P6.
    const std::string rest(std::istreambuf_iterator<char>(in), {});
    return ToBytes(rest);
}

// For one and three components, builds a JPEG-compressed TIFF whose strips are separate JPEG
// streams. The reader's pixels must equal djpeg's decoding of those same streams, row for row.
TEST(TIFFOracleTest, JPEGStripsMatchDjpeg)
{
    ZavTest::TempDir dir;
    for (const int components : {1, 3}) {
        SCOPED_TRACE(components);
        const uint32_t width = 45, rowsPerStrip = 16, height = 40;
        // Two strips of 16 rows and one of 8, each a JPEG stream of its own.
        PixmillTest::TIFFBuilder builder = PixmillTest::TIFFBuilder::Baseline(width, height, 8, components, 7, false, rowsPerStrip);
        // Tag 262 is the photometric interpretation: 1 for the grey streams and 2 (RGB) for three
        // components.
        builder.Set(262, PixmillTest::kShort, {components == 1 ? 1u : 2u});
        Bytes expected;
        for (uint32_t first = 0; first < height; first += rowsPerStrip) {
            // The last strip gets the remaining 40 - 32 = 8 rows.
            const uint32_t rows = std::min(rowsPerStrip, height - first);
            Bytes source(std::size_t{width} * rows * components);
            for (std::size_t i = 0; i < source.size(); ++i) {
                // A deterministic pattern that changes with position and with the strip's first
                // row, so strips placed out of order would not match.
                source[i] = static_cast<uint8_t>((i * 13 + first * 7) ^ (i / 41));
            }
            const Bytes jpeg = ZavTest::WriteJPEG(width, rows, {.components = components, .quality = 80}, [&](uint32_t y) {
                return source.data() + std::size_t{y} * width * components;
            });
            builder.Strip(jpeg);
            const auto djpeg = Tool(ZAV_DJPEG, {"-pnm", dir.Write("strip.jpg", ToString(jpeg))});
            ASSERT_EQ(djpeg.status, 0) << djpeg.err;
            uint32_t w = 0, h = 0;
            const Bytes lines = PnmPixels(djpeg.out, w, h);
            ASSERT_EQ(w, width);
            ASSERT_EQ(h, rows);
            // djpeg's lines are appended in strip order, building the whole image the reader must
            // produce.
            expected.insert(expected.end(), lines.begin(), lines.end());
        }
        const Pixmill::Image image = OurRead(ToBytes(builder.Build()));
        EXPECT_EQ(image.GetSamplesPerPixel(), static_cast<uint32_t>(components));
        EXPECT_EQ(image.GetData(), expected);
    }
}

}  // namespace
