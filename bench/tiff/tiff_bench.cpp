// Reading LZW and Deflate TIFF files with the image library against libtiff, on the same
// files in one run. Files: written by libtiff (strips of 64 rows, with and without predictor
// 2, and one file in big-endian order) and by the image library's own writer (one strip).
// Both sides read the whole image from memory into one pixel buffer: ours with
// ImageIO::ReadFromTIFFFormat from a seekable stream, libtiff with TIFFReadEncodedStrip for
// every strip. Prints MB/s of decoded pixels and our time divided by libtiff's (below 1:
// faster).
// Usage: tiff_bench [repetitions]   (best of the repetitions is kept, ours and libtiff's
// measured in turns; default 5)
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "support/libtiff_image.h"

#include "image/image_io.h"

namespace {

using namespace ZavBench;

struct File {
    std::string name;
    Bytes bytes;
};

Bytes OurFile(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t bits, uint16_t compression)
{
    const Pixmill::Image image(bits, 1, width, height, pixels);
    std::ostringstream out;
    image.WriteToTIFFFormat(out, compression);
    const std::string s = out.str();
    return Bytes(s.begin(), s.end());
}

Bytes ReadOurs(const Bytes& file)
{
    SpanBuffer buffer(file);
    std::istream in(&buffer);
    return std::move(Pixmill::ImageIO::ReadFromTIFFFormat(in).GetData());
}

Bytes ReadLibtiff(const Bytes& file)
{
    Bytes pixels = ZavTest::LibtiffDecodeStrips(file);
    if (pixels.empty()) {
        std::fprintf(stderr, "libtiff could not read a file\n");
        std::exit(1);
    }
    return pixels;
}

void Bench(const File& file, const Bytes& pixels)
{
    if (ReadOurs(file.bytes) != pixels || ReadLibtiff(file.bytes) != pixels) {
        std::fprintf(stderr, "%s: a reader decoded other pixels\n", file.name.c_str());
        std::exit(1);
    }
    const auto [ours, libtiff] = BestSecondsInTurns([&file] { ReadOurs(file.bytes); }, [&file] { ReadLibtiff(file.bytes); });
    Report(file.name, pixels.size(), ours, libtiff, "libtiff");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        gRepetitions = std::max(1, std::atoi(argv[1]));
    }
    const uint32_t width = 4096;
    const uint32_t height = 2048;
    const Bytes photo = ImageData(width, height, 1, 7);

    // A label: 1-bit, mostly white, with bars and text-like blocks (4 x 6 inches at 300 dpi).
    const uint32_t labelWidth = 1200;
    const uint32_t labelHeight = 1800;
    Bytes label(static_cast<size_t>(labelWidth / 8) * labelHeight, 0);
    for (uint32_t y = 100; y < labelHeight - 100; ++y) {
        for (uint32_t x = 10; x < labelWidth / 8 - 10; ++x) {
            const bool bars = y > 1200 && y < 1500 && (x * 7 + x / 3) % 5 < 2;
            const bool text = y % 60 < 40 && y < 1000 && (x * 13 + y / 60) % 7 < 4;
            label[static_cast<size_t>(y) * (labelWidth / 8) + x] = bars ? 0xFF : text ? static_cast<uint8_t>(0x5A ^ (y % 40)) : 0;
        }
    }

    auto libtiff = [](const Bytes& pixels, uint32_t w, uint32_t h, uint16_t bits, uint16_t compression, uint16_t predictor,
                      bool bigEndian) {
        ZavTest::LibtiffWriteOptions options;
        options.compression = compression;
        options.predictor = predictor;
        options.rowsPerStrip = 64;
        options.bigEndian = bigEndian;
        return ZavTest::LibtiffWrite(pixels, w, h, bits, 1, options);
    };
    const File files[] = {
        {"libtiff LZW 8 MiB grey", libtiff(photo, width, height, 8, COMPRESSION_LZW, PREDICTOR_NONE, false)},
        {"libtiff LZW pred. 2, MM", libtiff(photo, width, height, 8, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, true)},
        {"libtiff Deflate 8 MiB grey", libtiff(photo, width, height, 8, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, false)},
        {"libtiff Deflate pred. 2", libtiff(photo, width, height, 8, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, false)},
        {"our LZW 8 MiB grey", OurFile(photo, width, height, 8, 5)},
        {"our Deflate 8 MiB grey", OurFile(photo, width, height, 8, 8)},
        {"libtiff LZW 1-bit label", libtiff(label, labelWidth, labelHeight, 1, COMPRESSION_LZW, PREDICTOR_NONE, false)},
        {"libtiff Deflate 1-bit label", libtiff(label, labelWidth, labelHeight, 1, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, false)},
    };
    for (const File& file : files) {
        Bench(file, file.name.find("label") != std::string::npos ? label : photo);
    }
    return 0;
}
