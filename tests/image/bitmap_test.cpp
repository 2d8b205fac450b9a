/*
 * Tests Pixmill::Bitmap, a one-bit-per-pixel image whose rows are padded to whole bytes with the
 * leftmost pixel in each byte's most significant bit. Each test builds small bitmaps, either from
 * raw bytes or through the fixtures, exercises one group of methods and checks the raw bytes or
 * the pixels read back through GetPixel. The randomized tests use fixed seeds, so a failure
 * repeats, and compare a method against a definition built from simpler checked accessors. Error
 * cases go through ExpectBitmapError, which demands the exact message text.
 */
#include "bitmap_fixtures.h"
#include "image/bitmap.h"

#include <gtest/gtest.h>
#include <random>

using Pixmill::Bitmap;
using Pixmill::BitmapException;
using Pixmill::Point;
using Pixmill::Rectangle;
using PixmillTest::Pixels;
using PixmillTest::ExpectBitmapError;
using PixmillTest::WithPixels;

namespace {


TEST(BitmapTest, ConstructorsSetLayoutOriginAndResolution)
{
    const Bitmap bitmap(Pixmill::Size(10, 3));
    EXPECT_EQ(bitmap.GetBitsPerSample(), 1u);
    EXPECT_EQ(bitmap.GetSamplesPerPixel(), 1u);
    // Width 10 needs two bytes per row, so three rows hold six bytes, all zero.
    EXPECT_EQ(bitmap.GetBytesPerRow(), 2u);
    EXPECT_EQ(bitmap.GetData(), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(bitmap.GetOrigin(), Point(0, 0));
    EXPECT_EQ(bitmap.GetXResolution(), 96u);

    const Bitmap empty;
    EXPECT_EQ(empty.GetWidth(), 0u);
    EXPECT_EQ(empty.GetHeight(), 0u);
    EXPECT_EQ(empty.GetDataSize(), 0u);

    const std::vector<uint8_t> rows = {0x80, 0x40, 0x01, 0xFF};
    // A 16 by 2 bitmap holds exactly four bytes, taken as given; 0x80 sets the top bit of byte 0,
    // so pixel (0, 0) reads black through the moving constructor too.
    EXPECT_EQ(Bitmap(rows, 16, 2).GetData(), rows);
    EXPECT_TRUE(Bitmap(std::vector<uint8_t>(rows), 16, 2).GetPixel(0, 0));
}

TEST(BitmapTest, SizesAreCheckedLikeImages)
{
    ExpectBitmapError([] { Bitmap b(UINT32_MAX, UINT32_MAX); }, "Bitmap size too large");
    // The data must be exactly bytesPerRow times height, here 4, so one byte short and one byte
    // over are both refused.
    ExpectBitmapError([] { Bitmap b(std::vector<uint8_t>(3), 16, 2); }, "Pixel data does not match the bitmap size");
    ExpectBitmapError([] { Bitmap b(std::vector<uint8_t>(5), 16, 2); }, "Pixel data does not match the bitmap size");
}

TEST(BitmapTest, PixelAddressingIsMostSignificantBitFirst)
{
    Bitmap bitmap(16, 2);
    bitmap.SetPixel(0, 0, true);
    bitmap.SetPixel(9, 1, true);
    bitmap.SetPixel(15, 1, true);
    // Pixel (x, y) is bit 7 - x % 8 of byte y * bytesPerRow + x / 8: (9, 1) is 0x40 and (15, 1) is
    // 0x01 of byte 3, together 0x41.
    EXPECT_EQ(bitmap.GetData(), (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x41}));
    bitmap.SetPixel(9, 1, false);
    EXPECT_EQ(bitmap.GetData()[3], 0x01);
    EXPECT_TRUE(bitmap.GetPixel(15, 1));
    EXPECT_FALSE(bitmap.GetPixel(9, 1));

    // Bounds follow the pixel width and height, so x 16 is refused even though it is the first
    // pixel past byte 1.
    ExpectBitmapError([&] { bitmap.GetPixel(16, 0); }, "Index out of range");
    ExpectBitmapError([&] { bitmap.GetPixel(0, 2); }, "Index out of range");
    ExpectBitmapError([&] { bitmap.SetPixel(16, 0, true); }, "Index out of range");
}

TEST(BitmapTest, RowAccess)
{
    Bitmap bitmap(std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}, 16, 2);
    EXPECT_EQ(bitmap.GetRow(1), (std::vector<uint8_t>{0x56, 0x78}));
    ExpectBitmapError([&] { bitmap.GetRow(2); }, "Index out of range");

    // SetRow takes only the first bytesPerRow bytes and refuses fewer.
    bitmap.SetRow(0, std::vector<uint8_t>{0xAA, 0xBB, 0xCC});  // the extra byte is ignored
    EXPECT_EQ(bitmap.GetData(), (std::vector<uint8_t>{0xAA, 0xBB, 0x56, 0x78}));
    ExpectBitmapError([&] { bitmap.SetRow(0, std::vector<uint8_t>{0x01}); }, "Row data not large enough");
    ExpectBitmapError([&] { bitmap.SetRow(2, std::vector<uint8_t>{1, 2}); }, "Index out of range");
    // Failed SetRow calls leave the data as it was.
    EXPECT_EQ(bitmap.GetData(), (std::vector<uint8_t>{0xAA, 0xBB, 0x56, 0x78}));
}

TEST(BitmapTest, AppendRowAndAppendXORRow)
{
    // Height 0 lets rows be appended; the first XOR row is stored as given, and each later one is
    // XORed with the row above, so 0x01 ^ 0x02 gives 0x03.
    Bitmap bitmap(16, 0);
    bitmap.AppendXORRow(std::vector<uint8_t>{0x80, 0x01});
    EXPECT_EQ(bitmap.GetHeight(), 1u);
    EXPECT_EQ(bitmap.GetRow(0), (std::vector<uint8_t>{0x80, 0x01}));
    bitmap.AppendXORRow(std::vector<uint8_t>{0x00, 0x02});
    EXPECT_EQ(bitmap.GetRow(1), (std::vector<uint8_t>{0x80, 0x03}));

    // AppendRow returns the bitmap, so calls chain.
    bitmap.AppendRow(std::vector<uint8_t>{0x0F, 0xF0}).AppendRow(std::vector<uint8_t>{0x01, 0x02});
    EXPECT_EQ(bitmap.GetHeight(), 4u);
    EXPECT_EQ(bitmap.GetRow(2), (std::vector<uint8_t>{0x0F, 0xF0}));

    // Only exactly two bytes are accepted, so lengths 1, 3 and 0 all fail, and the checks after
    // the loop show nothing was appended.
    for (const std::size_t wrong : {1u, 3u, 0u}) {
        ExpectBitmapError([&] { bitmap.AppendRow(std::vector<uint8_t>(wrong)); }, "Row data is the wrong length");
        ExpectBitmapError([&] { bitmap.AppendXORRow(std::vector<uint8_t>(wrong)); }, "Row data is the wrong length");
    }
    EXPECT_EQ(bitmap.GetHeight(), 4u);
    EXPECT_EQ(bitmap.GetDataSize(), 8u);
}

TEST(BitmapTest, XORRowAndCopyRow)
{
    Bitmap bitmap(std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00}, 16, 2);
    // The second row becomes the first row XOR the data, with missing data bytes acting as 0: 0x12
    // ^ 0xFF is 0xED, and 0x34 comes over unchanged.
    bitmap.XORRow(0, 1, std::vector<uint8_t>{0xFF});
    EXPECT_EQ(bitmap.GetRow(1), (std::vector<uint8_t>{0xED, 0x34}));

    // Same row in and out: 0xED ^ 0x01 is 0xEC and 0x34 ^ 0x01 is 0x35.
    bitmap.XORRow(1, 1, std::vector<uint8_t>{0x01, 0x01, 0x55});  // same row; extra byte ignored
    EXPECT_EQ(bitmap.GetRow(1), (std::vector<uint8_t>{0xEC, 0x35}));

    bitmap.CopyRow(0, 1);
    EXPECT_EQ(bitmap.GetRow(1), (std::vector<uint8_t>{0x12, 0x34}));

    // Row errors here say "Invalid row", not the "Index out of range" of GetRow.
    ExpectBitmapError([&] { bitmap.XORRow(2, 0, {}); }, "Invalid row");
    ExpectBitmapError([&] { bitmap.CopyRow(0, 2); }, "Invalid row");
}

TEST(BitmapTest, Blankness)
{
    // Width 12 gives two bytes per row; x 10 is bit 5 of byte 1, and x 11 stays blank.
    Bitmap bitmap = WithPixels(12, 3, {{10, 1}});
    EXPECT_TRUE(bitmap.IsRowBlank(0));
    EXPECT_FALSE(bitmap.IsRowBlank(1));
    EXPECT_FALSE(bitmap.IsColumnBlank(10));
    EXPECT_TRUE(bitmap.IsColumnBlank(11));
    ExpectBitmapError([&] { bitmap.IsColumnBlank(12); }, "Index out of range");
    ExpectBitmapError([&] { bitmap.IsRowBlank(3); }, "Index out of range");

    // A padding bit makes the row count as printed, but no column.
    bitmap.GetData()[1] = 0x01;
    // 0x01 in byte 1 is x 15, beyond width 12; IsRowBlank looks at whole bytes while IsColumnBlank
    // reads only real columns.
    EXPECT_FALSE(bitmap.IsRowBlank(0));
    EXPECT_TRUE(bitmap.IsColumnBlank(11));

    const Bitmap noRows(12, 0);
    EXPECT_TRUE(noRows.IsColumnBlank(0));
    // With no rows, column 500 is reported blank rather than refused.
    EXPECT_TRUE(noRows.IsColumnBlank(500));
}

TEST(BitmapTest, BoundingBoxExamples)
{
    EXPECT_EQ(Bitmap(16, 4).GetBoundingBox(), Rectangle(0, 0, 0, 0));
    // The box is (left, top, right, bottom) with right and bottom exclusive: pixels (3, 1) and (9,
    // 2) give 3, 1, 10, 3.
    EXPECT_EQ(WithPixels(16, 4, {{3, 1}, {9, 2}}).GetBoundingBox(), Rectangle(3, 1, 10, 3));
    EXPECT_EQ(WithPixels(8, 4, {{5, 2}}).GetBoundingBox(), Rectangle(5, 2, 6, 3));
    EXPECT_EQ(WithPixels(13, 2, {{0, 0}, {12, 1}}).GetBoundingBox(), Rectangle(0, 0, 13, 2));

    // Only padding set: rows count it, columns do not, so left and right stay 0.
    Bitmap padded(12, 3);
    // Byte 3 is row 1's second byte with bytes per row 2, and its 0x01 is padding.
    padded.GetData()[3] = 0x01;
    EXPECT_EQ(padded.GetBoundingBox(), Rectangle(0, 1, 0, 2));
}

// The box follows its definition: first and last non-blank rows and columns, found with
// the blankness tests one by one.
TEST(BitmapTest, BoundingBoxMatchesRowAndColumnTestsOnRandomBitmaps)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        // Widths 1 to 70 and heights 1 to 20 cover padded and unpadded rows; densities of 1% and
        // 0.2% leave many bitmaps blank or nearly so.
        const uint32_t width = 1 + rng() % 70;
        const uint32_t height = 1 + rng() % 20;
        const Bitmap bitmap = PixmillTest::Random(rng, width, height, round % 2 ? 0.01 : 0.002);
        Rectangle expected(0, 0, 0, 0);
        uint32_t top = 0;
        while (top < height && bitmap.IsRowBlank(top)) {
            ++top;
        }
        // Top reaching height means every row is blank and the box stays all zero. Otherwise, with
        // no padding set, some column is also non-blank, so the three loops below stop.
        if (top < height) {
            uint32_t bottom = height, left = 0, right = width;
            while (bitmap.IsRowBlank(bottom - 1)) --bottom;
            while (bitmap.IsColumnBlank(left)) ++left;
            while (bitmap.IsColumnBlank(right - 1)) --right;
            expected = Rectangle(left, top, right, bottom);
        }
        EXPECT_EQ(bitmap.GetBoundingBox(), expected) << width << "x" << height;
    }
}

TEST(BitmapTest, CropExamples)
{
    Bitmap source = WithPixels(16, 4, {{3, 1}, {9, 2}});
    source.SetResolution(300, 300);
    // Width 10 - 3 is 7, one byte per row; (3, 1) moves to (0, 0) and (9, 2) to (6, 1).
    const Bitmap cropped = source.Crop(Rectangle(3, 1, 10, 3));
    EXPECT_EQ(cropped.GetWidth(), 7u);
    EXPECT_EQ(cropped.GetHeight(), 2u);
    EXPECT_EQ(cropped.GetBytesPerRow(), 1u);
    EXPECT_EQ(Pixels(cropped), Pixels(WithPixels(7, 2, {{0, 0}, {6, 1}})));
    // The crop's origin is its rectangle's top-left, while the resolution falls back to 96 instead
    // of the source's 300.
    EXPECT_EQ(cropped.GetOrigin(), Point(3, 1));
    EXPECT_EQ(cropped.GetXResolution(), 96u);

    // Zero width is accepted and gives no bytes at all; a zero height at top 2 is accepted too.
    const Bitmap noWidth = source.Crop(Rectangle(5, 0, 5, 4));
    EXPECT_EQ(noWidth.GetWidth(), 0u);
    EXPECT_EQ(noWidth.GetBytesPerRow(), 0u);
    EXPECT_EQ(noWidth.GetDataSize(), 0u);
    EXPECT_EQ(source.Crop(Rectangle(0, 2, 16, 2)).GetHeight(), 0u);

    // Right before left or bottom before top is refused, as are these two zero-height rectangles
    // at top 0; edges past width 16 or height 4 report out of range instead.
    ExpectBitmapError([&] { source.Crop(Rectangle(0, 0, 0, 0)); }, "Invalid size");
    ExpectBitmapError([&] { source.Crop(Rectangle(0, 0, 4, 0)); }, "Invalid size");
    ExpectBitmapError([&] { source.Crop(Rectangle(5, 0, 4, 4)); }, "Invalid size");
    ExpectBitmapError([&] { source.Crop(Rectangle(0, 3, 4, 2)); }, "Invalid size");
    ExpectBitmapError([&] { source.Crop(Rectangle(0, 0, 17, 4)); }, "Index out of range");
    ExpectBitmapError([&] { source.Crop(Rectangle(0, 0, 16, 5)); }, "Index out of range");
    // A huge area beyond the bitmap is refused before anything is allocated.
    ExpectBitmapError([&] { source.Crop(Rectangle(0, 0, UINT32_MAX, UINT32_MAX)); }, "Index out of range");
}

TEST(BitmapTest, CropMatchesPixelsOnRandomBitmaps)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const uint32_t width = 1 + rng() % 40;
        const uint32_t height = 1 + rng() % 6;
        // Dirty padding in the source would show up if the crop copied padding bits.
        const Bitmap source = PixmillTest::Random(rng, width, height, 0.5, /*dirtyPadding=*/true);
        // Left is below width and right lies in left + 1 to width, so each crop is non-empty and
        // inside the source.
        const uint32_t left = rng() % width, right = left + 1 + rng() % (width - left);
        const uint32_t top = rng() % height, bottom = top + 1 + rng() % (height - top);
        const Bitmap cropped = source.Crop(Rectangle(left, top, right, bottom));
        ASSERT_EQ(cropped.GetWidth(), right - left);
        ASSERT_EQ(cropped.GetHeight(), bottom - top);
        for (uint32_t y = 0; y < cropped.GetHeight(); ++y) {
            for (uint32_t x = 0; x < cropped.GetWidth(); ++x) {
                ASSERT_EQ(cropped.GetPixel(x, y), source.GetPixel(left + x, top + y));
            }
        }
        // The result starts white, so its padding stays clear.
        const uint32_t used = cropped.GetWidth() % 8;
        for (uint32_t y = 0; used != 0 && y < cropped.GetHeight(); ++y) {
            // The mask 0xFF >> used picks the padding bits: width 7 gives used 7 and mask 0x01.
            EXPECT_EQ(cropped.GetRow(y).back() & (0xFF >> used), 0);
        }
    }
}

TEST(BitmapTest, Rotate180Examples)
{
    // On 3 by 3, (x, y) goes to (2 - x, 2 - y); the middle row case shows a row keeping its place.
    Bitmap corner = WithPixels(3, 3, {{0, 0}});
    corner.Rotate180();
    EXPECT_EQ(Pixels(corner), Pixels(WithPixels(3, 3, {{2, 2}})));

    Bitmap middle = WithPixels(3, 3, {{0, 1}});
    middle.Rotate180();
    EXPECT_EQ(Pixels(middle), Pixels(WithPixels(3, 3, {{2, 1}})));

    Bitmap flat = WithPixels(2, 1, {{0, 0}});
    flat.Rotate180();
    EXPECT_EQ(Pixels(flat), Pixels(WithPixels(2, 1, {{1, 0}})));

    Bitmap empty(0, 0);
    empty.Rotate180();
    EXPECT_EQ(empty.GetDataSize(), 0u);
}

// Every pixel (x, y) lands on (w - 1 - x, h - 1 - y); padding bits stay in their row.
TEST(BitmapTest, Rotate180MovesEveryPixelAndKeepsPadding)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const uint32_t width = 1 + rng() % 50;
        const uint32_t height = 1 + rng() % 7;
        // Padding is dirtied only on even rounds, so rotation is checked with both clear and set
        // padding bits.
        const Bitmap before = PixmillTest::Random(rng, width, height, 0.4, /*dirtyPadding=*/round % 2 == 0);
        Bitmap after = before;
        after.Rotate180();
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                ASSERT_EQ(after.GetPixel(x, y), before.GetPixel(width - 1 - x, height - 1 - y))
                    << width << "x" << height << " at " << x << "," << y;
            }
            // Widths that are a multiple of 8 have no padding, so the mask is 0.
            const uint8_t padding = width % 8 == 0 ? 0 : static_cast<uint8_t>(0xFF >> (width % 8));
            EXPECT_EQ(after.GetRow(y).back() & padding, before.GetRow(y).back() & padding);
        }
    }
}

TEST(BitmapTest, PasteRoundsTheOriginToTheNearestByteColumn)
{
    struct Case {
        uint32_t x;
        std::size_t column;
    };
    // Paste rounds x / 8 to the nearest byte column: 3 gives 0.375 and column 0, 4 gives 0.5 and
    // column 1, 11 gives column 1 and 12 gives 1.5 and column 2. Origin y 1 puts the byte in row
    // 1, which starts at byte 4 of a 32-pixel target.
    for (const Case c : {Case{3, 0}, Case{4, 1}, Case{11, 1}, Case{12, 2}}) {
        Bitmap target(32, 2);
        Bitmap source(std::vector<uint8_t>{0xA5}, 8, 1);
        source.SetOrigin(Point(c.x, 1));
        target.Paste(source);
        std::vector<uint8_t> expected(8, 0);
        expected[4 + c.column] = 0xA5;
        EXPECT_EQ(target.GetData(), expected) << "x = " << c.x;
    }
}

TEST(BitmapTest, PasteReplacesWholeBytesAndClipsAtTheEdges)
{
    Bitmap target(std::vector<uint8_t>(6, 0xFF), 24, 2);
    // The origin (8, 1) maps to byte column 1 of row 1; source row 2 falls below the target and
    // its third byte past the right edge. The copied bytes replace 0xFF outright instead of being
    // ORed in.
    Bitmap source(std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 24, 2);
    source.SetOrigin(Point(8, 1));
    target.Paste(source);
    // Row 1 only (row 2 of the source falls below); two bytes fit from column 1.
    EXPECT_EQ(target.GetData(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02}));

    // Origins near the 32-bit limit drop the source instead of wrapping around.
    for (const Point far : {Point(UINT32_MAX - 2, 0), Point(0, UINT32_MAX), Point(UINT32_MAX, UINT32_MAX)}) {
        Bitmap untouched(std::vector<uint8_t>(6, 0x11), 24, 2);
        source.SetOrigin(far);
        untouched.Paste(source);
        EXPECT_EQ(untouched.GetData(), std::vector<uint8_t>(6, 0x11));
    }
}

TEST(BitmapTest, MaskAndClear)
{
    Bitmap image(std::vector<uint8_t>{0xFF, 0x0F}, 8, 2);
    // The image and the mask both hold two bytes, so the shapes may differ. Mask-black bits are
    // cleared: 0xFF & ~0x81 is 0x7E and 0x0F & ~0xFF is 0.
    image.Mask(Bitmap(std::vector<uint8_t>{0x81, 0xFF}, 16, 1));  // only byte counts compared
    EXPECT_EQ(image.GetData(), (std::vector<uint8_t>{0x7E, 0x00}));
    ExpectBitmapError([&] { image.Mask(Bitmap(8, 3)); }, "Cannot mask image if the mask is a different size");

    // Clear zeroes the bytes but keeps the size.
    image.Clear();
    EXPECT_EQ(image.GetData(), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(image.GetHeight(), 2u);
}

TEST(BitmapTest, CopiesCarryTheOrigin)
{
    Bitmap original(8, 1);
    original.SetOrigin(Point(5, 6));
    // The non-const GetOrigin returns a reference, so this write changes the stored origin to (7,
    // 6).
    original.GetOrigin().x = 7;
    const Bitmap copy(original);
    EXPECT_EQ(copy.GetOrigin(), Point(7, 6));
    Bitmap assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetOrigin(), Point(7, 6));
    const Bitmap moved(std::move(original));
    EXPECT_EQ(moved.GetOrigin(), Point(7, 6));
    EXPECT_EQ(moved.GetWidth(), 8u);
}

}  // namespace
