// zavtool render on a full 4 x 6 inch label (812 x 1218 dots at 203 dpi), its graphic sent
// raw and MORVO-compressed, against two peers measured in the same run on the same label:
//   filter    the ZOLC filter writing that command stream from the page (the way there)
//   libtiff   libtiff decoding every strip of the picture render wrote (as tiffinfo -d)
// Ours is the whole command: label size line, graphic read and decoded, pasted into the
// canvas, canvas written as a TIFF file (into a buffer that only counts). Prints MB/s of
// the canvas's pixel bytes and our time divided by the peer's (below 1: faster).
// Memory freed by one run is kept for the next (mallopt): otherwise the C library hands the
// canvas and the graphic back to the system after every run, and the page faults of taking
// them again (most of the time on a virtual machine) would be measured instead of the code.
// Usage: render_bench [repetitions]   (best of the repetitions is kept; default 5)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>

#include "bench/bench_support.h"
#include "support/libtiff_image.h"

#include "filter/option_store.h"
#include "filter/raster_reader.h"
#include "filter/zolc_filter.h"
#include "image/bitmap.h"
#include "tool/render.h"

namespace {

using namespace ZavBench;

constexpr uint32_t kWidth = 812;
constexpr uint32_t kHeight = 1218;
constexpr uint32_t kDotsPerMillimetre = 8;  // 203 dpi
// Each measurement repeats the operation, so one run takes well over the clock's grain.
constexpr int kLoops = 50;

// A shipping label: a frame, lines of text-like blocks, a barcode and large digits.
Pixmill::Bitmap LabelPage()
{
    Pixmill::Bitmap page(kWidth, kHeight);
    const auto fill = [&page](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                page.SetPixel(x, y, true);
            }
        }
    };
    // The frame on the page's edges: the graphic is the whole page, and lands exactly.
    fill(0, 0, kWidth, 6);
    fill(0, kHeight - 6, kWidth, kHeight);
    fill(0, 0, 6, kHeight);
    fill(kWidth - 6, 0, kWidth, kHeight);
    uint32_t state = 12345;
    const auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    for (uint32_t line = 0; line < 12; ++line) {
        const uint32_t y = 50 + line * 36;
        for (uint32_t x = 40; x < 740;) {
            const uint32_t word = 12 + next(60);
            fill(x, y, std::min<uint32_t>(x + word, 770), y + 22);
            x += word + 10 + next(10);
        }
    }
    for (uint32_t x = 40; x < 770;) {
        const uint32_t bar = 2 + next(8);
        fill(x, 520, std::min<uint32_t>(x + bar, 770), 900);
        x += bar + 2 + next(8);
    }
    for (uint32_t digit = 0; digit < 4; ++digit) {
        const uint32_t x = 60 + digit * 170;
        fill(x, 950, x + 120, 970);
        fill(x, 1130, x + 120, 1150);
        fill(x, 950, x + 20, 1150);
        fill(x + 100, 950, x + 120, 1150);
    }
    return page;
}

Kelpwood::CUPSPageHeader LabelHeader()
{
    Kelpwood::CUPSPageHeader header;
    header.pageSize.x = 288;  // 4 x 6 inches in points
    header.pageSize.y = 432;
    header.resolution.x = 203;
    header.resolution.y = 203;
    header.NumCopies = 1;
    return header;
}

// The filter's command stream for the page.
void WriteStream(Pixmill::Bitmap& page, const Kelpwood::OptionStore& options, std::ostream& out)
{
    std::istringstream none;
    Kelpwood::ZOLCFilter filter(none, out, options);
    filter.PrintPage(page, LabelHeader());
}

Pixmill::Bitmap RenderStream(const Bytes& stream)
{
    SpanBuffer buffer(stream);
    std::istream in(&buffer);
    const Pixmill::Size size = Kelpwood::ZAVTool::FindLabelSize(in, kDotsPerMillimetre);
    return Kelpwood::ZAVTool::RenderCommands(in, size, kDotsPerMillimetre);
}

void Bench(const std::string& mode, Pixmill::Bitmap& page)
{
    const Kelpwood::OptionStore options("PrintMethod=DirectThermal LabelGap=20 Compression=" + mode);
    std::ostringstream streamOut;
    WriteStream(page, options, streamOut);
    const std::string streamText = streamOut.str();
    const Bytes stream(streamText.begin(), streamText.end());
    const Pixmill::Bitmap canvas = RenderStream(stream);
    std::ostringstream pictureOut;
    canvas.Write(Pixmill::ImageFormat::TIFF, pictureOut);
    const std::string pictureText = pictureOut.str();
    const Bytes picture(pictureText.begin(), pictureText.end());

    // The label must come back whole: the page's rows at the top of the canvas, as libtiff
    // reads them too.
    if (ZavTest::LibtiffDecodeStrips(picture) != canvas.GetData()) {
        std::fprintf(stderr, "%s: libtiff read other pixels\n", mode.c_str());
        std::exit(1);
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
        if (canvas.GetRow(y) != page.GetRow(y)) {
            std::fprintf(stderr, "%s: row %u was drawn differently\n", mode.c_str(), y);
            std::exit(1);
        }
    }
    const char type = streamText[streamText.find("{SG;") + 24];
    std::printf("%s: command stream %zu bytes (graphic type %c), canvas %u x %u, picture %zu bytes\n", mode.c_str(),
                stream.size(), type, canvas.GetWidth(), canvas.GetHeight(), picture.size());

    const double ours = BestSeconds([&stream] {
        for (int i = 0; i < kLoops; ++i) {
            NullBuffer sink;
            std::ostream out(&sink);
            RenderStream(stream).Write(Pixmill::ImageFormat::TIFF, out);
        }
    });
    const double filter = BestSeconds([&page, &options] {
        for (int i = 0; i < kLoops; ++i) {
            NullBuffer sink;
            std::ostream out(&sink);
            WriteStream(page, options, out);
        }
    });
    const double libtiff = BestSeconds([&picture] {
        for (int i = 0; i < kLoops; ++i) {
            ZavTest::LibtiffDecodeStrips(picture);
        }
    });
    const uint64_t bytes = canvas.GetDataSize() * kLoops;
    Report("render 4x6 label, " + mode, bytes, ours, filter, "filter");
    Report("render 4x6 label, " + mode, bytes, ours, libtiff, "libtiff");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        gRepetitions = std::max(1, std::atoi(argv[1]));
    }
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    Pixmill::Bitmap page = LabelPage();
    Bench("None", page);
    Bench("MORVO", page);
    return 0;
}
