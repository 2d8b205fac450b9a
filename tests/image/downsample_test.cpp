// Bitmap::Downsample: the dither each resolution chooses, where the corners go under each
// rotation, fill bits, the source kinds and the refusals; and the threshold matrices'
// properties (a dot never turns black as the grey rises; the high-resolution screen's
// documented entries and bounds).
#include "bitmap_fixtures.h"

#include "image/bitmap.h"
#include "image/dither.h"
#include "image/downsample.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using Pixmill::Bitmap;
using PixmillTest::BlackPixels;
using Pixmill::Image;
using Pixmill::Rectangle;

namespace {

Image Uniform(uint32_t width, uint32_t height, uint8_t grey)
{
    return Image(8, 1, width, height, std::vector<uint8_t>(std::size_t{width} * height, grey));
}

// 8-bit grey with the given pixels black (0), the rest white (255): levels no dither changes.
Image BlackAt(uint32_t width, uint32_t height, const std::vector<std::pair<uint32_t, uint32_t>>& black)
{
    Image image = Uniform(width, height, 255);
    for (const auto& [x, y] : black) {
        image.GetData()[std::size_t{y} * width + x] = 0;
    }
    return image;
}

TEST(DownsampleTest, TableOfDitherChoiceRotationCornersAndFillBits)
{
    const Image grey128 = Uniform(32, 32, 128);
    const Image topLeftBlack = BlackAt(4, 4, {{0, 0}});
    const Image black = Uniform(4, 4, 0);
    const Bitmap topLeftBitmap = PixmillTest::WithPixels(4, 4, {{0, 0}});
    struct Case {
        const char* name;
        const Image* source;
        Rectangle area;
        double scale;
        int rotation;
        uint32_t resolution;
        std::vector<uint8_t> firstBytes;  // the output's first pixel bytes
        std::vector<std::pair<uint32_t, uint32_t>> black;  // all black pixels; checked when firstBytes is empty
    };
    // Grey 128 along row 0, x 0 to 7: pattern level 4 gives 1001 1001; TL 13 192 33 240 13 200
    // 41 244 gives 0101 0101; TM 159 192 113 49 144 200 125 61 gives 1100 1100; TH 80 199 231
    // 239 180 61 29 13 gives 0111 1000.
    const Case cases[] = {
        {"pattern dither", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 4294967295u, {0x99}, {}},
        {"low resolution 1", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 1, {0x55}, {}},
        {"low resolution 200", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 200, {0x55}, {}},
        {"medium resolution 0", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 0, {0xCC}, {}},
        {"medium resolution 201", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 201, {0xCC}, {}},
        {"medium resolution 399", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 399, {0xCC}, {}},
        {"high resolution 400", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 400, {0x78}, {}},
        {"high resolution 4294967294", &grey128, Rectangle(0, 0, 320, 320), 1, 0, 4294967294u, {0x78}, {}},
        // Corners: the source's top-left pixel under each turn, output the same size.
        {"rotation 0", &topLeftBlack, Rectangle(0, 0, 40, 40), 1, 0, 300, {}, {{0, 0}}},
        {"rotation 1 (clockwise)", &topLeftBlack, Rectangle(0, 0, 40, 40), 1, 1, 300, {}, {{3, 0}}},
        {"rotation 2", &topLeftBlack, Rectangle(0, 0, 40, 40), 1, 2, 300, {}, {{3, 3}}},
        {"rotation 3 (counter-clockwise)", &topLeftBlack, Rectangle(0, 0, 40, 40), 1, 3, 300, {}, {{0, 3}}},
        {"bitmap rotation 1", &topLeftBitmap, Rectangle(0, 0, 40, 40), 1, 1, 300, {}, {{3, 0}}},
        {"bitmap rotation 3", &topLeftBitmap, Rectangle(0, 0, 40, 40), 1, 3, 300, {}, {{0, 3}}},
        {"scale 2, rotation 2", &topLeftBlack, Rectangle(0, 0, 40, 40), 2, 2, 300, {}, {{6, 6}, {7, 6}, {6, 7}, {7, 7}}},
        // Fill bits: black everywhere, but never in a row's padding.
        {"width 12", &grey128, Rectangle(0, 0, 120, 10), 1, 0, 1, {0x55, 0x50}, {}},
        {"width 1", &topLeftBlack, Rectangle(0, 0, 10, 10), 1, 0, 300, {0x80}, {}},
        {"width 9 of black", &black, Rectangle(0, 0, 90, 10), 1, 0, 300, {0xFF, 0x80}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap out = Bitmap::Downsample(*c.source, c.area, c.scale, c.rotation, c.resolution);
        if (!c.firstBytes.empty()) {
            ASSERT_GE(out.GetDataSize(), c.firstBytes.size());
            EXPECT_EQ(std::vector<uint8_t>(out.GetData().begin(), out.GetData().begin() + c.firstBytes.size()), c.firstBytes);
        } else {
            EXPECT_EQ(BlackPixels(out), c.black);
        }
        // Padding bits stay 0 in every row.
        const uint32_t used = out.GetWidth() % 8;
        for (uint32_t y = 0; used != 0 && y < out.GetHeight(); ++y) {
            EXPECT_EQ(out.GetData()[(y + 1) * out.GetBytesPerRow() - 1] & (0xFF >> used), 0) << "row " << y;
        }
    }
}

TEST(DownsampleTest, SizeOriginResolutionAndPixelForPixel)
{
    std::mt19937 rng(4);
    Image source = Uniform(16, 16, 255);
    for (auto& level : source.GetData()) {
        level = rng() % 2 == 0 ? 0 : 255;
    }
    source.SetResolution(203, 406);
    int pure = -1;
    const Bitmap same = Bitmap::Downsample(source, Rectangle(5, 7, 165, 167), 1, 0, 203, &pure);
    EXPECT_EQ(same.GetWidth(), 16u);
    EXPECT_EQ(same.GetHeight(), 16u);
    EXPECT_EQ(same.GetOrigin(), Pixmill::Point(5, 7));
    EXPECT_EQ(same.GetXResolution(), 203u);
    EXPECT_EQ(same.GetYResolution(), 406u);
    EXPECT_EQ(pure, 256);
    const Bitmap doubled = Bitmap::Downsample(source, Rectangle(0, 0, 160, 160), 2, 0, 203);
    EXPECT_EQ(doubled.GetWidth(), 32u);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            EXPECT_EQ(doubled.GetPixel(x, y), source.GetData()[(y / 2) * 16 + x / 2] == 0);
            if (x < 16 && y < 16) {
                EXPECT_EQ(same.GetPixel(x, y), source.GetData()[y * 16 + x] == 0);
            }
        }
    }
    // The size is truncated: 15 units at scale 1 are one pixel, 9 none.
    EXPECT_EQ(Bitmap::Downsample(source, Rectangle(0, 0, 15, 9), 1, 0, 203).GetWidth(), 1u);
    EXPECT_EQ(Bitmap::Downsample(source, Rectangle(0, 0, 15, 9), 1, 0, 203).GetHeight(), 0u);
}

TEST(DownsampleTest, SourceKindsAndPureCounts)
{
    // Colour: the luminance of the first three samples; RGB (255, 0, 0) is 76.
    EXPECT_EQ(Pixmill::Luminance(255, 0, 0), 76);
    EXPECT_EQ(Pixmill::Luminance(255, 255, 255), 255);
    EXPECT_EQ(Pixmill::Luminance(0, 0, 255), 29);
    const Image red(8, 3, 1, 1, std::vector<uint8_t>{255, 0, 0});
    const Image redAlpha(8, 4, 1, 1, std::vector<uint8_t>{255, 0, 0, 0});
    const Image grey76 = Uniform(1, 1, 76);
    for (const uint32_t resolution : {200u, 300u, 600u}) {
        // (0, 0) of each matrix: 13, 159, 80; grey 76 is black only under the last two.
        const bool black = resolution != 200;
        EXPECT_EQ(Bitmap::Downsample(red, Rectangle(0, 0, 10, 10), 1, 0, resolution).GetPixel(0, 0), black);
        EXPECT_EQ(Bitmap::Downsample(redAlpha, Rectangle(0, 0, 10, 10), 1, 0, resolution).GetPixel(0, 0), black);
        EXPECT_EQ(Bitmap::Downsample(grey76, Rectangle(0, 0, 10, 10), 1, 0, resolution).GetPixel(0, 0), black);
    }

    // 1-bit: a Bitmap is copied as it is, another 1-bit image inverted; every pixel is pure.
    std::mt19937 rng(5);
    const Bitmap bits = PixmillTest::Random(rng, 21, 9, 0.4);
    int pure = -1;
    const Bitmap copied = Bitmap::Downsample(bits, Rectangle(0, 0, 210, 90), 1, 0, 300, &pure);
    EXPECT_EQ(PixmillTest::Pixels(copied), PixmillTest::Pixels(bits));
    EXPECT_EQ(pure, 21 * 9);
    const Bitmap inverted = Bitmap::Downsample(Image(1, 1, 21, 9, bits.GetData()), Rectangle(0, 0, 210, 90), 1, 0, 300);
    std::vector<bool> flipped = PixmillTest::Pixels(bits);
    flipped.flip();
    EXPECT_EQ(PixmillTest::Pixels(inverted), flipped);

    // Pure levels: the pattern dither's above 240 and up to 30, the matrices' 0 and 255.
    struct PureCase {
        uint8_t grey;
        uint32_t resolution;
        int pure;
    };
    const PureCase pureCases[] = {{241, 4294967295u, 4}, {240, 4294967295u, 0}, {30, 4294967295u, 4}, {31, 4294967295u, 0},
                                  {0, 300, 4},           {255, 600, 4},         {1, 200, 0},          {254, 300, 0}};
    for (const auto& c : pureCases) {
        Bitmap::Downsample(Uniform(2, 2, c.grey), Rectangle(0, 0, 20, 20), 1, 0, c.resolution, &pure);
        EXPECT_EQ(pure, c.pure) << int(c.grey) << " at " << c.resolution;
    }
}

// An image that claims rows shorter than its width needs.
class ShortRows : public Image {
public:
    ShortRows() : Image(8, 1, 4, 2) { GetData().resize(2); }
    uint32_t GetBytesPerRow() const override { return 1; }
};

TEST(DownsampleTest, RefusalsComeBeforeAnyOutput)
{
    const Image grey = Uniform(4, 4, 0);
    Image wrongSize = grey;
    wrongSize.GetData().pop_back();
    const ShortRows shortRows;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Image source;
        Rectangle area;
        double scale;
        int rotation;
        const char* message;
    };
    const Case cases[] = {
        {"two channels", Image(8, 2, 4, 4), Rectangle(0, 0, 40, 40), 1, 4, "Cannot downsample images that do not have 1, 3 or 4 channels"},
        {"16 bits", Image(16, 1, 4, 4), Rectangle(0, 0, 40, 40), 1, 4, "Cannot downsample images that do not have 8 bits per sample or 1-bit monochrome"},
        {"1-bit RGB", Image(1, 3, 4, 4), Rectangle(0, 0, 40, 40), 1, 0, "Cannot downsample images that do not have 8 bits per sample or 1-bit monochrome"},
        {"inverted area", grey, Rectangle(40, 0, 0, 40), 1, 0, "Invalid size"},
        {"upside-down area", grey, Rectangle(0, 40, 40, 0), 1, 0, "Invalid size"},
        {"negative scale", grey, Rectangle(0, 0, 40, 40), -1, 0, "Invalid scale"},
        {"scale not a number", grey, Rectangle(0, 0, 40, 40), nan, 0, "Invalid scale"},
        {"infinite scale", grey, Rectangle(0, 0, 40, 40), inf, 0, "Invalid scale"},
        {"wider than 32 bits", grey, Rectangle(0, 0, 4000000000u, 1), 100, 0, "Bitmap size too large"},
        {"beyond 4 GiB", grey, Rectangle(0, 0, 4000000000u, 4000000000u), 10, 0, "Bitmap size too large"},
        {"data of another size", wrongSize, Rectangle(0, 0, 40, 40), 1, 0, "Source data does not match size"},
        {"empty source", Image(8, 1, 0, 4), Rectangle(0, 0, 40, 40), 1, 0, "Cannot downsample an empty image"},
        {"rotation 4", grey, Rectangle(0, 0, 40, 40), 1, 4, "Unknown rotation"},
        {"rotation -1", grey, Rectangle(0, 0, 40, 40), 1, -1, "Unknown rotation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pure = -7;
        PixmillTest::ExpectBitmapError([&] { Bitmap::Downsample(c.source, c.area, c.scale, c.rotation, 300, &pure); }, c.message);
        EXPECT_EQ(pure, -7);
    }
    PixmillTest::ExpectBitmapError([&] { Bitmap::Downsample(shortRows, Rectangle(0, 0, 40, 20), 1, 0, 300); },
                                   "Source data does not match size");
}

template <typename Dither, std::size_t N>
void ExpectMonotone(const char* name)
{
    SCOPED_TRACE(name);
    for (uint32_t y = 0; y < N; ++y) {
        for (uint32_t x = 0; x < N; ++x) {
            // Black at the darkest levels, white at 255, and never black again once white.
            EXPECT_EQ(Dither::GetBit(x, y, 12), 1u);
            EXPECT_EQ(Dither::GetBit(x, y, 255), 0u);
            for (uint32_t grey = 0; grey < 255; ++grey) {
                ASSERT_LE(Dither::GetBit(x, y, static_cast<uint8_t>(grey + 1)), Dither::GetBit(x, y, static_cast<uint8_t>(grey)))
                    << "cell " << x << "," << y << " grey " << grey;
            }
        }
    }
}

TEST(DitherTest, ThresholdMatricesOnlyEverTurnDotsWhiteAsTheGreyRises)
{
    ExpectMonotone<Pixmill::LowResolutionDither, 16>("TL");
    ExpectMonotone<Pixmill::MediumResolutionDither, 16>("TM");
    ExpectMonotone<Pixmill::HighResolutionDither, 32>("TH");
    // The pattern dither is not nested from level to level, but its black count never grows
    // as the grey rises.
    int previous = 17;
    for (uint32_t grey = 0; grey < 256; ++grey) {
        int black = 0;
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                black += static_cast<int>(Pixmill::PatternDither::GetBit(x, y, static_cast<uint8_t>(grey)));
            }
        }
        EXPECT_LE(black, previous) << grey;
        previous = black;
    }
}

TEST(DitherTest, HighResolutionScreenKeepsItsDocumentedShape)
{
    const auto& th = Pixmill::kHighResolutionThresholds;
    const std::vector<std::vector<int>> firstRows = {
        {80, 199, 231, 239, 180, 61, 29, 13, 76, 196, 227, 241, 183, 64, 32, 16, 79, 199, 230, 240, 180, 61, 29, 13, 77, 196, 228, 242, 183, 64, 33, 17},
        {104, 136, 184, 216, 152, 124, 69, 37, 100, 132, 186, 218, 154, 127, 72, 40, 103, 135, 184, 216, 152, 125, 69, 37, 101, 133, 186, 218, 154, 128, 72, 40},
        {152, 112, 49, 80, 104, 136, 204, 172, 148, 114, 51, 82, 106, 138, 207, 175, 151, 113, 49, 81, 105, 137, 204, 172, 148, 115, 51, 83, 107, 139, 207, 176},
        {208, 88, 17, 13, 41, 160, 231, 244, 210, 90, 19, 13, 43, 162, 233, 244, 208, 89, 17, 13, 41, 160, 232, 244, 210, 91, 19, 13, 43, 162, 234, 244},
    };
    for (std::size_t y = 0; y < 4; ++y) {
        EXPECT_EQ(std::vector<int>(th[y].begin(), th[y].end()), firstRows[y]) << "row " << y;
    }
    int low = 0, high = 0, largestVariation = 0;
    for (std::size_t y = 0; y < 32; ++y) {
        for (std::size_t x = 0; x < 32; ++x) {
            EXPECT_GE(th[y][x], 13);
            EXPECT_LE(th[y][x], 244);
            low += th[y][x] == 13;
            high += th[y][x] == 244;
            largestVariation = std::max(largestVariation, std::abs(th[y][x] - th[y % 8][x % 8]));
        }
    }
    EXPECT_EQ(low, 51);
    EXPECT_EQ(high, 47);
    EXPECT_LE(largestVariation, 8);  // cells repeat with variations of a few levels
    // A clustered dot: in each 8 x 8 cell the darkest-printing entry (the dot's middle) has
    // a neighbour that is at least 230 too, so the dot starts as a cluster, not a lone pixel.
    for (std::size_t cy = 0; cy < 32; cy += 8) {
        for (std::size_t cx = 0; cx < 32; cx += 8) {
            EXPECT_EQ(th[cy + 3][cx + 7], 244);
            EXPECT_GE(std::max(th[cy + 2][cx + 6], th[cy + 4][cx + 7]), 230);
        }
    }
    // Two entries of the given matrices, straight from their tables.
    EXPECT_EQ(Pixmill::kLowResolutionThresholds[4][15], 245);
    EXPECT_EQ(Pixmill::kMediumResolutionThresholds[15][15], 32);
}

}  // namespace
