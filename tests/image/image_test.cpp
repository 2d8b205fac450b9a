/*
 * Checks how Image derives its layout from bits per sample, samples per pixel, width and height,
 * and how it refuses sizes or pixel vectors that do not match. It also covers how copies, moves
 * and Reserve treat the bytes. Size limits go through ComputePixelLayout first, and only layouts
 * it refuses are passed to the Image constructor. The last tests cover the exception hierarchy,
 * IsBitmap through a base reference and Rectangle's exclusive corners.
 */
#include "image/bitmap.h"
#include "image/geometry.h"
#include "image/image.h"

#include <gtest/gtest.h>
#include <sstream>
#include <type_traits>

using Pixmill::Image;

namespace {

// One layout case: the four constructor arguments, then the expected bytes per row and total pixel
// bytes.
struct LayoutCase {
    uint32_t bits, samples, width, height;
    uint32_t bytesPerRow;
    std::size_t dataSize;
};

TEST(ImageTest, BytesPerRowIsBitsPerRowRoundedUpToBytes)
{
    // Bytes per row is bits × samples × width rounded up to whole bytes: 8 × 3 × 5 = 120 bits
    // gives 15, 16 × 4 × 3 = 192 gives 24. The data size is that times the height, so a 7-pixel,
    // 1-bit row keeps 1 byte per row while a height of 0 leaves 0 bytes in all.
    const LayoutCase cases[] = {
        {1, 1, 8, 1, 1, 1},  {1, 1, 9, 1, 2, 2},   {8, 3, 5, 2, 15, 30},
        {1, 1, 0, 5, 0, 0},  {1, 1, 1, 1, 1, 1},   {16, 4, 3, 7, 24, 168},
        {0, 1, 100, 3, 0, 0}, {1, 1, 7, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "x" << c.samples << "x" << c.width << "x" << c.height);
        const Image image(c.bits, c.samples, c.width, c.height);
        EXPECT_EQ(image.GetBytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(image.GetDataSize(), c.dataSize);
        EXPECT_EQ(image.GetData(), std::vector<uint8_t>(c.dataSize, 0));
        // Validity rests on width and height alone, so the zero-bit 100 × 3 case is valid with no
        // data at all.
        EXPECT_EQ(image.IsValid(), c.width != 0 && c.height != 0);
        EXPECT_EQ(image.GetXResolution(), 96u);
        EXPECT_EQ(image.GetYResolution(), 96u);
    }
}

TEST(ImageTest, DefaultImageIsEmpty)
{
    const Image image;
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
    EXPECT_EQ(image.GetBitsPerSample(), 0u);
    EXPECT_EQ(image.GetSamplesPerPixel(), 0u);
    EXPECT_EQ(image.GetBytesPerRow(), 0u);
    EXPECT_EQ(image.GetDataSize(), 0u);
    EXPECT_FALSE(image.IsValid());
    EXPECT_FALSE(image.IsBitmap());
    EXPECT_EQ(image.GetXResolution(), 96u);
}

// Sizes that would wrap 32-bit (or even 64-bit) products are refused before anything
// is allocated.
TEST(ImageTest, SizesThatDoNotFitAreRefused)
{
    struct Case {
        uint32_t bits, samples, width, height;
        bool fits;
    };
    // 8-bit rows may reach exactly 2^32 - 1 bytes, yet 65536 × 65536 one-byte pixels (2^32 bytes)
    // is refused, so the total has a limit of its own besides the row's.
    const Case cases[] = {
        {UINT32_MAX, UINT32_MAX, UINT32_MAX, 1, false},  // bits per row beyond 64 bits
        {16, 1, UINT32_MAX, 1, false},                   // row beyond 32 bits
        {8, 1, UINT32_MAX, 1, true},                     // row of exactly 2^32 - 1 bytes
        {1, 1, UINT32_MAX, 1, true},
        {8, 1, 65536, 65536, false},                     // 4 GiB in total
        {1, 1, UINT32_MAX, UINT32_MAX, false},
        {0, 0, UINT32_MAX, UINT32_MAX, true},            // zero bytes per row
        {1, 1, 0, UINT32_MAX, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "x" << c.samples << "x" << c.width << "x" << c.height);
        const auto layout = Pixmill::ComputePixelLayout(c.bits, c.samples, c.width, c.height);
        EXPECT_EQ(layout.has_value(), c.fits);
        // Only refused sizes are built as Images; the fitting ones could ask for gigabytes.
        if (!c.fits) {
            try {
                Image image(c.bits, c.samples, c.width, c.height);
                ADD_FAILURE() << "no exception";
            } catch (const Pixmill::ImageException& e) {
                EXPECT_STREQ(e.what(), "Image size too large");
            }
        }
    }
}

TEST(ImageTest, PixelVectorMustMatchTheSize)
{
    const std::vector<uint8_t> right = {1, 2, 3, 4};
    // 9 one-bit pixels take 2 bytes per row, so two rows need exactly 4 bytes; both the copying
    // and the moving constructor keep them as given.
    const Image copied(1, 1, 9, 2, right);
    EXPECT_EQ(copied.GetData(), right);
    Image moved(1, 1, 9, 2, std::vector<uint8_t>(right));
    EXPECT_EQ(moved.GetData(), right);

    // None at all, one byte short and one byte too many are all refused with the same message.
    for (const std::size_t size : {0u, 3u, 5u}) {
        try {
            Image image(1, 1, 9, 2, std::vector<uint8_t>(size, 7));
            ADD_FAILURE() << "accepted " << size << " bytes";
        } catch (const Pixmill::ImageException& e) {
            EXPECT_STREQ(e.what(), "Pixel data does not match the image size");
        }
    }
}

TEST(ImageTest, CopyKeepsEverythingAndMoveEmptiesTheSource)
{
    Image original(8, 1, 3, 2, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    original.SetResolution(203, 300);

    Image copy(original);
    EXPECT_EQ(copy.GetData(), original.GetData());
    EXPECT_EQ(copy.GetXResolution(), 203u);
    EXPECT_EQ(copy.GetYResolution(), 300u);
    EXPECT_EQ(copy.GetBytesPerRow(), 3u);

    Image assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetData(), original.GetData());
    EXPECT_EQ(assigned.GetHeight(), 2u);
    EXPECT_EQ(assigned.GetYResolution(), 300u);

    // The move carries pixels and resolution over, and the source's sizes drop to zero along with
    // its bytes.
    Image taken(std::move(original));
    EXPECT_EQ(taken.GetData(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(taken.GetXResolution(), 203u);
    // The source stays consistent: no sizes without pixel bytes.
    EXPECT_EQ(original.GetWidth(), 0u);
    EXPECT_EQ(original.GetHeight(), 0u);
    EXPECT_EQ(original.GetDataSize(), 0u);
}

TEST(ImageTest, ReserveKeepsSizeAndContents)
{
    Image image(8, 1, 2, 1, std::vector<uint8_t>{9, 8});
    image.Reserve(1000);
    EXPECT_GE(image.GetData().capacity(), 1000u);
    EXPECT_EQ(image.GetData(), (std::vector<uint8_t>{9, 8}));
}

TEST(ImageTest, WriteRefusesUnknownFormatsWithoutWriting)
{
    const Image image(1, 1, 8, 1);
    std::ostringstream out;
    try {
        // Format value 1 is refused and the stream stays empty, so the check comes before any
        // output.
        image.Write(static_cast<Pixmill::ImageFormat>(1), out);
        FAIL() << "no exception";
    } catch (const Pixmill::ImageException& e) {
        EXPECT_STREQ(e.what(), "Unsupported format");
    }
    EXPECT_TRUE(out.str().empty());
}

TEST(ImageTest, LibraryExceptionsAreOutsideTheDriverFamily)
{
    static_assert(std::is_base_of_v<std::exception, Pixmill::Exception>);
    static_assert(std::is_base_of_v<Pixmill::Exception, Pixmill::BitmapException>);
    static_assert(std::is_base_of_v<Pixmill::Exception, Pixmill::ImageException>);
    const Pixmill::BitmapException e("message\nwith a line break");
    EXPECT_STREQ(e.what(), "message\nwith a line break");
}

TEST(ImageTest, IsBitmapThroughAnImageReference)
{
    const Pixmill::Bitmap bitmap(3, 3);
    const Image& asImage = bitmap;
    EXPECT_TRUE(asImage.IsBitmap());
    // A one-bit, one-sample Image of the same size is not a bitmap, so IsBitmap does not follow
    // from the bit depth alone.
    EXPECT_FALSE(Image(1, 1, 3, 3).IsBitmap());
}

TEST(GeometryTest, RectangleIsRightAndBottomExclusive)
{
    const Pixmill::Rectangle r(2, 3, 10, 4);
    // Width and height are corner differences, 10 - 2 = 8 and 4 - 3 = 1, so the right column and
    // bottom row lie outside.
    EXPECT_EQ(r.GetWidth(), 8u);
    EXPECT_EQ(r.GetHeight(), 1u);
    EXPECT_EQ(r.topLeft, Pixmill::Point(2, 3));
    EXPECT_EQ(r.bottomRight, Pixmill::Point(10, 4));
    EXPECT_EQ(Pixmill::Rectangle(), Pixmill::Rectangle(0, 0, 0, 0));
    EXPECT_EQ(Pixmill::Size(4, 5).height, 5u);
}

}  // namespace
