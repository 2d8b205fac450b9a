// JPEG decoding: line shapes, both ways out, skipped segments, input in pieces, failures and
// the output limit. Test streams are made with libjpeg's encoder here; the pixels are compared
// with djpeg's in tests/codec_driver/jpeg_oracle.py.
#include <gtest/gtest.h>

#include "support/jpeg_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

#include "compression/exceptions.h"
#include "compression/jpeg.h"
#include "stream_helpers.h"

namespace {

using namespace PresslingTest;

using Options = ZavTest::JPEGWriteOptions;

// A pattern with detail in both directions, so every block has AC coefficients.
Bytes MakeJPEG(uint32_t width, uint32_t height, const Options& options)
{
    std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(options.components));
    return ZavTest::WriteJPEG(width, height, options, [&](uint32_t y) {
        for (size_t x = 0; x < row.size(); ++x) {
            row[x] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x / 5));
        }
        return row.data();
    });
}

struct Lines {
    std::vector<std::string> rows;
    std::string joined;
};

Lines DecodeRows(std::istream& in, uint64_t limit = Pressling::kNoOutputLimit)
{
    Lines lines;
    Pressling::JPEGCompression(limit).DecompressRows(in, [&](const uint8_t* row, uint32_t length) {
        lines.rows.emplace_back(reinterpret_cast<const char*>(row), length);
        lines.joined += lines.rows.back();
    });
    return lines;
}

Lines DecodeRows(const Bytes& jpeg)
{
    std::istringstream in(Str(jpeg));
    return DecodeRows(in);
}

void ExpectJPEGError(const Bytes& input, size_t* rowsDelivered = nullptr)
{
    size_t rows = 0;
    std::istringstream in(Str(input));
    try {
        Pressling::JPEGCompression().DecompressRows(in, [&](const uint8_t*, uint32_t) { ++rows; });
        ADD_FAILURE() << "no exception";
    } catch (const Pressling::DecompressionException& e) {
        EXPECT_STREQ(e.what(), "JPEG Library error");
    }
    if (rowsDelivered != nullptr) {
        *rowsDelivered = rows;
    }
}

TEST(JPEGCompression, LinesOfGreyAndColourStreamsBothWaysOut)
{
    struct Case {
        Options options;
        uint32_t bytesPerPixel;
    };
    const Case cases[] = {
        {{1, false, 0, 0}, 1},
        {{3, false, 0, 0}, 3},
        {{3, true, 0, 0}, 3},
        {{1, true, 0, 0}, 1},
        {{3, false, 2, 0}, 3},
    };
    const uint32_t width = 37;
    const uint32_t height = 29;
    for (const Case& c : cases) {
        const Bytes jpeg = MakeJPEG(width, height, c.options);
        const Lines lines = DecodeRows(jpeg);
        ASSERT_EQ(lines.rows.size(), height);
        for (const std::string& row : lines.rows) {
            EXPECT_EQ(row.size(), width * c.bytesPerPixel);
        }
        Pressling::JPEGCompression codec;
        std::istringstream in(Str(jpeg));
        std::ostringstream out;
        codec.Decompress(in, out);
        EXPECT_EQ(out.str(), lines.joined);
    }
}

TEST(JPEGCompression, SkippedSegmentsChangeNothing)
{
    const Bytes plain = MakeJPEG(64, 16, {3, false, 0, 0});
    for (const size_t size : {size_t{100}, size_t{10000}, size_t{60000}}) {
        const Bytes commented = MakeJPEG(64, 16, {3, false, 0, size});
        EXPECT_GT(commented.size(), plain.size() + 2 * size);
        EXPECT_EQ(DecodeRows(commented).joined, DecodeRows(plain).joined) << size;
    }
}

TEST(JPEGCompression, InputInPiecesGivesTheSameLines)
{
    const Bytes jpeg = MakeJPEG(300, 200, {3, true, 0, 5000});
    ASSERT_GT(jpeg.size(), 3 * 4096u);
    const std::string expected = DecodeRows(jpeg).joined;
    for (const size_t chunk : {size_t{0}, size_t{1}, size_t{13}, size_t{4096}, size_t{5000}}) {
        ChunkedBuffer buffer(Str(jpeg), chunk);
        std::istream in(&buffer);
        EXPECT_EQ(DecodeRows(in).joined, expected) << chunk;
    }
}

TEST(JPEGCompression, BadStreams)
{
    size_t rows = 99;
    ExpectJPEGError(FromString("this is not a JPEG stream at all"), &rows);
    EXPECT_EQ(rows, 0u);
    ExpectJPEGError({}, &rows);
    EXPECT_EQ(rows, 0u);
    const Bytes jpeg = MakeJPEG(64, 64, {1, false, 0, 0});
    ExpectJPEGError(Bytes(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)), &rows);
    EXPECT_LT(rows, 64u);
    ExpectJPEGError(Bytes(jpeg.begin(), jpeg.begin() + 20));
}

TEST(JPEGCompression, DeclaredSizeBeyondTheLimitIsRefusedBeforeDecoding)
{
    const Bytes jpeg = MakeJPEG(40, 10, {3, false, 0, 0});
    std::istringstream exact(Str(jpeg));
    EXPECT_EQ(DecodeRows(exact, 40 * 10 * 3).rows.size(), 10u);
    std::istringstream in(Str(jpeg));
    size_t rows = 0;
    try {
        Pressling::JPEGCompression(40 * 10 * 3 - 1).DecompressRows(in, [&](const uint8_t*, uint32_t) { ++rows; });
        FAIL() << "no exception";
    } catch (const Pressling::DecompressionException& e) {
        EXPECT_STREQ(e.what(), "Decoded data exceeds the expected size");
    }
    EXPECT_EQ(rows, 0u);
}

TEST(JPEGCompression, ExceptionsOfTheCallbackAndTheInputPassThrough)
{
    const Bytes jpeg = MakeJPEG(16, 16, {1, false, 0, 0});
    std::istringstream in(Str(jpeg));
    EXPECT_THROW(Pressling::JPEGCompression().DecompressRows(
                     in, [](const uint8_t*, uint32_t) { throw std::runtime_error("row refused"); }),
                 std::runtime_error);

    class FailingBuffer : public std::streambuf {
    protected:
        int_type underflow() override { throw std::logic_error("device gone"); }
    };
    FailingBuffer failing;
    std::istream broken(&failing);
    broken.exceptions(std::ios::badbit);
    EXPECT_THROW(DecodeRows(broken), std::logic_error);
}

}  // namespace
