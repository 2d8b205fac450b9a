// The filter's own output drawn again: a raster job written by libcups goes through the
// built rastertozav (the sample ZOLC PPD, raw and MORVO graphics), and zavtool render of
// its command stream must show the first page's pixels, placed where the printer would
// place them. libtiff reads the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_zavtool.h"
#include "support/libtiff_image.h"
#include "support/process.h"
#include "support/raster_writer.h"

namespace {

using ZavTest::ProcessResult;
using ZavTest::RasterPage;

// A label page: a frame and rectangles of deterministic sizes inside `area` (left, top,
// right, bottom, exclusive), whose corners are black so it is the page's bounding box.
RasterPage LabelPage(uint32_t width, uint32_t height, uint32_t dpi, const uint32_t area[4], uint32_t seed)
{
    RasterPage page = RasterPage::Blank(width, height, dpi);
    const uint32_t left = area[0], top = area[1], right = area[2], bottom = area[3];
    const auto fill = [&page](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                page.SetPixel(x, y);
            }
        }
    };
    fill(left, top, right, top + 2);
    fill(left, bottom - 2, right, bottom);
    fill(left, top, left + 3, bottom);
    fill(right - 3, top, right, bottom);
    uint32_t state = seed;
    const auto next = [&state](uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    };
    for (int i = 0; i < 40; ++i) {
        const uint32_t x = left + 5 + next(right - left - 40);
        const uint32_t y = top + 5 + next(bottom - top - 40);
        fill(x, y, x + 1 + next(30), y + 1 + next(30));
    }
    return page;
}

bool PageBlack(const RasterPage& page, int64_t x, int64_t y)
{
    if (x < 0 || y < 0 || x >= page.width || y >= page.height) {
        return false;
    }
    const size_t at = static_cast<size_t>(y) * page.RowBytes() + static_cast<size_t>(x) / 8;
    return (page.data[at] & (0x80u >> (x % 8))) != 0;
}

struct RoundTrip {
    std::string name;
    std::vector<RasterPage> pages;  // the picture shows the first
    std::string resolution;         // zavtool's -r word
    uint32_t canvasWidth;
    uint32_t canvasHeight;
    // Where the page's pixel (0, 0) lands on the canvas.
    int64_t shiftX;
    int64_t shiftY;
};

std::string FilterJob(const std::vector<RasterPage>& pages, const std::string& compression)
{
    ZavTest::ProcessOptions options;
    options.args = {"1", "user", "title", "1", "LabelGap=20 Compression=" + compression};
    options.env["PPD"] = std::string(ZAV_SOURCE_DIR) + "/samples/zav-zolc.ppd";
    options.input = ZavTest::WriteRasterWithCups(pages, ZavTest::CupsRasterMode::Plain);
    const ProcessResult r = ZavTest::RunProcess(ZAV_RASTERTOZAV, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The type field of the stream's first graphic: '1' raw rows, '3' MORVO.
char FirstGraphicType(const std::string& stream)
{
    const size_t at = stream.find("{SG;");
    // "{SG;" then four fields of four digits and their commas.
    return at == std::string::npos || at + 24 >= stream.size() ? '?' : stream[at + 24];
}

TEST(RenderFilterTest, TheFiltersLabelsDrawnAgain)
{
    const uint32_t whole203[4] = {0, 0, 812, 1218};
    const uint32_t whole300[4] = {0, 0, 1200, 1800};
    // The box of the filter's worked example at 203 dpi: (100, 50) is sent as 125 and 62
    // tenths of a millimetre, which are 100 and 49 dots at 8 dots per millimetre; column
    // 100 rounds to byte column 13, dot 104.
    const uint32_t box203[4] = {100, 50, 300, 250};
    const RasterPage label = LabelPage(812, 1218, 203, whole203, 1);
    const RasterPage other = LabelPage(812, 1218, 203, whole203, 2);
    // A 4 x 6 inch page: 1016 x 1524 tenths, 20 of gap: 812 x 1235 dots at 8 per
    // millimetre, 1219 x 1852 at 12.
    const std::vector<RoundTrip> cases = {
        {"4 x 6 in at 203 dpi", {label}, "203", 812, 1235, 0, 0},
        {"first of two labels", {label, other}, "203", 812, 1235, 0, 0},
        {"offset graphic", {LabelPage(812, 1218, 203, box203, 3)}, "203", 812, 1235, 4, -1},
        {"4 x 6 in at 300 dpi", {LabelPage(1200, 1800, 300, whole300, 4)}, "300dpi", 1219, 1852, 0, 0},
    };
    for (const RoundTrip& c : cases) {
        for (const std::string compression : {"None", "MORVO"}) {
            SCOPED_TRACE(c.name + ", " + compression);
            const std::string stream = FilterJob(c.pages, compression);
            EXPECT_EQ(FirstGraphicType(stream), compression == "None" ? '1' : '3');
            const ProcessResult r = ZavTest::RunZavtool({"render", "-r", c.resolution}, stream);
            ASSERT_EQ(r.status, 0) << r.err;
            const ZavTest::LibtiffImage picture = ZavTest::LibtiffRead(std::vector<uint8_t>(r.out.begin(), r.out.end()));
            ASSERT_TRUE(picture.opened);
            EXPECT_EQ(picture.messages, "");
            EXPECT_EQ(picture.photometric, PHOTOMETRIC_MINISWHITE);
            ASSERT_EQ(picture.width, c.canvasWidth);
            ASSERT_EQ(picture.height, c.canvasHeight);
            const size_t rowBytes = (picture.width + 7) / 8;
            ASSERT_EQ(picture.pixels.size(), rowBytes * picture.height);
            uint64_t wrong = 0;
            uint64_t black = 0;
            for (uint32_t y = 0; y < picture.height; ++y) {
                for (uint32_t x = 0; x < picture.width; ++x) {
                    const bool drawn = (picture.pixels[y * rowBytes + x / 8] & (0x80u >> (x % 8))) != 0;
                    wrong += drawn != PageBlack(c.pages[0], x - c.shiftX, y - c.shiftY);
                    black += drawn;
                }
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_GT(black, 1000u);
        }
    }
}

}  // namespace
